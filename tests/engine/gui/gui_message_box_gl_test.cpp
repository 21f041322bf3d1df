// A message box with OK and Cancel drawn on the OpenGL renderer (Mesa's
// llvmpipe without a window system) over the sample sheet: the box inside
// the screen, the buttons inside the box, nothing lit outside the box, the
// text's ink inside its picture's rectangle above the buttons, and a
// reference picture kept beside this test (made again only with
// ULM_UPDATE_GOLDEN=1).
#include "engine/gui/gui_button.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_resizing_picture.h"
#include "engine/qvt/render/render_ops.h"
#include "platform/image/png_reader.h"
#include "tests/engine/gui/gui_golden.h"
#include "tests/engine/gui/gui_picture_fixture.h"
#include "tests/engine/qvt/render/draw_gl_fixture.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace gui_message_box_gl_test {

using namespace platform;
namespace null = platform::d3d9null;

class MessageBoxGlTest : public gui_test::PictureFixture<draw_gl_fixture::DrawGlFixture> {
protected:
    void SetUp() override {
        DrawGlFixture::SetUp();
        saved_ = gui_resize_styles();
    }
    void TearDown() override {
        gui_resize_styles() = saved_;
        delete gui_module_c::instance();
        finish();
        DrawGlFixture::TearDown();
    }
    std::array<resize_style_s, 5> saved_;
};

TEST_F(MessageBoxGlTest, OkAndCancelLieInsideTheBoxOnTheScreen) {
    folder.copy_sample();
    ASSERT_TRUE(folder.start_files());
    const RenderMode_t* m = RenderGetVideoMode();
    gui_set_virtual_resolution(m->viewWidth, m->viewHeight);
    gui_update_projection();
    gui_texture_manager_c::start(false);
    // Style 1: the sample's 3 x 3 corner mark for every piece but bg_top, buttons of
    // the sample's OK image.
    resize_style_s& style = gui_resize_styles()[1];
    for (std::string& name : style.names) name = "corner.png";
    style.names[resize_style_s::BG_TOP].clear();  // the background tiles
    style.x_offset = style.y_offset = 3;
    const std::u16string styles = u"s0 {\n}\ns1 {\nbok_normal=Btn_OK.png\nbcancel_normal=Btn_OK.png\n}\n";
    gui_module_c::get()->resize_styles_block.parse_wide(styles.c_str(), static_cast<std::uint32_t>(styles.size()),
                                                         false, false, false, false);
    hint_descriptor_s request;
    request.flags = hint_descriptor_s::kOkCancel | hint_descriptor_s::kText | 0x8;  // centred on the screen
    request.style = 1;
    request.text = u"<color=255,220,40>Cross the river?";
    request.pad_x = 10;
    request.pad_y = 20;  // room for the text above the buttons
    gui_message_box_c* box = frame->find_message_box(frame->show_message_box(-1, std::move(request), true));
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->ok_button(), nullptr);
    EXPECT_EQ(box->ok_button()->w, 64.0f);
    const float W = static_cast<float>(width_), H = static_cast<float>(height_);
    const float bx0 = box->x - 3.0f, by0 = box->y - 3.0f;
    const float bx1 = box->x + box->w + 3.0f, by1 = box->y + box->h + 3.0f;
    EXPECT_GE(bx0, -3.0f);
    EXPECT_GE(by0, -3.0f);
    EXPECT_LE(bx1, W + 3.0f);
    EXPECT_LE(by1, H + 3.0f);
    for (gui_button_c* b : {box->ok_button(), box->cancel_button()}) {
        EXPECT_GE(b->x, box->x);
        EXPECT_GE(b->y, box->y);
        EXPECT_LE(b->x + b->w, box->x + box->w);
        EXPECT_LE(b->y + b->h, box->y + box->h);
    }
    gui_picture_c* text = box->text_picture();
    ASSERT_NE(text, nullptr);
    EXPECT_GE(text->x, box->x);
    EXPECT_LE(text->x + text->w, box->x + box->w);
    EXPECT_LE(text->y + text->h, box->ok_button()->y);  // above the buttons
    // The box without its text, then with it: the text changes pixels only
    // within its picture's rectangle, and some of them to its yellow.
    text->gui_flags |= GUI_HIDDEN;
    RenderClear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    frame->update(0.0f);
    const auto without_text = null::read_back(back_);
    text->gui_flags &= ~GUI_HIDDEN;
    RenderClear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    frame->update(0.0f);
    const auto bytes = null::read_back(back_);
    int ink = 0, stray_ink = 0;
    for (UINT y = 0; y < height_; ++y)
        for (UINT x = 0; x < width_; ++x) {
            const std::uint32_t p = pixelOf(bytes, x, y);
            if (p == pixelOf(without_text, x, y)) continue;
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            if (fx < text->x - 1 || fx > text->x + text->w + 1 || fy < text->y - 1 || fy > text->y + text->h + 1)
                ++stray_ink;
            // Yellow: red and green well above blue.
            else if (((p >> 16) & 255) > 150 && ((p >> 8) & 255) > 120 && (p & 255) < 100)
                ++ink;
        }
    EXPECT_EQ(stray_ink, 0) << "text pixels outside the text picture";
    EXPECT_GT(ink, 20) << "the text drew no ink";

    std::vector<std::uint32_t> seen(static_cast<std::size_t>(width_) * height_);
    int outside = 0, on_ok = 0;
    for (UINT y = 0; y < height_; ++y)
        for (UINT x = 0; x < width_; ++x) {
            const std::uint32_t p = pixelOf(bytes, x, y);
            seen[static_cast<std::size_t>(y) * width_ + x] = p;
            if (p == 0) continue;
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            if (fx < bx0 - 1 || fx > bx1 + 1 || fy < by0 - 1 || fy > by1 + 1) ++outside;
            const gui_button_c* ok = box->ok_button();
            // The frame's marks are grey; the button image is coloured.
            const bool coloured = ((p >> 16) & 255) != (p & 255);
            if (coloured && fx >= ok->x && fx < ok->x + ok->w && fy >= ok->y && fy < ok->y + ok->h) ++on_ok;
        }
    EXPECT_EQ(outside, 0) << "pixels lit outside the box";
    EXPECT_GT(on_ok, 0) << "the OK button drew nothing";

    std::vector<std::uint32_t> argb(seen.size());
    for (std::size_t i = 0; i < seen.size(); ++i) argb[i] = 0xFF000000u | seen[i];
    gui_test::expect_like_golden("message_box.png", argb, width_, height_);
}

}  // namespace gui_message_box_gl_test
