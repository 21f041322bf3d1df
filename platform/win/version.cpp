/*
 * Packs named values into one byte block and finds them again by path. makeVersionBlock writes the
 * entries and VerQueryValueW walks them in the same layout, so a change to sizes, byte order or
 * padding must be made in both.
 */
#include "platform/win/version.h"

#include <cstring>

namespace platform {

namespace {

// Folds A to Z only; other letters must match exactly.
char16_t versionFold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

}  // namespace

std::vector<std::uint8_t> makeVersionBlock(const std::vector<VersionValue>& values) {
    std::vector<std::uint8_t> block;
    auto put16 = [&block](std::uint16_t v) {
        block.push_back(static_cast<std::uint8_t>(v & 0xFF));
        block.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    for (const VersionValue& value : values) {
        // Both sizes must fit 16 bits, and an empty path would read as the end mark, so such
        // values are left out.
        if (value.path.empty() || value.path.size() > 0xFFFF || value.bytes.size() > 0xFFFF) continue;
        put16(static_cast<std::uint16_t>(value.path.size()));
        put16(static_cast<std::uint16_t>(value.bytes.size()));
        for (const char16_t c : value.path) put16(static_cast<std::uint16_t>(c));
        block.insert(block.end(), value.bytes.begin(), value.bytes.end());
        // A 2-unit path with 3 value bytes takes 4 + 4 + 3 + 1 = 12 bytes.
        if ((value.bytes.size() & 1) != 0) block.push_back(0);
    }
    put16(0);
    put16(0);
    return block;
}

// The answered pointer lies inside block, so block must outlive its use. Without a match the walk
// stops at the end mark, which the block must therefore have.
BOOL VerQueryValueW(const void* block, const char16_t* subBlock, const void** buffer, UINT* length) {
    if (block == nullptr || subBlock == nullptr || buffer == nullptr || length == nullptr) return FALSE;
    const auto* p = static_cast<const std::uint8_t*>(block);
    std::size_t wanted = 0;
    while (subBlock[wanted] != 0) ++wanted;
    for (;;) {
        const std::uint16_t pathUnits = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
        const std::uint16_t valueBytes = static_cast<std::uint16_t>(p[2] | (p[3] << 8));
        if (pathUnits == 0) return FALSE;
        const std::uint8_t* path = p + 4;
        const std::uint8_t* value = path + pathUnits * 2;
        bool same = pathUnits == wanted;
        for (std::size_t i = 0; same && i < wanted; ++i) {
            const auto unit = static_cast<char16_t>(path[i * 2] | (path[i * 2 + 1] << 8));
            same = versionFold(unit) == versionFold(subBlock[i]);
        }
        if (same) {
            *buffer = value;
            *length = valueBytes;
            return TRUE;
        }
        p = value + valueBytes + (valueBytes & 1);
    }
}

// Fixed, so unlike GetSystemDefaultLangID it does not follow the locale.
std::uint16_t GetUserDefaultLangID() { return 0x0409; }

}  // namespace platform
