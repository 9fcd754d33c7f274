#!/usr/bin/env python3
"""Draws the container's plain bitmaps (24-bit BMP): the toolbar strip on light grey (eight
16 x 16 buttons) and, magenta for transparent, the item images in 32 and 16 pixels (0 closed folder, 1 open folder, 2 to 8 the
statuses 0 non-recoverable .. 6 unknown). Run it again after a change; the BMPs are checked in."""
import struct, sys, os, math

MAGENTA = (255, 0, 255)
GREY = (192, 192, 192)  # the toolbar's background, which the bar shows in the button face

def bmp(path, w, h, px):
    row = (w * 3 + 3) & ~3
    data = bytearray()
    for y in range(h - 1, -1, -1):
        line = bytearray()
        for x in range(w):
            r, g, b = px[y][x]
            line += bytes((b, g, r))
        line += b"\0" * (row - w * 3)
        data += line
    head = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    open(path, "wb").write(head + info + data)

def canvas(w, h, bg=MAGENTA):
    return [[bg for _ in range(w)] for _ in range(h)]

def rect(px, x0, y0, x1, y1, c, ox=0):
    for y in range(y0, y1):
        for x in range(x0, x1):
            px[y][ox + x] = c

def folder(px, s, ox, open_):
    k = s / 16
    dark = (128, 96, 0)
    body = (255, 220, 96) if not open_ else (255, 236, 150)
    rect(px, int(1*k), int(3*k), int(7*k), int(5*k), dark, ox)
    rect(px, int(1*k), int(4*k), int(15*k), int(14*k), dark, ox)
    rect(px, int(2*k), int(5*k), int(14*k), int(13*k), body, ox)
    if open_:
        rect(px, int(3*k), int(8*k), int(15*k), int(9*k), dark, ox)

def disc(px, s, ox, fill):
    c = (s - 1) / 2
    r = s * 0.42
    for y in range(s):
        for x in range(s):
            d = math.hypot(x - c, y - c)
            if d <= r - max(1, s / 16):
                px[y][ox + x] = fill
            elif d <= r:
                px[y][ox + x] = (0, 0, 0)

STATUS = [(128, 0, 0), (255, 0, 0), (255, 200, 0), (0, 176, 0), (0, 96, 255), (0, 200, 200), (160, 160, 160)]

def images(s):
    px = canvas(9 * s, s)
    folder(px, s, 0, False)
    folder(px, s, s, True)
    for i, c in enumerate(STATUS):
        disc(px, s, (i + 2) * s, c)
    return px

def toolbar():
    px = canvas(8 * 16, 16, GREY)
    k = (0, 0, 0)
    blue = (0, 0, 160)
    # 0 up one level: an arrow up over a folder line
    o = 0
    for i in range(5):
        rect(px, 7 - i, 2 + i, 9 + i, 3 + i, blue, o)
    rect(px, 7, 7, 9, 14, blue, o)
    # 1 large icons: four big squares
    o = 16
    for (x, y) in ((2, 2), (9, 2), (2, 9), (9, 9)):
        rect(px, x, y, x + 5, y + 5, blue, o)
    # 2 small icons: squares with lines
    o = 32
    for y in (2, 7, 12):
        rect(px, 1, y, 4, y + 3, blue, o); rect(px, 5, y + 1, 8, y + 2, k, o)
        rect(px, 9, y, 12, y + 3, blue, o); rect(px, 13, y + 1, 15, y + 2, k, o)
    # 3 list: dots and lines
    o = 48
    for y in (2, 6, 10, 14):
        rect(px, 2, y - 1, 4, y + 1, blue, o); rect(px, 6, y, 14, y + 1, k, o)
    # 4 details: a header and rows
    o = 64
    rect(px, 1, 2, 15, 4, (96, 96, 96), o)
    for y in (6, 9, 12):
        rect(px, 1, y, 7, y + 1, k, o); rect(px, 9, y, 15, y + 1, k, o)
    # 5 refresh: a green ring with a gap
    o = 80
    for y in range(16):
        for x in range(16):
            d = math.hypot(x - 7.5, y - 7.5)
            if 4 <= d <= 6.5 and not (x > 8 and y < 6):
                px[y][o + x] = (0, 140, 0)
    rect(px, 9, 1, 14, 3, (0, 140, 0), o); rect(px, 12, 1, 14, 6, (0, 140, 0), o)
    # 6 options: a gear-like square with teeth
    o = 96
    rect(px, 4, 4, 12, 12, (96, 96, 96), o); rect(px, 6, 6, 10, 10, GREY, o)
    for (x, y) in ((7, 1), (7, 12), (1, 7), (12, 7)):
        rect(px, x, y, x + 2, y + 3 if y in (1, 12) else y + 2, (96, 96, 96), o)
        rect(px, x, y, x + 3 if x in (1, 12) else x + 2, y + 2, (96, 96, 96), o)
    # 7 about: a blue "i"
    o = 112
    rect(px, 7, 2, 9, 4, blue, o); rect(px, 7, 6, 9, 13, blue, o); rect(px, 5, 13, 11, 14, blue, o)
    return px

here = os.path.dirname(os.path.abspath(__file__))
bmp(os.path.join(here, "toolbar.bmp"), 128, 16, toolbar())
bmp(os.path.join(here, "images32.bmp"), 9 * 32, 32, images(32))
bmp(os.path.join(here, "images16.bmp"), 9 * 16, 16, images(16))
