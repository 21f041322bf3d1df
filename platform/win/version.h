// Version information in the shape the engine queries it: a block of named
// values ("\VarFileInfo\Translation", "\StringFileInfo\040904B0\FileVersion")
// looked up by their path. The block is of this layer's own layout — each
// value as its path length in units (u16), its size in bytes (u16), the path,
// then the value padded to two bytes; a zero path length ends it — built by
// makeVersionBlock from the values the build embeds.
#pragma once

#include "platform/win/win_types.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct VersionValue {
    std::u16string path;
    std::vector<std::uint8_t> bytes;
};

std::vector<std::uint8_t> makeVersionBlock(const std::vector<VersionValue>& values);

// TRUE with the value's bytes and their size in bytes when the block holds
// the path; the lookup ignores case.
BOOL VerQueryValueW(const void* block, const char16_t* subBlock, const void** buffer, UINT* length);

// The user's default language id (English, United States, here).
std::uint16_t GetUserDefaultLangID();

}  // namespace platform
