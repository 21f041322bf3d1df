"""Decodes an unskinned, untiled ".cms" mesh file with nothing but the
standard library's struct module, as a check that does not share code with
the engine's reader. Prints one fact per line:
  version MAJOR MINOR / flags HEX / label NAME / materials N / material I CLASS NAME
  fragments N / fragment I FILEFORMAT MATERIAL FIRSTINDEX COUNT FIRSTVERTEX
  vertices N STRIDE / vertex I X Y Z (the first three, decoded) / indices N FIRST...
  optional NAME (each optional section found, in order)
"""
import struct
import sys


def label_hash(name):
    h = 0
    for i, ch in enumerate(name.lower()):
        c = ord(ch)
        if c >= 128:
            c -= 256
        c &= 0xFFFFFFFF
        r = i % 32
        h ^= ((c << r) | (c >> (32 - r))) & 0xFFFFFFFF if r else c
    return h


STRIDE = {0: 20, 1: 16, 5: 24, 8: 24, 9: 20}  # file flags -> vertex size
PACKED = {1: True, 5: True, 9: True, 0: False, 8: False}


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.pos + size > len(self.data):
            raise EOFError("file ends at %d" % self.pos)
        values = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += size
        return values

    def u32(self):
        return self.take("<I")[0]

    def text(self):
        n = self.u32()
        raw = self.take("<%ds" % (n + 1))[0]
        return raw[:n].decode("latin-1")

    def label(self, name):
        word = self.u32()
        if word != label_hash(name):
            raise ValueError("label %s expected, found 0x%08x" % (name, word))
        print("label", name)


def main(path):
    with open(path, "rb") as f:
        r = Reader(f.read())
    version = r.u32()
    major, minor = version >> 16, version & 0xFFFF
    print("version", major, minor)
    r.label("MeshHeader")
    flags = r.u32()
    print("flags %x" % flags)
    scale = 512.0
    if flags & 0x20000000:
        scale = r.take("<f")[0]
    if flags & 3:
        raise ValueError("only unskinned, untiled meshes are decoded here")
    r.label("MeshMaterials")
    count = r.u32()
    print("materials", count)
    for i in range(count):
        cls = r.text()
        name = r.text()
        r.take("<7i")      # alphacut blend layer flags reserved reserved alpha
        r.take("<7f")      # alpha noise
        params = r.u32() if minor >= 7 else 0
        if params:
            raise ValueError("material parameters are not decoded here")
        print("material", i, cls, name)
    r.label("MeshFragmentsStatic")
    count = r.u32()
    print("fragments", count)
    formats = []
    for i in range(count):
        fmt, material, first, n = r.take("<4I")
        first_vertex = r.u32() if minor >= 7 else 0
        formats.append(fmt)
        print("fragment", i, fmt, material, first, n, first_vertex)
    r.label("MeshVerticesStatic")
    count = r.u32()
    stride = STRIDE[formats[0]]
    print("vertices", count, stride)
    for i in range(count):
        raw = r.take("<%ds" % stride)[0]
        if i < 3:
            if PACKED[formats[0]]:
                x, y, z = (2.0 * c / scale - 1.0 for c in struct.unpack_from("<3h", raw))
            else:
                x, y, z = struct.unpack_from("<3f", raw)
            print("vertex %d %.4f %.4f %.4f" % (i, x, y, z))
    r.label("MeshIndices")
    count = r.u32()
    indices = r.take("<%dH" % count)
    print("indices", count, *indices[:6])
    for name in ("ShadowGeometry", "AttachPoints", "StaticSpheres", "CoveringBoxes"):
        if r.pos + 4 > len(r.data):
            break
        word = struct.unpack_from("<I", r.data, r.pos)[0]
        if word != label_hash(name):
            continue
        r.pos += 4
        print("optional", name)
        if name == "AttachPoints":
            r.take("<%ds" % (32 * r.u32()))
        elif name == "StaticSpheres":
            r.u32()
            total = r.take("<4B")[3]
            r.take("<%ds" % (32 * total))
        elif name == "CoveringBoxes":
            parts, total = r.u32(), r.u32()
            if parts:
                r.take("<%dI" % parts)
                r.take("<%ds" % (32 * total))
        elif name == "ShadowGeometry":
            raise ValueError("shadow geometry is not decoded here")
    print("end", r.pos, len(r.data))


if __name__ == "__main__":
    main(sys.argv[1])
