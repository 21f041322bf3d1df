// Decodes a rectangle of a DXT image made of fuzzer bytes: the first bytes
// choose the format, the image size in blocks and the rectangle; the rest are
// the blocks. Only the rectangle may be written and only the blocks read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/servlib/image/bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 7) return 0;
    const std::uint32_t formats[] = {servlib::dxt_format_dxt1, servlib::dxt_format_dxt3, servlib::dxt_format_dxt5};
    const std::uint32_t format = formats[data[0] % 3];
    const int blocks_w = 1 + data[1] % 16, blocks_h = 1 + data[2] % 16;
    const int image_w = blocks_w * 4, image_h = blocks_h * 4;
    const int x = data[3] % image_w, y = data[4] % image_h;
    const int w = 1 + data[5] % (image_w - x), h = 1 + data[6] % (image_h - y);
    const std::size_t block_bytes = format == servlib::dxt_format_dxt1 ? 8 : 16;
    const std::size_t src_pitch = std::size_t(blocks_w) * block_bytes;
    const std::size_t needed = src_pitch * std::size_t(blocks_h);
    if (size - 7 < needed) return 0;
    // An exact-size copy, so reading past the blocks is caught.
    std::vector<std::uint8_t> blocks(data + 7, data + 7 + needed);
    std::vector<std::uint32_t> out(std::size_t(w) * h);
    servlib::decode_dxt_rect(out.data(), w * 4, w, h, x, y, blocks.data(), std::int32_t(src_pitch), format);
    return 0;
}
