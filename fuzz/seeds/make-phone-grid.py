#!/usr/bin/env python3
"""Writes a small HEIC laid out as phones write theirs: a 2 x 2 grid of HEVC tiles (cropped,
turned by irot), a gain map with its tmap rendition, EXIF and the gain map referring to both
the primary and the rendition (as iPhones since iOS 18 do), and a thumbnail.

  make-phone-grid.py TILE1.heic TILE2.heic TILE3.heic TILE4.heic EXIF.bin OUT.heic

Each TILE is a heif-enc file of one small picture; its coded picture becomes a tile."""

import struct
import sys


def boxes(data, start, end):
    while start + 8 <= end:
        size, kind = struct.unpack(">I4s", data[start:start + 8])
        header = 8
        if size == 1:
            size = struct.unpack(">Q", data[start + 8:start + 16])[0]
            header = 16
        elif size == 0:
            size = end - start
        yield kind.decode("latin1"), start + header, start + size
        start += size


def child(data, start, end, kind):
    return next((b, e) for k, b, e in boxes(data, start, end) if k == kind)


def coded_picture(path):
    """The primary item's hvcC and ispe boxes and its data, from a file heif-enc wrote."""
    data = open(path, "rb").read()
    meta = child(data, 0, len(data), "meta")
    children = (meta[0] + 4, meta[1])
    primary = struct.unpack(">H", data[child(data, *children, "pitm")[0] + 4:][:2])[0]
    iprp = child(data, *children, "iprp")
    ipco = child(data, *iprp, "ipco")
    properties = [(k, data[b - 8:e]) for k, b, e in boxes(data, *ipco)]
    ipma_start = child(data, *iprp, "ipma")[0]
    flags = data[ipma_start + 3]
    at = ipma_start + 8
    mine = []
    for _ in range(struct.unpack(">I", data[ipma_start + 4:ipma_start + 8])[0]):
        item = struct.unpack(">H", data[at:at + 2])[0]
        count = data[at + 2]
        at += 3
        for _ in range(count):
            if flags & 1:
                index = struct.unpack(">H", data[at:at + 2])[0] & 0x7FFF
                at += 2
            else:
                index = data[at] & 0x7F
                at += 1
            if item == primary:
                mine.append(properties[index - 1])
    iloc = child(data, *children, "iloc")[0]
    version = data[iloc]
    sizes = struct.unpack(">H", data[iloc + 4:iloc + 6])[0]
    offset_size, length_size, base_size = sizes >> 12, sizes >> 8 & 15, sizes >> 4 & 15
    index_size = sizes & 15 if version else 0

    def number(at, size):
        return int.from_bytes(data[at:at + size], "big")

    at = iloc + 8
    for _ in range(struct.unpack(">H", data[iloc + 6:iloc + 8])[0]):
        item = struct.unpack(">H", data[at:at + 2])[0]
        at += 2 + (2 if version else 0) + 2
        base = number(at, base_size)
        at += base_size
        extents = struct.unpack(">H", data[at:at + 2])[0]
        at += 2
        for _ in range(extents):
            at += index_size
            offset, length = number(at, offset_size), number(at + offset_size, length_size)
            at += offset_size + length_size
            if item == primary:
                coded = data[base + offset:base + offset + length]
    keep = [box for kind, box in mine if kind in ("hvcC", "ispe", "colr")]
    return keep, coded


def box(kind, contents):
    return struct.pack(">I", len(contents) + 8) + kind.encode() + contents


def full_box(kind, version, flags, contents):
    return box(kind, struct.pack(">I", version << 24 | flags) + contents)


def main():
    *tiles, exif_path, out = sys.argv[1:]
    coded = [coded_picture(path) for path in tiles]
    exif = struct.pack(">I", 6) + b"Exif\0\0" + open(exif_path, "rb").read()
    tile_ispe = next(prop for prop in coded[0][0] if prop[4:8] == b"ispe")
    width, height = struct.unpack(">II", tile_ispe[12:20])
    grid_w, grid_h = 2 * width - 4, 2 * height - 2
    ispe = full_box("ispe", 0, 0, struct.pack(">II", grid_w, grid_h))
    # id, type, hidden, data, properties
    items = [(i + 1, "hvc1", True, c[1], c[0]) for i, c in enumerate(coded)]
    items += [
        (10, "grid", False, struct.pack(">BBBBHH", 0, 0, 1, 1, grid_w, grid_h),
         [ispe, box("irot", b"\3")]),
        (20, "hvc1", True, coded[0][1],
         coded[0][0] + [full_box("auxC", 0, 0, b"urn:com:apple:photo:2020:aux:hdrgainmap\0")]),
        (30, "tmap", True, b"\0" * 62, [ispe]),
        (40, "Exif", True, exif, []),
        (50, "hvc1", True, coded[1][1], coded[1][0]),
    ]
    references = [("dimg", 10, [1, 2, 3, 4]), ("auxl", 20, [10, 30]), ("dimg", 30, [10, 20]),
                  ("cdsc", 40, [10, 30]), ("thmb", 50, [10])]
    properties = []
    ipma = struct.pack(">I", len(items))
    for item, _, _, _, props in items:
        ipma += struct.pack(">HB", item, len(props))
        for prop in props:
            if prop not in properties:
                properties.append(prop)
            ipma += struct.pack(">H", 0x8000 | properties.index(prop) + 1)
    iinf = struct.pack(">H", len(items)) + b"".join(
        full_box("infe", 2, int(hidden), struct.pack(">HH", item, 0) + kind.encode() + b"\0")
        for item, kind, hidden, _, _ in items)
    iref = b"".join(box(kind, struct.pack(">HH", source, len(to)) +
                        b"".join(struct.pack(">H", t) for t in to))
                    for kind, source, to in references)
    ftyp = box("ftyp", b"heic\0\0\0\0mif1heicmiaf")

    def meta(data_start):
        iloc = struct.pack(">HH", 0x4400, len(items))
        at = data_start
        for item, _, _, data, _ in items:
            iloc += struct.pack(">HHHII", item, 0, 1, at, len(data))
            at += len(data)
        return full_box("meta", 0, 0, b"".join([
            full_box("hdlr", 0, 0, b"\0" * 4 + b"pict" + b"\0" * 13),
            full_box("pitm", 0, 0, struct.pack(">H", 10)),
            full_box("iinf", 0, 0, iinf),
            full_box("iref", 0, 0, iref),
            box("iprp", box("ipco", b"".join(properties)) + full_box("ipma", 0, 1, ipma)),
            full_box("iloc", 0, 0, iloc)]))

    size = len(meta(0))
    mdat = box("mdat", b"".join(data for _, _, _, data, _ in items))
    with open(out, "wb") as handle:
        handle.write(ftyp + meta(len(ftyp) + size + 8) + mdat)


if __name__ == "__main__":
    main()
