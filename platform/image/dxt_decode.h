// The one DXT block decoder: the utility library's bitmaps, the D3DX
// surface loaders and the OpenGL device (where the context offers no S3TC)
// decode through it. Colours widen 5-6-5 by replicating the top bits and
// interpolate with truncating division; DXT1 blocks with c0 <= c1 give a
// transparent black fourth colour.
#pragma once

#include <cstdint>

namespace platform {

// Block-compression formats of DxtDecodeRect (DXT2 and DXT4 decode as DXT3
// and DXT5: premultiplication is the texels' business, not the decoder's).
enum : std::uint32_t {
    DXT_FORMAT_DXT1 = 1,  // 8-byte blocks, colour only
    DXT_FORMAT_DXT3 = 2,  // 16-byte blocks: explicit 4-bit alpha, colour
    DXT_FORMAT_DXT5 = 4,  // 16-byte blocks: interpolated alpha, colour
};

// Decodes the rectangle (x, y, width, height) of a DXT image into 32-bit
// blue, green, red, alpha pixels: image pixel (px, py) goes to
// dst + (py - y) * dst_pitch + (px - x) * 4. src is the image's first block,
// src_pitch the bytes between rows of blocks. Only the blocks under the
// rectangle are read. Nothing happens for a negative position, an empty
// rectangle or an unknown format.
void DxtDecodeRect(void* dst, std::int32_t dst_pitch, std::int32_t width, std::int32_t height, std::int32_t x,
                   std::int32_t y, const void* src, std::int32_t src_pitch, std::uint32_t format);

}  // namespace platform
