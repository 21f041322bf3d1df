#!/usr/bin/env python3
"""Draws the game's splash picture (game/app/resources/splash.png): a 400 x 300
RGBA image, a dark rounded panel with a soft shadow on a transparent ground and
the program's name in large block letters. Plain Python (zlib) only. Run it
again only to change the picture."""
import struct, sys, zlib

W, H = 400, 300
OUT = sys.argv[1] if len(sys.argv) > 1 else "game/app/resources/splash.png"

# 5 x 7 letters of the name.
GLYPHS = {
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "G": ["01110", "10001", "10000", "10111", "10001", "10001", "01111"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
}


def rounded_inside(x, y, left, top, right, bottom, radius):
    """Distance-based coverage (0..1) of the pixel centre in a rounded rectangle."""
    cx = min(max(x + 0.5, left + radius), right - radius)
    cy = min(max(y + 0.5, top + radius), bottom - radius)
    d = ((x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2) ** 0.5
    return min(max(radius - d + 0.5, 0.0), 1.0)


def shadow(x, y):
    cx = min(max(x + 0.5, 30), W - 30)
    cy = min(max(y + 0.5, 30), H - 30)
    d = ((x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2) ** 0.5
    return max(0.0, 1.0 - max(d - 10, 0) / 14.0) * 0.6


pixels = [[(0, 0, 0, 0)] * W for _ in range(H)]
for y in range(H):
    t = y / H
    for x in range(W):
        a_panel = rounded_inside(x, y, 20, 20, W - 20, H - 20, 24)
        a_edge = a_panel - rounded_inside(x, y, 23, 23, W - 23, H - 23, 21)
        r, g, b = 40 + 30 * t, 30 + 20 * t, 70 - 30 * t
        r, g, b = r + (200 - r) * a_edge, g + (170 - g) * a_edge, b + (90 - b) * a_edge
        a = a_panel + shadow(x, y) * (1 - a_panel)
        if a > 0:
            # Colour over the shadow's black, weighted by coverage.
            k = a_panel / a
            pixels[y][x] = (int(r * k), int(g * k), int(b * k), int(round(a * 255)))

scale = 8
text = "ULMGARD"
tw = len(text) * 6 * scale - scale
x0, y0 = (W - tw) // 2, (H - 7 * scale) // 2 - 10
for i, ch in enumerate(text):
    for row, bits in enumerate(GLYPHS[ch]):
        for col, bit in enumerate(bits):
            if bit == "1":
                for yy in range(scale):
                    for xx in range(scale):
                        px, py = x0 + (i * 6 + col) * scale + xx, y0 + row * scale + yy
                        pixels[py][px] = (230, 200, 120, 255)

raw = b"".join(b"\0" + b"".join(struct.pack("4B", *p) for p in row) for row in pixels)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
with open(OUT, "wb") as f:
    f.write(png)
