#!/usr/bin/env python3
"""Writes the world map's location size headers (<location>.land.loc) of the
sample: a storage tree in stream form holding the int items "lsizex" and
"lsizey", packed field by field with struct (not by the engine's writer).

Stream form of a folder: u32 flags (2 = written to a stream), u32 name
length and name, u32 child count, one u32 kind code per child, then the
children; an int child (kind 4) is its u32 name length, name and i32 value.
Run from this folder: python3 make_land_headers.py
"""
import struct

KIND_INT = 4
FROM_STREAM = 2

def text(name):
    data = name.encode("ascii")
    return struct.pack("<I", len(data)) + data

def int_item(name, value):
    return text(name) + struct.pack("<i", value)

def header(name, size_x, size_y):
    children = [int_item("lsizex", size_x), int_item("lsizey", size_y)]
    return (struct.pack("<I", FROM_STREAM) + text(name) + struct.pack("<I", len(children)) +
            struct.pack("<I", KIND_INT) * len(children) + b"".join(children))

# The sizes the sample's two locations have (see their .loc.txt dumps).
for location, size_x, size_y in (("sample01", 4, 4), ("map2", 2, 2)):
    with open(location + ".land.loc", "wb") as out:
        out.write(header("land", size_x, size_y))
