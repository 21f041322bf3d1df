// servlib::md5_c: the MD5 message digest (RFC 1321) over bytes fed in pieces.
//
//   servlib::md5_c md5;
//   md5.update(data, n);  // any number of times, any piece sizes
//   md5.finish();         // digest() now holds the 16-byte value
//
// finish() does not reset the state: a new message starts with reset().
#pragma once

#include <cstddef>
#include <cstdint>

namespace servlib {

class md5_c {
public:
    md5_c() { reset(); }

    // Starts a new message: count 0, the RFC 1321 chaining values, digest zeroed.
    void reset();
    // Adds n bytes to the message.
    void update(const void* data, std::size_t n);
    // Pads the message (the padding is counted like message bytes) and stores
    // the digest. Further update() calls without reset() continue from the
    // finished state, as if the padding had been part of the message.
    void finish();

    // The 16 bytes of the last finish() (all zero before it).
    const std::uint8_t* digest() const { return m_digest; }
    bool running() const { return m_running != 0; }
    std::uint64_t count() const { return m_count; }

private:
    void transform(const std::uint8_t* block64);

    std::uint8_t m_block[64];
    std::uint64_t m_count;
    std::uint32_t m_state[4];
    std::uint8_t m_digest[16];
    std::uint8_t m_running;
};

}  // namespace servlib
