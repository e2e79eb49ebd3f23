#!/usr/bin/env bash
# Makes the small HEIF and AVIF seeds that reach past the header into the decoders: plain,
# with alpha, 10-bit 4:4:4, turned and mirrored by the container, and HDR (PQ, HLG) and
# Display P3 code points. Large files would be cut at the fuzzer's input limit and stop at the
# truncation check. Needs ImageMagick, heif-enc (libheif-examples) and avifenc (libavif-bin).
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
