"""An unattended start: the settings file chooses the format, keeps the sources, removes the
location and lets the start box close itself; pictures waiting from before the start and
pictures dropped later arrive without anyone clicking. A user's choice in the dialog then
holds for the rest of the run.

Run it:  /usr/bin/python3 test_start_up_choices_desktop.py StartUpChoicesDesktopTest
Needs FOTOSHUTTLE_PROGRAM (the built program) and exiftool.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import wait_for  # noqa: E402
from test_desktop import PICTURES, WATCHING_STARTED, DesktopCase  # noqa: E402

# (the settings file's word, the output's extension, whether it carries EXIF).
FORMAT_AT_START = ("avif", ".avif", True)
# (the dialog's button, the output's extension, whether it carries EXIF).
FORMAT_CLICKED = ("WebP", ".webp", True)
CAMERA = "Make: Fotoshuttle-Test"


def photograph_with_location(path):
    """A photograph whose EXIF holds a camera and a position, written elsewhere and renamed
    into place, so the watcher sees it complete."""
    with tempfile.TemporaryDirectory() as scratch:
        made = os.path.join(scratch, os.path.basename(path))
        shutil.copyfile(os.path.join(PICTURES, "photo.jpg"), made)
        subprocess.run(["exiftool", "-q", "-overwrite_original", "-Make=Fotoshuttle-Test",
                        "-GPSLatitude=35.6586", "-GPSLatitudeRef=N", "-GPSLongitude=139.7454",
                        "-GPSLongitudeRef=E", made], check=True)
        os.rename(made, path)


def tags(path):
    """Every tag exiftool finds in the file, one a line, with its group."""
    return subprocess.run(["exiftool", "-a", "-G1", "-s", "-s", path], check=True,
                          stdout=subprocess.PIPE, text=True).stdout


class StartUpChoicesDesktopTest(DesktopCase):
    def start_box_open(self, program):
        return any(WATCHING_STARTED in texts for _, texts, _ in self.desk.boxes(program))

    def wait_for_start_box_to_close_itself(self, program):
        self.desk.wait_for_box(program, WATCHING_STARTED)
        wait_for(lambda: not self.start_box_open(program), "the start box to close itself",
                 timeout=30)

    def assert_arrived_without_location(self, names, choice):
        _, extension, carries_exif = choice
        for name in names:
            output = os.path.join(self.folder.dst, os.path.splitext(name)[0] + extension)
            wait_for(lambda: os.path.exists(output), output, timeout=90)
            found = tags(output)
            self.assertEqual(CAMERA in found, carries_exif, output)
            self.assertNotIn("GPS", found, output)
            # Kept, as the settings file asked.
            self.assertIn("GPS", tags(os.path.join(self.folder.src, name)))

    def test_unattended_start_then_a_format_clicked_in_the_dialog(self):
        self.assertTrue(shutil.which("exiftool"), "missing exiftool: run scripts/install-deps")
        self.folder.write_ini(format=FORMAT_AT_START[0], source="keep", location="remove",
                              startbox="2")
        photograph_with_location(os.path.join(self.folder.src, "waiting.jpg"))

        program = self.desk.start(self.folder)
        self.wait_for_start_box_to_close_itself(program)
        # Waiting from before the start: converted with no change in the folder.
        self.assert_arrived_without_location(["waiting.jpg"], FORMAT_AT_START)
        photograph_with_location(os.path.join(self.folder.src, "dropped.jpg"))
        self.assert_arrived_without_location(["dropped.jpg"], FORMAT_AT_START)

        # The dialog shows the file's choices, greyed while watching.
        self.desk.choose_tray_item(program, "ダイアログを開く")
        wait_for(lambda: self.desk.visible_windows("Fotoshuttle"), "the dialog")
        nodes = list(self.desk.accessible_nodes(program))
        location = [n for n in nodes if n["role"] == "check box" and n["name"] == "位置情報を削除"]
        self.assertEqual([(n["checked"], n["enabled"]) for n in location], [(True, False)])
        checked = sorted(n["name"] for n in nodes if n["role"] == "radio button" and n["checked"])
        self.assertEqual(checked, sorted([FORMAT_AT_START[0].upper(), "サイズ変更しない",
                                          "削除しない", "継承しない"]))

        self.desk.press_button(program, "監視中止")
        self.desk.close_box(program, "フォルダ監視終了")
        self.desk.click_accessible(program, "radio button", FORMAT_CLICKED[0])
        self.desk.press_button(program, "監視開始")
        self.wait_for_start_box_to_close_itself(program)
        # The kept sources wait in the folder, so watching begins with them.
        self.assert_arrived_without_location(["waiting.jpg", "dropped.jpg"], FORMAT_CLICKED)
        self.assertEqual(os.path.getsize(self.folder.log), 0)
        self.assert_exited_cleanly(program, self.desk.exit_program(program))


if __name__ == "__main__":
    unittest.main()
