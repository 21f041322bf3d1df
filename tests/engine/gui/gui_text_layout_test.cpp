// The line layout on a measurer with fixed advances: word wrap at the
// width (a full stop travels with its word), justification with its
// remainder, paragraph ends and alignment changes, right and centre
// alignment, a float-left image narrowing the lines beside it, colours
// handed to the painter, and texts laid over images.
#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_texture_manager.h"
#include "tests/engine/gui/gui_registry_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gui_text_layout_test {

// Letters 10 units, 'i' 1, space 4, '.' 1; lines 20 high.
class fixed_measurer_c : public gui_text_measurer_c {
public:
    void select_font(std::int32_t index) override { fonts.push_back(index); }
    std::int32_t extent(const char16_t* text, std::size_t length) override {
        std::int32_t w = 0;
        for (std::size_t i = 0; i < length; ++i) w += text[i] == u' ' ? 4 : text[i] == u'i' || text[i] == u'.' ? 1 : 10;
        return w;
    }
    std::int32_t line_height() override { return 20; }
    std::vector<std::int32_t> fonts;
};

struct drawn_s {
    std::string text;
    std::int32_t x, y, w;
    std::uint32_t colour;
    bool blend;
};

class recording_painter_c : public gui_text_painter_c {
public:
    void draw_word(const gui_text_piece_s& piece, std::int32_t x, std::int32_t y, std::int32_t w,
                   const gui_text_effects_s& fx) override {
        words.push_back({std::string(piece.text.begin(), piece.text.end()), x, y, w, fx.colour, fx.blend});
    }
    bool draw_image(gui_text_piece_s& piece, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                    bool blend) override {
        images.push_back({piece.name, x, y, w, static_cast<std::uint32_t>(h), blend});
        return true;
    }
    std::vector<drawn_s> words;
    std::vector<drawn_s> images;
};

struct laid_out_s {
    std::int32_t bottom = 0;
    std::int32_t lines = 0;
    std::int32_t results[4] = {0, 0, 0, 0};
    // Per word piece (spaces left out): "text@x,y".
    std::vector<std::string> words;
};

laid_out_s lay_out(gui_font_texture_c& t, const std::u16string& markup, std::int32_t width,
                   recording_painter_c* painter = nullptr) {
    std::u16string plain;
    t.parse_rich_text(nullptr, markup, plain, 0);
    fixed_measurer_c measurer;
    gui_text_render_ctx_s ctx;
    ctx.measurer = &measurer;
    ctx.painter = painter;
    ctx.drawing = painter != nullptr;
    ctx.texture_width = 1024;
    ctx.texture_height = 1024;
    laid_out_s out;
    const std::int32_t area[4] = {0, 0, width, 0};
    out.bottom = t.layout_pieces(ctx, out.results, area, 0, t.piece_count());
    out.lines = ctx.lines;
    for (std::int32_t i = 0; i < t.piece_count(); ++i) {
        const gui_text_piece_s& p = *t.piece(i);
        if (p.kind() != GUI_PIECE_TEXT || p.is_space()) continue;
        out.words.push_back(std::string(p.text.begin(), p.text.end()) + "@" + std::to_string(p.rect[0]) + "," +
                            std::to_string(p.rect[1]));
    }
    if (painter != nullptr) t.layout_subrects(ctx);
    return out;
}

using words_t = std::vector<std::string>;

TEST(GuiTextLayout, AWordReachingPastTheWidthWrapsWithItsFullStop) {
    struct case_s {
        const char16_t* text;
        words_t words;
    };
    const case_s cases[] = {
        // 94 units, then a word ending at exactly 100: one line.
        {u"aaaaaaaaa iiiiii", {"aaaaaaaaa@0,0", "iiiiii@94,0"}},
        // ... reaching 101: it moves.
        {u"aaaaaaaaa iiiiiii", {"aaaaaaaaa@0,0", "iiiiiii@0,20"}},
        // The full stop counts with its word: never a line starting with it.
        {u"aaaaaaaaa iiiiii.", {"aaaaaaaaa@0,0", "iiiiii@0,20", ".@6,20"}},
        // A word wider than the line stays where it is.
        {u"aaaaaaaaaaaa a", {"aaaaaaaaaaaa@0,0", "a@0,20"}},
    };
    for (const case_s& c : cases) {
        gui_font_texture_c t;
        const laid_out_s r = lay_out(t, c.text, 100);
        EXPECT_EQ(r.words, c.words) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
        EXPECT_EQ(r.bottom, 20 * r.lines);
        EXPECT_EQ(r.results[gui_font_texture_c::RESULT_TEXT_H], r.bottom);
    }
    // Without a width nothing wraps.
    gui_font_texture_c t;
    const laid_out_s r = lay_out(t, u"aaaaaaaaa iiiiiii aaaaaaaaaaaaa", 0);
    EXPECT_EQ(r.lines, 1);
    EXPECT_EQ(r.results[gui_font_texture_c::RESULT_TEXT_W], 90 + 4 + 7 + 4 + 130);
}

TEST(GuiTextLayout, JustifiedLinesSpreadTheirSlackAndParagraphEndsStayLeft) {
    gui_font_texture_c t;
    // Lines of four 20-unit words take 96 units with their trailing space:
    // a slack of 4 over 3 gaps gives 2, 1, 1, and the last word ends at the
    // right edge.
    const laid_out_s r =
        lay_out(t, u"<align=justify>aa aa aa aa aa aa<br>aa aa aa aa aa aa aa aa aa aa", 100);
    const words_t expected = {
        "aa@0,0",  "aa@26,0",  "aa@51,0",  "aa@80,0",   // justified
        "aa@0,20", "aa@24,20",                          // ended by the break: left
        "aa@0,40", "aa@26,40", "aa@51,40", "aa@80,40",  // justified again
        "aa@0,60", "aa@26,60", "aa@51,60", "aa@80,60",  //
        "aa@0,80", "aa@24,80",                          // the last line: left
    };
    EXPECT_EQ(r.words, expected);
    EXPECT_EQ(r.lines, 5);
}

TEST(GuiTextLayout, AlignmentsPlaceTheLine) {
    struct case_s {
        const char16_t* text;
        words_t words;
    };
    const case_s cases[] = {
        {u"<align=right>aa", {"aa@78,0"}},  // 2 units left free at the right
        {u"<align=center>aa", {"aa@40,0"}},
        {u"<align=left>aa", {"aa@0,0"}},
        {u"aa", {"aa@0,0"}},
        // A change of alignment ends the line.
        {u"<align=left>aa<align=right>bb", {"aa@0,0", "bb@78,20"}},
        // The same alignment again does not.
        {u"<align=left>aa <align=left>bb", {"aa@0,0", "bb@24,0"}},
        // Stroke moves left-aligned text 3 units right.
        {u"<stroke=on>aa", {"aa@3,0"}},
    };
    for (const case_s& c : cases) {
        gui_font_texture_c t;
        EXPECT_EQ(lay_out(t, c.text, 100).words, c.words)
            << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    }
}

TEST(GuiTextLayout, BreakGapsAndColoursReachThePainter) {
    gui_font_texture_c t;
    recording_painter_c painter;
    const laid_out_s r = lay_out(t, u"aa<br=5><color=255,0,0>bb</color> cc", 0, &painter);
    EXPECT_EQ(r.words, (words_t{"aa@0,0", "bb@0,25", "cc@24,25"}));
    EXPECT_EQ(r.bottom, 45);
    ASSERT_EQ(painter.words.size(), 4u);
    EXPECT_EQ(painter.words[0].colour, 0xFFFFFFu);
    EXPECT_EQ(painter.words[1].colour, 0xFF0000u);
    EXPECT_EQ(painter.words[3].colour, 0xFFFFFFu);  // popped
    EXPECT_FALSE(painter.words[0].blend);           // results given: no blending
}

class GuiTextLayoutImages : public testing::Test {
protected:
    void SetUp() override {
        folder.copy_sample();
        ASSERT_TRUE(folder.start_files());
        gui_texture_manager_c::start(false);
        ASSERT_NE(gui_texture_manager, nullptr);
    }
    gui_test::RegistryFolder folder;
};

TEST_F(GuiTextLayoutImages, FloatLeftImageNarrowsTheLinesBesideIt) {
    // btn_ok.png is 64 x 32: the float is 70 wide (image and 6) and ends at
    // 38, so the first two lines start at 70 and the third at 0.
    gui_font_texture_c t;
    recording_painter_c painter;
    const laid_out_s r = lay_out(t, u"<imgl=btn_ok.png>aa aa aa aa aa aa aa aa aa aa aa aa aa", 200, &painter);
    const words_t expected = {
        "aa@70,0",  "aa@94,0",  "aa@118,0",  "aa@142,0",  "aa@166,0",
        "aa@70,20", "aa@94,20", "aa@118,20", "aa@142,20", "aa@166,20",
        "aa@0,40",  "aa@24,40", "aa@48,40",
    };
    EXPECT_EQ(r.words, expected);
    ASSERT_EQ(painter.images.size(), 1u);
    EXPECT_EQ(painter.images[0].x, 0);
    EXPECT_EQ(painter.images[0].y, 6);
    const gui_text_piece_s& image = *t.piece(0);
    EXPECT_EQ(image.rect[0], 0);
    EXPECT_EQ(image.rect[1], 6);
    EXPECT_EQ(image.rect[2], 64);
    EXPECT_EQ(image.rect[3], 38);
}

TEST(GuiTextLayout, ColoursLeftOpenOrClosedTooOftenLeaveTheCallersColour) {
    for (const char16_t* text : {u"<color=255,0,0>a<color=0,255,0>b", u"</color></color>a"}) {
        gui_font_texture_c t;
        std::u16string plain;
        t.parse_rich_text(nullptr, text, plain, 0);
        fixed_measurer_c measurer;
        gui_text_render_ctx_s ctx;
        ctx.measurer = &measurer;
        ctx.colour = 0x123456;
        ctx.colour_stack = {0xABCDEF};  // a caller's saved colour
        const std::int32_t area[4] = {0, 0, 100, 0};
        t.layout_pieces(ctx, nullptr, area, 0, t.piece_count());
        EXPECT_EQ(ctx.colour, 0x123456u);
        EXPECT_EQ(ctx.colour_stack, (std::vector<std::uint32_t>{0xABCDEF}));
    }
}

TEST_F(GuiTextLayoutImages, TextOverAnImageIsLaidInItsRectangleAndBlended) {
    gui_font_texture_c t;
    recording_painter_c painter;
    lay_out(t, u"<image=btn_ok.png><subrect=image,5,7><color=0,255,0>ok<subrect=end>", 0, &painter);
    ASSERT_EQ(painter.words.size(), 1u);
    EXPECT_EQ(painter.words[0].text, "ok");
    EXPECT_EQ(painter.words[0].x, 5);
    EXPECT_EQ(painter.words[0].y, 7);
    EXPECT_EQ(painter.words[0].colour, 0x00FF00u);
    EXPECT_TRUE(painter.words[0].blend);
}

}  // namespace gui_text_layout_test
