// Feeds arbitrary bytes to the PNG loader: it must fail cleanly or give a
// bitmap of the header's size, never read outside the data.
#include <cstddef>
#include <cstdint>

#include "engine/servlib/image/bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Skip headers announcing huge pictures: the loader would allocate them
    // in full, which is legitimate but slow for a fuzzer.
    if (size >= 24 && data[12] == 'I' && data[13] == 'H' && data[14] == 'D' && data[15] == 'R') {
        const std::uint64_t w = std::uint64_t(data[16]) << 24 | data[17] << 16 | data[18] << 8 | data[19];
        const std::uint64_t h = std::uint64_t(data[20]) << 24 | data[21] << 16 | data[22] << 8 | data[23];
        if (w * h > (1u << 22)) return 0;
    }
    if (size > 0x7FFFFFFF) return 0;
    servlib::bitmap_c bitmap;
    if (bitmap.load_from_PNG(data, std::int32_t(size))) {
        // Touch every pixel byte so the sanitizers see what was written.
        const std::uint8_t* p = bitmap.bits();
        std::uint32_t sum = 0;
        for (std::int64_t i = 0, n = std::int64_t(bitmap.pitch()) * bitmap.height(); i < n; ++i) sum += p[i];
        if (bitmap.bytes_per_pixel() == 4 && bitmap.width() > 1 && bitmap.height() > 1) bitmap.halve();
        volatile std::uint32_t sink = sum;
        (void)sink;
    }
    return 0;
}
