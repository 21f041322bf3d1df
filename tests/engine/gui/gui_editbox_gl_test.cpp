// The edit box drawn on the OpenGL renderer (llvmpipe): its text, and the
// caret's column lit for the caret's height while the box is focused and
// the caret shown; unfocused, the box draws no caret.
#include "engine/gui/gui_editbox.h"
#include "engine/gui/gui_module.h"
#include "engine/qvt/render/render_ops.h"
#include "platform/image/png_reader.h"
#include "tests/engine/gui/gui_picture_fixture.h"
#include "tests/engine/qvt/render/draw_gl_fixture.h"

#include <cmath>
#include <vector>

namespace gui_editbox_gl_test {

using namespace platform;
namespace null = platform::d3d9null;

class EditBoxGlTest : public gui_test::PictureFixture<draw_gl_fixture::DrawGlFixture> {
protected:
    void TearDown() override {
        delete gui_module_c::instance();
        finish();
        DrawGlFixture::TearDown();
    }
    // Lit pixels of the column x between rows y and y + 16.
    int lit_in_column(std::int32_t x, std::int32_t y) {
        RenderClear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        frame->update(0.0);
        const auto bytes = null::read_back(back_);
        int lit = 0;
        for (std::int32_t row = y; row < y + 16; ++row)
            if (pixelOf(bytes, static_cast<UINT>(x), static_cast<UINT>(row)) != 0) ++lit;
        return lit;
    }
};

TEST_F(EditBoxGlTest, TheFocusedBoxDrawsItsCaretAtTheTextEnd) {
    const std::uint32_t white = 0xFFFFFFFFu;
    ASSERT_TRUE(png_write_argb((folder.root + "/whitepixel.png").c_str(), &white, 1, 1));
    ASSERT_TRUE(folder.start_files());
    const RenderMode_t* m = RenderGetVideoMode();
    gui_set_virtual_resolution(m->viewWidth, m->viewHeight);
    gui_update_projection();
    ASSERT_FLOAT_EQ(gui_get_scale(), 1.0f);
    gui_module_c::get();

    draw_text_s request;
    request.frame = frame.get();
    request.text = u"Brann";
    request.width = 200;
    request.x = 40.0f;
    request.y = 60.0f;
    gui_editbox_c* box = gui_editbox_c::create("whitepixel.png", request, true);
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->caret(), 5);
    gui_picture_c* caret = box->caret_picture();
    ASSERT_NE(caret, nullptr);
    EXPECT_FLOAT_EQ(caret->w, 1.0f);
    EXPECT_FLOAT_EQ(caret->h, 16.0f);
    EXPECT_GT(caret->x, box->x);  // after the text
    const auto column = static_cast<std::int32_t>(std::floor(caret->x));
    const auto top = static_cast<std::int32_t>(std::floor(caret->y));

    box->set_focus(true);
    box->edit_flags |= gui_editbox_c::kCaretShown;
    box->blink_timer = gui_editbox_c::kBlinkPeriod;
    EXPECT_GE(lit_in_column(column, top), 15);
    box->set_focus(false);
    const int unfocused = lit_in_column(column, top);
    EXPECT_LT(unfocused, 8);
    box->set_focus(true);
}

}  // namespace gui_editbox_gl_test
