// Path-string operations on arbitrary text: they must stay within their
// 259 units and never read or write outside their strings.
#include "engine/servlib/files/path_fixed.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint32_t flags = data[0];
    // The rest as UTF-16 units drawn from a small alphabet of path characters,
    // split in two at the first '|'.
    static constexpr char16_t kAlphabet[] = u"ab.\\/:\" ;1C";
    std::u16string text;
    for (std::size_t i = 1; i < size; ++i) text += kAlphabet[data[i] % (sizeof kAlphabet / sizeof(char16_t) - 1)];
    const std::size_t cut = text.find(u';');
    const std::u16string a = text.substr(0, cut);
    const std::u16string b = cut == std::u16string::npos ? u"" : text.substr(cut + 1);

    zv::FilePath out;
    zv::normalizePath(out, a.c_str(), flags);
    const zv::FilePath parent = zv::parentPath(a.c_str());
    const zv::FilePath joined = zv::combinePath(a.c_str(), b.c_str());
    const zv::FilePath noExt = zv::replaceExtension(a.c_str(), b.c_str());
    if (out.length() > 259 || parent.length() > 259 || joined.length() > 259 || noExt.length() > 259) __builtin_trap();
    if (out.c_str()[out.length()] != 0 || joined.c_str()[joined.length()] != 0) __builtin_trap();
    return 0;
}
