// DDS headers crafted here: formats, level layouts inside the file, cube and
// volume flags, truncated and refused files, and 2D textures made from them.
#include "platform/d3d9/d3dx_image.h"
#include "platform/d3d9/null_device.h"
#include "tests/platform/d3d9/dds_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace platform;
namespace null = platform::d3d9null;
using namespace dds_fixture;

namespace {

// Checks which format is read from a header and how many bytes each level takes. Each payload is
// exactly the sum of its levels, which is what lets the final check remove a single byte.
TEST(DdsImage, FormatsAndLevelSizes) {
    struct Case {
        const char* what;
        DdsSpec spec;
        std::size_t payload;
        D3DFORMAT format;
        std::vector<std::size_t> levelBytes;
    };
    DdsSpec dxt1;
    dxt1.width = 6;
    dxt1.height = 6;
    dxt1.mips = 3;  // 6x6 (2x2 blocks), 3x3 (1 block), 1x1 (1 block)
    // Same sizes with blocks of 16 bytes instead of 8, so each level doubles to 64, 16 and 16.
    DdsSpec dxt5 = dxt1;
    dxt5.fourCC = MAKEFOURCC('D', 'X', 'T', '5');
    // Sizes halve rounding down but never below 1, so 5x3 is followed by 2x1 and 1x1: 60, 8 and 4
    // bytes.
    DdsSpec argb = rgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
    argb.width = 5;
    argb.height = 3;
    argb.mips = 3;  // 5x3, 2x1, 1x1
    DdsSpec lum = rgb(8, 0xFF, 0, 0, 0);
    // `rgb` marks a spec as colour, so the flags are replaced to make the same masks mean
    // luminance, and below alpha alone.
    lum.pfFlags = 0x20000;
    DdsSpec alpha8 = rgb(8, 0, 0, 0, 0xFF);
    alpha8.pfFlags = 0x2;
    // Specs without a size of their own use the default 4x4, so 32 bits a texel gives 64 bytes.
    // The A8B8G8R8 row expects A8R8G8B8: the swapped masks are accepted but reported as the format
    // the texels end up in.
    const Case cases[] = {
        {"DXT1 6x6", dxt1, 32 + 8 + 8, D3DFMT_DXT1, {32, 8, 8}},
        {"DXT5 6x6", dxt5, 64 + 16 + 16, D3DFMT_DXT5, {64, 16, 16}},
        {"A8R8G8B8 5x3", argb, 60 + 8 + 4, D3DFMT_A8R8G8B8, {60, 8, 4}},
        {"X8R8G8B8", rgb(32, 0xFF0000, 0xFF00, 0xFF, 0), 64, D3DFMT_X8R8G8B8, {64}},
        {"A8B8G8R8", rgb(32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u), 64, D3DFMT_A8R8G8B8, {64}},
        {"R8G8B8", rgb(24, 0xFF0000, 0xFF00, 0xFF, 0), 48, D3DFMT_R8G8B8, {48}},
        {"R5G6B5", rgb(16, 0xF800, 0x7E0, 0x1F, 0), 32, D3DFMT_R5G6B5, {32}},
        {"A1R5G5B5", rgb(16, 0x7C00, 0x3E0, 0x1F, 0x8000), 32, D3DFMT_A1R5G5B5, {32}},
        {"X1R5G5B5", rgb(16, 0x7C00, 0x3E0, 0x1F, 0), 32, D3DFMT_X1R5G5B5, {32}},
        {"A4R4G4B4", rgb(16, 0xF00, 0xF0, 0xF, 0xF000), 32, D3DFMT_A4R4G4B4, {32}},
        {"L8", lum, 16, D3DFMT_L8, {16}},
        {"A8", alpha8, 16, D3DFMT_A8, {16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = ddsFile(c.spec, c.payload);
        DdsImage img;
        ASSERT_EQ(DdsRead(file.data(), file.size(), &img), D3D_OK);
        EXPECT_EQ(img.info.Format, c.format);
        ASSERT_EQ(img.levels.size(), c.levelBytes.size());
        for (std::size_t i = 0; i < c.levelBytes.size(); ++i) EXPECT_EQ(img.levels[i].bytes, c.levelBytes[i]) << i;
        // One byte short: the last level no longer fits.
        EXPECT_EQ(DdsRead(file.data(), file.size() - 1, &img), D3DXERR_INVALIDDATA);
    }
}

TEST(DdsImage, CubeVolumeAndRefusedFiles) {
    DdsSpec cube;
    cube.caps2 = DDSCAPS2_CUBEMAP | 0xFC00;
    // One 4x4 DXT1 block for each of the six faces.
    auto file = ddsFile(cube, 6 * 8);
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(file.data(), static_cast<UINT>(file.size()), &info), D3D_OK);
    EXPECT_EQ(info.ResourceType, D3DRTYPE_CUBETEXTURE);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_DDS);
    // With the last face missing the file is refused, although only its description was asked for:
    // the query checks the payload too.
    EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(file.data(), static_cast<UINT>(file.size() - 8), &info),
              D3DXERR_INVALIDDATA);

    DdsSpec volume;
    volume.caps2 = DDSCAPS2_VOLUME;
    volume.depth = 4;
    volume.mips = 3;  // 4x4x4: 4 blocks... one block per slice: 4, 2, 1 slices
    // Depth halves along with width and height, and even the 1x1 slice takes a full 8-byte block,
    // so the levels need 32, 16 and 8 bytes.
    file = ddsFile(volume, 8 * 4 + 8 * 2 + 8);
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(file.data(), static_cast<UINT>(file.size()), &info), D3D_OK);
    EXPECT_EQ(info.ResourceType, D3DRTYPE_VOLUMETEXTURE);
    EXPECT_EQ(info.Depth, 4u);

    DdsSpec dx10;
    dx10.fourCC = MAKEFOURCC('D', 'X', '1', '0');
    file = ddsFile(dx10, 64);
    EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(file.data(), static_cast<UINT>(file.size()), &info), D3DXERR_INVALIDDATA);
    file = ddsFile(DdsSpec{}, 8);
    // The buffer is complete, but the length passed stops one byte short of the 128-byte header.
    EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(file.data(), 127, &info), D3DXERR_INVALIDDATA);
    // Only the signature is spoilt; the rest is still a whole 4x4 DXT1 file, so the refusal comes
    // from that byte.
    file[0] = 'X';
    EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(file.data(), static_cast<UINT>(file.size()), &info), D3DXERR_INVALIDDATA);
    DdsSpec huge;
    // A 4x4 picture has at most three levels (4, 2, 1), and the payload holds just one block.
    huge.mips = 40;
    file = ddsFile(huge, 8);
    EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(file.data(), static_cast<UINT>(file.size()), &info), D3DXERR_INVALIDDATA);
}

TEST(DdsImage, TexturesHoldTheFilesLevels) {
    null::reset();
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = pp.BackBufferHeight = 8;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.Windowed = TRUE;
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0, &pp, &device), D3D_OK);

    DdsSpec dxt1;
    dxt1.width = dxt1.height = 8;
    dxt1.mips = 4;  // 8x8: 4 blocks, then 1, 1, 1
    const auto file = ddsFile(dxt1, 32 + 8 + 8 + 8);
    IDirect3DTexture9* texture = nullptr;
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device, file.data(), static_cast<UINT>(file.size()), D3DX_DEFAULT,
                                                  D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                                  D3DX_DEFAULT, D3DX_DEFAULT, 0, &info, nullptr, &texture),
              D3D_OK);
    EXPECT_EQ(texture->GetLevelCount(), 4u);
    IDirect3DSurface9* level1 = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(1, &level1), D3D_OK);
    const auto bytes = null::read_back(level1);
    ASSERT_EQ(bytes.size(), 8u);
    // Level 1 is the single block right after the 32 bytes of the top level. Its bytes must match
    // exactly, so the blocks are copied and not decoded.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
              std::vector<std::uint8_t>(file.begin() + 128 + 32, file.begin() + 128 + 40));
    level1->Release();
    texture->Release();

    // ABGR files arrive as A8R8G8B8 with red and blue swapped.
    DdsSpec abgr = rgb(32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u);
    // One texel is enough to see the order: the red mask 0xFF puts red in the first byte of the
    // file, while A8R8G8B8 memory starts with blue.
    abgr.width = abgr.height = 1;
    auto one = ddsFile(abgr, 4);  // bytes 1, 2, 3, 4: R=1 G=2 B=3 A=4
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device, one.data(), static_cast<UINT>(one.size()), 0, 0, 0, 0,
                                                  D3DFMT_UNKNOWN, D3DPOOL_MANAGED, 0, 0, 0, nullptr, nullptr, &texture),
              D3D_OK);
    IDirect3DSurface9* level0 = nullptr;
    texture->GetSurfaceLevel(0, &level0);
    EXPECT_EQ(null::read_back(level0), (std::vector<std::uint8_t>{3, 2, 1, 4}));  // B, G, R, A in memory
    level0->Release();
    texture->Release();
    // Release returns the references left. Zero shows that nothing made above still holds the
    // device, which is why surfaces and textures are released first.
    EXPECT_EQ(device->Release(), 0u);
    d3d->Release();
}

}  // namespace
