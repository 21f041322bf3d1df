// DDS files crafted by the tests: a header of the given size, levels and
// pixel format, and payload bytes counting up from 1.
#pragma once

#include "platform/d3d9/d3dx_image.h"

#include <cstdint>
#include <vector>

namespace dds_fixture {

using namespace platform;

struct DdsSpec {
    UINT width = 4, height = 4, depth = 0, mips = 1;
    DWORD pfFlags = 0x4, fourCC = MAKEFOURCC('D', 'X', 'T', '1'), bits = 0, r = 0, g = 0, b = 0, a = 0;
    DWORD caps2 = 0;
};

inline void putWord(std::vector<std::uint8_t>& v, std::size_t at, DWORD value) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The 128-byte header followed by `payload` bytes counting up from 1.
inline std::vector<std::uint8_t> ddsFile(const DdsSpec& s, std::size_t payload) {
    std::vector<std::uint8_t> v(128 + payload, 0);
    putWord(v, 0, MAKEFOURCC('D', 'D', 'S', ' '));
    putWord(v, 4, 124);
    putWord(v, 8, 0x1007 | (s.mips > 1 ? DDSD_MIPMAPCOUNT : 0));
    putWord(v, 12, s.height);
    putWord(v, 16, s.width);
    putWord(v, 24, s.depth);
    putWord(v, 28, s.mips);
    putWord(v, 76, 32);
    putWord(v, 80, s.pfFlags);
    putWord(v, 84, s.fourCC);
    putWord(v, 88, s.bits);
    putWord(v, 92, s.r);
    putWord(v, 96, s.g);
    putWord(v, 100, s.b);
    putWord(v, 104, s.a);
    putWord(v, 112, s.caps2);
    for (std::size_t i = 0; i < payload; ++i) v[128 + i] = static_cast<std::uint8_t>(1 + i);
    return v;
}

inline DdsSpec rgb(UINT bits, DWORD r, DWORD g, DWORD b, DWORD a) {
    DdsSpec s;
    s.pfFlags = 0x40 | (a ? 0x1 : 0);
    s.fourCC = 0;
    s.bits = bits;
    s.r = r;
    s.g = g;
    s.b = b;
    s.a = a;
    return s;
}

}  // namespace dds_fixture
