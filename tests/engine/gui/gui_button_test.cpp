// Buttons under a scripted mouse: the state machine of press, leave,
// re-enter and release with the attached controls following the pressed
// state, the click event and its sound, clicks that must not count, the
// disabled and double-click cases, the click hook; the state pictures of the
// create functions; the effect mask's cooldown on the null device.
#include "engine/gui/gui_button.h"
#include "engine/gui/gui_frame.h"
#include "engine/qvt/render/render_resources.h"
#include "tests/engine/gui/gui_picture_fixture.h"
#include "tests/engine/gui/gui_registry_fixture.h"
#include "tests/engine/gui/gui_test_support.h"
#include "tests/engine/input/log_capture.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace gui_button_test {

using gui_test::box_c;
using gui_test::recording_frame_c;

const std::u16string kClickSound = u"sample info not found [default_button_sound_push]";

// Answers `forget`; counts its calls and its end.
struct hook_c : gui_listener_c {
    hook_c(bool forget_, int* calls_) : forget(forget_), calls(calls_) {}
    bool answer() override {
        ++*calls;
        return forget;
    }
    bool forget;
    int* calls;
};

class ButtonTest : public gui_test::GuiInputTest {
protected:
    void SetUp() override {
        GuiInputTest::SetUp();
        zv::setLogLevel(zv::LOG_DEBUG, nullptr);
        // A 100 x 40 button at (100, 50) with a label attached 10, 5 into it.
        button = dynamic_cast<gui_button_c*>(gui_create_object("button"));
        ASSERT_NE(button, nullptr);
        button->set_name("ok");
        button->size_to(100, 40);
        button->set_position(100, 50);
        button->set_owner_frame(&frame);
        frame.add_object(button, true);
        label = new box_c("label", 0, 0, 20, 10);
        button->attach_object(label, 10, 5, false);
    }
    void TearDown() override {
        zv::setLogLevel(zv::LOG_REPORT, nullptr);
        GuiInputTest::TearDown();
    }
    std::vector<float> label_at() const { return {label->x, label->y}; }

    testing_support::LogCapture log;
    recording_frame_c frame;
    gui_button_c* button = nullptr;
    box_c* label = nullptr;
};

TEST_F(ButtonTest, PressLeaveReenterAndReleaseClicksOnce) {
    pointer(120, 60);
    frame.update_hover();
    EXPECT_EQ(button->state(), gui_button_c::STATE_FOCUSED);
    EXPECT_EQ(label_at(), (std::vector<float>{110, 55}));

    frame.events.clear();
    EXPECT_TRUE(frame.on_mouse_button(true, GUI_BUTTON_LEFT));
    EXPECT_EQ(frame.of("ok"), std::vector<int>{6});
    EXPECT_EQ(button->state(), gui_button_c::STATE_PRESSED);
    EXPECT_EQ(label_at(), (std::vector<float>{111, 56}));

    pointer(400, 400);  // leave with the button held
    frame.update_hover();
    EXPECT_EQ(button->state(), gui_button_c::STATE_NORMAL);
    EXPECT_EQ(label_at(), (std::vector<float>{110, 55}));
    EXPECT_NE(button->gui_flags & GUI_CAPTURED, 0u);

    pointer(150, 70);  // back in: pressed again
    frame.update_hover();
    EXPECT_EQ(button->state(), gui_button_c::STATE_PRESSED);
    EXPECT_EQ(label_at(), (std::vector<float>{111, 56}));
    EXPECT_EQ(log.count(kClickSound), 0);

    frame.events.clear();
    EXPECT_TRUE(frame.on_mouse_button(false, GUI_BUTTON_LEFT));
    EXPECT_EQ(frame.of("ok"), (std::vector<int>{7, 14}));
    EXPECT_EQ(button->state(), gui_button_c::STATE_FOCUSED);
    EXPECT_EQ(button->gui_flags & GUI_CAPTURED, 0u);
    EXPECT_EQ(label_at(), (std::vector<float>{110, 55}));
    EXPECT_EQ(log.count(kClickSound), 1);  // the click sound went to the sound manager once
}

TEST_F(ButtonTest, ClicksThatDoNotCount) {
    // Pressed outside, released over the button.
    pointer(10, 10);
    EXPECT_FALSE(frame.on_mouse_button(true, GUI_BUTTON_LEFT));
    pointer(120, 60);
    frame.update_hover();
    frame.events.clear();
    EXPECT_FALSE(button->mouse_button(false, GUI_BUTTON_LEFT));
    EXPECT_TRUE(frame.of("ok").empty());
    EXPECT_EQ(label_at(), (std::vector<float>{110, 55}));
    EXPECT_EQ(log.count(kClickSound), 0);

    // Disabled: no input; enabling gives the normal state back.
    button->disable();
    EXPECT_FALSE(button->mouse_button(true, GUI_BUTTON_LEFT));
    EXPECT_FALSE(button->mouse_button(false, GUI_BUTTON_LEFT));
    EXPECT_EQ(button->state(), gui_button_c::STATE_DISABLED);
    EXPECT_TRUE(button->mouse_over(true));  // hovered, but the state stays
    EXPECT_EQ(button->state(), gui_button_c::STATE_DISABLED);
    EXPECT_EQ(label_at(), (std::vector<float>{110, 55}));
    button->enable();
    EXPECT_EQ(button->state(), gui_button_c::STATE_NORMAL);

    // A frigid button takes no clicks either.
    button->gui_flags |= GUI_FRIGID;
    EXPECT_FALSE(button->mouse_button(true, GUI_BUTTON_LEFT));
    button->gui_flags &= ~GUI_FRIGID;

    // A double click: 10, then the base's 5 on its release; never 14.
    frame.events.clear();
    EXPECT_TRUE(button->mouse_button(true, GUI_BUTTON_DOUBLE_CLICK));
    button->mouse_button(false, GUI_BUTTON_DOUBLE_CLICK);
    EXPECT_EQ(frame.of("ok"), (std::vector<int>{10, 5}));
    EXPECT_EQ(log.count(kClickSound), 0);

    // A release elsewhere ends the capture and the state.
    EXPECT_TRUE(button->mouse_button(true, GUI_BUTTON_LEFT));
    pointer(600, 600);
    EXPECT_FALSE(button->mouse_button(false, GUI_BUTTON_LEFT));
    EXPECT_EQ(button->state(), gui_button_c::STATE_NORMAL);
    EXPECT_EQ(button->gui_flags & GUI_CAPTURED, 0u);
}

TEST_F(ButtonTest, TheClickHookIsForgottenWhenItSaysSo) {
    struct case_s {
        bool forget;
        int calls_after_two_clicks;
    };
    for (const case_s c : {case_s{false, 2}, case_s{true, 1}}) {
        int calls = 0;
        auto owned = std::make_unique<hook_c>(c.forget, &calls);
        hook_c* hook = owned.get();
        button->set_extra_object(std::move(owned));
        pointer(120, 60);
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(button->mouse_button(true, GUI_BUTTON_LEFT));
            EXPECT_TRUE(button->mouse_button(false, GUI_BUTTON_LEFT));
        }
        EXPECT_EQ(calls, c.calls_after_two_clicks) << c.forget;
        EXPECT_EQ(button->extra_object(), c.forget ? nullptr : hook);
        if (c.forget) delete hook;  // the button let go of it
    }
}

TEST_F(ButtonTest, ThePressedLookHoldsTheButtonDown) {
    button->press_visual();
    EXPECT_EQ(button->state(), gui_button_c::STATE_PRESSED);
    EXPECT_EQ(label_at(), (std::vector<float>{111, 56}));
    pointer(400, 400);
    button->mouse_over(true);  // the hover pass leaves it alone
    EXPECT_EQ(button->state(), gui_button_c::STATE_PRESSED);
    pointer(120, 60);
    frame.events.clear();
    EXPECT_TRUE(button->mouse_button(false, GUI_BUTTON_LEFT));
    EXPECT_EQ(frame.of("ok"), std::vector<int>{7});  // no click event from the pressed look
    button->release_visual();
    EXPECT_EQ(button->state(), gui_button_c::STATE_NORMAL);
    EXPECT_EQ(label_at(), (std::vector<float>{110, 55}));
    EXPECT_EQ(button->gui_flags & GUI_PRESSED_LOOK, 0u);
    button->release_visual();  // not pressed: nothing moves
    EXPECT_EQ(label_at(), (std::vector<float>{110, 55}));
}

TEST_F(ButtonTest, ThePicturesFollowTheButton) {
    button->set_position(30, 40);
    button->size_to(64, 32);
    for (std::int32_t s = 0; s < 4; ++s) {
        EXPECT_EQ(button->picture(s).x, 30.0f) << s;
        EXPECT_EQ(button->picture(s).y, 40.0f) << s;
        EXPECT_EQ(button->picture(s).w, 64.0f) << s;
        EXPECT_EQ(button->picture(s).owner_frame(), &frame) << s;
    }
    button->hide();
    for (std::int32_t s = 0; s < 4; ++s) EXPECT_EQ(button->picture(s).alpha(), 0) << s;
    button->show();
    for (std::int32_t s = 0; s < 4; ++s) EXPECT_EQ(button->picture(s).alpha(), 255) << s;
    button->set_sound(gui_button_c::SOUND_FOCUS, "hover");
    button->set_sound(gui_button_c::SOUND_CLICK, nullptr);
    EXPECT_EQ(button->sound(gui_button_c::SOUND_FOCUS), "hover");
    EXPECT_EQ(button->sound(gui_button_c::SOUND_CLICK), "default_button_sound_push");
    pointer(40, 50);
    frame.update_hover();
    EXPECT_EQ(log.count(u"sample info not found [hover]"), 1);
}

TEST_F(ButtonTest, TheCreateFunctionsAskTheStatePictures) {
    struct case_s {
        bool fallback;
        int normal_asks;
    };
    for (const case_s c : {case_s{false, 1}, case_s{true, 2}}) {
        log.records.clear();
        gui_button_desc_s desc;
        desc.frame = &frame;
        desc.x = 5;
        desc.y = 6;
        desc.w = 70;
        desc.h = 20;
        desc.name = "btn_ok";
        gui_button_c* b = gui_button_c::create_from_base_name(desc, true, c.fallback);
        for (const char* suffix : {"_onmouse", "_onpress", "_disable"})
            EXPECT_EQ(log.count(u"ui texture btn_ok" + std::u16string(suffix, suffix + std::strlen(suffix)) +
                                u".png not found"),
                      1)
                << suffix;
        EXPECT_EQ(log.count(u"ui texture btn_ok_normal.png not found"), c.normal_asks);
        EXPECT_EQ(b->name(), std::string("create_button"));
        EXPECT_EQ(frame.top_object(), b);
        EXPECT_EQ(b->owner_frame(), &frame);
        EXPECT_EQ(b->x, 5.0f);
        EXPECT_EQ(b->h, 20.0f);
    }
}

// ---- the effect mask on the null device --------------------------------------------------

using gui_test::tga;

class EffectMaskTest : public gui_test::PictureFixture<render_test::RenderTest> {
protected:
    void TearDown() override {
        finish();
        RenderTest::TearDown();
    }
    static std::vector<std::uint32_t> texels(gui_effect_mask_c& mask) {
        std::int32_t pitch = 0;
        std::vector<std::uint32_t> out;
        const std::uint8_t* bits = mask.lock_first_texture(pitch);
        if (bits == nullptr) return out;
        for (std::int32_t r = 0; r < 4; ++r)
            for (std::int32_t c = 0; c < 64; ++c)
                out.push_back(reinterpret_cast<const std::uint32_t*>(bits + static_cast<std::ptrdiff_t>(r) * pitch)[c]);
        mask.unlock_first_texture();
        return out;
    }
};

TEST_F(EffectMaskTest, TheCooldownErasesFromTheRightAndDrawsTheLine) {
    const std::uint32_t kMask = 0xFF204060u;
    folder.write("mask.png", tga(64, 4, std::vector<std::uint32_t>(64 * 4, kMask)));
    // The line: opaque white in row 0, half-transparent red in row 1, two rows.
    std::vector<std::uint32_t> line(5 * 2);
    for (int c = 0; c < 5; ++c) {
        line[c] = 0xFFFFFFFFu;
        line[5 + c] = 0x80FF0000u;
    }
    folder.write("ba1_cooldownline.png", tga(5, 2, line));
    start_device(640, 480);

    gui_effect_mask_c mask(10, "mask.png");
    EXPECT_EQ(mask.w, 64.0f);
    EXPECT_EQ(mask.h, 4.0f);
    mask.set_cooldown(5);
    std::vector<std::uint32_t> t = texels(mask);
    ASSERT_EQ(t.size(), 256u);
    // Channels blended: trunc((line * a + mask * (1 - a)) * 255), alpha 255.
    const double a = 128.0 / 255.0;
    auto mix = [&](int l, int m) { return static_cast<std::uint32_t>((l / 255.0 * a + m / 255.0 * (1 - a)) * 255.0); };
    const std::uint32_t red_over = 0xFF000000u | mix(0xFF, 0x20) << 16 | mix(0, 0x40) << 8 | mix(0, 0x60);
    for (std::int32_t r = 0; r < 4; ++r)
        for (std::int32_t c = 0; c < 64; ++c) {
            std::uint32_t want = kMask;
            if (c >= 32) want = 0;
            else if (c >= 27 && r == 0) want = 0xFFFFFFFFu;
            else if (c >= 27 && r == 1) want = red_over;
            EXPECT_EQ(t[static_cast<std::size_t>(r * 64 + c)], want) << r << "," << c;
        }

    // A smaller value later keeps what was cleared, and the line is not
    // drawn over cleared texels (its columns 46..50 stay clear).
    mask.set_cooldown(2);
    t = texels(mask);
    EXPECT_EQ(t[10], kMask);
    EXPECT_EQ(t[27], 0xFFFFFFFFu);
    EXPECT_EQ(t[40], 0u);
    EXPECT_EQ(t[46], 0u);
    EXPECT_EQ(t[64 + 50], 0u);

    gui_effect_mask_c full(10, "mask.png");
    full.set_cooldown(10);
    t = texels(full);
    for (std::uint32_t v : t) ASSERT_EQ(v, 0u);

    gui_effect_mask_c over(10, "mask.png");
    over.set_cooldown(25);  // beyond the maximum: clamped to the width
    t = texels(over);
    for (std::uint32_t v : t) ASSERT_EQ(v, 0u);
}

}  // namespace gui_button_test
