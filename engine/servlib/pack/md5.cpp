#include "engine/servlib/pack/md5.h"

#include <bit>
#include <cstring>

namespace servlib {

namespace {

// Per-step constants: floor(abs(sin(i + 1)) * 2^32).
constexpr std::uint32_t k_sine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Rotation amounts, four per round.
constexpr int k_shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

inline std::uint32_t load_le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

inline void store_le32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

}  // namespace

void md5_c::reset() {
    m_count = 0;
    m_state[0] = 0x67452301u;
    m_state[1] = 0xEFCDAB89u;
    m_state[2] = 0x98BADCFEu;
    m_state[3] = 0x10325476u;
    std::memset(m_block, 0, sizeof(m_block));
    std::memset(m_digest, 0, sizeof(m_digest));
    m_running = 1;
}

void md5_c::transform(const std::uint8_t* block64) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = load_le32(block64 + 4 * i);

    std::uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    for (int i = 0; i < 64; ++i) {
        std::uint32_t f;
        int g;
        const int round = i >> 4;
        switch (round) {
            case 0: f = (b & c) | (~b & d); g = i; break;
            case 1: f = (d & b) | (~d & c); g = (5 * i + 1) & 15; break;
            case 2: f = b ^ c ^ d; g = (3 * i + 5) & 15; break;
            default: f = c ^ (b | ~d); g = (7 * i) & 15; break;
        }
        const std::uint32_t t = d;
        d = c;
        c = b;
        b = b + std::rotl(a + f + k_sine[i] + x[g], k_shift[round][i & 3]);
        a = t;
    }
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
}

void md5_c::update(const void* data, std::size_t n) {
    const auto* in = static_cast<const std::uint8_t*>(data);
    std::size_t used = static_cast<std::size_t>(m_count & 63);
    m_count += n;

    if (used != 0) {
        const std::size_t room = 64 - used;
        if (n < room) {
            std::memcpy(m_block + used, in, n);
            return;
        }
        std::memcpy(m_block + used, in, room);
        transform(m_block);
        in += room;
        n -= room;
    }
    // Whole blocks straight from the input: transform() reads bytes, so the
    // input's alignment does not matter.
    for (; n >= 64; n -= 64, in += 64) transform(in);
    if (n != 0) std::memcpy(m_block, in, n);
}

void md5_c::finish() {
    // The padding goes through update() like message bytes, so the count ends
    // on a block boundary and a later update() continues from this state.
    const std::uint64_t bits = m_count * 8;
    const std::size_t used = static_cast<std::size_t>(m_count & 63);
    static constexpr std::uint8_t padding[64] = {0x80};
    update(padding, used < 56 ? 56 - used : 120 - used);
    std::uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = std::uint8_t(bits >> (8 * i));
    update(length, 8);

    for (int i = 0; i < 4; ++i) store_le32(m_digest + 4 * i, m_state[i]);
    m_running = 0;
}

}  // namespace servlib
