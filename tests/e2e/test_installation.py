"""Installing, updating and uninstalling as a user does, with the program used in between on a
virtual desktop. As root, everything (the install included) runs as the user "nobody".

Run:  /usr/bin/python3 test_installation.py InstallationTest.<case>
Needs FOTOSHUTTLE_BUILD_DIR: a built build folder.
"""

import os
import shlex
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import Desktop, ProgramFolder, missing_tools, wait_for  # noqa: E402

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD_DIR = os.environ.get("FOTOSHUTTLE_BUILD_DIR", "")
UNINSTALL = os.path.join(SOURCE_DIR, "scripts", "uninstall")
BUILT_PROGRAM = os.environ.get("FOTOSHUTTLE_PROGRAM", os.path.join(BUILD_DIR, "fotoshuttle"))
PICTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pictures", "chart.png")

WATCHING_STARTED = "フォルダ監視開始"
EXIT_QUESTION = "終了します。よいですか？"
# What the user made or the program wrote for the user: an uninstall keeps these.
USERS_DATA = {"Fotoshuttle.ini", "Fotoshuttle_log.txt", "Fotoshuttle_log.txt.seen",
              "out/chart.jpg"}


def read_desktop_entry(path):
    with open(path, encoding="utf-8") as entry:
        lines = [line.rstrip("\n") for line in entry]
    return dict(line.split("=", 1) for line in lines[1:] if "=" in line)


def files_under(*roots):
    found = set()
    for root in roots:
        for folder, _, names in os.walk(root):
            found.update(os.path.join(folder, name) for name in names)
    return found


class InstallationTest(unittest.TestCase):
    def setUp(self):
        missing = missing_tools() + [tool for tool in ("desktop-file-validate",)
                                     if shutil.which(tool) is None]
        self.assertFalse(missing, f"missing {missing}: run scripts/install-deps")
        self.assertTrue(os.path.isfile(os.path.join(BUILD_DIR, "cmake_install.cmake")),
                        "FOTOSHUTTLE_BUILD_DIR is not a build folder")
        self.desk = Desktop(as_user="nobody" if os.geteuid() == 0 else None)
        self.desk.__enter__()
        self.addCleanup(self.leave_desktop)
        self.home = self.desk.home
        self.env = {k: v for k, v in self.desk.env.items() if k != "DESTDIR"}
        self.env.update(HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"))
        self.let_user_write_manifests()

    def leave_desktop(self):
        self.desk.close()
        self.assertEqual(self.desk.leftover_processes(), [])
        self.assertFalse(os.path.exists(self.desk.root))

    def let_user_write_manifests(self):
        # cmake --install records what it installed in the build folder, which here belongs to
        # whoever built it, not to the user who installs.
        user = self.desk.user
        if user is None:
            return
        for name in ("install_manifest.txt", "install_manifest_autostart.txt"):
            path = os.path.join(BUILD_DIR, name)
            if os.path.exists(path):
                owner = os.stat(path)
                self.addCleanup(os.chown, path, owner.st_uid, owner.st_gid)
            else:
                open(path, "a").close()
                self.addCleanup(os.remove, path)
            os.chown(path, user.pw_uid, user.pw_gid)

    @staticmethod
    def make_earlier_version(path):
        """Turns the installed program into another build of it, as an earlier version left it:
        other bytes (a program runs with bytes appended) and an earlier time."""
        status = os.stat(path)
        with open(path, "ab") as program:
            program.write(b"\0an earlier build\0")
        os.utime(path, (status.st_atime - 86400, status.st_mtime - 86400))

    def as_user(self, argv, status=0):
        result = self.desk.run(argv, check=False, timeout=180, env=self.env)
        self.assertEqual(result.returncode, status, f"{argv}: {result.stdout}{result.stderr}")
        return result.stdout + result.stderr

    def test_install_use_update_and_uninstall_as_a_user(self):
        prefix = os.path.join(self.home, ".local")
        install = ["cmake", "--install", BUILD_DIR, "--prefix", prefix]
        self.as_user(install)
        self.as_user(install + ["--component", "autostart"])
        menu_entry = os.path.join(prefix, "share/applications/fotoshuttle.desktop")
        autostart_entry = os.path.join(self.home, ".config/autostart/fotoshuttle.desktop")
        for entry in (menu_entry, autostart_entry):
            self.assertEqual(self.as_user(["desktop-file-validate", entry]), "")

        # Started as the applications menu starts it: its Exec in its Path.
        menu = read_desktop_entry(menu_entry)
        app_dir = menu["Path"]
        command = shlex.split(menu["Exec"])
        self.assertEqual(len(command), 1)
        installed = ProgramFolder(app_dir, bin_dir=app_dir, work=app_dir,
                                  src=os.path.join(app_dir, "in"),
                                  dst=os.path.join(app_dir, "out"))
        installed_program = os.path.join(app_dir, command[0])
        self.make_earlier_version(installed_program)
        program = self.desk.start(installed, exe=command[0], cwd=app_dir)
        self.desk.close_box(program, WATCHING_STARTED)
        self.desk.wait_for_icon(program)
        shutil.copyfile(PICTURE, os.path.join(installed.src, "chart.png"))
        wait_for(lambda: os.listdir(installed.dst) == ["chart.jpg"]
                 and not os.listdir(installed.src), "the converted picture", timeout=90)

        # An update while it runs replaces the program and says so; the running one goes on,
        # under its own name.
        said = self.as_user(install)
        self.assertIn(f"Fotoshuttle is running from {app_dir} (process {program.pid})", said)
        self.assertTrue(program.running())
        with open(installed_program, "rb") as now, open(BUILT_PROGRAM, "rb") as built:
            self.assertTrue(now.read() == built.read(), "the update left the earlier program")
        # Uninstalling it while it runs is refused and changes nothing.
        before = files_under(prefix)
        self.assertIn("end it with 終了", self.as_user([UNINSTALL], status=1))
        self.assertEqual(files_under(prefix), before)

        self.desk.choose_tray_item(program, "終了")
        title, _, _ = self.desk.wait_for_box(program, EXIT_QUESTION)
        self.assertEqual(title, "fotoshuttle")
        self.desk.answer(program, EXIT_QUESTION, yes=True)
        self.assertEqual(program.wait_exit(), 0)
        wait_for(self.desk.tray_is_empty, "the icon to leave the tray")
        self.assertNotIn("is running", self.as_user(install))

        # Uninstalled: of the program nothing is left, of the user's data everything.
        self.as_user([UNINSTALL])
        left = {os.path.relpath(path, app_dir)
                for path in files_under(prefix, os.path.join(self.home, ".config"))}
        self.assertLessEqual(left, USERS_DATA)
        self.assertLessEqual({"Fotoshuttle.ini", "Fotoshuttle_log.txt", "out/chart.jpg"}, left)

        # Asked to, it takes the user's data too.
        self.as_user([UNINSTALL, "--all"])
        self.assertFalse(os.path.exists(app_dir))
        self.assertEqual(files_under(prefix, os.path.join(self.home, ".config")), set())


if __name__ == "__main__":
    unittest.main(verbosity=2)
