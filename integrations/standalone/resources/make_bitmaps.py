#!/usr/bin/env python3
"""Writes the control's pictures as 4-bit BMP files (run again after a change; the files are kept in
the tree): vrwdud.bmp, the toolbox bitmap (16 x 15): a small tree of three servers; viewopts.bmp, the
View Options dialog's two 16 x 16 images side by side (a ticked box for a selected tool, an empty box);
busy.ico, the panel's busy icon (32 x 32, 4 bits): an hourglass; tree.bmp, the tree's six 16 x 16
images (server, selected server, folder, open folder, network, selected network); tools32.bmp and
tools16.bmp, the two generic tool images (32 x 32 and 16 x 16, plain and selected)."""
import struct
import sys
from pathlib import Path

# The 16 standard colours of a 4-bit picture.
PALETTE = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
           (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
           (255, 0, 255), (0, 255, 255), (255, 255, 255)]


def dib4(rows, mask_rows=None, ppm=0):
    """The info header, palette and pixels of a 4-bit picture (bottom-up); with mask_rows (texts of
    "1" for transparent) the icon form: twice the height, the 1-bit AND mask after the colours."""
    h, w = len(rows), len(rows[0])
    stride = ((w * 4 + 31) // 32) * 4
    pixels = b""
    for row in reversed(rows):
        line = bytearray()
        for i in range(0, w, 2):
            hi = int(row[i], 16)
            lo = int(row[i + 1], 16) if i + 1 < w else 0
            line.append(hi << 4 | lo)
        pixels += bytes(line).ljust(stride, b"\0")
    height = h
    if mask_rows is not None:
        mstride = ((w + 31) // 32) * 4
        for row in reversed(mask_rows):
            bits = int(row.ljust(mstride * 8, "0"), 2)
            pixels += bits.to_bytes(mstride, "big")
        height = 2 * h
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    info = struct.pack("<IiiHHIIiiII", 40, w, height, 1, 4, 0, len(pixels), ppm, ppm, 16, 0)
    return info + palette + pixels


def ico4(rows, mask_rows):
    """An icon file of one 4-bit image."""
    h, w = len(rows), len(rows[0])
    image = dib4(rows, mask_rows)
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", w, h, 16, 0, 1, 4, len(image), 6 + 16)
    return header + entry + image


def bmp4(rows):
    """rows: top to bottom, each a text of hexadecimal palette indices."""
    dib = dib4(rows, ppm=2835)
    offset = 14 + 40 + 64
    header = struct.pack("<2sIHHI", b"BM", 14 + len(dib), 0, 0, offset)
    return header + dib


TOOLBOX = [
    "FFFFFFFFFFFFFFFF",
    "F0000000FFFFFFFF",
    "F0777770FFFFFFFF",
    "F0000000FFFFFFFF",
    "FFF0FFFFFFFFFFFF",
    "FFF0000000000FFF",
    "FFF0FFFF0777770F",
    "FFF0FFFF0000000F",
    "FFF0FFFFFFFFFFFF",
    "FFF0000000000FFF",
    "FFFFFFFF0AAAA70F",
    "FFFFFFFF0000000F",
    "FFFFFFFFFFFFFFFF",
    "FFFFFFFFFFFFFFFF",
    "FFFFFFFFFFFFFFFF",
]

# Image 0: a ticked box (a selected tool); image 1: an empty box.
VIEWOPTS_BOX = ["FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF"] + ["FF" + "0" * 12 + "FF"] + \
    ["FF0" + "F" * 10 + "0FF"] * 10 + ["FF" + "0" * 12 + "FF", "FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF"]
TICK = {5: [10], 6: [9, 10], 7: [8, 9], 8: [4, 7, 8], 9: [4, 5, 6, 7], 10: [5, 6]}


def viewopts():
    ticked = []
    for y, row in enumerate(VIEWOPTS_BOX):
        r = list(row)
        for x in TICK.get(y, []):
            r[x] = "0"
        ticked.append("".join(r))
    return [a + b for a, b in zip(ticked, VIEWOPTS_BOX)]


def hourglass():
    rows, mask = [], []
    for y in range(32):
        if y < 3 or y > 28:
            rows.append("F" * 32)
            mask.append("1" * 32)
            continue
        if y in (3, 4, 27, 28):
            rows.append("FFFF" + "0" * 24 + "FFFF")
            mask.append("1111" + "0" * 24 + "1111")
            continue
        half = abs(y - 16)
        inner = max(1, 2 * half - 4)
        edge = (24 - inner) // 2
        sand = "B" if (y > 16 and half < 10) or (y < 16 and half > 6) else "F"
        body = "0" + sand * (inner - 2) + "0" if inner > 2 else "0" * inner
        pad = 4 + edge
        line = "F" * pad + body
        rows.append(line.ljust(32, "F")[:32])
        mask.append(("1" * pad + "0" * len(body)).ljust(32, "1")[:32])
    # Transparent pixels are black under a set mask bit (the screen is kept as it is).
    rows = ["".join("0" if m == "1" else c for c, m in zip(r, k)) for r, k in zip(rows, mask)]
    return rows, mask


def blank(w, h):
    return [["F"] * w for _ in range(h)]


def rect(img, x0, y0, x1, y1, c, fill=None):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            edge = y in (y0, y1) or x in (x0, x1)
            if edge:
                img[y][x] = c
            elif fill is not None:
                img[y][x] = fill


def server16(selected):
    img = blank(16, 16)
    rect(img, 3, 1, 12, 14, "0", "C" if selected else "7")
    for y in (4, 7, 10):
        rect(img, 5, y, 10, y, "8")
    img[12][10] = "A"
    return img


def folder16(open_):
    img = blank(16, 16)
    rect(img, 1, 3, 6, 5, "0", "B")
    rect(img, 1, 5, 14, 13, "0", "B")
    if open_:
        rect(img, 3, 7, 15, 13, "0", "3")
    return img


def network16(selected):
    img = blank(16, 16)
    rect(img, 2, 2, 13, 13, "0", "E" if selected else "6")
    rect(img, 7, 2, 8, 13, "4")
    rect(img, 2, 7, 13, 8, "4")
    return img


def tool(size, selected):
    img = blank(size, size)
    k = size // 16
    rect(img, 2 * k, 6 * k, 13 * k, 9 * k, "0", "C" if selected else "8")
    rect(img, 11 * k, 3 * k, 14 * k, 12 * k, "0", "7")
    return img


def strip(images):
    return ["".join("".join(img[y]) for img in images) for y in range(len(images[0]))]


def write_fixtures(out):
    """The tests' tool icons (data/standalone/icons): good 4-bit pictures of 32 x 32 and 16 x 16, an
    8-bit picture (no bitmap, no message) and a 4-bit one whose header claims more pixels than the
    file holds (the message)."""
    out.mkdir(parents=True, exist_ok=True)
    big = [["F"] * 32 for _ in range(32)]
    rect(big, 4, 4, 27, 27, "0", "9")
    (out / "tool32.bmp").write_bytes(bmp4(["".join(r) for r in big]))
    small = [["F"] * 16 for _ in range(16)]
    rect(small, 2, 2, 13, 13, "0", "A")
    (out / "tool16.bmp").write_bytes(bmp4(["".join(r) for r in small]))
    w = h = 16
    pixels = bytes([1] * (w * h))
    palette = b"".join(struct.pack("<BBBB", c, c, c, 0) for c in range(256))
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 0, len(pixels), 0, 0, 256, 0)
    offset = 14 + 40 + len(palette)
    (out / "eight_bit.bmp").write_bytes(struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset) +
                                         info + palette + pixels)
    good = bmp4(["".join(r) for r in big])
    (out / "truncated.bmp").write_bytes(good[: len(good) // 2])


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "--fixtures":
        write_fixtures(Path(sys.argv[2]))
        sys.exit(0)
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).parent
    (out / "vrwdud.bmp").write_bytes(bmp4(TOOLBOX))
    (out / "viewopts.bmp").write_bytes(bmp4(viewopts()))
    (out / "busy.ico").write_bytes(ico4(*hourglass()))
    (out / "tree.bmp").write_bytes(bmp4(strip([server16(False), server16(True), folder16(False), folder16(True),
                                               network16(False), network16(True)])))
    (out / "tools32.bmp").write_bytes(bmp4(strip([tool(32, False), tool(32, True)])))
    (out / "tools16.bmp").write_bytes(bmp4(strip([tool(16, False), tool(16, True)])))
