/*
 * Converts text between the engine's 8-bit form and UTF-16 through servlib, each time by way of a
 * temporary buffer with one element more than the source has.
 */
#include "game/ui/ui_text.h"

#include "engine/servlib/text/str.h"

#include <cstdint>
#include <vector>

namespace ui_shell {

std::string narrow(const std::u16string& text) {
    if (text.empty()) return {};
    std::vector<char> buffer(text.size() + 1);
    const std::uint32_t n = servlib::wide_to_mb(buffer.data(), static_cast<std::uint32_t>(buffer.size()), text.data(),
                                                static_cast<std::uint32_t>(text.size()));
    // The count returned by the conversion sets the length; no terminator is searched for.
    return std::string(buffer.data(), n);
}

std::string narrow(const char16_t* text) { return text != nullptr ? narrow(std::u16string(text)) : std::string(); }

std::u16string widen(const char* text) {
    // Null has to be caught before the std::string below is built from it.
    if (text == nullptr || text[0] == '\0') return {};
    const std::string s(text);
    std::vector<char16_t> buffer(s.size() + 1);
    const std::uint32_t n = servlib::mb_to_wide(buffer.data(), static_cast<std::uint32_t>(buffer.size()), s.data(),
                                                static_cast<std::uint32_t>(s.size()));
    return std::u16string(buffer.data(), n);
}

}  // namespace ui_shell
