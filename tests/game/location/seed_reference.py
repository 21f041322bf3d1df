#!/usr/bin/env python3
"""Reference values for the seed tests, computed apart from the C++ code.

Prints the library checksum of a few names, the seeds a location derives
from its name, and the session seeds at a fixed clock value."""
M = 0xFFFFFFFF

TABLE = []
for i in range(256):
    c = i
    for _ in range(8):
        c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
    TABLE.append(c)


def checksum(data: bytes) -> int:
    if not data:
        return 0
    c = M
    for b in data:
        c = ((c << 8) & M) ^ TABLE[(c ^ b) & 0xFF]
    return ~c & M


def spread(y: int) -> int:
    r = ((((y >> 1) & 0x7FFF) * 25658) & M) >> 14
    r += (((y >> 17) * 24097) & M) >> 14
    r += (y >> 16) * 51316
    r -= y * 931873725
    r += 1013904223
    return r & M


def mix(x: int) -> int:
    a = (x + (~(x << 16) & M)) & M
    a ^= a >> 5
    a = (a * 9) & M
    a ^= a >> 13
    a = (a + (~(a << 9) & M)) & M
    a ^= a >> 17
    return a


def name_seeds(name: str):
    h = checksum(name.encode("latin-1"))
    return spread(h), spread((h + 1) & M)


def session_seeds(clock: int):
    x = (clock + 2) & M
    s1 = (spread(x) * 1664525 + 1013904223) & M
    s2 = spread(mix(s1))
    return s1, s2, mix(s1)


if __name__ == "__main__":
    print("checksum abc", hex(checksum(b"abc")))
    for n in ["", "abc", "map01", "arena_forest"]:
        s1, s2 = name_seeds(n)
        print(f'name "{n}": 0x{s1:08X} 0x{s2:08X}')
    for clock in [0, 123456]:
        s1, s2, sid = session_seeds(clock)
        print(f"clock {clock}: seed1 0x{s1:08X} seed2 0x{s2:08X} id {sid}")
