"""The program as a user meets it: started on a virtual desktop and driven from outside.

Run one case:  /usr/bin/python3 test_desktop.py ProgramOnDesktopTest.test_second_start_ends_silently
Needs FOTOSHUTTLE_PROGRAM (the built program) and, for the installation, FOTOSHUTTLE_BUILD_DIR.
"""

import os
import shlex
import shutil
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import Desktop, ProgramFolder, WAIT_SECONDS, missing_tools, wait_for  # noqa: E402
from session import GrowingPicture  # noqa: E402

PROGRAM = os.environ.get("FOTOSHUTTLE_PROGRAM", "")
BUILD_DIR = os.environ.get("FOTOSHUTTLE_BUILD_DIR", "")
PICTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pictures")

WATCHING_STARTED = "フォルダ監視開始"
TRAY_ITEMS = ["ダイアログを開く", "エラーログ表示", "終了"]
EXIT_QUESTION = "終了します。よいですか？"
CHOICES = ["BMP", "PNG", "GIF", "TIFF", "JPEG", "WebP", "AVIF", "サイズ変更しない", "サイズ変更する",
           "削除する", "削除しない", "継承しない", "継承する"]

# A 24-megapixel photograph: forty of them keep a batch busy for several seconds.
LARGE_PHOTO = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "corpus",
                           "photos-unsplash", "rachel-hisko-rEM3cK8F1pk-unsplash.jpg")
LONG_BATCH_PICTURES = 40
# Enough of them that a kill finds sources parked and a picture half written.
KILLED_BATCH_PICTURES = 8

# One small picture of each input format (phone.heic: a HEIC photograph with EXIF and an
# Adobe RGB profile, from tests/corpus/heif-made).
DROPPED_PICTURES = sorted(os.listdir(PICTURES))


class DesktopCase(unittest.TestCase):
    def setUp(self):
        missing = missing_tools()
        self.assertFalse(missing, f"missing {missing}: run scripts/install-deps")
        self.assertTrue(os.access(PROGRAM, os.X_OK), "FOTOSHUTTLE_PROGRAM is not set")
        self.desk = Desktop()
        self.desk.__enter__()
        self.addCleanup(self.leave_desktop)
        self.folder = ProgramFolder(self.desk.root)
        self.folder.install(PROGRAM)
        self.folder.write_ini()

    def leave_desktop(self):
        socket = self.desk.x_socket()
        self.desk.close()
        self.assertFalse(os.path.exists(socket))
        self.assertEqual(self.desk.leftover_processes(), [])
        self.assertFalse(os.path.exists(self.desk.root))

    def start_watching(self):
        program = self.desk.start(self.folder)
        title, texts, buttons = self.desk.close_box(program, WATCHING_STARTED)
        self.assertEqual((title, buttons), ("fotoshuttle", ["OK"]))
        return program

    def assert_exited_cleanly(self, program, status):
        self.assertEqual(status, 0)
        self.assertFalse(os.path.exists(os.path.join(self.folder.src, "FORSTOP")))
        wait_for(self.desk.tray_is_empty, "the icon to leave the tray")
        self.assertEqual(self.desk.visible_windows("Fotoshuttle"), [])


class ProgramOnDesktopTest(DesktopCase):
    def test_watching_converts_dropped_pictures(self):
        program = self.start_watching()
        self.desk.wait_for_icon(program)
        self.assertEqual(self.desk.tool_tip(program), "Fotoshuttle")

        self.assertEqual({os.path.splitext(name)[1] for name in DROPPED_PICTURES},
                         {".bmp", ".gif", ".jpg", ".png", ".tif", ".heic"})
        for name in DROPPED_PICTURES:
            shutil.copyfile(os.path.join(PICTURES, name), os.path.join(self.folder.src, name))
        outputs = {os.path.splitext(name)[0] + ".jpg" for name in DROPPED_PICTURES}
        wait_for(lambda: set(os.listdir(self.folder.dst)) == outputs
                 and not os.listdir(self.folder.src), "the converted pictures", timeout=90)
        for name in outputs:
            with open(os.path.join(self.folder.dst, name), "rb") as picture:
                data = picture.read()
            self.assertTrue(data.startswith(b"\xff\xd8\xff") and data.endswith(b"\xff\xd9"),
                            name)
        self.assertEqual(os.path.getsize(self.folder.log), 0)

        self.assert_exited_cleanly(program, self.desk.exit_program(program))
        self.assertEqual(program.messages()[:2], [WATCHING_STARTED, EXIT_QUESTION])

    def test_tray_menu_opens_dialog_and_exit_can_be_declined(self):
        program = self.start_watching()
        # Only the right button opens the menu: a left click and a double click do nothing.
        self.desk.wait_for_icon(program)
        self.desk.click_icon(program, 1)
        self.desk.click_icon(program, 1, repeat=2)
        # The menu answers a later click on the icon, so once it is open the program has
        # handled the clicks before it: no window of its own shows (its accessible tree does not
        # count the menu among them).
        items, _ = self.desk.open_tray_menu(program)
        self.assertEqual(items, TRAY_ITEMS)
        self.assertEqual(self.desk.shown_windows(program), [])
        self.desk.run(["xdotool", "key", "Escape"])
        self.assertEqual(self.desk.visible_windows("Fotoshuttle"), [])

        self.desk.choose_tray_item(program, "ダイアログを開く")
        dialog = wait_for(lambda: self.desk.visible_windows("Fotoshuttle"), "the dialog")
        self.assertEqual(len(dialog), 1)
        self.assertEqual([name for _, name in self.desk.shown_windows(program)], ["Fotoshuttle"])
        # Assistive technology sees the choices as radio buttons and the lists by their labels.
        nodes = list(self.desk.accessible_nodes(program))
        self.assertEqual(sorted(n["name"] for n in nodes
                                if n["role"] == "radio button" and n["showing"]),
                         sorted(CHOICES))
        self.assertEqual(sorted(n["name"] for n in nodes if n["role"] == "list"),
                         ["入力フォルダの状態", "出力フォルダの状態"])

        self.desk.choose_tray_item(program, "終了")
        self.desk.answer(program, EXIT_QUESTION, yes=False)
        self.assertTrue(program.running())
        self.assertEqual(self.desk.visible_windows("Fotoshuttle"), dialog)
        self.assertFalse(os.path.exists(os.path.join(self.folder.src, "FORSTOP")))

        self.assert_exited_cleanly(program, self.desk.exit_program(program))

    def test_stop_watching_and_convert_by_hand(self):
        program = self.start_watching()
        self.desk.choose_tray_item(program, "ダイアログを開く")
        wait_for(lambda: self.desk.visible_windows("Fotoshuttle"), "the dialog")
        self.assertTrue(program.watches(self.folder.src))
        self.desk.press_button(program, "監視中止")
        self.desk.close_box(program, "フォルダ監視終了")
        # Nothing is told of the folder's changes any more, so nothing can start a batch.
        wait_for(lambda: not program.watches(self.folder.src), "watching to end")

        picture = os.path.join(self.folder.src, "photo.jpg")
        shutil.copyfile(os.path.join(PICTURES, "photo.jpg"), picture)
        self.assertTrue(os.path.exists(picture))
        self.assertEqual(os.listdir(self.folder.dst), [])

        self.desk.press_button(program, "手動で変換")
        wait_for(lambda: os.listdir(self.folder.dst) == ["photo.jpg"]
                 and not os.path.exists(picture), "the conversion by hand")
        self.desk.press_button(program, "手動で変換")
        self.desk.close_box(program, "処理対象の画像はありません")

        self.desk.press_button(program, "監視開始")
        self.desk.close_box(program, WATCHING_STARTED)
        self.assert_exited_cleanly(program, self.desk.exit_program(program))

    def batch_progress(self, program):
        """The dialog's progress bar as (done, found) while it shows, else None."""
        for node in self.desk.accessible_nodes(program):
            if node["role"] == "progress bar" and node["showing"]:
                return int(node["value"]), int(node["maximum"])
        return None

    def test_tray_menu_and_dialog_answer_during_a_long_batch(self):
        program = self.start_watching()
        self.desk.choose_tray_item(program, "ダイアログを開く")
        dialog = wait_for(lambda: self.desk.visible_windows("Fotoshuttle"), "the dialog")[0]
        # Forty large photographs, moved in at once from a folder beside the input folder, and
        # one still being copied in, which holds the batch open however fast the machine
        # converts the others.
        staging = os.path.join(self.desk.root, "staging")
        os.makedirs(staging)
        for number in range(LONG_BATCH_PICTURES):
            shutil.copyfile(LARGE_PHOTO, os.path.join(staging, f"photo{number:02d}.jpg"))
        copying = os.path.join(self.folder.src, "zz-copying.jpg")
        with GrowingPicture(LARGE_PHOTO, copying):
            for name in sorted(os.listdir(staging)):
                os.rename(os.path.join(staging, name), os.path.join(self.folder.src, name))
            wait_for(lambda: any(not name.startswith(".") for name in os.listdir(self.folder.dst)),
                     "the first converted picture", timeout=120)

            # The dialog, unmapped and mapped again, is painted anew by the program.
            self.desk.run(["xdotool", "windowunmap", "--sync", dialog])
            self.desk.run(["xdotool", "windowmap", "--sync", dialog])
            wait_for(lambda: self.desk.window_colours(dialog) > 16, "the dialog to repaint",
                     timeout=10)
            items, _ = self.desk.open_tray_menu(program)
            self.assertEqual(items, TRAY_ITEMS)
            self.desk.run(["xdotool", "key", "Escape"])
            # Still the same batch: its progress counts the forty and the one being copied,
            # which the next batch would not.
            done, found = wait_for(lambda: self.batch_progress(program),
                                   "the batch to be running after the menu and the dialog",
                                   timeout=20)
            self.assertEqual(found, LONG_BATCH_PICTURES + 1)
            self.assertLess(done, found)

        wait_for(lambda: len(os.listdir(self.folder.dst)) == LONG_BATCH_PICTURES + 1
                 and not os.listdir(self.folder.src), "the whole batch", timeout=240)
        self.assertEqual(os.path.getsize(self.folder.log), 0)
        self.assert_exited_cleanly(program, self.desk.exit_program(program))

    def test_error_log_opens_in_the_text_editor(self):
        # The session's text editor is whatever the desktop associates with text files; here
        # a program that keeps a copy of what it was asked to open.
        applications = os.path.join(self.desk.root, "data", "applications")
        os.makedirs(applications)
        opened = os.path.join(self.desk.root, "opened.txt")
        with open(os.path.join(applications, "editor.desktop"), "w") as entry:
            entry.write("[Desktop Entry]\nType=Application\nName=Editor\n"
                        f"Exec=cp %f {opened}\nMimeType=text/plain;\n")
        with open(os.path.join(applications, "mimeapps.list"), "w") as associations:
            associations.write("[Default Applications]\ntext/plain=editor.desktop\n")
        with open(self.folder.log, "w") as log:
            log.write("/somewhere/a.jpgは変換できませんでした。\r\n")

        program = self.desk.start(self.folder, XDG_DATA_HOME=os.path.dirname(applications),
                                  XDG_CONFIG_HOME=os.path.join(self.desk.root, "config"))
        self.desk.close_box(program, WATCHING_STARTED)
        self.desk.choose_tray_item(program, "エラーログ表示")
        wait_for(lambda: os.path.exists(opened) and os.path.getsize(opened) > 0, "the editor")
        with open(opened, encoding="utf-8") as copy, open(self.folder.log, encoding="utf-8") as log:
            self.assertEqual(copy.read(), log.read())
        self.assertEqual(self.desk.boxes(program), [])
        self.assert_exited_cleanly(program, self.desk.exit_program(program))

    def test_error_log_without_an_opener_says_so(self):
        program = self.desk.start(self.folder, PATH=os.path.join(self.desk.root, "empty"))
        self.desk.close_box(program, WATCHING_STARTED)
        self.desk.choose_tray_item(program, "エラーログ表示")
        self.desk.close_box(program, "表示できません。")
        self.assertTrue(program.running())
        self.assert_exited_cleanly(program, self.desk.exit_program(program))

    def test_nothing_to_open_with_says_so(self):
        # xdg-open is there, but this session associates no program with anything.
        nothing = os.path.join(self.desk.root, "no-associations")
        os.makedirs(nothing)
        shutil.copyfile(os.path.join(PICTURES, "photo.jpg"),
                        os.path.join(self.folder.dst, "photo.jpg"))
        program = self.desk.start(self.folder, XDG_CURRENT_DESKTOP="X-Generic",
                                  XDG_DATA_HOME=nothing, XDG_DATA_DIRS=nothing,
                                  XDG_CONFIG_HOME=nothing, XDG_CONFIG_DIRS=nothing,
                                  BROWSER="false")
        self.desk.close_box(program, WATCHING_STARTED)
        self.desk.choose_tray_item(program, "エラーログ表示")
        self.desk.close_box(program, "表示できません。")

        self.desk.choose_tray_item(program, "ダイアログを開く")
        wait_for(lambda: self.desk.visible_windows("Fotoshuttle"), "the dialog")
        self.desk.click_accessible(program, "list", "入力フォルダの状態", button=3)
        self.desk.close_box(program, self.folder.src + "を開けません。")
        self.desk.click_accessible(program, "list item", "photo.jpg", repeat=2)
        self.desk.close_box(program, "ファイルがありません。")
        self.assertTrue(program.running())
        self.assert_exited_cleanly(program, self.desk.exit_program(program))

    def test_second_start_ends_silently(self):
        first = self.start_watching()
        icon = self.desk.wait_for_icon(first)
        second = self.desk.start(self.folder)
        self.assertEqual(second.wait_exit(), 0)
        with open(second.stderr_path, encoding="utf-8") as err:
            self.assertEqual(err.read(), "")
        self.assertTrue(first.running())
        self.assertEqual(self.desk.tray_icon(first), icon)
        self.assertEqual(self.desk.boxes(first), [])
        self.assertEqual(self.desk.visible_windows("Fotoshuttle"), [])
        self.assert_exited_cleanly(first, self.desk.exit_program(first))

    def test_icon_returns_after_tray_host_restart(self):
        program = self.start_watching()
        self.desk.wait_for_icon(program)
        self.desk.stop_tray_host()
        # The program knows its icon is gone: starting it again brings the dialog.
        second = self.desk.start(self.folder)
        self.assertEqual(second.wait_exit(), 0)
        wait_for(lambda: self.desk.visible_windows("Fotoshuttle"), "the dialog")
        self.desk.press_button(program, "閉じる")
        wait_for(lambda: not self.desk.visible_windows("Fotoshuttle"), "the dialog to close")
        self.desk.start_tray_host()
        self.desk.wait_for_icon(program)
        self.assertEqual(self.desk.open_tray_menu(program)[0], TRAY_ITEMS)
        self.desk.run(["xdotool", "key", "Escape"])
        self.assertEqual(self.desk.tool_tip(program), "Fotoshuttle")
        self.assert_exited_cleanly(program, self.desk.exit_program(program))

    def test_icon_docks_when_the_tray_host_comes_later(self):
        # At logon the program may start before the panel.
        self.desk.stop_tray_host()
        # The icon is made before the settings are read, so before watching starts and
        # announces itself: the panel comes after it.
        program = self.start_watching()
        self.desk.start_tray_host()
        self.desk.wait_for_icon(program)
        self.assertEqual(self.desk.tool_tip(program), "Fotoshuttle")
        self.assert_exited_cleanly(program, self.desk.exit_program(program))

    def test_a_batch_killed_with_kept_sources_is_cleaned_up_by_the_next_start(self):
        program = self.start_watching()
        self.desk.choose_tray_item(program, "ダイアログを開く")
        wait_for(lambda: self.desk.visible_windows("Fotoshuttle"), "the dialog")
        self.desk.press_button(program, "監視中止")
        self.desk.close_box(program, "フォルダ監視終了")
        self.desk.click_accessible(program, "radio button", "削除しない")
        self.desk.press_button(program, "監視開始")
        self.desk.close_box(program, WATCHING_STARTED)

        staging = os.path.join(self.desk.root, "staging")
        os.makedirs(staging)
        photos = [f"photo{number:02d}.jpg" for number in range(KILLED_BATCH_PICTURES)]
        for name in photos:
            shutil.copyfile(LARGE_PHOTO, os.path.join(staging, name))
        for name in photos:
            os.rename(os.path.join(staging, name), os.path.join(self.folder.src, name))

        def parked_and_hidden():
            return (any("$$$" in name for name in os.listdir(self.folder.src))
                    and any(name.startswith(".") for name in os.listdir(self.folder.dst)))
        wait_for(parked_and_hidden, "parked sources and a picture being written", timeout=120)
        os.kill(program.pid, signal.SIGKILL)
        program.wait_exit()
        left_in = os.listdir(self.folder.src)
        left_out = os.listdir(self.folder.dst)
        self.assertTrue(any("$$$" in name for name in left_in), left_in)
        self.assertTrue(any(name.startswith(".") for name in left_out), left_out)

        # The next start gives the names back and removes the hidden files before it watches.
        program = self.start_watching()
        self.assertEqual(sorted(os.listdir(self.folder.src)), photos)
        self.assertEqual([name for name in os.listdir(self.folder.dst) if name.startswith(".")],
                         [])
        # Its first batch (sources deleted, the start's choice) converts them all.
        shutil.copyfile(os.path.join(PICTURES, "chart.png"),
                        os.path.join(self.folder.src, "chart.png"))
        expected = sorted(["chart.jpg"] + photos)
        wait_for(lambda: sorted(os.listdir(self.folder.dst)) == expected
                 and not os.listdir(self.folder.src), "the restored pictures converted",
                 timeout=240)
        self.assertEqual(os.path.getsize(self.folder.log), 0)
        self.assertEqual([name for name in os.listdir(self.folder.bin) if ".parked" in name], [])

    def test_dialog_that_stood_in_for_a_late_tray_goes_unless_the_user_touched_it(self):
        # A slow logon: the panel comes after the dialog has stood in for the icon.
        for touch in (None, "click", "move"):
            with self.subTest(touch=touch):
                self.desk.stop_tray_host()
                program = self.start_watching()
                try:
                    self.check_stand_in_dialog_when_the_tray_comes(program, touch)
                finally:
                    # A case that failed leaves no instance behind for the next.
                    if program.running():
                        program.process.kill()
                        program.wait_exit()

    def check_stand_in_dialog_when_the_tray_comes(self, program, touch):
        no_icon_seconds = 10
        dialog = wait_for(lambda: self.desk.visible_windows("Fotoshuttle"), "the dialog",
                          timeout=no_icon_seconds + WAIT_SECONDS)[0]
        self.assertIn("_NET_WM_WINDOW_TYPE_NORMAL", self.desk.window_properties(dialog))
        if touch == "click":
            self.desk.run(["xdotool", "mousemove", "--window", dialog, "5", "200", "click", "1"])
        elif touch == "move":
            self.desk.run(["xdotool", "windowmove", "--sync", dialog, "300", "250"])
        self.desk.start_tray_host()
        self.desk.wait_for_icon(program)
        # The dialog goes before the icon docks: what the program asks of the X server is done
        # in order.
        shown = self.desk.visible_windows("Fotoshuttle")
        if touch is None:
            self.assertEqual(shown, [])
        else:
            self.assertEqual(shown, [dialog])
            self.desk.press_button(program, "閉じる")
            wait_for(lambda: not self.desk.visible_windows("Fotoshuttle"), "the dialog to close")
        # From the tray it is the tray's dialog again.
        self.desk.choose_tray_item(program, "ダイアログを開く")
        dialog = wait_for(lambda: self.desk.visible_windows("Fotoshuttle"), "the dialog")[0]
        self.assertIn("_NET_WM_WINDOW_TYPE_DIALOG", self.desk.window_properties(dialog))
        self.assert_exited_cleanly(program, self.desk.exit_program(program))

    def test_start_up_refusals(self):
        duration = "durationの設定が正しくありません。起動できません。"
        missing = ": No such file or directory"
        # Each with the line on standard error that names what was wrong, before the message.
        cases = [
            ("no INI file", lambda f: os.remove(f.ini), duration,
             lambda f: f"settings file {f.ini}{missing}"),
            ("empty duration", lambda f: f.write_ini(duration=""), duration,
             lambda f: f"settings file {f.ini}: duration in [ProgramData] is missing or empty"),
            ("missing input folder", lambda f: os.rmdir(f.src),
             "入力folderの設定が正しくありません。起動できません。",
             lambda f: f"src_folder {f.src} (from {f.ini}){missing}"),
            ("missing output folder", lambda f: os.rmdir(f.dst),
             "出力folderの設定が正しくありません。起動できません。",
             lambda f: f"dst_folder {f.dst} (from {f.ini}){missing}"),
            ("missing log", lambda f: os.remove(f.log),
             "Fotoshuttle_log.txtがありません。起動できません。",
             lambda f: f"error log {f.log}{missing} (it must exist beside the program; "
                       "create it with touch)"),
            ("unusable start-up choice", lambda f: f.write_ini(size="800x"),
             "sizeの設定が正しくありません。起動できません。",
             lambda f: f'size "800x" (from {f.ini}): use WIDTHxHEIGHT, each side at least 15 '
                       "pixels, at most 268435456 pixels in all"),
        ]
        for name, spoil, text, cause in cases:
            with self.subTest(name):
                folder = ProgramFolder(os.path.join(self.desk.root, name.replace(" ", "-")))
                folder.install(PROGRAM)
                folder.write_ini()
                spoil(folder)
                program = self.desk.start(folder)
                title, texts, buttons = self.desk.wait_for_box(program, text)
                self.assertEqual((title, texts, buttons), ("fotoshuttle", [text], ["OK"]))
                # The icon is already there when a setting is refused.
                self.assertIsNotNone(self.desk.tray_icon(program))
                self.desk.press_in_box(program, "OK", text)
                self.assertEqual(program.wait_exit(), 0)
                self.assertEqual(program.messages(), [cause(folder), text])
                self.assertEqual(os.listdir(folder.dst) if os.path.isdir(folder.dst) else [], [])


def read_desktop_entry(path):
    with open(path, encoding="utf-8") as entry:
        lines = [line.rstrip("\n") for line in entry]
    return dict(line.split("=", 1) for line in lines[1:] if "=" in line)


class InstalledProgramTest(DesktopCase):
    def install(self, prefix, home, *args):
        env = {k: v for k, v in os.environ.items() if k not in ("DESTDIR", "XDG_CONFIG_HOME")}
        env["HOME"] = home
        subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix, *args], env=env,
                       check=True, capture_output=True)

    def test_autostart_entry_starts_the_installed_program(self):
        prefix = os.path.join(self.desk.root, "prefix")
        home = os.path.join(self.desk.root, "home")
        self.install(prefix, home)
        self.assertFalse(os.path.exists(os.path.join(home, ".config")))
        self.install(prefix, home, "--component", "autostart")

        entry = read_desktop_entry(os.path.join(home, ".config/autostart/fotoshuttle.desktop"))
        menu = read_desktop_entry(os.path.join(prefix, "share/applications/fotoshuttle.desktop"))
        app_dir = entry["Path"]
        self.assertEqual(app_dir, os.path.join(prefix, "opt/fotoshuttle"))
        self.assertEqual((menu["Path"], menu["Exec"], menu["Icon"]),
                         (app_dir, entry["Exec"], "fotoshuttle"))
        for size in (32, 64, 256):
            self.assertTrue(os.path.isfile(os.path.join(
                prefix, f"share/icons/hicolor/{size}x{size}/apps/fotoshuttle.png")))
        log = os.path.join(app_dir, "Fotoshuttle_log.txt")
        self.assertEqual(os.path.getsize(log), 0)

        # Started as the session starts it: the entry's command in the entry's folder.
        installed = ProgramFolder(self.desk.root, bin_dir=app_dir, work=app_dir,
                                  src=os.path.join(app_dir, "in"),
                                  dst=os.path.join(app_dir, "out"))
        program = self.desk.start(installed, exe=shlex.split(entry["Exec"])[0], cwd=app_dir)
        self.desk.close_box(program, WATCHING_STARTED)
        self.desk.wait_for_icon(program)
        shutil.copyfile(os.path.join(PICTURES, "chart.png"), os.path.join(installed.src, "chart.png"))
        wait_for(lambda: os.listdir(installed.dst) == ["chart.jpg"]
                 and not os.listdir(installed.src), "the converted picture", timeout=90)
        self.assertEqual(self.desk.exit_program(program), 0)

        # Installing again keeps what the user has made of the settings and the log.
        with open(log, "a") as changed:
            changed.write("kept\r\n")
        with open(installed.ini, "a") as changed:
            changed.write("; mine\n")
        with open(installed.ini) as ini:
            settings = ini.read()
        self.install(prefix, home)
        with open(log) as kept:
            self.assertEqual(kept.read(), "kept\n")
        with open(installed.ini) as ini:
            self.assertEqual(ini.read(), settings)


if __name__ == "__main__":
    unittest.main(verbosity=2)
