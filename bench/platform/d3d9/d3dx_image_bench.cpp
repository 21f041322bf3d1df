// D3DX images on the null device: a 256 x 256 DXT1 DDS with its mip chain
// made into a texture, against a plain copy of the file's bytes; the DXT1
// decoder's throughput against libsquish's decoder of the same blocks and a
// copy of the decoded size.
#include "platform/d3d9/d3dx_image.h"
#include "platform/image/dxt_decode.h"
#include "platform/d3d9/null_device.h"

#include <benchmark/benchmark.h>
#include <squish.h>

#include <cstring>
#include <vector>

namespace {

// Keep this a power of two and at least 4: the level loop halves it down to 1, and the decode
// benchmarks walk the top level in whole 4 x 4 blocks.
constexpr unsigned kBenchSide = 256;

// A DXT1 DDS of kBenchSide with every level, block bytes from a fixed pattern.
std::vector<std::uint8_t> benchDds() {
    std::size_t payload = 0;
    unsigned levels = 0;
    // Sides are rounded up to whole blocks of 8 bytes, so the levels of side 2 and 1 still take
    // one block each. For 256 this gives 9 levels and 5463 blocks, 43704 bytes after the 128 of
    // magic and header.
    for (unsigned s = kBenchSide; s >= 1; s /= 2, ++levels) payload += ((s + 3) / 4) * ((s + 3) / 4) * 8;
    std::vector<std::uint8_t> v(128 + payload, 0);
    // Writes the value low byte first, as DDS fields are stored, whatever the byte order of the
    // host.
    const auto put = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) v[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put(0, 0x20534444u);  // "DDS "
    put(4, 124);
    put(8, 0x1007 | platform::DDSD_MIPMAPCOUNT);
    put(12, kBenchSide);
    put(16, kBenchSide);
    put(28, levels);
    put(76, 32);
    put(80, 0x4);
    put(84, 0x31545844u);  // "DXT1"
    // Keeps bits 24 to 31 of the product, so byte 128 becomes 27. The pattern depends on the index
    // alone, which gives both decoders identical blocks in every run.
    for (std::size_t i = 128; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
    return v;
}

struct BenchDevice {
    platform::IDirect3D9* d3d = nullptr;
    platform::IDirect3DDevice9* device = nullptr;
    BenchDevice() {
        platform::d3d9null::reset();
        d3d = platform::Direct3DCreate9(platform::D3D_SDK_VERSION);
        platform::D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = pp.BackBufferHeight = 8;
        pp.BackBufferFormat = platform::D3DFMT_X8R8G8B8;
        pp.Windowed = 1;
        d3d->CreateDevice(0, platform::D3DDEVTYPE_HAL, nullptr, 0, &pp, &device);
    }
    // The device is null when its creation failed, which the benchmark reports as an error. It is
    // released before the interface that made it.
    ~BenchDevice() {
        if (device) device->Release();
        d3d->Release();
    }
};

void BM_DdsTextureWithMips(benchmark::State& state) {
    BenchDevice b;
    if (!b.device) return state.SkipWithError("no device");
    const auto file = benchDds();
    for (auto _ : state) {
        platform::IDirect3DTexture9* t = nullptr;
        platform::D3DXCreateTextureFromFileInMemoryEx(b.device, file.data(), static_cast<platform::UINT>(file.size()),
                                                      0, 0, 0, 0, platform::D3DFMT_UNKNOWN, platform::D3DPOOL_MANAGED,
                                                      platform::D3DX_DEFAULT, platform::D3DX_DEFAULT, 0, nullptr,
                                                      nullptr, &t);
        benchmark::DoNotOptimize(t);
        // The release and the clearing of the log are timed along with the creation. Without them
        // textures and logged calls could pile up over the iterations.
        if (t) t->Release();
        platform::d3d9null::call_log().clear();
    }
    // Counts the bytes of the file, header included, as the plain copy does, so the two rates
    // compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_DdsTextureWithMips);

void BM_DdsFileCopy(benchmark::State& state) {
    const auto file = benchDds();
    std::vector<std::uint8_t> copy(file.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), file.data(), file.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_DdsFileCopy);

void BM_Dxt1Decode(benchmark::State& state) {
    const auto file = benchDds();
    std::vector<std::uint32_t> texels(kBenchSide * kBenchSide);
    for (auto _ : state) {
        // Only the top level is decoded: the source starts past the 128 header bytes, and a row of
        // 64 blocks takes 512 bytes.
        platform::DxtDecodeRect(texels.data(), kBenchSide * 4, kBenchSide, kBenchSide, 0, 0, file.data() + 128,
                                kBenchSide / 4 * 8, platform::DXT_FORMAT_DXT1);
        benchmark::ClobberMemory();
    }
    // The rate is in decoded bytes, 262144 a pass, the same figure as in the libsquish and copy
    // benchmarks.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * texels.size() * 4));
}
BENCHMARK(BM_Dxt1Decode);

// Block by block on this thread (libsquish's whole-image call spreads the
// blocks over OpenMP threads, which would not compare like with like).
void BM_Dxt1DecodeSquish(benchmark::State& state) {
    const auto file = benchDds();
    std::vector<std::uint8_t> texels(kBenchSide * kBenchSide * 4);
    for (auto _ : state) {
        // Runs on through the block rows without a reset, since the blocks lie one after another:
        // 4096 steps of 8 bytes cover the top level exactly.
        const std::uint8_t* block = file.data() + 128;
        for (unsigned by = 0; by < kBenchSide; by += 4)
            for (unsigned bx = 0; bx < kBenchSide; bx += 4, block += 8) {
                std::uint8_t rgba[64];
                squish::Decompress(rgba, block, squish::kDxt1);
                // Decompress yields 16 packed RGBA texels, so each 16-byte row goes to its own
                // image line. With by 4, bx 8 and row 1 the target is byte (5 * 256 + 8) * 4 =
                // 5152.
                for (unsigned row = 0; row < 4; ++row)
                    std::memcpy(&texels[((by + row) * kBenchSide + bx) * 4], rgba + row * 16, 16);
            }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * texels.size()));
}
BENCHMARK(BM_Dxt1DecodeSquish);

void BM_DecodedSizeCopy(benchmark::State& state) {
    std::vector<std::uint32_t> from(kBenchSide * kBenchSide, 7), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size() * 4);
        // Lets the pointer escape, so that the clobber below forces the copied bytes to be
        // written.
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * from.size() * 4));
}
BENCHMARK(BM_DecodedSizeCopy);

}  // namespace
