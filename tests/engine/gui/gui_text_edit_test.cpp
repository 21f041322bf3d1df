// Text editing and hit tests of font textures, on texts laid out with a
// measurer of fixed advances: the caret inside, between and past the
// pieces, characters put in at piece boundaries and refused near the right
// edge, characters taken out (the opening formatting kept), image hits
// with inclusive edges past the first piece, and the phrase under a point.
// Editing renders again, so it runs on the null device with DejaVu Sans.
#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_module.h"
#include "tests/engine/gui/gui_picture_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gui_text_edit_test {

// Letters 10 units, 'i' 1, space 4, ',' and '.' 2; lines 20 high.
class edit_measurer_c : public gui_text_measurer_c {
public:
    void select_font(std::int32_t index) override { fonts.push_back(index); }
    std::int32_t extent(const char16_t* text, std::size_t length) override {
        std::int32_t w = 0;
        for (std::size_t i = 0; i < length; ++i)
            w += text[i] == u' ' ? 4 : text[i] == u'i' ? 1 : text[i] == u',' || text[i] == u'.' ? 2 : 10;
        return w;
    }
    std::int32_t line_height() override { return 20; }
    std::vector<std::int32_t> fonts;
};

// Parses the markup and lays it out in a rectangle `width` wide.
void lay_out(gui_font_texture_c& t, const std::u16string& markup, std::int32_t width) {
    std::u16string plain;
    t.parse_rich_text(nullptr, markup, plain, 0);
    edit_measurer_c m;
    gui_text_render_ctx_s ctx;
    ctx.measurer = &m;
    ctx.texture_width = 1024;
    ctx.texture_height = 1024;
    const std::int32_t area[4] = {0, 0, width, 0};
    std::copy(area, area + 4, t.rect);
    t.layout_pieces(ctx, nullptr, area, 0, t.piece_count());
}

std::string narrow(const std::u16string& s) {
    return {s.begin(), s.end()};
}

// The texts of the pieces that have text, joined by '|'.
std::string texts(const gui_font_texture_c& t) {
    std::string out;
    for (std::int32_t i = 0; i < t.piece_count(); ++i) {
        const gui_text_piece_s& p = *t.piece(i);
        if (p.text.empty() && !p.is_space()) continue;
        if (!out.empty()) out += '|';
        out += narrow(p.text);
    }
    return out;
}

std::unique_ptr<gui_text_piece_s> placed(std::uint32_t kind, const char16_t* text, std::int32_t l, std::int32_t t,
                                         std::int32_t r, std::int32_t b, std::uint32_t flags = 0) {
    auto p = std::make_unique<gui_text_piece_s>(kind);
    p->text = text;
    p->flags |= flags;
    p->rect[0] = l;
    p->rect[1] = t;
    p->rect[2] = r;
    p->rect[3] = b;
    return p;
}

TEST(GuiTextCaret, InsideAPieceBetweenPiecesAndPastTheEnd) {
    // "ab" at 0, " " at 20, "cd" at 24; "ef" wraps to (0, 20).
    gui_font_texture_c t;
    lay_out(t, u"ab cd ef", 50);
    ASSERT_EQ(texts(t), "ab| |cd| |ef");
    ASSERT_EQ(t.piece(4)->rect[1], 20);
    struct case_s {
        std::int32_t index, x, y;
    };
    for (const case_s& c : {case_s{0, 0, 0}, {1, 10, 0},
                            {2, 20, 0},  // the end of "ab", not the start of the space
                            {3, 24, 0}, {4, 34, 0}, {6, 48, 0}, {7, 10, 20}, {8, 20, 20},
                            {9, 20, 20}, {500, 20, 20},  // past the end: the end of the last piece
                            {-4, 0, 0}}) {
        edit_measurer_c m;
        std::int32_t x = -99, y = -99;
        t.get_caret_position(m, c.index, x, y);
        EXPECT_EQ(x, c.x) << c.index;
        EXPECT_EQ(y, c.y) << c.index;
    }

    // Font pieces on the way select their fonts; a text without characters
    // has its caret at the start of its area.
    gui_font_texture_c f;
    f.insert_piece(0, placed(GUI_PIECE_FONT, u"", -1, -1, 0, 0));
    f.piece(0)->value = 3;
    f.rect[0] = 7;
    f.rect[1] = 5;
    edit_measurer_c m;
    std::int32_t x = 0, y = 0;
    f.get_caret_position(m, 0, x, y);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 5);
    EXPECT_EQ(m.fonts, std::vector<std::int32_t>{3});
}

TEST(GuiTextHitTest, ImagesPastTheFirstPieceWithInclusiveEdges) {
    gui_font_texture_c t;
    t.insert_piece(0, placed(GUI_PIECE_IMAGE, u"", 0, 0, 10, 10));
    t.insert_piece(1, placed(GUI_PIECE_TEXT, u"word", 12, 0, 18, 10));
    t.insert_piece(2, placed(GUI_PIECE_IMAGE, u"", 20, 0, 30, 10));
    struct case_s {
        std::int32_t x, y, hit;
    };
    for (const case_s& c : {case_s{5, 5, -1},  // the first piece is never tested
                            {15, 5, -1},       // text, not an image
                            {20, 0, 1}, {25, 5, 1}, {30, 10, 1},
                            {31, 10, -1}, {30, 11, -1}, {19, 5, -1}}) {
        EXPECT_EQ(t.hit_test_label(c.x, c.y), c.hit) << c.x << "," << c.y;
    }
    gui_font_texture_c empty;
    EXPECT_EQ(empty.hit_test_label(0, 0), -1);
}

TEST(GuiTextHitTest, ThePhraseUnderAPoint) {
    // one(0..30) ,(30..32) " "(32..36) two(36..66) , " " three(72..122)
    gui_font_texture_c t;
    lay_out(t, u"one, two, three", 0);
    ASSERT_EQ(texts(t), "one|,| |two|,| |three");
    struct case_s {
        std::int32_t x, y;
        const char* text;
        std::int32_t number;
    };
    for (const case_s& c : {case_s{51, 10, " two", 2}, {0, 0, "one", 1}, {30, 20, "one", 1},
                            {100, 5, " three", 3}, {34, 5, " two", 2},  // the space before the word
                            {31, 5, "", -1},                           // on a comma
                            {500, 5, "", -1}}) {
        std::u16string out;
        EXPECT_EQ(t.phrase_at(c.x, c.y, out), c.number) << c.x << "," << c.y;
        EXPECT_EQ(narrow(out), c.text) << c.x << "," << c.y;
        EXPECT_EQ(t.phrase_number_at(c.x, c.y), c.number) << c.x << "," << c.y;
    }

    // Words that end with a mark close their phrase themselves; a phrase
    // reaches forward through one and loses the mark.
    gui_font_texture_c s;
    s.insert_piece(0, placed(GUI_PIECE_TEXT, u"say", 0, 0, 30, 20));
    s.insert_piece(1, placed(GUI_PIECE_TEXT, u" ", 30, 0, 34, 20, GUI_PIECE_SPACE));
    s.insert_piece(2, placed(GUI_PIECE_TEXT, u"hi.", 34, 0, 46, 20));
    s.insert_piece(3, placed(GUI_PIECE_TEXT, u" ", 46, 0, 50, 20, GUI_PIECE_SPACE));
    s.insert_piece(4, placed(GUI_PIECE_TEXT, u"now", 50, 0, 80, 20));
    s.insert_piece(5, placed(GUI_PIECE_TEXT, u"end", 80, 0, 110, 20));
    for (const case_s& c : {case_s{5, 5, "say hi", 1}, {60, 5, " nowend", 2}, {40, 5, "", -1}}) {
        std::u16string out;
        EXPECT_EQ(s.phrase_at(c.x, c.y, out), c.number) << c.x;
        EXPECT_EQ(narrow(out), c.text) << c.x;
        EXPECT_EQ(s.phrase_number_at(c.x, c.y), c.number) << c.x;
    }
}

class TextEditTest : public gui_test::PictureFixture<render_test::RenderTest> {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        start_device(1024, 768);
        module = gui_module_c::get();
    }
    void TearDown() override {
        delete module;
        finish();
        RenderTest::TearDown();
    }
    gui_module_c* module = nullptr;
};

TEST_F(TextEditTest, InsertedCharactersGoIntoTheEarlierPieceAtABoundary) {
    struct case_s {
        std::int32_t index;
        const char* after;
    };
    for (const case_s& c : {case_s{0, "Xab| |cd"}, {1, "aXb| |cd"}, {2, "abX| |cd"}, {3, "ab| X|cd"},
                            {5, "ab| |cdX"}, {6, "ab| |cd|X"}, {-2, "Xab| |cd"}}) {
        gui_font_texture_c t(200, 40, nullptr);
        lay_out(t, u"ab cd", 200);
        edit_measurer_c m;
        ASSERT_TRUE(t.insert_char(m, u'X', c.index)) << c.index;
        EXPECT_EQ(texts(t), c.after) << c.index;
        // The text was laid out and drawn again: the last piece has a place.
        EXPECT_GE(t.piece(t.piece_count() - 1)->rect[0], 0) << c.index;
        EXPECT_GT(t.results[gui_font_texture_c::RESULT_TEXT_W], 0) << c.index;
    }
    // An empty box (its one font piece) takes the first character as a new
    // piece after the font.
    gui_font_texture_c empty(200, 40, nullptr);
    edit_measurer_c m;
    ASSERT_TRUE(empty.insert_char(m, u'Q', 0));
    ASSERT_EQ(empty.piece_count(), 2);
    EXPECT_EQ(empty.piece(0)->kind(), GUI_PIECE_FONT);
    EXPECT_EQ(narrow(empty.piece(1)->text), "Q");
}

TEST_F(TextEditTest, AFullBoxRefusesCharacters) {
    // A box 100 wide is full once its text's end reaches 84.
    struct case_s {
        const char16_t* text;
        bool accepted;
    };
    for (const case_s& c : {case_s{u"abcdefghiii", true},   // ends at 83
                            {u"abcdefghiiii", false},        // ends at 84
                            {u"abcdefghi ab", false}}) {     // ends at 105
        gui_font_texture_c t(100, 40, nullptr);
        lay_out(t, c.text, 0);
        const std::string before = texts(t);
        edit_measurer_c m;
        EXPECT_EQ(t.insert_char(m, u'a', 0), c.accepted) << narrow(c.text);
        if (!c.accepted) EXPECT_EQ(texts(t), before);
    }
}

TEST_F(TextEditTest, ErasingKeepsTheOpeningFormatting) {
    struct case_s {
        std::int32_t index;
        bool erased;
        const char* after;
    };
    for (const case_s& c : {case_s{0, true, "b| |cd"}, {2, true, "abcd"}, {4, true, "ab| |c"},
                            {5, false, "ab| |cd"}, {-1, false, "ab| |cd"}}) {
        gui_font_texture_c t(200, 40, nullptr);
        lay_out(t, u"<color=255,0,0><shadow=on>ab cd", 200);
        const std::int32_t opening = t.piece_count() - 3;
        ASSERT_EQ(opening, 2);
        EXPECT_EQ(t.erase_char(c.index), c.erased) << c.index;
        EXPECT_EQ(texts(t), c.after) << c.index;
        ASSERT_GE(t.piece_count(), 2);
        EXPECT_EQ(t.piece(0)->kind(), GUI_PIECE_COLOR) << c.index;
        EXPECT_EQ(t.piece(0)->value, 0xFF0000) << c.index;
        EXPECT_EQ(t.piece(1)->kind(), GUI_PIECE_SHADOW_ON) << c.index;
    }
    // Nothing to erase in a text without characters.
    gui_font_texture_c empty(200, 40, nullptr);
    EXPECT_FALSE(empty.erase_char(0));
    EXPECT_EQ(empty.piece_count(), 1);
}

TEST_F(TextEditTest, TheCaretOnTheSurfacesFontsMovesWithTheText) {
    gui_font_texture_c t(300, 40, nullptr);
    const std::int32_t area[4] = {0, 0, 300, 40};
    t.draw_text(nullptr, "edit", nullptr, u"Wide text", -1, area, false);
    std::int32_t x[4] = {0, 0, 0, 0}, y = -1;
    for (std::int32_t i = 0; i < 4; ++i) t.get_caret_position(i, x[i], y);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(x[0], 0);
    EXPECT_GT(x[1], x[0]);
    EXPECT_GT(x[2], x[1]);
    EXPECT_GT(x[1] - x[0], x[3] - x[2]);  // "W" is wider than "d"
    std::int32_t end = 0;
    t.get_caret_position(9, end, y);
    EXPECT_EQ(end, t.results[gui_font_texture_c::RESULT_TEXT_W]);
    ASSERT_TRUE(t.insert_char(u'W', 0));
    std::int32_t moved = 0;
    t.get_caret_position(10, moved, y);
    EXPECT_EQ(moved, end + x[1]);
}

}  // namespace gui_text_edit_test
