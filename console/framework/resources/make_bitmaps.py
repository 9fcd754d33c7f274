#!/usr/bin/env python3
"""Writes the status symbols of the sensor status page as 15 x 15, 8-bit (256-colour) BMP files:
132 a green disc, 133 a red disc with a white diagonal cross, 134 a yellow warning triangle with a black
exclamation mark, 135 a grey disc with a white question mark. Run it again only to change a symbol."""
import struct, sys, os

# One palette for all four (index: colour); the rest of the 256 entries are black.
PALETTE = [(192, 192, 192), (0, 160, 0), (200, 0, 0), (255, 255, 255), (255, 208, 0), (0, 0, 0), (128, 128, 128)]
BG, GREEN, RED, WHITE, YELLOW, BLACK, GREY = range(7)
N = 15

def disc(colour):
    px = [[BG] * N for _ in range(N)]
    for y in range(N):
        for x in range(N):
            if (x - 7) ** 2 + (y - 7) ** 2 <= 49:
                px[y][x] = colour
    return px

def symbol(sid):
    if sid == 132:
        return disc(GREEN)
    if sid == 133:
        px = disc(RED)
        for i in range(3, 12):
            for d in (0, 1):
                if i + d < N:
                    px[i][i + d] = WHITE
                    px[i][N - 1 - i - d] = WHITE
        return px
    if sid == 134:
        px = [[BG] * N for _ in range(N)]
        for y in range(1, 14):
            half = (y - 1) * 7 / 12.0
            for x in range(N):
                if abs(x - 7) <= half + 0.5:
                    px[y][x] = YELLOW
        for y in range(5, 10):
            px[y][7] = BLACK
        px[11][7] = BLACK
        px[12][7] = BLACK
        return px
    if sid == 135:
        px = disc(GREY)
        mark = ["..www..", ".w...w.", ".....w.", "....w..", "...w...", "...w...", ".......", "...w..."]
        for dy, row in enumerate(mark):
            for dx, c in enumerate(row):
                if c == "w":
                    px[3 + dy][4 + dx] = WHITE
        return px
    raise ValueError(sid)

def bmp(px):
    stride = (N + 3) & ~3
    rows = b"".join(bytes(row) + b"\0" * (stride - N) for row in reversed(px))
    pal = b"".join(bytes((b, g, r, 0)) for (r, g, b) in PALETTE + [(0, 0, 0)] * (256 - len(PALETTE)))
    off = 14 + 40 + len(pal)
    head = b"BM" + struct.pack("<IHHI", off + len(rows), 0, 0, off)
    info = struct.pack("<IiiHHIIiiII", 40, N, N, 1, 8, 0, len(rows), 2835, 2835, 256, 0)
    return head + info + pal + rows

here = os.path.dirname(os.path.abspath(__file__))
for sid in (132, 133, 134, 135):
    with open(os.path.join(here, f"status{sid}.bmp"), "wb") as f:
        f.write(bmp(symbol(sid)))
