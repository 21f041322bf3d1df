// The DXT decoder against an outside one (libsquish): every texel of DXT1,
// DXT3 and DXT5 blocks, from seeded random bytes and from the blocks that
// choose each decoding mode, agrees within 1 per channel.
#include "platform/image/dxt_decode.h"

#include <gtest/gtest.h>
#include <squish.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

struct DxtKind {
    const char* name;
    std::uint32_t format;  // ours
    int squishFlags;
    std::size_t blockBytes;
};

constexpr DxtKind kDxtKinds[] = {
    {"DXT1", platform::DXT_FORMAT_DXT1, squish::kDxt1, 8},
    {"DXT3", platform::DXT_FORMAT_DXT3, squish::kDxt3, 16},
    {"DXT5", platform::DXT_FORMAT_DXT5, squish::kDxt5, 16},
};

// Blocks that pick every mode: colour c0 > c1 (four colours) and c0 <= c1
// (three and transparent black), equal end points, the extremes; alpha
// a0 > a1 (eight values) and a0 <= a1 (six, then 0 and 255). The colour
// half is the last 8 bytes of a 16-byte block.
std::vector<std::vector<std::uint8_t>> modeBlocks(std::size_t blockBytes) {
    const std::array<std::array<std::uint8_t, 8>, 6> colours = {{
        {0x1F, 0xF8, 0xE0, 0x07, 0xE4, 0x1B, 0x4E, 0xB1},  // c0 > c1: every index 0..3
        {0xE0, 0x07, 0x1F, 0xF8, 0xE4, 0x1B, 0x4E, 0xB1},  // c0 < c1: index 3 transparent
        {0x55, 0xAD, 0x55, 0xAD, 0xFF, 0x00, 0xAA, 0x55},  // c0 == c1
        {0xFF, 0xFF, 0x00, 0x00, 0x1B, 0x1B, 0x1B, 0x1B},  // white to black
        {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // c0 < c1, all transparent
        {0x10, 0x84, 0x08, 0x42, 0x00, 0x55, 0xAA, 0xFF},  // mid greys
    }};
    const std::array<std::array<std::uint8_t, 8>, 4> alphas = {{
        {0xF0, 0x10, 0x88, 0xC6, 0xFA, 0x05, 0x39, 0x77},  // a0 > a1: eight values
        {0x10, 0xF0, 0x88, 0xC6, 0xFA, 0x05, 0x39, 0x77},  // a0 < a1: six, then 0 and 255
        {0x80, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // a0 == a1
        {0xFF, 0x00, 0x24, 0x92, 0x49, 0x24, 0x92, 0x49},  // opaque to clear
    }};
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& c : colours) {
        if (blockBytes == 8) {
            out.emplace_back(c.begin(), c.end());
            continue;
        }
        for (const auto& a : alphas) {
            std::vector<std::uint8_t> block(a.begin(), a.end());
            block.insert(block.end(), c.begin(), c.end());
            out.push_back(std::move(block));
        }
    }
    return out;
}

TEST(DxtDecodeAgainstSquish, EveryTexelWithinOne) {
    for (const DxtKind& kind : kDxtKinds) {
        SCOPED_TRACE(kind.name);
        std::vector<std::vector<std::uint8_t>> blocks = modeBlocks(kind.blockBytes);
        std::mt19937 random(0x5D1);
        for (int k = 0; k < 4000; ++k) {
            std::vector<std::uint8_t> block(kind.blockBytes);
            for (std::uint8_t& b : block) b = static_cast<std::uint8_t>(random());
            blocks.push_back(std::move(block));
        }
        int compared = 0;
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            std::uint8_t ours[16 * 4];  // blue, green, red, alpha
            std::uint8_t theirs[16 * 4];  // red, green, blue, alpha
            platform::DxtDecodeRect(ours, 16, 4, 4, 0, 0, blocks[b].data(), static_cast<std::int32_t>(kind.blockBytes),
                                    kind.format);
            squish::Decompress(theirs, blocks[b].data(), kind.squishFlags);
            for (int t = 0; t < 16; ++t) {
                const int o[4] = {ours[4 * t + 2], ours[4 * t + 1], ours[4 * t], ours[4 * t + 3]};
                for (int c = 0; c < 4; ++c) {
                    ++compared;
                    ASSERT_LE(std::abs(o[c] - theirs[4 * t + c]), 1)
                        << "block " << b << " texel " << t << " channel " << "rgba"[c] << ": ours " << o[c]
                        << ", libsquish " << int(theirs[4 * t + c]);
                }
            }
        }
        EXPECT_EQ(compared, static_cast<int>(blocks.size()) * 64);
    }
}

// A 12 x 8 image (three by two blocks) decoded as a rectangle that starts
// inside a block: the texels are those of the whole image's decode.
TEST(DxtDecodeAgainstSquish, RectanglesCutFromTheImage) {
    for (const DxtKind& kind : kDxtKinds) {
        SCOPED_TRACE(kind.name);
        std::mt19937 random(77);
        std::vector<std::uint8_t> image(6 * kind.blockBytes);
        for (std::uint8_t& b : image) b = static_cast<std::uint8_t>(random());
        std::vector<std::uint8_t> theirs(12 * 8 * 4);
        squish::DecompressImage(theirs.data(), 12, 8, image.data(), kind.squishFlags);
        std::vector<std::uint8_t> ours(7 * 5 * 4);
        platform::DxtDecodeRect(ours.data(), 7 * 4, 7, 5, 3, 2, image.data(),
                                static_cast<std::int32_t>(3 * kind.blockBytes), kind.format);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) {
                const std::uint8_t* o = &ours[(y * 7 + x) * 4];
                const std::uint8_t* t = &theirs[((y + 2) * 12 + (x + 3)) * 4];
                const int rgba[4] = {o[2], o[1], o[0], o[3]};
                for (int c = 0; c < 4; ++c)
                    EXPECT_LE(std::abs(rgba[c] - t[c]), 1) << x << "," << y << " " << "rgba"[c];
            }
    }
}

}  // namespace
