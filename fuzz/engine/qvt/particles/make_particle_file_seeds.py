#!/usr/bin/env python3
"""Writes the seeds of particle_file_fuzz: small valid particle files.

Layout (little-endian): version word, the label hash of
"ParticleEffectGroup_t", bounds (6 floats), the declaration count, the
"Declarations" label and names, the "Main effect" label and name, the
"Effects" label, then one "Effect_t" record per declaration whose fields
depend on the minor version. Strings are a 32-bit length, the bytes and a
terminating zero. Run from anywhere; it writes next to itself.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "particle_file_fuzz")


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def i32(v):
    return struct.pack("<i", v)


def f32(v):
    return struct.pack("<f", v)


def label(name):
    h = 0
    for i, c in enumerate(name.lower().encode()):
        r = i % 32
        h ^= ((c << r) | (c >> (32 - r))) & 0xFFFFFFFF if r else c
    return u32(h)


def string(s):
    b = s.encode()
    return u32(len(b)) + b + b"\0"


def modifier(type_id, words=(), reference=None):
    out = label("Update_t") + i32(type_id) + b"".join(u32(w) for w in words)
    if reference is not None:
        out += label("ParticleEffectReference") + string(reference)
    return out


def effect(v, name, kind=2, spawn=(), update=(), segments=3):
    o = label("Effect_t") + string(name) + string("")
    o += i32(kind) + i32(0x205) + i32(1) + i32(5) + i32(6) + f32(2.5) + i32(90) + i32(0)
    o += i32(segments) + b"".join(f32(x) for x in (0.5, 1.5, 2.5, 0.25, 4.0))
    if v >= 1:
        o += i32(1)  # axis type
    if v >= 2:
        o += i32(300)  # emission limit
    o += i32(len(spawn)) + b"".join(spawn)
    o += i32(len(update)) + b"".join(update)
    o += b"".join(f32(x) for x in (1, 2, 3, 4, 5, 6))  # perlin scale, speed
    if v >= 6:
        o += f32(0.125) + f32(2.0) + i32(4)
    if v >= 9:
        o += i32(30) + i32(12)
    elif v == 8:
        o += i32(30)
    if v >= 15:
        o += b"".join(i32(r) for r in (10, 20, 30, 40))
    if v >= 17:
        o += i32(1)
    if v >= 8:
        o += f32(0.75)
    if v >= 10:
        o += f32(3.5)
    if v >= 12:
        o += i32(0)
    if v >= 13:
        o += f32(0.3)
    if v >= 14:
        o += f32(0.2) + f32(0.9)
    if v >= 15:
        o += string("")  # mesh
    if v >= 16:
        o += string("")  # mesh animation
    return o


def group(version, effects, main):
    v = version & 0xFFFF
    o = u32(version) + label("ParticleEffectGroup_t")
    o += b"".join(f32(x) for x in (-1, -2, -3, 4, 5, 6))
    o += i32(len(effects)) + label("Declarations")
    o += b"".join(string(name) for name, _ in effects)
    o += label("Main effect") + string(main) + label("Effects")
    o += b"".join(effect(v, name, **kw) for name, kw in effects)
    return o


ONE = 0x3F800000
SEEDS = {
    # One plain declaration, newest version.
    "one_declaration": group(0x20011, [("flame", {})], "flame"),
    # Main effect with spawn and update modifiers, one of them pointing at
    # the second declaration.
    "two_with_reference": group(0x20011, [
        ("fire", {"spawn": [modifier(1, [ONE, ONE, ONE, ONE, ONE, ONE]), modifier(38)],
                  "update": [modifier(29, [77], reference="spark")]}),
        ("spark", {"kind": 5}),
    ], "fire"),
    # Older minor versions leave the later fields at their defaults.
    "version_5": group(0x20005, [("smoke", {})], "smoke"),
    "version_8": group(0x20008, [("smoke", {"segments": 9})], "smoke"),
}

os.makedirs(OUT, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
