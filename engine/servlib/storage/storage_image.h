#pragma once
// A folder's binary form put straight into memory, or compared with the
// bytes there, byte for byte what the folder's own save writes through a
// stream. Through the virtual stream a folder of one number costs a dozen
// calls; here it is a few stores (or loads). Only trees made of the eight
// built-in item classes are done this way: any class of its own, a tree
// deeper than 16 or a folder of more than 32 children is left to save.
#include <cstdint>
#include <cstring>

namespace servlib {

class storage_folder_c;

enum class storage_image_stop_e { none, foreign, room };

// Writes the folder's record (flags, name, count, kinds, children) into
// [at, end). Answers the end of the record, or nullptr and why it stopped;
// the bytes written so far then mean nothing.
std::uint8_t* storage_write_image(const storage_folder_c& folder, std::uint8_t* at, const std::uint8_t* end,
                                  storage_image_stop_e& why);

enum class storage_image_match_e { same, differs, unknown };

// Whether [at, end) holds exactly the folder's record. `unknown` when the
// tree is one the image cannot make (the caller compares through save).
storage_image_match_e storage_match_image(const storage_folder_c& folder, const std::uint8_t* at, const std::uint8_t* end);

// Equality of short runs of bytes without a library call: up to 16 bytes
// go as two overlapping words (names, short texts, numbers).
template <class W>
inline W storage_load_word(const std::uint8_t* at) {
    W w;
    std::memcpy(&w, at, sizeof w);
    return w;
}

[[gnu::always_inline]] inline bool storage_same_bytes(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t n) {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    if (n >= 8)
        return ((storage_load_word<std::uint64_t>(a) ^ storage_load_word<std::uint64_t>(b)) |
                (storage_load_word<std::uint64_t>(a + n - 8) ^ storage_load_word<std::uint64_t>(b + n - 8))) == 0;
    if (n >= 4)
        return ((storage_load_word<std::uint32_t>(a) ^ storage_load_word<std::uint32_t>(b)) |
                (storage_load_word<std::uint32_t>(a + n - 4) ^ storage_load_word<std::uint32_t>(b + n - 4))) == 0;
    std::uint8_t diff = 0;
    for (std::uint32_t i = 0; i < n; ++i) diff |= static_cast<std::uint8_t>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace servlib
