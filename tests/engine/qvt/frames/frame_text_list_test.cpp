// The text list: visible lines and their height, the selection keys at the
// ends, type-ahead drawn in two colours, the line under the mouse, the wheel,
// the flags and the list that shows nothing.
#include "tests/engine/qvt/frames/frame_text_support.h"

namespace frame_text_list_test {

using namespace frame_text_test;

// Plays keys, wheel steps and mouse positions into a text list and checks its selection, search
// prefix, top line and drawn lines. Events are polled first and take effect in update(), while
// mouse clicks go straight to wants_event(). The number of visible lines is only known after an
// update, so tests that depend on it run one before they act. Line numbers count from 0, and -1
// stands for no line or no selection.
constexpr unsigned kDikA = 30, kDikB = 48, kDikQ = 16, kDikSpace = 57, kDikHome = 199, kDikUp = 200, kDikDown = 208,
                   kDikEnd = 207;

class FrameTextListTest : public FrameTextTest {
protected:
    using List = Watched<FrameTextList_c>;
    // Builds an active list. The menu, object and selected colours all differ, so the colour of a
    // font call tells which one a line was drawn with.
    std::unique_ptr<List> make(const std::vector<const char*>& lines, std::int32_t visible, std::uint32_t flags = 0) {
        auto l = std::make_unique<List>(FRAME_KIND_LIST_TEXT);
        l->set_font("syn", 0.0f, 0.0f);
        l->set_menu_font("wide");
        l->set_menu_colour(0xFF00FF00u);
        l->set_colour(0xFF102030u);
        l->set_selected_colour(0xFFFF0000u);
        l->set_list_flags(flags);
        l->x = 0.1f;
        l->y = 0.1f;
        l->set_size(0.4f, 0.4f);
        // Each value is ten times the line's index, so a value can't be mistaken for a line number
        // and can be followed through sorting.
        for (std::size_t i = 0; i < lines.size(); ++i) l->add_line(lines[i], static_cast<std::int32_t>(i * 10));
        l->set_visible_setting(visible);
        l->activate(true, true);
        return l;
    }
    // The mouse at a point in frame units.
    static void mouse_at(float nx, float ny) {
        std::int32_t px = 0, py = 0;
        // The frames module converts to pixels, so start() must have run before this is called.
        ModuleFrames_c::get()->pixel_point(nx, ny, px, py);
        pointer(px, py);
    }
    static void keys(std::initializer_list<unsigned> diks) {
        // All keys land in one poll, and the list handles them together in a single update.
        for (const unsigned d : diks) tap(d);
        poll();
    }
};

TEST_F(FrameTextListTest, NegativeVisibleSettingShowsEveryLineAtHeightOverCount) {
    start();
    auto l = make({"a", "b", "c", "d", "e"}, -1, FrameTextList_c::NO_FADES);
    l->update(0.0);
    EXPECT_EQ(l->visible_count(), 5);
    ASSERT_EQ(font_calls().size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_NEAR(font_calls()[i].rect[1], 0.1f + 0.08f * static_cast<float>(i), 1e-6f);
        EXPECT_NEAR(font_calls()[i].rect[3] - font_calls()[i].rect[1], 0.08f, 1e-6f);
        EXPECT_EQ(font_calls()[i].flags & 0x100u, 0x100u);
    }
    // The text joins the lines with line breaks and has none after the last.
    EXPECT_STREQ(l->text(), "a\nb\nc\nd\ne");
}

TEST_F(FrameTextListTest, SelectionKeysStopAtTheEnds) {
    start();
    struct Case {
        const char* name;
        std::vector<const char*> lines;
        // The line selected before the key is pressed, -1 for none.
        std::int32_t start;
        unsigned key;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"Down on the last line", {"a", "b", "c"}, 2, kDikDown, 2},
        {"Up on line 0", {"a", "b", "c"}, 0, kDikUp, 0},
        {"Home on an empty list", {}, -1, kDikHome, -1},
        {"End on an empty list", {}, -1, kDikEnd, -1},
        {"Down from nothing", {"a", "b"}, -1, kDikDown, 0},
        {"End", {"a", "b", "c"}, 0, kDikEnd, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto l = make(c.lines, 2, FrameTextList_c::NO_FADES);
        l->update(0.0);
        // Selected after the first update, so the key starts from a list that has already worked
        // out its visible lines.
        l->select_line(c.start, true);
        keys({c.key});
        l->update(0.0);
        EXPECT_EQ(l->get_selected(), c.expected);
        // An empty poll replaces the key events, so the next case's first update doesn't see this
        // key again.
        poll();
    }
    // With flag 4 the keys do nothing.
    auto l = make({"a", "b", "c"}, 3, FrameTextList_c::NO_FADES | FrameTextList_c::NO_KEYS);
    l->select_line(0, true);
    keys({kDikDown});
    l->update(0.0);
    EXPECT_EQ(l->get_selected(), 0);
}

TEST_F(FrameTextListTest, TypeAheadSelectsInAnyCaseAndDrawsThePrefixInTheSelectedColour) {
    start();
    auto l = make({"Xyz", "ABcd", "abef"}, 3);
    keys({kDikA, kDikB});
    font_calls().clear();
    l->update(0.0);
    EXPECT_EQ(l->get_selected(), 1);
    EXPECT_STREQ(l->search(), "ab");
    // The line layer: menu colour for the others, the selected colour with
    // the prefix and then the menu colour's code for the rest.
    std::vector<std::string> seen;
    for (const auto& c : font_calls()) seen.push_back(c.text + " " + hex(c.colour));
    // The prefix is drawn as typed, "ab" for the line "ABcd". The code after it is the menu colour
    // 0xFF00FF00 with alpha moved to the end, 00ff00ff, and "cd" is the rest of the line.
    EXPECT_EQ(seen, (std::vector<std::string>{"Xyz FF00FF00", "ab^#00ff00ffcd FFFF0000", "abef FF00FF00"}));

    // A character no line accepts leaves the search.
    keys({kDikQ});
    l->update(0.0);
    EXPECT_STREQ(l->search(), "ab");
    EXPECT_EQ(l->get_selected(), 1);

    // Space clears it: the whole line is in the selected colour again.
    keys({kDikSpace});
    font_calls().clear();
    l->update(0.0);
    EXPECT_STREQ(l->search(), "");
    ASSERT_EQ(font_calls().size(), 3u);
    EXPECT_EQ(font_calls()[1].text, "ABcd");
    EXPECT_EQ(font_calls()[1].colour, 0xFFFF0000u);

    // A prefix the selected line has keeps it even when an earlier line has it too.
    l->select_line(2, true);
    keys({kDikA});
    l->update(0.0);
    EXPECT_EQ(l->get_selected(), 2);
    EXPECT_STREQ(l->search(), "a");
}

TEST_F(FrameTextListTest, TheLineUnderTheMouseAndClicksBelowTheLines) {
    start();
    auto l = make({"a", "b", "c"}, 4, FrameTextList_c::NO_FADES);
    EXPECT_EQ(l->line_under_mouse(), -1);  // nothing drawn yet: no visible lines
    l->update(0.0);
    l->select_line(1, true);
    struct Case {
        float y;
        std::int32_t expected;
    };
    const Case cases[] = {{0.12f, 0}, {0.32f, 2}, {0.42f, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        mouse_at(0.2f, c.y);
        EXPECT_EQ(l->line_under_mouse(), c.expected);
        // The click is taken even on the empty slot, where it clears the selection.
        EXPECT_TRUE(l->wants_event(FRAME_MOUSE_LEFT_DOWN));
        EXPECT_EQ(l->get_selected(), c.expected);
    }
    EXPECT_EQ(l->get_selected_data(), -1);
    l->set_enabled(false);
    mouse_at(0.2f, 0.12f);
    EXPECT_FALSE(l->wants_event(FRAME_MOUSE_LEFT_DOWN));
    EXPECT_EQ(l->get_selected(), -1);
}

TEST_F(FrameTextListTest, TheWheelMovesTwoLinesDownAndThreeUp) {
    start();
    struct Case {
        std::int32_t lines, top;
        long wheel;
        std::int32_t expected;
    };
    // With 10 lines and 3 visible the top line can't pass 7: from 6 a step down would give 8 and
    // stops at 7. From 5 a step up gives 2, and three lines that all fit don't scroll.
    const Case cases[] = {{10, 0, -120, 2}, {10, 3, 120, 0}, {10, 5, 120, 2}, {10, 6, -120, 7}, {3, 0, -120, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.top) + " " + std::to_string(c.wheel));
        std::vector<const char*> lines(static_cast<std::size_t>(c.lines), "line");
        auto l = make(lines, 3, FrameTextList_c::NO_FADES);
        l->update(0.0);
        l->set_scroll_fraction(static_cast<float>(c.top) / static_cast<float>(std::max(c.lines - 3, 1)));
        if (c.lines > 3) ASSERT_EQ(l->get_top_line(), c.top);
        // This polls by itself, so the update can follow directly.
        feed_wheel(c.wheel);
        l->update(0.0);
        EXPECT_EQ(l->get_top_line(), c.expected);
        poll();
    }
}

TEST_F(FrameTextListTest, WithoutFadesNoHighlightLayerIsDrawn) {
    start();
    for (const std::uint32_t flags : {0u, 1u}) {
        SCOPED_TRACE(flags);
        auto l = make({"a", "b"}, 2, flags);
        // With fades on there is a fader for each of the two lines; flag 1 leaves the list without
        // any.
        EXPECT_EQ(l->fader_count(), flags == 0 ? 2 : 0);
        null::call_log().clear();
        font_calls().clear();
        l->update(0.0);
        // Flag 1: one block in the text font and the object colour; else
        // the highlight block (no line on) and the menu block.
        EXPECT_EQ(null::count_calls("BeginScene"), flags == 0 ? 2 : 1);
        ASSERT_EQ(font_calls().size(), 2u);
        EXPECT_EQ(font_calls()[0].colour, flags == 0 ? 0xFF00FF00u : 0xFF102030u);
    }
}

TEST_F(FrameTextListTest, NoVisibleLinesDrawNothingAndTakeNoInput) {
    start();
    // A setting of 0 hides all lines, unlike a negative one, which shows them all.
    auto l = make({"abc", "abd"}, 0, FrameTextList_c::NO_FADES);
    null::call_log().clear();
    keys({kDikA, kDikDown});
    feed_wheel(-120);
    l->update(0.0);
    EXPECT_TRUE(font_calls().empty());
    EXPECT_EQ(null::count_calls("BeginScene"), 0);
    EXPECT_EQ(l->get_selected(), -1);
    EXPECT_STREQ(l->search(), "");
    EXPECT_EQ(l->get_top_line(), 0);
}

TEST_F(FrameTextListTest, LinesKeepTheirValuesThroughSortingAndTheOldestGoFirst) {
    start();
    auto l = make({"pear", "apple", "fig"}, 3, FrameTextList_c::NO_FADES);
    // The values move with their lines: apple 10, fig 20, pear 0.
    l->sort_lines();
    EXPECT_STREQ(l->line(0).text, "apple");
    EXPECT_EQ(l->get_item_data(0), 10);
    EXPECT_EQ(l->get_item_data(2), 0);
    l->select_by_text("fig");
    EXPECT_EQ(l->get_selected_data(), 20);
    char out[256];
    l->get_selected_text(out);
    EXPECT_STREQ(out, "fig");
    l->set_max_lines(2);
    EXPECT_EQ(l->get_line_count(), 2);
    EXPECT_STREQ(l->line(0).text, "fig");
    EXPECT_EQ(l->find_line("pear"), 1);
    l->clear();
    EXPECT_EQ(l->get_line_count(), 0);
    EXPECT_EQ(l->get_selected(), -1);
    EXPECT_STREQ(l->text(), "");
}

}  // namespace frame_text_list_test
