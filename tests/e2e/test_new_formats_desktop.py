"""Pictures from phones and the web dropped into the watched folder come out as JPEG.

Run it:  /usr/bin/python3 test_new_formats_desktop.py NewFormatsOnDesktopTest
Needs FOTOSHUTTLE_PROGRAM (the built program).
"""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import wait_for  # noqa: E402
from test_desktop import DesktopCase  # noqa: E402

CORPUS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "corpus")

# (picture in tests/corpus, name it is dropped under, size of the JPEG it becomes, camera model
# its EXIF names), one per new input format.
DROPPED = [
    ("webp-pillow/flower.webp", "web.webp", (480, 360), "Canon PowerShot S40"),
]


def jpeg_facts(path):
    """Width, height and the EXIF camera model and orientation of a JPEG, by ImageMagick."""
    out = subprocess.run(["identify", "-format", "%w %h|%[EXIF:Model]|%[EXIF:Orientation]", path],
                         check=True, stdout=subprocess.PIPE, text=True).stdout
    size, model, orientation = out.split("|")
    width, height = (int(n) for n in size.split())
    return (width, height), model.strip(), orientation.strip()


class NewFormatsOnDesktopTest(DesktopCase):
    def test_web_and_phone_pictures_convert(self):
        program = self.start_watching()
        self.desk.wait_for_icon(program)
        for source, name, _, _ in DROPPED:
            shutil.copyfile(os.path.join(CORPUS, source), os.path.join(self.folder.src, name))
        outputs = {os.path.splitext(name)[0] + ".jpg" for _, name, _, _ in DROPPED}
        wait_for(lambda: set(os.listdir(self.folder.dst)) == outputs
                 and not os.listdir(self.folder.src), "the converted pictures", timeout=90)
        for _, name, size, model in DROPPED:
            output = os.path.join(self.folder.dst, os.path.splitext(name)[0] + ".jpg")
            self.assertEqual(jpeg_facts(output), (size, model, "1"), name)
        self.assertEqual(os.path.getsize(self.folder.log), 0)
        self.assert_exited_cleanly(program, self.desk.exit_program(program))


if __name__ == "__main__":
    unittest.main()
