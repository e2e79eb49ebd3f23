"""A virtual X11 desktop on which the built program is driven from outside, as a user would.

Use (system Python, /usr/bin/python3, for pyatspi):

    import sys; sys.path.insert(0, "<checkout>/tests/e2e")
    from desktop import Desktop, ProgramFolder

    with Desktop() as desk:                  # Xvfb, D-Bus session, openbox, trayer
        folder = ProgramFolder(desk.root)    # bin/ with the program and its log, work/ with
        folder.install(program_path)         # Fotoshuttle.ini, in/ and out/
        folder.write_ini()
        program = desk.start(folder)         # started in work/, accessibility on
        desk.close_box(program, "フォルダ監視開始")
        desk.wait_for_icon(program)
        desk.choose_tray_item(program, "ダイアログを開く")
        desk.exit_program(program)           # 終了 -> はい (Yes), waits for the process to end

The tray host: Desktop(tray="trayer") (the default, an XEmbed tray), Desktop(tray="xfce4-panel")
(XFCE's panel with its status tray: StatusNotifierItems, and XEmbed icons too) or
Desktop(tray=None), a desktop without any. The same calls drive the icon on either host.

Also: desk.boxes(program) lists open message boxes as (title, texts, buttons), read through
accessibility; desk.answer(program, text, yes=True) answers a Yes/No box, close_box an OK box;
desk.open_tray_menu(program) gives the menu's texts; desk.tool_tip(program) reads the icon's
tool tip from the tray host; desk.click_accessible(program, role, name, button) clicks a list
or list item by its name; desk.stop_tray_host() / start_tray_host();
desk.visible_windows("Fotoshuttle"); desk.screenshot(path); program.messages() is what the
program printed for its boxes; desk.start(folder, NAME=value) adds to the program's
environment; desk.status_notifier_item(program) and the other status_notifier_* calls read and
drive the item the program handed to the watcher. missing_tools() names what the machine lacks
(scripts/install-deps installs it).

Leaving the block kills everything the desktop started (the program included), found by a
marker in their environment, and removes the temporary folder. desk.leftover_processes()
tells whether anything survived. Every wait polls with a generous time-out (WAIT_SECONDS,
scaled by $FOTOSHUTTLE_E2E_TIME_SCALE) so a loaded machine slows the tests, not fails them.
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import time

from session import (Program, ProgramFolder, Session, WAIT_SECONDS, bounding_box,  # noqa: F401
                     has_python_module, wait_for)

TOOLS = ["Xvfb", "openbox", "xdotool", "xwininfo", "xprop", "xdpyinfo", "xmessage", "dbus-daemon",
         "xdg-open"]
TRAY_TOOLS = {"trayer": ["trayer"], "xfce4-panel": ["xfce4-panel", "import"], None: []}


def missing_tools(tray="trayer"):
    tools = TOOLS + TRAY_TOOLS[tray]
    return [tool for tool in tools if shutil.which(tool) is None] + (
        [] if has_python_module("pyatspi") else ["python3-pyatspi"])


class Desktop(Session):
    """An X server with a window manager, a tray host (or none) and a D-Bus session."""

    def __init__(self, width=1280, height=800, keep_root=False, tray="trayer", as_user=None):
        super().__init__(keep_root=keep_root, as_user=as_user)
        self.size = (width, height)
        self.display = None
        self.tray = {"trayer": Trayer, "xfce4-panel": XfcePanel, None: NoTray}[tray](self)

    # -- session ------------------------------------------------------------------------------

    def _start_display(self):
        # Xvfb picks a free display number and writes it once it accepts clients; without
        # -noreset it would reset after the first client leaves and refuse the next for a while.
        width, height = self.size
        self.helpers["xvfb"], number = self._read_line_from(
            lambda fd: self._spawn("xvfb", ["Xvfb", "-displayfd", str(fd), "-screen", "0",
                                            f"{width}x{height}x24", "-nolisten", "tcp",
                                            "-noreset"], pass_fds=(fd,)))
        if number is None:
            raise AssertionError("Xvfb did not start")
        self.display = ":" + number
        self.env["DISPLAY"] = self.display
        wait_for(lambda: self.run(["xdpyinfo"], check=False).returncode == 0, "the X server")
        self.tray.prepare()

    def _start_desktop(self):
        self.helpers["openbox"] = self._spawn("openbox", ["openbox"])
        wait_for(lambda: self._helper_alive("openbox") and "window id" in self.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False).stdout,
                 "the window manager")
        self.tray.start()

    def _stop_desktop(self):
        self.tray.stop_helper()
        self._stop_helper("openbox")

    def _stop_display(self):
        self._stop_helper("xvfb")

    def _platform(self):
        return "xcb"

    def x_socket(self):
        return f"/tmp/.X11-unix/X{self.display[1:]}"

    def screenshot(self, path):
        self.run(["import", "-window", "root", path])

    def start_tray_host(self):
        self.tray.start()

    def stop_tray_host(self):
        self.tray.stop()

    # -- windows ------------------------------------------------------------------------------

    def tree_lines(self):
        return self.run(["xwininfo", "-root", "-tree"], check=False).stdout.splitlines()

    def window_pid(self, window):
        match = re.search(r"= (\d+)", self.run(["xprop", "-id", window, "_NET_WM_PID"],
                                                check=False).stdout)
        return int(match.group(1)) if match else None

    def program_windows(self, program):
        """The program's mapped top-level windows (the icon included)."""
        result = self.run(["xdotool", "search", "--onlyvisible", "--pid", str(program.pid)],
                          check=False)
        return sorted(result.stdout.split())

    def visible_windows(self, title):
        result = self.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                          check=False)
        return result.stdout.split()

    def window_colours(self, window):
        """How many colours the window shows on the screen: one or two while it is unpainted,
        many once its texts and controls are drawn."""
        result = self.run(["import", "-window", window, "-format", "%k", "info:"], check=False)
        return int(result.stdout.strip() or 0) if result.returncode == 0 else 0

    def active_window(self):
        result = self.run(["xdotool", "getactivewindow"], check=False)
        return result.stdout.strip() or None

    def window_properties(self, window):
        """The window manager's view of a window: its type, its state and whom it belongs to."""
        return self.run(["xprop", "-id", window, "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                         "WM_TRANSIENT_FOR"], check=False).stdout

    def click_accessible(self, program, role, name, button=1, repeat=1):
        """Clicks the middle of the program's showing ROLE named NAME (a list, a list item)."""
        def found():
            result = self._a11y("extents", program.pid, role, name)
            return json.loads(result.stdout) if result and result.returncode == 0 else None
        x, y, width, height = wait_for(found, f"the {role} {name!r}", interval=0.3)
        self.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2),
                  "click", "--repeat", str(repeat), "--delay", "100", str(button)])

    def open_context_menu(self, program, window, x, y):
        """Right-clicks a window of the program at x, y (window coordinates) and selects the
        menu's first item with the Down key; returns the menu's texts and the selected index."""
        time.sleep(0.6)  # two right clicks closer than this may count as a double click
        return self.menu_chosen_by_keys(
            program, ["xdotool", "mousemove", "--window", window, str(x), str(y), "click", "3",
                      "sleep", "0.3", "key", "Down"])

    def choose_in_open_menu(self, items, selected, text):
        if text not in items:
            raise AssertionError(f"{text!r} is not in the menu {items}")
        # The keys pass over separators (items without text).
        target = items.index(text) - items[:items.index(text)].count("")
        if selected >= 0:
            selected -= items[:selected].count("")
        keys = ["Down"] * (target - selected) + ["Up"] * (selected - target) + ["Return"]
        self.run(["xdotool", "key", "--delay", "80", *keys])

    # -- the tray -----------------------------------------------------------------------------

    def tray_is_empty(self):
        """True when the tray host shows no icon at all, whoever's."""
        return self.tray.is_empty()

    def tray_icon(self, program):
        """Where the program's icon is in the tray host (a window, or a point), or None."""
        return self.tray.icon(program)

    def wait_for_icon(self, program, timeout=None):
        return wait_for(lambda: self.tray_icon(program), "the tray icon", timeout)

    def tool_tip(self, program):
        """The icon's tool tip as the tray host has it."""
        return self.tray.tool_tip(program)

    def icon_picture(self, program):
        """What the tray shows of the icon, comparable between two looks."""
        return self.tray.icon_picture(program)

    def open_tray_menu(self, program):
        """Right-clicks the icon; returns the menu's texts and the index of the item the
        keyboard has selected (-1: none yet)."""
        return self.tray.open_menu(program)

    def choose_tray_item(self, program, text):
        items, selected = self.open_tray_menu(program)
        self.choose_in_open_menu(items, selected, text)

    def click_icon(self, program, button, repeat=1):
        self.tray.click(program, button, repeat)

    def exit_program(self, program):
        """終了 -> はい (Yes); returns the exit status."""
        self.choose_tray_item(program, "終了")
        self.answer(program, "終了します。よいですか？", yes=True)
        return program.wait_exit()


class NoTray:
    """A desktop without a notification area (stock GNOME, some tiling window managers)."""

    def __init__(self, desk):
        self.desk = desk

    def prepare(self):
        pass

    def start(self):
        pass

    def stop(self):
        pass

    def stop_helper(self):
        pass

    def is_empty(self):
        return True

    def icon(self, program):
        return None

    def __getattr__(self, name):
        raise AssertionError(f"a desktop without a tray has no {name}")


class Trayer(NoTray):
    """trayer: a bare XEmbed tray; icons dock as child windows of its panel."""

    def start(self):
        self.desk.helpers["trayer"] = self.desk._spawn(
            "trayer", ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                       "--height", "24", "--SetDockType", "true", "--transparent", "false"])
        wait_for(lambda: self.desk._helper_alive("trayer") and self._panel_window() is not None,
                 "the tray host")

    def stop(self):
        self.desk._kill(self.desk.helpers.pop("trayer"))
        wait_for(lambda: self._panel_window() is None, "the tray host to go")

    def stop_helper(self):
        self.desk._stop_helper("trayer")

    def _panel_window(self):
        for line in self.desk.tree_lines():
            if '"panel": ("panel" "trayer")' in line:
                return line.split()[0]
        return None

    def _panel_children(self):
        lines = self.desk.tree_lines()
        for index, line in enumerate(lines):
            if '"panel": ("panel" "trayer")' in line:
                indent = len(line) - len(line.lstrip())
                children = []
                for below in lines[index + 1:]:
                    if below.strip() and len(below) - len(below.lstrip()) <= indent:
                        break
                    match = re.match(r"\s*(0x[0-9a-f]+) .*\s(\d+)x(\d+)\+", below)
                    if match:
                        children.append((match.group(1), int(match.group(2)),
                                         int(match.group(3))))
                return children
        return []

    def is_empty(self):
        return all(width <= 1 or height <= 1 for _, width, height in self._panel_children())

    def icon(self, program):
        """The window of the program's icon docked in the tray, or None."""
        for window, width, height in self._panel_children():
            if width > 1 and height > 1 and self.desk.window_pid(window) == program.pid:
                return window
        return None

    def tool_tip(self, program):
        """Hovers over the icon and returns the tool tip that appears."""
        icon = self.desk.wait_for_icon(program)

        def shown():
            tree = self.desk.accessible_tree(program)
            if tree is None:
                return None
            for node in self.desk._nodes(tree):
                if node["role"] == "tool tip" and node["showing"] and node["name"]:
                    return node["name"]
            return None

        def hovered():
            # A tool tip that does not come (the pointer arrived while the last one was
            # going) comes on the next arrival.
            self.desk.run(["xdotool", "mousemove", "--window", icon, "8", "8"])
            self.desk.run(["xdotool", "mousemove_relative", "--", "2", "2"])
            try:
                return wait_for(shown, "the tool tip", timeout=WAIT_SECONDS / 6, interval=0.3)
            except AssertionError:
                return None
            finally:
                self.desk.run(["xdotool", "mousemove", "0", "400"])
        return wait_for(hovered, "the tool tip")

    def icon_picture(self, program):
        """The docked icon window's pixels, once two looks agree (a tool tip that is going
        may still cover part of it)."""
        icon = self.desk.wait_for_icon(program)
        self.desk.run(["xdotool", "mousemove", "0", "400"])
        looks = []

        def steady():
            looks.append(hashlib.sha256(_capture(self.desk, icon)).hexdigest())
            return looks[-1] if len(looks) > 1 and looks[-1] == looks[-2] else None
        return wait_for(steady, "the icon's picture", interval=0.5)

    def open_menu(self, program):
        # The menu is the program's own: the key that selects an item moves its focus.
        icon = self.desk.wait_for_icon(program)
        time.sleep(0.6)  # two right clicks closer than this may count as a double click
        self.desk.run(["xdotool", "mousemove", "--window", icon, "11", "11", "click", "3"])
        return self.desk.menu_chosen_by_keys(program, ["xdotool", "key", "Down"])

    def click(self, program, button, repeat):
        icon = self.desk.wait_for_icon(program)
        time.sleep(0.6)
        self.desk.run(["xdotool", "mousemove", "--window", icon, "11", "11",
                       "click", "--repeat", str(repeat), "--delay", "100", str(button)])


XFCE_PANEL_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="28"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""


class XfcePanel(NoTray):
    """XFCE's panel with only its status tray, across the top of the screen. It is a real
    StatusNotifierItem host (and its own watcher); the menu it draws for an item is its own,
    read from the item over D-Bus."""

    def prepare(self):
        # The panel's settings come from xfconfd, which the bus starts with its environment.
        config = os.path.join(self.desk.root, "xfce-config")
        channel = os.path.join(config, "xfce4", "xfconf", "xfce-perchannel-xml")
        os.makedirs(channel)
        with open(os.path.join(channel, "xfce4-panel.xml"), "w") as settings:
            settings.write(XFCE_PANEL_CONFIG)
        self.desk.env["XDG_CONFIG_HOME"] = config

    def start(self):
        self.desk.helpers["xfce4-panel"] = self.desk._spawn("xfce4-panel", ["xfce4-panel"])

        def ready():
            watcher = self.desk.status_notifier_watcher()
            return (self.desk._helper_alive("xfce4-panel") and self._panel_window() is not None
                    and watcher is not None and watcher["host"])
        wait_for(ready, "the panel and its status tray")

    def stop(self):
        self.desk._kill(self.desk.helpers.pop("xfce4-panel"))
        wait_for(lambda: self._panel_window() is None
                 and self.desk.status_notifier_watcher() is None, "the panel to go")

    def stop_helper(self):
        self.desk._stop_helper("xfce4-panel")

    def _panel_window(self):
        """The panel's window and its geometry, (id, x, y, width, height), or None."""
        width = str(self.desk.size[0])
        for line in self.desk.tree_lines():
            match = re.match(r'\s*(0x[0-9a-f]+) "xfce4-panel": .*\s(\d+)x(\d+)\+-?\d+\+-?\d+'
                             r'\s+\+(-?\d+)\+(-?\d+)', line)
            if match and match.group(2) == width:
                return (match.group(1), int(match.group(4)), int(match.group(5)),
                        int(match.group(2)), int(match.group(3)))
        return None

    def is_empty(self):
        watcher = self.desk.status_notifier_watcher()
        return watcher is None or not watcher["items"]

    def icon(self, program):
        """The middle of the program's icon on the panel, once the panel lists and draws it."""
        if not self.desk.status_notifier_item(program):
            return None
        box = self._drawn_icons()
        if box is None:
            return None
        left, top, right, bottom = box
        return ((left + right) // 2, (top + bottom) // 2)

    def _drawn_icons(self):
        """Where the panel has drawn something on its background: the icons' bounding box in
        screen coordinates, or None."""
        panel = self._panel_window()
        if panel is None:
            return None
        window, left, top, width, height = panel
        pixels = _capture(self.desk, window)
        return bounding_box(pixels, width, height, left, top)

    def tool_tip(self, program):
        return self.desk.status_notifier_tool_tip(program)

    def icon_picture(self, program):
        item = self.desk.status_notifier_item(program)
        return item["IconDigest"] if item else None

    def _menu_windows(self):
        result = self.desk.run(["xdotool", "search", "--onlyvisible", "--class", "wrapper-2.0"],
                               check=False)
        return set(result.stdout.split())

    def open_menu(self, program):
        """Right-clicks the icon; the panel draws the menu. Returns its texts as the panel read
        them, none selected yet."""
        x, y = self.desk.wait_for_icon(program)
        items = [item["label"] for item in self.desk.status_notifier_menu(program)]
        before = self._menu_windows()
        time.sleep(0.6)
        self.desk.run(["xdotool", "mousemove", str(x), str(y), "click", "3"])
        wait_for(lambda: self._menu_windows() - before, "the panel's menu")
        time.sleep(0.3)
        return items, -1

    def click(self, program, button, repeat):
        x, y = self.desk.wait_for_icon(program)
        time.sleep(0.6)
        self.desk.run(["xdotool", "mousemove", str(x), str(y),
                       "click", "--repeat", str(repeat), "--delay", "100", str(button)])


def _capture(desk, window):
    """A window's pixels as RGB bytes."""
    result = subprocess.run(["import", "-window", window, "-depth", "8", "rgb:-"], env=desk.env,
                            capture_output=True, timeout=WAIT_SECONDS)
    return result.stdout if result.returncode == 0 else b""
