// Font files of the game's data: the scrambling of files whose names end in
// ".f" (the gui's font loading and tools/fontscramble share it) and the
// family name of a TrueType image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The key of the first word; any fixed value, the same for both sides.
constexpr std::uint32_t kGuiFontScrambleSeed = 0x5A17C3E9u;

// XORs each little-endian 32-bit word at offsets 0, 4, 8, ... with the key,
// rotated right by one bit after each word; of a final partial word only the
// bytes inside the data change. Its own inverse.
inline void gui_font_unscramble(std::uint8_t* data, std::size_t size) {
    std::uint32_t key = kGuiFontScrambleSeed;
    for (std::size_t at = 0; at < size; at += 4) {
        for (std::size_t b = 0; b < 4 && at + b < size; ++b) data[at + b] ^= static_cast<std::uint8_t>(key >> (8 * b));
        key = (key >> 1) | (key << 31);
    }
}

// The family name (name ID 1) of a TrueType 1.0 image: the first record of
// the "name" table (tag compared ignoring case) that is not empty once its
// zero bytes are removed. Empty for any other data, for a name table or a
// name that lies (partly) outside the data, and when there is none.
std::string gui_font_family_name(const std::uint8_t* data, std::size_t size);
