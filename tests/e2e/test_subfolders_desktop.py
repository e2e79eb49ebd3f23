"""Trees dropped into the input folder: with subfolders=on a camera's folders arrive mirrored in
the output folder, and a folder made while a batch runs is converted by the same session; with
the setting off the tree is ignored as it always was.

Run it:  /usr/bin/python3 test_subfolders_desktop.py SubfoldersDesktopTest
Needs FOTOSHUTTLE_PROGRAM (the built program).
"""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import wait_for  # noqa: E402
from test_desktop import LARGE_PHOTO, PICTURES, DesktopCase  # noqa: E402

# Where a camera, a phone's sync program and a scanner put their pictures, below the input
# folder, and what each becomes with JPEG chosen.
CAMERA_TREE = {
    "DCIM/100APPLE/IMG_0001.jpg": "DCIM/100APPLE/IMG_0001.jpg",
    "DCIM/100APPLE/IMG_0002.HEIC": "DCIM/100APPLE/IMG_0002.jpg",
    "DCIM/101APPLE/IMG_0101.png": "DCIM/101APPLE/IMG_0101.jpg",
    "2026/12/13/scan-0001.tif": "2026/12/13/scan-0001.jpg",
    "album.2026/tiles.gif": "album.2026/tiles.jpg",
}
SAMPLES = {".jpg": "photo.jpg", ".heic": "phone.heic", ".png": "chart.png", ".tif": "sand.tif",
           ".gif": "tiles.gif"}
# Large photographs beside the tree, so that a batch is still busy when the next folder comes.
BUSY_PHOTOS = 12


class SubfoldersDesktopTest(DesktopCase):
    def build_tree(self, name, entries):
        """The tree, made outside the input folder, readable by the program's user."""
        root = os.path.join(self.desk.root, name)
        for entry in entries:
            path = os.path.join(root, entry)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            sample = SAMPLES.get(os.path.splitext(entry)[1].lower())
            shutil.copyfile(os.path.join(PICTURES, sample) if sample else LARGE_PHOTO, path)
        self.desk.hand_over(root)
        return root

    def copy_in(self, source, target):
        """`cp -r`, as the program's user would do it, so the folders it makes are theirs."""
        subprocess.run(["cp", "-r", source, target], check=True, **self.desk._credentials())

    def output(self, entry):
        return os.path.join(self.folder.dst, entry)

    def test_a_camera_tree_copied_in_arrives_mirrored(self):
        self.folder.write_ini(subfolders="on", startbox="1")
        camera = self.build_tree("camera", CAMERA_TREE)
        busy = self.build_tree("busy", [f"burst/photo{n:02d}.jpg" for n in range(BUSY_PHOTOS)])
        late = self.build_tree("late", ["IMG_0900.jpg", "IMG_0901.png"])
        program = self.desk.start(self.folder)
        self.desk.wait_for_box(program, "フォルダ監視開始")
        wait_for(lambda: not self.desk.boxes(program), "the start box to close itself")

        for top in ("DCIM", "2026", "album.2026"):
            self.copy_in(os.path.join(camera, top), self.folder.src)
        for source, output in CAMERA_TREE.items():
            wait_for(lambda: os.path.exists(self.output(output)), output, timeout=90)
            # Deleted once converted; its folder stays.
            wait_for(lambda: not os.path.exists(os.path.join(self.folder.src, source)), source)
            self.assertTrue(os.path.isdir(os.path.join(self.folder.src, os.path.dirname(source))))

        # A folder made and filled at once while a batch is busy is converted in this session.
        self.copy_in(os.path.join(busy, "burst"), self.folder.src)
        wait_for(lambda: os.path.exists(self.output("burst/photo00.jpg")), "the busy batch",
                 timeout=90)
        made = os.path.join(self.folder.src, "made-during-the-batch")
        subprocess.run(["sh", "-c", 'mkdir "$1" && cp "$2"/* "$1"/', "sh", made, late],
                       check=True, **self.desk._credentials())
        for name in ("IMG_0900.jpg", "IMG_0901.jpg"):
            wait_for(lambda: os.path.exists(self.output("made-during-the-batch/" + name)), name,
                     timeout=120)
        for n in range(BUSY_PHOTOS):
            wait_for(lambda: os.path.exists(self.output(f"burst/photo{n:02d}.jpg")), "burst",
                     timeout=120)

        # The dialog's lists name what lies below by its path.
        self.desk.choose_tray_item(program, "ダイアログを開く")
        wait_for(lambda: self.desk.visible_windows("Fotoshuttle"), "the dialog")
        items = {n["name"] for n in self.desk.accessible_nodes(program)
                 if n["role"] == "list item"}
        self.assertIn("DCIM/100APPLE/IMG_0002.jpg", items)
        self.assertIn("[DCIM/100APPLE]", items)
        subfolders = [n for n in self.desk.accessible_nodes(program)
                      if n["role"] == "check box" and n["name"] == "サブフォルダも変換"]
        self.assertEqual([(n["checked"], n["enabled"]) for n in subfolders], [(True, False)])

        self.assertEqual(os.path.getsize(self.folder.log), 0)
        self.assert_exited_cleanly(program, self.desk.exit_program(program))

    def test_the_tree_is_ignored_with_the_setting_off(self):
        camera = self.build_tree("camera", CAMERA_TREE)
        program = self.start_watching()
        self.copy_in(os.path.join(camera, "DCIM"), self.folder.src)
        # A picture at the top after the tree: once it is converted, the tree has been seen.
        shutil.copyfile(os.path.join(PICTURES, "photo.jpg"), os.path.join(self.folder.src, "top.jpg"))
        wait_for(lambda: os.path.exists(self.output("top.jpg")), "top.jpg", timeout=90)
        for source in CAMERA_TREE:
            if source.startswith("DCIM/"):
                self.assertTrue(os.path.exists(os.path.join(self.folder.src, source)), source)
        self.assertEqual(sorted(os.listdir(self.folder.dst)), ["top.jpg"])
        self.assert_exited_cleanly(program, self.desk.exit_program(program))


if __name__ == "__main__":
    unittest.main()
