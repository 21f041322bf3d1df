/*
 * Exercises the GDI calls that work on memory: the display mode record, DIB sections with their
 * pixels, device contexts, and the selection and deletion rules that tie them together. Two
 * helpers build a bitmap header and pass it to CreateDIBSection, and the tests read back through
 * GetObjectW what was made. A bitmap can be selected into one context at a time and must be
 * deselected before it can be deleted, so the order of the calls matters. Two tests compare the
 * number of live objects before and after, which shows a handle that was leaked.
 */
#include "platform/font/gdi_memory.h"
#include "platform/font/gdi_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace platform;

// A BI_RGB or BI_BITFIELDS header of 40 bytes with its three masks after it.
struct InfoWithMasks {
    BITMAPINFOHEADER header{};
    // These must directly follow the 40 header bytes, because the struct is passed as a
    // BITMAPINFO, whose colour table begins there.
    DWORD masks[3] = {0, 0, 0};
};

// Fills a header without checking it, so that the tests can pass bad values on. A positive height
// means bottom-up rows and a negative one top-down. The 5-6-5 masks are set for each BI_BITFIELDS
// header, whatever its bit depth.
InfoWithMasks info(LONG width, LONG height, WORD bits, DWORD compression = BI_RGB, WORD planes = 1) {
    InfoWithMasks i;
    i.header.biSize = sizeof(BITMAPINFOHEADER);
    i.header.biWidth = width;
    i.header.biHeight = height;
    i.header.biPlanes = planes;
    i.header.biBitCount = bits;
    i.header.biCompression = compression;
    if (compression == BI_BITFIELDS) {
        i.masks[0] = 0xF800;
        i.masks[1] = 0x07E0;
        i.masks[2] = 0x001F;
    }
    return i;
}

// With no file mapping given, the call allocates the pixels itself and stores their address in
// bits. The caller must delete the bitmap.
HBITMAP section(const InfoWithMasks& i, void** bits, HDC dc = nullptr) {
    return CreateDIBSection(dc, reinterpret_cast<const BITMAPINFO*>(&i), DIB_RGB_COLORS, bits, nullptr, 0);
}

TEST(GdiMemory, DisplayModeIsTheCurrentOneInEveryRecordField) {
    DEVMODEW m;
    // Filled with a non-zero pattern so that a field the call leaves unwritten shows up.
    std::memset(&m, 0xCD, sizeof m);
    ASSERT_TRUE(EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &m));
    EXPECT_EQ(m.dmSize, 220);
    EXPECT_EQ(m.dmDriverExtra, 0);
    EXPECT_EQ(m.dmBitsPerPel, 32u);
    EXPECT_EQ(m.dmPelsWidth, 1024u);
    EXPECT_EQ(m.dmPelsHeight, 768u);
    EXPECT_EQ(m.dmFields & (DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT),
              DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT);
    EXPECT_EQ(m.dmPanningHeight, 0u);  // the whole record is written, not only the fields asked
    EXPECT_EQ(std::u16string(m.dmDeviceName), u"\\\\.\\DISPLAY1");

    // This record starts as zeros and the other as 0xCD bytes, so they can be equal only if the
    // call writes every byte, including those after the end of the device name.
    DEVMODEW byName{};
    EXPECT_TRUE(EnumDisplaySettingsW(m.dmDeviceName, 0, &byName));
    EXPECT_EQ(std::memcmp(&byName, &m, sizeof m), 0);
    EXPECT_FALSE(EnumDisplaySettingsW(nullptr, 1, &byName));  // one mode only
    EXPECT_FALSE(EnumDisplaySettingsW(u"\\\\.\\DISPLAY2", ENUM_CURRENT_SETTINGS, &byName));
    EXPECT_FALSE(EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, nullptr));
}

// A row is rounded up to whole groups of 32 bits. Three pixels at 16 bits are 48 bits, rounded to
// 64, which is 8 bytes; five at 24 bits are 120, rounded to 128, which is 16 bytes.
TEST(GdiMemory, SectionPitchIsDwordAlignedAndPixelsAreZeroedAndWritable) {
    struct Case {
        LONG width;
        WORD bits;
        DWORD compression;
        LONG pitch;
    };
    const Case cases[] = {
        {1, 16, BI_BITFIELDS, 4}, {3, 16, BI_BITFIELDS, 8}, {4, 16, BI_RGB, 8},
        {1, 24, BI_RGB, 4},       {3, 24, BI_RGB, 12},      {5, 24, BI_RGB, 16},
        {1, 32, BI_RGB, 4},       {7, 32, BI_BITFIELDS, 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " px at " << c.bits << " bits");
        void* bits = nullptr;
        // The height of -3 asks for top-down rows. The BITMAP part reports it as 3, while the
        // header part keeps the sign.
        const HBITMAP b = section(info(c.width, -3, c.bits, c.compression), &bits);
        ASSERT_NE(b, nullptr);
        ASSERT_NE(bits, nullptr);
        DIBSECTION ds{};
        ASSERT_EQ(GetObjectW(b, sizeof ds, &ds), static_cast<int>(sizeof ds));
        EXPECT_EQ(ds.dsBm.bmWidth, c.width);
        EXPECT_EQ(ds.dsBm.bmHeight, 3);
        EXPECT_EQ(ds.dsBm.bmWidthBytes, c.pitch);
        EXPECT_EQ(ds.dsBm.bmBitsPixel, c.bits);
        EXPECT_EQ(ds.dsBm.bmBits, bits);
        EXPECT_EQ(ds.dsBmih.biHeight, -3);
        // The header was passed with an image size of 0, so this value is worked out by the call.
        EXPECT_EQ(ds.dsBmih.biSizeImage, static_cast<DWORD>(c.pitch * 3));
        // Every byte of every row is there (ASan checks) and starts as zero.
        auto* p = static_cast<std::uint8_t*>(bits);
        for (LONG i = 0; i < c.pitch * 3; ++i) {
            EXPECT_EQ(p[i], 0) << i;
            p[i] = 0xFF;
        }
        EXPECT_TRUE(DeleteObject(b));
    }
}

TEST(GdiMemory, MasksComeFromEitherHeaderRecord) {
    void* bits = nullptr;
    const HBITMAP fields = section(info(2, 2, 16, BI_BITFIELDS), &bits);
    // This longer header carries the masks in fields of its own instead of after the header. Its
    // 5-5-5 values differ from the 5-6-5 ones above, so a mix-up of the two sources would show.
    BITMAPV4HEADER v4{};
    v4.bV4Size = sizeof v4;
    v4.bV4Width = 2;
    v4.bV4Height = -2;
    v4.bV4Planes = 1;
    v4.bV4BitCount = 16;
    v4.bV4V4Compression = BI_BITFIELDS;
    v4.bV4RedMask = 0x7C00;
    v4.bV4GreenMask = 0x03E0;
    v4.bV4BlueMask = 0x001F;
    const HBITMAP fromV4 =
        CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(&v4), DIB_RGB_COLORS, &bits, nullptr, 0);
    const HBITMAP rgb = section(info(2, 2, 32), &bits);
    ASSERT_NE(fields, nullptr);
    ASSERT_NE(fromV4, nullptr);
    ASSERT_NE(rgb, nullptr);

    DIBSECTION ds{};
    ASSERT_NE(GetObjectW(fields, sizeof ds, &ds), 0);
    EXPECT_EQ(ds.dsBitfields[0], 0xF800u);
    EXPECT_EQ(ds.dsBitfields[1], 0x07E0u);
    EXPECT_EQ(ds.dsBitfields[2], 0x001Fu);
    EXPECT_EQ(ds.dsBmih.biCompression, BI_BITFIELDS);
    ASSERT_NE(GetObjectW(fromV4, sizeof ds, &ds), 0);
    EXPECT_EQ(ds.dsBitfields[0], 0x7C00u);
    // Whichever header came in, the plain 40-byte one is reported.
    EXPECT_EQ(ds.dsBmih.biSize, sizeof(BITMAPINFOHEADER));
    ASSERT_NE(GetObjectW(rgb, sizeof ds, &ds), 0);
    EXPECT_EQ(ds.dsBitfields[0] | ds.dsBitfields[1] | ds.dsBitfields[2], 0u);

    BITMAP bm{};
    EXPECT_EQ(GetObjectW(rgb, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmWidthBytes, 8);
    // A null buffer asks for the size needed. A buffer of BITMAP size gets just that leading part,
    // and one too small for it gets 0.
    EXPECT_EQ(GetObjectW(rgb, 0, nullptr), static_cast<int>(sizeof(DIBSECTION)));
    EXPECT_EQ(GetObjectW(rgb, 4, &bm), 0);
    for (HBITMAP b : {fields, fromV4, rgb}) EXPECT_TRUE(DeleteObject(b));
}

TEST(GdiMemory, BadSectionsAreRefusedWithNullBitsAndAnError) {
    const std::size_t live = liveGdiObjectCount();
    struct Case {
        const char* what;
        InfoWithMasks info;
        DWORD error;
    };
    // These two start from a sound header and spoil one thing each: the size field, and the masks.
    InfoWithMasks badSize = info(4, 4, 32);
    badSize.header.biSize = 12;
    InfoWithMasks noMasks = info(4, 4, 16, BI_BITFIELDS);
    std::memset(noMasks.masks, 0, sizeof noMasks.masks);
    // Malformed headers give ERROR_INVALID_PARAMETER, while well-formed ones that are too large
    // give ERROR_NOT_ENOUGH_MEMORY. At 4 bytes each, 0x40000000 pixels make a row of 4 GiB, and
    // INT32_MIN has no positive counterpart in 32 bits.
    const Case cases[] = {
        {"zero width", info(0, 4, 32), ERROR_INVALID_PARAMETER},
        {"negative width", info(-4, 4, 32), ERROR_INVALID_PARAMETER},
        {"zero height", info(4, 0, 32), ERROR_INVALID_PARAMETER},
        {"two planes", info(4, 4, 32, BI_RGB, 2), ERROR_INVALID_PARAMETER},
        {"15 bits", info(4, 4, 15), ERROR_INVALID_PARAMETER},
        {"24-bit bit fields", info(4, 4, 24, BI_BITFIELDS), ERROR_INVALID_PARAMETER},
        {"run-length", info(4, 4, 32, BI_RLE8), ERROR_INVALID_PARAMETER},
        {"header size", badSize, ERROR_INVALID_PARAMETER},
        {"bit fields without masks", noMasks, ERROR_INVALID_PARAMETER},
        {"over 2 GiB", info(0x40000000, 4, 32), ERROR_NOT_ENOUGH_MEMORY},
        {"lowest height", info(1, INT32_MIN, 32), ERROR_NOT_ENOUGH_MEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // bits starts out non-null, so the null expected below must have been written by the
        // failing call.
        int sentinel = 0;
        void* bits = &sentinel;
        // Cleared so that the error left by the row before cannot pass for this one's.
        SetLastError(0);
        EXPECT_EQ(section(c.info, &bits), nullptr);
        EXPECT_EQ(bits, nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    void* bits = nullptr;
    const InfoWithMasks good = info(4, 4, 32);
    EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(&good), DIB_PAL_COLORS, &bits,
                               nullptr, 0),
              nullptr);
    const HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_TRUE(DeleteDC(dc));
    EXPECT_EQ(section(good, &bits, dc), nullptr);  // a context already deleted
    // None of the refused calls may leave an object behind.
    EXPECT_EQ(liveGdiObjectCount(), live);
}

TEST(GdiMemory, ContextsHoldOneBitmapAndReleaseItWhenDeleted) {
    const std::size_t live = liveGdiObjectCount();
    EXPECT_EQ(CreateDCW(u"WINSPOOL", nullptr, nullptr, nullptr), nullptr);
    const HDC display = CreateDCW(u"display", nullptr, nullptr, nullptr);
    ASSERT_NE(display, nullptr);
    const HDC a = CreateCompatibleDC(display);
    const HDC b = CreateCompatibleDC(nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    void* bits = nullptr;
    const HBITMAP bitmap = section(info(8, -8, 32), &bits, display);
    ASSERT_NE(bitmap, nullptr);
    // The four are the display context, a, b and the bitmap. The stock bitmap that a new memory
    // context holds is not counted.
    EXPECT_EQ(liveGdiObjectCount(), live + 4);

    EXPECT_EQ(SelectObject(display, bitmap), nullptr);  // not a memory context
    // Selecting returns the bitmap held before, here the 1 by 1 monochrome stock one. It is kept
    // so that it can be put back to free the section.
    const HGDIOBJ stock = SelectObject(a, bitmap);
    ASSERT_NE(stock, nullptr);
    BITMAP bm{};
    EXPECT_EQ(GetObjectW(stock, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 1);
    EXPECT_EQ(bm.bmBitsPixel, 1);
    EXPECT_EQ(GetCurrentObject(a, OBJ_BITMAP), bitmap);
    EXPECT_EQ(SelectObject(b, bitmap), nullptr);       // held by a already
    EXPECT_FALSE(DeleteObject(bitmap));                // still selected
    EXPECT_EQ(SelectObject(a, stock), bitmap);         // deselecting frees it
    // The same handle comes back as from a, so the contexts share one stock bitmap.
    EXPECT_EQ(SelectObject(b, bitmap), stock);
    EXPECT_TRUE(DeleteDC(b));                          // b gives it up
    EXPECT_FALSE(DeleteDC(b));
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_FALSE(DeleteObject(bitmap));
    EXPECT_EQ(GetObjectW(bitmap, sizeof bm, &bm), 0);
    EXPECT_EQ(SelectObject(a, bitmap), nullptr);       // gone
    // Reports success although nothing is deleted, as the next line proves.
    EXPECT_TRUE(DeleteObject(stock));                  // stock objects stay
    EXPECT_EQ(GetObjectW(stock, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_TRUE(DeleteDC(a));
    EXPECT_TRUE(DeleteDC(display));
    EXPECT_EQ(liveGdiObjectCount(), live);
}

// DeleteObject takes bitmaps and fonts alike, so it has to tell the kinds apart and refuse a
// pointer that was never handed out as a handle.
TEST(GdiMemory, DeleteObjectStillDeletesFontsAndRefusesStrays) {
    LOGFONTW lf{};
    lf.lfHeight = -12;
    const HFONT font = CreateFontIndirectW(&lf);
    ASSERT_NE(font, nullptr);
    const HDC dc = CreateCompatibleDC(nullptr);
    // The first font selected replaces the DC's stock system font.
    EXPECT_EQ(SelectObject(dc, font), GetStockObject(SYSTEM_FONT));
    // Puts the stock font back, so that the font is no longer selected when it is deleted.
    EXPECT_EQ(SelectObject(dc, GetStockObject(SYSTEM_FONT)), font);
    // Fonts cannot be read back through GetObjectW here; the answer is 0, as for an unknown
    // handle.
    EXPECT_EQ(GetObjectW(font, sizeof lf, &lf), 0);
    EXPECT_TRUE(DeleteObject(font));
    EXPECT_FALSE(DeleteObject(font));
    int stray = 0;
    EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(&stray)));
    EXPECT_FALSE(DeleteObject(nullptr));
    EXPECT_TRUE(DeleteDC(dc));
}

}  // namespace
