// PNG decode against libpng's own simplified reader, halving, and Lanczos
// resampling of a 1024 x 1024 picture.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstring>
#include <vector>

#include <zlib.h>

#include "engine/servlib/image/bitmap.h"
#include "engine/servlib/servlib.h"

namespace {

// Measures bitmap_c on synthetic pictures. make_rgba yields the same pixels for the same size;
// png_file encodes them once with libpng for both decode benchmarks, while picture copies them
// straight into a bitmap for the halving and resampling runs. Inputs are prepared before the timed
// loop or with the clock paused, and the reported rates count uncompressed pixels, not file bytes.
// The last benchmark assembles tiny PNG files by hand through chunk and header_file and times
// load_from_PNG on them.
constexpr int kSide = 1024;

// A picture that compresses like a real one: smooth gradients with noise.
std::vector<std::uint8_t> make_rgba(int w, int h) {
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
    std::uint32_t x = 1;
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w; ++i) {
            // Unsigned arithmetic wraps modulo 2^32, and the fixed seed keeps runs comparable. The
            // noise comes from the top bits because the low bits of such a generator repeat after
            // short cycles.
            x = x * 1664525u + 1013904223u;
            std::uint8_t* p = &rgba[(std::size_t(y) * w + i) * 4];
            // i / 4 reaches 255 at i = 1023, so noise of 0 to 7 can pass the byte range: 255 + 7 =
            // 262 is stored as 6.
            p[0] = std::uint8_t(i / 4 + (x >> 29));
            p[1] = std::uint8_t(y / 4 + (x >> 28 & 3));
            p[2] = std::uint8_t((i + y) / 8);
            p[3] = std::uint8_t(255 - (x >> 30));
        }
    return rgba;
}

const std::vector<std::uint8_t>& png_file() {
    // Filled on the first call only. Google Benchmark may enter a benchmark function several times
    // while it settles the iteration count, and later entries reuse this file.
    static const std::vector<std::uint8_t> file = [] {
        const auto rgba = make_rgba(kSide, kSide);
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = kSide;
        image.height = kSide;
        image.format = PNG_FORMAT_RGBA;
        png_alloc_size_t size = 0;
        // With a null buffer libpng only reports the size needed, which sizes the vector for the
        // second, real write.
        png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
        std::vector<std::uint8_t> out(size);
        png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr);
        // The second call sets size to the bytes really written, so the vector is cut to the exact
        // file length.
        out.resize(size);
        return out;
    }();
    return file;
}

servlib::bitmap_c picture() {
    servlib::bitmap_c b;
    const auto rgba = make_rgba(kSide, kSide);
    b.create_32(kSide, kSide);
    // One flat copy of 1024 * 1024 * 4 = 4194304 bytes: it relies on the rows lying back to back,
    // without padding.
    std::memcpy(b.bits(), rgba.data(), rgba.size());
    return b;
}

void BM_LoadFromPNG(benchmark::State& state) {
    const auto& file = png_file();
    servlib::bitmap_c b;
    for (auto _ : state) {
        if (!b.load_from_PNG(file.data(), std::int32_t(file.size()))) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(b.bits());
    }
    // Counts decoded pixels, 4 MiB per iteration, as the libpng benchmark does, so the two rates
    // compare directly.
    state.SetBytesProcessed(state.iterations() * std::int64_t(kSide) * kSide * 4);
}
BENCHMARK(BM_LoadFromPNG)->Unit(benchmark::kMillisecond);

void BM_LibpngSimplifiedReader(benchmark::State& state) {
    const auto& file = png_file();
    std::vector<std::uint8_t> pixels(std::size_t(kSide) * kSide * 4);
    for (auto _ : state) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, file.data(), file.size());
        // Must follow the begin call, which fills in the format found in the file; setting it here
        // asks for BGRA output, 4 bytes per pixel as the buffer expects.
        image.format = PNG_FORMAT_BGRA;
        if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(kSide) * kSide * 4);
}
BENCHMARK(BM_LibpngSimplifiedReader)->Unit(benchmark::kMillisecond);

// In place on a bitmap of its own (the picture is restored outside the timing).
void BM_HalveInPlace(benchmark::State& state) {
    const servlib::bitmap_c source = picture();
    for (auto _ : state) {
        state.PauseTiming();
        servlib::bitmap_c b;
        // halve changes the bitmap itself, so each iteration needs a full-size one again.
        b.create_32(kSide, kSide);
        std::memcpy(b.bits(), source.bits(), std::size_t(kSide) * kSide * 4);
        state.ResumeTiming();
        b.halve();
        benchmark::DoNotOptimize(b.bits());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(kSide) * kSide * 4);
}
BENCHMARK(BM_HalveInPlace)->Unit(benchmark::kMicrosecond);

// A shared picture: the halved copy goes to a fresh core.
void BM_HalveShared(benchmark::State& state) {
    const servlib::bitmap_c source = picture();
    for (auto _ : state) {
        // The copy is part of the measured time. source stays alive and keeps its hold on the
        // pixels, so halve can't work in place here.
        servlib::bitmap_c b = source;
        b.halve();
        benchmark::DoNotOptimize(b.bits());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(kSide) * kSide * 4);
}
BENCHMARK(BM_HalveShared)->Unit(benchmark::kMicrosecond);

void BM_Resample(benchmark::State& state) {
    const servlib::bitmap_c source = picture();
    const int side = int(state.range(0));
    const int filter = int(state.range(1));
    servlib::bitmap_c dst;
    for (auto _ : state) {
        source.resample(dst, side, side, filter);
        benchmark::DoNotOptimize(dst.bits());
    }
    // Items are destination pixels, 490000 for side 700 and 2250000 for side 1500, which makes the
    // down and up runs comparable.
    state.SetItemsProcessed(state.iterations() * std::int64_t(side) * side);
}
// Lanczos3 (7) down and up, and cubic (4) and linear (3) for comparison.
BENCHMARK(BM_Resample)->Args({700, 7})->Args({1500, 7})->Args({700, 4})->Args({700, 3})->Unit(benchmark::kMillisecond);

// Files of a few bytes that claim huge pictures: refused before anything is
// allocated for them. Run under `ulimit -v 262144` to see that nothing large
// is asked for.
std::vector<std::uint8_t> chunk(const char* type, const std::vector<std::uint8_t>& data, std::uint32_t length) {
    std::vector<std::uint8_t> out;
    // PNG stores integers high byte first: 13 becomes 00 00 00 0D. length is passed apart from
    // data, so a chunk can state another size than it carries.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(length >> shift));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The checksum covers the type and the data but not the length field, hence the skip of 4
    // bytes.
    const std::uint32_t crc = std::uint32_t(::crc32(0, out.data() + 4, uInt(out.size() - 4)));
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(crc >> shift));
    return out;
}

std::vector<std::uint8_t> header_file(std::uint32_t side, int color_type) {
    std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // Width and height are both side, split high byte first: 20000 is 0x4E20, giving 00 00 4E 20.
    // Then come bit depth 8, the color type, and zero for compression, filter and interlace.
    const std::vector<std::uint8_t> ihdr = {std::uint8_t(side >> 24), std::uint8_t(side >> 16), std::uint8_t(side >> 8),
                                            std::uint8_t(side),       std::uint8_t(side >> 24), std::uint8_t(side >> 16),
                                            std::uint8_t(side >> 8),  std::uint8_t(side),       8,
                                            std::uint8_t(color_type), 0,                        0,
                                            0};
    const auto head = chunk("IHDR", ihdr, 13);
    file.insert(file.end(), head.begin(), head.end());
    return file;
}

void BM_RefuseClaimedPicture(benchmark::State& state) {
    std::vector<std::uint8_t> file;
    if (state.range(0) == 0) {
        // 20000 x 20000 RGB with a few bytes of image data.
        file = header_file(20000, PNG_COLOR_TYPE_RGB);
        const std::vector<std::uint8_t> idat = {0x78, 0x9C, 0x63, 0x60, 0x00, 0x00, 0x00, 0x04, 0x00, 0x01};
        const auto data = chunk("IDAT", idat, std::uint32_t(idat.size()));
        file.insert(file.end(), data.begin(), data.end());
    } else {
        // 6 x 6 palette, then a chunk header claiming 0x7A000300 bytes of sPLT.
        file = header_file(6, PNG_COLOR_TYPE_PALETTE);
        // The file ends right after the chunk type, with neither data nor checksum: 41 bytes in
        // all.
        file.insert(file.end(), {0x7A, 0x00, 0x03, 0x00, 's', 'P', 'L', 'T'});
    }
    // Messages sent to the hook are dropped, so printing doesn't enter the timing. The hook stays
    // set after this benchmark returns.
    servlib::debug_print_hook = [](const char*) {};
    for (auto _ : state) {
        servlib::bitmap_c b;
        benchmark::DoNotOptimize(b.load_from_PNG(file.data(), std::int32_t(file.size())));
    }
}
BENCHMARK(BM_RefuseClaimedPicture)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
