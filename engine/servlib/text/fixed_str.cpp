/*
 * Cuts and joins 8-bit texts into fixed buffers that stay terminated. The public operations settle
 * a start and a count, then leave the bounded copy to copy_limited; tail is substring without a
 * length limit.
 */
#include "engine/servlib/text/fixed_str.h"

#include <cstring>

namespace {

// Copies at most limit characters of source behind dest[at], terminates, and
// returns the new end index.
std::size_t copy_limited(char* dest, std::size_t at, std::size_t last, const char* source,
                         std::size_t count) {
    // last is the index kept for the terminator. The count is tested before the source is read, so
    // nothing past the requested range is touched.
    while (at < last && count > 0 && *source != 0) {
        dest[at++] = *source++;
        --count;
    }
    dest[at] = 0;
    return at;
}

// Clamps a position the way the tail and substring operations read it.
std::size_t clamp_position(std::size_t text_length, std::int32_t position) {
    // For a text of 5 characters, -2 gives 3 and -9 gives 0.
    if (position < 0) {
        const std::int64_t from_end = static_cast<std::int64_t>(text_length) + position;
        return from_end < 0 ? 0 : static_cast<std::size_t>(from_end);
    }
    return static_cast<std::size_t>(position);
}

}  // namespace

std::size_t servlib::copy_fixed_text(char* dest, std::size_t capacity, const char* source) {
    // A capacity of 0 must leave here, or capacity - 1 would wrap around.
    if (source == nullptr || capacity == 0) return 0;
    return copy_limited(dest, 0, capacity - 1, source, capacity - 1);
}

fixed_str256_s fixed_str256_s::tail(const char* source, std::int32_t position) {
    return substring(source, position, -1);
}

fixed_str256_s fixed_str256_s::substring(const char* source, std::int32_t position,
                                         std::int32_t length) {
    fixed_str256_s result;
    if (source == nullptr) return result;
    const std::size_t text_length = std::strlen(source);
    const std::size_t from = clamp_position(text_length, position);
    if (from >= text_length) return result;
    std::size_t count = text_length - from;
    // For "abcdef", position -4 and length 2: from is 2, count drops from 4 to 2, and the result
    // is "cd".
    if (length >= 0 && static_cast<std::size_t>(length) < count) count = static_cast<std::size_t>(length);
    copy_limited(result.text, 0, 255, source + from, count);
    return result;
}

fixed_str256_s fixed_str256_s::concat(const char* a, const char* b) {
    fixed_str256_s result;
    std::size_t end = 0;
    if (a != nullptr) end = copy_limited(result.text, 0, 255, a, 255);
    if (b != nullptr) copy_limited(result.text, end, 255, b, 255);
    return result;
}
