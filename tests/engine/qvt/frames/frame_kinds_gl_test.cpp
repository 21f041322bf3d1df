// One picture of the frame kinds through the OpenGL renderer (Mesa's
// llvmpipe without a window system) at 256 x 192: a rotated picture (pi / 2,
// fit 1), a stretched one (fit 0), a tiled picture, a filled rectangle, a
// clipped picture and a slider at t 0.5, built by a description script and
// drawn by the per-tick pass. Checked for its invariants and against the
// picture kept beside this test (made again only with ULM_UPDATE_GOLDEN=1).
#include "tests/engine/qvt/frames/frames_render_support.h"

#include "engine/qvt/render/render_ops.h"
#include "platform/d3d9/null_device.h"
#include "platform/d3d9_gl/gl_device.h"
#include "platform/image/png_reader.h"
#include "tests/platform/d3d9_gl/gl_required.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace frame_kinds_gl_test {

namespace d3d9gl = platform::d3d9gl;
constexpr std::uint32_t kW = 256, kH = 192;

class FrameKindsGlTest : public frames_render_test::FramesRenderTest {
protected:
    void SetUp() override {
        ULM_INSTALL_GL_OR_SKIP();
        FramesRenderTest::SetUp();
        if (HasFatalFailure()) return;
        platform::InputFeed::instance().setClientSize(kW, kH);
    }
    void TearDown() override {
        if (back_ != nullptr) back_->Release();
        if (!d3d9gl::Installed()) return;
        FramesRenderTest::TearDown();
        d3d9gl::Uninstall();
    }
    std::vector<std::uint32_t> picture() { return frames_render_test::read_back_rgb(back_, kW, kH); }
    // The lit pixels' bounding box inside the pixel rectangle r (x0, y0, x1, y1).
    static std::array<int, 4> lit_box(const std::vector<std::uint32_t>& p, int x0, int y0, int x1, int y1) {
        std::array<int, 4> box{x1, y1, x0 - 1, y0 - 1};
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (p[static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x)] != 0) {
                    box[0] = std::min(box[0], x);
                    box[1] = std::min(box[1], y);
                    box[2] = std::max(box[2], x + 1);
                    box[3] = std::max(box[3], y + 1);
                }
        return box;
    }

    platform::IDirect3DSurface9* back_ = nullptr;
};

std::string object(const char* kind, const char* name, const char* position, const std::string& extra) {
    return std::string("frame_object_begin ") + kind + "\nframe_object_name " + name + "\nframe_object_position " +
           position + "\n" + extra + "frame_object_end\n";
}

TEST_F(FrameKindsGlTest, APictureOfEveryDrawnKind) {
    // Quadrants: red, green / blue, white.
    write("quad.tga", frames_render_test::tga(8, 8, [](int x, int y) {
              return y < 4 ? (x < 4 ? 0xFFFF0000u : 0xFF00FF00u) : (x < 4 ? 0xFF0000FFu : 0xFFFFFFFFu);
          }));
    const std::string pic = "frame_object_picture quad.tga\n";
    write("kinds.txt",
          object("picture", "rotated", "0.05 0.05 0.35 0.25", pic + "frame_object_picture_angle 1.5707963 1\n") +
              object("picture", "stretched", "0.45 0.05 0.6 0.2", pic + "frame_object_picture_angle 0 0\n") +
              object("tiled_picture", "tiled", "0.7 0.05 0.95 0.3",
                     pic + "frame_object_picture_tile 1 1 0 0\nframe_object_picture_texsize 0.1 0.1\n") +
              object("filled_rect", "fill", "0.05 0.5 0.3 0.7", "frame_object_color 255 64 32 255\n") +
              object("picture", "clipped", "0.35 0.45 0.65 0.8", pic) +
              object("clipper", "clip", "0.4 0.5 0.5 0.7", "") +
              object("slider", "slider", "0.7 0.6 0.95 0.7",
                     pic + "frame_object_overpicture quad.tga\nframe_object_slider_limits 0 1 0 0\n"
                           "frame_object_slider_btn 0.04 0.16\n"));
    start_device(static_cast<std::int32_t>(kW), static_cast<std::int32_t>(kH));
    ASSERT_EQ(g_pD3DDevice->GetRenderTarget(0, &back_), platform::D3D_OK);
    platform::D3DSURFACE_DESC desc{};
    back_->GetDesc(&desc);
    ASSERT_EQ(desc.Width, kW);
    ASSERT_EQ(desc.Height, kH);
    ModuleFrames_c* m = ModuleFrames_c::get();
    ASSERT_EQ(m->screen_width(), static_cast<std::int32_t>(kW));
    ASSERT_EQ(m->screen_height(), static_cast<std::int32_t>(kH));

    Frame_c f("kinds.txt", true);
    auto* slider = dynamic_cast<FrameSlider_c*>(f.find_object("slider", true));
    ASSERT_NE(slider, nullptr);
    slider->set_value(0.5f);
    RenderClear(platform::D3DCLEAR_TARGET | platform::D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    update_all_frames(0.0);
    const std::vector<std::uint32_t> seen = picture();

    // The rotated picture fills its rectangle (13..90, 10..48) within a pixel,
    // and pi / 2 turns its red quadrant from the top left to the top right.
    const auto rotated = lit_box(seen, 0, 0, 100, 80);
    EXPECT_NEAR(rotated[0], 0.05 * kW, 1.0);
    EXPECT_NEAR(rotated[1], 0.05 * kH, 1.0);
    EXPECT_NEAR(rotated[2], 0.35 * kW, 1.0);
    EXPECT_NEAR(rotated[3], 0.25 * kH, 1.0);
    EXPECT_EQ(seen[static_cast<std::size_t>(0.08 * kH) * kW + static_cast<std::size_t>(0.32 * kW)], 0xFF0000u);
    // Stretched vertically by 1024 / 768 about its centre: 0.2 high.
    const auto stretched = lit_box(seen, 100, 0, 170, 80);
    EXPECT_NEAR(stretched[3] - stretched[1], 0.2 * kH, 1.0);
    EXPECT_NEAR(stretched[2] - stretched[0], 0.15 * kW, 1.0);
    // The fill's exact colour.
    EXPECT_EQ(seen[static_cast<std::size_t>(0.6 * kH) * kW + static_cast<std::size_t>(0.1 * kW)], 0xFF4020u);
    // Nothing of the clipped picture outside the clipper's rectangle.
    const auto clipped = lit_box(seen, 80, 80, 175, 160);
    EXPECT_GE(clipped[0], static_cast<int>(0.4 * kW) - 1);
    EXPECT_LE(clipped[2], static_cast<int>(0.5 * kW) + 1);
    EXPECT_GE(clipped[1], static_cast<int>(0.5 * kH) - 1);
    EXPECT_LE(clipped[3], static_cast<int>(0.7 * kH) + 1);
    EXPECT_NE(clipped[2], 79);  // something was drawn inside
    // The slider's knob at the middle of its track.
    EXPECT_NEAR(slider->position(), 0.5f, 1e-6f);
    const FrameRect_s k = slider->over_picture().get_rect();
    EXPECT_NEAR((k.x0 + k.x1) / 2.0f, 0.825f, 1e-3f);
    // Above the track only the knob reaches.
    const auto above = lit_box(seen, static_cast<int>(0.7 * kW), static_cast<int>(0.55 * kH), static_cast<int>(0.95 * kW),
                               static_cast<int>(0.6 * kH) - 1);
    EXPECT_NEAR((above[0] + above[2]) / 2.0, 0.825 * kW, 1.0);
    EXPECT_NEAR(above[2] - above[0], 0.04 * kW, 1.5);

    frames_render_test::expect_like_golden("frame_kinds_256x192.png", seen, kW, kH);
}

}  // namespace frame_kinds_gl_test
