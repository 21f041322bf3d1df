// The credits' split on arbitrary text, height and line count (hostile runs
// of "<br>"): there is always a piece, every piece starts with the first
// line's text, and the pieces without that prefix give the body back.
#include "game/ui/forms/form_credits.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    std::int32_t height = 0, lines = 0;
    std::memcpy(&height, data, 4);
    std::memcpy(&lines, data + 4, 4);
    std::u16string text;
    for (std::size_t i = 8; i < size; ++i) {
        // Bytes below 4 stand for the tag, so runs of it are easy to reach.
        if (data[i] < 4) text += u"<br>";
        else text.push_back(static_cast<char16_t>(data[i]));
    }
    const std::vector<std::u16string> pieces = credits::split_text(text, height, lines);
    if (pieces.empty()) std::abort();
    if (pieces.size() == 1 && pieces[0] == text) return 0;
    const std::size_t first = text.find(u"<br>");
    if (first == std::u16string::npos) std::abort();
    const std::u16string prefix = text.substr(0, first);
    std::u16string body;
    for (const std::u16string& piece : pieces) {
        if (piece.compare(0, prefix.size(), prefix) != 0) std::abort();
        body += piece.substr(prefix.size());
    }
    if (body != text.substr(first + 4)) std::abort();
    return 0;
}
