// The edit box: typed characters through the character subscribers (limit,
// forbidden characters, control characters, the right edge), the editing
// keys and their repeat on the frame time, the caret, focus, and the reset
// to the initial text.
#include "engine/gui/gui_editbox.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_module.h"
#include "engine/input/manager.h"
#include "tests/engine/gui/gui_registry_fixture.h"
#include "tests/engine/gui/gui_test_support.h"
#include "tests/engine/input/log_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace gui_editbox_test {

// Fixture that drives edit boxes without a real window: characters go in through the input
// module's character subscribers, keys through mouse_button(), and time moves only by the dt
// handed to update(), so blink and repeat timing can be checked to the hundredth of a second.
class EditBoxTest : public gui_test::GuiInputTest {
protected:
    void SetUp() override {
        GuiInputTest::SetUp();
        EXPECT_TRUE(folder.start_files());
        EXPECT_TRUE(gui_module_c::get()->Initialize());
    }
    // The order matters: the boxes go first, while the GUI module and the input set up by the base
    // class still exist, then the module, then the base class.
    void TearDown() override {
        boxes.clear();
        delete gui_module_c::instance();
        GuiInputTest::TearDown();
    }
    // The fixture owns the box. The returned reference survives later calls, because the vector
    // holds pointers and its growth does not move the boxes, but it dangles once its entry is
    // erased.
    gui_editbox_c& make(const std::u16string& text, std::int32_t width = 400, float x = 50.0f, float y = 30.0f) {
        draw_text_s request;
        request.text = text;
        request.width = width;
        request.x = x;
        request.y = y;
        boxes.emplace_back(gui_editbox_c::create("greypixel.png", request, false));
        return *boxes.back();
    }
    // No box is named here: the text lands in whichever box holds the typing focus, so give a box
    // focus first.
    static void type(const std::u16string& text) {
        for (char16_t c : text) input::publishChar(c);
    }
    // Presses and releases the key, running the frame in between.
    static bool tap(gui_editbox_c& box, std::int32_t key) {
        const bool handled = box.mouse_button(true, key);
        // A frame of zero length runs while the key is down, without advancing the repeat timer.
        // The result is that of the press, not of the release.
        box.update(0.0);
        box.mouse_button(false, key);
        return handled;
    }

    testing_support::LogCapture log;
    gui_test::RegistryFolder folder;
    std::vector<std::unique_ptr<gui_editbox_c>> boxes;
};

TEST_F(EditBoxTest, TypedCharactersRespectLimitForbiddenSetAndControlCharacters) {
    gui_editbox_c& box = make(u"");
    box.set_focus(true);
    box.set_max_chars(8);
    type(u"abcdefgh");
    ASSERT_EQ(box.get_text(), u"abcdefgh");
    // Hide the caret and leave little blink time, so that the checks below can tell that even a
    // character refused by the limit shows the caret and restarts the full period.
    box.edit_flags &= ~gui_editbox_c::kCaretShown;
    box.blink_timer = 0.1f;
    type(u"i");
    EXPECT_EQ(box.get_text(), u"abcdefgh");
    EXPECT_NE(box.edit_flags & gui_editbox_c::kCaretShown, 0u);  // the caret shows all the same
    EXPECT_FLOAT_EQ(box.blink_timer, gui_editbox_c::kBlinkPeriod);

    struct case_s {
        const char* forbidden;
        char16_t typed;
        bool enters;
    };
    const std::string save_screen = "?*\\|/<>{}[]&:;'`\"";
    // Guards the escapes in the literal: the backslash and the double quote each count as one
    // character.
    ASSERT_EQ(save_screen.size(), 17u);
    // An empty set forbids nothing, and a character beyond the 8-bit range enters although the set
    // holds plain chars.
    const case_s cases[] = {{"<[", u'<', false}, {"<[", u'[', false}, {"<[", u'a', true},
                            {"", u'<', true},    {"<[", u'>', true},  {"<[", u'\u0416', true}};
    for (const case_s& c : cases) {
        gui_editbox_c& b = make(u"xy");
        b.set_focus(true);
        b.forbidden_chars = c.forbidden;
        // With the caret at 0 an accepted character goes in front: '<' gives "<xy" and caret 1, a
        // refused one leaves "xy" and caret 0.
        tap(b, gui_editbox_c::kKeyHome);
        input::publishChar(c.typed);
        EXPECT_EQ(b.get_text(), c.enters ? std::u16string(1, c.typed) + u"xy" : u"xy")
            << c.forbidden << " " << static_cast<int>(c.typed);
        EXPECT_EQ(b.caret(), c.enters ? 1 : 0);
    }
    gui_editbox_c& save = make(u"");
    save.set_focus(true);
    save.forbidden_chars = save_screen;
    for (char c : save_screen) input::publishChar(static_cast<unsigned char>(c));
    // A backspace arriving as a character is dropped like the other control characters; deleting
    // is the work of the key code.
    type(u"\t\r\n\x1b\b");
    EXPECT_EQ(save.get_text(), u"");
    EXPECT_EQ(save.edit_flags & gui_editbox_c::kChanged, 0u);
    type(u"ok");
    EXPECT_EQ(save.get_text(), u"ok");
    EXPECT_NE(save.edit_flags & gui_editbox_c::kChanged, 0u);
}

TEST_F(EditBoxTest, TypingStopsNearTheRightEdge) {
    gui_editbox_c& box = make(u"", 80);
    box.set_focus(true);
    const std::u16string many(40, u'W');
    type(many);
    const std::u16string text = box.get_text();
    ASSERT_FALSE(text.empty());
    EXPECT_LT(text.size(), many.size());
    std::int32_t end_x = 0, end_y = 0;
    box.text_texture()->get_caret_position(static_cast<std::int32_t>(text.size()), end_x, end_y);
    // The end of the accepted text must have come within 16 pixels of the requested width: for a
    // width of 80, at 64 or beyond.
    EXPECT_GE(end_x, box.text_texture()->requested_width - 16);
    EXPECT_EQ(box.caret(), static_cast<std::int32_t>(text.size()));
}

TEST_F(EditBoxTest, EditingKeysAtTheEdgesAndHomeEnd) {
    gui_editbox_c& box = make(u"abc");
    EXPECT_FALSE(box.mouse_button(true, gui_editbox_c::kKeyHome));  // not focused
    box.set_focus(true);
    EXPECT_EQ(box.caret(), 3);
    EXPECT_FALSE(box.mouse_button(true, gui_editbox_c::kKeyDelete));  // nothing after the caret
    EXPECT_FALSE(box.mouse_button(true, 65));                         // not an editing key
    EXPECT_TRUE(tap(box, gui_editbox_c::kKeyHome));
    EXPECT_EQ(box.caret(), 0);
    EXPECT_FLOAT_EQ(box.caret_picture()->x, box.x);
    EXPECT_FLOAT_EQ(box.caret_picture()->y, box.y);
    // Handled does not mean edited: the key is taken at the start of the text too, and only
    // kChanged tells whether the text differs.
    EXPECT_TRUE(tap(box, gui_editbox_c::kKeyBackspace));
    EXPECT_EQ(box.get_text(), u"abc");  // nothing before the caret
    EXPECT_EQ(box.edit_flags & gui_editbox_c::kChanged, 0u);
    EXPECT_TRUE(tap(box, gui_editbox_c::kKeyDelete));
    EXPECT_EQ(box.get_text(), u"bc");
    EXPECT_NE(box.edit_flags & gui_editbox_c::kChanged, 0u);
    EXPECT_TRUE(tap(box, gui_editbox_c::kKeyEnd));
    EXPECT_EQ(box.caret(), 2);
    EXPECT_GT(box.caret_picture()->x, box.x);
    EXPECT_TRUE(tap(box, gui_editbox_c::kKeyBackspace));
    EXPECT_EQ(box.get_text(), u"b");
    EXPECT_EQ(box.caret(), 1);
    EXPECT_EQ(box.edit_flags & gui_editbox_c::kKeyHeld, 0u);
}

TEST_F(EditBoxTest, AHeldArrowStepsAtOnceAfterTheDelayThenAtTheRepeatRate) {
    gui_editbox_c& box = make(u"abcdef");
    box.set_focus(true);
    tap(box, gui_editbox_c::kKeyHome);
    box.update(1.0);  // the repeat timer runs out with no key held
    ASSERT_TRUE(box.mouse_button(true, gui_editbox_c::kKeyRight));
    // Elapsed time since the press: one step at 0.0, still 1 at 0.39, 2 at 0.41, so the first
    // delay ends between them. Then 2 at 0.44, 3 at 0.46, and one more step per 0.04 until the
    // caret stops at 6, the length of the text.
    const struct {
        double dt;
        std::int32_t caret;
    } steps[] = {{0.0, 1}, {0.3, 1}, {0.09, 1}, {0.02, 2}, {0.03, 2}, {0.02, 3},
                 {0.04, 4}, {0.04, 5}, {0.04, 6}, {0.04, 6}, {0.5, 6}};
    for (const auto& s : steps) {
        box.update(s.dt);
        EXPECT_EQ(box.caret(), s.caret) << "after " << s.dt;
        EXPECT_NE(box.edit_flags & gui_editbox_c::kCaretShown, 0u);  // shown while a key is held
    }
    box.mouse_button(false, gui_editbox_c::kKeyRight);
    // Released, the caret blinks: hidden after 0.4 s, shown again after 0.8 s.
    box.update(0.41);
    EXPECT_EQ(box.edit_flags & gui_editbox_c::kCaretShown, 0u);
    box.update(0.41);
    EXPECT_NE(box.edit_flags & gui_editbox_c::kCaretShown, 0u);
}

TEST_F(EditBoxTest, FocusTypingTargetAndInitialText) {
    gui_editbox_c& first = make(u"one");
    gui_editbox_c& second = make(u"two");
    first.set_focus(true);
    second.set_focus(true);  // both keep their focus bit
    EXPECT_EQ(gui_editbox_c::focused(), &second);
    type(u"!");
    EXPECT_EQ(first.get_text(), u"one");
    EXPECT_EQ(second.get_text(), u"two!");
    // Keys follow the box's own focus bit, so the first box still obeys Home, while characters go
    // only to the box that focused() returns.
    EXPECT_TRUE(tap(first, gui_editbox_c::kKeyHome));
    EXPECT_EQ(first.caret(), 0);

    second.set_focus(false);
    EXPECT_EQ(gui_editbox_c::focused(), nullptr);
    // Five seconds would span many blinks, so comparing all the flags catches any toggle of the
    // caret bit.
    const std::uint32_t before = second.edit_flags;
    second.update(5.0);  // unfocused: no blinking, no caret
    EXPECT_EQ(second.edit_flags, before);
    type(u"?");
    EXPECT_EQ(second.get_text(), u"two!");

    // Replaces the typed text, puts the caret at its end and clears the changed mark.
    second.set_initial_text(u"fresh");
    EXPECT_EQ(second.get_text(), u"fresh");
    EXPECT_EQ(second.caret(), 5);
    EXPECT_EQ(second.edit_flags & gui_editbox_c::kChanged, 0u);
    // A box deleted while focused leaves no focused box behind.
    first.set_focus(true);
    // The first entry is the box made first, so the reference "first" must not be used after this.
    boxes.erase(boxes.begin());
    EXPECT_EQ(gui_editbox_c::focused(), nullptr);
    // With the focused box gone, a published character must not reach the deleted object; getting
    // through this call is the check.
    type(u"x");
}

}  // namespace gui_editbox_test
