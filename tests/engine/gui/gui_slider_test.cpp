// The horizontal slider over a registry of pictures the test writes: the
// value model's clamps and steps, dragging with snapping and the value read
// back, a disabled slider, event 13 once per change; and the fill bar's
// three directions and its progress clamps.
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_slider.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "tests/engine/gui/gui_registry_fixture.h"
#include "tests/engine/gui/gui_test_support.h"

#include <memory>
#include <string>
#include <vector>

namespace gui_slider_test {

using gui_test::recording_frame_c;

// A 210 x 12 track, a 10 x 14 knob (normal and disabled), fills 103 x 9 and
// 20 x 50, a cap 6 x 9.
const char* const kSheet =
    "TEX1 {\ntexture_size=256,256\n"
    "sl_track {\nfilename=sl_track.png\nin_tex_size=210,12\ngeom_size=1,1\n}\n"
    "sl_knob {\nfilename=sl_knob.png\nin_tex_size=10,14\ngeom_size=1,1\n}\n"
    "sl_knob_off {\nfilename=sl_knob_off.png\nin_tex_size=10,14\ngeom_size=1,1\n}\n"
    "bar_fill {\nfilename=bar_fill.png\nin_tex_size=103,9\ngeom_size=1,1\n}\n"
    "bar_cap {\nfilename=bar_cap.png\nin_tex_size=6,9\ngeom_size=1,1\n}\n"
    "col_fill {\nfilename=col_fill.png\nin_tex_size=20,50\ngeom_size=1,1\n}\n"
    "}\n";

class SliderTest : public gui_test::GuiInputTest {
protected:
    void SetUp() override {
        GuiInputTest::SetUp();
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        folder.write("itextures.dat", kSheet);
        folder.write("dlg_slider.txt", "gui_begin 1024 768\n"
                                       "gui_object_begin slider\n"
                                       "gui_object_name count\n"
                                       "gui_object_position 100 100 310 112\n"
                                       "gui_object_slider_background sl_track.png\n"
                                       "gui_object_slider_button sl_knob.png sl_knob_off.png 10 14\n"
                                       "gui_object_end\n"
                                       "gui_end\n");
        ASSERT_TRUE(folder.start_files());
        ASSERT_TRUE(gui_module_c::get()->Initialize());
        frame = std::make_unique<recording_frame_c>();
    }
    void TearDown() override {
        frame.reset();
        delete gui_module_c::instance();
        gui_current_frame() = nullptr;
        GuiInputTest::TearDown();
    }
    // A slider at (100, 100), 210 wide (a travel of 200), of the range, made
    // as a description script makes it.
    gui_slider_c* make(std::int32_t minimum, std::int32_t maximum, bool snap) {
        FrameObject_c* made = gui_create_object("slider");
        auto* s = dynamic_cast<gui_slider_c*>(made);
        EXPECT_NE(s, nullptr);
        s->set_name("count");
        s->set_owner_frame(frame.get());
        s->move_to(100, 100);
        s->set_size(210, 12);
        s->set_background("sl_track.png");
        s->set_knob("sl_knob.png", "sl_knob_off.png", 10, 14);
        s->set_range(minimum, maximum);
        if (snap) s->slider_flags |= GUI_SLIDER_SNAP;
        frame->add_object(s, false);
        s->set_value(minimum);
        s->takt(0.0f, 0);
        frame->events.clear();
        return s;
    }
    void move(int px, int py) {
        pointer(px, py);
        frame->update_hover();
    }
    std::vector<int> changes() const {
        std::vector<int> out;
        for (int e : frame->of("count"))
            if (e == GUI_EVENT_VALUE_CHANGED) out.push_back(e);
        return out;
    }

    gui_test::RegistryFolder folder;
    std::unique_ptr<recording_frame_c> frame;
};

TEST_F(SliderTest, ValuesClampAndStepsStopAtTheEnds) {
    gui_slider_c* s = make(0, 10, false);
    EXPECT_FLOAT_EQ(s->step_size(), 0.1f);
    EXPECT_EQ(s->set_value(15), 10);
    EXPECT_FLOAT_EQ(s->position(), 1.0f);
    EXPECT_TRUE(s->is_at_max());
    EXPECT_EQ(s->set_value(-4), 0);
    EXPECT_FLOAT_EQ(s->position(), 0.0f);

    s->set_position_fraction(0.95f);
    s->step(false);
    EXPECT_FLOAT_EQ(s->position(), 1.0f);
    s->set_position_fraction(0.05f);
    s->step(true);
    EXPECT_FLOAT_EQ(s->position(), 0.0f);

    // The offset forms never add the minimum nor snap.
    s->set_range(5, 15);
    s->set_position_fraction(0.37f);
    EXPECT_EQ(s->get_value(), 9);
    EXPECT_EQ(s->get_offset_value(), 4);
    EXPECT_FLOAT_EQ(s->get_offset_float(), 3.7f);
    s->slider_flags |= GUI_SLIDER_SNAP;
    EXPECT_EQ(s->get_value(), 9);
    s->set_position_fraction(-0.5f);
    EXPECT_EQ(s->get_value(), 5);
    EXPECT_FLOAT_EQ(s->position(), 0.0f);

    // An empty range: step 0, the position at the end, stepping moves nothing.
    s->set_range(3, 3);
    EXPECT_EQ(s->step_size(), 0.0f);
    EXPECT_EQ(s->set_value(9), 3);
    EXPECT_FLOAT_EQ(s->position(), 1.0f);
    s->step(true);
    EXPECT_FLOAT_EQ(s->position(), 1.0f);
}

TEST_F(SliderTest, DraggingSnapsToWholeValues) {
    gui_slider_c* s = make(0, 10, true);
    EXPECT_EQ(s->knob().x, 100.0f);
    EXPECT_EQ(s->knob().y, 101.0f);
    move(105, 105);  // 5 into the knob
    EXPECT_TRUE(frame->on_mouse_button(true, GUI_BUTTON_LEFT));
    EXPECT_EQ(s->slider_grab_offset(), 5);
    move(100 + 74 + 5, 105);  // 37 % of the travel
    EXPECT_EQ(s->knob().x, 180.0f);  // 4 / 10 of 200
    s->takt(0.0f, 0);
    EXPECT_EQ(s->get_value(), 4);
    EXPECT_FLOAT_EQ(s->position(), 0.4f);
    EXPECT_EQ(changes(), std::vector<int>{13});

    // Past the right end the knob stays on the track.
    move(900, 105);
    EXPECT_EQ(s->knob().x, 300.0f);
    s->takt(0.0f, 0);
    EXPECT_EQ(s->get_value(), 10);

    // Released: the pointer drags nothing.
    frame->on_mouse_button(false, GUI_BUTTON_LEFT);
    move(150, 105);
    s->takt(0.0f, 0);
    EXPECT_EQ(s->get_value(), 10);
    // A press on the track beside the knob is not the slider's.
    EXPECT_FALSE(s->mouse_button(true, GUI_BUTTON_LEFT));
    EXPECT_EQ(s->slider_flags & GUI_SLIDER_DRAGGING, 0u);
}

TEST_F(SliderTest, DraggingWithoutSnappingFollowsThePointer) {
    gui_slider_c* s = make(0, 200, false);
    move(102, 105);
    ASSERT_TRUE(s->mouse_button(true, GUI_BUTTON_LEFT));
    move(102 + 37, 105);
    EXPECT_EQ(s->knob().x, 137.0f);
    s->takt(0.0f, 0);
    EXPECT_EQ(s->get_value(), 37);
    // The right button is not the slider's and leaves the drag on.
    EXPECT_FALSE(s->mouse_button(true, GUI_BUTTON_RIGHT));
    EXPECT_NE(s->slider_flags & GUI_SLIDER_DRAGGING, 0u);
}

TEST_F(SliderTest, ADisabledSliderIgnoresPressesDragsAndSteps) {
    gui_slider_c* s = make(0, 10, false);
    move(105, 105);
    ASSERT_TRUE(s->mouse_button(true, GUI_BUTTON_LEFT));  // held, then disabled
    s->disable();
    EXPECT_EQ(s->knob().texture_name(), "sl_knob_off.png");
    move(170, 105);
    EXPECT_EQ(s->knob().x, 100.0f);
    EXPECT_FALSE(s->mouse_button(true, GUI_BUTTON_LEFT));
    s->step(false);
    EXPECT_FLOAT_EQ(s->position(), 0.0f);
    s->takt(0.0f, 0);
    EXPECT_EQ(s->get_value(), 0);
    EXPECT_TRUE(changes().empty());

    s->enable();
    EXPECT_EQ(s->knob().texture_name(), "sl_knob.png");
    s->step(false);
    s->takt(0.0f, 0);
    EXPECT_EQ(s->get_value(), 1);
    EXPECT_EQ(s->knob().x, 120.0f);
}

TEST_F(SliderTest, EventThirteenOncePerChange) {
    gui_slider_c* s = make(0, 10, false);
    s->set_value(6);
    s->takt(0.0f, 0);
    s->takt(0.0f, 0);
    EXPECT_EQ(changes(), std::vector<int>{13});
    EXPECT_EQ(s->knob().x, 220.0f);

    // Quiet once: the knob moves without an event, the next change reports.
    frame->events.clear();
    s->set_value(2);
    s->slider_flags |= GUI_SLIDER_QUIET_ONCE;
    s->takt(0.0f, 0);
    EXPECT_TRUE(changes().empty());
    EXPECT_EQ(s->knob().x, 140.0f);
    s->set_value(3);
    s->takt(0.0f, 0);
    EXPECT_EQ(changes(), std::vector<int>{13});

    // Quiet while set.
    frame->events.clear();
    s->slider_flags |= GUI_SLIDER_QUIET;
    s->set_value(8);
    s->takt(0.0f, 0);
    EXPECT_TRUE(changes().empty());

    // A drag that ends on the same value is no change.
    s->slider_flags &= ~GUI_SLIDER_QUIET;
    move(s->knob().x + 1, 105);
    ASSERT_TRUE(s->mouse_button(true, GUI_BUTTON_LEFT));
    move(static_cast<int>(s->knob().x) + 3, 105);
    s->takt(0.0f, 0);
    EXPECT_EQ(s->get_value(), 8);
    EXPECT_TRUE(changes().empty());
}

TEST_F(SliderTest, TheTrackMovesWithTheSliderAndTheKnobAtTheNextChange) {
    gui_slider_c* s = make(0, 10, false);
    s->move_to(40, 60);
    EXPECT_EQ(s->background().x, 40.0f);
    EXPECT_EQ(s->background().y, 60.0f);
    EXPECT_EQ(s->knob().x, 100.0f);
    s->set_value(5);
    s->takt(0.0f, 0);
    EXPECT_EQ(s->knob().x, 140.0f);
    EXPECT_EQ(s->knob().y, 61.0f);
}

TEST_F(SliderTest, FillBarProgressAndDirections) {
    // Direction 2: the cap and the fill after it.
    gui_filler_c bar(20, 30, frame.get(), 2, "bar_fill.png", "bar_cap.png", 0.0f, 0.0f);
    ASSERT_NE(bar.second(), nullptr);
    EXPECT_EQ(bar.fill()->w, 0.0f);
    EXPECT_EQ(bar.second()->w, 0.0f);
    EXPECT_NE(bar.fill()->gui_flags & GUI_FRIGID, 0u);
    EXPECT_NE(bar.second()->gui_flags & GUI_FRIGID, 0u);
    EXPECT_NE(bar.fill()->picture_flags & GUI_PICTURE_RIGHT_ANCHOR, 0u);
    EXPECT_NE(bar.second()->picture_flags & GUI_PICTURE_CUT_RIGHT, 0u);
    bar.show_fraction(1.0f);
    EXPECT_EQ(bar.second()->w, 3.0f);
    EXPECT_EQ(bar.fill()->w, 100.0f);
    EXPECT_EQ(bar.fill()->x, 23.0f);
    EXPECT_EQ(bar.second()->x, 20.0f);

    struct case_s {
        std::int32_t max, value;
        float width;
    };
    for (const case_s c : {case_s{10, 25, 100}, case_s{0, 0, 0}, case_s{10, 5, 50}, case_s{-3, -8, 0},
                           case_s{0, 1, 100}, case_s{4, 1, 25}}) {
        bar.set_progress(c.max, c.value);
        EXPECT_EQ(bar.fill()->w, c.width) << c.max << "/" << c.value;
    }

    // Direction 0 fills upwards from the bottom; 1 leftwards from the right.
    gui_filler_c column(200, 100, frame.get(), 0, "col_fill.png", "", 0.5f, 0.0f);
    EXPECT_EQ(column.second(), nullptr);
    EXPECT_EQ(column.fill()->h, 25.0f);
    EXPECT_EQ(column.fill()->y, 125.0f);
    EXPECT_NE(column.fill()->picture_flags & GUI_PICTURE_BOTTOM_CARE, 0u);
    column.show_fraction(0.33f);
    EXPECT_EQ(column.fill()->h, 16.0f);
    EXPECT_EQ(column.fill()->y, 134.0f);
    EXPECT_FLOAT_EQ(column.progress(), 0.33f);

    gui_filler_c rtl(300, 10, frame.get(), 1, "col_fill.png", "bar_cap.png", 0.25f, 0.0f);
    EXPECT_EQ(rtl.fill()->w, 5.0f);
    EXPECT_EQ(rtl.fill()->x, 315.0f);
    EXPECT_EQ(rtl.second()->w, 6.0f);  // the background keeps its size

    rtl.set_visible(false);
    EXPECT_FALSE(rtl.fill()->visible());
    EXPECT_FALSE(rtl.second()->visible());
    rtl.set_visible(true);
    EXPECT_TRUE(rtl.fill()->visible());
}

TEST_F(SliderTest, ADescriptionScriptMakesAndSetsUpASlider) {
    gui_frame_c dialog("dlg_slider.txt", false);
    auto* s = dynamic_cast<gui_slider_c*>(dialog.find_object("count"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->background().texture_name(), "sl_track.png");
    EXPECT_EQ(s->background().w, 210.0f);
    EXPECT_EQ(s->range_min(), 0);
    EXPECT_EQ(s->range_max(), 210);  // the range of the track's width
    EXPECT_EQ(s->knob().texture_name(), "sl_knob.png");
    EXPECT_EQ(s->knob().w, 10.0f);
    EXPECT_EQ(s->knob().h, 14.0f);
    EXPECT_EQ(s->knob().y, 101.0f);
    s->disable();
    EXPECT_EQ(s->knob().texture_name(), "sl_knob_off.png");
}

}  // namespace gui_slider_test
