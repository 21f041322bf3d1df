// A text picture of create_draw_text drawn on the OpenGL renderer (Mesa's
// llvmpipe without a window system): DejaVu Sans (the face of the empty
// font list) with shadow, outline and gradient, at GUI scale 1. The ink
// stays inside the picture's rectangle, the gradient runs from white at the
// top through the colour to dark at the bottom, and the picture matches
// fixtures/text_effects.png within 2 per channel (rewritten only when
// ULM_UPDATE_GOLDEN=1).
#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_module.h"
#include "engine/qvt/render/render_ops.h"
#include "platform/image/png_reader.h"
#include "tests/support/golden_picture.h"
#include "tests/engine/gui/gui_picture_fixture.h"
#include "tests/engine/qvt/render/draw_gl_fixture.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace gui_text_gl_test {

using namespace platform;
namespace null = platform::d3d9null;

constexpr UINT kTextSide = 256;

std::string golden_path() {
    return std::string(ULM_GUI_FIXTURES) + "/text_effects.png";
}


class TextGlTest : public gui_test::PictureFixture<draw_gl_fixture::DrawGlFixture> {
protected:
    void TearDown() override {
        delete gui_module_c::instance();
        finish();
        DrawGlFixture::TearDown();
    }
};

TEST_F(TextGlTest, ShadowedOutlinedGradedText) {
    ASSERT_GE(width_, kTextSide);
    ASSERT_GE(height_, kTextSide);
    const RenderMode_t* m = RenderGetVideoMode();
    gui_set_virtual_resolution(m->viewWidth, m->viewHeight);
    gui_update_projection();
    ASSERT_FLOAT_EQ(gui_get_scale(), 1.0f);
    gui_module_c::get();

    draw_text_s request;
    request.frame = frame.get();
    request.text = u"<shadow=on><stroke=on><gradient=on><color=255,200,40>Ulmgard";
    request.x = 20.0f;
    request.y = 30.0f;
    gui_picture_c* p = gui_font_texture_c::create_draw_text(request, true, nullptr);
    ASSERT_NE(p, nullptr);
    RenderClear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    frame->update(0.0f);

    const auto bytes = null::read_back(back_);
    std::vector<std::uint32_t> seen(static_cast<std::size_t>(kTextSide) * kTextSide);
    int lit = 0;
    int top = kTextSide, bottom = -1;
    for (UINT y = 0; y < kTextSide; ++y)
        for (UINT x = 0; x < kTextSide; ++x) {
            const std::uint32_t c = pixelOf(bytes, x, y);
            seen[y * kTextSide + x] = c;
            if (c == 0) continue;
            ++lit;
            top = std::min<int>(top, static_cast<int>(y));
            bottom = std::max<int>(bottom, static_cast<int>(y));
            EXPECT_GE(x + 1, static_cast<UINT>(p->x)) << x << "," << y;
            EXPECT_LE(x, static_cast<UINT>(p->x + p->w)) << x << "," << y;
            EXPECT_GE(y + 1, static_cast<UINT>(p->y)) << x << "," << y;
            EXPECT_LE(y, static_cast<UINT>(p->y + p->h)) << x << "," << y;
        }
    ASSERT_GT(lit, 100);
    // The brightest pixel of the upper rows is whiter (more blue) than the
    // colour; the lower rows are darker than the middle ones.
    auto brightest = [&](int from, int to, int shift) {
        int best = 0;
        for (int y = std::max(from, 0); y < std::min(to, static_cast<int>(kTextSide)); ++y)
            for (UINT x = 0; x < kTextSide; ++x)
                best = std::max(best, static_cast<int>((seen[static_cast<std::size_t>(y) * kTextSide + x] >> shift) & 255));
        return best;
    };
    const int third = (bottom - top) / 3;
    EXPECT_GT(brightest(top, top + third, 0), 40 + 20);  // blue from the white top
    EXPECT_GT(brightest(top + third, bottom - third, 16), brightest(bottom - third / 2, bottom + 1, 16));

    if (golden_picture::update_wanted()) ASSERT_TRUE(golden_picture::write(golden_path(), seen, kTextSide, kTextSide));
    const std::vector<std::uint32_t> want = golden_picture::read(golden_path(), kTextSide, kTextSide);
    ASSERT_EQ(want.size(), seen.size()) << golden_path();
    int off = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (!golden_picture::near(seen[i], want[i], 2) && off++ < 8)
            ADD_FAILURE() << "(" << i % kTextSide << ", " << i / kTextSide << "): " << std::hex << seen[i] << " want "
                          << want[i];
    }
    EXPECT_EQ(off, 0);
}

}  // namespace gui_text_gl_test
