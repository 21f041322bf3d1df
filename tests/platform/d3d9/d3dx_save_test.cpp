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

// A picture taller than the rows the writer reads at a time, in a plain
// and a block format, saved whole and through rectangles that start and end
// inside a band of rows: each file holds the texels the surface reads as.
TEST(D3dxSave, RectanglesAcrossRowBandsKeepTheTexels) {
    d3d9_test::Device d;
    constexpr UINT w = 8, h = 12;
    const D3DFORMAT formats[] = {D3DFMT_R5G6B5, D3DFMT_DXT1, D3DFMT_A4R4G4B4};
    const RECT rects[] = {{0, 0, 8, 12}, {1, 3, 7, 10}, {0, 5, 8, 6}, {2, 4, 3, 12}};
    for (const D3DFORMAT f : formats) {
        IDirect3DSurface9* s = d.surface(w, h, f);
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(s->LockRect(&locked, nullptr, 0), D3D_OK);
        const UINT rows = f == D3DFMT_DXT1 ? h / 4 : h;
        for (UINT y = 0; y < rows; ++y)
            for (UINT i = 0; i < static_cast<UINT>(locked.Pitch); ++i)
                static_cast<std::uint8_t*>(locked.pBits)[y * static_cast<UINT>(locked.Pitch) + i] =
                    static_cast<std::uint8_t>(y * 37 + i * 11 + 5);
        std::vector<std::uint32_t> whole(w * h);
        ASSERT_TRUE(D3DXReadTexels(locked.pBits, f, static_cast<UINT>(locked.Pitch), w, h, whole.data()));
        s->UnlockRect();
        const std::uint32_t opaque = f == D3DFMT_A4R4G4B4 ? 0u : 0xFF000000u;
        for (const RECT& r : rects) {
            ID3DXBuffer* blob = nullptr;
            ASSERT_EQ(D3DXSaveSurfaceToFileInMemory(&blob, D3DXIFF_PNG, s, nullptr, &r), D3D_OK);
            D3DXIMAGE_INFO info{};
            const std::vector<std::uint32_t> argb = decoded(blob, &info);
            blob->Release();
            const auto rw = static_cast<UINT>(r.right - r.left), rh = static_cast<UINT>(r.bottom - r.top);
            ASSERT_EQ(info.Width, rw);
            ASSERT_EQ(info.Height, rh);
            ASSERT_EQ(argb.size(), std::size_t{rw} * rh);
            for (UINT y = 0; y < rh; ++y)
                for (UINT x = 0; x < rw; ++x)
                    EXPECT_EQ(argb[y * rw + x],
                              whole[(y + static_cast<UINT>(r.top)) * w + x + static_cast<UINT>(r.left)] | opaque)
                        << f << " rect " << r.left << "," << r.top << " texel " << x << "," << y;
        }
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
