// Surfaces saved as PNG files in memory: the texels come back through the
// PNG reader, alpha only where the format has it, a rectangle cut out, and
// the calls the writer refuses.
#include "platform/d3d9/d3dx_save.h"
#include "tests/platform/d3d9/null_device_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace platform;
namespace null = platform::d3d9null;

namespace d3dx_save_test {

// A 3 x 2 surface: texel (x, y) = 0x80 << 24 | x << 16 | y << 8 | 0x55.
IDirect3DSurface9* save_test_surface(d3d9_test::Device& d, D3DFORMAT f) {
    IDirect3DSurface9* s = d.surface(3, 2, f);
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(s->LockRect(&locked, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < 2; ++y)
        for (UINT x = 0; x < 3; ++x) {
            const std::uint32_t texel = 0x80000000u | x << 16 | y << 8 | 0x55u;
            std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * static_cast<UINT>(locked.Pitch) + x * 4, &texel,
                        4);
        }
    s->UnlockRect();
    return s;
}

std::vector<std::uint32_t> decoded(ID3DXBuffer* blob, D3DXIMAGE_INFO* info) {
    std::vector<std::uint32_t> argb;
    EXPECT_TRUE(D3DXDecodeImage(blob->GetBufferPointer(), blob->GetBufferSize(), info, &argb));
    return argb;
}

TEST(D3dxSave, PngKeepsTheTexels) {
    d3d9_test::Device d;
    struct Case {
        D3DFORMAT format;
        std::uint32_t alpha;  // what the file holds for the 0x80 alpha byte
    } cases[] = {{D3DFMT_A8R8G8B8, 0x80u}, {D3DFMT_X8R8G8B8, 0xFFu}};
    for (const Case& c : cases) {
        IDirect3DSurface9* s = save_test_surface(d, c.format);
        ID3DXBuffer* blob = nullptr;
        ASSERT_EQ(D3DXSaveSurfaceToFileInMemory(&blob, D3DXIFF_PNG, s, nullptr, nullptr), D3D_OK);
        D3DXIMAGE_INFO info{};
        const std::vector<std::uint32_t> argb = decoded(blob, &info);
        EXPECT_EQ(info.Width, 3u);
        EXPECT_EQ(info.Height, 2u);
        ASSERT_EQ(argb.size(), 6u);
        for (std::uint32_t y = 0; y < 2; ++y)
            for (std::uint32_t x = 0; x < 3; ++x)
                EXPECT_EQ(argb[y * 3 + x], c.alpha << 24 | x << 16 | y << 8 | 0x55u) << c.format << " " << x << "," << y;
        EXPECT_EQ(blob->Release(), 0u);

        // A rectangle: the second column of both rows.
        const RECT r{1, 0, 2, 2};
        ASSERT_EQ(D3DXSaveSurfaceToFileInMemory(&blob, D3DXIFF_PNG, s, nullptr, &r), D3D_OK);
        const std::vector<std::uint32_t> column = decoded(blob, &info);
        EXPECT_EQ(info.Width, 1u);
        ASSERT_EQ(column.size(), 2u);
        EXPECT_EQ(column[1] & 0xFFFFFFu, 0x010155u);
        blob->Release();
        s->Release();
    }
}

TEST(D3dxSave, RefusedCalls) {
    d3d9_test::Device d;
    IDirect3DSurface9* s = save_test_surface(d, D3DFMT_X8R8G8B8);
    ID3DXBuffer* blob = reinterpret_cast<ID3DXBuffer*>(&d);  // must be cleared or left alone, never used
    const RECT outside{0, 0, 4, 2}, empty{1, 1, 1, 2};
    const std::uint32_t palette[256]{};
    EXPECT_EQ(D3DXSaveSurfaceToFileInMemory(&blob, D3DXIFF_BMP, s, nullptr, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXSaveSurfaceToFileInMemory(&blob, D3DXIFF_PNG, s, palette, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXSaveSurfaceToFileInMemory(&blob, D3DXIFF_PNG, s, nullptr, &outside), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXSaveSurfaceToFileInMemory(&blob, D3DXIFF_PNG, s, nullptr, &empty), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXSaveSurfaceToFileInMemory(&blob, D3DXIFF_PNG, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXSaveSurfaceToFileInMemory(nullptr, D3DXIFF_PNG, s, nullptr, nullptr), D3DERR_INVALIDCALL);
    s->Release();

    ID3DXBuffer* zeros = nullptr;
    ASSERT_EQ(D3DXCreateBuffer(5, &zeros), D3D_OK);
    EXPECT_EQ(zeros->GetBufferSize(), 5u);
    EXPECT_EQ(static_cast<std::uint8_t*>(zeros->GetBufferPointer())[4], 0);
    EXPECT_EQ(zeros->AddRef(), 2u);
    EXPECT_EQ(zeros->Release(), 1u);
    EXPECT_EQ(zeros->Release(), 0u);
}

}  // namespace d3dx_save_test
