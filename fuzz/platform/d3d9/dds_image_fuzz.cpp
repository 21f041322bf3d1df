// DDS files from arbitrary bytes: every level the reader accepts lies inside
// the data (each byte of it is read, so the sanitizer sees an overrun), and
// the level sizes follow the header.
#include "platform/d3d9/d3dx_image.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::DdsImage img;
    if (platform::FAILED(platform::DdsRead(data, size, &img))) return 0;
    unsigned sum = 0;
    for (const auto& level : img.levels) {
        if (level.offset < 128 || level.offset > size || level.bytes > size - level.offset) __builtin_trap();
        if (level.bytes != static_cast<std::size_t>(level.rowBytes) * level.rows * level.depth) __builtin_trap();
        for (std::size_t i = 0; i < level.bytes; ++i) sum += data[level.offset + i];
    }
    if (img.levels.size() != static_cast<std::size_t>(img.info.MipLevels) * img.faces) __builtin_trap();
    return static_cast<int>(sum & 0);
}
