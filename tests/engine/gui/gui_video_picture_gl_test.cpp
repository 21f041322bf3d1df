// A picture showing a Theora video, drawn on the OpenGL renderer (Mesa's
// llvmpipe without a window system): clips the test encodes with a grid of
// red, green and blue cells (studio-range BT.601 values) in 4:2:0, 4:2:2 and
// 4:4:4 come out in those colours, each cell where it lies, on two passes,
// and a plain render texture among them keeps its own colour.
#include "engine/gui/gui_picture.h"
#include "engine/qvt/render/render_ops.h"
#include "tests/engine/gui/gui_picture_fixture.h"
#include "tests/engine/qvt/render/draw_gl_fixture.h"
#include "tests/engine/qvt/render/ogg_fixture.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace gui_video_picture_gl_test {

using namespace platform;
namespace null = platform::d3d9null;

using ogg_fixture::kGridCell;

class VideoPictureGlTest : public gui_test::PictureFixture<draw_gl_fixture::DrawGlFixture> {
protected:
    void TearDown() override {
        finish();
        DrawGlFixture::TearDown();
    }
};

TEST_F(VideoPictureGlTest, EveryChromaSamplingShowsItsCellsInColour) {
    struct Case {
        th_pixel_fmt format;
        const char* file;
        float x, y;
    };
    const Case cases[] = {{TH_PF_420, "grid420.ogm", 10, 10}, {TH_PF_422, "grid422.ogm", 120, 10},
                          {TH_PF_444, "grid444.ogm", 230, 10}};
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> bytes = ogg_fixture::oggBytes(ogg_fixture::gridClip(c.format, 2));
        folder.write(c.file, std::string(bytes.begin(), bytes.end()));
    }
    // A solid render texture that is no video.
    constexpr std::uint32_t kPlain = 0xFF3366CCu;
    folder.write("plain.tga", gui_test::tga(8, 8, std::vector<std::uint32_t>(64, kPlain)));
    ASSERT_TRUE(folder.start_files());
    const RenderMode_t* m = RenderGetVideoMode();
    ASSERT_GE(m->viewWidth, 340);
    ASSERT_GE(m->viewHeight, 120);
    gui_set_virtual_resolution(m->viewWidth, m->viewHeight);
    gui_update_projection();
    ASSERT_FLOAT_EQ(gui_get_scale(), 1.0f);
    gui_texture_manager_c::start(false);

    for (const Case& c : cases) {
        gui_picture_c* p = gui_picture_c::create_from_texture_file(frame.get(), c.file, c.x, c.y, true, true, false);
        ASSERT_NE(p, nullptr) << c.file;
        EXPECT_EQ(p->w, 96.0f);
        EXPECT_EQ(p->h, 64.0f);
    }
    gui_picture_c* plain = gui_picture_c::create_from_texture_file(frame.get(), "plain.tga", 10, 90, true, true, false);
    ASSERT_NE(plain, nullptr);
    plain->set_size(16, 16);

    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        RenderClear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        frame->update(0.0f);
        const auto bytes = null::read_back(back_);
        for (const Case& c : cases)
            for (int row = 0; row < 2; ++row)
                for (int column = 0; column < 3; ++column) {
                    const ogg_fixture::Ycbcr cell = ogg_fixture::gridCell(column, row);
                    const std::uint32_t want = ogg_fixture::expectedRgb(cell.y, cell.cb, cell.cr);
                    // The middle of the cell and points 8 pixels away from it.
                    for (const auto& [dx, dy] : {std::pair{0, 0}, {-8, -8}, {8, -8}, {-8, 8}, {8, 8}}) {
                        const auto x = static_cast<UINT>(c.x) + static_cast<UINT>(column * kGridCell + kGridCell / 2 + dx);
                        const auto y = static_cast<UINT>(c.y) + static_cast<UINT>(row * kGridCell + kGridCell / 2 + dy);
                        const std::uint32_t got = pixelOf(bytes, x, y);
                        for (int shift = 0; shift < 24; shift += 8) {
                            const int d = static_cast<int>((got >> shift) & 255) - static_cast<int>((want >> shift) & 255);
                            EXPECT_LE(std::abs(d), 24) << c.file << " cell " << column << "," << row << " at " << x
                                                       << "," << y << std::hex << ": got " << got << " want " << want;
                        }
                    }
                }
        EXPECT_EQ(pixelOf(bytes, 18, 98), kPlain & 0x00FFFFFFu) << "a plain render texture among the videos";
    }
}

}  // namespace gui_video_picture_gl_test
