#!/usr/bin/env python3
"""Writes a HEIC whose primary picture is a grid of HEVC tiles, as phones and panoramas are
stored and as heif-enc 1.15 cannot write them; with --phone also what an iPhone since iOS 18
puts beside it: a gain map with its tmap rendition, EXIF, the gain map and the EXIF referring
to both the primary and the rendition, and a thumbnail.

  make-heif-grid.py --grid 2x2 --size 124x126 --turns 3 --phone EXIF.bin T1.heic ... OUT.heic
  make-heif-grid.py --grid 10x2 --size 20000x4000 A.heic B.heic OUT.heic

Each tile file is a heif-enc file of one picture whose size is a multiple of 8 (else heif-enc
wraps it in a grid of its own); the grid's cells take the tiles' coded pictures in turn, the
same coded data shared where there are fewer tiles than cells. EXIF.bin is a TIFF-structured
EXIF block (exiftool -b -Exif)."""

import argparse
import struct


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
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--grid", required=True, help="COLUMNSxROWS")
    parser.add_argument("--size", required=True, help="WIDTHxHEIGHT of the picture shown")
    parser.add_argument("--turns", type=int, default=0, help="irot: anticlockwise quarter turns")
    parser.add_argument("--phone", metavar="EXIF.bin", help="an iPhone's items beside the grid")
    parser.add_argument("tiles", nargs="+")
    parser.add_argument("out")
    args = parser.parse_args()
    columns, rows = (int(n) for n in args.grid.split("x"))
    grid_w, grid_h = (int(n) for n in args.size.split("x"))
    coded = [coded_picture(path) for path in args.tiles]
    wide = grid_w > 0xFFFF or grid_h > 0xFFFF
    ispe = full_box("ispe", 0, 0, struct.pack(">II", grid_w, grid_h))
    grid_data = struct.pack(">BBBB", 0, int(wide), rows - 1, columns - 1) + struct.pack(
        ">II" if wide else ">HH", grid_w, grid_h)
    grid_props = [ispe] + ([box("irot", bytes([args.turns & 3]))] if args.turns else [])
    # id, type, hidden, data, properties; an item without data shares the data of its tile's
    # first cell
    cells = columns * rows
    items = [(i + 1, "hvc1", True, coded[i % len(coded)][1] if i < len(coded) else None,
              coded[i % len(coded)][0]) for i in range(cells)]
    grid_id = cells + 1
    items.append((grid_id, "grid", False, grid_data, grid_props))
    references = [("dimg", grid_id, [i + 1 for i in range(cells)])]
    if args.phone:
        exif = struct.pack(">I", 6) + b"Exif\0\0" + open(args.phone, "rb").read()
        gain, tone, metadata, thumbnail = grid_id + 1, grid_id + 2, grid_id + 3, grid_id + 4
        items += [
            (gain, "hvc1", True, None,
             coded[0][0] + [full_box("auxC", 0, 0, b"urn:com:apple:photo:2020:aux:hdrgainmap\0")]),
            (tone, "tmap", True, b"\0" * 62, [ispe]),
            (metadata, "Exif", True, exif, []),
            (thumbnail, "hvc1", True, None, coded[-1][0]),
        ]
        references += [("auxl", gain, [grid_id, tone]), ("dimg", tone, [grid_id, gain]),
                       ("cdsc", metadata, [grid_id, tone]), ("thmb", thumbnail, [grid_id])]
    shared = {gain_or_cell: (cell_index % len(coded)) + 1
              for cell_index, gain_or_cell in enumerate(range(1, cells + 1))}
    if args.phone:
        shared[grid_id + 1] = 1
        shared[grid_id + 4] = len(coded)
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
        extents = {}
        for item, _, _, data, _ in items:
            if data is not None:
                extents[item] = (at, len(data))
                at += len(data)
        for item, _, _, data, _ in items:
            offset, length = extents[item if data is not None else shared[item]]
            iloc += struct.pack(">HHHII", item, 0, 1, offset, length)
        return full_box("meta", 0, 0, b"".join([
            full_box("hdlr", 0, 0, b"\0" * 4 + b"pict" + b"\0" * 13),
            full_box("pitm", 0, 0, struct.pack(">H", grid_id)),
            full_box("iinf", 0, 0, iinf),
            full_box("iref", 0, 0, iref),
            box("iprp", box("ipco", b"".join(properties)) + full_box("ipma", 0, 1, ipma)),
            full_box("iloc", 0, 0, iloc)]))

    size = len(meta(0))
    mdat = box("mdat", b"".join(data for _, _, _, data, _ in items if data is not None))
    with open(args.out, "wb") as handle:
        handle.write(ftyp + meta(len(ftyp) + size + 8) + mdat)


if __name__ == "__main__":
    main()
