// A 256 x 256 thumbnail saved as PNG through D3DXSaveSurfaceToFileInMemory
// against libpng's own simplified writer on the same pixels: the surface
// read, the conversion and the blob should cost little beside the encoding.
#include "platform/d3d9/d3dx_save.h"
#include "platform/d3d9/null_device.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace platform;

namespace {

constexpr UINT kSide = 256;

// Packs opaque ARGB from the position alone, so both benchmarks encode the same picture. At x 100,
// y 50 red is 700 % 256 = 188, green 150 and blue 100 ^ 50 = 86, giving 0xFFBC9656.
std::uint32_t save_bench_texel(UINT x, UINT y) { return 0xFF000000u | (x * 7 % 256) << 16 | (y * 3 % 256) << 8 | ((x ^ y) & 0xFF); }

void BM_SaveSurfacePng(benchmark::State& state) {
    d3d9null::reset();
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = pp.BackBufferHeight = 8;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.Windowed = TRUE;
    IDirect3DDevice9* device = nullptr;
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0, &pp, &device);
    IDirect3DSurface9* surface = nullptr;
    device->CreateOffscreenPlainSurface(kSide, kSide, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &surface, nullptr);
    D3DLOCKED_RECT locked{};
    // The surface is filled once, before the timed loop, and must be unlocked again before it is
    // saved.
    surface->LockRect(&locked, nullptr, 0);
    for (UINT y = 0; y < kSide; ++y)
        for (UINT x = 0; x < kSide; ++x) {
            const std::uint32_t t = save_bench_texel(x, y);
            // Rows are placed by the pitch the lock returned, which may exceed the 1024 bytes of
            // 256 texels.
            std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * static_cast<UINT>(locked.Pitch) + x * 4, &t, 4);
        }
    surface->UnlockRect();
    for (auto _ : state) {
        ID3DXBuffer* blob = nullptr;
        D3DXSaveSurfaceToFileInMemory(&blob, D3DXIFF_PNG, surface, nullptr, nullptr);
        benchmark::DoNotOptimize(blob->GetBufferPointer());
        // Each save hands out a new buffer, so it is released within the iteration and its release
        // is timed too.
        blob->Release();
    }
    surface->Release();
    device->Release();
    d3d->Release();
}
BENCHMARK(BM_SaveSurfacePng);

void BM_LibpngWriteToMemory(benchmark::State& state) {
    std::vector<std::uint8_t> rgb(kSide * kSide * 3);
    for (UINT y = 0; y < kSide; ++y)
        for (UINT x = 0; x < kSide; ++x) {
            const std::uint32_t t = save_bench_texel(x, y);
            std::uint8_t* p = &rgb[(y * kSide + x) * 3];
            // Splits the texel into red, green, blue byte order for PNG_FORMAT_RGB and drops the
            // constant alpha.
            p[0] = static_cast<std::uint8_t>(t >> 16);
            p[1] = static_cast<std::uint8_t>(t >> 8);
            p[2] = static_cast<std::uint8_t>(t);
        }
    // 266240 bytes, well above the 196608 of raw pixels, so that even poorly compressed output
    // fits.
    std::vector<std::uint8_t> out(kSide * kSide * 4 + 4096);
    for (auto _ : state) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = kSide;
        image.height = kSide;
        image.format = PNG_FORMAT_RGB;
        // Set afresh each pass because the call takes the capacity here and overwrites it with the
        // size written.
        png_alloc_size_t size = out.size();
        png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr);
        benchmark::DoNotOptimize(size);
    }
}
BENCHMARK(BM_LibpngWriteToMemory);

}  // namespace
