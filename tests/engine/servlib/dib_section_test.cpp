/*
 * Checks that the bitmap, memory context and pixel pointer a dib_section_c exposes agree with what
 * GDI reports about them, and that no GDI object outlives its use. The tests read the public
 * fields, hand them back to platform calls and compare the answers. Leaks show up as a difference
 * from a liveGdiObjectCount taken at the start, so that baseline has to be read before the section
 * under test is constructed. A section with a picture accounts for two live objects, a failed or
 * destroyed one for none.
 */
#include "engine/servlib/image/dib_section.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using platform::DIBSECTION;
using servlib::dib_section_c;

// GetObjectW returns the number of bytes it filled in, so the full size shows that the handle is a
// DIB section; a plain bitmap has only the BITMAP part to give. A failure here does not stop the
// caller, which then compares against whatever was filled in over the zeroed struct.
DIBSECTION describe(const dib_section_c& s) {
    DIBSECTION ds{};
    EXPECT_EQ(platform::GetObjectW(s.m_bitmap, sizeof ds, &ds), static_cast<int>(sizeof ds));
    return ds;
}

TEST(DibSection, SizesPitchesAndMasksPerDepth) {
    struct Case {
        std::int32_t width, height, bits, bytes;
        std::int32_t pitch;
        platform::DWORD compression;
        platform::DWORD red, green, blue;
    };
    // Rows are padded to a multiple of four bytes: 5 pixels of 2 bytes are 10, padded to 12, and 5
    // of 3 bytes are 15, padded to 16. Only the 16-bit depth carries colour masks, here 5-6-5.
    const Case cases[] = {
        {5, 3, 16, 2, 12, platform::BI_BITFIELDS, 0xF800, 0x07E0, 0x001F},
        {5, 3, 24, 3, 16, platform::BI_RGB, 0, 0, 0},
        {5, 3, 32, 4, 20, platform::BI_RGB, 0, 0, 0},
        {64, 16, 32, 4, 256, platform::BI_RGB, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.bits << " bits");
        const dib_section_c s(c.width, c.height, c.bits, c.bytes, 1);
        // These stop the test on null, because the lines below query the bitmap and write through
        // m_bits.
        ASSERT_NE(s.m_bitmap, nullptr);
        ASSERT_NE(s.m_dc, nullptr);
        ASSERT_NE(s.m_bits, nullptr);
        const DIBSECTION ds = describe(s);
        EXPECT_EQ(ds.dsBm.bmWidth, c.width);
        EXPECT_EQ(ds.dsBm.bmHeight, c.height);
        EXPECT_EQ(ds.dsBm.bmWidthBytes, c.pitch);
        EXPECT_EQ(ds.dsBm.bmBitsPixel, c.bits);
        EXPECT_EQ(ds.dsBm.bmBits, s.m_bits);
        EXPECT_EQ(ds.dsBmih.biHeight, -c.height);  // rows run top to bottom
        EXPECT_EQ(ds.dsBmih.biPlanes, 1);
        EXPECT_EQ(ds.dsBmih.biCompression, c.compression);
        EXPECT_EQ(ds.dsBitfields[0], c.red);
        EXPECT_EQ(ds.dsBitfields[1], c.green);
        EXPECT_EQ(ds.dsBitfields[2], c.blue);
        // The bitmap is the one selected into the object's memory context.
        EXPECT_EQ(platform::GetCurrentObject(s.m_dc, platform::OBJ_BITMAP), s.m_bitmap);
        // The whole pixel block is there to write: the last byte of the last row.
        static_cast<std::uint8_t*>(s.m_bits)[c.pitch * c.height - 1] = 0xAB;
    }
}

TEST(DibSection, OnlyTheMemoryContextAndTheBitmapStayAliveAndAreReleased) {
    const std::size_t live = platform::liveGdiObjectCount();
    platform::HBITMAP bitmap = nullptr;
    platform::HDC dc = nullptr;
    {
        const dib_section_c s(16, 16, 32, 4, 1);
        ASSERT_NE(s.m_bitmap, nullptr);
        // The display context made on the way is gone again.
        EXPECT_EQ(platform::liveGdiObjectCount(), live + 2);
        // The handles are copied out because the object is gone when they are tried again below.
        bitmap = s.m_bitmap;
        dc = s.m_dc;
    }
    EXPECT_EQ(platform::liveGdiObjectCount(), live);
    // Deleting either handle again must fail: success would mean that the destructor had left it
    // alive.
    EXPECT_FALSE(platform::DeleteDC(dc));
    EXPECT_FALSE(platform::DeleteObject(bitmap));
}

TEST(DibSection, RegrowsAfterTheCallerDeletedContextAndBitmap) {
    const std::size_t live = platform::liveGdiObjectCount();
    dib_section_c s(8, 8, 16, 2, 1);
    ASSERT_NE(s.m_bitmap, nullptr);
    const platform::HBITMAP old = s.m_bitmap;
    // The UI toolkit's way: context first (a selected bitmap cannot be deleted).
    ASSERT_TRUE(platform::DeleteDC(s.m_dc));
    ASSERT_TRUE(platform::DeleteObject(s.m_bitmap));
    // The fields still hold the two deleted handles at this point, so create has to cope with them
    // and put new ones in their place.
    ASSERT_TRUE(s.create(32, 20, 16, 2, 1));
    EXPECT_NE(s.m_bitmap, old);
    const DIBSECTION ds = describe(s);
    EXPECT_EQ(ds.dsBm.bmWidth, 32);
    EXPECT_EQ(ds.dsBm.bmHeight, 20);
    EXPECT_EQ(ds.dsBm.bmWidthBytes, 64);
    EXPECT_EQ(platform::GetCurrentObject(s.m_dc, platform::OBJ_BITMAP), s.m_bitmap);
    EXPECT_EQ(platform::liveGdiObjectCount(), live + 2);

    // Growing without deleting first leaks nothing either.
    ASSERT_TRUE(s.create(40, 40, 32, 4, 1));
    EXPECT_EQ(platform::liveGdiObjectCount(), live + 2);
}

TEST(DibSection, BadArgumentsGiveFalseAndNullFieldsAndLeakNothing) {
    const std::size_t live = platform::liveGdiObjectCount();
    struct Case {
        const char* what;
        std::int32_t width, height, bits, bytes, planes;
    };
    // The wrapping cases look valid once cut to 16 bits: 0x10001 becomes 1 and 0x10020 becomes 32,
    // so the full values must be checked. INT32_MIN has no positive counterpart, which matters
    // because the height is stored negated. The last case would need 2^34 bytes.
    const Case cases[] = {
        {"zero width", 0, 8, 32, 4, 1},
        {"negative width", -8, 8, 32, 4, 1},
        {"zero height", 8, 0, 32, 4, 1},
        {"lowest height", 8, INT32_MIN, 32, 4, 1},
        {"two planes", 8, 8, 32, 4, 2},
        {"planes wrapping to one", 8, 8, 32, 4, 0x10001},
        {"zero planes", 8, 8, 32, 4, 0},
        {"7 bits", 8, 8, 7, 1, 1},
        {"24 bits in 2 bytes", 8, 8, 24, 2, 1},
        {"depth wrapping to 32", 8, 8, 0x10020, 4, 1},
        {"too large", 0x10000, 0x10000, 32, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dib_section_c s(c.width, c.height, c.bits, c.bytes, c.planes);
        EXPECT_EQ(s.m_bitmap, nullptr);
        EXPECT_EQ(s.m_dc, nullptr);
        EXPECT_EQ(s.m_bits, nullptr);
        EXPECT_EQ(platform::liveGdiObjectCount(), live);
        // A good size afterwards works on the same object.
        ASSERT_TRUE(s.create(4, 4, 24, 3, 1));
        // A failing create also gives up the picture the object already held, so the count falls
        // back to the baseline instead of staying two above it.
        EXPECT_FALSE(s.create(c.width, c.height, c.bits, c.bytes, c.planes));
        EXPECT_EQ(s.m_bitmap, nullptr);
        EXPECT_EQ(platform::liveGdiObjectCount(), live);
    }
}

}  // namespace
