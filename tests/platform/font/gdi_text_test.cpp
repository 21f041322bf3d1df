// GDI text over FreeType on a memory DC: which face a name gets, sizes by em
// and by cell, the default height, scaled mapping, synthesised bold, a font
// installed from memory, drawing white on black, brushes and FillRect.
#include "platform/font/font_memory.h"
#include "platform/font/gdi_memory.h"
#include "platform/font/gdi_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace gdi_text_test {

using namespace platform;

// A 32-bit top-down section selected into a memory DC.
struct surface_s {
    // The height is negated to get top-down rows, so that y in pixel() counts from the top as
    // GDI's own coordinates do. The bitmap that was selected before is kept for the destructor.
    surface_s(int w, int h) : width(w), height(h) {
        dc = CreateCompatibleDC(nullptr);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = -h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        previous = SelectObject(dc, bitmap);
    }
    // Undoes the setup in reverse. Font and bitmap are deselected before they are deleted, because
    // DeleteObject refuses a bitmap that a context still holds.
    ~surface_s() {
        if (font != nullptr) {
            SelectObject(dc, GetStockObject(SYSTEM_FONT));
            DeleteObject(font);
        }
        SelectObject(dc, previous);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    // A negative height sets the em size and a positive one the cell height. The new font is
    // selected before the old one is deleted, so the deleted one is no longer in use. The face
    // name must be shorter than 32 characters, as its terminator comes from the zeroed struct.
    void use_font(const char16_t* face, LONG height, LONG weight = 400) {
        LOGFONTW lf{};
        lf.lfHeight = height;
        lf.lfWeight = weight;
        std::memcpy(lf.lfFaceName, face, std::char_traits<char16_t>::length(face) * 2);
        HFONT f = CreateFontIndirectW(&lf);
        SelectObject(dc, f);
        if (font != nullptr) DeleteObject(font);
        font = f;
    }
    // Width of the whole string in logical units. The limit of 0 has no effect, since no fit count
    // is asked for. The size starts at -1 so that an unwritten result is not taken for an empty
    // string's.
    LONG extent(const std::u16string& s) {
        SIZE size{-1, -1};
        EXPECT_TRUE(GetTextExtentExPointW(dc, s.data(), static_cast<int>(s.size()), 0, nullptr, nullptr, &size));
        return size.cx;
    }
    TEXTMETRICW metrics() {
        TEXTMETRICW m{};
        EXPECT_TRUE(GetTextMetricsW(dc, &m));
        return m;
    }
    // Rows of 32-bit pixels need no padding, so the pitch is width * 4. The bytes are blue, green
    // and red in that order. The caller must keep x and y inside the surface.
    const std::uint8_t* pixel(int x, int y) const { return static_cast<const std::uint8_t*>(bits) + (y * width + x) * 4; }

    int width, height;
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    // Null until use_font is called, then owned by the surface.
    HFONT font = nullptr;
    void* bits = nullptr;
};

TEST(GdiText, FaceNamesAndSizes) {
    surface_s s(64, 64);
    s.use_font(u"DejaVu Sans", -24);
    const LONG dejavu = s.extent(u"Hello, world");
    const TEXTMETRICW m = s.metrics();
    // DejaVu Sans: 2048 units to the em, Windows ascent 1901, descent 483.
    EXPECT_EQ(m.tmAscent, 22);
    // At an em of 24 the ascent is 24 * 1901 / 2048 = 22.3, rounded to 22, and the descent 24 *
    // 483 / 2048 = 5.7, rounded to 6. The height is their sum.
    EXPECT_EQ(m.tmDescent, 6);
    EXPECT_EQ(m.tmHeight, 28);
    EXPECT_GT(m.tmMaxCharWidth, m.tmAveCharWidth);

    struct case_s {
        const char16_t* face;
        LONG height;
        bool same_as_dejavu_24;
    };
    // An unknown or empty name falls back to DejaVu Sans, and case is ignored. A cell height of 28
    // matches an em of -24 because the metrics above add up to 28.
    for (const case_s& c : {case_s{u"No Such Face", -24, true}, {u"", -24, true}, {u"dejavu sans", 28, true},
                            {u"Arial", -24, false}, {u"DejaVu Sans", -12, false}}) {
        s.use_font(c.face, c.height);
        EXPECT_EQ(s.extent(u"Hello, world") == dejavu, c.same_as_dejavu_24)
            << std::string(c.face, c.face + std::char_traits<char16_t>::length(c.face)) << " " << c.height;
    }
    // A cell height is the height the font gets.
    s.use_font(u"DejaVu Sans", 31);
    // Ascent and descent together are 2384 units, so a cell of 31 means an em of about 31 * 2048 /
    // 2384 = 26.6 pixels.
    EXPECT_EQ(s.metrics().tmHeight, 31);
    // Height 0 is an em of 16.
    s.use_font(u"DejaVu Sans", 0);
    const LONG zero = s.extent(u"Hello");
    s.use_font(u"DejaVu Sans", -16);
    EXPECT_EQ(s.extent(u"Hello"), zero);
    // Bold without a bold face is synthesised: wider.
    s.use_font(u"DejaVu Sans", -16, 700);
    EXPECT_GT(s.extent(u"Hello"), zero);
}

TEST(GdiText, ExtentsPerCharacterAndFit) {
    surface_s s(64, 64);
    s.use_font(u"DejaVu Sans", -20);
    const std::u16string text = u"iiMM";
    int dx[4] = {};
    int fit = -1;
    SIZE size{};
    // The limit is exactly the width of the first three characters, so a string that just reaches
    // it still fits. Each dx entry is the running width up to and including its character, and
    // size covers all four, not just those that fit.
    ASSERT_TRUE(GetTextExtentExPointW(s.dc, text.data(), 4, s.extent(u"iiM"), &fit, dx, &size));
    EXPECT_EQ(fit, 3);
    EXPECT_EQ(dx[1], s.extent(u"ii"));
    EXPECT_EQ(dx[3], size.cx);
    // Because dx is cumulative, the width of the last M is the difference of two entries.
    EXPECT_LT(dx[0], dx[3] - dx[2]);  // an i is narrower than an M
    EXPECT_FALSE(GetTextExtentExPointW(s.dc, nullptr, 2, 0, nullptr, nullptr, &size));
}

TEST(GdiText, AnisotropicMappingKeepsLogicalExtents) {
    surface_s s(64, 64);
    s.use_font(u"DejaVu Sans", -24);
    const LONG unscaled = s.extent(u"Hello world");
    const LONG height = s.metrics().tmHeight;
    // The mode has to be set first, since GDI ignores the extents under MM_TEXT.
    ASSERT_EQ(SetMapMode(s.dc, MM_ANISOTROPIC), MM_TEXT);
    SIZE old{};
    // 512 over 1024 and 384 over 768 scale logical units to pixels by one half.
    ASSERT_TRUE(SetViewportExtEx(s.dc, 512, 384, &old));
    ASSERT_TRUE(SetWindowExtEx(s.dc, 1024, 768, nullptr));
    // A zero window extent is refused and must leave the scale as it was, as the checks below rely
    // on it.
    EXPECT_FALSE(SetWindowExtEx(s.dc, 0, 768, nullptr));
    // Half the pixels, the same logical size within a unit per character
    // (advances are whole device pixels).
    EXPECT_NEAR(s.extent(u"Hello world"), unscaled, 11);
    // Guards against a width given for an unreduced font, which would come out at about twice the
    // size.
    EXPECT_LT(s.extent(u"Hello world"), unscaled * 3 / 2);
    // One pixel is two logical units here, hence the tolerance of 2.
    EXPECT_NEAR(s.metrics().tmHeight, height, 2);
}

TEST(GdiText, FontFromMemoryIsFoundByFamily) {
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A missing font file also ends here, because it reads as no bytes.
    ASSERT_FALSE(bytes.empty());
    DWORD count = 0;
    HFONTMEM handle = AddFontMemResourceEx(bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &count);
    ASSERT_NE(handle, nullptr);
    surface_s s(64, 64);
    s.use_font(u"DejaVu Sans Mono", -20);
    // Every character of the installed face has one advance.
    EXPECT_EQ(s.extent(u"iiii"), s.extent(u"MMMM"));
    EXPECT_TRUE(RemoveFontMemResourceEx(handle));
    // A new font is created after the removal, so the name is looked up again. With the fallback
    // face an i is narrower than an M.
    s.use_font(u"DejaVu Sans Mono", -20);
    EXPECT_NE(s.extent(u"iiii"), s.extent(u"MMMM"));  // back to DejaVu Sans
}

TEST(GdiText, TextIsDrawnWhiteOnBlackWithinItsCell) {
    surface_s s(160, 48);
    s.use_font(u"DejaVu Sans", -24);
    SetTextColor(s.dc, RGB(255, 255, 255));
    // Keeps the cell's background from being painted, so each pixel without ink stays at the
    // section's initial zero.
    SetBkMode(s.dc, TRANSPARENT);
    const std::u16string text = u"Word";
    ASSERT_TRUE(TextOutW(s.dc, 10, 8, text.data(), static_cast<int>(text.size())));
    const LONG w = s.extent(text);
    const LONG h = s.metrics().tmHeight;
    int lit = 0, brightest = 0;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            const std::uint8_t* p = s.pixel(x, y);
            // White text on black gives equal channels, so a single byte tells how much of a pixel
            // is covered.
            ASSERT_EQ(p[0], p[1]);
            ASSERT_EQ(p[1], p[2]);
            if (p[0] == 0) continue;
            ++lit;
            brightest = std::max<int>(brightest, p[0]);
            // One pixel of slack is allowed at either side, but none above or below: the ink must
            // stay within rows 8 to 8 + h - 1.
            EXPECT_GE(x, 10 - 1);
            EXPECT_LE(x, 10 + w + 1);
            EXPECT_GE(y, 8);
            EXPECT_LT(y, 8 + h);
        }
    EXPECT_GT(lit, 0);
    // A fully covered pixel must reach the full text colour, so smoothing may dim the edges only.
    EXPECT_EQ(brightest, 255);
}

TEST(GdiText, InkBoxesMatchImageMagickWithinTwoPixels) {
    // fixtures/make_ink_boxes.sh: ImageMagick's label: of DejaVu Sans at an
    // em of 24 pixels, trimmed to its ink.
    struct case_s {
        const char16_t* word;
        int width, height;
    };
    for (const case_s& c : {case_s{u"Ulmgard", 100, 24}, {u"Hello", 59, 19}, {u"quest", 66, 23}, {u"Wyvern", 91, 23},
                            {u"gold", 50, 24}}) {
        // A fresh surface for each word keeps the ink of the one before out of the box.
        surface_s s(200, 60);
        s.use_font(u"DejaVu Sans", -24);
        SetTextColor(s.dc, RGB(255, 255, 255));
        const std::u16string word = c.word;
        ASSERT_TRUE(TextOutW(s.dc, 20, 10, word.data(), static_cast<int>(word.size())));
        // The box starts inside out, so the first lit pixel sets all four sides. If nothing was
        // drawn, x1 stays at -1 and the ASSERT below stops the test.
        int x0 = s.width, y0 = s.height, x1 = -1, y1 = -1;
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x)
                if (s.pixel(x, y)[0] != 0) {
                    x0 = std::min(x0, x);
                    y0 = std::min(y0, y);
                    x1 = std::max(x1, x);
                    y1 = std::max(y1, y);
                }
        const std::string name(word.begin(), word.end());
        ASSERT_GE(x1, 0) << name;
        // Both edges are lit pixels, so the width is the difference plus one.
        EXPECT_NEAR(x1 - x0 + 1, c.width, 2) << name;
        EXPECT_NEAR(y1 - y0 + 1, c.height, 2) << name;
    }
}

TEST(GdiText, EightBitFontDescriptionsShareTheTable) {
    LOGFONTA a{};
    a.lfHeight = -20;
    a.lfWeight = 700;
    // Copies 32 bytes: the 31 characters up to the end of "characters" and the comma after them.
    // The comma has to give way to the terminator.
    std::memcpy(a.lfFaceName, "A face name of forty characters, it is!!", LF_FACESIZE);  // no terminator
    const HFONT font = CreateFontIndirectA(&a);
    LOGFONTW w{};
    ASSERT_TRUE(GetFontDescription(font, &w));
    EXPECT_EQ(w.lfHeight, -20);
    EXPECT_EQ(w.lfWeight, 700);
    EXPECT_EQ(std::u16string(w.lfFaceName), u"A face name of forty characters");  // 31 kept
    EXPECT_TRUE(DeleteObject(font));
}

// The right and bottom edges are not filled, so the rectangle from (2, 3) to (5, 4) covers three
// pixels: x 2 to 4 in row 3.
TEST(GdiText, SolidBrushesFillRectangles) {
    surface_s s(16, 16);
    const HBRUSH brush = CreateSolidBrush(RGB(10, 20, 30));
    const RECT r{2, 3, 5, 4};
    ASSERT_EQ(FillRect(s.dc, &r, brush), 1);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool inside = x >= 2 && x < 5 && y == 3;
            const std::uint8_t* p = s.pixel(x, y);
            EXPECT_EQ(p[0], inside ? 30 : 0) << x << "," << y;  // blue first
            EXPECT_EQ(p[2], inside ? 10 : 0) << x << "," << y;
        }
    // Reaches past the surface on all sides, so the fill has to be clipped to the bitmap.
    const RECT all{-5, -5, 50, 50};
    ASSERT_EQ(FillRect(s.dc, &all, reinterpret_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))), 1);
    EXPECT_EQ(s.pixel(3, 3)[0], 0);
    EXPECT_TRUE(DeleteObject(reinterpret_cast<HGDIOBJ>(brush)));
    EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(brush)));
    // A deleted brush makes the fill fail with 0.
    EXPECT_EQ(FillRect(s.dc, &r, brush), 0);
}

}  // namespace gdi_text_test
