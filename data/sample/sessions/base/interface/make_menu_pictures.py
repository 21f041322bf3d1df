#!/usr/bin/env python3
# Writes the plain pictures of the hint and popup menu samples: the
# separator line and the three looks of a menu item (RGBA PNG, one colour
# each). Run from this folder.
import struct
import zlib


def png(path, width, height, rgba):
    row = b"\x00" + bytes(rgba) * width
    raw = row * height

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
                  chunk(b"IEND", b""))


png("hint_line.png", 16, 2, (200, 180, 120, 255))
png("menu_item.png", 8, 8, (40, 36, 30, 200))
png("menu_item_focus.png", 8, 8, (90, 80, 50, 220))
png("menu_item_press.png", 8, 8, (120, 100, 60, 240))
