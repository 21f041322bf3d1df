// D3DX image reading, written for this project: the image information of a
// file in memory and 2D textures made from it. DDS files are read with the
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

// A 2D texture from a DDS file: the file's size and levels (width, height
// and levels D3DX_DEFAULT or 0 take the file's; a smaller size than the
// file's is refused), its format, the given usage and pool. Filters and the
// colour key are accepted and unused: levels come from the file.
HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* device, const void* data, UINT size, UINT width,
                                            UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format,
                                            D3DPOOL pool, DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
                                            D3DXIMAGE_INFO* info, void* palette, IDirect3DTexture9** texture);

}  // namespace platform
