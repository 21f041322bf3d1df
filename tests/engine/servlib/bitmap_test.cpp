/*
 * Checks the bitmap handle, its fill, blit and halve operations, and the DXT block decoder against
 * bytes worked out in the tests. Most bitmap cases follow one path: build a picture with a known
 * byte pattern, snapshot its bytes, run one operation, then compare the result with values
 * computed from the snapshot. The snapshot has to come first, because the operations may rewrite
 * the pixels in place or replace the core. Copies of a handle share a core, so several tests hold
 * a second handle to see whether a write detaches. The DXT cases use hand-built blocks first, then
 * compare partial decodes with whole ones, and finally compare whole decodes with Pillow.
 */
#include "engine/servlib/image/bitmap.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "tests/engine/servlib/bitmap_test_tools.h"

namespace {

using servlib::bitmap_c;

// Reads through memcpy, so the pixel address needs no alignment. The step of 4 bytes makes this
// valid for 32-bit pictures alone, and x and y are not checked against the size. On a
// little-endian machine blue is the lowest byte of the result and alpha the highest.
std::uint32_t pixel32(const bitmap_c& b, int x, int y) {
    std::uint32_t v;
    std::memcpy(&v, b.bits() + y * b.pitch() + x * 4, 4);
    return v;
}

// A bitmap whose bytes are a known pattern.
bitmap_c patterned(int w, int h, int bytes, std::uint32_t seed) {
    // A pixel size other than 1, 2 or 3 falls through to 32 bits. The create result is not
    // checked, so callers pass sizes that are expected to succeed.
    bitmap_c b;
    switch (bytes) {
        case 1: b.create_8(w, h); break;
        case 2: b.create_16(w, h); break;
        case 3: b.create_24(w, h); break;
        default: b.create_32(w, h); break;
    }
    // The pitch is read after the create call, since that call sets it. The pattern covers pitch
    // times height bytes as one run, which relies on rows lying back to back.
    const auto p = bitmap_test::pattern_bytes(std::size_t(b.pitch()) * h, seed);
    // An empty pattern would hand memcpy pointers that may be null, which is undefined even for a
    // length of zero.
    if (!p.empty()) std::memcpy(b.bits(), p.data(), p.size());
    return b;
}

// Returns a copy, not a view, so a snapshot stays valid after the bitmap is written, detached or
// halved.
std::vector<std::uint8_t> bytes_of(const bitmap_c& b) {
    const std::uint8_t* p = b.bits();
    return {p, p + std::size_t(b.pitch()) * b.height()};
}

// ---------------------------------------------------------------------------
// Handles and cores

TEST(Bitmap, CreateSetsFormatAndZeroedPixels) {
    // A member function pointer lets one loop run all five create calls. Bits are listed apart
    // from bytes because the 15-bit format takes 2 bytes per pixel yet reports 15, so neither
    // follows from the other.
    struct Case {
        bool (bitmap_c::*create)(std::int32_t, std::int32_t);
        std::uint32_t bytes, bits;
    };
    const Case cases[] = {{&bitmap_c::create_8, 1, 8},
                          {&bitmap_c::create_15, 2, 15},
                          {&bitmap_c::create_16, 2, 16},
                          {&bitmap_c::create_24, 3, 24},
                          {&bitmap_c::create_32, 4, 32}};
    for (const Case& c : cases) {
        bitmap_c b;
        EXPECT_EQ(b.width(), 0);
        EXPECT_EQ(b.bits_per_pixel(), 0u);
        ASSERT_TRUE((b.*c.create)(7, 5));
        EXPECT_EQ(b.width(), 7);
        EXPECT_EQ(b.height(), 5);
        EXPECT_EQ(b.bytes_per_pixel(), c.bytes);
        EXPECT_EQ(b.bits_per_pixel(), c.bits);
        // Rows carry no padding: 7 pixels of 3 bytes give a pitch of 21, not 24.
        EXPECT_EQ(b.pitch(), std::int32_t(7 * c.bytes));
        for (std::uint8_t v : bytes_of(b)) ASSERT_EQ(v, 0);
    }
    bitmap_c b;
    EXPECT_FALSE(b.create_32(-1, 4));
}

// The kept bytes are a flat run, not a picture. The old 4x4 picture holds 64 bytes with a pitch of
// 16; after growing to 8x8 the pitch is 32, so old row 1 (bytes 16 to 31) now sits in row 0 as
// pixels 4 to 7. The remaining 192 bytes must be zero.
TEST(Bitmap, RecreatingOwnCoreKeepsLeadingBytesAndZeroesTheRest) {
    bitmap_c b = patterned(4, 4, 4, 1);
    const auto before = bytes_of(b);
    ASSERT_TRUE(b.create_32(8, 8));
    const auto after = bytes_of(b);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
    for (std::size_t i = before.size(); i < after.size(); ++i) ASSERT_EQ(after[i], 0) << i;
}

// Goes through the writing calls fill_rect, halve and blit on a fresh copy and checks after each
// that the picture of the first handle has not changed. The reference count then shows that
// detached copies gave up their share.
TEST(Bitmap, CopiesShareUntilWritten) {
    bitmap_c a = patterned(6, 4, 4, 2);
    const auto original = bytes_of(a);
    bitmap_c b = a;
    EXPECT_TRUE(a.shares_core_with(b));
    EXPECT_EQ(a.ref_count(), 2u);

    b.fill_rect({1, 1}, {2, 2}, 0x11223344);
    EXPECT_FALSE(a.shares_core_with(b));
    EXPECT_EQ(bytes_of(a), original);
    EXPECT_EQ(pixel32(b, 1, 1), 0x11223344u);
    EXPECT_EQ(pixel32(b, 0, 0), pixel32(a, 0, 0));

    // Halving changes the size as well as the pixels, so a shared core that was halved in place
    // would also change the width seen through the other handle.
    bitmap_c c = a;
    c.halve();
    EXPECT_EQ(bytes_of(a), original);
    EXPECT_EQ(a.width(), 6);
    EXPECT_EQ(c.width(), 3);

    // The source is the pixel of b filled above, so the expected value is the fill colour and
    // cannot come from the shared pattern.
    bitmap_c d = a;
    d.blit({0, 0}, {1, 1}, b, {1, 1});
    EXPECT_EQ(bytes_of(a), original);
    EXPECT_EQ(pixel32(d, 0, 0), 0x11223344u);

    bitmap_c e;
    e = a;  // assignment shares too (b, c and d have detached)
    EXPECT_EQ(a.ref_count(), 2u);
    bitmap_c& same = e;
    // The count must stay at 2. An assignment that took a reference without giving one back, or
    // the reverse, would show up here.
    e = same;  // self-assignment
    EXPECT_EQ(a.ref_count(), 2u);
    e.reset();
    EXPECT_EQ(a.ref_count(), 1u);
    EXPECT_EQ(e.width(), 0);
}

TEST(Bitmap, MakeUniqueCopiesPictureAndLeavesEmptyCoresShared) {
    bitmap_c a = patterned(3, 3, 3, 3);
    bitmap_c b = a;
    b.make_unique();
    EXPECT_FALSE(a.shares_core_with(b));
    EXPECT_EQ(bytes_of(a), bytes_of(b));
    EXPECT_EQ(b.bits_per_pixel(), 24u);

    bitmap_c empty;
    bitmap_c empty_copy = empty;
    // An empty bitmap has no pixels to separate, so make_unique leaves the shared core as it is.
    // Code that calls it must not assume that the count is 1 afterwards.
    empty_copy.make_unique();
    EXPECT_TRUE(empty.shares_core_with(empty_copy));
}

// ---------------------------------------------------------------------------
// fill_rect and blit

TEST(Bitmap, FillRectWritesValueBytesPerPixelSize) {
    struct Case {
        int bytes;
        std::vector<std::uint8_t> expect;
    };
    // The fill value is stored lowest byte first and cut to the pixel size: with 3 bytes the top
    // byte 0x11 is dropped, with 1 byte just 0x44 remains.
    const Case cases[] = {{1, {0x44}}, {2, {0x44, 0x33}}, {3, {0x44, 0x33, 0x22}}, {4, {0x44, 0x33, 0x22, 0x11}}};
    for (const Case& c : cases) {
        bitmap_c b = patterned(5, 4, c.bytes, 4);
        const auto before = bytes_of(b);
        // Covers columns 1 to 3 and rows 2 to 3, so the rectangle ends exactly on the bottom edge
        // while columns 0 and 4 show any spill to the sides.
        b.fill_rect({1, 2}, {3, 2}, 0x11223344);
        const auto after = bytes_of(b);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                for (int i = 0; i < c.bytes; ++i) {
                    const std::size_t at = std::size_t(y * b.pitch() + x * c.bytes + i);
                    const bool inside = x >= 1 && x < 4 && y >= 2;
                    EXPECT_EQ(after[at], inside ? c.expect[i] : before[at]) << c.bytes << " " << x << "," << y;
                }
    }
}

TEST(Bitmap, RectanglesReachingPastAnEdgeChangeNothing) {
    // Rectangles are refused whole, not clipped: {3, 0} with size {2, 2} overlaps the 4x4 picture
    // in column 3, yet nothing may be written. In the last entry x + width exceeds the 32-bit
    // signed range, so a range test that adds them in 32 bits could wrap to a negative number and
    // let it pass.
    const struct {
        servlib::int_point_s p;
        servlib::int_size_s s;
    } outside[] = {
        {{-1, 0}, {2, 2}}, {{0, -1}, {2, 2}}, {{3, 0}, {2, 2}}, {{0, 3}, {2, 2}},
        {{0, 0}, {5, 1}},  {{0, 0}, {1, 5}},  {{0, 0}, {-1, 2}}, {{2147483647, 0}, {1, 1}},
    };
    for (const auto& r : outside) {
        bitmap_c b = patterned(4, 4, 4, 5);
        const auto before = bytes_of(b);
        // This second handle makes an early detach visible: if the range were checked after
        // detaching, the bytes would still match but the core would no longer be shared.
        bitmap_c shared = b;
        b.fill_rect(r.p, r.s, 0xFFFFFFFF);
        EXPECT_EQ(bytes_of(b), before);
        const bitmap_c src = patterned(4, 4, 4, 6);
        b.blit(r.p, r.s, src, {0, 0});  // destination out of range
        b.blit({0, 0}, r.s, src, r.p);  // source out of range (or the size)
        EXPECT_EQ(bytes_of(b), before);
        EXPECT_TRUE(b.shares_core_with(shared));  // no detach for a no-op
    }
    // The whole picture is in range.
    bitmap_c b = patterned(4, 4, 4, 5);
    b.fill_rect({0, 0}, {4, 4}, 0xAABBCCDD);
    EXPECT_EQ(pixel32(b, 3, 3), 0xAABBCCDDu);
}

TEST(Bitmap, BlitConvertsBetweenPixelSizes) {
    // 24 -> 32: blue, green, red copied, alpha 255.
    const bitmap_c rgb = patterned(5, 3, 3, 7);
    bitmap_c argb = patterned(6, 4, 4, 8);
    const auto before = bytes_of(argb);
    // The 5x3 area placed at (1, 1) ends exactly at the right and bottom edges of the 6x4 target,
    // which is the largest area still accepted there.
    argb.blit({1, 1}, {5, 3}, rgb, {0, 0});
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            const std::uint8_t* d = argb.bits() + y * argb.pitch() + x * 4;
            if (x >= 1 && y >= 1) {
                const std::uint8_t* s = rgb.bits() + (y - 1) * rgb.pitch() + (x - 1) * 3;
                EXPECT_EQ(std::memcmp(d, s, 3), 0);
                EXPECT_EQ(d[3], 255);
            } else {
                EXPECT_EQ(std::memcmp(d, before.data() + y * argb.pitch() + x * 4, 4), 0);
            }
        }

    // 32 -> 24: alpha dropped, neighbours untouched.
    const bitmap_c src32 = patterned(4, 2, 4, 9);
    bitmap_c dst24 = patterned(4, 2, 3, 10);
    const auto before24 = bytes_of(dst24);
    dst24.blit({1, 0}, {2, 2}, src32, {2, 0});
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            const std::uint8_t* d = dst24.bits() + y * dst24.pitch() + x * 3;
            // The copy takes source columns 2 and 3 to target columns 1 and 2, so target column x
            // is compared with source column x + 1.
            const std::uint8_t* expect = (x == 1 || x == 2) ? src32.bits() + y * src32.pitch() + (x + 1) * 4
                                                            : before24.data() + y * dst24.pitch() + x * 3;
            EXPECT_EQ(std::memcmp(d, expect, 3), 0) << x << "," << y;
        }

    // 8 -> 32 keeps the defined byte and leaves no stale ones.
    const bitmap_c grey = patterned(3, 1, 1, 11);
    bitmap_c wide = patterned(3, 1, 4, 12);
    wide.blit({0, 0}, {3, 1}, grey, {0, 0});
    // Comparing the whole 32-bit value shows that the upper three bytes became zero and kept
    // nothing of the old pattern.
    for (int x = 0; x < 3; ++x) EXPECT_EQ(pixel32(wide, x, 0), grey.bits()[x]);
}

// The target is one column right of the source and one row above, level with or below it. Level,
// the copy must not overwrite source pixels to the right before reading them; one row below, row 2
// lands on row 3, which is itself still to be copied. The expected pixels therefore come from the
// snapshot, where 32 is the pitch of 8 pixels.
TEST(Bitmap, BlitWithinOnePictureHandlesOverlap) {
    for (const int dy : {-1, 0, 1}) {
        bitmap_c b = patterned(8, 8, 4, 13);
        const auto before = bytes_of(b);
        b.blit({3, 2 + dy}, {4, 4}, b, {2, 2});
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                std::uint32_t expect;
                std::memcpy(&expect, before.data() + (2 + y) * 32 + (2 + x) * 4, 4);
                EXPECT_EQ(pixel32(b, 3 + x, 2 + dy + y), expect);
            }
    }
}

TEST(Bitmap, CopyPixelRowsUsesPitches) {
    const bitmap_c src = patterned(5, 3, 3, 14);
    // Five pixels of 4 bytes fill 20 of the 32 bytes in a row. The 0xEE filler in the other 12
    // reveals a copy that runs to the full pitch.
    std::vector<std::uint8_t> texture(3 * 32, 0xEE);
    servlib::copy_pixel_rows(texture.data(), src.bits(), 5, 3, 32, 4, src.pitch(), 3);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(std::memcmp(&texture[y * 32 + x * 4], src.bits() + y * 15 + x * 3, 3), 0);
            EXPECT_EQ(texture[y * 32 + x * 4 + 3], 255);
        }
        for (int i = 20; i < 32; ++i) EXPECT_EQ(texture[y * 32 + i], 0xEE);  // beyond the row
    }
    // Equal sizes and pitches: one block.
    std::vector<std::uint8_t> same(std::size_t(src.pitch()) * 3);
    servlib::copy_pixel_rows(same.data(), src.bits(), 5, 3, src.pitch(), 3, src.pitch(), 3);
    EXPECT_EQ(same, bytes_of(src));
}

// ---------------------------------------------------------------------------
// halve

TEST(Bitmap, HalveAveragesEachChannelTruncating) {
    // Two-byte pixels are left out because halving treats them differently: it picks a pixel
    // instead of averaging, as a later test shows.
    for (const int bytes : {1, 3, 4}) {
        for (const bool shared : {false, true}) {
            // 10 wide so the 32-bit vector path and its tail both run.
            bitmap_c b = patterned(10, 6, bytes, 15 + bytes);
            const auto src = bytes_of(b);
            const int pitch = b.pitch();
            bitmap_c other;
            // The second handle forces halve to work with a shared core, where the source pixels
            // must survive; without it the core belongs to b alone.
            if (shared) other = b;
            b.halve();
            ASSERT_EQ(b.width(), 5);
            ASSERT_EQ(b.height(), 3);
            ASSERT_EQ(b.pitch(), 5 * bytes);
            ASSERT_EQ(b.bytes_per_pixel(), std::uint32_t(bytes));
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 5; ++x)
                    for (int c = 0; c < bytes; ++c) {
                        const auto at = [&](int sx, int sy) { return src[sy * pitch + sx * bytes + c]; };
                        // The bytes are promoted to int before adding, so the sum of up to 1020
                        // does not overflow. The shift drops the remainder: 1, 2, 2 and 2 add up
                        // to 7 and give 1.
                        const int expect =
                            (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1)) >> 2;
                        ASSERT_EQ(b.bits()[y * b.pitch() + x * bytes + c], expect)
                            << bytes << " bytes, shared " << shared << ", " << x << "," << y << " c" << c;
                    }
            if (shared) {
                EXPECT_EQ(bytes_of(other), src);
            }
        }
    }
}

TEST(Bitmap, HalveFourByFourExample) {
    bitmap_c b;
    b.create_32(4, 4);
    // Top-left block: alpha 0, 1, 2, 2 -> 1; red 255, 254, 0, 0 -> 127.
    b.fill_rect({0, 0}, {1, 1}, 0x00FF0000);
    b.fill_rect({1, 0}, {1, 1}, 0x01FE0000);
    b.fill_rect({0, 1}, {1, 1}, 0x02000000);
    b.fill_rect({1, 1}, {1, 1}, 0x02000000);
    b.fill_rect({2, 2}, {2, 2}, 0xFFFFFFFF);
    b.halve();
    EXPECT_EQ(pixel32(b, 0, 0), 0x017F0000u);
    EXPECT_EQ(pixel32(b, 1, 0), 0u);
    EXPECT_EQ(pixel32(b, 1, 1), 0xFFFFFFFFu);
}

// An odd last column or row is dropped: 5x3 becomes 2x1, and source column 4 and row 2 have no
// influence.
TEST(Bitmap, HalveOddSizesAnd16BitPixels) {
    bitmap_c b = patterned(5, 3, 4, 20);
    const auto src = bytes_of(b);
    b.halve();
    ASSERT_EQ(b.width(), 2);
    ASSERT_EQ(b.height(), 1);
    EXPECT_EQ(b.pitch(), 8);
    for (int c = 0; c < 4; ++c)  // pixel (1, 0) averages source columns 2, 3
        EXPECT_EQ(b.bits()[4 + c], (src[8 + c] + src[12 + c] + src[20 + 8 + c] + src[20 + 12 + c]) >> 2);

    // Each result pixel is the top-left one of its 2x2 block, copied unchanged. The source pitch
    // is 8 bytes, so byte 4 is pixel (2, 0) and byte 16 starts row 2.
    bitmap_c w = patterned(4, 4, 2, 21);
    const auto words = bytes_of(w);
    w.halve();
    ASSERT_EQ(w.width(), 2);
    EXPECT_EQ(w.pitch(), 4);
    EXPECT_EQ(std::memcmp(w.bits(), &words[0], 2), 0);        // (0, 0)
    EXPECT_EQ(std::memcmp(w.bits() + 2, &words[4], 2), 0);    // (2, 0)
    EXPECT_EQ(std::memcmp(w.bits() + 4, &words[16], 2), 0);   // (0, 2)
}

// ---------------------------------------------------------------------------
// DXT

std::array<std::uint8_t, 8> colour_block(std::uint16_t c0, std::uint16_t c1, std::uint32_t indices) {
    // Lays out a DXT colour block: both 5-6-5 colours and then the indices, low byte first. Pixel
    // 0 takes the lowest two index bits, so the byte 0xE4 gives a row the indices 0, 1, 2, 3.
    return {std::uint8_t(c0), std::uint8_t(c0 >> 8), std::uint8_t(c1), std::uint8_t(c1 >> 8),
            std::uint8_t(indices), std::uint8_t(indices >> 8), std::uint8_t(indices >> 16), std::uint8_t(indices >> 24)};
}

TEST(BitmapDxt, ThreeColourModeOnlyInDxt1) {
    // c0 < c1: pure red (0xF800) and pure blue (0x001F); pixel i takes index i & 3.
    const auto colour = colour_block(0x001F, 0xF800, 0xE4E4E4E4);
    std::uint32_t out[16];
    servlib::decode_dxt_rect(out, 16, 4, 4, 0, 0, colour.data(), 8, servlib::dxt_format_dxt1);
    EXPECT_EQ(out[0], 0xFF0000FFu);  // blue
    EXPECT_EQ(out[1], 0xFFFF0000u);  // red
    EXPECT_EQ(out[2], 0xFF7F007Fu);  // (c0 + c1) / 2
    EXPECT_EQ(out[3], 0x00000000u);  // transparent black

    // The same colour block, with c0 < c1, must now decode with four colours, as DXT3 has no
    // three-colour mode. Alpha is all ones, so index 3 yields an opaque blend here and not
    // transparent black.
    std::array<std::uint8_t, 16> dxt3{};
    std::fill_n(dxt3.begin(), 8, 0xFF);
    std::copy(colour.begin(), colour.end(), dxt3.begin() + 8);
    servlib::decode_dxt_rect(out, 16, 4, 4, 0, 0, dxt3.data(), 16, servlib::dxt_format_dxt3);
    EXPECT_EQ(out[2], 0xFF5500AAu);  // (2 c0 + c1) / 3
    EXPECT_EQ(out[3], 0xFFAA0055u);  // (c0 + 2 c1) / 3

    // c0 > c1 in DXT1: four colours, all opaque.
    const auto four = colour_block(0xF800, 0x001F, 0xE4E4E4E4);
    servlib::decode_dxt_rect(out, 16, 4, 4, 0, 0, four.data(), 8, servlib::dxt_format_dxt1);
    EXPECT_EQ(out[2], 0xFFAA0055u);
    EXPECT_EQ(out[3], 0xFF5500AAu);
    // 5-6-5 widening by replication: 0x0841 is r1 g2 b1 -> 8, 8, 8.
    const auto grey = colour_block(0x0841, 0x0000, 0);
    servlib::decode_dxt_rect(out, 16, 4, 4, 0, 0, grey.data(), 8, servlib::dxt_format_dxt1);
    EXPECT_EQ(out[5], 0xFF080808u);
}

TEST(BitmapDxt, AlphaBlocks) {
    std::array<std::uint8_t, 16> dxt3{};
    // Four bits per pixel, even pixels in the low nibble. Widening multiplies by 17, so 15 becomes
    // 255 and 0 stays 0.
    for (int i = 0; i < 8; ++i) dxt3[i] = std::uint8_t((2 * i) | (2 * i + 1) << 4);  // pixel p has alpha p
    std::uint32_t out[16];
    servlib::decode_dxt_rect(out, 16, 4, 4, 0, 0, dxt3.data(), 16, servlib::dxt_format_dxt3);
    for (int p = 0; p < 16; ++p) EXPECT_EQ(out[p] >> 24, std::uint32_t(p * 17)) << p;

    // DXT5, a0 > a1: eight levels; pixel p takes index p & 7.
    std::array<std::uint8_t, 16> dxt5{200, 60};
    // Eight 3-bit indices fill 24 bits, which is two rows of pixels. The loop stores the same
    // three bytes twice to cover all 16 pixels.
    const std::uint32_t run = 0 | 1 << 3 | 2 << 6 | 3 << 9 | 4 << 12 | 5 << 15 | 6 << 18 | 7u << 21;
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 3; ++i) dxt5[2 + 3 * r + i] = std::uint8_t(run >> (8 * i));
    servlib::decode_dxt_rect(out, 16, 4, 4, 0, 0, dxt5.data(), 16, servlib::dxt_format_dxt5);
    // Indices 0 and 1 are the end points and the others step between them in sevenths: index 2 is
    // (6 * 200 + 60) / 7 = 180.
    const std::uint32_t eight[8] = {200, 60, 180, 160, 140, 120, 100, 80};
    for (int p = 0; p < 16; ++p) EXPECT_EQ(out[p] >> 24, eight[p & 7]) << p;
    // a0 <= a1: six levels then 0 and 255.
    dxt5[0] = 50;
    dxt5[1] = 100;
    servlib::decode_dxt_rect(out, 16, 4, 4, 0, 0, dxt5.data(), 16, servlib::dxt_format_dxt5);
    const std::uint32_t six[8] = {50, 100, 60, 70, 80, 90, 0, 255};
    for (int p = 0; p < 16; ++p) EXPECT_EQ(out[p] >> 24, six[p & 7]) << p;
}

// A rectangle inside the image writes exactly its own pixels, at the origin of
// dst, equal to the same pixels of a whole-image decode.
TEST(BitmapDxt, RectangleWritesOnlyItsPixels) {
    const int bw = 5, bh = 3;  // blocks
    const auto blocks = bitmap_test::pattern_bytes(std::size_t(bw * bh * 16), 30);
    for (const std::uint32_t format : {servlib::dxt_format_dxt1, servlib::dxt_format_dxt3, servlib::dxt_format_dxt5}) {
        const int block_bytes = format == servlib::dxt_format_dxt1 ? 8 : 16;
        // The source pitch counts bytes per row of blocks, not per row of pixels: 40 for DXT1 and
        // 80 for the others.
        const int src_pitch = bw * block_bytes;
        std::vector<std::uint32_t> full(std::size_t(bw * 4 * bh * 4));
        servlib::decode_dxt_rect(full.data(), bw * 16, bw * 4, bh * 4, 0, 0, blocks.data(), src_pitch, format);

        // The picture is 20x12 pixels. The cases are part of one block, an area cutting through
        // several blocks (columns 3 to 11, rows 2 to 8), the whole picture, its last pixel, and
        // the inside of a single block.
        const struct { int x, y, w, h; } rects[] = {{1, 0, 2, 4}, {3, 2, 9, 7}, {0, 0, 20, 12}, {19, 11, 1, 1}, {5, 5, 2, 2}};
        for (const auto& r : rects) {
            // Three spare columns and one spare row hold a marker value, so a decoder that writes
            // whole 4x4 blocks past the rectangle is caught.
            const int pitch_px = r.w + 3;
            std::vector<std::uint32_t> out(std::size_t(pitch_px * (r.h + 1)), 0xDEADBEEF);
            servlib::decode_dxt_rect(out.data(), pitch_px * 4, r.w, r.h, r.x, r.y, blocks.data(), src_pitch, format);
            for (int y = 0; y <= r.h; ++y)
                for (int x = 0; x < pitch_px; ++x) {
                    const std::uint32_t got = out[std::size_t(y * pitch_px + x)];
                    if (x < r.w && y < r.h)
                        ASSERT_EQ(got, full[std::size_t((r.y + y) * bw * 4 + r.x + x)]) << format << " " << x << "," << y;
                    else
                        ASSERT_EQ(got, 0xDEADBEEFu) << "written outside the rectangle at " << x << "," << y;
                }
        }
        // Nothing for empty or negative rectangles and unknown formats.
        std::uint32_t guard = 0x12345678;
        servlib::decode_dxt_rect(&guard, 4, 0, 1, 0, 0, blocks.data(), src_pitch, format);
        servlib::decode_dxt_rect(&guard, 4, 1, 1, -1, 0, blocks.data(), src_pitch, format);
        servlib::decode_dxt_rect(&guard, 4, 1, 1, 0, 0, blocks.data(), src_pitch, 3);
        EXPECT_EQ(guard, 0x12345678u);
    }
}

// The whole decode agrees with Pillow's DDS decoder on pseudo-random blocks
// (every colour and alpha mode occurs).
TEST(BitmapDxt, MatchesPillowDecoder) {
    bitmap_test::ScratchFolder folder;
    ASSERT_TRUE(folder.ok());
    const int bw = 16, bh = 8;
    const char* names[] = {"DXT1", "DXT3", "DXT5"};
    const std::uint32_t formats[] = {servlib::dxt_format_dxt1, servlib::dxt_format_dxt3, servlib::dxt_format_dxt5};
    for (int f = 0; f < 3; ++f) {
        const int block_bytes = f == 0 ? 8 : 16;
        auto blocks = bitmap_test::pattern_bytes(std::size_t(bw * bh * block_bytes), 40 + f);
        if (f == 0)  // make half the DXT1 blocks three-colour ones
            for (int b = 0; b < bw * bh; b += 2) std::swap(blocks[b * 8 + 1], blocks[b * 8 + 3]);

        // DDS header: magic, 124-byte header with a FourCC pixel format.
        std::vector<std::uint8_t> dds(128, 0);
        // Copies the value in host byte order, which matches the little-endian DDS fields on a
        // little-endian machine.
        auto put = [&](std::size_t at, std::uint32_t v) { std::memcpy(&dds[at], &v, 4); };
        std::memcpy(&dds[0], "DDS ", 4);
        put(4, 124);
        put(8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000);
        // Height comes before width in the header: 32 rows, then 64 columns.
        put(12, bh * 4);
        put(16, bw * 4);
        put(20, std::uint32_t(blocks.size()));
        put(76, 32);
        put(80, 0x4);
        std::memcpy(&dds[84], names[f], 4);
        put(108, 0x1000);
        dds.insert(dds.end(), blocks.begin(), blocks.end());
        const std::string dds_path = folder.file(std::string(names[f]) + ".dds");
        const std::string raw_path = folder.file(std::string(names[f]) + ".rgba");
        bitmap_test::write_file(dds_path, dds);
        ASSERT_EQ(bitmap_test::run_python(folder,
                                          "import sys\nfrom PIL import Image\n"
                                          "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGBA').tobytes())\n",
                                          "'" + dds_path + "' '" + raw_path + "'"),
                  0)
            << "needs /usr/bin/python3 with Pillow (python3-pil)";
        const auto rgba = bitmap_test::read_file(raw_path);
        ASSERT_EQ(rgba.size(), std::size_t(bw * bh * 16 * 4));

        std::vector<std::uint32_t> ours(std::size_t(bw * bh * 16));
        servlib::decode_dxt_rect(ours.data(), bw * 16, bw * 4, bh * 4, 0, 0, blocks.data(), bw * block_bytes, formats[f]);
        int mismatches = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            // Pillow writes red, green, blue, alpha, while the decoder gives blue in the lowest
            // byte, so the bytes are reordered before comparing.
            const std::uint32_t theirs = std::uint32_t(rgba[4 * i + 2]) | std::uint32_t(rgba[4 * i + 1]) << 8 |
                                         std::uint32_t(rgba[4 * i]) << 16 | std::uint32_t(rgba[4 * i + 3]) << 24;
            // The counter rises on a mismatch alone, because && skips it for equal pixels. The
            // first five are printed and the rest just counted, which keeps a broken decoder from
            // flooding the log.
            if (ours[i] != theirs && mismatches++ < 5)
                ADD_FAILURE() << names[f] << " pixel " << i << ": ours " << std::hex << ours[i] << " Pillow " << theirs;
        }
        EXPECT_EQ(mismatches, 0) << names[f];
    }
}

}  // namespace
