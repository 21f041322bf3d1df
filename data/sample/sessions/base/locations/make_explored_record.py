#!/usr/bin/env python3
"""Writes sample01's exploration record (sample01.explored): the storage
tree a location keeps of the ground its hero has seen, in stream form,
packed field by field (not by the engine's writer).

The folder "ats" holds the int items "szx" and "szy" (the landscape's size
in tiles) and the file item "bytemap": one byte per cell, (16 x szx) columns
by (16 x szy) rows, row by row. A cell's byte is how far it lies from ground
the hero has walked: 0 walked, 2 beside it, 255 unseen. A cloud whose radius
exceeds the byte under it dissolves.

The stream form is written by storage_stream.py.
Run from this folder: python3 make_explored_record.py
"""
from storage_stream import file_item, folder, int_item

def bytemap(columns, rows, centre, walked, beside):
    """A walked disc around centre (column, row), a ring beside it."""
    cells = bytearray()
    for row in range(rows):
        for column in range(columns):
            d2 = (column - centre[0]) ** 2 + (row - centre[1]) ** 2
            cells.append(0 if d2 <= walked * walked else 2 if d2 <= beside * beside else 255)
    return bytes(cells)

def record(size_x, size_y, cells):
    return folder("ats", [int_item("szx", size_x), int_item("szy", size_y), file_item("bytemap", cells)])

# sample01 is 4 x 4 tiles: 64 x 64 cells. The hero walked around cell
# (20, 54), the north-west of the location, which its world map shows under
# the cloud "cloud_north"; the east ("cloud_east") is unseen.
with open("sample01.explored", "wb") as out:
    out.write(record(4, 4, bytemap(64, 64, (20, 54), 6, 9)))
