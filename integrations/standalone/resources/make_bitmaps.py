#!/usr/bin/env python3
"""Writes the control's pictures as 4-bit BMP files (run again after a change; the files are kept in
the tree): vrwdud.bmp, the toolbox bitmap (16 x 15): a small tree of three servers."""
import struct
import sys
from pathlib import Path

# The 16 standard colours of a 4-bit picture.
PALETTE = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
           (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
           (255, 0, 255), (0, 255, 255), (255, 255, 255)]


def bmp4(rows):
    """rows: top to bottom, each a text of hexadecimal palette indices."""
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
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 4, 0, len(pixels), 2835, 2835, 16, 0)
    offset = 14 + len(info) + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return header + info + palette + pixels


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

if __name__ == "__main__":
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).parent
    (out / "vrwdud.bmp").write_bytes(bmp4(TOOLBOX))
