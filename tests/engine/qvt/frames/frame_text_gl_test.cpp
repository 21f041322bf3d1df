// One picture of the text kinds through the OpenGL renderer (Mesa's
// llvmpipe without a window system) at 256 x 192, with fonts whose glyph
// cells are solid: texts in two fonts with a colour code, a list with a
// typed prefix in the selected colour, and an input field with its caret.
// Checked for its invariants (the caret's column is the font's marked
// rectangle's) and against the picture kept beside this test (made again
// only with ULM_UPDATE_GOLDEN=1).
#include "tests/engine/qvt/frames/frame_text_support.h"

#include "engine/qvt/render/render_ops.h"
#include "platform/d3d9_gl/gl_device.h"
#include "platform/image/png_reader.h"
#include "tests/platform/d3d9_gl/gl_required.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace frame_text_gl_test {

namespace d3d9gl = platform::d3d9gl;
using namespace frame_text_test;
constexpr std::uint32_t kW = 256, kH = 192;

class FrameTextGlTest : public FrameTextTest {
protected:
    void SetUp() override {
        ULM_INSTALL_GL_OR_SKIP();
        FrameTextTest::SetUp();
        if (HasFatalFailure()) return;
        platform::InputFeed::instance().setClientSize(kW, kH);
    }
    void TearDown() override {
        if (back_ != nullptr) back_->Release();
        if (!d3d9gl::Installed()) return;
        FrameTextTest::TearDown();
        d3d9gl::Uninstall();
    }
    void start_gl() {
        start_device(static_cast<std::int32_t>(kW), static_cast<std::int32_t>(kH));
        ASSERT_TRUE(ModuleFont_c::Instance()->Initialize());
        fonts_ = true;
        poll();
        ASSERT_EQ(g_pD3DDevice->GetRenderTarget(0, &back_), platform::D3D_OK);
    }
    std::vector<std::uint32_t> picture() { return frames_render_test::read_back_rgb(back_, kW, kH); }
    // Pixels of the colour inside the pixel rectangle.
    static int count(const std::vector<std::uint32_t>& p, std::uint32_t rgb, int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += p[static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x)] == rgb;
        return n;
    }

    platform::IDirect3DSurface9* back_ = nullptr;
};

TEST_F(FrameTextGlTest, TextsListAndInputField) {
    start_gl();
    Frame_c f(false);
    auto* plain = new FrameText_c;
    plain->set_font("syn", 0.0f, 0.0f);
    plain->set_text("AB^#FF0000FFCD");
    plain->set_colour(0xFFFFFFFFu);
    plain->x = 0.05f, plain->y = 0.05f;
    plain->set_size(0.4f, 0.1f);
    plain->set_flags(FRAME_STATE_NO_SNAP, true);
    auto* wide = new FrameText_c;
    wide->set_font("wide", 0.0f, 0.0f);
    wide->set_text("EF");
    wide->set_colour(0xFF00FF00u);
    wide->x = 0.55f, wide->y = 0.05f;
    wide->set_size(0.4f, 0.1f);
    wide->set_flags(FRAME_STATE_NO_SNAP, true);
    auto* list = new FrameTextList_c;
    list->set_font("syn", 0.0f, 0.0f);
    list->set_list_flags(FrameTextList_c::NO_FADES);
    list->set_colour(0xFF0000FFu);
    list->set_selected_colour(0xFFFF0000u);
    list->add_line("xyz", 0);
    list->add_line("abcd", 1);
    list->set_visible_setting(2);
    list->x = 0.05f, list->y = 0.3f;
    list->set_size(0.5f, 0.2f);
    list->set_flags(FRAME_STATE_NO_SNAP, true);
    list->activate(true, true);
    auto* input = new FrameTextInput_c;
    input->set_font("syn", 0.0f, 0.0f);
    input->set_text("hi");
    input->set_colour(0xFFFFFFFFu);
    input->set_cursor_colour(0xFFFFFF00u);
    input->x = 0.05f, input->y = 0.7f;
    input->set_size(0.5f, 0.1f);
    input->set_flags(FRAME_STATE_NO_SNAP, true);
    input->set_focus();
    f.add_object(plain, true);
    f.add_object(wide, true);
    f.add_object(list, true);
    f.add_object(input, true);

    tap(30);  // 'a'
    tap(48);  // 'b'
    poll();
    f.update(0.0);  // the list takes the typing; the caret blinks off
    EXPECT_EQ(list->get_selected(), 1);
    EXPECT_STREQ(list->search(), "ab");
    poll();
    RenderClear(platform::D3DCLEAR_TARGET | platform::D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    f.update(0.4);  // and on again
    ASSERT_TRUE(input->caret_visible());
    const std::vector<std::uint32_t> seen = picture();

    // The plain text: white before the code, red after it.
    const int ty0 = static_cast<int>(0.05f * kH), ty1 = static_cast<int>(0.15f * kH);
    EXPECT_GT(count(seen, 0xFFFFFFu, 0, ty0, kW / 2, ty1), 0);
    EXPECT_GT(count(seen, 0xFF0000u, 0, ty0, kW / 2, ty1), 0);
    // The other font in green, wider cells.
    EXPECT_GT(count(seen, 0x00FF00u, kW / 2, ty0, kW, ty1), 0);
    // The list: the selected line's prefix in red, the rest of the lines blue.
    const int ly0 = static_cast<int>(0.4f * kH), ly1 = static_cast<int>(0.5f * kH);
    const int red = count(seen, 0xFF0000u, 0, ly0, kW, ly1), blue = count(seen, 0x0000FFu, 0, ly0, kW, ly1);
    EXPECT_GT(red, 0);
    EXPECT_GT(blue, 0);
    EXPECT_GT(count(seen, 0x0000FFu, 0, static_cast<int>(0.3f * kH), kW, ly0), 0);  // "xyz"
    // The caret's column: the right edge of the marked (last) character.
    float caret[4];
    input->caret_rect(caret);
    const int column = static_cast<int>(std::floor((caret[0] + caret[2]) / 2.0f * kW));
    const int cy = static_cast<int>((caret[1] + caret[3]) / 2.0f * kH);
    int yellow_at = -1;
    for (int x = column - 1; x <= column + 1; ++x)
        if (seen[static_cast<std::size_t>(cy) * kW + static_cast<std::size_t>(x)] == 0xFFFF00u) yellow_at = x;
    EXPECT_NE(yellow_at, -1) << "no caret near column " << column;
    EXPECT_EQ(count(seen, 0xFFFF00u, 0, 0, kW, static_cast<int>(0.65f * kH)), 0);  // nowhere else

    frames_render_test::expect_like_golden("frame_texts_256x192.png", seen, kW, kH);
}

}  // namespace frame_text_gl_test
