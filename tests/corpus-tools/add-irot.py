# Adds an 'irot' property (anticlockwise quarter turns) to the primary item of a HEIF file
# written by heif-enc, shifting the data offsets after the grown 'meta' box.
import struct, sys

def boxes(data, start, end):
    at = start
    while at < end:
        size, kind = struct.unpack('>I4s', data[at:at + 8])
        yield at, size, kind
        at += size

src, dst, turns = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = bytearray(open(src, 'rb').read())
meta = next(b for b in boxes(data, 0, len(data)) if b[2] == b'meta')
mstart, msize, _ = meta
children = list(boxes(data, mstart + 12, mstart + msize))
iprp = next(c for c in children if c[2] == b'iprp')
iloc = next(c for c in children if c[2] == b'iloc')
pitm = next(c for c in children if c[2] == b'pitm')
primary = struct.unpack('>H', data[pitm[0] + 12:pitm[0] + 14])[0]
ipco = next(c for c in boxes(data, iprp[0] + 8, iprp[0] + iprp[1]) if c[2] == b'ipco')
ipma = next(c for c in boxes(data, iprp[0] + 8, iprp[0] + iprp[1]) if c[2] == b'ipma')
count = sum(1 for _ in boxes(data, ipco[0] + 8, ipco[0] + ipco[1]))
irot = struct.pack('>I4sB', 9, b'irot', turns)
# ipma: version 0, flags 0 (8-bit indices) as heif-enc writes it
at, size = ipma[0], ipma[1]
version, flags = data[at + 8], data[at + 11]
assert version == 0 and flags & 1 == 0
entries = struct.unpack('>I', data[at + 12:at + 16])[0]
p = at + 16
new_ipma = bytearray(data[at:at + 16])
for _ in range(entries):
    item, n = struct.unpack('>HB', data[p:p + 3])
    assocs = data[p + 3:p + 3 + n]
    p += 3 + n
    if item == primary:
        assocs = assocs + bytes([0x80 | (count + 1)])
    new_ipma += struct.pack('>HB', item, len(assocs)) + assocs
struct.pack_into('>I', new_ipma, 0, len(new_ipma))
grow = len(irot) + len(new_ipma) - size
new_ipco = bytearray(data[ipco[0]:ipco[0] + ipco[1]]) + irot
struct.pack_into('>I', new_ipco, 0, len(new_ipco))
assert ipma[0] > ipco[0]
between = data[ipco[0] + ipco[1]:ipma[0]]
new_iprp = bytearray(data[iprp[0]:ipco[0]]) + new_ipco + between + new_ipma + data[ipma[0] + ipma[1]:iprp[0] + iprp[1]]
struct.pack_into('>I', new_iprp, 0, len(new_iprp))
# iloc: shift file offsets of everything after meta
out = bytearray(data[:iprp[0]]) + new_iprp + data[iprp[0] + iprp[1]:]
struct.pack_into('>I', out, mstart, msize + grow)
lstart = iloc[0] + (grow if iloc[0] > iprp[0] else 0)
v = out[lstart + 8]
sizes = out[lstart + 12]
off_size, len_size, base_size = sizes >> 4, sizes & 15, out[lstart + 13] >> 4
assert v in (0, 1) and base_size in (0, 4) and off_size in (0, 4)
q = lstart + 14
items = struct.unpack('>H', out[q:q + 2])[0]
q += 2
for _ in range(items):
    q += 2
    if v == 1:
        assert struct.unpack('>H', out[q:q + 2])[0] & 15 == 0
        q += 2
    q += 2  # data reference index
    base = 0
    if base_size == 4:
        base = struct.unpack('>I', out[q:q + 4])[0]
        if base > mstart:
            struct.pack_into('>I', out, q, base + grow)
        q += 4
    extents = struct.unpack('>H', out[q:q + 2])[0]
    q += 2
    for _ in range(extents):
        if off_size == 4:
            offset = struct.unpack('>I', out[q:q + 4])[0]
            if base == 0 and offset > mstart:
                struct.pack_into('>I', out, q, offset + grow)
        q += off_size + len_size
open(dst, 'wb').write(out)
