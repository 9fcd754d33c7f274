#!/usr/bin/env python3
"""Writes the picture fixtures of the ui tests (small pictures drawn here pixel by pixel, in every
format the decoders take). Run it from this folder; the outputs are committed beside it."""
import struct
import zlib


def dib_header(w, h, bits, compression=0, size_image=0, colors=0):
    return struct.pack('<IiiHHIIiiII', 40, w, h, 1, bits, compression, size_image, 2835, 2835, colors, 0)


def bmp_file(dib, table_and_header_len):
    off = 14 + table_and_header_len
    return b'BM' + struct.pack('<IHHI', 14 + len(dib), 0, 0, off) + dib


def palette(colors):
    return b''.join(struct.pack('<BBBB', b, g, r, 0) for (r, g, b) in colors)


def pack_rows(rows, bits, w):
    out = b''
    for row in rows:
        acc, n, line = 0, 0, bytearray()
        for v in row:
            if bits >= 8:
                if bits == 8:
                    line.append(v)
                elif bits == 24:
                    r, g, b = v
                    line += bytes([b, g, r])
                elif bits == 32:
                    r, g, b, a = v
                    line += bytes([b, g, r, a])
                continue
            acc = (acc << bits) | v
            n += bits
            if n == 8:
                line.append(acc)
                acc, n = 0, 0
        if n:
            line.append(acc << (8 - n))
        while len(line) % 4:
            line.append(0)
        out += bytes(line)
    return out


def write(name, data):
    with open(name, 'wb') as f:
        f.write(data)


# 15 x 15, 256 colours: a green disc (index 2) on white (index 1), black ring (index 0): rows of 15
# bytes padded to 16.
pal256 = [(0, 0, 0), (255, 255, 255), (0, 192, 0), (255, 0, 0)] + [(i, i, i) for i in range(252)]
disc = []
for y in range(15):
    row = []
    for x in range(15):
        d = (x - 7) ** 2 + (y - 7) ** 2
        row.append(2 if d <= 25 else 0 if d <= 42 else 1)
    disc.append(row)
disc[0][0] = 3  # top-left red marker
rows = pack_rows(reversed(disc), 8, 15)
write('status15.bmp', bmp_file(dib_header(15, 15, 8, colors=256) + palette(pal256) + rows, 40 + 1024))

# 1 bit, 8 x 4: a checker; colour 0 navy, 1 yellow.
one = [[(x + y) % 2 for x in range(8)] for y in range(4)]
write('one.bmp', bmp_file(dib_header(8, 4, 1, colors=2) + palette([(0, 0, 128), (255, 255, 0)]) +
                          pack_rows(reversed(one), 1, 8), 40 + 8))

# 4 bits, 5 x 3: index = x + y (16 colours, index k = (16k, 0, 255-16k)).
pal16 = [(16 * k, 0, 255 - 16 * k) for k in range(16)]
four = [[x + 3 * y for x in range(5)] for y in range(3)]
write('four.bmp', bmp_file(dib_header(5, 3, 4, colors=16) + palette(pal16) + pack_rows(reversed(four), 4, 5), 40 + 64))

# 24 bits, 3 x 2: red green blue / white black grey.
rgb = [[(255, 0, 0), (0, 255, 0), (0, 0, 255)], [(255, 255, 255), (0, 0, 0), (128, 128, 128)]]
write('rgb24.bmp', bmp_file(dib_header(3, 2, 24) + pack_rows(reversed(rgb), 24, 3), 40))

# The same, top-down.
write('topdown.bmp', bmp_file(dib_header(3, -2, 24) + pack_rows(rgb, 24, 3), 40))

# A core header (12 bytes, 3-byte palette entries), 4 bits, 2 x 2: indices 1 2 / 3 0.
core_pal = b''.join(struct.pack('<BBB', b, g, r) for (r, g, b) in [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255)] + [(0, 0, 0)] * 12)
core_rows = pack_rows(reversed([[1, 2], [3, 0]]), 4, 2)
core = struct.pack('<IHHHH', 12, 2, 2, 1, 4) + core_pal + core_rows
write('core.bmp', bmp_file(core, 12 + 48))

# RLE8, 4 x 4 (bottom-up): row 0: run of 4 x index 1; row 1: absolute 3 pixels 2 3 2, then one 1;
# then a delta of (1, 1) skipping to row 3 x 1; three 3s; end of bitmap. Row 2 and (0, 3) stay 0.
rle8 = bytes([4, 1, 0, 0,
              0, 3, 2, 3, 2, 0, 1, 1, 0, 0,
              0, 2, 1, 1,
              3, 3, 0, 1])
pal4 = [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255)]
write('rle8.bmp', bmp_file(dib_header(4, 4, 8, 1, len(rle8), 4) + palette(pal4) + rle8, 40 + 16))

# RLE4, 4 x 2: row 0: run of 4 alternating 1 2; row 1: absolute 4 pixels 3 0 1 2; end.
rle4 = bytes([4, 0x12, 0, 0,
              0, 4, 0x30, 0x12, 0, 1])
write('rle4.bmp', bmp_file(dib_header(4, 2, 4, 2, len(rle4), 4) + palette(pal4) + rle4, 40 + 16))


def icon_image(w, h, bits, pixels, mask, pal=None):
    """An icon image: a DIB of twice the height, colour rows then the 1-bit AND mask, bottom-up."""
    hdr = dib_header(w, 2 * h, bits, colors=len(pal) if pal else 0)
    body = (palette(pal) if pal else b'') + pack_rows(reversed(pixels), bits, w) + pack_rows(reversed(mask), 1, w)
    return hdr + body


def ico(images, kind=1, hotspots=None):
    out = struct.pack('<HHH', 0, kind, len(images))
    off = 6 + 16 * len(images)
    data = b''
    for i, (w, h, bits, img) in enumerate(images):
        a, b = (1, bits) if kind == 1 else hotspots[i]
        out += struct.pack('<BBBBHHII', w % 256, h % 256, 0, 0, a, b, len(img), off + len(data))
        data += img
    return out + data


# The icon group: 16 x 16, 4 bits (a blue square with a transparent border of 2) and 32 x 32, 24 bits
# (a red diamond, transparent outside).
pix16 = [[4 for x in range(16)] for y in range(16)]
mask16 = [[1 if x < 2 or y < 2 or x > 13 or y > 13 else 0 for x in range(16)] for y in range(16)]
pix16 = [[0 if mask16[y][x] else pix16[y][x] for x in range(16)] for y in range(16)]
pal_ico = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 255)] + [(255, 255, 255)] * 11
img16 = icon_image(16, 16, 4, pix16, mask16, pal_ico)
mask32 = [[0 if abs(x - 15.5) + abs(y - 15.5) <= 15 else 1 for x in range(32)] for y in range(32)]
pix32 = [[(0, 0, 0) if mask32[y][x] else (255, 0, 0) for x in range(32)] for y in range(32)]
img32 = icon_image(32, 32, 24, pix32, mask32)
write('app.ico', ico([(16, 16, 4, img16), (32, 32, 24, img32)]))

# A cursor: 32 x 32, 1 bit, a black arrow-ish triangle, hotspot (5, 7).
curmask = [[0 if (x >= 5 and y >= 7 and x - 5 <= y - 7 and y < 27) else 1 for x in range(32)] for y in range(32)]
curpix = [[0 for x in range(32)] for y in range(32)]
imgcur = icon_image(32, 32, 1, curpix, curmask, [(0, 0, 0), (255, 255, 255)])
write('pointer.cur', ico([(32, 32, 1, imgcur)], kind=2, hotspots=[(5, 7)]))


def png(w, h, rgba_rows):
    raw = b''.join(b'\x00' + bytes(sum(([r, g, b, a] for (r, g, b, a) in row), [])) for row in rgba_rows)

    def chunk(t, d):
        return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xFFFFFFFF)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) + \
        chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')


# A PNG icon image, 16 x 16: opaque green left half, transparent right half.
png16 = png(16, 16, [[(0, 255, 0, 255) if x < 8 else (0, 0, 0, 0) for x in range(16)] for y in range(16)])
write('png.ico', ico([(16, 16, 32, png16)]))


# Image-list strips. strip16.bmp: four 16 x 16 images, 24 bit, on magenta RGB(255,0,255) (the mask
# colour): image k a filled square of colour k, 4 pixels in, with a black top-left pixel of its square.
strip_colours = [(255, 0, 0), (0, 160, 0), (0, 0, 255), (255, 200, 0)]
strip = []
for y in range(16):
    row = []
    for x in range(64):
        k, lx = x // 16, x % 16
        inside = 4 <= lx < 12 and 4 <= y < 12
        row.append(((0, 0, 0) if (lx, y) == (4, 4) else strip_colours[k]) if inside else (255, 0, 255))
    strip.append(row)
write('strip16.bmp', bmp_file(dib_header(64, 16, 24) + pack_rows(reversed(strip), 24, 64), 40))
# strip4.bmp: two 16 x 16 images, 4 bit, on white (index 15): a navy diamond, a red cross.
pal16 = [(0, 0, 0), (0, 0, 128), (192, 0, 0)] + [(128, 128, 128)] * 12 + [(255, 255, 255)]
strip4 = []
for y in range(16):
    row = []
    for x in range(32):
        k, lx = x // 16, x % 16
        if k == 0:
            row.append(1 if abs(lx - 7) + abs(y - 7) <= 6 else 15)
        else:
            row.append(2 if abs(lx - y) <= 1 or abs(lx - (15 - y)) <= 1 else 15)
    strip4.append(row)
write('strip4.bmp', bmp_file(dib_header(32, 16, 4, colors=16) + palette(pal16) + pack_rows(reversed(strip4), 4, 32),
                             40 + 64))
