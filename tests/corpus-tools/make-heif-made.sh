#!/usr/bin/env bash
# Remakes the pictures of tests/corpus/heif-made from photos-unsplash with Debian's heif-enc
# (libheif-examples), exiftool (libimage-exiftool-perl), ImageMagick and python3.
set -euo pipefail
tools=$(cd "$(dirname "$0")" && pwd)
here=$tools/../corpus/heif-made
photo=$tools/../corpus/photos-unsplash/jon-tyson-FKkK1hnTe-Q-unsplash.jpg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# A phone photograph: Adobe RGB profile and EXIF (camera, date).
convert "$photo" -resize 640x -strip -profile /usr/share/color/icc/ghostscript/a98.icc photo.jpg
exiftool -q -overwrite_original -Make=Fotoshuttle-Test -Model=Phone \
    -DateTimeOriginal="2026:12:13 10:00:00" -Orientation#=1 photo.jpg
heif-enc -q 80 photo.jpg -o "$here/photo-exif-icc.heic"

# Stored a quarter turn clockwise, with the container's rotation (a quarter turn back) and an
# EXIF orientation 6 that contradicts it: shown upright, it is the photograph at 320 x 240.
convert "$photo" -resize 320x -strip -rotate 90 stored.jpg
exiftool -q -overwrite_original -Make=Fotoshuttle-Test -Orientation#=6 stored.jpg
heif-enc -q 85 stored.jpg -o stored.heic
python3 "$tools/add-irot.py" stored.heic "$here/irot-exif6.heic" 1
