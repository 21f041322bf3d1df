// Frames and frame objects: the activator's fades (resumed fades at the rate
// of a full fade, the colour's alpha with and without flags 0x10 and 0x08),
// position snapping, look-ups under a point, and the frame list's order
// (later frames in front, topmost frames staying in front, switching off and
// on).
#include "tests/engine/qvt/frames/frames_test_support.h"

#include <cmath>

namespace frame_test {

using frames_test::FramesTest;
using frames_test::RecordingFrame_c;

// Walks from first_frame(), the frontmost, toward the back, so the tests can compare the whole
// stacking order at once.
std::vector<std::string> frame_names() {
    std::vector<std::string> out;
    for (Frame_c* f = first_frame(); f != nullptr; f = f->next_frame()) out.emplace_back(f->name());
    return out;
}

std::uint32_t alpha_byte(const FrameActivator_c& a) { return a.colour() >> 24; }

TEST(FrameActivatorTest, AFadeResumedFromHalfwayTakesHalfTheActivationTime) {
    FrameObject_c o;
    o.reset_off();
    o.set_fade_times(2.0f, 2.0f);
    o.activate(true, true);
    EXPECT_EQ(o.state(), FrameActivator_c::STATE_SWITCHING_ON);
    o.update(1.0);  // half way in
    EXPECT_NEAR(o.fader().value, 0.5f, 1e-6f);
    o.activate(false, false);
    EXPECT_EQ(o.state(), FrameActivator_c::STATE_SWITCHING_OFF);
    // The remaining time is the full time scaled by the distance left: from 0.5 down to 0 at 2 s
    // for a whole fade makes 1 s.
    EXPECT_NEAR(o.fader().remaining, 1.0, 1e-6);  // the rate of a full fade out
    o.activate(true, true);
    EXPECT_NEAR(o.fader().remaining, 1.0, 1e-6);  // half of the 2 s activation
    // The two steps straddle the end of the 1 s left: after 0.99 the fade is still running, and
    // after 1.01 it is done.
    o.update(0.99);
    EXPECT_EQ(o.state(), FrameActivator_c::STATE_SWITCHING_ON);
    o.update(0.02);
    EXPECT_EQ(o.state(), FrameActivator_c::STATE_ON);
    EXPECT_FLOAT_EQ(o.fader().value, 1.0f);
    EXPECT_TRUE(o.is_on());
    // is_on() needs more than the state: the hidden flag makes it false although the fade has
    // finished and nothing was switched off.
    o.set_flags(FRAME_STATE_HIDDEN, true);
    EXPECT_FALSE(o.is_on());
}

TEST(FrameActivatorTest, TheColourAlphaFollowsTheFadeOnlyWithBothFadeFlags) {
    const struct {
        std::uint32_t flags;
        std::uint32_t mid_in, end_in, mid_out, end_out;
    } cases[] = {
        {0x00, 200, 200, 200, 200},  // without 0x10: always the alpha
        {0x18, 100, 200, 100, 0},    // 0x10 with 0x08: follows the fade
        {0x10, 0, 200, 200, 0},      // 0x10 alone: set when a fade ends
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        FrameObject_c o;
        o.set_flags(FRAME_STATE_NO_SNAP | c.flags, true);
        o.set_alpha(200);
        o.reset_off();
        // The colour is given with a zero top byte, so a 200 read later must have come from the
        // object's alpha. With 0x10 alone the byte is still 0 halfway in and becomes 200 at the
        // end.
        o.set_colour(0x00FFFFFF);
        // With 0x18 the byte is the fade value times 255, cut.
        auto expected = [&](std::uint32_t otherwise) {
            return c.flags == 0x18 ? static_cast<std::uint32_t>(std::trunc(o.fader().value * 255.0f)) : otherwise;
        };
        o.activate(true, true);  // 0 -> 200/255 over 1 s
        o.update(0.5);
        EXPECT_EQ(alpha_byte(o), expected(c.mid_in));
        if (c.flags == 0x18) EXPECT_NEAR(static_cast<double>(alpha_byte(o)), 100.0, 1.0);
        // 0.5 + 0.6 passes the 1 s fade, so the step overshoots; the fader has to stop at its
        // target and the state change within the same update.
        o.update(0.6);
        EXPECT_EQ(o.state(), FrameActivator_c::STATE_ON);
        EXPECT_EQ(alpha_byte(o), expected(c.end_in));
        o.activate(false, false);
        o.update(0.5);
        EXPECT_EQ(alpha_byte(o), expected(c.mid_out));
        o.update(0.6);
        EXPECT_EQ(o.state(), FrameActivator_c::STATE_OFF);
        EXPECT_EQ(alpha_byte(o), expected(c.end_out));
    }
}

TEST(FrameActivatorTest, SettingTheAlphaDuringAFadeRetargetsIt) {
    FrameObject_c o;
    o.set_flags(FRAME_STATE_FADE_COLOUR, true);
    o.reset_off();
    o.activate(true, true);  // 0 -> 1 over 1 s
    o.update(0.25);
    o.set_alpha(255);  // the same target, ending within the time: left alone
    EXPECT_NEAR(o.fader().remaining, 0.75, 1e-6);
    // The target is 51 / 255 = 0.2. The clock starts again at the full 1 s, although a quarter of
    // the fade had already passed.
    o.set_alpha(51);  // a new target over the activation time
    EXPECT_FLOAT_EQ(o.fader().target, 0.2f);
    EXPECT_NEAR(o.fader().remaining, 1.0, 1e-6);
    o.activate(false, false);
    o.update(2.0);
    o.set_alpha(128);  // off: the fader rests at 0, the colour's alpha too
    EXPECT_EQ(o.fader().value, 0.0f);
    EXPECT_EQ(alpha_byte(o), 0u);
}

TEST(FrameObjectTest, PositionsSnapToHalfPixelCentresOfA1024By768Grid) {
    // The pixel position is moved to a half: 0.25 * 1024 = 256 gives 256.5, -0.1 * 1024 = -102.4
    // gives -102.5, and -0.1 * 768 = -76.8 gives -76.5. Zero goes to the negative side, -0.5.
    const struct {
        float in_x, in_y, x, y;
    } cases[] = {
        {0.25f, 0.5f, 256.5f / 1024.0f, 384.5f / 768.0f},
        {-0.1f, -0.1f, -102.5f / 1024.0f, -76.5f / 768.0f},
        {0.0f, 0.0f, -0.5f / 1024.0f, -0.5f / 768.0f},
    };
    for (const auto& c : cases) {
        FrameObject_c o;
        o.x = c.in_x;
        o.y = c.in_y;
        // Snapping happens inside update() and writes over x and y, even when no time passes. Code
        // that needs the exact position must set the no-snap flag first.
        o.update(0.0);
        EXPECT_FLOAT_EQ(o.x, c.x) << c.in_x;
        EXPECT_FLOAT_EQ(o.y, c.y) << c.in_y;
        FrameObject_c free;
        free.set_flags(FRAME_STATE_NO_SNAP, true);
        free.x = c.in_x;
        free.update(0.0);
        EXPECT_EQ(free.x, c.in_x);
    }
}

// The bool picks one of two independent timers, so starting one leaves the other stopped. The
// steps place the end after 0.29 s and no later than 0.31 s.
TEST(FrameObjectTest, ClickTimersRunForAThirdOfASecond) {
    FrameObject_c o;
    o.start_click_timer(false);
    EXPECT_TRUE(o.click_timer_running(false));
    EXPECT_FALSE(o.click_timer_running(true));
    o.tick_click_timers(0.29);
    EXPECT_TRUE(o.click_timer_running(false));
    o.tick_click_timers(0.02);
    EXPECT_FALSE(o.click_timer_running(false));
}

TEST_F(FramesTest, ObjectsUnderAPointAreFoundFromTheTailAndSteppedThrough) {
    start();
    RecordingFrame_c f("f");
    frames_test::add_box(f, "back", 0.0f, 0.0f, 0.5f, 0.5f);
    frames_test::add_box(f, "mid", 0.1f, 0.1f, 0.5f, 0.5f);
    frames_test::add_box(f, "front", 0.2f, 0.2f, 0.5f, 0.5f);  // head
    // Pixel (307, 230) is normalized (0.2998, 0.2995): inside all three.
    FrameObject_c* a = f.object_at(307, 230);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->name(), "back");
    FrameObject_c* b = f.next_object_at(307, 230, a);
    EXPECT_STREQ(b->name(), "mid");
    EXPECT_STREQ(f.next_object_at(307, 230, b)->name(), "front");
    // From the head the search starts over at the tail, so a loop that steps through the objects
    // must stop when it meets its first hit again, not wait for null.
    EXPECT_STREQ(f.next_object_at(307, 230, f.find_object("front", false))->name(), "back");  // wraps
    // Pixel (20, 20) is about (0.020, 0.026), which lies before the corners of "mid" and "front",
    // so "back" is the sole hit.
    EXPECT_STREQ(f.object_at(20, 20)->name(), "back");
    EXPECT_EQ(f.object_at(1000, 700), nullptr);
    EXPECT_EQ(f.find_object("none", false), nullptr);
    // From here a fatal error arrives as a std::runtime_error, so its exact text can be compared
    // in this process. If the call returned normally, ADD_FAILURE would report it.
    throw_on_fatal();
    try {
        f.find_object("none", true);
        ADD_FAILURE() << "no fatal error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "UI: Frame object [none] not found on the frame [f], please check your media");
    }
}

TEST_F(FramesTest, ConversionsBetweenPixelsNormalizedUnitsAndTheProjection) {
    start();
    const ModuleFrames_c* m = ModuleFrames_c::get();
    ASSERT_EQ(m->screen_width(), 1024);
    ASSERT_EQ(m->screen_height(), 768);
    std::int32_t px = 0, py = 0;
    // 0.999 * 768 is 767.232, which becomes 767, still inside the 768 rows; rounding up would
    // matter near the lower edge.
    m->pixel_point(0.5f, 0.999f, px, py);
    EXPECT_EQ(px, 512);
    EXPECT_EQ(py, 767);  // cut toward zero
    // Divided by 1024 and 768, the corners are (0.5, 0.5) and (0.25, 0.25). The smaller values
    // come first in the result, so a rectangle may be given from either corner.
    const FrameRect_s r = m->normalized_rect(512, 384, 256, 192);  // reordered
    EXPECT_EQ((std::vector<float>{r.x0, r.y0, r.x1, r.y1}), (std::vector<float>{0.25f, 0.25f, 0.5f, 0.5f}));
    // Normalized units run from 0 to 1 with y downward, the projection from -1 to 1 with y upward,
    // so the top left corner maps to (-1, 1).
    const platform::D3DXVECTOR4 top_left = m->project_point(0.0f, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ(top_left.x, -1.0f);
    EXPECT_FLOAT_EQ(top_left.y, 1.0f);
    // The way back is x = (0.5 + 1) / 2 = 0.75 and y = (1 + 0.5) / 2 = 0.75, with the sign of y
    // turned.
    const platform::D3DXVECTOR4 back = m->unproject_point(0.5f, -0.5f, 0.0f);
    EXPECT_FLOAT_EQ(back.x, 0.75f);
    EXPECT_FLOAT_EQ(back.y, 0.75f);
    // Turning y maps 0 to 1 and 1 to -1, which would leave y0 above y1; the result is put back in
    // order.
    const FrameRect_s p = m->project_rect(FrameRect_s{0.0f, 0.0f, 1.0f, 1.0f});
    EXPECT_EQ((std::vector<float>{p.x0, p.y0, p.x1, p.y1}), (std::vector<float>{-1.0f, -1.0f, 1.0f, 1.0f}));
    EXPECT_FLOAT_EQ(m->perspective_mesh_projection().m[3][0], -3.0f);
    EXPECT_FLOAT_EQ(m->ortho_mesh_projection().m[2][3], 0.0f);
}

TEST_F(FramesTest, LaterFramesStandInFrontAndTopmostFramesStayThere) {
    start();
    RecordingFrame_c a("a"), b("b"), c("c");
    EXPECT_EQ(frame_names(), (std::vector<std::string>{"c", "b", "a"}));
    a.set_topmost(true);
    EXPECT_EQ(frame_names(), (std::vector<std::string>{"a", "c", "b"}));
    b.set_active(true);  // in front of all but the topmost
    EXPECT_EQ(frame_names(), (std::vector<std::string>{"a", "b", "c"}));
    c.set_topmost(true);  // to the front, then the topmost in their order there
    EXPECT_EQ(frame_names(), (std::vector<std::string>{"c", "a", "b"}));
    // Bringing a frame that is not topmost to the front stops behind the topmost ones. b already
    // stands there, so the order does not change.
    b.bring_to_front();
    EXPECT_EQ(frame_names(), (std::vector<std::string>{"c", "a", "b"}));
    // An explicit move is not held back by the topmost flag: a is topmost, yet it ends up behind
    // b.
    move_frame_after(&a, &b);
    EXPECT_EQ(frame_names(), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(find_frame("b"), &b);
    EXPECT_EQ(find_frame("z"), nullptr);
    {
        // A new frame goes to the very front, even before the topmost c. When it is destroyed it
        // leaves the list, and the others keep their order.
        RecordingFrame_c d("d");
        EXPECT_EQ(frame_names().front(), "d");
    }
    EXPECT_EQ(frame_names(), (std::vector<std::string>{"c", "b", "a"}));
}

TEST_F(FramesTest, SwitchingOffResetsObjectsAndSwitchingOnSkipsTheNextInputPass) {
    start();
    RecordingFrame_c f("f");
    FrameObject_c* o = frames_test::add_box(f, "o", 0.0f, 0.0f, 1.0f, 1.0f);
    f.set_active(true);
    EXPECT_EQ(f.flags(), Frame_c::kAllOn);
    EXPECT_TRUE(f.skips_next_input());
    // The object is given a running fade and a click timer so that there is something to reset
    // when the frame is switched off.
    o->activate(true, true);
    o->start_click_timer(false);
    f.set_active(false);
    EXPECT_EQ(f.flags(), 0u);
    EXPECT_EQ(o->state(), FrameActivator_c::STATE_OFF);
    EXPECT_FALSE(o->click_timer_running(false));
    // The two hooks ran once each, in this order. Switching off a frame that is already off must
    // not call on_deactivate again.
    EXPECT_EQ(f.calls, (std::vector<std::string>{"on_activate", "on_deactivate"}));
    f.set_active(false);  // already off: nothing more
    EXPECT_EQ(f.calls.size(), 2u);
    f.set_takt(true);  // only while drawn
    EXPECT_EQ(f.flags(), 0u);

    RecordingFrame_c g("g");
    g.set_active(true);
    f.set_active(true);
    // Frames other than f lose their input: g drops from kAllOn to kActive, so it stays active,
    // while f keeps its full flags.
    set_frames_input_except(false, &f);
    EXPECT_EQ(g.flags(), Frame_c::kActive);
    EXPECT_EQ(f.flags(), Frame_c::kAllOn);
    // g is spared but not restored: it keeps the reduced flags from the call before, while f loses
    // all of its own.
    deactivate_frames_except(&g);
    EXPECT_EQ(f.flags(), 0u);
    EXPECT_EQ(g.flags(), Frame_c::kActive);
}

}  // namespace frame_test
