// The button with an underlay, the check button and the log pane, built by the sample
// data's description script and driven by the scripted mouse: where the
// underlay and the overlay go, which presses and releases count as clicks
// and what they report, the switch's toggling with its sounds, its
// companion hit zone, and the listener's answer.
#include "engine/gui/gui_button_check.h"
#include "engine/gui/gui_button_gt.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_multitext.h"
#include "engine/gui/gui_text.h"
#include "tests/engine/gui/gui_sample_controls_fixture.h"

#include <memory>
#include <string>
#include <vector>

namespace gui_button_variants_test {

using gui_test::box_c;
using gui_test::recording_frame_c;

// Builds the log line left when a sample cannot be found, so counting it counts how often that
// sound was asked for: played("default_button_sound_push") gives "sample info not found
// [default_button_sound_push]". Each char is widened by itself, which is right for plain ASCII
// names only.
std::u16string played(const char* sound) {
    std::u16string s = u"sample info not found [";
    for (const char* c = sound; *c != 0; ++c) s.push_back(static_cast<char16_t>(*c));
    return s + u"]";
}

// A click listener whose answer is fixed in advance. It counts into an int of the test, so the
// count can still be read after the listener is gone; that int must live as long as clicks can
// reach the listener.
struct answer_c : gui_listener_c {
    answer_c(bool done_, int* calls_) : done(done_), calls(calls_) {}
    bool answer() override {
        ++*calls;
        return done;
    }
    // True makes the button let go of the listener after the call, false keeps it for the next
    // click.
    bool done;
    int* calls;
};

class ControlsTest : public gui_test::SampleControlsTest {
protected:
    void SetUp() override {
        SampleControlsTest::SetUp();
        // The base SetUp must run first because it provides the frame searched here. A missing
        // name or an object of another class both end as null, and the fatal assertions then keep
        // the test body from running.
        skill = dynamic_cast<gui_button_gt_c*>(frame->find_object("skill"));
        music = dynamic_cast<gui_button_check_c*>(frame->find_object("onof_music"));
        ASSERT_NE(skill, nullptr);
        ASSERT_NE(music, nullptr);
    }

    // Borrowed from the frame by name; the tests never delete them.
    gui_button_gt_c* skill = nullptr;
    gui_button_check_c* music = nullptr;
};

TEST_F(ControlsTest, TheScriptBuildsBothControls) {
    EXPECT_EQ(skill->picture(gui_button_c::STATE_FOCUSED).texture_name(), "half.png");
    EXPECT_EQ(skill->underlay().texture_name(), "TEX1.png");
    EXPECT_EQ(skill->underlay().w, 64.0f);  // sized to its image
    EXPECT_EQ(skill->overlay().w, 64.0f);   // of the underlay's size
    // The overlay carries the button's own name, so a name alone does not tell the two apart; the
    // tag flag checked next marks the picture.
    EXPECT_EQ(std::string(skill->overlay().name()), "skill");
    EXPECT_NE(skill->overlay().gui_flags & GUI_TAG_PICTURE, 0u);
    EXPECT_EQ(music->kind(), GUI_KIND_CHECK_BUTTON);
    EXPECT_EQ(music->picture(gui_button_c::STATE_DISABLED).texture_name(), "half.png");
    // The switch keeps a second set of pictures for its checked side, indexed by the same states
    // as the plain set.
    EXPECT_EQ(music->checked_picture(gui_button_c::STATE_PRESSED).texture_name(), "btn_ok.png");
    EXPECT_EQ(music->checked_picture(gui_button_c::STATE_PRESSED).w, 64.0f);  // sized to its image
    EXPECT_FALSE(music->checked());

    auto* log_pane = dynamic_cast<gui_multitext_c*>(frame->find_object("log"));
    // Fatal, as are the checks on the view, because the pointers are dereferenced right below.
    ASSERT_NE(log_pane, nullptr);
    ASSERT_NE(log_pane->view(), nullptr);
    EXPECT_EQ(std::string(log_pane->view()->name()), "multitext_view");
    EXPECT_EQ(std::vector<float>({log_pane->view()->x, log_pane->view()->y, log_pane->view()->w, log_pane->view()->h}),
              std::vector<float>({600, 100, 200, 100}));  // rounded
    EXPECT_EQ(log_pane->pixel_step(), 8);
    EXPECT_NE(log_pane->flags() & gui_multitext_c::PIXEL_STEPS, 0u);
}

TEST_F(ControlsTest, TheUnderlayIsCentredWithItsOffsetAndTheOverlayWithout) {
    // Button rectangle and underlay offset going in, then the expected corners of underlay and
    // overlay.
    struct case_s {
        float bx, by, bw, bh, dx, dy;
        float ux, uy, ox, oy;
    };
    // Both pictures are 64 x 64 and share the button's centre; only the underlay adds the offset.
    // First case: 100 + (48 - 64) / 2 = 92 for the overlay, and 92 + 2 = 94, 92 + 3 = 95 for the
    // underlay. A button smaller than the picture therefore gets a corner outside its own
    // rectangle.
    for (const case_s c : {case_s{100, 100, 48, 48, 2, 3, 94, 95, 92, 92},
                           case_s{10, 20, 80, 64, -4, 0, 14, 20, 18, 20},
                           case_s{0, 0, 64, 64, 0, 0, 0, 0, 0, 0}}) {
        gui_button_gt_desc_s d;
        d.frame = frame.get();
        d.x = static_cast<std::int32_t>(c.bx);
        d.y = static_cast<std::int32_t>(c.by);
        d.w = static_cast<std::int32_t>(c.bw);
        d.h = static_cast<std::int32_t>(c.bh);
        d.underlay_dx = static_cast<std::int32_t>(c.dx);
        d.underlay_dy = static_cast<std::int32_t>(c.dy);
        d.normal = "btn_ok.png";
        d.underlay = "TEX1.png";
        // The test owns this button and deletes it at the end of each pass.
        std::unique_ptr<gui_button_gt_c> b(gui_button_gt_c::create(d, false));
        EXPECT_EQ(std::string(b->name()), "create_button_gt");
        EXPECT_EQ(b->picture(0).w, c.bw);
        // The positions are read without any frame update in between, so the placing is asked for
        // directly.
        b->place_underlay();
        EXPECT_EQ(std::vector<float>({b->underlay().x, b->underlay().y, b->overlay().x, b->overlay().y}),
                  std::vector<float>({c.ux, c.uy, c.ox, c.oy}))
            << c.bx << "," << c.by;
        EXPECT_EQ(b->overlay().w, 64.0f);
    }
}

TEST_F(ControlsTest, TheButtonWithUnderlayCountsOnlyWholeClicks) {
    auto* mark = new box_c("mark", 0, 0, 4, 4);
    skill->attach_object(mark, 5, 5, false);
    // The button stands at (100, 100) and the mark is attached 5, 5 into it. A pressed button
    // shifts its attached objects by one pixel each way, so 106, 106 means pressed and 105, 105
    // means at rest.
    const std::vector<float> home{105, 105};
    auto mark_at = [&] { return std::vector<float>{mark->x, mark->y}; };

    // Right press and release over it: 8, 9 and one 15; a right release alone: 9.
    click(120, 120, 120, 120, GUI_BUTTON_RIGHT);
    EXPECT_EQ(reported("skill"), (std::vector<int>{8, 9, 15}));
    frame->events.clear();
    // Sent straight to the button with the pointer still over it. The release is handled and
    // reported as 9, but without a press before it there is no 15.
    EXPECT_TRUE(skill->mouse_button(false, GUI_BUTTON_RIGHT));
    EXPECT_EQ(reported("skill"), std::vector<int>{9});

    // A left release with no press only focuses.
    frame->events.clear();
    pointer(10, 10);
    // This press lands outside the button, so the later release over it has nothing to complete.
    frame->on_mouse_button(true, GUI_BUTTON_LEFT);
    pointer(120, 120);
    frame->update_hover();
    EXPECT_FALSE(skill->mouse_button(false, GUI_BUTTON_LEFT));
    EXPECT_EQ(skill->state(), gui_button_c::STATE_FOCUSED);
    EXPECT_TRUE(reported("skill").empty());
    EXPECT_EQ(mark_at(), home);
    EXPECT_EQ(log.count(played("default_button_sound_push")), 0);

    // Leaving while pressed: the mark moves back and the state is 0.
    frame->on_mouse_button(true, GUI_BUTTON_LEFT);
    EXPECT_EQ(skill->state(), gui_button_c::STATE_PRESSED);
    EXPECT_EQ(mark_at(), (std::vector<float>{106, 106}));
    pointer(500, 500);
    frame->update_hover();
    EXPECT_EQ(skill->state(), gui_button_c::STATE_NORMAL);
    EXPECT_EQ(mark_at(), home);
    frame->on_mouse_button(false, GUI_BUTTON_LEFT);
    // The events were last cleared before the stray release, which reported nothing, so the single
    // 6 is this press. The release outside adds neither 7 nor 14.
    EXPECT_EQ(reported("skill"), std::vector<int>{6});

    // A whole click: 6, 7, 14 and the click sound.
    frame->events.clear();
    // Press and release are at different points of the button; a click only needs both to fall
    // inside it.
    click(120, 120, 130, 130);
    EXPECT_EQ(reported("skill"), (std::vector<int>{6, 7, 14}));
    EXPECT_EQ(mark_at(), home);
    // The log is not cleared during the test, so a count of one also shows that the earlier
    // presses and releases played no click sound.
    EXPECT_EQ(log.count(played("default_button_sound_push")), 1);

    // Disabled: nothing at all.
    frame->events.clear();
    skill->disable();
    click(120, 120, 120, 120);
    click(120, 120, 120, 120, GUI_BUTTON_RIGHT);
    EXPECT_TRUE(reported("skill").empty());
    EXPECT_EQ(skill->state(), gui_button_c::STATE_DISABLED);
}

TEST_F(ControlsTest, AListenerThatIsDoneIsForgotten) {
    for (gui_button_c* b : {static_cast<gui_button_c*>(skill), static_cast<gui_button_c*>(music)})
        for (const bool done : {false, true}) {
            int calls = 0;
            auto owned = std::make_unique<answer_c>(done, &calls);
            // Taken before the move, which leaves the unique_ptr empty; needed for the comparison
            // and the delete below.
            answer_c* listener = owned.get();
            b->set_extra_object(std::move(owned));
            const int px = static_cast<int>(b->x) + 4, py = static_cast<int>(b->y) + 4;
            click(px, py, px, py);
            click(px, py, px, py);
            // Two clicks reach a listener that stays twice. One that is done is dropped during the
            // first click, so the second finds none.
            EXPECT_EQ(calls, done ? 1 : 2) << b->name();
            EXPECT_EQ(b->extra_object(), done ? nullptr : listener) << b->name();
            if (done) delete listener;  // the button let go of it
        }
}

TEST_F(ControlsTest, AClickTogglesTheSwitch) {
    click(310, 105, 310, 105);
    EXPECT_TRUE(music->checked());
    // The toggle is reported after the click itself: 16 when the switch goes on, 17 when it goes
    // off.
    EXPECT_EQ(reported("onof_music"), (std::vector<int>{6, 7, 14, 16}));
    EXPECT_EQ(log.count(played("default_button_sound_checked")), 1);
    frame->events.clear();
    click(310, 105, 310, 105);
    EXPECT_FALSE(music->checked());
    EXPECT_EQ(reported("onof_music"), (std::vector<int>{6, 7, 14, 17}));
    EXPECT_EQ(log.count(played("default_button_sound_unchecked")), 1);

    // Right click: 8, 9, 15; nothing toggles.
    frame->events.clear();
    click(310, 105, 310, 105, GUI_BUTTON_RIGHT);
    EXPECT_EQ(reported("onof_music"), (std::vector<int>{8, 9, 15}));
    EXPECT_FALSE(music->checked());

    // From code: no event, no sound.
    frame->events.clear();
    music->set_checked(true);
    EXPECT_TRUE(music->checked());
    EXPECT_TRUE(reported("onof_music").empty());
    // Still the one sound from the first click.
    EXPECT_EQ(log.count(played("default_button_sound_checked")), 1);
}

TEST_F(ControlsTest, ThePressMustEndOverTheSwitch) {
    auto* mark = new box_c("mark", 0, 0, 4, 4);
    music->attach_object(mark, 2, 2, false);
    // Press, leave, release outside: no toggle, state 0, the mark back home.
    pointer(310, 105);
    frame->update_hover();
    frame->on_mouse_button(true, GUI_BUTTON_LEFT);
    // The switch is at x 300 and the mark 2 into it, so 302 is its rest position and 303 the
    // pressed one.
    EXPECT_EQ(mark->x, 303.0f);
    pointer(600, 600);
    frame->update_hover();
    frame->on_mouse_button(false, GUI_BUTTON_LEFT);
    EXPECT_FALSE(music->checked());
    EXPECT_EQ(music->state(), gui_button_c::STATE_NORMAL);
    EXPECT_EQ(std::vector<float>({mark->x, mark->y}), std::vector<float>({302, 102}));

    // Press, leave, come back still holding: pressed again, and the release toggles.
    pointer(310, 105);
    frame->update_hover();
    frame->on_mouse_button(true, GUI_BUTTON_LEFT);
    pointer(600, 600);
    frame->update_hover();
    pointer(305, 110);
    frame->update_hover();
    EXPECT_EQ(music->state(), gui_button_c::STATE_PRESSED);
    EXPECT_EQ(mark->x, 303.0f);
    frame->on_mouse_button(false, GUI_BUTTON_LEFT);
    EXPECT_TRUE(music->checked());
    EXPECT_EQ(mark->x, 302.0f);

    // A release without a press is not handled and moves nothing.
    EXPECT_FALSE(music->mouse_button(false, GUI_BUTTON_LEFT));
    EXPECT_EQ(mark->x, 302.0f);
    EXPECT_TRUE(music->checked());
}

TEST_F(ControlsTest, TheCompanionWidensTheSwitch) {
    // Without a companion name the hit zone is just a picture.
    click(400, 108, 400, 108);
    EXPECT_FALSE(music->checked());
    // From here on the object of this name passes its clicks to the switch and follows its
    // visibility.
    music->set_linked_object_name(u"onof_music_hit");
    ASSERT_NE(music->linked_object(), nullptr);
    click(400, 108, 400, 108);
    EXPECT_TRUE(music->checked());
    // The events were not cleared after the first click, so this also shows that it reported
    // nothing for the switch.
    EXPECT_EQ(reported("onof_music"), (std::vector<int>{6, 7, 14, 16}));

    music->hide();
    EXPECT_EQ(music->linked_object()->alpha(), 0);
    EXPECT_EQ(music->checked_picture(0).alpha(), 0);
    // Had either part taken this click, the switch would have toggled back to unchecked.
    click(400, 108, 400, 108);
    EXPECT_TRUE(music->checked());  // hidden: neither part takes the mouse
    music->show();
    EXPECT_EQ(music->linked_object()->alpha(), 255);
    EXPECT_EQ(music->checked_picture(3).alpha(), 255);
}

TEST_F(ControlsTest, TheFactoryMakesBothKinds) {
    // The factory returns a bare pointer and these objects join no frame, so the test has to
    // delete them.
    std::unique_ptr<FrameObject_c> gt(gui_create_object("button_gt"));
    std::unique_ptr<FrameObject_c> check(gui_create_object("button_check"));
    EXPECT_NE(dynamic_cast<gui_button_gt_c*>(gt.get()), nullptr);
    EXPECT_NE(dynamic_cast<gui_button_check_c*>(check.get()), nullptr);
    EXPECT_EQ(check->kind(), GUI_KIND_CHECK_BUTTON);
    // No sound was set here, so this is the name a new switch starts with.
    EXPECT_EQ(dynamic_cast<gui_button_check_c*>(check.get())->sound(gui_button_c::SOUND_UNCHECKED),
              "default_button_sound_unchecked");
}

}  // namespace gui_button_variants_test
