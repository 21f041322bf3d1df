#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "engine/servlib/image/bitmap.h"
#include "platform/image/png_reader.h"
#include "engine/servlib/servlib.h"
#include "tests/engine/servlib/bitmap_test_tools.h"

namespace {

using servlib::bitmap_c;
using namespace bitmap_test;
using platform::png_max_side;

bool load(bitmap_c& b, const std::vector<std::uint8_t>& png) {
    return b.load_from_PNG(png.data(), std::int32_t(png.size()));
}

void expect_empty(const bitmap_c& b) {
    EXPECT_EQ(b.width(), 0);
    EXPECT_EQ(b.height(), 0);
    EXPECT_EQ(b.bits_per_pixel(), 0u);
}

// Records the texts of the debug-print hook while alive.
class DebugPrintCapture {
public:
    DebugPrintCapture() : saved_(servlib::debug_print_hook) {
        lines.clear();
        servlib::debug_print_hook = [](const char* text) { lines.emplace_back(text); };
    }
    ~DebugPrintCapture() { servlib::debug_print_hook = saved_; }
    static inline std::vector<std::string> lines;

private:
    servlib::text_hook_t saved_;
};

// 8-bit RGB, RGBA and grey pictures load in blue-first byte order; interlaced
// files load the same.
TEST(BitmapPng, LoadsAcceptedKindsInBlueFirstOrder) {
    const std::uint32_t w = 13, h = 7;
    for (const bool interlace : {false, true}) {
        const auto rgb = pattern_bytes(w * h * 3, 1);
        bitmap_c b;
        ASSERT_TRUE(load(b, encode_png(w, h, PNG_COLOR_TYPE_RGB, 8, rgb, interlace)));
        ASSERT_EQ(b.bits_per_pixel(), 24u);
        ASSERT_EQ(b.width(), std::int32_t(w));
        ASSERT_EQ(b.height(), std::int32_t(h));
        for (std::uint32_t i = 0; i < w * h; ++i) {
            ASSERT_EQ(b.bits()[3 * i + 0], rgb[3 * i + 2]);
            ASSERT_EQ(b.bits()[3 * i + 1], rgb[3 * i + 1]);
            ASSERT_EQ(b.bits()[3 * i + 2], rgb[3 * i + 0]);
        }

        const auto rgba = pattern_bytes(w * h * 4, 2);
        ASSERT_TRUE(load(b, encode_png(w, h, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgba, interlace)));
        ASSERT_EQ(b.bits_per_pixel(), 32u);
        for (std::uint32_t i = 0; i < w * h; ++i) {
            const std::uint8_t* p = b.bits() + 4 * i;
            ASSERT_EQ(p[0], rgba[4 * i + 2]);
            ASSERT_EQ(p[1], rgba[4 * i + 1]);
            ASSERT_EQ(p[2], rgba[4 * i + 0]);
            ASSERT_EQ(p[3], rgba[4 * i + 3]);
        }

        const auto grey = pattern_bytes(w * h, 3);
        ASSERT_TRUE(load(b, encode_png(w, h, PNG_COLOR_TYPE_GRAY, 8, grey, interlace)));
        ASSERT_EQ(b.bits_per_pixel(), 8u);
        EXPECT_EQ(std::memcmp(b.bits(), grey.data(), grey.size()), 0);
    }
}

// Grey samples of 1, 2 and 4 bits become one byte each, not rescaled.
TEST(BitmapPng, LowBitGreyWidensWithoutRescaling) {
    const std::uint32_t w = 11, h = 3;
    for (const int depth : {1, 2, 4}) {
        const std::uint32_t row_bytes = (w * depth + 7) / 8;
        const auto packed = pattern_bytes(row_bytes * h, 4 + depth);
        bitmap_c b;
        ASSERT_TRUE(load(b, encode_png(w, h, PNG_COLOR_TYPE_GRAY, depth, packed))) << depth;
        ASSERT_EQ(b.bits_per_pixel(), 8u);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint32_t bit = x * depth;
                const std::uint8_t byte = packed[y * row_bytes + bit / 8];
                const int expect = (byte >> (8 - depth - bit % 8)) & ((1 << depth) - 1);
                ASSERT_EQ(b.bits()[y * w + x], expect) << depth << " " << x << "," << y;
            }
    }
}

TEST(BitmapPng, RefusedKindsGiveEmptyBitmap) {
    const std::uint32_t w = 6, h = 4;
    const struct {
        int type, depth, channels;
        const char* what;
    } refused[] = {
        {PNG_COLOR_TYPE_PALETTE, 8, 1, "palette"},
        {PNG_COLOR_TYPE_PALETTE, 4, 1, "4-bit palette"},
        {PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2, "grey with alpha"},
        {PNG_COLOR_TYPE_GRAY, 16, 2, "16-bit grey"},
        {PNG_COLOR_TYPE_RGB, 16, 6, "16-bit RGB"},
        {PNG_COLOR_TYPE_RGB_ALPHA, 16, 8, "16-bit RGBA"},
    };
    for (const auto& r : refused) {
        const std::uint32_t row_bytes = (w * r.depth * r.channels + 7) / 8;
        auto rows = pattern_bytes(row_bytes * h, 9);
        bitmap_c b;
        b.create_32(2, 2);
        EXPECT_FALSE(load(b, encode_png(w, h, r.type, r.depth, rows))) << r.what;
        expect_empty(b);
    }
}

TEST(BitmapPng, ShortOrForeignDataGivesEmptyBitmap) {
    const auto png = encode_png(4, 4, PNG_COLOR_TYPE_RGB, 8, pattern_bytes(48, 10));
    bitmap_c b;
    b.create_24(3, 3);
    EXPECT_FALSE(b.load_from_PNG(png.data(), 7));
    expect_empty(b);
    auto damaged = png;
    damaged[1] = 'Q';  // "\x89QNG"
    EXPECT_FALSE(load(b, damaged));
    expect_empty(b);
    EXPECT_FALSE(b.load_from_PNG(nullptr, 100));
    EXPECT_FALSE(b.load_from_PNG(png.data(), -5));
    expect_empty(b);
    // The good file still loads.
    EXPECT_TRUE(load(b, png));
}

// Every truncation and a damaged data chunk fail cleanly with an empty bitmap;
// a failure while decoding the rows is reported (debug-print hook, which the
// game logs) with the picture's address, size and dimensions.
TEST(BitmapPng, TruncatedAndDamagedFilesFailCleanly) {
    const std::uint32_t w = 40, h = 30;
    const auto png = encode_png(w, h, PNG_COLOR_TYPE_RGB_ALPHA, 8, pattern_bytes(w * h * 4, 11));
    DebugPrintCapture log;
    for (std::size_t n = 8; n < png.size(); n += 1 + n / 16) {
        std::vector<std::uint8_t> cut(png.begin(), png.begin() + std::ptrdiff_t(n));
        bitmap_c b;
        EXPECT_FALSE(load(b, cut)) << n;
        expect_empty(b);
    }
    ASSERT_FALSE(log.lines.empty());  // cuts inside the image data
    const std::string line = log.lines.back();
    EXPECT_EQ(line.rfind("can't load bitmap ", 0), 0u) << line;
    EXPECT_NE(line.find("/40/30"), std::string::npos) << line;

    // Flip bytes in the middle of the compressed data: the CRC check fails.
    auto damaged = png;
    for (std::size_t i = png.size() / 2; i < png.size() / 2 + 8; ++i) damaged[i] ^= 0x5A;
    bitmap_c b;
    log.lines.clear();
    EXPECT_FALSE(load(b, damaged));
    expect_empty(b);
    ASSERT_EQ(log.lines.size(), 1u);
    char expect[64];
    std::snprintf(expect, sizeof expect, "can't load bitmap %llX/%d/40/30",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(damaged.data())),
                  int(damaged.size()));
    EXPECT_EQ(log.lines[0], expect);
}

// A picture Pillow draws, saved by Pillow in every kind, loads like Pillow
// decodes it (its own PNG decoder, not libpng), or is refused as the kinds
// say.
TEST(BitmapPng, PillowPicturesMatchPillowDecode) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string script = R"(import sys
from PIL import Image
out = sys.argv[1]
im = Image.new('RGBA', (48, 48))
im.putdata([((x * 5) & 255, (y * 7) & 255, ((x ^ y) * 3) & 255, (x * y) & 255)
            for y in range(48) for x in range(48)])
variants = {
    'rgba': im.convert('RGBA'),
    'rgb': im.convert('RGB'),
    'grey': im.convert('L'),
    'bilevel': im.convert('1'),
    'palette': im.convert('RGB').convert('P'),
    'greyalpha': im.convert('LA'),
    'grey16': im.convert('L').convert('I'),
}
for name, v in variants.items():
    v.save(out + '/' + name + '.png')
    if name == 'bilevel':
        raw = bytes(1 if p else 0 for p in v.getdata())
    elif name == 'grey16':
        raw = b''
    else:
        raw = v.tobytes()
    open(out + '/' + name + '.raw', 'wb').write(raw)
)";
    const std::string dir = folder.file("");
    ASSERT_EQ(run_python(folder, script, "'" + dir + "'"), 0) << "needs python3-pil";

    const struct {
        const char* name;
        std::uint32_t bits;  // 0: refused
    } kinds[] = {{"rgba", 32}, {"rgb", 24}, {"grey", 8}, {"bilevel", 8}, {"palette", 0}, {"greyalpha", 0}, {"grey16", 0}};
    for (const auto& k : kinds) {
        const auto png = read_file(folder.file(std::string(k.name) + ".png"));
        ASSERT_FALSE(png.empty()) << k.name;
        bitmap_c b;
        const bool ok = load(b, png);
        if (k.bits == 0) {
            EXPECT_FALSE(ok) << k.name;
            expect_empty(b);
            continue;
        }
        ASSERT_TRUE(ok) << k.name;
        ASSERT_EQ(b.bits_per_pixel(), k.bits) << k.name;
        ASSERT_EQ(b.width(), 48);
        ASSERT_EQ(b.height(), 48);
        const auto raw = read_file(folder.file(std::string(k.name) + ".raw"));
        const std::uint32_t n = k.bits / 8;
        ASSERT_EQ(raw.size(), std::size_t(48 * 48 * n)) << k.name;
        for (std::size_t i = 0; i < 48 * 48; ++i) {
            const std::uint8_t* p = b.bits() + i * n;
            if (n == 1) {
                ASSERT_EQ(p[0], raw[i]) << k.name << " pixel " << i;
                continue;
            }
            ASSERT_EQ(p[0], raw[i * n + 2]) << k.name << " blue, pixel " << i;
            ASSERT_EQ(p[1], raw[i * n + 1]) << k.name << " green, pixel " << i;
            ASSERT_EQ(p[2], raw[i * n + 0]) << k.name << " red, pixel " << i;
            if (n == 4) {
                ASSERT_EQ(p[3], raw[i * n + 3]) << k.name << " alpha, pixel " << i;
            }
        }
    }
}

// One PNG chunk: length, type, data and the CRC over type and data.
void put_chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data,
               std::uint32_t claimed_length) {
    auto put32 = [&](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
    };
    put32(claimed_length);
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(std::uint32_t(::crc32(0, out.data() + start, uInt(out.size() - start))));
}

std::vector<std::uint8_t> ihdr(std::uint32_t w, std::uint32_t h, int depth, int color_type) {
    return {std::uint8_t(w >> 24), std::uint8_t(w >> 16), std::uint8_t(w >> 8), std::uint8_t(w),
            std::uint8_t(h >> 24), std::uint8_t(h >> 16), std::uint8_t(h >> 8), std::uint8_t(h),
            std::uint8_t(depth), std::uint8_t(color_type), 0, 0, 0};
}

std::vector<std::uint8_t> signature() { return {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}; }

// A small file that claims a huge picture: a zlib stream of a few rows.
std::vector<std::uint8_t> claims_huge(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> out = signature();
    const auto head = ihdr(w, h, 8, PNG_COLOR_TYPE_RGB);
    put_chunk(out, "IHDR", head, 13);
    std::vector<std::uint8_t> raw(3 * 64, 0);
    uLongf packed_size = compressBound(uLong(raw.size()));
    std::vector<std::uint8_t> packed(packed_size);
    ::compress(packed.data(), &packed_size, raw.data(), uLong(raw.size()));
    packed.resize(packed_size);
    put_chunk(out, "IDAT", packed, std::uint32_t(packed.size()));
    put_chunk(out, "IEND", {}, 0);
    return out;
}

// Headers that claim more than the data can hold, or chunks that would make
// libpng allocate far beyond the file, are refused before anything is
// allocated for them, with one report.
TEST(BitmapPng, HeadersBeyondTheDataOrTheLimitsAreRefused) {
    // Signature, a valid 6x6 palette header, then a chunk header claiming
    // 0x7A000300 bytes of "sPLT" and no data: 41 bytes.
    std::vector<std::uint8_t> splt = signature();
    put_chunk(splt, "IHDR", ihdr(6, 6, 8, PNG_COLOR_TYPE_PALETTE), 13);
    for (std::uint8_t b : {0x7A, 0x00, 0x03, 0x00}) splt.push_back(b);
    splt.insert(splt.end(), {'s', 'P', 'L', 'T'});
    ASSERT_EQ(splt.size(), 41u);

    const struct {
        const char* what;
        std::vector<std::uint8_t> png;
        const char* report;
    } cases[] = {
        {"20000x20000 in a few hundred bytes", claims_huge(20000, 20000), "png refused: Invalid IHDR data"},
        {"16000x16000, within the side limit", claims_huge(16000, 16000), "png refused: 16000x16000 needs more than"},
        {"huge sPLT chunk header", splt, "png refused: "},
    };
    for (const auto& c : cases) {
        ASSERT_LT(c.png.size(), 1024u) << c.what;
        DebugPrintCapture log;
        bitmap_c b;
        EXPECT_FALSE(load(b, c.png)) << c.what;
        expect_empty(b);
        ASSERT_EQ(log.lines.size(), 1u) << c.what;
        EXPECT_EQ(log.lines[0].rfind(c.report, 0), 0u) << c.what << ": " << log.lines[0];
    }
    // A picture at the side limit whose data can hold it still loads its
    // header (refused only later, if ever, for its kind or its data).
    const auto wide = encode_png(png_max_side, 1, PNG_COLOR_TYPE_GRAY, 8, std::vector<std::uint8_t>(png_max_side, 7));
    bitmap_c b;
    EXPECT_TRUE(load(b, wide));
    EXPECT_EQ(b.width(), std::int32_t(png_max_side));
}

}  // namespace
