// The layer's TGA writer: uncompressed true colour (grey for 1-byte pixels
// without a palette, colour-mapped with one), rows from the top.
#pragma once

#include <cstdint>

namespace hw3d {

// Writes width x height pixels of `bytesPerPixel` bytes (rows `pitch` bytes
// apart; 0: one packed block) to `path` through the file manager. The
// header is 18 bytes; its descriptor is 0x20 (top-left origin) plus 0x08 for
// 4-byte pixels. `palette` (768 bytes, 256 BGR entries) goes after the
// header when given. False when the file cannot be opened or a write fails.
bool writeTga(const void* pixels, std::uint32_t width, std::uint32_t height, std::uint32_t bytesPerPixel,
              const std::uint8_t* palette, const char16_t* path, std::uint32_t pitch);

}  // namespace hw3d
