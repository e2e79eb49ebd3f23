#!/usr/bin/env bash
# Makes the small HEIF and AVIF seeds that reach past the header into the decoders: plain,
# with alpha, 10-bit 4:4:4, turned and mirrored by the container, HDR (PQ, HLG) and Display P3
# code points, and a phone's grid. Large files would be cut at the fuzzer's input limit and
# stop at the truncation check. Needs ImageMagick, heif-enc (libheif-examples), avifenc
# (libavif-bin), exiftool (libimage-exiftool-perl) and python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source=$here/../../tests/corpus/photos-unsplash/jon-tyson-FKkK1hnTe-Q-unsplash.jpg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$here/load_heif" "$here/load_avif"

convert "$source" -resize 48x36 -strip "$work/small.png"
convert "$work/small.png" -alpha set -channel A -evaluate set 60% +channel "$work/alpha.png"
heif-enc -q 50 "$work/small.png" -o "$here/load_heif/small.heic"
heif-enc -q 50 "$work/alpha.png" -o "$here/load_heif/alpha.heic"
quiet() { "$@" >/dev/null; }
quiet avifenc --min 30 --max 40 "$work/small.png" "$here/load_avif/small.avif"
quiet avifenc --min 30 --max 40 --irot 1 --imir 0 "$work/alpha.png" "$here/load_avif/turned-alpha.avif"
quiet avifenc -d 10 -y 444 --min 30 --max 40 "$work/small.png" "$here/load_avif/deep-444.avif"
quiet avifenc --min 30 --max 40 -y 400 "$work/small.png" "$here/load_avif/grey.avif"
quiet avifenc -d 10 --cicp 9/16/9 --min 30 --max 40 "$work/small.png" "$here/load_avif/pq.avif"
quiet avifenc -d 10 --cicp 9/18/9 --min 30 --max 40 "$work/small.png" "$here/load_avif/hlg.avif"
quiet avifenc --cicp 12/13/6 --min 30 --max 40 "$work/small.png" "$here/load_avif/display-p3.avif"

# A phone's photograph in small: a grid of four tiles, turned, with a gain map, its tmap
# rendition, EXIF and a thumbnail, the references as iPhones since iOS 18 write them.
for tile in 1 2 3 4; do
    convert "$source" -resize 128x128! -strip -crop 64x64+$(((tile - 1) % 2 * 64))+$(((tile - 1) / 2 * 64)) \
        +repage "$work/tile$tile.png"
    heif-enc -q 50 "$work/tile$tile.png" -o "$work/tile$tile.heic"
done
convert "$source" -resize 8x8 "$work/exif.jpg"
exiftool -q -overwrite_original -Make=Fotoshuttle-Test -Model=Phone -Orientation#=6 "$work/exif.jpg"
exiftool -q -b -Exif "$work/exif.jpg" >"$work/exif.bin"
python3 "$here/../../tests/corpus-tools/make-heif-grid.py" --grid 2x2 --size 124x126 --turns 3 \
    --phone "$work/exif.bin" "$work"/tile{1,2,3,4}.heic "$here/load_heif/phone-grid.heic"
