// D3DX images beyond the DDS layout: TGA and PNG files made here, format
// conversion and scaling of surface loads, mip chains filtered from the top,
// textures, cube maps and volume textures from files.
#include "platform/d3d9/d3dx_image.h"
#include "platform/d3d9/null_device.h"
#include "tests/platform/d3d9/dds_fixture.h"
#include "tests/platform/d3d9/null_device_fixture.h"

#include <gtest/gtest.h>

#include <png.h>

#include <cstring>
#include <vector>

using namespace platform;
namespace null = platform::d3d9null;

namespace d3dx_texture_test {

// A TGA header of the given type, size, bits and descriptor, then `body`.
std::vector<std::uint8_t> tga(std::uint8_t type, std::uint16_t w, std::uint16_t h, std::uint8_t bits,
                              std::uint8_t descriptor, const std::vector<std::uint8_t>& body) {
    // Bytes left at zero matter too: in TGA a zero id length and no colour map mean the pixel data
    // starts right after the 18-byte header. Width and height are stored low byte first.
    std::vector<std::uint8_t> v(18, 0);
    v[2] = type;
    v[12] = static_cast<std::uint8_t>(w);
    v[13] = static_cast<std::uint8_t>(w >> 8);
    v[14] = static_cast<std::uint8_t>(h);
    v[15] = static_cast<std::uint8_t>(h >> 8);
    v[16] = bits;
    v[17] = descriptor;
    v.insert(v.end(), body.begin(), body.end());
    return v;
}

// A PNG file of libpng's simplified `format` (RGBA unless given).
std::vector<std::uint8_t> pngRgba(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba,
                                  std::uint32_t format = PNG_FORMAT_RGBA) {
    // Value-initialising clears libpng's opaque pointer, which the simplified API requires along
    // with the version before the first call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = format;
    png_alloc_size_t size = 0;
    // With a null buffer libpng only reports through `size` how many bytes the file needs; the
    // second call does the writing. A row stride of 0 means tightly packed rows, so the samples
    // need no padding.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr));
    std::vector<std::uint8_t> out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr));
    // The second call sets `size` to the bytes really written, so the vector is trimmed to that
    // and no tail follows the file.
    out.resize(size);
    return out;
}

using d3d9_test::Device;

// Reads a surface back as whole 32-bit texels, so it only suits formats of four bytes each. On a
// little-endian machine the stored order blue, green, red, alpha becomes a 0xAARRGGBB number. The
// memcpy avoids reading the byte buffer through a pointer of another type.
std::vector<std::uint32_t> texelsOf(IDirect3DSurface9* s) {
    const auto bytes = null::read_back(s);
    std::vector<std::uint32_t> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// Each accepted file must decode to exact texels and must fail once its last byte is cut off, so a
// body in the table may not carry spare bytes.
TEST(D3dxImages, TgaKindsDecode) {
    // 2x2 pictures: red, green / blue, white as ARGB, top row first.
    const std::vector<std::uint32_t> want = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
    // `format` is the layout the file is reported to have, while `texels` are 32-bit ARGB whatever
    // that layout is. Formats without alpha therefore expect 0xFF in the top byte.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        D3DFORMAT format;
        std::vector<std::uint32_t> texels;
    };
    // TGA stores blue first. In the first body blue and white come before red and green, and
    // descriptor 0 makes that first row the bottom one, so the decoder has to flip it; bit 0x20
    // marks rows from the top. In the 16-bit case 0x7C00 is red with its alpha bit clear and
    // 0x83E0 green with it set. A run-length packet counts its low seven bits plus one: 0x81
    // repeats one texel twice, 0x01 is followed by two raw texels, and 0x82 repeats three times.
    const Case cases[] = {
        {"24-bit, rows from the bottom", tga(2, 2, 2, 24, 0, {255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0}),
         D3DFMT_R8G8B8, want},
        {"32-bit, rows from the top", tga(2, 2, 2, 32, 0x28, {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255}),
         D3DFMT_A8R8G8B8, want},
        {"16-bit with an alpha bit", tga(2, 2, 1, 16, 0x21, {0x00, 0x7C, 0xE0, 0x83}), D3DFMT_A1R5G5B5,
         {0x00FF0000u, 0xFF00FF00u}},
        {"run-length 24-bit: a run of two and a raw pair",
         tga(10, 2, 2, 24, 0x20, {0x81, 0, 0, 255, 0x01, 255, 0, 0, 255, 255, 255}), D3DFMT_R8G8B8,
         {0xFFFF0000u, 0xFFFF0000u, 0xFF0000FFu, 0xFFFFFFFFu}},
        {"grey", tga(3, 2, 1, 8, 0x20, {7, 200}), D3DFMT_L8, {0xFF070707u, 0xFFC8C8C8u}},
        {"run-length grey", tga(11, 3, 1, 8, 0x20, {0x82, 9}), D3DFMT_L8, {0xFF090909u, 0xFF090909u, 0xFF090909u}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        D3DXIMAGE_INFO info{};
        std::vector<std::uint32_t> texels;
        // The decode is asserted rather than expected, because the checks after it mean nothing
        // without `info` and `texels`.
        ASSERT_TRUE(D3DXDecodeImage(c.file.data(), c.file.size(), &info, &texels));
        EXPECT_EQ(info.Format, c.format);
        EXPECT_EQ(info.ImageFileFormat, D3DXIFF_TGA);
        EXPECT_EQ(texels, c.texels);
        // Every byte of the body is needed.
        EXPECT_FALSE(D3DXDecodeImage(c.file.data(), c.file.size() - 1, &info, &texels));
    }
    // Keep the order: the check after the loop picks the colour-mapped file as element 1. In the
    // first entry 0x82 asks for three texels where the picture has two.
    const std::vector<std::vector<std::uint8_t>> refused = {
        tga(10, 2, 1, 24, 0, {0x82, 1, 2, 3}),  // a run past the picture
        tga(1, 2, 1, 8, 0, {1, 2}),             // colour-mapped
        tga(3, 2, 1, 16, 0, {1, 2, 3, 4}),      // grey of 16 bits
        tga(2, 0, 1, 24, 0, {}),                // no width
        {0, 0, 2, 0},                           // shorter than the header
        // A header claiming 65535 x 65535 texels over four bytes of
        // run-length data is refused before anything is made for it.
        tga(10, 65535, 65535, 24, 0, {0xFF, 1, 2, 3}),
    };
    for (const auto& file : refused) {
        D3DXIMAGE_INFO info{};
        std::vector<std::uint32_t> texels;
        EXPECT_FALSE(D3DXDecodeImage(file.data(), file.size(), &info, &texels)) << file.size();
    }
    // The same colour-mapped file goes through the public query, which must answer with an error
    // code where the decoder returned false.
    D3DXIMAGE_INFO info{};
    EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(refused[1].data(), static_cast<UINT>(refused[1].size()), &info),
              D3DXERR_INVALIDDATA);
}

TEST(D3dxImages, PngGreyRgbAndRgbaDecodeToTheirTexels) {
    // Three texels of each kind, top row first, as ARGB.
    struct Case {
        std::uint32_t png_format;
        std::vector<std::uint8_t> samples;
        D3DFORMAT format;
        std::vector<std::uint32_t> texels;
    };
    // Samples go in as red, green, blue, alpha and come out with alpha in the top byte: 1, 2, 3, 4
    // becomes 0x04010203. The texel 255, 0, 0, 0 keeps its red although it is fully transparent,
    // so colours are not multiplied by alpha. Grey is repeated into all three colours, 128 giving
    // 0xFF808080.
    const Case cases[] = {
        {PNG_FORMAT_GRAY, {0, 128, 255}, D3DFMT_L8, {0xFF000000u, 0xFF808080u, 0xFFFFFFFFu}},
        {PNG_FORMAT_RGB, {255, 0, 0, 1, 2, 3, 0, 0, 255}, D3DFMT_R8G8B8, {0xFFFF0000u, 0xFF010203u, 0xFF0000FFu}},
        {PNG_FORMAT_RGBA,
         {255, 0, 0, 0, 1, 2, 3, 4, 0, 0, 255, 128},
         D3DFMT_A8R8G8B8,
         {0x00FF0000u, 0x04010203u, 0x800000FFu}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.png_format);
        // The picture is three texels wide and one high, so each sample list holds three times the
        // channel count of its format.
        const auto file = pngRgba(3, 1, c.samples, c.png_format);
        D3DXIMAGE_INFO info{};
        std::vector<std::uint32_t> texels;
        ASSERT_TRUE(D3DXDecodeImage(file.data(), file.size(), &info, &texels));
        EXPECT_EQ(info.ImageFileFormat, D3DXIFF_PNG);
        EXPECT_EQ(info.Format, c.format);
        EXPECT_EQ(texels, c.texels);
    }
}

TEST(D3dxImages, PngTextureWithChainAndKey) {
    Device d;
    // 2x2 RGBA: red, green / blue, magenta-keyed.
    const auto file = pngRgba(2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 0, 255, 255});
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(file.data(), static_cast<UINT>(file.size()), &info), D3D_OK);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_PNG);
    EXPECT_EQ(info.Format, D3DFMT_A8R8G8B8);
    IDirect3DTexture9* t = nullptr;
    // Zero for width, height and levels takes the file's size and a full chain, 2x2 then 1x1. The
    // first filter is for the top level, which needs no scaling, and the second builds the mips.
    // The key 0xFFFF00FF is opaque magenta, the fourth texel.
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(d.device, file.data(), static_cast<UINT>(file.size()), 0, 0, 0, 0,
                                                  D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_FILTER_BOX,
                                                  0xFFFF00FFu, &info, nullptr, &t),
              D3D_OK);
    ASSERT_EQ(t->GetLevelCount(), 2u);
    IDirect3DSurface9* top = nullptr;
    IDirect3DSurface9* mip = nullptr;
    t->GetSurfaceLevel(0, &top);
    t->GetSurfaceLevel(1, &mip);
    // The keyed texel turns into 0 in all four channels, alpha included. This has to happen before
    // the mip is made: with magenta still there the mean would have alpha 255 and red 510 / 4
    // instead of 255 / 4.
    EXPECT_EQ(texelsOf(top), (std::vector<std::uint32_t>{0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0}));
    // The box mean of the four, rounded: alpha 3 x 255 / 4, each colour 255 / 4.
    EXPECT_EQ(texelsOf(mip), (std::vector<std::uint32_t>{0xBF404040u}));
    top->Release();
    mip->Release();
    t->Release();
}

TEST(D3dxImages, SurfaceLoadsConvertAndScale) {
    Device d;
    // The alphas differ on purpose: 0x80, 0xFF, 0 and 0xFF show how each format reduces, keeps or
    // drops them.
    const std::uint32_t src[4] = {0x80FF0000u, 0xFF00FF00u, 0x000000FFu, 0xFF808080u};
    const RECT whole{0, 0, 2, 2};
    struct Case {
        D3DFORMAT format;
        std::vector<std::uint8_t> bytes;  // the four texels as stored
    };
    // Words are stored low byte first. The grey texel in R5G6B5 is 16, 32, 16, which packs to
    // 0x8410 and so the bytes 0x10, 0x84. In A1R5G5B5 an alpha of 0x80 sets the bit and 0 clears
    // it. Luminance weighs the colours unequally: pure red gives 54, green 182 and blue 18.
    // X8R8G8B8 stores 255 in its unused byte even where the source alpha is 0x80 or 0.
    const Case cases[] = {
        {D3DFMT_R5G6B5, {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0x10, 0x84}},
        {D3DFMT_A1R5G5B5, {0x00, 0xFC, 0xE0, 0x83, 0x1F, 0x00, 0x10, 0xC2}},
        {D3DFMT_A4R4G4B4, {0x00, 0x8F, 0xF0, 0xF0, 0x0F, 0x00, 0x88, 0xF8}},
        {D3DFMT_L8, {54, 182, 18, 128}},
        {D3DFMT_A8L8, {54, 0x80, 182, 0xFF, 18, 0x00, 128, 0xFF}},
        {D3DFMT_A8, {0x80, 0xFF, 0x00, 0xFF}},
        {D3DFMT_X8R8G8B8, {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 128, 128, 128, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        IDirect3DSurface9* s = d.surface(2, 2, c.format);
        // The source pitch is 8, two texels of four bytes, and a null destination rectangle means
        // the whole surface.
        ASSERT_EQ(D3DXLoadSurfaceFromMemory(s, nullptr, nullptr, src, D3DFMT_A8R8G8B8, 8, nullptr, &whole,
                                            D3DX_FILTER_NONE, 0),
                  D3D_OK);
        EXPECT_EQ(null::read_back(s), c.bytes);
        s->Release();
    }

    // 4x2 to 2x1 by box, by point, and into a larger surface without a filter.
    const std::uint32_t wide[8] = {0xFF000000u, 0xFF0000FFu, 0xFF00FF00u, 0xFF00FF00u,
                                   0xFF0000FFu, 0xFF000000u, 0xFF00FF00u, 0xFFFF0000u};
    const RECT all{0, 0, 4, 2};
    IDirect3DSurface9* small = d.surface(2, 1, D3DFMT_A8R8G8B8);
    ASSERT_EQ(D3DXLoadSurfaceFromMemory(small, nullptr, nullptr, wide, D3DFMT_A8R8G8B8, 16, nullptr, &all,
                                        D3DX_FILTER_BOX, 0),
              D3D_OK);
    // The left box holds two black and two blue texels: 510 / 4 = 127.5, rounded up to 0x80. The
    // right one holds three green and one red: 765 / 4 gives 0xBF and 255 / 4 gives 0x40.
    EXPECT_EQ(texelsOf(small), (std::vector<std::uint32_t>{0xFF000080u, 0xFF40BF00u}));
    ASSERT_EQ(D3DXLoadSurfaceFromMemory(small, nullptr, nullptr, wide, D3DFMT_A8R8G8B8, 16, nullptr, &all,
                                        D3DX_FILTER_POINT, 0),
              D3D_OK);
    // Point sampling takes the source texel under the centre of each result texel. For the second
    // that is column 1.5 x 2 = 3 and row 0.5 x 2 = 1, the only red texel in the source.
    EXPECT_EQ(texelsOf(small), (std::vector<std::uint32_t>{0xFF000000u, 0xFFFF0000u}));
    IDirect3DSurface9* big = d.surface(3, 1, D3DFMT_A8R8G8B8);
    // Only the first two texels of the top row are used; the pitch stays 16 because it describes
    // the memory, not the rectangle.
    const RECT two{0, 0, 2, 1};
    ASSERT_EQ(D3DXLoadSurfaceFromMemory(big, nullptr, nullptr, wide, D3DFMT_A8R8G8B8, 16, nullptr, &two,
                                        D3DX_FILTER_NONE, 0),
              D3D_OK);
    // Nothing is stretched without a filter: the two texels land one to one and the third reads 0,
    // alpha included.
    EXPECT_EQ(texelsOf(big), (std::vector<std::uint32_t>{0xFF000000u, 0xFF0000FFu, 0}));

    // From a surface: the copy reads the source through its lock.
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(small, nullptr, nullptr, big, nullptr, &two, D3DX_FILTER_NONE, 0), D3D_OK);
    EXPECT_EQ(texelsOf(small), (std::vector<std::uint32_t>{0xFF000000u, 0xFF0000FFu}));
    // A surface cannot be its own source, even when both rectangles are left null.
    EXPECT_EQ(D3DXLoadSurfaceFromSurface(small, nullptr, nullptr, small, nullptr, nullptr, D3DX_FILTER_NONE, 0),
              D3DERR_INVALIDCALL);
    small->Release();
    big->Release();

    // DXT: blocks copy at the same size; anything needing an encoder is refused.
    IDirect3DSurface9* blocks = d.surface(8, 4, D3DFMT_DXT1);
    // An 8x4 DXT1 picture is two blocks of 8 bytes side by side. The pitch passed below counts the
    // bytes of one row of blocks, not of one row of texels.
    std::uint8_t dxt[16];
    // All sixteen values differ (the last is 45), so a swapped or shifted block would show.
    for (int i = 0; i < 16; ++i) dxt[i] = static_cast<std::uint8_t>(i * 3);
    const RECT eight{0, 0, 8, 4};
    ASSERT_EQ(D3DXLoadSurfaceFromMemory(blocks, nullptr, nullptr, dxt, D3DFMT_DXT1, 16, nullptr, &eight,
                                        D3DX_FILTER_NONE, 0),
              D3D_OK);
    EXPECT_EQ(null::read_back(blocks), std::vector<std::uint8_t>(dxt, dxt + 16));
    EXPECT_EQ(D3DXLoadSurfaceFromMemory(blocks, nullptr, nullptr, wide, D3DFMT_A8R8G8B8, 16, nullptr, &all,
                                        D3DX_FILTER_NONE, 0),
              D3DERR_INVALIDCALL);
    blocks->Release();
}

TEST(D3dxImages, FilterTextureFillsEveryFaceChain) {
    Device d;
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(d.device->CreateCubeTexture(2, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    ASSERT_EQ(cube->GetLevelCount(), 2u);
    // Within a face the blue values are an offset of 40 per face plus 0, 4, 8 and 12. The largest
    // is 5 x 40 + 12 = 212, so nothing spills into green.
    for (DWORD f = 0; f < 6; ++f) {
        D3DLOCKED_RECT r{};
        cube->LockRect(static_cast<D3DCUBEMAP_FACES>(f), 0, &r, nullptr, 0);
        // Rows are stepped in bytes by the locked pitch, which may be wider than two texels, and
        // only then indexed as 32-bit texels.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(r.pBits) + y * r.Pitch)[x] =
                    0xFF000000u | (f * 40 + static_cast<DWORD>(x * 2 + y) * 4);
        cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(f), 0);
    }
    ASSERT_EQ(D3DXFilterTexture(cube, nullptr, 0, D3DX_FILTER_LINEAR), D3D_OK);
    for (DWORD f = 0; f < 6; ++f) {
        IDirect3DSurface9* s = nullptr;
        cube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(f), 1, &s);
        // Halving with the linear filter averages all four texels: (0 + 4 + 8 + 12) / 4 = 6 above
        // the face's own offset, so face 3 gives 126. The offset would expose a chain filled from
        // another face.
        EXPECT_EQ(texelsOf(s), (std::vector<std::uint32_t>{0xFF000000u | (f * 40 + 6)})) << f;
        s->Release();
    }
    // The chain has levels 0 and 1, so 2 is no valid source level.
    EXPECT_EQ(D3DXFilterTexture(cube, nullptr, 2, D3DX_FILTER_LINEAR), D3DERR_INVALIDCALL);
    cube->Release();
}

TEST(D3dxImages, CubeAndVolumeFilesKeepTheirBytes) {
    using namespace dds_fixture;
    Device d;
    DdsSpec cubeSpec = rgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
    cubeSpec.width = cubeSpec.height = 2;
    cubeSpec.mips = 2;
    cubeSpec.caps2 = DDSCAPS2_CUBEMAP | 0xFC00;
    // Each face takes 2 x 2 x 4 = 16 bytes for its top and 4 for its mip. The 120 bytes in all
    // stay below 256, so no payload value repeats.
    const auto cubeFile = ddsFile(cubeSpec, 6 * (16 + 4));
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(D3DXCreateCubeTextureFromFileInMemory(d.device, cubeFile.data(), static_cast<UINT>(cubeFile.size()), &cube),
              D3D_OK);
    IDirect3DSurface9* s = nullptr;
    cube->GetCubeMapSurface(D3DCUBEMAP_FACE_NEGATIVE_Y, 1, &s);  // face 3, level 1
    // The file holds the whole chain of one face before the next face starts. After the 128-byte
    // header, face 3 begins at 3 x 20 and its mip 16 bytes further, ending where face 4 begins.
    EXPECT_EQ(null::read_back(s), std::vector<std::uint8_t>(cubeFile.begin() + 128 + 3 * 20 + 16,
                                                            cubeFile.begin() + 128 + 4 * 20));
    s->Release();
    cube->Release();
    IDirect3DVolumeTexture9* volume = nullptr;
    // A well-formed cube file is still refused by the volume loader; the opposite mix-up is
    // checked further down.
    EXPECT_EQ(D3DXCreateVolumeTextureFromFileInMemory(d.device, cubeFile.data(), static_cast<UINT>(cubeFile.size()),
                                                      &volume),
              D3DXERR_INVALIDDATA);

    DdsSpec volSpec = rgb(8, 0xFF, 0, 0, 0);
    // Replaces the colour flag that `rgb` sets; the 8 bits and the red mask 0xFF stay and describe
    // the luminance.
    volSpec.pfFlags = 0x20000;  // L8
    volSpec.width = volSpec.height = 2;
    volSpec.depth = 2;
    volSpec.caps2 = DDSCAPS2_VOLUME;
    const auto volFile = ddsFile(volSpec, 8);
    ASSERT_EQ(D3DXCreateVolumeTextureFromFileInMemory(d.device, volFile.data(), static_cast<UINT>(volFile.size()),
                                                      &volume),
              D3D_OK);
    D3DLOCKED_BOX box{};
    ASSERT_EQ(volume->LockBox(0, &box, nullptr, D3DLOCK_READONLY), D3D_OK);
    const auto* bits = static_cast<const std::uint8_t*>(box.pBits);
    // Slices and rows are found through the returned pitches, which may include padding. The
    // payload counts up from 1 with x fastest, then y, then z, so the last texel is 1 + 4 + 2 + 1
    // = 8.
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                EXPECT_EQ(bits[z * box.SlicePitch + y * box.RowPitch + x], 1 + z * 4 + y * 2 + x);
    volume->UnlockBox(0);
    volume->Release();
    EXPECT_EQ(D3DXCreateCubeTextureFromFileInMemory(d.device, volFile.data(), static_cast<UINT>(volFile.size()), &cube),
              D3DXERR_INVALIDDATA);

    // A DXT file made smaller needs an encoder: refused, nothing made.
    DdsSpec dxt;
    // The spec defaults to DXT1 with one level, so 8x8 is four blocks of 8 bytes, the 32 asked for
    // below.
    dxt.width = dxt.height = 8;
    const auto dxtFile = ddsFile(dxt, 32);
    IDirect3DTexture9* t = nullptr;
    // D3DFMT_UNKNOWN keeps the file's own DXT1, so going from 8x8 to 4x4 would mean encoding
    // blocks again.
    EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(d.device, dxtFile.data(), static_cast<UINT>(dxtFile.size()), 4, 4, 0,
                                                  0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                  nullptr, nullptr, &t),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(t, nullptr);
    // Decoded instead into A8R8G8B8, it scales.
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(d.device, dxtFile.data(), static_cast<UINT>(dxtFile.size()), 4, 4, 1,
                                                  0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                  nullptr, nullptr, &t),
              D3D_OK);
    D3DSURFACE_DESC desc{};
    t->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 4u);
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
    t->Release();
}

}  // namespace d3dx_texture_test
