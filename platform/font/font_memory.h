// Fonts installed from memory (AddFontMemResourceEx): the font data is
// copied and opened as FreeType faces, private to the process and found by
// their family name until RemoveFontMemResourceEx. Handles are ids of their
// own, pointer-sized and never reused.
#pragma once

#include "platform/win/win_types.h"

#include <cstdint>
#include <string>

namespace platform {

struct FontMemResource__;
using HFONTMEM = FontMemResource__*;

// Null (count 0) when the data holds no face FreeType can open.
HFONTMEM AddFontMemResourceEx(const void* data, DWORD size, void* reserved, DWORD* count);
// FALSE for a handle that is not installed (also one already removed).
BOOL RemoveFontMemResourceEx(HFONTMEM handle);
// The family names of the faces installed now, in installation order.
std::u16string MemoryFontFamilies();
// Whether an installed face has this family name (ASCII letter case ignored).
bool HasMemoryFontFamily(const char16_t* family);

}  // namespace platform
