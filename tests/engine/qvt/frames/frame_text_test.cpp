// Plain, menu and option texts: font blocks shared by runs of plain texts of
// one font, the two layers of a menu text, option cycling, measuring without
// drawing, colour codes handed on as written, and the missing-font warning.
#include "tests/engine/qvt/frames/frame_text_support.h"

namespace frame_text_kinds_test {

using namespace frame_text_test;

// Checks how text objects reach the font, by loading them from small scripts or making them
// directly and reading back the recorded font calls and the device's log. This function writes one
// object's description; extra lines go in just before the end mark, so each must finish with its
// own line break. Tests that load a script write it, call start() to bring up the device and the
// recording factory, and only then build the frame. Logs are cleared between loading and update()
// where only the drawing counts.
std::string text_obj(const char* kind, const char* name, const char* font, const char* text, const char* extra = "") {
    return std::string("frame_object_begin ") + kind + "\nframe_object_name " + name + "\nframe_object_font " + font +
           " 10 400 0 0\nframe_object_text \"" + text + "\"\nframe_object_position 0.1 0.1 0.5 0.2\n" + extra +
           "frame_object_end\n";
}

TEST_F(FrameTextTest, FontBlocksFollowRunsOfPlainTextsOfOneFont) {
    // Objects stand in reverse order of description: drawn a, b, c, ...
    struct Case {
        const char* name;
        std::string script;
        // The log lines in their exact order, so a font block opened too early, too late or twice
        // fails the case.
        std::vector<std::string> expected;
    };
    // A menu text needs a second font for its menu layer, which is why its case expects the same
    // text in two blocks.
    const std::string menu_font = "frame_object_menutext_font wide 10 400 255 0 0 255\n";
    const Case cases[] = {
        {"one font, one block",
         text_obj("simple_text", "b", "syn", "two") + text_obj("simple_text", "a", "syn", "one"),
         {"BeginScene", "FontDraw one", "FontDraw two", "EndScene"}},
        {"two fonts, two blocks",
         text_obj("simple_text", "b", "wide", "two") + text_obj("simple_text", "a", "syn", "one"),
         {"BeginScene", "FontDraw one", "EndScene", "BeginScene", "FontDraw two", "EndScene"}},
        {"a menu text closes the batch first",
         text_obj("menu_text", "m", "syn", "menu", menu_font.c_str()) + text_obj("simple_text", "a", "syn", "one"),
         {"BeginScene", "FontDraw one", "EndScene", "BeginScene", "FontDraw menu", "EndScene", "BeginScene",
          "FontDraw menu", "EndScene"}},
    };
    // Each case gets a file of its own, numbered by its place in the table, and the loop below
    // loads it by the same number.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        write("texts" + std::to_string(i) + ".txt", cases[i].script);
    start();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        Frame_c f(("texts" + std::to_string(i) + ".txt").c_str(), false);
        // Only what the update draws should be compared, not what building the frame may have
        // logged.
        null::call_log().clear();
        f.update(0.0);
        EXPECT_EQ(log_lines({"BeginScene", "EndScene", "FontDraw"}), cases[i].expected);
    }
}

TEST_F(FrameTextTest, AMenuTextDrawsItsBaseLayerThenItsMenuLayerAndOnlyTheMenuLayerWhenDisabled) {
    write("menu.txt", text_obj("menu_text", "m", "syn", "Start",
                               "frame_object_color 10 20 30 255\n"
                               "frame_object_menutext_font wide 10 400 255 128 0 200\n"
                               "frame_object_textjust 1\n"));
    start();
    Frame_c f("menu.txt", false);
    auto* m = dynamic_cast<FrameMenuText_c*>(f.find_object("m", true));
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->menu_font_name(), "wide");
    // The script gives red, green, blue, alpha as 255 128 0 200, and the colour is kept with alpha
    // first: C8, FF, 80, 00.
    EXPECT_EQ(m->menu_colour(), 0xC8FF8000u);
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        m->set_enabled(enabled);
        // Emptied for each pass, or the disabled pass would still hold the calls of the enabled
        // one.
        font_calls().clear();
        f.update(0.0);
        std::vector<std::string> seen;
        for (const auto& c : font_calls()) seen.push_back(c.text + " " + hex(c.colour) + " " + hex(c.flags));
        std::vector<std::string> expected;
        // The base layer comes first and uses the object's own colour; both layers carry the
        // justification 1 from the script.
        if (enabled) expected.push_back("Start " + hex(m->colour()) + " 00000001");
        expected.push_back("Start C8FF8000 00000001");
        EXPECT_EQ(seen, expected);
    }
}

TEST_F(FrameTextTest, ATriggerCyclesWithinItsLimitAndShowsItsHeaderWithoutOptions) {
    start();
    struct Case {
        std::int32_t limit;
        std::vector<const char*> options;
        std::vector<std::int32_t> indexes;  // after each of three clicks
        std::vector<std::string> texts;
    };
    // A limit of 0 holds the trigger on its first option and -1 allows them all. A limit of 1 is
    // the highest index, so with three options the clicks go 1, 0, 1 and "three" is not reached.
    const Case cases[] = {
        {0, {"one", "two"}, {0, 0, 0}, {"Mode: one", "Mode: one", "Mode: one"}},
        {-1, {"one", "two"}, {1, 0, 1}, {"Mode: two", "Mode: one", "Mode: two"}},
        {1, {"one", "two", "three"}, {1, 0, 1}, {"Mode: two", "Mode: one", "Mode: two"}},
        {-1, {}, {0, 0, 0}, {"Mode: ", "Mode: ", "Mode: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        Watched<FrameTextTrigger_c> t(FRAME_KIND_TRIGGER_TEXT);
        t.set_header("Mode: ");
        for (const char* o : c.options) t.add_state(o);
        t.set_state_limit(c.limit);
        if (c.options.empty()) t.update(0.0);  // without options the draw shows the header
        for (std::size_t k = 0; k < 3; ++k) {
            // A click is taken even when it can't change the option, as with limit 0 or no
            // options.
            EXPECT_TRUE(t.wants_event(FRAME_MOUSE_LEFT_DOWN));
            EXPECT_EQ(t.get_state_index(), c.indexes[k]);
            EXPECT_STREQ(t.text(), c.texts[k].c_str());
        }
        EXPECT_FALSE(t.wants_event(FRAME_MOUSE_RIGHT_DOWN));
        // A disabled trigger refuses the left button too, and its option stays where the third
        // click left it.
        t.set_enabled(false);
        EXPECT_FALSE(t.wants_event(FRAME_MOUSE_LEFT_DOWN));
        EXPECT_EQ(t.get_state_index(), c.indexes[2]);
    }
}

TEST_F(FrameTextTest, ATriggerDrawsItsHeaderInTheMenuLayerAndItsOptionRightAligned) {
    start();
    Watched<FrameTextTrigger_c> t(FRAME_KIND_TRIGGER_TEXT);
    t.set_font("syn", 0.0f, 0.0f);
    t.set_menu_font("wide");
    t.set_menu_colour(0xFF00FF00u);
    // The 1 in the low digit is the header's alignment. The option is drawn with 2 there instead,
    // and the 0x100 is kept in both.
    t.set_justification(0x101);
    t.set_header("Sound");
    t.add_state("on");
    t.add_state("off");
    t.set_state_index(5);  // clamped to the last option
    EXPECT_EQ(t.get_state_index(), 1);
    t.update(0.0);
    std::vector<std::string> seen;
    for (const auto& c : font_calls()) seen.push_back(c.text + " " + hex(c.colour) + " " + hex(c.flags));
    // The header appears only in the menu layer, while the option is drawn in both, first in the
    // object's colour and then in the menu colour.
    EXPECT_EQ(seen, (std::vector<std::string>{"Sound FF00FF00 00000101", "off " + hex(t.colour()) + " 00000102",
                                              "off FF00FF00 00000102"}));
    // Drawing the option right-aligned must not leave 0x102 behind, or the next header would be
    // aligned wrongly.
    EXPECT_EQ(t.justification(), 0x101u);
    char option[128];
    t.get_state_text(option);
    EXPECT_STREQ(option, "off");
}

TEST_F(FrameTextTest, MeasuringAddsTheMeasureFlagAndDrawsNothing) {
    start();
    Watched<FrameText_c> t(FRAME_KIND_SIMPLE_TEXT);
    t.set_font("syn", 0.0f, 0.0f);
    t.set_text("abcd");
    t.set_justification(0x100);
    null::call_log().clear();
    float w = 0.0f, h = 0.0f;
    t.measure_text(&w, &h, false);
    ASSERT_EQ(font_calls().size(), 1u);
    // Measuring goes through the same font call as drawing, with 0x400 added to the justification:
    // 0x100 + 0x400 = 0x500.
    EXPECT_EQ(font_calls()[0].flags, 0x500u);
    // The added flag must not stay on the object, or its next draw would only measure.
    EXPECT_EQ(t.justification(), 0x100u);
    EXPECT_EQ(null::count_calls("BeginScene"), 0);
    EXPECT_EQ(null::count_calls("DrawPrimitive"), 0);
    // Four glyphs of an 8-pixel advance (the last without its trailing pixel)
    // and one line of 10 pixels at 1024 x 768.
    EXPECT_NEAR(w, 31.0f / 1024.0f, 1.5f / 1024.0f);
    EXPECT_NEAR(h, 10.0f / 768.0f, 1.0f / 768.0f);
}

TEST_F(FrameTextTest, ColourCodesReachTheFontAsWritten) {
    // Objects are drawn in reverse order of description, so "b" with the short code is the first
    // call below.
    write("codes.txt", text_obj("simple_text", "a", "syn", "^#FF8000FFx") + text_obj("simple_text", "b", "syn", "^900y"));
    start();
    Frame_c f("codes.txt", false);
    f.update(0.0);
    ASSERT_EQ(font_calls().size(), 2u);
    EXPECT_EQ(font_calls()[0].text, "^900y");
    // Both texts share a font and go out in one call of four triangles, two for each glyph. Codes
    // drawn as characters would make 5 + 11 = 16 glyphs and 32 triangles.
    EXPECT_EQ(font_calls()[1].text, "^#FF8000FFx");
    // Each code is read by the font: one glyph drawn per text.
    EXPECT_EQ(log_lines({"DrawPrimitive"}), (std::vector<std::string>{"DrawPrimitive(4, 0, 4)"}));
}

TEST_F(FrameTextTest, AMissingFontWarnsWithTheFrameBeingBuilt) {
    write("bad.txt", text_obj("menu_text", "m", "syn", "Hello", "frame_object_menutext_font nofont 1 1 1 1 1 1\n"));
    start();
    Frame_c f("bad.txt", false);
    // The name alone isn't enough for the warning: as long as no frame is marked as being built,
    // it reports '[unknown]'.
    f.set_name("screen");
    f.restore_resources();
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_EQ(warnings()[0],
              "Frame warning: can't open font 'nofont'!\nFrame  = '[unknown]'\nObject = 'm'\nText   = 'Hello'\n");
    // The warning takes the frame's name from this pointer. It is set back to null straight after
    // the call, because it points at a local frame that is gone when the test ends.
    ModuleFrames_c::get()->building_frame = &f;
    f.restore_resources();
    ModuleFrames_c::get()->building_frame = nullptr;
    // Warnings pile up in the list, so the second attempt adds its own entry after the first.
    ASSERT_EQ(warnings().size(), 2u);
    EXPECT_EQ(warnings()[1],
              "Frame warning: can't open font 'nofont'!\nFrame  = 'screen'\nObject = 'm'\nText   = 'Hello'\n");
}

TEST_F(FrameTextTest, FieldsAreCutAtTheirLimits) {
    start();
    Watched<FrameTextTrigger_c> t(FRAME_KIND_TRIGGER_TEXT);
    const std::string long_text(1500, 'x');
    // The text is cut at 1023 characters, not refused; the font name, header and option below are
    // cut at shorter limits.
    t.set_text(long_text.c_str());
    EXPECT_EQ(std::string(t.text()).size(), 1023u);
    t.set_font(long_text.c_str(), 0.0f, 0.0f);
    EXPECT_EQ(std::string(t.font_name()).size(), 31u);
    t.set_header(long_text.c_str());
    EXPECT_EQ(std::string(t.header()).size(), 127u);
    t.add_state(long_text.c_str());
    // Room for the longest option, 127 characters, and its terminating zero.
    char option[128];
    t.get_state_text(option);
    EXPECT_EQ(std::string(option).size(), 127u);
    // The joined text has a limit of 127, not the 1023 of set_text(). The header alone fills it
    // here, so nothing of the option fits.
    EXPECT_EQ(std::string(t.text()).size(), 127u);  // header and option joined, cut
    // A null pointer is accepted and empties the text.
    t.set_text(nullptr);
    EXPECT_STREQ(t.text(), "");
}

}  // namespace frame_text_kinds_test
