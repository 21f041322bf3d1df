// The main menu's camera-track values on arbitrary UTF-16 text: a value is
// taken only as a number, a comma and exactly 128 hex digits, and the
// matrix read is those digits again (either case), the number finite.
#include "game/ui/forms/form_main_menu.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    menu_track_s track;
    if (!parse_menu_track(text, track)) return 0;
    const std::size_t comma = text.find(u',');
    if (comma == std::u16string::npos || text.size() - comma - 1 != 128) std::abort();
    if (!std::isfinite(track.number)) std::abort();
    std::uint8_t bytes[64];
    std::memcpy(bytes, track.matrix.data(), sizeof bytes);
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < 64; ++i)
        for (std::size_t half = 0; half < 2; ++half) {
            char16_t c = text[comma + 1 + 2 * i + half];
            if (c >= u'A' && c <= u'F') c = static_cast<char16_t>(c - u'A' + u'a');
            const int nibble = half == 0 ? bytes[i] >> 4 : bytes[i] & 15;
            if (c != static_cast<char16_t>(digits[nibble])) std::abort();
        }
    return 0;
}
