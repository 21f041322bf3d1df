#!/usr/bin/env python3
"""Writes two animation files and what a reader must decode from them.

    animation_fixtures.py OUTDIR

A second reading of the animation formats, written apart from the engine's
codecs with nothing but struct and math, so that a fault shared by the
engine's writer and reader (a layout, the label word, the key bits, the
rounding of the quantiser) shows as a difference:

  OUTDIR/stride.bsa    raw animation archive, version 2.2, three boxes
  OUTDIR/leap.bca      packed animation archive, 40-bit keys, version 2.1
                       (two boxes and no box count)
  OUTDIR/expected.txt  one record a line:
      label NAME WORD
      anim NAME FRAMES BONES BOXCOUNT
      box NAME INDEX MINX MINY MINZ MAXX MAXY MAXZ | box NAME INDEX empty
      pose NAME MODE FRAME BONE QX QY QZ QW TX TY TZ
      quant40t M R X Y Z WORD      (translation key bits 8..39, hexadecimal)
      quant40r X Y Z W WORD        (rotation key bits 8..39, hexadecimal)
"""
import math
import os
import struct
import sys

ONCE, LOOP = 0, 1


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def label_word(name):
    # XOR of each lower-cased character rotated left by its index.
    word = 0
    for i, ch in enumerate(name.lower().encode("latin-1")):
        s = i % 32
        word ^= ((ch << s) | (ch >> (32 - s))) & 0xFFFFFFFF
    return word


def axis_angle(axis, angle):
    n = math.sqrt(sum(c * c for c in axis))
    s = math.sin(angle / 2) / n
    return [f32(axis[0] * s), f32(axis[1] * s), f32(axis[2] * s), f32(math.cos(angle / 2))]


def slerp(a, b, t):
    # Shortest arc; straight blend when the two are nearly equal.
    dot = sum(x * y for x, y in zip(a, b))
    sign = 1.0
    if dot < 0:
        sign, dot = -1.0, -dot
    wa, wb = 1.0 - t, t
    if 1.0 - dot > 0.001:
        theta = math.acos(min(dot, 1.0))
        s = math.sin(theta)
        wa, wb = math.sin(theta - theta * t) / s, math.sin(theta * t) / s
    wb *= sign
    return [wa * x + wb * y for x, y in zip(a, b)]


def lerp(a, b, u):
    return [x + u * (y - x) for x, y in zip(a, b)]


# --- the 40-bit key: step byte, then x (11 bits), y (10 bits), z (11 bits) ---

FIELDS40 = ((2048, 2047, 0), (1024, 1023, 11), (2048, 2047, 21))


def quantise(c, m, r, n, top):
    if not r > 0:
        return 0
    v = f32(f32(f32(f32(c) - f32(m)) * n) * f32(1.0 / f32(r)))
    q = round(v)  # to nearest, ties to even
    return min(max(q, 0), top)


def key40_word(values, m, r):
    word = 0
    for c, (n, top, shift) in zip(values, FIELDS40):
        word |= quantise(c, m, r, n, top) << shift
    return word


def key40_rotation_word(q):
    x, y, z, w = q
    if w > 0:
        x, y, z = -x, -y, -z
    return key40_word((x, y, z), -1.0, 2.0)


def fields40(word):
    return [(word >> shift) & top for (_, top, shift) in FIELDS40]


def decode40_translation(word, m, r):
    return [f32(f32(q * f32(r)) * f32(1.0 / n) + f32(m)) for q, (n, _, _) in zip(fields40(word), FIELDS40)]


def decode40_rotation(word):
    x, y, z = [f32(q * 2.0 * (1.0 / n) - 1.0) for q, (n, _, _) in zip(fields40(word), FIELDS40)]
    s = min(max(1.0 - x * x - y * y - z * z, 0.0), 1.0)
    return [x, y, z, -math.sqrt(s)]


# --- the raw animation: every bone at every frame -------------------------------

RAW_FRAMES, RAW_BONES = 5, 2


def raw_key(f, b):
    rotation = axis_angle((1.0, 2.0, 2.0), 0.3 * f + 0.5 * b)
    translation = [f32(0.5 * f - b), f32(1.25 * b), f32(-0.75 * f)]
    return rotation, translation


RAW_BOXES = [
    ([-1.0, -2.0, -3.0], [1.0, 2.0, 3.0]),
    ([-0.5, 0.0, -0.25], [0.5, 4.0, 0.25]),
    ([0.0, 0.0, 0.0], [2.0, 2.0, 2.0]),
]


def write_raw(path):
    out = bytearray(struct.pack("<I", 0x00020002))
    out += struct.pack("<I", label_word("AnimationHeader"))
    out += struct.pack("<iii", RAW_FRAMES, RAW_BONES, 0)
    for f in range(RAW_FRAMES):
        out += struct.pack("<I", label_word("AnimationFrame"))
        for b in range(RAW_BONES):
            rotation, translation = raw_key(f, b)
            out += struct.pack("<7f", *rotation, *translation)
    out += struct.pack("<i", len(RAW_BOXES))
    for lo, hi in RAW_BOXES:
        out += struct.pack("<6f", *lo, *hi)
    with open(path, "wb") as f:
        f.write(out)


def raw_pose(mode, t, bone):
    # The position as the playback stores it, then the two keys around it.
    end = f32(RAW_FRAMES - 0.001)
    if mode == ONCE:
        t = t if t < end else end
    elif t >= RAW_FRAMES:
        t -= RAW_FRAMES * ((math.floor(t)) // RAW_FRAMES)
    i = math.floor(t)
    u = f32(t - i)
    j = i + 1
    if j >= RAW_FRAMES:
        j = 0 if mode == LOOP else RAW_FRAMES - 1
    ra, ta = raw_key(i, bone)
    rb, tb = raw_key(j, bone)
    return slerp(ra, rb, u), lerp(ta, tb, u)


# --- the packed animation: key tracks per bone ---------------------------------

PACKED_FRAMES, TMIN, TRANGE = 8, -2.0, 4.0
TIE = 402.0 / 2048.0 - 2.0  # x quantises to 100.5: rounds to 100, not 101
PACKED_TRACKS = [
    # bone 0: clamped fields at both ends and a tie
    ([(0, [TIE, 0.0, 1.0]), (3, [1.5, -1.0, 1.999]), (7, [-2.5, 2.5, -0.5])],
     [(0, axis_angle((0.0, 0.0, 1.0), 0.4)), (7, [0.3, -0.2, 0.1, -math.sqrt(1.0 - 0.14)])]),
    # bone 1: a single translation key
    ([(0, [0.25, 0.5, -1.0])],
     [(0, axis_angle((1.0, 0.0, 0.0), -0.6)), (2, axis_angle((0.0, 1.0, 1.0), 0.9)),
      (7, axis_angle((1.0, 1.0, 0.0), 1.2))]),
]
PACKED_BOXES = [
    ([-3.0, -1.0, -3.0, 1.0], [3.0, 5.0, 3.0, 1.0]),
    ([-2.0, 0.0, -2.0, 1.0], [2.0, 4.0, 2.0, 1.0]),
]


def packed_tracks_decoded():
    tracks = []
    for translations, rotations in PACKED_TRACKS:
        tracks.append(([(f, decode40_translation(key40_word(v, TMIN, TRANGE), TMIN, TRANGE)) for f, v in translations],
                       [(f, decode40_rotation(key40_rotation_word(q))) for f, q in rotations]))
    return tracks


def write_packed(path):
    keys = bytearray()
    count = 0
    for translations, rotations in PACKED_TRACKS:
        for track, word_of in ((translations, lambda v: key40_word(v, TMIN, TRANGE)), (rotations, key40_rotation_word)):
            for n, (frame, value) in enumerate(track):
                step = track[n + 1][0] - frame if n + 1 < len(track) else 0
                keys += struct.pack("<BI", step, word_of(value))
                count += 1
    out = bytearray(struct.pack("<I", 0x00020001))
    out += struct.pack("<B", 0)  # the 40-bit key type
    out += struct.pack("<I", label_word("PackedAnimation"))
    out += struct.pack("<iiiff", PACKED_FRAMES, len(PACKED_TRACKS), count, TMIN, TRANGE)
    out += keys
    for lo, hi in PACKED_BOXES:  # version 2.1: two boxes, no count
        out += struct.pack("<8f", *lo, *hi)
    with open(path, "wb") as f:
        f.write(out)


def track_pose(track, t, frames, mode, rotation):
    floor_t = math.floor(t)
    current = 0
    for n, (frame, _) in enumerate(track):
        if frame <= floor_t:
            current = n
    fa, a = track[current]
    if current + 1 < len(track):
        fb, b = track[current + 1]
        span = fb - fa
    else:
        b = track[0][1] if mode == LOOP else a
        span = 1
    u = f32(f32(t - fa) / span)
    return slerp(a, b, u) if rotation else lerp(a, b, u)


def packed_pose(mode, t, bone, tracks):
    end = f32(PACKED_FRAMES - 0.001)
    if mode == ONCE:
        t = t if t < end else end
    elif t >= PACKED_FRAMES:
        t -= PACKED_FRAMES * (math.floor(t) // PACKED_FRAMES)
    translations, rotations = tracks[bone]
    return track_pose(rotations, t, PACKED_FRAMES, mode, True), track_pose(translations, t, PACKED_FRAMES, mode, False)


def fmt(values):
    return " ".join(repr(float(v)) for v in values)


def main():
    out = sys.argv[1]
    write_raw(os.path.join(out, "stride.bsa"))
    write_packed(os.path.join(out, "leap.bca"))
    lines = []
    for name in ("AnimationHeader", "AnimationFrame", "PackedAnimation", "RawAnimation_c", "Skeleton2"):
        lines.append(f"label {name} {label_word(name)}")

    lines.append(f"anim stride.bsa {RAW_FRAMES} {RAW_BONES} {len(RAW_BOXES)}")
    for i, (lo, hi) in enumerate(RAW_BOXES):
        lines.append(f"box stride.bsa {i} {fmt(lo + hi)}")
    for mode, t in ((ONCE, 0.0), (ONCE, 1.25), (ONCE, 3.5), (ONCE, 7.0), (LOOP, 4.5), (LOOP, 6.25)):
        for bone in range(RAW_BONES):
            rotation, translation = raw_pose(mode, t, bone)
            lines.append(f"pose stride.bsa {mode} {t!r} {bone} {fmt(rotation)} {fmt(translation)}")

    # Asked for by its raw name: the packed form is taken when it exists.
    lines.append(f"anim leap.bsa {PACKED_FRAMES} {len(PACKED_TRACKS)} 2")
    for i, (lo, hi) in enumerate(PACKED_BOXES):
        lines.append(f"box leap.bsa {i} {fmt(lo[:3] + hi[:3])}")
    lines.append("box leap.bsa 2 empty")
    tracks = packed_tracks_decoded()
    cases = ((ONCE, -0.5), (ONCE, 0.0), (ONCE, 1.5), (ONCE, 3.0), (ONCE, 4.25), (ONCE, 6.5), (ONCE, 7.75),
             (ONCE, 9.0), (LOOP, 7.5), (LOOP, 11.5))
    for mode, t in cases:
        for bone in range(len(PACKED_TRACKS)):
            rotation, translation = packed_pose(mode, t, bone, tracks)
            lines.append(f"pose leap.bsa {mode} {t!r} {bone} {fmt(rotation)} {fmt(translation)}")

    for translations, rotations in PACKED_TRACKS:
        for _, v in translations:
            lines.append(f"quant40t {TMIN!r} {TRANGE!r} {fmt(v)} {key40_word(v, TMIN, TRANGE):08x}")
        for _, q in rotations:
            lines.append(f"quant40r {fmt(q)} {key40_rotation_word(q):08x}")
    with open(os.path.join(out, "expected.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
