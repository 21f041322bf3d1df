"""The storage tree's stream form, packed field by field with struct (not
by the engine's writer), for the sample's record scripts.

A folder: u32 flags (2 = written to a stream), u32 name length and name,
u32 child count, one u32 kind code per child, then the children. An int
child (kind 4) is its u32 name length, name and i32 value; a file child
(kind 0) its u32 name length, name, u32 size and bytes.
"""
import struct

KIND_FILE = 0
KIND_INT = 4
FROM_STREAM = 2

def text(name):
    data = name.encode("ascii")
    return struct.pack("<I", len(data)) + data

def int_item(name, value):
    return (KIND_INT, text(name) + struct.pack("<i", value))

def file_item(name, data):
    return (KIND_FILE, text(name) + struct.pack("<I", len(data)) + data)

def folder(name, children):
    """children: (kind, body) pairs as int_item and file_item make them."""
    return (struct.pack("<I", FROM_STREAM) + text(name) + struct.pack("<I", len(children)) +
            b"".join(struct.pack("<I", kind) for kind, _ in children) + b"".join(body for _, body in children))
