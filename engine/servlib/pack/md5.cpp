#include "engine/servlib/pack/md5.h"

#include <cstring>

#include <md5.h>

namespace servlib {

namespace {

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

// The block function is libmd's (RFC 1321's 64 steps, unrolled); the
// message state, the padding rule and the digest stay ours.
void md5_c::transform(const std::uint8_t* block64) { MD5Transform(m_state, block64); }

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
