// Fixed-size 8-bit text fields: fixed_str32_s (a 32-byte name field) and
// fixed_str256_s (a 256-byte path buffer of the 3D layer). Both are always
// terminated and cut silently what does not fit.
#pragma once

#include <cstdint>

struct fixed_str32_s {
    char text[32];

    fixed_str32_s() { text[0] = 0; }
    // Copies at most 31 characters; a null text gives an empty field.
    explicit fixed_str32_s(const char* source);

    const char* c_str() const { return text; }
};

struct fixed_str256_s {
    char text[256];

    fixed_str256_s() { text[0] = 0; }
    // Copies at most 255 characters; a null text gives an empty buffer.
    explicit fixed_str256_s(const char* source);

    const char* c_str() const { return text; }

    // The text from a position on. A negative position counts from the end
    // and is clamped at 0; a position beyond the end gives an empty text.
    static fixed_str256_s tail(const char* source, std::int32_t position);
    // length characters from position (as in tail); a negative length means
    // up to the end; the range is clamped to the text.
    static fixed_str256_s substring(const char* source, std::int32_t position, std::int32_t length);
    // a, then as much of b as still fits.
    static fixed_str256_s concat(const char* a, const char* b);
};
