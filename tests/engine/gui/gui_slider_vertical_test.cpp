// The vertical scroll bar over a registry of thumb pieces the test writes:
// the thumb's length from the visible count, dragging with its clamps and
// the value read back, the bar that cannot move, the move to the top
// without an event, the hover pictures, and event 13.
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_slider_vertical.h"
#include "tests/engine/gui/gui_registry_fixture.h"
#include "tests/engine/gui/gui_test_support.h"

#include <memory>
#include <string>
#include <vector>

namespace gui_slider_vertical_test {

using gui_test::recording_frame_c;

// Pieces 12 wide: caps 8 high, the middle 4, the grip 8 x 6, the track 200.
const char* const kSheet =
    "TEX1 {\ntexture_size=64,64\n"
    "sb_track {\nfilename=sb_track.png\nin_tex_size=12,200\ngeom_size=1,1\n}\n"
    "sb_mid {\nfilename=sb_mid.png\nin_tex_size=12,4\ngeom_size=1,1\n}\n"
    "sb_mid_h {\nfilename=sb_mid_h.png\nin_tex_size=12,4\ngeom_size=1,1\n}\n"
    "sb_grip {\nfilename=sb_grip.png\nin_tex_size=8,6\ngeom_size=1,1\n}\n"
    "sb_grip_h {\nfilename=sb_grip_h.png\nin_tex_size=8,6\ngeom_size=1,1\n}\n"
    "sb_top {\nfilename=sb_top.png\nin_tex_size=12,8\ngeom_size=1,1\n}\n"
    "sb_top_h {\nfilename=sb_top_h.png\nin_tex_size=12,8\ngeom_size=1,1\n}\n"
    "sb_bottom {\nfilename=sb_bottom.png\nin_tex_size=12,8\ngeom_size=1,1\n}\n"
    "sb_bottom_h {\nfilename=sb_bottom_h.png\nin_tex_size=12,8\ngeom_size=1,1\n}\n"
    "}\n";

const char* const kPieces[8] = {"sb_mid.png", "sb_mid_h.png", "sb_grip.png", "sb_grip_h.png",
                                "sb_top.png", "sb_top_h.png", "sb_bottom.png", "sb_bottom_h.png"};

class ScrollBarTest : public gui_test::GuiInputTest {
protected:
    void SetUp() override {
        GuiInputTest::SetUp();
        folder.write("itextures.dat", kSheet);
        ASSERT_TRUE(folder.start_files());
        ASSERT_TRUE(gui_module_c::get()->Initialize());
    }
    void TearDown() override {
        frame.reset();
        delete gui_module_c::instance();
        GuiInputTest::TearDown();
    }
    // A 12 x 200 bar at (500, 100) of the range 0..maximum.
    gui_slider_vertical_c* make(std::int32_t minimum, std::int32_t maximum, std::int32_t visible) {
        frame = std::make_unique<recording_frame_c>();
        auto* bar = gui_slider_vertical_c::create(frame.get(), 500, 100, 12, 200, minimum, maximum, visible,
                                                  "sb_track.png", kPieces);
        bar->set_name("bar");
        return bar;
    }
    void move(int px, int py) {
        pointer(px, py);
        frame->update_hover();
    }
    // The value-changed events of the bar (the hover pass reports the drag too).
    std::vector<int> changes() const {
        std::vector<int> out;
        for (int e : frame->of("bar"))
            if (e == GUI_EVENT_VALUE_CHANGED) out.push_back(e);
        return out;
    }
    // The top of the thumb and the value after the next update.
    std::vector<float> settle(gui_slider_vertical_c* bar) {
        bar->takt(0.0f, 0);
        return {bar->piece(gui_slider_vertical_c::TOP, false).y, static_cast<float>(bar->get_value())};
    }

    gui_test::RegistryFolder folder;
    std::unique_ptr<recording_frame_c> frame;
};

TEST_F(ScrollBarTest, TheThumbIsAsLongAsTheVisibleShare) {
    using V = gui_slider_vertical_c;
    struct case_s {
        std::int32_t maximum, visible;
        float middle, length;
        std::int32_t kept;
    };
    // 184 free pixels between the caps.
    for (const case_s c : {case_s{10, 4, 73, 89, 4}, case_s{10, 10, 184, 200, 10}, case_s{10, 25, 184, 200, 10},
                           case_s{3, 1, 61, 77, 1}, case_s{0, 4, 184, 200, 0}, case_s{-5, -9, 184, 200, -5}}) {
        V* bar = make(0, c.maximum, c.visible);
        EXPECT_EQ(bar->piece(V::MIDDLE, false).h, c.middle) << c.maximum << "/" << c.visible;
        EXPECT_EQ(bar->piece(V::MIDDLE, true).h, c.middle);
        EXPECT_EQ(bar->thumb_length(), c.length);
        EXPECT_EQ(bar->visible_count(), c.kept);
    }
    V* bar = make(0, 10, 4);
    EXPECT_EQ(bar->piece(V::TOP, false).y, 100.0f);
    EXPECT_EQ(bar->piece(V::MIDDLE, false).y, 108.0f);
    EXPECT_EQ(bar->piece(V::BOTTOM, true).y, 181.0f);
    EXPECT_EQ(bar->piece(V::GRIP, false).x, 502.0f);
    EXPECT_EQ(bar->piece(V::GRIP, false).y, 141.0f);  // floor(108 + (73 - 6) / 2)
}

TEST_F(ScrollBarTest, DraggingClampsAtBothEndsAndReportsChanges) {
    gui_slider_vertical_c* bar = make(0, 10, 4);
    move(505, 120);  // over the middle, 20 below the thumb's top
    EXPECT_TRUE(frame->on_mouse_button(true, GUI_BUTTON_LEFT));
    EXPECT_EQ(bar->grab_offset(), 20);
    frame->events.clear();
    move(505, 170);
    EXPECT_EQ(settle(bar), (std::vector<float>{150, 5}));  // 50 / 111 of the range
    EXPECT_EQ(changes(), std::vector<int>{13});
    frame->events.clear();
    move(505, 171);
    EXPECT_EQ(settle(bar), (std::vector<float>{151, 5}));  // moved, same value: no event
    EXPECT_TRUE(changes().empty());
    move(505, 2000);
    EXPECT_EQ(settle(bar), (std::vector<float>{211, 10}));  // the bottom stays at the bar's bottom
    EXPECT_FLOAT_EQ(bar->position(), 1.0f);
    move(505, -300);
    EXPECT_EQ(settle(bar), (std::vector<float>{100, 0}));
    EXPECT_EQ(changes(), (std::vector<int>{13, 13}));

    // Released: the pointer moves nothing.
    frame->on_mouse_button(false, GUI_BUTTON_LEFT);
    move(505, 200);
    EXPECT_EQ(settle(bar), (std::vector<float>{100, 0}));
}

TEST_F(ScrollBarTest, BarsThatCannotMove) {
    struct case_s {
        std::int32_t minimum, maximum, visible;
    };
    // The thumb fills the bar; then an empty range (step 0).
    for (const case_s c : {case_s{0, 10, 10}, case_s{5, 5, 1}}) {
        gui_slider_vertical_c* bar = make(c.minimum, c.maximum, c.visible);
        const float top = bar->piece(gui_slider_vertical_c::TOP, false).y;
        const float before = bar->position();
        move(505, 110);
        frame->on_mouse_button(true, GUI_BUTTON_LEFT);
        frame->events.clear();
        move(505, 250);
        bar->takt(0.0f, 0);
        EXPECT_EQ(bar->piece(gui_slider_vertical_c::TOP, false).y, top) << c.maximum;
        EXPECT_EQ(bar->position(), before) << c.maximum;
        EXPECT_TRUE(changes().empty()) << c.maximum;
        frame->on_mouse_button(false, GUI_BUTTON_LEFT);
    }
}

TEST_F(ScrollBarTest, CodeMovesTheThumbAndTheTopIsQuiet) {
    gui_slider_vertical_c* bar = make(0, 10, 4);
    frame->events.clear();
    bar->set_value(7);
    EXPECT_EQ(settle(bar), (std::vector<float>{177, 7}));  // 100 + 111 x 0.7, truncated
    EXPECT_EQ(changes(), std::vector<int>{13});
    frame->events.clear();
    bar->scroll_to_top();
    EXPECT_EQ(bar->position(), 0.0f);
    EXPECT_EQ(settle(bar), (std::vector<float>{100, 0}));
    EXPECT_TRUE(changes().empty());

    // A press on the track below the thumb is taken but leaves the thumb.
    move(505, 280);
    EXPECT_TRUE(frame->on_mouse_button(true, GUI_BUTTON_LEFT));
    frame->on_mouse_button(false, GUI_BUTTON_LEFT);
    EXPECT_EQ(settle(bar), (std::vector<float>{100, 0}));
    move(505, 320);  // off the bar
    EXPECT_FALSE(frame->on_mouse_button(true, GUI_BUTTON_LEFT));
}

TEST_F(ScrollBarTest, HoverPicturesOnlyOverTheMiddle) {
    gui_slider_vertical_c* bar = make(0, 10, 4);
    struct case_s {
        int x, y;
        bool hover;
    };
    for (const case_s c : {case_s{505, 150, true}, case_s{505, 104, false}, case_s{505, 250, false},
                           case_s{505, 108, true}, case_s{600, 150, false}}) {
        move(c.x, c.y);
        EXPECT_EQ((bar->slider_flags & GUI_SLIDER_THUMB_HOVER) != 0, c.hover) << c.x << "," << c.y;
    }
    bar->hide();
    EXPECT_EQ(bar->piece(gui_slider_vertical_c::GRIP, true).alpha(), 0);
    EXPECT_EQ(bar->background().alpha(), 255);  // the track is not the thumb's
}

}  // namespace gui_slider_vertical_test
