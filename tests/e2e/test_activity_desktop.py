"""What the tray tells of the program's activity, read from the tray host as a user sees it:
progress in the tool tip during a batch, and failures nobody has seen yet.

Run one case:  /usr/bin/python3 test_activity_desktop.py <class>.<case>
Needs FOTOSHUTTLE_PROGRAM (the built program).
"""

import os
import re
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import Desktop, missing_tools, wait_for  # noqa: E402
from desktop_case import DesktopTestCase, EXIT_QUESTION, WATCHING_STARTED  # noqa: E402
from session import GrowingPicture  # noqa: E402

# A 24-megapixel photograph: forty of them keep a batch busy for several seconds.
LARGE_PHOTO = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "corpus",
                           "photos-unsplash", "rachel-hisko-rEM3cK8F1pk-unsplash.jpg")
BATCH_PICTURES = 40
PROGRESS = re.compile(r"Fotoshuttle\n変換中 (\d+) / (\d+)")
ONE_UNSEEN = "Fotoshuttle\n未確認のエラー: 1 件"
DAMAGED_JPEG = b"\xff\xd8\xff\xe0 not the rest of a JPEG"
# How long the program gives a desktop to show its icon, and a point on the dialog's own
# background, where a right click opens its menu.
NO_ICON_SECONDS = 10
DIALOG_BACKGROUND = (5, 200)


def with_recording_editor(desk):
    """Makes the session's text editor a program that keeps a copy of what it was asked to
    open; returns where the copy goes and the environment the program needs to find it."""
    applications = os.path.join(desk.root, "data", "applications")
    os.makedirs(applications)
    opened = os.path.join(desk.root, "opened.txt")
    with open(os.path.join(applications, "editor.desktop"), "w") as entry:
        entry.write("[Desktop Entry]\nType=Application\nName=Editor\n"
                    f"Exec=cp %f {opened}\nMimeType=text/plain;\n")
    with open(os.path.join(applications, "mimeapps.list"), "w") as associations:
        associations.write("[Default Applications]\ntext/plain=editor.desktop\n")
    return opened, {"XDG_DATA_HOME": os.path.dirname(applications),
                    "XDG_CONFIG_HOME": os.path.join(desk.root, "config")}


class ToolTipDuringABatchTest(DesktopTestCase):
    """On a StatusNotifierItem host, whose tool tip can be read while the batch runs."""
    desktop = staticmethod(lambda: Desktop(tray="xfce4-panel"))
    tools = staticmethod(lambda: missing_tools("xfce4-panel"))

    def test_tool_tip_and_icon_follow_the_batch_and_are_plain_after_it(self):
        program = self.start_watching()
        self.desk.wait_for_icon(program)
        self.assertEqual(self.desk.tool_tip(program), "Fotoshuttle")
        plain = self.desk.icon_picture(program)
        tips = []
        # Hosts that show no tool tip show the icon: the batch is drawn on it too.
        pictures = set()

        def progress():
            tip = self.desk.tool_tip(program)
            tips.append(tip)
            match = PROGRESS.fullmatch(tip or "")
            if match:
                pictures.add(self.desk.icon_picture(program))
            return (int(match.group(1)), int(match.group(2))) if match else None

        # A picture still being copied in starts a batch that waits for it, however long: the
        # batch is seen with nothing done of the one picture it has found.
        copying = os.path.join(self.folder.src, "zz-copying.jpg")
        with GrowingPicture(LARGE_PHOTO, copying):
            self.assertEqual(wait_for(progress, "progress in the tool tip"), (0, 1))
            # Forty large photographs, moved in one after another from a folder beside: the
            # count grows by them, and what is done follows.
            staging = os.path.join(self.desk.root, "staging")
            os.makedirs(staging)
            for number in range(BATCH_PICTURES):
                shutil.copyfile(LARGE_PHOTO, os.path.join(staging, f"photo{number:02d}.jpg"))
            for name in sorted(os.listdir(staging)):
                os.rename(os.path.join(staging, name), os.path.join(self.folder.src, name))

            def photographs_done():
                seen = progress()
                return seen if seen and seen[0] > 0 and seen[1] == BATCH_PICTURES + 1 else None
            done, found = wait_for(photographs_done, "progress through the photographs",
                                   timeout=240)
            self.assertLess(done, found)

        wait_for(lambda: len(os.listdir(self.folder.dst)) == BATCH_PICTURES + 1
                 and not os.listdir(self.folder.src), "the whole batch", timeout=240)
        wait_for(lambda: self.desk.tool_tip(program) == "Fotoshuttle", "the plain tool tip")
        for tip in tips:
            if tip is not None and tip != "Fotoshuttle":
                self.assertRegex(tip, PROGRESS, "only progress is shown during a batch")
        self.assertTrue(pictures - {plain}, "the icon shows nothing of the batch")
        self.assertEqual(self.desk.icon_picture(program), plain)
        self.assertEqual(os.path.getsize(self.folder.log), 0)
        self.assert_exited_cleanly(program, self.desk.exit_program(program))


class UnseenFailureTest(DesktopTestCase):
    """On an XEmbed tray, whose tool tip shows when the pointer rests on the icon."""
    desktop = staticmethod(lambda: Desktop(tray="trayer"))
    tools = staticmethod(lambda: missing_tools("trayer"))

    def setUp(self):
        super().setUp()
        self.opened, self.environment = with_recording_editor(self.desk)

    def start(self):
        program = self.desk.start(self.folder, **self.environment)
        self.desk.close_box(program, WATCHING_STARTED)
        self.desk.wait_for_icon(program)
        return program

    def test_damaged_picture_is_marked_until_the_log_is_opened_even_over_a_restart(self):
        program = self.start()
        self.assertEqual(self.desk.tool_tip(program), "Fotoshuttle")
        plain = self.desk.icon_picture(program)

        with open(os.path.join(self.folder.src, "damaged.jpg"), "wb") as picture:
            picture.write(DAMAGED_JPEG)
        wait_for(lambda: os.path.getsize(self.folder.log) > 0, "the log entry", timeout=90)
        with open(self.folder.log, "rb") as log:
            entry = log.read()
        wait_for(lambda: self.desk.tool_tip(program) == ONE_UNSEEN, "the unseen failure")
        marked = self.desk.icon_picture(program)
        self.assertNotEqual(marked, plain)

        # The count is kept over a restart of the program. The picture is taken away first: one
        # still waiting would be tried again as watching begins, and counted again.
        os.remove(os.path.join(self.folder.src, "damaged.jpg"))
        self.assert_exited_cleanly(program, self.desk.exit_program(program))
        program = self.start()
        self.assertEqual(self.desk.tool_tip(program), ONE_UNSEEN)
        self.assertEqual(self.desk.icon_picture(program), marked)

        self.desk.choose_tray_item(program, "エラーログ表示")
        wait_for(lambda: os.path.exists(self.opened) and os.path.getsize(self.opened) > 0,
                 "the editor")
        wait_for(lambda: self.desk.tool_tip(program) == "Fotoshuttle", "the plain tool tip")
        self.assertEqual(self.desk.icon_picture(program), plain)
        # The log holds its one entry as it was written, nothing of the count.
        with open(self.folder.log, "rb") as log:
            self.assertEqual(log.read(), entry)
        self.assertEqual(entry.count(b"\r\n"), 1)
        self.assert_exited_cleanly(program, self.desk.exit_program(program))



class UnseenFailureWithoutTrayTest(DesktopTestCase):
    """Without any tray the dialog, standing in for the icon, carries the count."""
    desktop = staticmethod(lambda: Desktop(tray=None))
    tools = staticmethod(lambda: missing_tools(None))

    def failure_lines(self, program):
        return [node["name"] for node in self.desk.accessible_nodes(program)
                if node["role"] == "label" and node["showing"]
                and node["name"].startswith("未確認のエラー")]

    def choose_in_dialog_menu(self, program, dialog, text):
        items, selected = self.desk.open_context_menu(program, dialog, *DIALOG_BACKGROUND)
        self.desk.choose_in_open_menu(items, selected, text)

    def test_dialog_shows_the_count_until_the_log_is_opened(self):
        opened, environment = with_recording_editor(self.desk)
        program = self.desk.start(self.folder, **environment)
        self.desk.close_box(program, WATCHING_STARTED)
        dialog = wait_for(lambda: self.desk.visible_windows("Fotoshuttle"), "the dialog",
                          timeout=NO_ICON_SECONDS + 60)[0]
        self.assertEqual(self.failure_lines(program), [])

        with open(os.path.join(self.folder.src, "damaged.jpg"), "wb") as picture:
            picture.write(DAMAGED_JPEG)
        wait_for(lambda: self.failure_lines(program) == ["未確認のエラー: 1 件"],
                 "the failure line", timeout=90)

        self.choose_in_dialog_menu(program, dialog, "エラーログ表示")
        wait_for(lambda: os.path.exists(opened) and os.path.getsize(opened) > 0, "the editor")
        wait_for(lambda: self.failure_lines(program) == [], "the failure line to go")
        self.choose_in_dialog_menu(program, dialog, "終了")
        self.desk.answer(program, EXIT_QUESTION, yes=True)
        self.assert_exited_cleanly(program, program.wait_exit())


if __name__ == "__main__":
    unittest.main(verbosity=2)
