// The floating objects of the sample data drawn on the OpenGL renderer
// (Mesa's llvmpipe without a window system): a life bar, an info caption
// and a flying number hung at known anchors of a fixed camera, each box
// centred on its projected anchor, the bar's canvas and the caption's
// background in their page's colours; a reference picture is kept beside
// this test (made again only with ULM_UPDATE_GOLDEN=1).
#include "engine/gui/floating_frameobject.h"
#include "engine/gui/gui_picture.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/servlib/storage/blockpar.h"
#include "tests/engine/gui/gui_golden.h"
#include "tests/engine/gui/gui_picture_fixture.h"
#include "tests/engine/qvt/render/draw_gl_fixture.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace floating_overlay_gl_test {

using namespace platform;
namespace null = platform::d3d9null;

class OverlayGlTest : public gui_test::PictureFixture<draw_gl_fixture::DrawGlFixture> {
protected:
    void SetUp() override {
        DrawGlFixture::SetUp();
        folder.copy_sample();
        std::filesystem::copy_file(std::string(ULM_SAMPLE_INTERFACE) + "/TEX2.png", folder.root + "/TEX2.png");
        ASSERT_TRUE(folder.start_files());
        const RenderMode_t* m = RenderGetVideoMode();
        gui_set_virtual_resolution(m->viewWidth, m->viewHeight);
        gui_update_projection();
        gui_texture_manager_c::start(false);
        std::ifstream in(std::string(ULM_SAMPLE_INTERFACE) + "/../../sessions/base/config/config.txt",
                         std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        config_.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false);
    }
    void TearDown() override {
        finish();
        DrawGlFixture::TearDown();
    }
    servlib::block_par_c config_;
};

TEST_F(OverlayGlTest, ABarACaptionAndANumberHangCentredOnTheirAnchors) {
    const servlib::block_par_c* ffo = config_.get_block(u"ffo_config");
    ASSERT_NE(ffo, nullptr);
    for (const char16_t* b : {u"textures", u"tags", u"flyers", u"flyers_ex", u"flyers_killed", u"flyers_crit_dmg",
                              u"flyers_miss_dmg", u"pb_pawn", u"pb_boss", u"pb_unit"})
        EXPECT_NE(ffo->get_block(b), nullptr);

    // View: 5 ahead; no perspective, so an anchor (x, y) lands at
    // ((x + 1) / 2 VW, (1 - y) / 2 VH).
    float camera[48] = {};
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 4; ++i) camera[k * 16 + i * 5] = 1.0f;
    camera[14] = 5.0f;
    const float vw = static_cast<float>(gui_virtual_width()), vh = static_cast<float>(gui_virtual_height());

    servlib::hook_s bar_hook, text_hook;
    frame->add_named_ffo(bar_hook, FFO_PROGRESSBAR, u"floating_pb", ffo->get_block(u"pb_pawn"));
    frame->add_named_ffo(text_hook, 1, u"floating_text", ffo);
    auto* bar = bar_hook.get<gui_ffo_progressbar_c>();
    auto* text = dynamic_cast<gui_ffo_text_c*>(static_cast<gui_floating_frameobject_c*>(text_hook.target));
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(text, nullptr);
    const float bar_at[4] = {-0.5f, 0.5f, 0.0f, 1.0f}, text_at[4] = {0.5f, 0.5f, 0.0f, 1.0f},
                fly_at[4] = {0.0f, -0.5f, 0.0f, 1.0f};
    bar->set_world_position(bar_at);
    text->set_world_position(text_at);
    text->set_text(u"12");
    text->set_counters(1, 0, 1);
    text->show_parts(true);
    ASSERT_TRUE(frame->add_ffo(FFO_FLYING_DAMAGE, u"25", ffo, fly_at));
    auto* fly = dynamic_cast<gui_ffo_flying_text_c*>(frame->object(0));
    ASSERT_NE(fly, nullptr);

    frame->update_gui_objects(0.0, camera);
    struct box_s {
        const char* what;
        float x, y, w, h, ax, ay, dy;
    };
    const box_s boxes[] = {
        {"bar", bar->x, bar->y, bar->w, bar->h, vw * 0.25f, vh * 0.25f, 0.0f},
        {"caption", text->x, text->y, text->w, text->h, vw * 0.75f, vh * 0.25f, 0.0f},
        {"number", fly->x, fly->y, fly->w, fly->h, vw * 0.5f, vh * 0.75f, -8.0f},  // its offset_y
    };
    for (const box_s& b : boxes) {
        EXPECT_GT(b.w, 0.0f) << b.what;
        EXPECT_NEAR(b.x + b.w * 0.5f, b.ax, 1.0f) << b.what;
        EXPECT_NEAR(b.y + b.h * 0.5f, b.ay + b.dy, 1.0f) << b.what;
    }

    RenderClear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    frame->update(0.0);
    const auto bytes = null::read_back(back_);
    auto at = [&](float px, float py) {
        return pixelOf(bytes, static_cast<UINT>(px * static_cast<float>(width_) / vw),
                       static_cast<UINT>(py * static_cast<float>(height_) / vh));
    };
    const auto red = [](std::uint32_t p) { return static_cast<int>((p >> 16) & 255); };
    const auto green = [](std::uint32_t p) { return static_cast<int>((p >> 8) & 255); };
    // The bar's fill: the full sources' green, inside the background.
    const std::uint32_t fill = at(bar->bar()->x + 10.0f, bar->bar()->y + 2.0f);
    EXPECT_GT(green(fill), 180);
    EXPECT_LT(red(fill), 80);
    // The caption's background: its page's red-brown around the text.
    int brown = 0;
    for (float py = text->y; py < text->y + text->h; py += 1.0f)
        for (float px = text->x; px < text->x + text->w; px += 1.0f) {
            const std::uint32_t p = at(px, py);
            brown += red(p) > 80 && red(p) > green(p) + 40;
        }
    EXPECT_GT(brown, static_cast<int>(text->w * text->h / 4)) << "of " << text->w * text->h;

    std::vector<std::uint32_t> seen(static_cast<std::size_t>(width_) * height_);
    for (UINT y = 0; y < height_; ++y)
        for (UINT x = 0; x < width_; ++x) seen[static_cast<std::size_t>(y) * width_ + x] = 0xFF000000u | pixelOf(bytes, x, y);
    gui_test::expect_like_golden("floating_overlays.png", seen, width_, height_);
}

}  // namespace floating_overlay_gl_test
