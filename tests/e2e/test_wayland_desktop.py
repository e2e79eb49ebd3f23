"""The program natively on Wayland: sway with waybar's tray, no X server at all.

Run one case:  /usr/bin/python3 test_wayland_desktop.py WaylandDesktopTest.<case>
Needs FOTOSHUTTLE_PROGRAM (the built program). FOTOSHUTTLE_E2E_SCREENSHOT=<file.png> keeps a
screenshot of the desktop with the dialog open.
"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sway import SwayDesktop, missing_tools, wait_for  # noqa: E402
from desktop_case import DesktopTestCase, TRAY_ITEMS  # noqa: E402


class WaylandDesktopTest(DesktopTestCase):
    desktop = staticmethod(SwayDesktop)
    tools = staticmethod(missing_tools)

    def assert_one_item_on_the_bar(self, program):
        item = self.desk.wait_for_icon(program)
        self.assertEqual((item["count"], item["Id"], item["ItemIsMenu"]),
                         (1, "fotoshuttle", False))
        self.assertEqual(self.desk.tool_tip(program), "Fotoshuttle")

    def test_tray_dialog_conversion_and_exit(self):
        program = self.start_watching()
        self.assert_one_item_on_the_bar(program)
        self.assertEqual([entry["label"] for entry in self.desk.status_notifier_menu(program)],
                         TRAY_ITEMS)

        # A left click on the icon does nothing; the menu opens the dialog.
        # Activate returns once the program has handled it; what it opened shows in its
        # accessible tree before the compositor has a window of it.
        self.desk.activate_status_notifier_item(program)
        self.assertEqual(self.desk.shown_windows(program), [])
        self.assertEqual(self.desk.windows(program), [])
        self.desk.choose_tray_item(program, "ダイアログを開く")
        dialog = wait_for(lambda: self.desk.visible_windows("Fotoshuttle", program),
                          "the dialog")
        # A Wayland window of the program's own: there is no X server to fall back to.
        self.assertEqual(dialog[0]["shell"], "xdg_shell")

        self.assert_dropped_picture_is_converted()
        screenshot = os.environ.get("FOTOSHUTTLE_E2E_SCREENSHOT")
        if screenshot:
            time.sleep(1.0)  # the lists are refreshed once the batch is done
            self.desk.screenshot(screenshot)

        # The bar restarts, and its watcher with it: the icon comes back by itself.
        self.desk.stop_tray_host()
        self.desk.start_tray_host()
        self.assert_one_item_on_the_bar(program)
        self.assert_exited_cleanly(program, self.desk.exit_program(program))


if __name__ == "__main__":
    unittest.main(verbosity=2)
