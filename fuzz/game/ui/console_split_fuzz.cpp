// The map screen's micro-console line on arbitrary ASCII text: no word is
// empty, none holds a space or starts or ends with a tab, CR or LF, and the
// words joined by one space split back into the same words.
#include "game/ui/forms/form_map.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool console_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string line;
    for (std::size_t i = 0; i < size; ++i) line.push_back(static_cast<char16_t>(data[i] & 0x7F));
    const std::vector<std::string> words = map_screen::split_console_line(line);
    std::u16string joined;
    for (const std::string& word : words) {
        if (word.empty() || word.find(' ') != std::string::npos) std::abort();
        if (console_blank(word.front()) || console_blank(word.back())) std::abort();
        if (!joined.empty()) joined.push_back(u' ');
        for (const char c : word) joined.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    }
    if (map_screen::split_console_line(joined) != words) std::abort();
    return 0;
}
