// Within platform/font: the text layer finds the bytes of a font installed
// from memory by family and opens its own face over them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

struct MemoryFontFace {
    std::shared_ptr<const std::vector<std::uint8_t>> data;
    long index = 0;
    bool bold = false;    // the face itself is bold
    bool italic = false;  // the face itself is italic
};

// The installed face of the family (ASCII letter case ignored) closest to
// the style asked for; false when none has that family.
bool FindMemoryFontFace(const char16_t* family, bool bold, bool italic, MemoryFontFace& out);

}  // namespace platform
