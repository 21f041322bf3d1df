// String tables from arbitrary chunk bytes: the record, every bucket's entry
// array and every string must lie inside the chunk; a parsed table answers
// look-ups with texts no longer than the chunk.
#include "engine/lang/manager.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto table = lang::StringHash::parse(data, static_cast<unsigned>(size));
    if (!table) return 0;
    for (std::uint32_t hash = 0; hash < 256; ++hash)
        if (const char16_t* text = table->find(hash)) {
            std::size_t n = 0;
            while (text[n]) ++n;
            if (n * 2 > size) __builtin_trap();
        }
    return 0;
}
