// D3DX image reading, written for this project: the image information of a
// file in memory (DDS, PNG, TGA), textures, cube maps and volume textures
// made from it, surfaces loaded from memory or other surfaces with format
// conversion and scaling, and mip chains filtered from the top level. DDS files are read with the
// file's own layout: (w + 3) / 4 blocks per row for DXT formats, sizes
// halved rounding down (at least 1) from level to level, cube maps as six
// faces (+X −X +Y −Y +Z −Z) of whole mip chains, volumes as slices per
// level; every level is checked to lie inside the file before anything is
// copied. DX10-extended headers and files shorter than their header are
// refused (D3DXERR_INVALIDDATA).
#pragma once

#include "platform/d3d9/d3d9.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

constexpr HRESULT D3DXERR_INVALIDDATA = MAKE_D3DHRESULT(2905);
constexpr DWORD D3DX_DEFAULT = 0xFFFFFFFFu;

enum D3DXIMAGE_FILEFORMAT : DWORD {
    D3DXIFF_BMP = 0,
    D3DXIFF_JPG = 1,
    D3DXIFF_TGA = 2,
    D3DXIFF_PNG = 3,
    D3DXIFF_DDS = 4,
};

struct D3DXIMAGE_INFO {
    UINT Width;
    UINT Height;
    UINT Depth;
    UINT MipLevels;
    D3DFORMAT Format;
    D3DRESOURCETYPE ResourceType;
    D3DXIMAGE_FILEFORMAT ImageFileFormat;
};

// The DDS header's dwCaps2 bits and the header flag of a mip count.
constexpr DWORD DDSCAPS2_CUBEMAP = 0x200;
constexpr DWORD DDSCAPS2_VOLUME = 0x200000;
constexpr DWORD DDSD_MIPMAPCOUNT = 0x20000;

// Where one level (of one face) lies in a DDS file.
struct DdsLevel {
    UINT width, height, depth;
    std::size_t offset;  // from the start of the file
    std::size_t bytes;
    UINT rowBytes;  // bytes of one row (of blocks for DXT formats)
    UINT rows;      // rows (of blocks) per slice
};

// A DDS file read: its information, header flags and every level's place
// (faces one after another for cube maps). The texels are converted to the
// listed format where the file's differ (ABGR files become A8R8G8B8).
struct DdsImage {
    D3DXIMAGE_INFO info{};
    DWORD headerFlags = 0;
    DWORD caps2 = 0;
    UINT faces = 1;
    std::vector<DdsLevel> levels;
    bool swapRedBlue = false;
};

// Reads a DDS file's header and level layout; D3DXERR_INVALIDDATA for
// anything it cannot read or whose levels run past the end of the data.
HRESULT DdsRead(const void* data, std::size_t size, DdsImage* out);

HRESULT D3DXGetImageInfoFromFileInMemory(const void* data, UINT size, D3DXIMAGE_INFO* info);

// D3DX filters (the low byte; D3DX_DEFAULT is a triangle filter here). NONE
// copies the overlap of source and destination and leaves the rest
// transparent black, POINT takes the nearest texel, every other filter
// averages: a box over the source texels a destination texel covers (exact
// for halving), bilinear where it enlarges.
constexpr DWORD D3DX_FILTER_NONE = 1;
constexpr DWORD D3DX_FILTER_POINT = 2;
constexpr DWORD D3DX_FILTER_LINEAR = 3;
constexpr DWORD D3DX_FILTER_TRIANGLE = 4;
constexpr DWORD D3DX_FILTER_BOX = 5;

// Where the texels of one format are 32-bit ARGB on the way (readable:
// A8R8G8B8, X8R8G8B8, R8G8B8, R5G6B5, X1R5G5B5, A1R5G5B5, A4R4G4B4, L8, A8L8,
// L16, A8, DXT1 … DXT5; writable: the same but DXT2 and DXT4, whose
// premultiplied colours no loader here makes).
bool D3DXFormatReadable(D3DFORMAT format);
bool D3DXFormatWritable(D3DFORMAT format);

// Texels of a readable format (rows `pitch` bytes apart; rows of blocks for
// DXT) as 32-bit ARGB, width x height of them; false for other formats.
bool D3DXReadTexels(const void* src, D3DFORMAT format, UINT pitch, UINT width, UINT height, std::uint32_t* argb);
// The same for the rectangle of a surface at `src` (for DXT formats the
// rows of blocks hold it whole): ARGB rows of the rectangle's width.
bool D3DXReadTexelRect(const void* src, D3DFORMAT format, UINT pitch, const RECT& rect, std::uint32_t* argb);

// An image file decoded to 32-bit ARGB texels, row after row (for PNG, TGA
// and the top level of DDS files). False for data that is none of them or
// is damaged; the texels never come from outside the data.
bool D3DXDecodeImage(const void* data, std::size_t size, D3DXIMAGE_INFO* info, std::vector<std::uint32_t>* argb);

// A texture from an image file in memory. Width, height, levels and format
// D3DX_DEFAULT (or 0 / UNKNOWN) take the file's (levels: the whole chain);
// a DDS at its own size and format is copied level by level; anything else
// is decoded, loaded into level 0 with `filter` and the chain filtered with
// `mipFilter`. A colour key other than 0 makes texels of that ARGB value
// transparent black. Cube and volume files are refused (INVALIDDATA).
HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* device, const void* data, UINT size, UINT width,
                                            UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format,
                                            D3DPOOL pool, DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
                                            D3DXIMAGE_INFO* info, void* palette, IDirect3DTexture9** texture);
// Cube maps and volume textures from DDS files with the cube or volume flag,
// at the file's size, levels and format, in the managed pool.
HRESULT D3DXCreateCubeTextureFromFileInMemory(IDirect3DDevice9* device, const void* data, UINT size,
                                              IDirect3DCubeTexture9** texture);
HRESULT D3DXCreateVolumeTextureFromFileInMemory(IDirect3DDevice9* device, const void* data, UINT size,
                                                IDirect3DVolumeTexture9** texture);

// Loads a rectangle of texels (null rectangles: the whole surface / the
// source rectangle must be given) into a surface, converting the format and
// scaling by the filter. A block-compressed destination is written only from
// the same format at the same size on block boundaries (no encoder);
// palettes are not supported (INVALIDCALL when given).
HRESULT D3DXLoadSurfaceFromMemory(IDirect3DSurface9* dest, const void* destPalette, const RECT* destRect,
                                  const void* srcMemory, D3DFORMAT srcFormat, UINT srcPitch,
                                  const void* srcPalette, const RECT* srcRect, DWORD filter, D3DCOLOR colorKey);
HRESULT D3DXLoadSurfaceFromSurface(IDirect3DSurface9* dest, const void* destPalette, const RECT* destRect,
                                   IDirect3DSurface9* src, const void* srcPalette, const RECT* srcRect,
                                   DWORD filter, D3DCOLOR colorKey);
// Fills the levels below `srcLevel` (D3DX_DEFAULT: level 0) of a texture or a
// cube map (every face), each from the one above it, with the filter.
// Volume textures answer D3DERR_NOTAVAILABLE.
HRESULT D3DXFilterTexture(IDirect3DBaseTexture9* texture, const void* palette, UINT srcLevel, DWORD filter);

}  // namespace platform
