// The message box: its placement by flags, its content size with margins
// and buttons, the size list, the label prefix on its own copy of the text,
// the mouse passing through hints, and a click on its OK button.
#include "engine/gui/gui_button.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_resizing_picture.h"
#include "engine/servlib/storage/blockpar.h"
#include "tests/engine/gui/gui_test_support.h"

#include <memory>
#include <string>

namespace gui_message_box_test {

using gui_test::recording_frame_c;
using box = gui_message_box_c;

TEST(MessageBoxPlacement, FlagsReferencesAndTheScreenEdges) {
    struct case_s {
        const char* what;
        std::uint32_t flags;
        std::int32_t x, y;
        float w, h;
        box::reference_s ref;
        float video_w, video_h;
        float out_x, out_y;
    } cases[] = {
        // A hint at the mouse: centred across, its bottom on the pointer.
        {"hint", 0x211C, 0, 0, 200, 40, {500, 300}, 1024, 768, 400, 260},
        // Centred without a reference: down in the upper 82 % (629 units).
        {"centred", 0x8, 0, 0, 200, 99, {}, 1024, 768, 412, 265},
        {"point", 0x408, 300, 200, 100, 50, {}, 1024, 768, 250, 175},
        {"anchor", 0x808, 3, 4, 20, 10, {0, 0, 100, 50, 40, 20}, 1024, 768, 113, 59},
        {"right of anchor", 0x840, 3, 4, 20, 10, {0, 0, 100, 50, 40, 20}, 1024, 768, 143, 0},
        {"left of mouse", 0x120, 0, 0, 50, 10, {500, 300}, 1024, 768, 450, 0},
        {"below the point", 0x480, 10, 700, 50, 100, {}, 1024, 768, 0, 668},
        // Near the right edge: pushed left so that x + W is the width.
        {"right edge", 0x440, 1000, 10, 100, 10, {}, 1024, 768, 924, 0},
        {"no reference right", 0x40, 0, 0, 100, 10, {}, 800, 600, 700, 0},
        {"no reference too wide", 0x40, 0, 0, 900, 10, {}, 800, 600, 0, 0},
        {"larger than the screen", 0x8, 0, 0, 2000, 900, {}, 1024, 768, 0, 0},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        float x = -1, y = -1;
        box::place(c.flags, c.x, c.y, c.w, c.h, c.ref, 1024, 768, c.video_w, c.video_h, x, y);
        EXPECT_FLOAT_EQ(x, c.out_x);
        EXPECT_FLOAT_EQ(y, c.out_y);
    }
}

TEST(MessageBoxPlacement, ContentSizeWithMarginsAndButtons) {
    struct case_s {
        std::uint32_t flags;
        std::int32_t pad_x, pad_y;
        float text_w, text_h;
        std::int32_t layout_w, layout_h;
        float ok_w, ok_h, cancel_w, cancel_h;
        std::int32_t w, h;
    } cases[] = {
        {0x4, 5, 6, 80, 20, 0, 0, 0, 0, 0, 0, 80, 20},
        {0x4, 50, 6, 80, 20, 0, 0, 0, 0, 0, 0, 100, 20},
        {0x0, 5, 6, 80, 20, 0, 0, 0, 0, 0, 0, 10, 12},        // no text flag: no text size
        {0x5, 5, 6, 50, 20, 0, 0, 40, 16, 0, 0, 142, 66},     // OK only: OK width + 102
        {0x5, 5, 6, 300, 20, 0, 0, 40, 16, 0, 0, 300, 66},
        {0x6, 5, 6, 50, 20, 0, 0, 40, 16, 30, 24, 193, 74},   // OK width + Cancel width + 123
        {0x204, 10, 10, 150, 90, 300, 200, 0, 0, 0, 0, 320, 220},
    };
    for (const case_s& c : cases) {
        std::int32_t w = 0, h = 0;
        box::content_size(c.flags, c.pad_x, c.pad_y, c.text_w, c.text_h, c.layout_w, c.layout_h, c.ok_w, c.ok_h,
                          c.cancel_w, c.cancel_h, w, h);
        EXPECT_EQ(w, c.w) << c.flags;
        EXPECT_EQ(h, c.h) << c.flags;
    }
}

// A text that takes 30000 / width units of height at a width, as wide as
// its limit (400 without one).
void measure_by_area(gui_frame_c*, const std::u16string&, std::int32_t width, float& w, float& h) {
    w = width > 0 ? static_cast<float>(width) : 400.0f;
    h = 30000.0f / w;
}

TEST(MessageBoxPlacement, TheSizeListTakesTheFirstBlockTheTextFits) {
    box::set_text_measure(&measure_by_area);
    servlib::block_par_c sizes;
    const std::u16string text = u"a {\nwidth=200\nheight=100\n}\nb {\nwidth=300\nheight=200\n}\n";
    sizes.parse_wide(text.c_str(), static_cast<std::uint32_t>(text.size()), false, false, false, false);
    std::int32_t lw = 0, lh = 0;
    float tw = 0, th = 0;
    box::choose_text_block(&sizes, nullptr, u"words", lw, lh, tw, th);
    EXPECT_EQ(lw, 300);  // 150 high at 200 does not fit under 100
    EXPECT_EQ(lh, 200);
    EXPECT_FLOAT_EQ(th, 100.0f);
    servlib::block_par_c tight;
    const std::u16string small = u"a {\nwidth=100\nheight=10\n}\nb {\nwidth=150\nheight=10\n}\n";
    tight.parse_wide(small.c_str(), static_cast<std::uint32_t>(small.size()), false, false, false, false);
    box::choose_text_block(&tight, nullptr, u"words", lw, lh, tw, th);
    EXPECT_EQ(lw, 150);  // none fits: the last stands
    box::choose_text_block(nullptr, nullptr, u"words", lw, lh, tw, th);
    EXPECT_EQ(lw, 0);
    EXPECT_FLOAT_EQ(tw, 400.0f);
    box::set_text_measure(nullptr);
}

struct counted_listener_c : gui_listener_c {
    explicit counted_listener_c(int* calls) : calls_(calls) {}
    bool answer() override {
        ++*calls_;
        return false;
    }
    int* calls_;
};

class MessageBoxTest : public gui_test::GuiInputTest {};

TEST_F(MessageBoxTest, AHintLetsTheMouseThroughAndTheTextKeepsOnePrefix) {
    recording_frame_c frame;
    pointer(500, 300);
    hint_descriptor_s request;
    request.flags = hint_descriptor_s::kDefaultHintFlags;
    request.pad_x = 100;
    request.pad_y = 20;
    request.text = u"tip";
    const std::int32_t first = frame.show_message_box(-1, request, true);
    const std::int32_t second = frame.show_message_box(-1, request, true);
    gui_message_box_c* a = frame.find_message_box(first);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->descriptor().text, u"<label=hint_default>tip");
    EXPECT_EQ(frame.find_message_box(second)->descriptor().text, u"<label=hint_default>tip");
    EXPECT_EQ(request.text, u"tip");
    EXPECT_FLOAT_EQ(a->x, 400.0f);
    EXPECT_FLOAT_EQ(a->y + a->h, 300.0f);
    EXPECT_FALSE(a->mouse_over(true));
    request.style = 2;
    const std::int32_t styled = frame.show_message_box(-1, request, true);
    EXPECT_EQ(frame.find_message_box(styled)->descriptor().text, u"<label=msg_default>tip");
}

TEST_F(MessageBoxTest, AClickOnOkSendsItsEventAndCallsTheListener) {
    recording_frame_c frame;
    int calls = 0, cancels = 0;
    hint_descriptor_s request;
    request.flags = hint_descriptor_s::kOkCancel | 0x8;
    request.ok_listener = std::make_unique<counted_listener_c>(&calls);
    request.cancel_listener = std::make_unique<counted_listener_c>(&cancels);
    const std::int32_t id = frame.show_message_box(-1, std::move(request), true);
    gui_message_box_c* b = frame.find_message_box(id);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->ok_button(), nullptr);
    ASSERT_NE(b->cancel_button(), nullptr);
    EXPECT_STREQ(b->ok_button()->name(), "mb_ok");
    EXPECT_STREQ(b->cancel_button()->name(), "mb_cancel");
    b->ok_button()->size_to(60, 20);
    b->cancel_button()->size_to(60, 20);
    b->layout();
    // The buttons lie inside the box, side by side 21 apart.
    EXPECT_GE(b->ok_button()->x, b->x);
    EXPECT_LE(b->cancel_button()->x + 60.0f, b->x + b->w);
    EXPECT_FLOAT_EQ(b->cancel_button()->x - b->ok_button()->x, 81.0f);
    EXPECT_FLOAT_EQ(b->ok_button()->y, b->y + b->h - 50.0f);
    pointer(static_cast<int>(b->ok_button()->x) + 30, static_cast<int>(b->ok_button()->y) + 10);
    EXPECT_TRUE(b->mouse_over(true));
    EXPECT_TRUE(b->mouse_button(true, GUI_BUTTON_LEFT));
    EXPECT_TRUE(b->mouse_button(false, GUI_BUTTON_LEFT));
    EXPECT_EQ(frame.of("mb_ok"), (std::vector<int>{GUI_EVENT_LEFT_DOWN, GUI_EVENT_LEFT_UP, GUI_EVENT_CLICK}));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(cancels, 0);
}

}  // namespace gui_message_box_test
