// Text conversions of the game shell: 8-bit text in the engine's code page
// to and from UTF-16.
#pragma once

#include <string>

namespace ui_shell {

std::string narrow(const char16_t* text);
std::string narrow(const std::u16string& text);
std::u16string widen(const char* text);

}  // namespace ui_shell
