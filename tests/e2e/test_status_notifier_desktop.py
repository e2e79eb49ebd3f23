"""The program on a desktop whose tray is a StatusNotifierItem host: XFCE's panel on X11.

Run one case:  /usr/bin/python3 test_status_notifier_desktop.py StatusNotifierHostTest.<case>
Needs FOTOSHUTTLE_PROGRAM (the built program).
"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import Desktop, missing_tools, wait_for  # noqa: E402
from desktop_case import DesktopTestCase, TRAY_ITEMS  # noqa: E402

# An autostarted program may come up this long before the panel.
PANEL_DELAY_SECONDS = 5


class StatusNotifierHostTest(DesktopTestCase):
    desktop = staticmethod(lambda: Desktop(tray="xfce4-panel"))
    tools = staticmethod(lambda: missing_tools("xfce4-panel"))

    def assert_one_item_drawn_by_the_panel(self, program):
        self.desk.wait_for_icon(program)
        item = self.desk.status_notifier_item(program)
        self.assertEqual((item["count"], item["Id"], item["Title"], item["ItemIsMenu"]),
                         (1, "fotoshuttle", "Fotoshuttle", False))
        self.assertEqual(self.desk.tool_tip(program), "Fotoshuttle")
        # The panel draws the item; no icon window of the program's is docked beside it.
        wait_for(lambda: self.desk.program_windows(program) == [], "no window of the program")

    def test_icon_menu_dialog_conversion_and_exit(self):
        program = self.start_watching()
        self.assert_one_item_drawn_by_the_panel(program)

        # Only the menu opens the dialog: a left click or a double click on the icon does
        # nothing.
        self.desk.click_icon(program, 1)
        self.desk.click_icon(program, 1, repeat=2)
        # The panel passes the clicks on and then asks for the menu over its one connection to
        # the program, so once the menu is open the program has handled them: it shows nothing.
        items, _ = self.desk.open_tray_menu(program)
        self.assertEqual(items, TRAY_ITEMS)
        self.assertEqual(self.desk.shown_windows(program), [])
        self.assertEqual(self.desk.program_windows(program), [])
        self.desk.run(["xdotool", "key", "Escape"])
        self.assertEqual(self.desk.visible_windows("Fotoshuttle"), [])

        self.desk.choose_tray_item(program, "ダイアログを開く")
        dialog = wait_for(lambda: self.desk.visible_windows("Fotoshuttle"), "the dialog")
        self.assertEqual(len(dialog), 1)
        self.assert_dropped_picture_is_converted()
        self.assert_exited_cleanly(program, self.desk.exit_program(program))

    def test_icon_appears_when_the_panel_starts_later_and_after_it_restarts(self):
        self.desk.stop_tray_host()
        started = time.monotonic()
        program = self.start_watching()
        time.sleep(max(0.0, started + PANEL_DELAY_SECONDS - time.monotonic()))
        self.assertEqual(self.desk.program_windows(program), [])
        self.desk.start_tray_host()
        self.assert_one_item_drawn_by_the_panel(program)

        self.desk.stop_tray_host()
        self.desk.start_tray_host()
        self.assert_one_item_drawn_by_the_panel(program)
        self.desk.choose_tray_item(program, "ダイアログを開く")
        wait_for(lambda: self.desk.visible_windows("Fotoshuttle"), "the dialog")
        self.assert_exited_cleanly(program, self.desk.exit_program(program))


if __name__ == "__main__":
    unittest.main(verbosity=2)
