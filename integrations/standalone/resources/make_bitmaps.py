#!/usr/bin/env python3
"""Writes the control's pictures as 4-bit BMP files (run again after a change; the files are kept in
the tree): vrwdud.bmp, the toolbox bitmap (16 x 15): a small tree of three servers; viewopts.bmp, the
View Options dialog's two 16 x 16 images side by side (a ticked box for a selected tool, an empty box);
busy.ico, the panel's busy icon (32 x 32, 4 bits): an hourglass."""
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


if __name__ == "__main__":
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).parent
    (out / "vrwdud.bmp").write_bytes(bmp4(TOOLBOX))
    (out / "viewopts.bmp").write_bytes(bmp4(viewopts()))
    (out / "busy.ico").write_bytes(ico4(*hourglass()))
