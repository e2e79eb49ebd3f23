"""What every virtual desktop of the tests has, whatever draws it: a temporary folder, a D-Bus
session, the program's processes, and the outside views of it that a user's desktop has
(accessibility for its windows and boxes, the StatusNotifierItem it hands to a tray host).

desktop.py (X11: Xvfb, openbox and a tray host or none) and sway.py (Wayland: sway and waybar)
build on Session; tests use those.
"""

import ctypes
import json
import os
import pwd
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
TIME_SCALE = float(os.environ.get("FOTOSHUTTLE_E2E_TIME_SCALE", "1"))
WAIT_SECONDS = 30 * TIME_SCALE
MARKER = "FOTOSHUTTLE_E2E_SESSION"
HELPERS = ["a11y.py", "sni.py"]

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_parent():
    # A helper must not outlive a test that was killed by a time-out. Set after any change of
    # user, which clears it.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def wait_for(predicate, what, timeout=None, interval=0.1):
    """Polls predicate until it returns something true; that value is returned."""
    deadline = time.monotonic() + (timeout if timeout is not None else WAIT_SECONDS)
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


def has_python_module(module):
    return subprocess.run([PYTHON, "-c", "import " + module],
                          capture_output=True).returncode == 0


def bounding_box(pixels, width, height, left=0, top=0, tolerance=48):
    """The box around what is drawn on a picture's background (its most common colour), in
    the coordinates given by left and top; None if nothing is. Lines across most of the
    picture (a panel's border) do not count."""
    if len(pixels) < width * height * 3:
        return None
    counts = {}
    for offset in range(0, width * height * 3, 3 * 7):
        colour = pixels[offset:offset + 3]
        counts[colour] = counts.get(colour, 0) + 1
    background = max(counts, key=counts.get)
    drawn = [[sum(abs(a - b) for a, b in zip(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3],
                                             background)) > tolerance
              for x in range(width)] for y in range(height)]
    rows = [y for y in range(height) if 0 < sum(drawn[y]) < width // 2]
    columns = [x for x in range(width)
               if 0 < sum(drawn[y][x] for y in rows) and sum(drawn[y][x] for y in range(height))
               < height * 9 // 10]
    if len(rows) < 8 or len(columns) < 8:
        return None
    return (left + min(columns), top + min(rows), left + max(columns), top + max(rows))


class GrowingPicture:
    """A picture that is being copied in slowly, a few bytes at a time, until it is let finish:
    meanwhile a batch puts it off again and again rather than end without it (for ten tries
    a second apart once nothing else is left)."""

    def __init__(self, source, path, step_bytes=512, interval=0.2):
        with open(source, "rb") as picture:
            self.data = picture.read()
        self.path = path
        self.step_bytes = step_bytes
        self.interval = interval
        self.written = 0
        self.finishing = threading.Event()
        self.thread = threading.Thread(target=self._write, daemon=True)

    def __enter__(self):
        self.thread.start()
        wait_for(lambda: self.written > 0, "the first bytes of the growing picture")
        return self

    def __exit__(self, *exc):
        self.finish()

    def finish(self):
        """Writes the rest at once."""
        self.finishing.set()
        self.thread.join()

    def _write(self):
        with open(self.path, "wb", buffering=0) as picture:
            while not self.finishing.is_set():
                # Never the whole picture while it grows, however long that is: near its end
                # it is only written to again (a new modification time).
                step = min(self.step_bytes, len(self.data) - 1 - self.written)
                picture.write(self.data[self.written:self.written + step])
                self.written += step
                if step == 0:
                    os.utime(picture.fileno())
                self.finishing.wait(self.interval)
            picture.write(self.data[self.written:])
            self.written = len(self.data)


class ProgramFolder:
    """The program's own folders: a copy of the program with its log, a working folder with
    Fotoshuttle.ini, and the input and output folders."""

    def __init__(self, root, bin_dir=None, work=None, src=None, dst=None):
        self.bin = bin_dir or os.path.join(root, "bin")
        self.work = work or os.path.join(root, "work")
        self.src = src or os.path.join(root, "in")
        self.dst = dst or os.path.join(root, "out")
        for folder in (self.bin, self.work, self.src, self.dst):
            os.makedirs(folder, exist_ok=True)
        self.exe = os.path.join(self.bin, "fotoshuttle")
        self.log = os.path.join(self.bin, "Fotoshuttle_log.txt")
        self.ini = os.path.join(self.work, "Fotoshuttle.ini")

    def folders(self):
        return [self.bin, self.work, self.src, self.dst]

    def install(self, program, name="fotoshuttle", with_log=True):
        self.exe = os.path.join(self.bin, name)
        shutil.copy2(program, self.exe)
        if with_log and not os.path.exists(self.log):
            open(self.log, "w").close()
        return self.exe

    def write_ini(self, **values):
        """Writes [ProgramData] with working defaults; a value of None leaves the key out."""
        settings = {"src_folder": self.src, "dst_folder": self.dst,
                    "duration": "1000", "delaytime": "1000"}
        settings.update(values)
        lines = ["[ProgramData]"] + [f"{k}={v}" for k, v in settings.items() if v is not None]
        with open(self.ini, "w", encoding="utf-8") as ini:
            ini.write("\n".join(lines) + "\n")


class Program:
    """One started process of the program, with its standard error kept in a file."""

    def __init__(self, process, stderr_path, folder):
        self.process = process
        self.pid = process.pid
        self.stderr_path = stderr_path
        self.folder = folder

    def running(self):
        return self.process.poll() is None

    def wait_exit(self, timeout=None):
        try:
            return self.process.wait(timeout if timeout is not None else WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"program {self.pid} did not end")

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as err:
            return err.read()

    def watches(self, folder):
        """Whether the program has the folder under change notification (an inotify watch)."""
        inode = os.stat(folder).st_ino
        fdinfo = f"/proc/{self.pid}/fdinfo"
        for fd in os.listdir(fdinfo):
            try:
                with open(os.path.join(fdinfo, fd)) as info:
                    for line in info:
                        fields = dict(field.split(":", 1) for field in line.split()[1:]
                                      if ":" in field)
                        if line.startswith("inotify ") and int(fields["ino"], 16) == inode:
                            return True
            except OSError:
                continue
        return False

    def messages(self):
        """The message-box texts the program printed on standard error, in order."""
        prefix = os.path.basename(self.process.args[0]) + ": "
        return [line.split(": ", 1)[1] for line in self.stderr().splitlines()
                if line.startswith(prefix)]


class Session:
    """A temporary folder, a D-Bus session and the processes started in them. Subclasses add
    the display: _start_display() and _stop_display(), _platform() for the program.

    as_user: run everything the session starts as this unprivileged user (a name); None runs
    it as the caller. The folders the session's processes must write are handed over to that
    user (hand_over)."""

    def __init__(self, keep_root=False, as_user=None):
        self.keep_root = keep_root
        self.root = tempfile.mkdtemp(prefix="fotoshuttle-e2e-")
        self.user = pwd.getpwnam(as_user) if as_user else None
        self.logs = os.path.join(self.root, "logs")
        self.runtime = os.path.join(self.root, "runtime")
        self.home = os.path.join(self.root, "home")
        self.tools = os.path.join(self.root, "tools")
        os.makedirs(self.logs)
        os.makedirs(self.runtime, mode=0o700)
        os.makedirs(self.home)
        os.makedirs(self.tools)
        # Copies the session's user can read wherever the checkout lives.
        for helper in HELPERS:
            shutil.copy(os.path.join(HERE, helper), self.tools)
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("DBUS_", "XDG_SESSION", "WAYLAND", "QT_", "SWAYSOCK"))
                    and k not in ("DISPLAY", "XAUTHORITY", "SESSION_MANAGER")}
        self.env.update({MARKER: self.root, "XDG_RUNTIME_DIR": self.runtime,
                         "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"})
        if self.user:
            self.env.update({"HOME": self.home, "USER": self.user.pw_name,
                             "LOGNAME": self.user.pw_name,
                             "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
                             "XDG_CACHE_HOME": os.path.join(self.home, ".cache")})
        self.helpers = {}
        self.programs = []

    # -- session ------------------------------------------------------------------------------

    def __enter__(self):
        # A test run that is asked to stop still tidies up (a SIGKILL cannot be caught; the
        # helpers then die with this process, only the temporary folder stays).
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
        try:
            self.hand_over(self.root)
            self._start_display()
            self._start_bus()
            self._start_desktop()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _start_display(self):
        raise NotImplementedError

    def _start_desktop(self):
        """What runs on the display once the bus is there: window manager, panels."""

    def _stop_desktop(self):
        """Ends what _start_desktop started, before the bus and the display go."""

    def _platform(self):
        raise NotImplementedError

    def hand_over(self, *paths):
        """Gives folders (and everything in them) to the session's user."""
        if not self.user:
            return
        for path in paths:
            for folder, _, files in os.walk(path):
                for entry in [folder] + [os.path.join(folder, name) for name in files]:
                    os.lchown(entry, self.user.pw_uid, self.user.pw_gid)

    def _credentials(self):
        if not self.user:
            return {}
        return {"user": self.user.pw_uid, "group": self.user.pw_gid, "extra_groups": []}

    def _spawn(self, name, argv, pass_fds=(), env=None, cwd=None, stderr_path=None):
        log = open(stderr_path or os.path.join(self.logs, name + ".log"), "ab")
        process = subprocess.Popen(argv, env=env or self.env, cwd=cwd, stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=log, pass_fds=pass_fds,
                                   start_new_session=True, preexec_fn=_die_with_parent,
                                   **self._credentials())
        log.close()
        return process

    def _read_line_from(self, spawn):
        """Starts a helper that reports readiness by writing one line to a descriptor."""
        read_end, write_end = os.pipe()
        try:
            process = spawn(write_end)
            os.close(write_end)
            write_end = None
            text = b""
            deadline = time.monotonic() + WAIT_SECONDS
            while not text.endswith(b"\n") and time.monotonic() < deadline:
                ready, _, _ = select.select([read_end], [], [], 0.2)
                if ready:
                    chunk = os.read(read_end, 256)
                    if not chunk:
                        break
                    text += chunk
            return process, text.decode().strip() if text.endswith(b"\n") else None
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)

    def start_client(self, name, argv):
        """Starts another program on the desktop (the user's other work); it ends with the
        desktop."""
        self.helpers[name] = self._spawn(name, argv)
        return self.helpers[name]

    def _start_bus(self):
        self.helpers["dbus"], address = self._read_line_from(
            lambda fd: self._spawn("dbus", ["dbus-daemon", "--session", "--nofork",
                                            f"--print-address={fd}"], pass_fds=(fd,)))
        if address is None:
            raise AssertionError("the D-Bus session did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _helper_alive(self, name):
        if self.helpers[name].poll() is None:
            return True
        with open(os.path.join(self.logs, name + ".log"), errors="replace") as log:
            raise AssertionError(f"{name} ended with status {self.helpers[name].returncode}: "
                                 + log.read()[-2000:])

    def close(self):
        for program in self.programs:
            self._kill(program.process)
        self._stop_desktop()
        if "dbus" in self.helpers:
            self._kill(self.helpers.pop("dbus"))
        self._stop_display()
        # Whatever they started in turn (the accessibility bus and registry, services the bus
        # started) carries the marker.
        for pid in self.leftover_processes():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        wait_for(lambda: not self.leftover_processes(), "the desktop's processes to end",
                 timeout=10)
        if not self.keep_root:
            shutil.rmtree(self.root, ignore_errors=True)

    def _stop_display(self):
        raise NotImplementedError

    def _stop_helper(self, name):
        if name in self.helpers:
            self._kill(self.helpers.pop(name))

    @staticmethod
    def _kill(process):
        if process.poll() is None:
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                process.wait()

    def leftover_processes(self):
        """Processes still alive that this desktop started (directly or not)."""
        found = []
        needle = f"{MARKER}={self.root}\0".encode()
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as environ:
                    if needle in environ.read() + b"\0":
                        with open(f"/proc/{entry}/stat") as stat:
                            if stat.read().split(")")[-1].split()[0] != "Z":
                                found.append(int(entry))
            except OSError:
                continue
        return found

    def run(self, argv, check=True, timeout=None, env=None):
        """Runs a command in the session, as its user."""
        result = subprocess.run(argv, env=env or self.env, capture_output=True, text=True,
                                timeout=timeout or WAIT_SECONDS, **self._credentials())
        if check and result.returncode != 0:
            raise AssertionError(f"{argv} failed: {result.stderr.strip()}")
        return result

    # -- the program --------------------------------------------------------------------------

    def start(self, folder, exe=None, cwd=None, accessible=True, **environment):
        self.hand_over(*folder.folders())
        env = dict(self.env, QT_QPA_PLATFORM=self._platform(), **environment)
        if accessible:
            env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        stderr_path = os.path.join(self.logs, f"program-{len(self.programs)}.stderr")
        process = self._spawn("program", [exe or folder.exe], env=env, cwd=cwd or folder.work,
                              stderr_path=stderr_path)
        program = Program(process, stderr_path, folder)
        self.programs.append(program)
        return program

    # -- accessibility ------------------------------------------------------------------------

    def _tool(self, tool, *args, timeout=20):
        try:
            return self.run([PYTHON, os.path.join(self.tools, tool), *map(str, args)],
                            check=False, timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def _a11y(self, *args):
        return self._tool("a11y.py", *args)

    def accessible_tree(self, program):
        result = self._a11y("tree", program.pid)
        if result is None or result.returncode != 0:
            return None
        return json.loads(result.stdout)

    def accessible_nodes(self, program):
        """Every node of the program's accessible tree (role, name, showing)."""
        tree = self.accessible_tree(program)
        return self._nodes(tree) if tree is not None else iter(())

    @staticmethod
    def _nodes(node):
        yield node
        for child in node["children"]:
            yield from Session._nodes(child)

    def boxes(self, program):
        """Open message boxes as (title, texts, buttons). Fails when the program's accessible
        tree cannot be read, so that "no box open" is never said of a tree nobody read."""
        deadline = time.monotonic() + 10
        while (found := self._readable_boxes(program)) is None:
            if time.monotonic() > deadline:
                raise AssertionError(f"the accessible tree of program {program.pid} is unreadable")
            time.sleep(0.3)
        return found

    def shown_windows(self, program):
        """The program's showing top-level windows as (role, name), as accessibility tells
        them: what the program opened, whether or not a window manager has mapped it yet."""
        deadline = time.monotonic() + 10
        while (tree := self.accessible_tree(program)) is None:
            if time.monotonic() > deadline:
                raise AssertionError(f"the accessible tree of program {program.pid} is unreadable")
            time.sleep(0.3)
        return sorted((window["role"], window["name"]) for window in tree["children"]
                      if window["showing"])

    def _readable_boxes(self, program):
        """boxes(), or None while the accessible tree cannot be read."""
        tree = self.accessible_tree(program)
        if tree is None:
            return None
        found = []
        for window in tree["children"]:
            if window["role"] == "alert" and window["showing"]:
                nodes = list(self._nodes(window))
                found.append((window["name"],
                              [n["name"] for n in nodes if n["role"] == "label" and n["name"]],
                              [n["name"] for n in nodes if n["role"] == "push button"]))
        return found

    def wait_for_box(self, program, text, timeout=None):
        def shown():
            for box in self._readable_boxes(program) or []:
                if text in box[1]:
                    return box
            if not program.running():
                raise AssertionError(f"program ended without showing {text!r}")
            return None
        return wait_for(shown, f"the box {text!r}", timeout, interval=0.3)

    def press_in_box(self, program, button, text):
        wait_for(lambda: self._a11y("press", program.pid, button, text).returncode == 0,
                 f"pressing {button!r} in {text!r}", interval=0.3)
        def closed():
            if not program.running():
                return True
            boxes = self._readable_boxes(program)
            return boxes is not None and all(text not in box[1] for box in boxes)
        wait_for(closed, f"the box {text!r} to close", interval=0.3)

    def press_once(self, program, button, text):
        """Presses BUTTON in the box whose label is TEXT, once, without waiting for anything
        after; True when it was there to press."""
        result = self._a11y("press", program.pid, button, text)
        return result is not None and result.returncode == 0

    def press_button(self, program, button):
        """Presses a button of the program's dialog (or of any box) by its text."""
        wait_for(lambda: self._a11y("press", program.pid, button).returncode == 0,
                 f"pressing {button!r}", interval=0.3)

    def close_box(self, program, text):
        """Waits for the box with this text and closes it with its OK button."""
        box = self.wait_for_box(program, text)
        self.press_in_box(program, "OK", text)
        return box

    def answer(self, program, text, yes):
        """Answers the Yes/No box with this text (the buttons' texts follow Qt's language)."""
        _, _, buttons = self.wait_for_box(program, text)
        wanted = {"Yes", "はい"} if yes else {"No", "いいえ"}
        # Translated buttons carry their access key: "はい(Y)".
        chosen = [button for button in buttons
                  if re.sub(r"\(&?\w\)$", "", button.replace("&", "")) in wanted]
        if not chosen:
            raise AssertionError(f"no {'Yes' if yes else 'No'} button among {buttons}")
        self.press_in_box(program, chosen[0], text)

    def menu_chosen_by_keys(self, program, command):
        """Runs command (a click or key press that opens a menu of the program) and then
        selects the first item with the Down key; returns the menu's texts and the index of
        the selected item, read through the focus that moves to it."""
        def selected():
            result = self._a11y("focus", program.pid, *command)
            if result is None or result.returncode != 0:
                return None
            found = json.loads(result.stdout)
            return found["items"], found["items"].index(found["item"])
        return wait_for(selected, "the menu", interval=0.3)

    # -- StatusNotifierItem -------------------------------------------------------------------

    def _sni(self, *args):
        result = self._tool("sni.py", *args)
        if result is None or result.returncode != 0:
            return None
        return json.loads(result.stdout) if result.stdout.strip() else True

    def status_notifier_watcher(self):
        """The watcher on the bus as {"host": bool, "items": [...]}, or None."""
        return self._sni("watcher")

    def status_notifier_item(self, program):
        """The program's item as the watcher lists it and its properties, or None."""
        return self._sni("item", program.pid)

    def status_notifier_tool_tip(self, program):
        """The item's tool tip as a host shows it: the title, then the description under it."""
        item = self.status_notifier_item(program)
        if not item:
            return None
        tool_tip = item["ToolTip"]
        return "\n".join(text for text in (tool_tip["title"], tool_tip["description"]) if text)

    def status_notifier_menu(self, program):
        return self._sni("menu", program.pid)

    def click_status_notifier_menu(self, program, text):
        """Chooses a menu item of the program's item as a host does when it is clicked."""
        items = self.status_notifier_menu(program)
        ids = [item["id"] for item in items or [] if item["label"] == text]
        if not ids:
            raise AssertionError(f"{text!r} is not in the menu {items}")
        if self._sni("click", program.pid, ids[0]) is None:
            raise AssertionError(f"clicking {text!r} failed")

    def activate_status_notifier_item(self, program):
        """A left click on the icon, as a host reports it."""
        if self._sni("activate", program.pid) is None:
            raise AssertionError("activating the item failed")

    def wait_for_status_notifier_item(self, program, timeout=None):
        def shown():
            watcher = self.status_notifier_watcher()
            return watcher and watcher["host"] and self.status_notifier_item(program)
        return wait_for(shown, "the StatusNotifierItem", timeout, interval=0.3)
