/*
 * Turns the first 128 bytes of a DDS file into a table saying where each mip level of each face
 * lies. DdsRead picks its fields out of the header with ddsWord, has ddsFormatOf match the pixel
 * format against the device formats, then walks faces and levels with a running offset that it
 * checks against the data size. No texel is read, converted or copied here; the caller gets
 * offsets and row sizes, plus a flag when red and blue stand the other way round.
 */
#include "platform/d3d9/d3dx_image.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

constexpr DWORD kDdsMagic = MAKEFOURCC('D', 'D', 'S', ' ');
constexpr std::size_t kDdsHeaderBytes = 128;
constexpr DWORD DDPF_ALPHAPIXELS = 0x1, DDPF_ALPHA = 0x2, DDPF_FOURCC = 0x4, DDPF_RGB = 0x40,
                DDPF_LUMINANCE = 0x20000;

// Builds the value byte by byte, low byte first, so neither the alignment of `p` nor the host's
// byte order matters. It checks no bounds: `at + 3` must lie inside the data.
DWORD ddsWord(const std::uint8_t* p, std::size_t at) {
    return static_cast<DWORD>(p[at]) | (static_cast<DWORD>(p[at + 1]) << 8) | (static_cast<DWORD>(p[at + 2]) << 16) |
           (static_cast<DWORD>(p[at + 3]) << 24);
}

struct DdsPixelFormat {
    DWORD flags, fourCC, bits, r, g, b, a;
};

// The device format of a DDS pixel format; UNKNOWN when it has none here.
D3DFORMAT ddsFormatOf(const DdsPixelFormat& pf, bool* swapRedBlue) {
    *swapRedBlue = false;
    // A four-character code decides alone; the bit count and masks are not looked at then.
    if (pf.flags & DDPF_FOURCC) {
        switch (pf.fourCC) {
            case MAKEFOURCC('D', 'X', 'T', '1'): return D3DFMT_DXT1;
            case MAKEFOURCC('D', 'X', 'T', '2'): return D3DFMT_DXT2;
            case MAKEFOURCC('D', 'X', 'T', '3'): return D3DFMT_DXT3;
            case MAKEFOURCC('D', 'X', 'T', '4'): return D3DFMT_DXT4;
            case MAKEFOURCC('D', 'X', 'T', '5'): return D3DFMT_DXT5;
            default: return D3DFMT_UNKNOWN;  // DX10 headers among them
        }
    }
    const bool alpha = (pf.flags & DDPF_ALPHAPIXELS) != 0;
    if (pf.flags & DDPF_RGB) {
        if (pf.bits == 32 && pf.r == 0xFF0000 && pf.g == 0xFF00 && pf.b == 0xFF)
            return alpha && pf.a == 0xFF000000u ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
        // Red in the low byte is reported as the matching format with blue there, so the texels
        // fit it only after the caller acts on `swapRedBlue`.
        if (pf.bits == 32 && pf.r == 0xFF && pf.g == 0xFF00 && pf.b == 0xFF0000) {
            *swapRedBlue = true;
            return alpha && pf.a == 0xFF000000u ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
        }
        if (pf.bits == 24 && pf.r == 0xFF0000 && pf.g == 0xFF00 && pf.b == 0xFF) return D3DFMT_R8G8B8;
        if (pf.bits == 16 && pf.r == 0xF800 && pf.g == 0x7E0 && pf.b == 0x1F) return D3DFMT_R5G6B5;
        if (pf.bits == 16 && pf.r == 0x7C00 && pf.g == 0x3E0 && pf.b == 0x1F)
            return alpha && pf.a == 0x8000 ? D3DFMT_A1R5G5B5 : D3DFMT_X1R5G5B5;
        if (pf.bits == 16 && pf.r == 0xF00 && pf.g == 0xF0 && pf.b == 0xF && alpha && pf.a == 0xF000)
            return D3DFMT_A4R4G4B4;
        return D3DFMT_UNKNOWN;
    }
    if (pf.flags & DDPF_LUMINANCE) {
        if (pf.bits == 8 && pf.r == 0xFF) return D3DFMT_L8;
        if (pf.bits == 16 && pf.r == 0xFF && alpha && pf.a == 0xFF00) return D3DFMT_A8L8;
        if (pf.bits == 16 && pf.r == 0xFFFF) return D3DFMT_L16;
        return D3DFMT_UNKNOWN;
    }
    if ((pf.flags & DDPF_ALPHA) && pf.bits == 8 && pf.a == 0xFF) return D3DFMT_A8;
    return D3DFMT_UNKNOWN;
}

}  // namespace

HRESULT DdsRead(const void* data, std::size_t size, DdsImage* out) {
    // This one size check covers every ddsWord call below, the last of which reads bytes 112 to
    // 115.
    if (!data || !out || size < kDdsHeaderBytes) return D3DXERR_INVALIDDATA;
    const auto* p = static_cast<const std::uint8_t*>(data);
    if (ddsWord(p, 0) != kDdsMagic || ddsWord(p, 4) != 124) return D3DXERR_INVALIDDATA;
    DdsImage img;
    img.headerFlags = ddsWord(p, 8);
    const UINT height = ddsWord(p, 12), width = ddsWord(p, 16);
    const UINT depthField = ddsWord(p, 24);
    const UINT mipField = ddsWord(p, 28);
    const DdsPixelFormat pf{ddsWord(p, 80), ddsWord(p, 84), ddsWord(p, 88), ddsWord(p, 92),
                            ddsWord(p, 96), ddsWord(p, 100), ddsWord(p, 104)};
    img.caps2 = ddsWord(p, 112);
    const D3DFORMAT format = ddsFormatOf(pf, &img.swapRedBlue);
    if (format == D3DFMT_UNKNOWN || width == 0 || height == 0 || width > 16384 || height > 16384)
        return D3DXERR_INVALIDDATA;
    const bool cube = (img.caps2 & DDSCAPS2_CUBEMAP) != 0;
    const bool volume = !cube && (img.caps2 & DDSCAPS2_VOLUME) != 0;
    // The depth field counts only for volumes, where 0 is taken as one slice.
    const UINT depth = volume ? std::max(depthField, 1u) : 1u;
    if (depth > 2048 || (cube && width != height)) return D3DXERR_INVALIDDATA;
    UINT levels = (img.headerFlags & DDSD_MIPMAPCOUNT) ? std::max(mipField, 1u) : 1u;
    // 15 levels are the full chain of the largest side allowed: 16384 halves 14 times to reach 1.
    if (levels > 15) return D3DXERR_INVALIDDATA;
    img.faces = cube ? 6 : 1;

    const bool blocks = D3DFormatIsBlockCompressed(format);
    const UINT blockBytes = format == D3DFMT_DXT1 ? 8 : 16;
    const UINT texelBytes = format == D3DFMT_R8G8B8 ? 3 : D3DFormatBytesPerPixel(format);
    std::size_t offset = kDdsHeaderBytes;
    // Faces are the outer loop, so a level's entry is at face * levels + level.
    for (UINT face = 0; face < img.faces; ++face) {
        UINT w = width, h = height, d = depth;
        for (UINT level = 0; level < levels; ++level) {
            DdsLevel l{w, h, d, offset, 0, 0, 0};
            // A 10 x 10 DXT1 level has (10 + 3) / 4 = 3 blocks per row, so 24 bytes a row, 3 rows
            // and 72 bytes.
            l.rowBytes = blocks ? ((w + 3) / 4) * blockBytes : w * texelBytes;
            l.rows = blocks ? (h + 3) / 4 : h;
            l.bytes = static_cast<std::size_t>(l.rowBytes) * l.rows * d;
            // `offset` never passes `size`, so the subtraction cannot wrap.
            if (l.bytes > size - offset) return D3DXERR_INVALIDDATA;
            offset += l.bytes;
            img.levels.push_back(l);
            w = std::max(w / 2, 1u);
            h = std::max(h / 2, 1u);
            d = std::max(d / 2, 1u);
        }
    }
    img.info = D3DXIMAGE_INFO{width, height, depth, levels, format,
                              cube ? D3DRTYPE_CUBETEXTURE : volume ? D3DRTYPE_VOLUMETEXTURE : D3DRTYPE_TEXTURE,
                              D3DXIFF_DDS};
    *out = std::move(img);
    return D3D_OK;
}

}  // namespace platform
