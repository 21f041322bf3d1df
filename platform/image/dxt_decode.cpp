/*
 * Turns the blocks under a rectangle of a DXT image into 32-bit pixels. DxtDecodeRect walks the 4
 * by 4 blocks that overlap the rectangle, has decode_block expand each one whole into a 16-pixel
 * scratch array, and copies out the part inside the rectangle. decode_block works out the alpha
 * values for the format and takes the colours from decode_colours, which the three formats share.
 * No state outlives a call.
 */
#include "platform/image/dxt_decode.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace dxt_decode_detail {

inline std::uint32_t bgra(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return b | g << 8 | r << 16 | a << 24;
}

// The four colours of a colour block as 0xAARRGGBB values, and its 32 index
// bits (2 per pixel, pixel 0 lowest).
std::uint32_t decode_colours(const std::uint8_t* block, bool dxt1, std::uint32_t colours[4]) {
    const std::uint32_t c0 = block[0] | std::uint32_t(block[1]) << 8;
    const std::uint32_t c1 = block[2] | std::uint32_t(block[3]) << 8;
    // 5-6-5 widened to 8 bits by replicating the top bits.
    std::uint32_t r[4], g[4], b[4];
    const std::uint32_t r0 = c0 >> 11, g0 = (c0 >> 5) & 63, b0 = c0 & 31;
    const std::uint32_t r1 = c1 >> 11, g1 = (c1 >> 5) & 63, b1 = c1 & 31;
    // A full 5-bit 31 gives 31 * 8 + 31 / 4 = 255 and a full 6-bit 63 gives 63 * 4 + 63 / 16 =
    // 255, so white stays white.
    r[0] = r0 * 8 + r0 / 4, g[0] = g0 * 4 + g0 / 16, b[0] = b0 * 8 + b0 / 4;
    r[1] = r1 * 8 + r1 / 4, g[1] = g1 * 4 + g1 / 16, b[1] = b1 * 8 + b1 / 4;
    colours[0] = bgra(r[0], g[0], b[0], 255);
    colours[1] = bgra(r[1], g[1], b[1], 255);
    // The raw 16-bit values are compared, not the widened colours, and equal values take this
    // branch. DXT3 and DXT5 blocks use four opaque colours whatever the order.
    if (dxt1 && c0 <= c1) {
        colours[2] = bgra((r[0] + r[1]) / 2, (g[0] + g[1]) / 2, (b[0] + b[1]) / 2, 255);
        colours[3] = 0;  // black, transparent
    } else {
        colours[2] = bgra((2 * r[0] + r[1]) / 3, (2 * g[0] + g[1]) / 3, (2 * b[0] + b[1]) / 3, 255);
        colours[3] = bgra((r[0] + 2 * r[1]) / 3, (g[0] + 2 * g[1]) / 3, (b[0] + 2 * b[1]) / 3, 255);
    }
    return block[4] | std::uint32_t(block[5]) << 8 | std::uint32_t(block[6]) << 16 | std::uint32_t(block[7]) << 24;
}

// The 16 pixels of one block, row by row.
void decode_block(const std::uint8_t* block, std::uint32_t format, std::uint32_t out[16]) {
    std::uint8_t alpha[16];
    bool has_alpha = true;
    // In the 16-byte formats the alpha half comes first.
    const std::uint8_t* colour_block = block + 8;
    if (format == DXT_FORMAT_DXT3) {
        // 4-bit values, low nibble first, widened as a * 17.
        for (int i = 0; i < 8; ++i) {
            alpha[2 * i] = std::uint8_t((block[i] & 15) * 17);
            alpha[2 * i + 1] = std::uint8_t((block[i] >> 4) * 17);
        }
    } else if (format == DXT_FORMAT_DXT5) {
        const std::uint32_t a0 = block[0], a1 = block[1];
        std::uint32_t table[8] = {a0, a1};
        // The order of the end points picks the table: a0 = 255, a1 = 0 gives six steps from 218
        // down to 36, otherwise there are four steps plus fixed 0 and 255.
        if (a0 > a1) {
            for (std::uint32_t i = 1; i <= 6; ++i) table[i + 1] = ((7 - i) * a0 + i * a1) / 7;
        } else {
            for (std::uint32_t i = 1; i <= 4; ++i) table[i + 1] = ((5 - i) * a0 + i * a1) / 5;
            table[6] = 0;
            table[7] = 255;
        }
        // Two 24-bit runs of eight 3-bit indices.
        for (int run = 0; run < 2; ++run) {
            // The runs start at bytes 2 and 5, and each covers two rows of pixels.
            const std::uint8_t* p = block + 2 + 3 * run;
            const std::uint32_t bits = p[0] | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
            for (int i = 0; i < 8; ++i) alpha[8 * run + i] = std::uint8_t(table[(bits >> (3 * i)) & 7]);
        }
    } else {
        // alpha stays unset here, so has_alpha must keep the loop below from reading it.
        has_alpha = false;
        colour_block = block;
    }

    std::uint32_t colours[4];
    const std::uint32_t indices = decode_colours(colour_block, format == DXT_FORMAT_DXT1, colours);
    for (int i = 0; i < 16; ++i) {
        const std::uint32_t c = colours[(indices >> (2 * i)) & 3];
        out[i] = has_alpha ? (c & 0x00FFFFFFu) | std::uint32_t(alpha[i]) << 24 : c;
    }
}

}  // namespace dxt_decode_detail

using namespace dxt_decode_detail;

void DxtDecodeRect(void* dst, std::int32_t dst_pitch, std::int32_t width, std::int32_t height, std::int32_t x,
                     std::int32_t y, const void* src, std::int32_t src_pitch, std::uint32_t format) {
    if (dst == nullptr || src == nullptr || width <= 0 || height <= 0 || x < 0 || y < 0) return;
    std::size_t block_bytes;
    switch (format) {
        case DXT_FORMAT_DXT1: block_bytes = 8; break;
        case DXT_FORMAT_DXT3: case DXT_FORMAT_DXT5: block_bytes = 16; break;
        default: return;
    }
    // The sums are 64-bit, so that x + width cannot overflow near the 32-bit limit.
    const std::int64_t x_end = std::int64_t(x) + width;  // one past the last column
    const std::int64_t y_end = std::int64_t(y) + height;
    auto* out = static_cast<std::uint8_t*>(dst);
    const auto* blocks = static_cast<const std::uint8_t*>(src);

    std::uint32_t pixels[16];
    // For y = 5 and height = 6, y_end is 11 and block rows 1 and 2 are visited, giving rows 5 to 7
    // and then 8 to 10.
    for (std::int64_t by = y / 4; by * 4 < y_end; ++by) {
        // Rows of this block row that lie in the rectangle.
        const std::int64_t row0 = std::max<std::int64_t>(by * 4, y);
        const std::int64_t row1 = std::min<std::int64_t>(by * 4 + 4, y_end);
        const std::uint8_t* block_row = blocks + by * std::int64_t(src_pitch);
        for (std::int64_t bx = x / 4; bx * 4 < x_end; ++bx) {
            const std::int64_t col0 = std::max<std::int64_t>(bx * 4, x);
            const std::int64_t col1 = std::min<std::int64_t>(bx * 4 + 4, x_end);
            decode_block(block_row + bx * std::int64_t(block_bytes), format, pixels);
            for (std::int64_t py = row0; py < row1; ++py) {
                std::uint8_t* line = out + (py - y) * std::int64_t(dst_pitch) + (col0 - x) * 4;
                // With x = 5 and a wide rectangle the first block copies its columns 1 to 3, since
                // col0 - bx * 4 = 1.
                std::memcpy(line, pixels + (py - by * 4) * 4 + (col0 - bx * 4), std::size_t(col1 - col0) * 4);
            }
        }
    }
}

}  // namespace platform
