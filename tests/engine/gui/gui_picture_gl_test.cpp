// A registry picture drawn on the OpenGL renderer (Mesa's llvmpipe without a
// window system) against the reference ImageMagick made from the sample
// sheet (fixtures/registry_picture.png, re-made by fixtures/make_reference.sh):
// the button image at (100, 50), GUI scale 1, point sampling.
#include "engine/gui/gui_picture.h"
#include "engine/qvt/render/render_ops.h"
#include "tests/engine/gui/gui_picture_fixture.h"
#include "tests/engine/qvt/render/draw_gl_fixture.h"

#include "platform/image/png_reader.h"

#include <fstream>
#include <iterator>

namespace gui_picture_gl_test {

using namespace platform;
namespace null = platform::d3d9null;

constexpr UINT kSide = 256;

// The reference as words laid out as the back buffer's read-back, rows from the top; empty when it does
// not read as a kSide square.
std::vector<std::uint32_t> reference() {
    std::ifstream in(std::string(ULM_GUI_FIXTURES) + "/registry_picture.png", std::ios::binary);
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    png_reader_s* r = png_reader_open(file.data(), static_cast<std::int32_t>(file.size()));
    if (r == nullptr) return {};
    if (r->format != png_format_e::rgb || r->width != kSide || r->height != kSide) {
        png_reader_read(r, nullptr, 0);
        return {};
    }
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(kSide) * kSide * 3);
    if (png_reader_read(r, rows.data(), static_cast<std::int32_t>(kSide * 3)) == 0) return {};
    std::vector<std::uint32_t> out(static_cast<std::size_t>(kSide) * kSide);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint32_t>(rows[i * 3]) | rows[i * 3 + 1] << 8 | rows[i * 3 + 2] << 16;
    return out;
}

class PictureGlTest : public gui_test::PictureFixture<draw_gl_fixture::DrawGlFixture> {
protected:
    void TearDown() override {
        finish();
        DrawGlFixture::TearDown();
    }
};

TEST_F(PictureGlTest, ARegistryPictureMatchesTheImageMagickComposite) {
    ASSERT_GE(width_, kSide);
    ASSERT_GE(height_, kSide);
    const std::vector<std::uint32_t> want = reference();
    ASSERT_EQ(want.size(), static_cast<std::size_t>(kSide) * kSide);
    folder.copy_sample();
    ASSERT_TRUE(folder.start_files());
    const RenderMode_t* m = RenderGetVideoMode();
    gui_set_virtual_resolution(m->viewWidth, m->viewHeight);
    gui_update_projection();
    ASSERT_FLOAT_EQ(gui_get_scale(), 1.0f);
    gui_texture_manager_c::start(false);

    gui_picture_c* p = gui_picture_c::create(frame.get(), "Btn_OK.png", 100, 50, true, nullptr);
    EXPECT_EQ(p->w, 64.0f);
    EXPECT_EQ(p->h, 32.0f);
    EXPECT_STREQ(p->name(), "Btn_OK.png");
    EXPECT_EQ(frame->top_object(), p);
    RenderClear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    frame->update(0.0f);

    const auto bytes = null::read_back(back_);
    int off = 0;
    for (UINT y = 0; y < kSide; ++y)
        for (UINT x = 0; x < kSide; ++x) {
            const std::uint32_t got = pixelOf(bytes, x, y), exp = want[y * kSide + x];
            bool near = true;
            for (int shift = 0; shift < 24; shift += 8) {
                const int d = static_cast<int>((got >> shift) & 255) - static_cast<int>((exp >> shift) & 255);
                near = near && d <= 1 && d >= -1;
            }
            if (!near && off++ < 8) ADD_FAILURE() << "(" << x << ", " << y << "): " << std::hex << got << " want " << exp;
        }
    EXPECT_EQ(off, 0);
}

}  // namespace gui_picture_gl_test
