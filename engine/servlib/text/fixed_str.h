// Fixed-size 8-bit text fields, always terminated, cutting silently what
// does not fit: one rule (copy_fixed_text) and one template (fixed_text_T)
// under the names the system calls them by: fixed_str32_s (a 32-byte name
// field), fixed_str256_s (a 256-byte path buffer of the 3D layer) and the
// 3D kernel's 260-byte FixedString_c (qvt/kernel/files/path.h), which derives
// from the template.
#pragma once

#include <cstddef>
#include <cstdint>

namespace servlib {

// Copies at most capacity - 1 characters of source into dest and terminates
// it; a null source leaves dest as it is. Answers the characters copied.
std::size_t copy_fixed_text(char* dest, std::size_t capacity, const char* source);

}  // namespace servlib

template <std::size_t N>
struct fixed_text_T {
    static_assert(N >= 1, "a fixed text needs room for its terminator");
    char text[N];

    fixed_text_T() { text[0] = 0; }
    // Copies at most N - 1 characters; a null text gives an empty field.
    explicit fixed_text_T(const char* source) {
        text[0] = 0;
        servlib::copy_fixed_text(text, N, source);
    }

    const char* c_str() const { return text; }
};

struct fixed_str32_s : fixed_text_T<32> {
    using fixed_text_T<32>::fixed_text_T;
};

struct fixed_str256_s : fixed_text_T<256> {
    using fixed_text_T<256>::fixed_text_T;

    // The text from a position on. A negative position counts from the end
    // and is clamped at 0; a position beyond the end gives an empty text.
    static fixed_str256_s tail(const char* source, std::int32_t position);
    // length characters from position (as in tail); a negative length means
    // up to the end; the range is clamped to the text.
    static fixed_str256_s substring(const char* source, std::int32_t position, std::int32_t length);
    // a, then as much of b as still fits.
    static fixed_str256_s concat(const char* a, const char* b);
};
