// Unsigned 64-bit numbers as decimal text, for the ids the game shows and
// stores in names (the player's user id, save ids).
#pragma once

#include <cstdint>

// The digits of value, written backwards into the end of the caller's
// buffer and terminated; answers the first digit. length (when given)
// receives the bytes used including the terminator: digits + 1, twice that
// for the wide form.
char* uint64_to_text(std::uint64_t value, char (&buffer)[24], std::uint32_t* length);
char16_t* uint64_to_wtext(std::uint64_t value, char16_t (&buffer)[24], std::uint32_t* length);
