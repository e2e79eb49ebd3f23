"""Pictures from phones and the web dropped into the watched folder come out as JPEG: upright,
in sRGB, with their EXIF, and nothing logged.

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


# EXIF of a photograph as it must come out: the camera kept, its orientation made plain (the
# pixels are upright) and its colour space sRGB (the pixels are converted to it).
def camera_exif(make, model):
    return {"Make": make, "Model": model, "Orientation": "1", "ColorSpace": "1"}


# (picture in tests/corpus, name it is dropped under, size of the JPEG it becomes: upright, as
# the phone or a viewer shows it, and the EXIF fields the JPEG holds).
DROPPED = [
    ("webp-pillow/flower.webp", "web.webp", (480, 360),
     camera_exif("Canon", "Canon PowerShot S40")),
    # A grid of tiles with a Display P3 profile (EXIF colour space "uncalibrated").
    ("heic-phones/iphone7-IMG_2682.heic", "iphone7.heic", (4032, 3024),
     camera_exif("Apple", "iPhone 7")),
    # Stored 4000 x 3000 and turned by the container (irot 270); its EXIF says 6 as well.
    ("heic-phones/galaxy-s22-one-ui-6.heic", "galaxy.heic", (3000, 4000),
     camera_exif("samsung", "SM-S906U")),
    # Stored 5712 x 4284 and turned likewise, a Display P3 profile; its auxiliary pictures and
    # EXIF refer to the primary picture and its tone map at once.
    ("heic-phones/iphone16-ios26-gainmap.heic", "iphone16.heic", (4284, 5712),
     camera_exif("Apple", "iPhone 16")),
    # Stored 1024 x 722 and turned by the container; no EXIF.
    ("avif-link-u/kimono.rotate90.avif", "kimono.avif", (722, 1024), {}),
    # Coded 500 x 606 with EXIF orientation 5 (transposed), and a profile of its own.
    ("jxl-conformance/bench_oriented_brg.jxl", "oriented.jxl", (606, 500), {"Orientation": "1"}),
]
EXIF_FIELDS = ["Make", "Model", "Orientation", "ColorSpace"]


def output_name(name):
    return os.path.splitext(name)[0] + ".jpg"


def has_icc_profile(path):
    """Whether the JPEG carries an ICC profile (APP2 "ICC_PROFILE" before its first scan)."""
    with open(path, "rb") as picture:
        data = picture.read()
    at = 2
    while at + 4 <= len(data) and data[at] == 0xFF and data[at + 1] != 0xDA:
        length = int.from_bytes(data[at + 2:at + 4], "big")
        if data[at + 1] == 0xE2 and data[at + 4:at + 16] == b"ICC_PROFILE\0":
            return True
        at += 2 + length
    return False


def jpeg_facts(path):
    """Size, the EXIF_FIELDS it holds (read by ImageMagick) and whether an ICC profile is
    embedded, of a JPEG."""
    fields = "|".join(f"%[EXIF:{field}]" for field in EXIF_FIELDS)
    out = subprocess.run(["identify", "-format", "%w %h|" + fields, path], check=True,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    size, *values = (value.strip() for value in out.split("|"))
    width, height = (int(n) for n in size.split())
    exif = {field: value for field, value in zip(EXIF_FIELDS, values) if value}
    return (width, height), exif, has_icc_profile(path)


class NewFormatsOnDesktopTest(DesktopCase):
    maxDiff = None

    def test_web_and_phone_pictures_convert(self):
        program = self.start_watching()
        self.desk.wait_for_icon(program)
        for source, name, _, _ in DROPPED:
            shutil.copyfile(os.path.join(CORPUS, source), os.path.join(self.folder.src, name))

        def log_text():
            with open(self.folder.log, "rb") as log:
                return log.read().decode(errors="replace")

        def settled(name):
            converted = (os.path.exists(os.path.join(self.folder.dst, output_name(name)))
                         and not os.path.exists(os.path.join(self.folder.src, name)))
            # A failure is logged under the source's or the output's name.
            return converted or name in log_text() or output_name(name) in log_text()

        wait_for(lambda: all(settled(name) for _, name, _, _ in DROPPED),
                 "every picture converted or logged", timeout=180)
        # Upright, in sRGB without a profile, the EXIF kept; nothing logged.
        expected = {name: (size, exif, False) for _, name, size, exif in DROPPED}
        shown = {}
        for _, name, _, _ in DROPPED:
            output = os.path.join(self.folder.dst, output_name(name))
            shown[name] = jpeg_facts(output) if os.path.exists(output) else "missing"
        self.assertEqual((shown, log_text()), (expected, ""))
        self.assertEqual(sorted(os.listdir(self.folder.dst)),
                         sorted(output_name(name) for _, name, _, _ in DROPPED))
        self.assert_exited_cleanly(program, self.desk.exit_program(program))


if __name__ == "__main__":
    unittest.main()
