// The JSON parser and its queries on arbitrary UTF-16 text: in-place decoding
// must stay inside the text, and deep or broken input must neither recurse
// nor leak.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/fileadv/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    // Bytes widen one to one, so plain JSON seeds stay readable.
    std::vector<char16_t> text(size + 1, 0);
    for (std::size_t i = 0; i < size; ++i) text[i] = data[i] ? data[i] : u' ';
    fileadv::JsonEntry root;
    char16_t* end = nullptr;
    root.parse(text.data(), (size & 1) ? &end : nullptr);
    root.getInt(u"a/b");
    root.getFloat(u"a", 1);
    root.getString(u"x/y/z", 0);
    root.findChild(u"k", fileadv::JsonEntry::TYPE_INT, true);
    return 0;
}
