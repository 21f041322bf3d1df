// The engine's ready-to-upload image ("ZVI "): a small header followed by
// every mip level (and every cube face) in the layout the GPU expects, the
// engine's pixel-format codes with their size rules, and the upload of such
// an image into a Direct3D texture.
//
// Header (little-endian): 0 magic "ZVI ", 4 width (u16), 6 height (u16),
// 10 level count (u16), 12 flags (u32: bit 0 cube map, bit 1 volume, bits 2
// and 3 attributes handed to the caller, bit 5 extended header), 16 pixel
// format code (u16), 28 extended-header length (u32, with flag bit 5).
// Pixel data starts at 32, or at 28 + the extended-header length.
#pragma once

#include "platform/d3d9/d3d9.h"

#include <cstddef>
#include <cstdint>

namespace image {

inline constexpr std::uint32_t kHeaderBytes = 32;

enum ImageFlags : std::uint32_t {
    IMAGE_CUBE = 1u << 0,
    IMAGE_VOLUME = 1u << 1,
    IMAGE_ATTRIBUTE_8 = 1u << 2,
    IMAGE_ATTRIBUTE_4 = 1u << 3,
    IMAGE_EXTENDED_HEADER = 1u << 5,
};

// Attribute bits createTexture answers.
enum TextureAttributes : std::uint32_t {
    TEXTURE_ATTR_CUBE = 1,
    TEXTURE_ATTR_4 = 4,  // image flag bit 3
    TEXTURE_ATTR_8 = 8,  // image flag bit 2
};

// Row pitch, size and row bytes of one picture of `code` at width x height.
// Block codes (10 to 13) count rows of 4 x 4 blocks, rounding up as Direct3D
// and DXT producers do; codes 7 to 9 keep pitch = width, the others round the
// row bytes up to 4. Codes 22 to 25 are square (a warning "Must be square
// (height==width)" when the sides differ). An unknown code logs
// "Unrecognized image format" and answers false.
bool calcPictureSize(std::uint32_t width, std::uint32_t height, std::uint32_t code, std::uint32_t& pitch,
                     std::uint32_t& size, std::uint32_t& rowBytes);

// The Direct3D format of a code (D3DFMT_UNKNOWN for codes without one), and
// the code measuring a Direct3D format (0 for formats without one).
platform::D3DFORMAT formatOfCode(std::uint32_t code);
std::uint32_t codeOfFormat(platform::D3DFORMAT format);

// Uploads an image held in memory into a managed-pool 2D or cube texture of
// the hw3d manager's device; `attributes` gets TEXTURE_ATTR_* bits. Null
// without a device, for a bad header, a volume image, a code without a
// Direct3D format, a level past the image's bytes or a failed lock; nothing
// is left allocated then. Zero levels give the texture without data.
platform::IDirect3DBaseTexture9* createTexture(const void* data, std::size_t length, std::uint32_t& attributes);

// Bytes of a plain texture's levels (six times that for a cube); 0 for other
// resources and on any failure.
std::uint32_t textureMemorySize(platform::IDirect3DBaseTexture9* texture);

}  // namespace image
