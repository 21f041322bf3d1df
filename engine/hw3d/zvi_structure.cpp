/*
 * Turns a "ZVI " image in memory into a Direct3D 9 texture and measures the memory of existing
 * textures. createTexture checks the header, turns the pixel code into a Direct3D format, compares
 * the bytes needed with the bytes present, and only then creates the texture and copies it level
 * by level. calcPictureSize holds the size rules for one picture; the copying and
 * textureMemorySize both use it, and imageBytes repeats its row rounding in 64 bits, so a change
 * to those rules has to be made in both places.
 */
#include "engine/hw3d/zvi_structure.h"

#include "engine/hw3d/manager.h"
#include "engine/zv/log.h"

#include <algorithm>
#include <cstring>

namespace image {

using namespace platform;

namespace {

// Smallest power of two not below n: 300 gives 512 and 0 gives 1. The loop stops at 0x80000000,
// because one more shift would make p zero and it would never end.
std::uint32_t nextPowerOfTwo(std::uint32_t n) {
    std::uint32_t p = 1;
    while (p < n && p < 0x80000000u) p <<= 1;
    return p;
}

std::uint16_t readU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t readU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool isBlockCode(std::uint32_t code) { return code >= 10 && code <= 13; }

// A side of level i: halved i times, at least 1 (levels past 31 are 1 wide).
std::uint32_t levelSide(std::uint32_t side, std::uint32_t level) { return level >= 32 ? 1u : std::max(1u, side >> level); }

// Bytes every level of the image takes (faces times levels), without
// overflow; the image must hold them before a texture is made for it.
std::uint64_t imageBytes(std::uint32_t width, std::uint32_t height, std::uint32_t levels, std::uint32_t faces,
                         std::uint32_t code) {
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < levels; ++i) {
        const std::uint64_t w = levelSide(width, i), h = levelSide(height, i);
        std::uint64_t rowBytes = 0, rows = h;
        if (isBlockCode(code)) {
            // A block covers 4 x 4 pixels and takes 8 or 16 bytes; a 10 x 10 level of code 10 has
            // 3 x 3 blocks, so 24 bytes a row and 72 in total.
            rowBytes = (code <= 11 ? 8u : 16u) * std::max<std::uint64_t>(1, (w + 3) / 4);
            rows = std::max<std::uint64_t>(1, (h + 3) / 4);
        } else {
            std::uint32_t pitch = 0, size = 0, row = 0;
            // Measuring a 1 x 1 picture gives the bytes per pixel. A code without a size rule
            // returns the largest value, so that createTexture's length test fails.
            if (!calcPictureSize(1, 1, code, pitch, size, row)) return ~0ull;
            rowBytes = row * w;  // every other uploadable code has a fixed size per pixel
            if (code != 7 && code != 9) rowBytes = (rowBytes + 3) & ~3ull;
        }
        total += rowBytes * rows * faces;
    }
    return total;
}

// Copies one level from `src` (at the level's own pitch) into a locked
// surface; rows of blocks for the block codes.
bool copyLevel(const std::uint8_t* src, std::size_t available, std::uint32_t width, std::uint32_t height,
               std::uint32_t code, const D3DLOCKED_RECT& locked, std::uint32_t& consumed) {
    std::uint32_t pitch = 0, size = 0, rowBytes = 0;
    if (!calcPictureSize(width, height, code, pitch, size, rowBytes)) return false;
    if (size > available || locked.pBits == nullptr) return false;
    // The locked surface's rows may be longer than the data but not shorter, or memcpy would run
    // past a row's end.
    if (locked.Pitch < 0 || static_cast<std::uint32_t>(locked.Pitch) < rowBytes) return false;
    const std::uint32_t rows = isBlockCode(code) ? std::max(1u, (height + 3) / 4) : height;
    auto* dst = static_cast<std::uint8_t*>(locked.pBits);
    for (std::uint32_t y = 0; y < rows; ++y)
        std::memcpy(dst + static_cast<std::size_t>(y) * static_cast<std::uint32_t>(locked.Pitch),
                    src + static_cast<std::size_t>(y) * pitch, rowBytes);
    consumed = size;
    return true;
}

}  // namespace

bool calcPictureSize(std::uint32_t width, std::uint32_t height, std::uint32_t code, std::uint32_t& pitch,
                     std::uint32_t& size, std::uint32_t& rowBytes) {
    pitch = 0;
    size = 0;
    rowBytes = 0;
    std::uint32_t rows = height;
    switch (code) {
        case 1: case 15: rowBytes = 4 * width; break;
        case 2: rowBytes = 3 * width; break;
        case 3: case 4: case 5: case 6: case 14: case 16: case 21: rowBytes = 2 * width; break;
        // Setting pitch here keeps the rounding at the end from applying: width 5 stays at 5 bytes
        // a row.
        case 7: case 8: case 9: rowBytes = width; pitch = width; break;
        case 10: case 11:
            rowBytes = 8 * std::max(1u, (width + 3) / 4);
            rows = std::max(1u, (height + 3) / 4);
            break;
        case 12: case 13:
            rowBytes = 16 * std::max(1u, (width + 3) / 4);
            rows = std::max(1u, (height + 3) / 4);
            break;
        case 17: rowBytes = 16 * width; break;
        case 18: case 19: rowBytes = 8 * width; break;
        case 20: rowBytes = (width + 1) / 2; break;
        case 22: case 23: case 24: case 25: {
            // Both sides become the larger side's power of two: 300 x 200 with code 22 gives 512,
            // a pitch of 128 and a size of 65536. Differing sides bring only the warning, and
            // returning early skips the 4-byte rounding.
            const std::uint32_t s = std::max(nextPowerOfTwo(width), nextPowerOfTwo(height));
            if (width != height)
                ZV_LOG(zv::LOG_WARNING, u"IMAGE", u"image::calcPictureSize", u"Must be square (height==width)");
            const std::uint32_t bits = (code == 22 || code == 24) ? 2 : 4;
            pitch = s * bits / 8;
            rowBytes = pitch;
            size = pitch * s;
            return true;
        }
        default:
            ZV_LOG(zv::LOG_ERROR, u"IMAGE", u"image::calcPictureSize", u"Unrecognized image format");
            return false;
    }
    // A pitch of zero means that the case set none; code 2 at width 5 has 15 row bytes and a pitch
    // of 16.
    if (pitch == 0) pitch = (rowBytes + 3) & ~3u;
    size = pitch * rows;
    return true;
}

// Codes such as 8, 14 and 20 to 25 have a size rule but no format here, so createTexture refuses
// them.
D3DFORMAT formatOfCode(std::uint32_t code) {
    switch (code) {
        case 1: return D3DFMT_A8R8G8B8;
        case 2: return D3DFMT_R8G8B8;
        case 3: return D3DFMT_X1R5G5B5;
        case 4: return D3DFMT_A1R5G5B5;
        case 5: return D3DFMT_R5G6B5;
        case 6: return D3DFMT_A4R4G4B4;
        case 7: return D3DFMT_L8;
        case 9: return D3DFMT_A8;
        case 10: case 11: return D3DFMT_DXT1;
        case 12: return D3DFMT_DXT3;
        case 13: return D3DFMT_DXT5;
        case 17: return D3DFMT_A32B32G32R32F;
        case 18: return D3DFMT_A16B16G16R16F;
        case 19: return D3DFMT_A16B16G16R16;
        default: return D3DFMT_UNKNOWN;
    }
}

// Picks a code with the same storage size, so it is no inverse of formatOfCode: R32F takes 4 bytes
// a pixel and shares code 1 with A8R8G8B8, D16 takes 2 and shares code 3, and DXT1 gives 10 even
// for a texture made from code 11.
std::uint32_t codeOfFormat(D3DFORMAT format) {
    switch (format) {
        case D3DFMT_A8R8G8B8: case D3DFMT_R32F: return 1;
        case D3DFMT_R8G8B8: return 2;
        case D3DFMT_X1R5G5B5: case D3DFMT_D16: case D3DFMT_DF16: return 3;
        case D3DFMT_A1R5G5B5: return 4;
        case D3DFMT_R5G6B5: return 5;
        case D3DFMT_A4R4G4B4: return 6;
        case D3DFMT_L8: return 7;
        case D3DFMT_NULL: return 8;
        case D3DFMT_A8: return 9;
        case D3DFMT_DXT1: return 10;
        case D3DFMT_DXT3: return 12;
        case D3DFMT_DXT5: return 13;
        case D3DFMT_A32B32G32R32F: return 17;
        case D3DFMT_A16B16G16R16F: return 18;
        case D3DFMT_A16B16G16R16: return 19;
        default: return 0;
    }
}

IDirect3DBaseTexture9* createTexture(const void* data, std::size_t length, std::uint32_t& attributes) {
    attributes = 0;
    IDirect3DDevice9* device = hw3d::ManagerImpWinDx9::boundDevice();
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // The length test must come before memcmp and the field reads: 32 bytes cover every header
    // field, including the extended length at 28.
    if (device == nullptr || bytes == nullptr || length < kHeaderBytes || std::memcmp(bytes, "ZVI ", 4) != 0)
        return nullptr;
    const std::uint32_t width = readU16(bytes + 4);
    const std::uint32_t height = readU16(bytes + 6);
    const std::uint32_t levels = readU16(bytes + 10);
    const std::uint32_t flags = readU32(bytes + 12);
    const std::uint32_t code = readU16(bytes + 16);
    std::size_t offset = kHeaderBytes;
    if (flags & IMAGE_EXTENDED_HEADER) {
        offset = 28 + static_cast<std::size_t>(readU32(bytes + 28));
        if (offset > length) return nullptr;
    }
    const D3DFORMAT format = formatOfCode(code);
    // The attributes are written before the remaining checks, so they can be non-zero although the
    // result is null.
    if (flags & IMAGE_ATTRIBUTE_4) attributes = TEXTURE_ATTR_4;
    if (flags & IMAGE_ATTRIBUTE_8) attributes |= TEXTURE_ATTR_8;
    if (format == D3DFMT_UNKNOWN || width == 0 || height == 0) return nullptr;
    const std::uint8_t* src = bytes + offset;
    std::size_t left = length - offset;
    // Checked before any texture exists, so a truncated image costs no allocation. The sum is in
    // 64 bits because 65535 x 65535 at 16 bytes a pixel is beyond 32.
    if (imageBytes(width, height, levels, (flags & IMAGE_CUBE) ? 6 : 1, code) > left) return nullptr;

    if ((flags & (IMAGE_CUBE | IMAGE_VOLUME)) == 0) {
        IDirect3DTexture9* texture = nullptr;
        if (device->CreateTexture(width, height, levels, 0, format, D3DPOOL_MANAGED, &texture, nullptr) != D3D_OK ||
            texture == nullptr)
            return nullptr;
        for (std::uint32_t i = 0; i < levels; ++i) {
            D3DLOCKED_RECT locked{};
            if (texture->LockRect(i, &locked, nullptr, 0) != D3D_OK) {
                texture->Release();
                return nullptr;
            }
            std::uint32_t used = 0;
            const bool ok = copyLevel(src, left, levelSide(width, i), levelSide(height, i), code, locked, used);
            // Unlocking comes before the result is looked at, so a failed copy does not release a
            // texture that is still locked.
            texture->UnlockRect(i);
            if (!ok) {
                texture->Release();
                return nullptr;
            }
            src += used;
            left -= used;
        }
        return texture;
    }
    // An image with both the cube and the volume bit passes this test and is treated as a cube.
    if ((flags & IMAGE_CUBE) == 0) return nullptr;  // a volume image: not uploaded
    if (width != height) return nullptr;            // cube faces are square

    attributes |= TEXTURE_ATTR_CUBE;
    IDirect3DCubeTexture9* cube = nullptr;
    if (device->CreateCubeTexture(width, levels, 0, format, D3DPOOL_MANAGED, &cube, nullptr) != D3D_OK ||
        cube == nullptr)
        return nullptr;
    // The data holds a face's whole mip chain before the next face starts, so src and left run on
    // across both loops.
    for (std::uint32_t face = 0; face < 6; ++face) {
        for (std::uint32_t i = 0; i < levels; ++i) {
            const auto f = static_cast<D3DCUBEMAP_FACES>(face);
            D3DLOCKED_RECT locked{};
            if (cube->LockRect(f, i, &locked, nullptr, 0) != D3D_OK) {
                cube->Release();
                return nullptr;
            }
            std::uint32_t used = 0;
            const bool ok = copyLevel(src, left, levelSide(width, i), levelSide(height, i), code, locked, used);
            cube->UnlockRect(f, i);
            if (!ok) {
                cube->Release();
                return nullptr;
            }
            src += used;
            left -= used;
        }
    }
    return cube;
}

std::uint32_t textureMemorySize(IDirect3DBaseTexture9* texture) {
    if (texture == nullptr) return 0;
    const D3DRESOURCETYPE type = texture->GetType();
    if (type != D3DRTYPE_TEXTURE && type != D3DRTYPE_CUBETEXTURE) return 0;
    const DWORD levels = texture->GetLevelCount();
    std::uint64_t total = 0;
    for (DWORD i = 0; i < levels; ++i) {
        D3DSURFACE_DESC desc{};
        const HRESULT hr = type == D3DRTYPE_TEXTURE
                               ? static_cast<IDirect3DTexture9*>(texture)->GetLevelDesc(i, &desc)
                               : static_cast<IDirect3DCubeTexture9*>(texture)->GetLevelDesc(i, &desc);
        if (hr != D3D_OK) return 0;
        const std::uint32_t code = codeOfFormat(desc.Format);
        std::uint32_t pitch = 0, size = 0, rowBytes = 0;
        if (code == 0 || !calcPictureSize(desc.Width, desc.Height, code, pitch, size, rowBytes)) return 0;
        total += size;
    }
    // GetLevelDesc describes a single face, so the sum so far is one sixth of a cube: 256 x 256
    // A8R8G8B8 with one level is 262144 bytes, and times 6 gives 1572864.
    if (type == D3DRTYPE_CUBETEXTURE) total *= 6;
    return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(total);
}

}  // namespace image
