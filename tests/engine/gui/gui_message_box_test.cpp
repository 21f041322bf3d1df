// The message box: its placement by flags, its content size with margins
// and buttons, the size list, the label prefix on its own copy of the text,
// the mouse passing through hints, a click on its OK button, and the text
// picture the font textures make (DejaVu Sans, the default face): the box
// sized to it and the picture centred in the box.
#include "engine/gui/gui_button.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_resizing_picture.h"
#include "engine/servlib/storage/blockpar.h"
#include "tests/engine/gui/gui_test_support.h"

#include <cmath>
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

// Box and text picture of a centred text box without buttons.
struct text_box_s {
    float x, y, w, h;
    float tx, ty, tw, th;
};

text_box_s show_text_box(recording_frame_c& frame, const std::u16string& text, std::uint32_t flags, std::int32_t pad) {
    hint_descriptor_s request;
    request.flags = hint_descriptor_s::kText | 0x8 | flags;
    request.style = 1;
    request.pad_x = request.pad_y = pad;
    request.text = text;
    gui_message_box_c* b = frame.find_message_box(frame.show_message_box(-1, std::move(request), true));
    EXPECT_NE(b, nullptr);
    if (b == nullptr || b->text_picture() == nullptr) {
        ADD_FAILURE() << "no text picture";
        return {};
    }
    const gui_picture_c* p = b->text_picture();
    EXPECT_NE(p->gui_flags & GUI_FRIGID, 0u);
    EXPECT_FLOAT_EQ(p->x, b->text_x);
    EXPECT_FLOAT_EQ(p->y, b->text_y);
    return {b->x, b->y, b->w, b->h, p->x, p->y, p->w, p->h};
}

class MessageBoxTextTest : public MessageBoxTest {
protected:
    void TearDown() override {
        delete gui_module_c::instance();
        MessageBoxTest::TearDown();
    }
};

const std::u16string kLongText =
    u"The bridge at the ford has fallen into the river and the caravan from the south will not reach the "
    u"market before the first snow unless the guild pays the ferrymen twice what they asked last year";

TEST_F(MessageBoxTextTest, TheBoxIsSizedToItsTextPicture) {
    recording_frame_c frame;
    const text_box_s small = show_text_box(frame, u"Yes", 0, 0);
    const text_box_s large = show_text_box(frame, kLongText, 0, 0);
    for (const text_box_s* b : {&small, &large}) {
        ASSERT_GT(b->tw, 0.0f);
        ASSERT_GT(b->th, 0.0f);
        // Without a size list or pads the content is the text picture.
        EXPECT_FLOAT_EQ(b->w, std::trunc(b->tw));
        EXPECT_FLOAT_EQ(b->h, std::trunc(b->th));
        EXPECT_FLOAT_EQ(b->tx, std::ceil((b->w - std::trunc(b->tw)) * 0.5f + b->x));
        EXPECT_FLOAT_EQ(b->ty, std::ceil((b->h - std::trunc(b->th)) * 0.5f + b->y));
    }
    // One line each, the longer one far wider.
    EXPECT_FLOAT_EQ(large.th, small.th);
    EXPECT_GT(large.tw, small.tw + 400.0f);
    // The pads are a minimum content size, not added to a larger text.
    const text_box_s padded = show_text_box(frame, u"Yes", 0, 100);
    EXPECT_FLOAT_EQ(padded.w, 200.0f);
    EXPECT_FLOAT_EQ(padded.h, 200.0f);
    EXPECT_FLOAT_EQ(padded.tx, std::ceil((200.0f - std::trunc(padded.tw)) * 0.5f + padded.x));
    // The text flag off: no picture.
    hint_descriptor_s bare;
    bare.flags = 0x8;
    bare.text = u"unseen";
    gui_message_box_c* b = frame.find_message_box(frame.show_message_box(-1, std::move(bare), true));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->text_picture(), nullptr);
}

TEST_F(MessageBoxTextTest, ALongerTextWidensTheBoxUpToItsSizeListBlock) {
    const std::u16string sizes = u"a {\nwidth=200\nheight=40\n}\nb {\nwidth=300\nheight=400\n}\n";
    gui_module_c::get()->message_box_sizes.parse_wide(sizes.c_str(), static_cast<std::uint32_t>(sizes.size()), false,
                                                      false, false, false);
    recording_frame_c frame;
    // A short text fits the first block: the box is its width plus the pads.
    const text_box_s small = show_text_box(frame, u"Yes", 0x200, 10);
    EXPECT_FLOAT_EQ(small.w, 220.0f);
    EXPECT_FLOAT_EQ(small.h, 60.0f);
    // The long text is taller than 40 at 200: the second block, wrapped
    // into several lines no wider than 300 + 20.
    const text_box_s large = show_text_box(frame, kLongText, 0x200, 10);
    EXPECT_FLOAT_EQ(large.w, 320.0f);
    EXPECT_FLOAT_EQ(large.h, 420.0f);
    EXPECT_LE(large.tw, 320.0f);
    EXPECT_GT(large.th, 3.0f * small.th);
    // Centred in the box, inside its margins.
    for (const text_box_s* b : {&small, &large}) {
        EXPECT_FLOAT_EQ(b->tx, std::ceil((b->w - std::trunc(b->tw)) * 0.5f + b->x));
        EXPECT_FLOAT_EQ(b->ty, std::ceil((b->h - std::trunc(b->th)) * 0.5f + b->y));
        EXPECT_GE(b->tx, b->x + 10.0f);
        EXPECT_LE(b->tx + b->tw, b->x + b->w - 10.0f + 1.0f);
        EXPECT_GE(b->ty, b->y + 10.0f);
        EXPECT_LE(b->ty + b->th, b->y + b->h - 10.0f + 1.0f);
    }
}

}  // namespace gui_message_box_test
