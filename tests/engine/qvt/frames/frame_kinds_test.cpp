// Picture and control kinds on the null device's call log: pictures sharing
// a texture and blend batch into one draw, a clipper scissors exactly the
// next object at its frame-relative rectangle, a tiled picture larger than
// its object draws one clipped tile, the check box and the slider, and
// scrolling coordinates.
#include "tests/engine/qvt/frames/frames_render_support.h"

#include "platform/d3d9/null_device.h"

namespace frame_kinds_test {

namespace null = platform::d3d9null;
using frames_render_test::FramesRenderTest;

// Checks what pictures and controls ask of the device by reading the null device's call log, and
// how the controls turn mouse events into state. The drawing tests write textures and a
// description script, start the device, build a frame from the script, clear the log and run one
// update, so the log holds only that update's calls. A script has to be written before start(),
// since the folder is read then. The control tests create their objects directly and call their
// event and update methods without a frame, so no hit test comes between the mouse and the
// control.
std::vector<std::string> lines(const std::vector<std::string>& prefixes) {
    std::vector<std::string> out;
    // The log is the outer loop, so the result keeps the order of the calls whatever the order of
    // the prefixes. That lets a test check how state changes and draws are interleaved.
    for (const auto& l : null::call_log())
        for (const auto& p : prefixes)
            if (l.rfind(p, 0) == 0) out.push_back(l);
    return out;
}

class FrameKindsTest : public FramesRenderTest {
protected:
    void SetUp() override {
        FramesRenderTest::SetUp();
        write("tex.tga", frames_render_test::tga(8, 8, [](int, int) { return 0xFF808080u; }));
        write("other.tga", frames_render_test::tga(8, 8, [](int, int) { return 0xFF00FF00u; }));
    }
    // The scripts are written before: the folder is read when it starts.
    void start() { start_device(640, 480); }
    // Builds one picture block of a script. The text in extra is placed directly before the
    // closing line, so it must end with a newline of its own.
    static std::string picture(const char* name, const char* tex, const char* pos, const char* extra = "") {
        return std::string("frame_object_begin picture\nframe_object_name ") + name + "\nframe_object_picture " + tex +
               "\nframe_object_position " + pos + "\n" + extra + "frame_object_end\n";
    }
};

// Objects described later are drawn first, so e and d come before the three that can be joined.
// Each picture takes 6 vertices: e starts at 0, d at 6, and the batch of three at 12 with 6
// triangles. Another texture or another blend each ends a batch.
TEST_F(FrameKindsTest, PicturesSharingATextureAndBlendDrawAsOneBatch) {
    write("batch.txt", picture("a", "tex.tga", "0 0 0.1 0.1") + picture("b", "tex.tga", "0.2 0 0.3 0.1") +
                           picture("c", "tex.tga", "0.4 0 0.5 0.1") +
                           picture("d", "tex.tga", "0.6 0 0.7 0.1", "frame_object_blend 0 1 1\n") +
                           picture("e", "other.tga", "0.8 0 0.9 0.1"));
    start();
    Frame_c f("batch.txt", false);
    null::call_log().clear();
    f.update(0.0);
    // e (head), then d (another blend), then a, b, c in one batch of 18.
    EXPECT_EQ(lines({"DrawPrimitive"}), (std::vector<std::string>{"DrawPrimitive(4, 0, 2)", "DrawPrimitive(4, 6, 2)",
                                                                  "DrawPrimitive(4, 12, 6)"}));
    EXPECT_EQ(null::count_calls("BeginScene"), 1);
    EXPECT_EQ(null::count_calls("EndScene"), 1);
}

TEST_F(FrameKindsTest, AClipperScissorsExactlyTheNextObjectAtItsFrameRelativeRectangle) {
    // Described last, the clipper stands first; "clipped" follows it.
    write("clip.txt", picture("free", "tex.tga", "0 0 1 1") + picture("clipped", "tex.tga", "0 0 1 1") +
                          "frame_object_begin clipper\nframe_object_name clip\n"
                          "frame_object_position 0.25 0.25 0.5 0.75\nframe_object_end\n");
    start();
    Frame_c f("clip.txt", false);
    // Moves the frame by half a screen. The expected rectangle is worked out from the clipper's
    // own coordinates without this shift, so a scissor that followed the frame's position would
    // fail the comparison.
    const float origin[2] = {0.5f, 0.0f};
    f.set_position(origin);
    null::call_log().clear();
    f.update(0.0);
    std::int32_t r[4];
    ModuleFrames_c::get()->pixel_rect(FrameRect_s{0.25f, 0.25f, 0.5f, 0.75f}, r);
    const std::string scissor = "SetScissorRect(" + std::to_string(r[0]) + ", " + std::to_string(r[1]) + ", " +
                                std::to_string(r[2]) + ", " + std::to_string(r[3]) + ")";
    // The state is on for the first draw only. Both pictures use the same texture, yet they need
    // two draws, because the scissor has to be switched off between them.
    EXPECT_EQ(lines({"SetScissorRect", "SetRenderState(174", "DrawPrimitive"}),
              (std::vector<std::string>{scissor, "SetRenderState(174, 0x1)", "DrawPrimitive(4, 0, 2)",
                                        "SetRenderState(174, 0x0)", "DrawPrimitive(4, 6, 2)"}));
}

TEST_F(FrameKindsTest, ATiledPictureDrawsOnlyTheTilesOverItsRectangle) {
    // The object is 0.2 wide and high. A tile of 0.5 covers it alone, giving 1 strip; tiles of
    // 0.08 need 2.5 per axis, so 3 by 3 gives 9; a tile of width 0 draws nothing.
    const struct {
        const char* texsize;
        int strips;
    } cases[] = {{"0.5 0.5", 1}, {"0.08 0.08", 9}, {"0 0.1", 0}};
    for (std::size_t i = 0; i < std::size(cases); ++i)
        write("tiles" + std::to_string(i) + ".txt", std::string("frame_object_begin tiled_picture\nframe_object_picture tex.tga\n"
                                       "frame_object_position 0.1 0.1 0.3 0.3\n"
                                       "frame_object_picture_tile 1 1 0 0\nframe_object_picture_texsize ") +
                                                            cases[i].texsize + "\nframe_object_end\n");
    start();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        Frame_c f(("tiles" + std::to_string(i) + ".txt").c_str(), false);
        // Cleared once the frame is built, so that the counts below belong to the update alone.
        null::call_log().clear();
        f.update(0.0);
        EXPECT_EQ(null::count_calls("DrawPrimitive(5, "), c.strips) << c.texsize;
        EXPECT_EQ(null::count_calls("DrawPrimitive(4, "), 0);
    }
}

// wants_event() does more than answer: a left press that it accepts also flips the check mark. The
// disabled box refuses the press and keeps its mark, and the first press after enabling clears it.
// The right button is refused in any case.
TEST_F(FrameKindsTest, ADisabledCheckBoxIgnoresPresses) {
    start();
    FrameCheckBox_c box;
    EXPECT_EQ(box.flags() & FRAME_STATE_FADE_COLOUR, 0u);
    EXPECT_TRUE(box.wants_event(FRAME_MOUSE_LEFT_DOWN));
    EXPECT_TRUE(box.is_checked());
    EXPECT_FALSE(box.wants_event(FRAME_MOUSE_RIGHT_DOWN));
    box.set_enabled(false);
    EXPECT_FALSE(box.wants_event(FRAME_MOUSE_LEFT_DOWN));
    EXPECT_TRUE(box.is_checked());
    box.set_enabled(true);
    EXPECT_TRUE(box.wants_event(FRAME_MOUSE_LEFT_DOWN));
    EXPECT_FALSE(box.is_checked());
    FrameButton_c button;
    EXPECT_NE(button.flags() & FRAME_STATE_FADE_COLOUR, 0u);
    EXPECT_FALSE(button.wants_event(FRAME_MOUSE_RIGHT_DOWN));
}

TEST_F(FrameKindsTest, ASliderDraggedToTheMiddleOfItsTrackIsHalfway) {
    start();
    const std::int32_t w = ModuleFrames_c::get()->screen_width(), h = ModuleFrames_c::get()->screen_height();
    FrameSlider_c s;
    s.x = 0.0f;
    s.y = 0.5f;
    s.set_size(1.0f, 0.1f);
    // Values run from 10 to 20, so the middle of the track stands for 10 + 0.5 * 10 = 15.
    s.set_limits(10.0f, 20.0f, false, 0.1f);
    s.set_knob_size(0.05f, 0.1f);
    s.set_flags(FRAME_STATE_NO_SNAP, true);
    // The height of 0.25 is above the slider, which spans 0.5 to 0.6. The press still starts a
    // drag, because wants_event() is called directly.
    pointer(w / 2, h / 4);  // off the knob: no grab offset
    EXPECT_TRUE(s.wants_event(FRAME_MOUSE_LEFT_DOWN));
    EXPECT_TRUE(s.dragging());
    // The press only starts the drag; the update is what reads the pointer and moves the value.
    s.update(0.0);
    EXPECT_FLOAT_EQ(s.position(), 0.5f);
    EXPECT_FLOAT_EQ(s.value(), 15.0f);
    pointer(0, h / 4);  // before the margin: clamped to the start
    s.update(0.0);
    EXPECT_FLOAT_EQ(s.value(), 10.0f);
    s.on_mouse_event(FRAME_MOUSE_LEFT_UP);
    EXPECT_FALSE(s.dragging());
    // The far end of the track would give 20 if the drag were still on.
    pointer(w, h / 4);
    s.update(0.0);
    EXPECT_FLOAT_EQ(s.value(), 10.0f);  // no longer dragging

    // Equal limits leave a range of 0, by which no position could be worked out. The value is held
    // at 3, the position stays 0, and dragging changes neither the value nor the limits.
    FrameSlider_c flat;
    flat.set_limits(3.0f, 3.0f, true, 0.0f);
    flat.set_value(7.0f);
    EXPECT_FLOAT_EQ(flat.value(), 3.0f);
    EXPECT_FLOAT_EQ(flat.position(), 0.0f);
    EXPECT_TRUE(flat.wants_event(FRAME_MOUSE_LEFT_DOWN));
    flat.update(0.0);
    EXPECT_FLOAT_EQ(flat.value(), 3.0f);
}

// The coordinates are in the order x0, y0, x1, y1, and scroll by 0.5 and -0.5 a second. A pair is
// moved back by 1 only when both of its ends have left the range, and both ends move together,
// which keeps the width.
TEST_F(FrameKindsTest, ScrollingCoordinatesWrapByOneKeepingTheirWidth) {
    write("scroll.txt", "frame_object_begin scroll_picture\nframe_object_name s\nframe_object_picture tex.tga\n"
                        "frame_object_texcoords 0.8 0.1 0.95 0.6\nframe_object_picture_scroll 0.5 -0.5\n"
                        "frame_object_end\n");
    start();
    Frame_c f("scroll.txt", false);
    auto* s = dynamic_cast<FrameScrollingPicture_c*>(f.find_object("s", true));
    ASSERT_NE(s, nullptr);
    EXPECT_FLOAT_EQ(s->scrolled()[0], 0.8f);
    f.update(1.0);  // x 1.3 .. 1.45 and y -0.4 .. 0.1
    EXPECT_NEAR(s->scrolled()[0], 0.3f, 1e-5f);  // both past 1: wrapped
    EXPECT_NEAR(s->scrolled()[2], 0.45f, 1e-5f);
    EXPECT_NEAR(s->scrolled()[1], -0.4f, 1e-5f);  // one end only: no wrap
    EXPECT_NEAR(s->scrolled()[3], 0.1f, 1e-5f);
    // After the second step y runs from -0.9 to -0.4. Both ends are below 0, so 1 is added and the
    // starting pair 0.1 to 0.6 is back.
    f.update(1.0);
    EXPECT_NEAR(s->scrolled()[1], 0.1f, 1e-5f);  // both below 0: wrapped
    EXPECT_NEAR(s->scrolled()[3], 0.6f, 1e-5f);
}

// A refused load still stores the texture's name, and restore_resources() relies on that name to
// load it once loading is allowed. The result of set_texture() tells whether a texture was loaded,
// so a missing picture gives false as well.
TEST_F(FrameKindsTest, TexturesLoadOnlyWhenAllowedAndComeBackOnRestore) {
    start();
    set_texture_loading_blocked(true);
    FramePicture_c p;
    EXPECT_FALSE(p.set_texture("tex.tga"));
    EXPECT_STREQ(p.texture_name(), "tex.tga");
    set_texture_loading_blocked(false);
    p.restore_resources();
    EXPECT_NE(p.texture(), nullptr);
    EXPECT_TRUE(p.set_texture("tex.tga"));
    p.release_resources();
    EXPECT_EQ(p.texture(), nullptr);
    EXPECT_FALSE(p.set_texture("missing.tga"));
}

}  // namespace frame_kinds_test
