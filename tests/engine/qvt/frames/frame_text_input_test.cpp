// The text input field: the length limit against typing, pasting and the
// keypad point; the editing keys at the ends; the password and empty-field
// drawing; key repeat; the always-active flag and colour codes; Home and
// scrolling; pasting the clipboard's first line in the code page through the
// limit and the filter; focus.
#include "tests/engine/qvt/frames/frame_text_support.h"

#include "platform/window/clipboard.h"

namespace frame_text_input_test {

using namespace frame_text_test;

// Drives a text input field with scripted keys and clipboard text, then compares its text, caret,
// scroll and drawing with what is expected. A tap only queues events; poll() turns them into the
// current input, and update() makes the field act on it and draw, so the key tests keep that
// order. make() gives a field whose caret stands at the end of its text. The rejection counter and
// the clipboard outlive a single test, so the fixture resets both.
constexpr unsigned kDikBack = 14, kDikD = 32, kDikA = 30, kDik1 = 2, kDikV = 47, kDikCtrl = 29, kDikDecimal = 83,
                   kDikHome = 199, kDikEnd = 207, kDikLeft = 203, kDikDelete = 211, kDikInsert = 210, kDikShift = 42;

// One counter behind a reference, because the reject callback is a plain function and carries no
// state of its own.
int& rejections() {
    static int n = 0;
    return n;
}
void count_rejection() { ++rejections(); }
// A filter answers true for a character to keep; a false answer refuses it and fires the reject
// callback.
bool no_digits(char c) { return c < '0' || c > '9'; }
// The cast matters where char is signed: 0xE8 would then be negative and differ from the int 0xE8,
// so nothing would be filtered.
bool no_cyrillic_i(char c) { return static_cast<unsigned char>(c) != 0xE8; }

class FrameTextInputTest : public FrameTextTest {
protected:
    using Input = Watched<FrameTextInput_c>;
    void SetUp() override {
        FrameTextTest::SetUp();
        rejections() = 0;
    }
    // The clipboard is emptied so that one test's paste text can't reach the next.
    void TearDown() override {
        platform::setClipboardText("");
        FrameTextTest::TearDown();
    }
    static std::unique_ptr<Input> make(const char* text, bool focused = true) {
        auto t = std::make_unique<Input>(FRAME_KIND_TEXT_INPUT);
        t->set_font("syn", 0.0f, 0.0f);
        t->x = 0.1f;
        t->y = 0.1f;
        t->set_size(0.3f, 0.05f);
        t->set_text(text);
        // Only a focused field edits unless its flags say otherwise, so tests about focus or flags
        // pass false.
        if (focused) t->set_focus();
        return t;
    }
    // The key tapped with the modifier held through the poll and the draw.
    static void with_modifier(Input& t, unsigned modifier, unsigned dik) {
        // The modifier goes down before the tap and comes up only after update(), so the field
        // still sees it held when it handles the key. The last poll delivers the release; without
        // it the next plain key would count as modified.
        platform::InputFeed::instance().keyDown(modifier);
        tap(dik);
        poll();
        t.update(0.0);
        platform::InputFeed::instance().keyUp(modifier);
        poll();
    }
};

TEST_F(FrameTextInputTest, AFullFieldRefusesTypingPastingAndTheKeypadPointButBackspaceWorks) {
    start();
    platform::setClipboardText("zz");
    auto t = make("abc");
    t->set_max_chars(3);
    // The field holds three characters of three, so the letter, the point and both paste shortcuts
    // must each leave it as it is.
    tap(kDikD);
    tap(kDikDecimal);
    poll();
    t->update(0.0);
    with_modifier(*t, kDikCtrl, kDikV);
    with_modifier(*t, kDikShift, kDikInsert);
    EXPECT_STREQ(t->text(), "abc");
    tap(kDikBack);
    poll();
    t->update(0.0);
    EXPECT_STREQ(t->text(), "ab");
    EXPECT_EQ(t->caret(), 2);
    // Room again: the point and the paste go in at the caret.
    t->set_max_chars(5);
    tap(kDikDecimal);
    poll();
    t->update(0.0);
    with_modifier(*t, kDikCtrl, kDikV);
    // The two characters left take one point, giving "ab.", and then both pasted letters, which
    // brings the text exactly to the limit of 5.
    EXPECT_STREQ(t->text(), "ab.zz");
    // Without Control, V is a typed letter.
    t->set_max_chars(6);
    tap(kDikV);
    poll();
    t->update(0.0);
    EXPECT_STREQ(t->text(), "ab.zzv");
}

TEST_F(FrameTextInputTest, EditingKeysAtTheEndsChangeNothing) {
    start();
    struct Case {
        const char* name;
        unsigned first, second;
        const char* expected;
        std::int32_t caret;
    };
    // The first key places the caret and the second edits or moves. The cases that do change the
    // text, such as Delete at 0 turning "abc" into "bc", show that the same keys work where there
    // is something to remove.
    const Case cases[] = {
        {"Backspace at 0", kDikHome, kDikBack, "abc", 0},
        {"Delete at the end", kDikEnd, kDikDelete, "abc", 3},
        {"Delete at 0", kDikHome, kDikDelete, "bc", 0},
        {"Backspace at the end", kDikEnd, kDikBack, "ab", 2},
        {"Left at 0", kDikHome, kDikLeft, "abc", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = make("abc");
        // Both keys go into one poll, so the field has to handle them in the order they were
        // pressed.
        tap(c.first);
        tap(c.second);
        poll();
        t->update(0.0);
        EXPECT_STREQ(t->text(), c.expected);
        EXPECT_EQ(t->caret(), c.caret);
    }
}

TEST_F(FrameTextInputTest, PasswordAndEmptyFieldsDrawStandInsAndKeepTheText) {
    start();
    auto t = make("abc");
    t->set_input_flags(FrameTextInput_c::PASSWORD);
    t->update(0.0);
    ASSERT_FALSE(font_calls().empty());
    // One star is drawn for each character, while text() still returns what was typed.
    EXPECT_EQ(font_calls().back().text, "***");
    EXPECT_STREQ(t->text(), "abc");

    font_calls().clear();
    auto e = make("");
    e->update(0.0);
    ASSERT_FALSE(font_calls().empty());
    EXPECT_EQ(font_calls().back().text, " ");
    EXPECT_STREQ(e->text(), "");
    // The caret stands before the space, at the text's left edge.
    float caret[4];
    e->caret_rect(caret);
    EXPECT_NEAR(caret[2] - caret[0], 0.002f, 1e-6f);
    // The caret is compared by its centre, because its rectangle has a width of 0.002; the
    // tolerance is two pixels of the 1024-wide screen.
    EXPECT_NEAR((caret[0] + caret[2]) / 2.0f, e->x + e->scroll_x(), 2.0f / 1024.0f);
    // With a character the caret at the end stands after it.
    auto one = make("a");
    one->update(0.0);
    one->caret_rect(caret);
    // The glyph has one empty pixel before its six solid ones, so its right edge lies 1 + 6 = 7
    // pixels from the start of the text.
    EXPECT_NEAR((caret[0] + caret[2]) / 2.0f, one->x + one->scroll_x() + 7.0f / 1024.0f, 1.5f / 1024.0f);
}

TEST_F(FrameTextInputTest, HoldingLeftRepeatsAtTheKeyboardsRateAndStopsAtZero) {
    start();
    auto t = make("abcdefgh");
    // The key goes down once and stays down, so the presses after the first come from the
    // keyboard's repeat.
    platform::InputFeed::instance().keyDown(kDikLeft);
    std::int32_t presses = 0;
    for (int step = 0; step < 40; ++step) {
        poll();
        // The event list ends with a zero. In each entry 0x8000 marks a press and the low byte
        // holds the key, so releases and other keys are not counted.
        for (const std::uint16_t* e = InputGetKeyboard()->GetKeyEventsWithRepeat(); *e != 0; ++e)
            if ((*e & 0x8000u) != 0 && (*e & 0xFFu) == kDikLeft) ++presses;
        t->update(0.05);
        // The expected caret follows the presses counted in the same polls, not a fixed repeat
        // rate: after three presses it is 8 - 3 = 5, and from the eighth on it stays at 0.
        EXPECT_EQ(t->caret(), std::max(8 - presses, 0)) << step;
        platform::advanceVirtualClock(50'000'000);
    }
    EXPECT_GT(presses, 8);  // the key repeated past the start of the text
    platform::InputFeed::instance().keyUp(kDikLeft);
}

TEST_F(FrameTextInputTest, TheAlwaysActiveFlagEditsWithoutFocusAndShowsCodesAsTyped) {
    start();
    struct Case {
        std::uint32_t flags;
        bool focused;
        const char* typed_result;
        const char* glyphs;  // the triangles of the text's draw call
    };
    const Case cases[] = {
        {0, false, "^900x", ", 2)"},  // not edited: the code is read
        {1, false, "^900xa", ", 12)"}, // always active: shown as typed
        {0, true, "^900xa", ", 12)"},  // being edited: shown as typed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.flags) + (c.focused ? " focused" : ""));
        auto t = make("^900x", c.focused);
        t->set_input_flags(c.flags);
        tap(kDikA);
        poll();
        // Cleared right before the update, so that the first DrawPrimitive in the log belongs to
        // this field's drawing.
        null::call_log().clear();
        t->update(0.0);
        EXPECT_STREQ(t->text(), c.typed_result);
        const auto draws = log_lines({"DrawPrimitive"});
        ASSERT_FALSE(draws.empty());
        // A glyph takes two triangles: with the code read only "x" is drawn, giving 2, while the
        // six characters of "^900xa" give 12.
        EXPECT_TRUE(draws.front().ends_with(c.glyphs)) << draws.front();
    }
}

TEST_F(FrameTextInputTest, HomeResetsTheScrollAtOnce) {
    start();
    auto t = make("abcdefghijabcdefghijabcdefghijabcdefghij");
    t->set_size(0.05f, 0.05f);
    t->update(0.0);
    // Forty glyphs of 8 pixels are about 0.31 wide against a field of 0.05, so the text has to
    // move left by roughly 0.26 to show its end.
    EXPECT_LT(t->scroll_x(), -0.2f);  // the caret at the end kept inside the width
    EXPECT_FALSE(t->layout_dirty());
    tap(kDikHome);
    poll();
    t->update(0.0);
    EXPECT_EQ(t->caret(), 0);
    // A single update with no time passed must be enough, so the scroll may not glide back; the
    // tolerance is one pixel.
    EXPECT_NEAR(t->scroll_x(), -0.001f, 1.0f / 1024.0f);
}

TEST_F(FrameTextInputTest, PastingTakesTheFirstLineInTheCodePageThroughTheLimitAndTheFilter) {
    start();
    // One byte for each letter, so substr(0, 4) in the limit case is exactly the first four
    // letters.
    const std::string cyrillic = "\xCF\xF0\xE8\xE2\xE5\xF2";  // "Привет" in Windows-1251
    struct Case {
        const char* name;
        std::int32_t max_chars;
        bool filter;
        std::string expected;
        int rejected;
    };
    const Case cases[] = {
        {"whole line", 128, false, cyrillic, 0},
        {"limit", 4, false, cyrillic.substr(0, 4), 0},
        {"filter", 128, true, "\xCF\xF0\xE2\xE5\xF2", 1},
    };
    // The "x" after the line break must not show up in any case, not even where the limit leaves
    // room for it.
    platform::setClipboardText("Привет\nx");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rejections() = 0;
        auto t = make("");
        t->set_max_chars(c.max_chars);
        if (c.filter) {
            // The filter refuses only the third letter, 0xE8; the five others still go in and the
            // callback fires once, so a refused character doesn't end the paste.
            t->set_char_filter(&no_cyrillic_i);
            t->set_reject_callback(&count_rejection);
        }
        with_modifier(*t, kDikCtrl, kDikV);
        EXPECT_EQ(std::string(t->text()), c.expected);
        EXPECT_EQ(t->caret(), static_cast<std::int32_t>(c.expected.size()));
        EXPECT_EQ(rejections(), c.rejected);
    }
}

TEST_F(FrameTextInputTest, TypedCharactersFollowTheLayoutAndTheFilter) {
    start();
    auto t = make("");
    t->set_char_filter(&no_digits);
    t->set_reject_callback(&count_rejection);
    // The digit is refused and the letter from the same poll still goes in, so a refusal doesn't
    // drop the input that follows.
    tap(kDik1);
    tap(kDikA);
    poll();
    t->update(0.0);
    EXPECT_STREQ(t->text(), "a");
    EXPECT_EQ(rejections(), 1);

    struct Case {
        unsigned layout;
        const char* expected;
    };
    for (const Case& c : {Case{0x0419, "\xCF"}, Case{0x0409, ""}}) {
        SCOPED_TRACE(c.layout);
        auto r = make("");
        platform::InputFeed::instance().setKeyboardLayout(c.layout);
        // The same byte is pushed under both layouts: with 0x0419 it arrives in the text
        // unchanged, with 0x0409 nothing arrives.
        InputPushCharToKeyboard('\xCF');
        poll();
        r->update(0.0);
        EXPECT_STREQ(r->text(), c.expected);
    }
    platform::InputFeed::instance().setKeyboardLayout(0x0409);
}

TEST_F(FrameTextInputTest, FocusComesFromAReleaseOverTheFieldAndGoesWithAPressOrTheFrame) {
    start();
    auto t = make("x", false);
    EXPECT_FALSE(t->is_on());
    // Without focus the field leaves the key to others; the same key is claimed once a release has
    // given it the focus.
    EXPECT_FALSE(t->on_char(30));
    t->wants_event(FRAME_MOUSE_LEFT_UP);
    EXPECT_TRUE(t->focused());
    EXPECT_TRUE(t->on_char(30));
    // These keys are handed on even while the field has the focus, so something else can still
    // react to them.
    for (const std::uint32_t passed : {1u, 28u, 183u, 60u, 68u}) EXPECT_FALSE(t->on_char(passed)) << passed;
    EXPECT_TRUE(t->on_char(59));  // F1 is kept
    t->on_mouse_event(FRAME_MOUSE_LEFT_DOWN);
    EXPECT_FALSE(t->focused());
    // Focus is given again first, so that reset_off() has something to take away.
    t->set_focus();
    t->reset_off();
    EXPECT_FALSE(t->focused());
}

}  // namespace frame_text_input_test
