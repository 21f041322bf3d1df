#!/usr/bin/env python3
"""Writes the sample's plain menu pictures: the main menu's logos (English),
the hint separator line and the three looks of a popup menu item. Small RGBA
PNGs made with zlib alone. Run from this folder."""
import struct
import zlib


def png(path, width, height, pixel):
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) +
                  chunk(b"IEND", b""))


def plain(path, width, height, rgba):
    png(path, width, height, lambda x, y: rgba)


# The publisher's logo: a gold disc on clear ground; the product's: a blue
# diagonal band.
png("start_qxlogo_eng.png", 128, 64,
    lambda x, y: (230, 180, 40, 255) if (x - 64) ** 2 + (y - 32) ** 2 < 28 ** 2 else (0, 0, 0, 0))
png("start_zqlogo_eng.png", 128, 64,
    lambda x, y: (40, 90, 220, 255) if abs((x // 2) - y) < 10 else (0, 0, 0, 0))

plain("hint_line.png", 16, 2, (200, 180, 120, 255))
plain("menu_item.png", 8, 8, (40, 36, 30, 200))
plain("menu_item_focus.png", 8, 8, (90, 80, 50, 220))
plain("menu_item_press.png", 8, 8, (120, 100, 60, 240))
