// Font textures: texture sizes and the device's maximum, the texel pipeline
// (coverage write rule, gradient, blending, outline), image scaling, text
// rendered into the texture on the null device with DejaVu Sans (the face
// unknown names get), measuring, vertical alignment and create_draw_text.
#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_module.h"
#include "platform/d3d9/null_device.h"
#include "engine/servlib/image/bitmap.h"
#include "tests/engine/gui/gui_picture_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

namespace gui_font_texture_test {

TEST(GuiFontTexels, TextureSizesArePowersOfTwoOfTheScaledSize) {
    struct case_s {
        std::int32_t w, h;
        float s;
        std::int32_t tw, th;
    };
    // Each side is scaled and then raised to the next power of two: 240 at 0.8 is 192 and gives
    // 256, 3 at 0.5 is 1.5 and gives 2. An exact power such as 256 stays, and 0 gives 1.
    for (const case_s& c : {case_s{300, 20, 1.0f, 512, 32}, {240, 16, 0.8f, 256, 16}, {256, 1, 1.0f, 256, 1},
                            {0, 2, 1.0f, 1, 2}, {3, 3, 0.5f, 2, 2}, {1025, 768, 1.0f, 2048, 1024}}) {
        // Starting at -1 makes an output that was not written show up as a mismatch.
        std::int32_t tw = -1, th = -1;
        gui_font_texture_c::texture_size(tw, th, c.w, c.h, c.s);
        EXPECT_EQ(tw, c.tw) << c.w << " x " << c.h << " at " << c.s;
        EXPECT_EQ(th, c.th) << c.w << " x " << c.h << " at " << c.s;
    }
}

// A one-pixel strip of grey v (coverage v) copied over a texel.
std::uint32_t copy_grey(std::uint8_t v, std::uint32_t texel, bool blend) {
    // The fourth byte stays 0 even for full coverage, so the coverage has to come from the grey in
    // the first three.
    const std::uint8_t strip[4] = {v, v, v, 0};
    const std::int32_t rect[4] = {0, 0, 1, 1};
    gui_font_texture_c::copy_strip(&texel, 4, 1, 1, strip, 4, 1, 1, rect, 0x102030, false, false, blend);
    return texel;
}

TEST(GuiFontTexels, FaintCoverageNeverErasesText) {
    struct case_s {
        std::uint8_t coverage;
        std::uint32_t texel;
        std::uint32_t after;
    };
    const std::uint32_t text = 0xFF00FF00;
    // Coverage becomes the new alpha: 70 is 0x46 and 71 is 0x47. On an empty texel 70 is written,
    // but over existing text it is dropped, and 71 is the first value here that replaces the text,
    // even though its alpha is lower than the one it overwrites.
    for (const case_s& c : {case_s{70, 0, 0x46102030}, {70, text, text}, {71, text, 0x47102030}, {0, text, text},
                            {255, text, 0xFF102030}}) {
        EXPECT_EQ(copy_grey(c.coverage, c.texel, false), c.after) << int(c.coverage) << " over " << std::hex << c.texel;
    }
    // Blending mixes by the coverage instead.
    EXPECT_EQ(copy_grey(0, text, true), text);
    // The ends of the blend are exact: coverage 0 leaves the texel as it was and 255 gives the new
    // colour without a rounding loss.
    EXPECT_EQ(copy_grey(255, text, true), 0xFF102030u);
}

TEST(GuiFontTexels, GradientAndBlending) {
    const std::uint32_t colour = 0x80FF8000;
    EXPECT_EQ(gui_font_texture_c::gradient_colour(32, 0, colour), 0x00FFFFFFu);  // white, transparent
    EXPECT_EQ(gui_font_texture_c::gradient_colour(32, 16, colour), colour);     // the colour itself
    // Row 31 is the last of the sixteen rows that lead from the colour to black, so about a
    // sixteenth is left: 255 / 16 is just under 16 for red and 128 / 16 is 8 for alpha, which
    // gives the bounds below.
    const std::uint32_t last = gui_font_texture_c::gradient_colour(32, 31, colour);
    EXPECT_LE((last >> 16) & 0xFF, 16u);  // nearly black
    EXPECT_LE(last >> 24, 8u);
    EXPECT_GT((last >> 16) & 0xFF, 0u);

    struct case_s {
        std::uint32_t texel, source, out;
    };
    // Alpha is mixed like the colour channels. Over an empty texel, source alpha 128 gives 128 *
    // 128 / 255 = 64 (0x40) and white gives 128 (0x80). Over opaque black the alpha is 127 + 64 =
    // 191 (0xBF).
    for (const case_s& c : {case_s{0x00000000, 0x80FFFFFF, 0x40808080}, {0x12345678, 0x00FFFFFF, 0x12345678},
                            {0x12345678, 0xFF010203, 0xFF010203}, {0xFF000000, 0x80FFFFFF, 0xBF808080}}) {
        EXPECT_EQ(gui_font_texture_c::blend_texel(c.texel, c.source), c.out) << std::hex << c.texel << " " << c.source;
    }
}

TEST(GuiFontTexels, StrokeDrawsABlackRingAndMovesTheGlyph) {
    // A 2 x 2 white block at (6, 6) of a 12 x 12 strip, copied at (3, 3):
    // the strip lands at (0, 0), 15 x 15.
    std::vector<std::uint8_t> strip(12 * 12 * 4, 0);
    // Just the three colour bytes are set. The fourth stays 0, as in the one-pixel strips above.
    for (int y = 6; y < 8; ++y)
        for (int x = 6; x < 8; ++x)
            for (int c = 0; c < 3; ++c) strip[(y * 12 + x) * 4 + c] = 255;
    std::vector<std::uint32_t> texels(32 * 32, 0);
    const std::int32_t rect[4] = {3, 3, 12, 12};
    gui_font_texture_c::copy_strip(texels.data(), 32 * 4, 32, 32, strip.data(), 12 * 4, 12, 12, rect, 0xFFFFFF, true, false,
                                   false);
    auto at = [&](int x, int y) { return texels[static_cast<std::size_t>(y * 32 + x)]; };
    // With the strip landing at the origin, the block's corner keeps its strip position of (6, 6)
    // rather than falling at (9, 9).
    EXPECT_GE(at(6, 6) >> 24, 250u);            // the glyph, opaque
    EXPECT_GE(at(6, 6) & 0xFF, 250u);           // and white
    // This texel lies two to the left of the block, where the strip itself is black, so any alpha
    // here comes from the stroke.
    EXPECT_GT(at(4, 6) >> 24, 0u);              // the ring beside it
    EXPECT_EQ(at(4, 6) & 0xFFFFFF, 0u);         // is black
    // The origin is inside the 15 x 15 area but six texels from the block in each direction,
    // beyond the reach of the ring.
    EXPECT_EQ(at(0, 0), 0u);                    // far away: nothing
    EXPECT_EQ(at(20, 20), 0u);                  // outside the rectangle
}

TEST(GuiFontTexels, SmallImagesAreScaledUpThenHalved) {
    struct case_s {
        std::int32_t sw, sh;
        std::int32_t m;
    };
    // The values fit doubling the shorter side until it reaches 16: 8 needs one doubling, 5 goes
    // to 10 and 20 in two, and 4 x 16 needs two because of its 4. Whatever the count, the output
    // must have the size asked for.
    for (const case_s& c : {case_s{8, 8, 1}, {5, 5, 2}, {16, 16, 0}, {20, 30, 0}, {4, 16, 2}}) {
        servlib::bitmap_c in;
        ASSERT_TRUE(in.create_32(8, 8));
        servlib::bitmap_c out;
        EXPECT_EQ(gui_font_texture_c::scale_image(in, c.sw, c.sh, out), c.m) << c.sw << " x " << c.sh;
        EXPECT_EQ(out.width(), c.sw);
        EXPECT_EQ(out.height(), c.sh);
    }
}

class FontTextureTest : public gui_test::PictureFixture<render_test::RenderTest> {
protected:
    void SetUp() override {
        // The base fixture comes first, then the device, then the module. TearDown goes the other
        // way, so the module is deleted while the device still exists.
        RenderTest::SetUp();
        start_device(1024, 768);
        module = gui_module_c::get();
    }
    void TearDown() override {
        delete module;
        finish();
        RenderTest::TearDown();
    }
    // The texels of level 0.
    static std::vector<std::uint32_t> texels(gui_font_texture_c& t) {
        std::vector<std::uint32_t> out;
        std::int32_t pitch = 0;
        // A lock that fails gives an empty vector, so a test that indexes the result should first
        // know that it has the full size.
        const std::uint8_t* bits = t.lock_level0(pitch, true);
        if (bits == nullptr) return out;
        for (std::int32_t y = 0; y < t.tex_height(); ++y) {
            // Rows are found by the pitch, which may be larger than the width times 4. The copy
            // leaves out such padding, so texel (x, y) is at y * tex_width() + x.
            const auto* row = reinterpret_cast<const std::uint32_t*>(bits + y * pitch);
            out.insert(out.end(), row, row + t.tex_width());
        }
        t.unlock_level0();
        return out;
    }
    // The rows holding ink, first and last (-1 when none).
    static std::pair<int, int> inked_rows(gui_font_texture_c& t) {
        const std::vector<std::uint32_t> all = texels(t);
        int first = -1, last = -1;
        // Ink means an alpha above 128, so the faint edge texels of smoothed glyphs do not move
        // the first or last row.
        for (int y = 0; y < t.tex_height(); ++y)
            for (int x = 0; x < t.tex_width(); ++x)
                if ((all[static_cast<std::size_t>(y * t.tex_width() + x)] >> 24) > 128) {
                    if (first < 0) first = y;
                    last = y;
                }
        return {first, last};
    }
    FrameObject_c* in_frame(const char* name) const {
        for (FrameObject_c* o = frame->head(); o != nullptr; o = o->next())
            if (std::string(o->name()) == name) return o;
        return nullptr;
    }
    gui_module_c* module = nullptr;
};

TEST_F(FontTextureTest, TheDevicesMaximumLimitsTheTexture) {
    // The default capabilities are copied and just the two size limits lowered, and this has to be
    // in place before the texture below is made.
    platform::D3DCAPS9 caps = platform::d3d9null::default_caps();
    caps.MaxTextureWidth = 2048;
    caps.MaxTextureHeight = 2048;
    platform::d3d9null::set_caps(caps);
    // The sizes expected below hold at scale 1, so another scale must stop the test here.
    ASSERT_FLOAT_EQ(gui_get_scale(), 1.0f);
    // 3000 would round up to 4096 and is held to 2048, while 20 becomes 32 as usual. The width
    // that no longer fits is what makes this a stretch texture.
    gui_font_texture_c t(3000, 20, nullptr);
    EXPECT_EQ(t.tex_width(), 2048);
    EXPECT_EQ(t.tex_height(), 32);
    ASSERT_NE(t.get_texture(), nullptr);
    EXPECT_TRUE(t.is_stretch_texture());
    // A fresh font texture starts with one font piece.
    ASSERT_EQ(t.piece_count(), 1);
    EXPECT_EQ(t.piece(0)->kind(), GUI_PIECE_FONT);
}

TEST_F(FontTextureTest, TextIsDrawnInItsColourWithinTheUsedRectangle) {
    gui_font_texture_c t(200, 40, nullptr);
    const std::int32_t area[4] = {0, 0, 200, 40};
    const std::int32_t lines = t.draw_text(nullptr, "label", nullptr, u"<color=255,0,0>Red", -1, area, false);
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(t.name, "label");
    // The used rectangle is the area passed in, not the extent of the ink, which is much narrower
    // here.
    EXPECT_EQ(t.used_rect()[2], 200);
    EXPECT_EQ(t.used_rect()[3], 40);
    const std::vector<std::uint32_t> all = texels(t);
    ASSERT_FALSE(all.empty());
    int inked = 0;
    for (int y = 0; y < t.tex_height(); ++y)
        for (int x = 0; x < t.tex_width(); ++x) {
            const std::uint32_t v = all[static_cast<std::size_t>(y * t.tex_width() + x)];
            // A fully transparent texel shows nothing, so its colour is left unchecked.
            if ((v >> 24) == 0) continue;
            ++inked;
            // Smoothing goes into the alpha alone. Edge texels carry the full red too, since a
            // darker red there would give the text a dark rim when drawn.
            EXPECT_EQ(v & 0xFFFFFF, 0xFF0000u) << x << "," << y;
            EXPECT_LT(x, t.results[gui_font_texture_c::RESULT_TEXT_W] + 2);
        }
    EXPECT_GT(inked, 20);

    // Cleared, the texture is empty again.
    t.clear_texture();
    for (std::uint32_t v : texels(t)) ASSERT_EQ(v, 0u);
}

TEST_F(FontTextureTest, ALockedRectangleIsClippedWalksItsRowsAndBlends) {
    gui_font_texture_c t(64, 16, nullptr);
    platform::IDirect3DTexture9* texture = t.d3d_texture();
    ASSERT_NE(texture, nullptr);
    const std::int32_t w = t.tex_width(), h = t.tex_height();
    {
        // A rectangle reaching past the level is clipped to it.
        gui_locked_rect_s lock;
        // The rectangle asks for 14 x 12 texels, of which the last 4 columns and 2 rows exist.
        ASSERT_TRUE(lock.lock_rect(texture, platform::RECT{w - 4, h - 2, w + 10, h + 10}, 0));
        EXPECT_EQ(lock.width, 4);
        EXPECT_EQ(lock.height, 2);
        EXPECT_EQ(lock.bytes_per_pixel, 4);
        EXPECT_EQ(lock.row, lock.bits);
        // Two rows are locked, so the first step reaches the second row and the next one leaves
        // the rectangle, which is reported by a null row.
        lock.next_row();
        EXPECT_NE(lock.row, nullptr);
        lock.next_row();
        EXPECT_EQ(lock.row, nullptr) << "past the locked rows";
        lock.unlock(0);
        EXPECT_EQ(lock.bits, nullptr);
    }
    {
        gui_locked_rect_s lock;
        ASSERT_TRUE(lock.lock(texture, 0));
        EXPECT_EQ(lock.width, w);
        EXPECT_EQ(lock.height, h);
        // Blending reads the texel that is there, so the level is cleared first to give the sums
        // below a known start.
        for (std::int32_t y = 0; y < h; ++y) std::memset(lock.row_at(y), 0, static_cast<std::size_t>(w) * 4);
        // The pixels below go into row 1, which is why their texels are looked up from index w on.
        lock.next_row();
        // Half-transparent over a transparent texel: alpha 128 x 128 / 255.
        lock.blend_pixel(3, 0x80FF0000u);
        lock.blend_pixel(w, 0xFFFFFFFFu);  // outside the row: nothing
        lock.blend_pixel(0, 0xFF00FF00u);  // opaque: the source
        // Going out of scope unlocks the level.
    }
    // Reading the texels locks the level again, so this has to come after the block whose end
    // released it.
    const std::vector<std::uint32_t> all = texels(t);
    ASSERT_EQ(all.size(), static_cast<std::size_t>(w * h));
    EXPECT_EQ(all[static_cast<std::size_t>(w + 3)] >> 24, 64u);
    EXPECT_EQ(all[static_cast<std::size_t>(w)], 0xFF00FF00u);
    // This is the first texel of row 2, where a write at x = w in row 1 would land if the rows lie
    // without padding.
    EXPECT_EQ(all[static_cast<std::size_t>(2 * w)], 0u);
    // A null texture locks nothing.
    gui_locked_rect_s none;
    EXPECT_FALSE(none.lock(nullptr, 0));
    EXPECT_EQ(none.bits, nullptr);
}

TEST_F(FontTextureTest, LinesTallerThanTheSurfaceGrowIt) {
    platform::LOGFONTW lf{};
    // A negative height asks GDI for a character height of 300 rather than a cell height, so the
    // line is taller than the surface's first 256 rows.
    lf.lfHeight = -300;
    gui_font_s big;
    big.font = platform::CreateFontIndirectW(&lf);
    gui_font_texture_c t(400, 400, nullptr);
    const std::int32_t area[4] = {0, 0, 400, 400};
    t.draw_text(nullptr, "", &big, u"Hg", -1, area, false);
    ASSERT_NE(gui_gdi_surface(), nullptr);
    EXPECT_GE(gui_gdi_surface()->height, 300);
    // The descender of g lies below the surface's first 256 rows.
    EXPECT_GT(inked_rows(t).second, 256);
    // The test made this font handle and deletes it, which has to wait until the drawing that uses
    // it is done.
    platform::DeleteObject(big.font);
}

// Drawing leaves the shared surface black for the next text (no pass clears
// it whole): each word clears what it used, with a shadow or a stroke too,
// and the next text shows only its own ink.
TEST_F(FontTextureTest, EveryDrawLeavesTheSharedSurfaceBlack) {
    const char16_t* const texts[] = {u"WWWW MMMM wide words", u"<shadow=on>Shadowed WWW<shadow=off>",
                                     u"<stroke=on>Stroked MMM<stroke=off>", u"<color=255,0,0>Red\nsecond line"};
    for (const char16_t* text : texts) {
        SCOPED_TRACE(std::string(text, text + std::char_traits<char16_t>::length(text)));
        gui_font_texture_c t(300, 64, nullptr);
        const std::int32_t area[4] = {0, 0, 300, 64};
        t.draw_text(nullptr, "", nullptr, text, -1, area, false);
        // Some ink must have reached the texture, as a black surface would prove nothing if no
        // text had been drawn.
        ASSERT_GE(inked_rows(t).first, 0);
        const gui_gdi_surface_s* surface = gui_gdi_surface();
        ASSERT_NE(surface, nullptr);
        std::size_t lit = 0;
        // Every byte of the visible width counts, over the whole height of the surface and not
        // just the area of this text.
        for (std::int32_t row = 0; row < surface->height; ++row)
            for (std::int32_t b = 0; b < surface->width * 4; ++b) lit += surface->bits[row * surface->pitch + b] != 0;
        EXPECT_EQ(lit, 0u);
    }
    // After them a narrow text's ink stays within its own word.
    gui_font_texture_c narrow(300, 64, nullptr);
    const std::int32_t area[4] = {0, 0, 300, 64};
    // The letter is far narrower than the words before it, so anything they left on the surface
    // would appear to its right and break the bound below.
    narrow.draw_text(nullptr, "", nullptr, u"i", -1, area, false);
    const std::vector<std::uint32_t> all = texels(narrow);
    for (int y = 0; y < narrow.tex_height(); ++y)
        for (int x = 0; x < narrow.tex_width(); ++x)
            if ((all[static_cast<std::size_t>(y * narrow.tex_width() + x)] >> 24) != 0)
                EXPECT_LT(x, narrow.results[gui_font_texture_c::RESULT_TEXT_W] + 2) << x << "," << y;
}

TEST_F(FontTextureTest, ALostTextureIsMadeAndDrawnAgain) {
    gui_font_texture_c t(100, 30, nullptr);
    const std::int32_t area[4] = {0, 0, 100, 30};
    t.draw_text(nullptr, "", nullptr, u"Again", -1, area, false);
    const auto before = inked_rows(t);
    ASSERT_GE(before.first, 0);
    t.deviceLost(false);  // managed: kept
    EXPECT_NE(t.get_texture(), nullptr);
    t.deviceLost(true);
    EXPECT_EQ(t.get_texture(), nullptr);
    // The reset makes the texture and draws the text with no new draw_text call, so the object has
    // to keep what it needs for that. The same first and last rows show that the text came back in
    // place.
    t.deviceReset();
    ASSERT_NE(t.get_texture(), nullptr);
    EXPECT_EQ(inked_rows(t), before);
}

TEST_F(FontTextureTest, VerticalAlignmentMovesTheTextDown) {
    // Each text gets its own texture, 128 rows high, so the rows of the three results can be
    // compared directly.
    auto rows_for = [](const char16_t* text) {
        gui_font_texture_c t(100, 128, nullptr);
        const std::int32_t area[4] = {0, 0, 100, 128};
        t.draw_text(nullptr, "", nullptr, text, -1, area, false);
        return inked_rows(t);
    };
    const auto top = rows_for(u"Top");
    const auto bottom = rows_for(u"<valign=bottom>Top");
    const auto centre = rows_for(u"<valign=center>Top");
    ASSERT_GE(top.first, 0);
    EXPECT_GT(bottom.first, 100);                                  // near the texture's bottom
    EXPECT_EQ(bottom.second - bottom.first, top.second - top.first);  // the same ink, moved
    // The centred text has to lie more than 40 rows from both of the others, so neither the top
    // nor the bottom position can pass for it.
    EXPECT_GT(centre.first, top.first + 40);
    EXPECT_LT(centre.first, bottom.first - 40);
}

TEST_F(FontTextureTest, MeasuringCountsLinesAndNeverShrinksItsOutputs) {
    // A texture made without a size can still measure, as no texels are needed for it.
    gui_font_texture_c t;
    std::int32_t w = 0, h = 0;
    const std::int32_t lines = t.measure_text(nullptr, nullptr, u"one<br>two<br>three", w, h, 0, false);
    EXPECT_EQ(lines, 3);
    std::int32_t line_w = 0, line_h = 0;
    gui_font_texture_c single;
    single.measure_text(nullptr, nullptr, u"three", line_w, line_h, 0, false);
    EXPECT_EQ(w, line_w);  // the widest line
    EXPECT_EQ(h, 3 * line_h);
    // Outputs are only raised.
    std::int32_t big_w = 5000, big_h = 0;
    // Since outputs are raised and not set, a caller that wants the size of one text has to start
    // from 0. Here the 5000 outlasts the narrower "three".
    single.measure_text(nullptr, nullptr, u"three", big_w, big_h, 0, false);
    EXPECT_EQ(big_w, 5000);
    // With a limit the layout wraps.
    std::int32_t wrapped_w = 0, wrapped_h = 0;
    EXPECT_GT(t.measure_text(nullptr, nullptr, u"one two three four five six", wrapped_w, wrapped_h, 60, false), 1);
    EXPECT_GT(wrapped_h, line_h);
    EXPECT_LE(wrapped_w, 60 + 2);
}

TEST_F(FontTextureTest, CreateDrawTextMakesAFrigidTextPicture) {
    std::int32_t line_w = 0, line_h = 0;
    gui_font_texture_c probe;
    // One line's height is measured with the default font, so the picture's height can be checked
    // without a fixed pixel value.
    probe.measure_text(nullptr, nullptr, u"x", line_w, line_h, 0, false);

    std::int32_t out_w = -1;
    draw_text_s request;
    request.frame = frame.get();
    request.text = u"first line<br>second line<br>third";
    request.width = 200;
    request.x = 12.0f;
    request.y = 34.0f;
    // The second argument says whether the picture is added to the request's frame. With false it
    // belongs to the caller, which is why the test deletes it.
    gui_picture_c* picture = gui_font_texture_c::create_draw_text(request, false, &out_w);
    ASSERT_NE(picture, nullptr);
    // The request sets no height, so it has to come from the three lines of the text.
    EXPECT_FLOAT_EQ(picture->get_rect().y1 - picture->get_rect().y0, static_cast<float>(3 * line_h));
    EXPECT_FLOAT_EQ(picture->get_rect().x0, 12.0f);
    EXPECT_NE(picture->gui_flags & GUI_FRIGID, 0u);
    EXPECT_STREQ(picture->name(), "create_draw_text");
    EXPECT_GT(out_w, 0);
    EXPECT_LE(out_w, 200);
    EXPECT_EQ(in_frame("create_draw_text"), nullptr);  // not added
    ASSERT_NE(picture->pieces(), nullptr);
    delete picture;

    // Added this time, the picture belongs to the frame and the test must not delete it. The null
    // width output is accepted.
    gui_picture_c* added = gui_font_texture_c::create_draw_text(request, true, nullptr);
    EXPECT_EQ(in_frame("create_draw_text"), added);
}

}  // namespace gui_font_texture_test
