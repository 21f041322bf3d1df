// The list-and-scroll-bar binding (bar hidden while the lines fit, the list
// and the slider following each other with the list winning a tie, one line
// per tick for the buttons) and the spin field (limits, the armed clear,
// the held buttons and keys with their accelerating repeat), driven through
// the scripted input feed.
#include "engine/qvt/frames/frame_bindings.h"

#include "engine/qvt/frames/frame_kinds.h"
#include "engine/qvt/frames/frame_text.h"
#include "tests/engine/qvt/frames/frames_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace frame_bindings_test {

using frames_test::FramesTest;

class Bindings : public FramesTest {
protected:
    void SetUp() override {
        FramesTest::SetUp();
        start();
        for (const char* name : {"up", "up2", "down"}) {
            buttons.push_back(std::make_unique<FrameObject_c>(0));
            buttons.back()->set_name(name);
        }
        slider.set_limits(0.0f, 1.0f, true, 0.0f);
        scroll.set_targets(&slider, &list);
        scroll.set_up_buttons(buttons[0].get(), nullptr, buttons[1].get());
        scroll.set_down_buttons(buttons[2].get(), nullptr, nullptr);
    }
    void fill(int lines, int visible) {
        list.clear();
        for (int i = 0; i < lines; ++i) list.add_line(("line " + std::to_string(i)).c_str(), i);
        list.set_visible_setting(visible);
        list.refresh();
    }
    static bool hidden(const FrameObject_c& o) { return (o.flags() & FRAME_STATE_HIDDEN) != 0; }

    FrameSlider_c slider;
    FrameTextList_c list;
    std::vector<std::unique_ptr<FrameObject_c>> buttons;
    ListScrollBinding scroll;
};

TEST_F(Bindings, ABarWhoseLinesFitHidesItselfAndItsButtons) {
    fill(3, 5);
    scroll.update();
    EXPECT_TRUE(hidden(slider));
    for (const auto& b : buttons) EXPECT_TRUE(hidden(*b));
    slider.set_value(0.7f);  // not used: everything fits
    scroll.update();
    EXPECT_EQ(list.get_top_line(), 0);

    fill(10, 4);
    scroll.update();
    EXPECT_FALSE(hidden(slider));
    for (const auto& b : buttons) EXPECT_FALSE(hidden(*b));
}

TEST_F(Bindings, TheListAndTheSliderFollowEachOtherAndTheListWinsATie) {
    fill(10, 4);
    scroll.update();
    list.select_line(9, true);  // the keyboard selection scrolls the list
    scroll.update();
    EXPECT_EQ(list.get_top_line(), 6);
    EXPECT_FLOAT_EQ(slider.value(), 1.0f);

    slider.set_value(0.5f);  // a drag
    scroll.update();
    EXPECT_EQ(list.get_top_line(), 3);

    slider.set_value(0.0f);  // both in one tick
    list.select_line(9, true);
    scroll.update();
    EXPECT_EQ(list.get_top_line(), 6);
    EXPECT_FLOAT_EQ(slider.value(), 1.0f);
}

TEST_F(Bindings, ClicksScrollOneLineATickAndOtherNamesAreNotTaken) {
    fill(10, 4);
    scroll.update();
    slider.set_value(0.5f);
    scroll.update();
    EXPECT_TRUE(scroll.on_click("up"));
    EXPECT_TRUE(scroll.on_click("up2"));
    EXPECT_NEAR(slider.value(), 0.5f - 1.0f / 6.0f, 1e-6f);
    scroll.update();
    EXPECT_TRUE(scroll.on_click("down"));
    EXPECT_NEAR(slider.value(), 0.5f, 1e-6f);
    EXPECT_FALSE(scroll.on_click("Up"));
    EXPECT_FALSE(scroll.clicked);
    scroll.page_down();
    EXPECT_FLOAT_EQ(slider.value(), 1.0f);  // a page of 4 / 6, clamped
    scroll.reset();
    EXPECT_EQ(std::vector<float>({slider.value(), static_cast<float>(list.get_top_line())}),
              std::vector<float>({0.0f, 0.0f}));
}

class Spin : public FramesTest {
protected:
    void SetUp() override {
        FramesTest::SetUp();
        start();
        minus.set_name("minus");
        plus.set_name("plus");
        input.set_focus();  // a field takes keys while focused
        spin.set_input(&input);
        spin.set_minus_buttons(&minus, nullptr, nullptr);
        spin.set_plus_buttons(nullptr, &plus, nullptr);
    }
    // The values after each of n updates of dt.
    std::vector<int> run(int n, double dt) {
        std::vector<int> out;
        for (int i = 0; i < n; ++i) {
            InputUpdate();
            spin.update(dt);
            out.push_back(std::atoi(input.text()));
        }
        return out;
    }
    FrameObject_c minus{0}, plus{0};
    FrameTextInput_c input;
    SpinBinding spin;
};

TEST_F(Spin, LimitsClampTheTextAndANonNumberReadsZero) {
    input.set_text("25");
    spin.set_limits(1, 10);
    EXPECT_STREQ(input.text(), "10");
    spin.set_value(40);  // unclamped
    EXPECT_STREQ(input.text(), "40");
    EXPECT_EQ(spin.get_value(), 10);
    input.set_text("abc");
    EXPECT_EQ(spin.get_value(), 1);  // 0, then clamped
    EXPECT_EQ(SpinBinding::read_number("-12x3"), -12);
    EXPECT_EQ(SpinBinding::read_number("99999999999"), 2147483647);

    spin.set_enabled(false);
    EXPECT_NE(minus.flags() & FRAME_STATE_HIDDEN, 0u);
    EXPECT_NE(input.flags() & FRAME_STATE_HIDDEN, 0u);
    spin.set_enabled(true);
    EXPECT_EQ(plus.flags() & FRAME_STATE_HIDDEN, 0u);
}

TEST_F(Spin, HoldingPlusAtTheTopStaysThereAndTheArmedClearTakesOneDigit) {
    input.set_text("10");
    spin.set_limits(1, 10);
    plus.activate(true, true);  // the pointer over it
    press(0);
    EXPECT_EQ(run(20, 0.05), std::vector<int>(20, 10));
    release(0);

    spin.arm_clear();
    spin.on_key(30);  // a letter: nothing
    EXPECT_STREQ(input.text(), "10");
    spin.on_key(3);
    EXPECT_STREQ(input.text(), "");
    input.set_text("4");
    spin.on_key(4);
    EXPECT_STREQ(input.text(), "4");
    spin.arm_clear();
    spin.on_key(79);  // keypad 1
    EXPECT_STREQ(input.text(), "");
}

TEST_F(Spin, AHeldKeyStepsOnceWaitsThenRepeatsFasterAndInPairsAfterFiveSeconds) {
    input.set_text("0");
    spin.set_limits(-100000, 100000);
    feed().keyDown(SpinBinding::kKeypadMinus);
    const std::vector<int> first = run(8, 0.05);
    // One step at once, then nothing for 0.3 s.
    EXPECT_EQ(first, std::vector<int>({-1, -1, -1, -1, -1, -1, -1, -1}));
    const std::vector<int> values = run(124, 0.05)  /* 6.2 s */;
    feed().keyUp(SpinBinding::kKeypadMinus);
    // Early on a step every other update, at the end one step of 2 each.
    EXPECT_EQ(values[1] - values[0] + values[2] - values[1], -1);
    for (std::size_t i = values.size() - 10; i < values.size(); ++i) EXPECT_EQ(values[i] - values[i - 1], -2) << i;
    EXPECT_LE(spin.interval, 0.0);
    run(1, 0.05);
    EXPECT_EQ(spin.repeat_state, 0);  // released: idle
}

}  // namespace frame_bindings_test
