#!/usr/bin/env python3
"""Writes the world map's location size headers (<location>.land.loc) of the
sample: a storage tree in stream form (storage_stream.py) holding the int
items "lsizex" and "lsizey".
Run from this folder: python3 make_land_headers.py
"""
from storage_stream import folder, int_item

# The sizes the sample's two locations have (see their .loc.txt dumps).
for location, size_x, size_y in (("sample01", 4, 4), ("map2", 2, 2)):
    with open(location + ".land.loc", "wb") as out:
        out.write(folder("land", [int_item("lsizex", size_x), int_item("lsizey", size_y)]))
