/*
 * Writes unsigned 64-bit values as decimal text through one template shared by both character
 * widths.
 */
#include "game/core/decimal_text.h"

namespace {

template <class Char>
Char* write_decimal(std::uint64_t value, Char (&buffer)[24], std::uint32_t* length) {
    Char* p = buffer + 23;
    *p = 0;
    // Testing last gives 0 its one digit; the largest value takes 20, within the 23 places before
    // the terminator.
    do {
        *--p = static_cast<Char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (length != nullptr) *length = static_cast<std::uint32_t>((buffer + 24 - p) * sizeof(Char));
    return p;
}

}  // namespace

char* uint64_to_text(std::uint64_t value, char (&buffer)[24], std::uint32_t* length) {
    return write_decimal(value, buffer, length);
}

char16_t* uint64_to_wtext(std::uint64_t value, char16_t (&buffer)[24], std::uint32_t* length) {
    return write_decimal(value, buffer, length);
}
