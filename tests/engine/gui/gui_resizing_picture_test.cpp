// The resizing frame picture over a registry the test writes: the pieces'
// places, tiles with their cut fractions, the minimum size, a stretched
// bg_top, missing textures, and the vertices drawn on the null device.
#include "engine/gui/gui_resizing_picture.h"
#include "engine/gui/gui_module.h"
#include "tests/engine/gui/gui_picture_fixture.h"

#include <map>

namespace gui_resizing_picture_test {

class ResizingTest : public gui_test::PictureFixture<render_test::RenderTest> {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        saved_ = gui_resize_styles();
    }
    void TearDown() override {
        gui_resize_styles() = saved_;
        finish();
        RenderTest::TearDown();
    }
    // A registry of square pieces named "<name>.png", each `size` wide, and
    // a bg_top of 40 x 20 when asked; style 1 names them.
    void start_registry(bool with_bg_top) {
        std::string sheet = "TEX1 {\ntexture_size=64,64\n";
        const char* names[] = {"lt", "rt", "lb", "rb", "top", "bottom", "left", "right", "bgtop", "bg"};
        for (const char* n : names) {
            const bool bgtop = std::string(n) == "bgtop";
            if (bgtop && !with_bg_top) continue;
            sheet += std::string(n) + " {\nfilename=" + n + ".png\nin_tex_pos=16,0\nin_tex_size=" +
                     (bgtop ? "40,20" : "16,16") + "\ngeom_size=1,1\n}\n";
        }
        sheet += "}\n";
        folder.write("itextures.dat", sheet);
        start_device(256, 192);
        resize_style_s& style = gui_resize_styles()[1];
        for (std::size_t i = 0; i < 10; ++i) style.names[i] = std::string(names[i]) + ".png";
        style.x_offset = 16;
        style.y_offset = 16;
    }
    // The quads of every piece, by piece number.
    static std::map<std::int32_t, std::vector<gui_resizing_picture_c::quad_s>> by_piece(const gui_resizing_picture_c& p) {
        std::map<std::int32_t, std::vector<gui_resizing_picture_c::quad_s>> out;
        for (const auto& q : p.quads()) out[q.piece].push_back(q);
        return out;
    }
    std::array<resize_style_s, 5> saved_;
};

TEST_F(ResizingTest, EdgesTileWithACutLastTileAndTheBackgroundFillsTheInside) {
    start_registry(false);
    gui_resizing_picture_c picture(10, 20, 100, 50, frame.get(), 1);
    EXPECT_EQ(picture.w, 100.0f);
    EXPECT_EQ(picture.h, 50.0f);
    auto quads = by_piece(picture);
    using P = resize_style_s;
    // Corners at the four corners, half a pixel up and left.
    struct corner_s {
        std::int32_t piece;
        float x0, y0;
    } corners[] = {{P::LEFT_TOP, 9.5f, 19.5f}, {P::RIGHT_TOP, 93.5f, 19.5f},
                   {P::LEFT_BOTTOM, 9.5f, 53.5f}, {P::RIGHT_BOTTOM, 93.5f, 53.5f}};
    for (const corner_s& c : corners) {
        ASSERT_EQ(quads[c.piece].size(), 1u) << c.piece;
        EXPECT_FLOAT_EQ(quads[c.piece][0].x0, c.x0);
        EXPECT_FLOAT_EQ(quads[c.piece][0].y0, c.y0);
        EXPECT_FLOAT_EQ(quads[c.piece][0].x1 - quads[c.piece][0].x0, 16.0f);
    }
    // (100 - 32) / 16 = 4.25 across, (50 - 32) / 16 = 1.125 down.
    const auto& top = quads[P::TOP];
    ASSERT_EQ(top.size(), 5u);
    EXPECT_FLOAT_EQ(top[0].x0, 25.5f);
    EXPECT_FLOAT_EQ(top[3].x1, 25.5f + 64.0f);
    EXPECT_FLOAT_EQ(top[4].x1 - top[4].x0, 4.0f);
    // The cut tile's right texture coordinate: a quarter of the 16 texels.
    EXPECT_FLOAT_EQ(top[4].u1, top[4].u0 + 0.25f * 16.0f / 64.0f - 0.5f / 64.0f);
    EXPECT_FLOAT_EQ(top[0].u0, 16.0f / 64.0f + 0.5f / 64.0f);
    const auto& left = quads[P::LEFT];
    ASSERT_EQ(left.size(), 2u);
    EXPECT_FLOAT_EQ(left[0].y0, 35.5f);
    EXPECT_FLOAT_EQ(left[1].y1 - left[1].y0, 2.0f);
    EXPECT_EQ(quads[P::BOTTOM].size(), 5u);
    EXPECT_EQ(quads[P::RIGHT].size(), 2u);
    // Background: a 1 x 4 grid, the cut column, the bottom-right cell and
    // the cut row under the grid.
    const auto& bg = quads[P::BG];
    ASSERT_EQ(bg.size(), 10u);
    EXPECT_FLOAT_EQ(bg[4].x1 - bg[4].x0, 4.0f);   // cut column, whole height
    EXPECT_FLOAT_EQ(bg[4].y1 - bg[4].y0, 16.0f);
    EXPECT_FLOAT_EQ(bg[5].x1 - bg[5].x0, 4.0f);   // bottom-right, both cut
    EXPECT_FLOAT_EQ(bg[5].y1 - bg[5].y0, 2.0f);
    EXPECT_FLOAT_EQ(bg[9].x1 - bg[9].x0, 16.0f);  // cut row
    EXPECT_FLOAT_EQ(bg[9].y1 - bg[9].y0, 2.0f);
    EXPECT_TRUE(quads[P::BG_TOP].empty());
    // Drawn background first, corners last: the last quad written is the
    // left-top corner's.
    picture.update(0.0);
    const std::vector<DrawVertex_t> v = last_vertices(6);
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[0].x, 9.5f);
    EXPECT_FLOAT_EQ(v[0].y, 19.5f);
    EXPECT_FLOAT_EQ(v[4].x, 25.5f);
    EXPECT_FLOAT_EQ(v[4].y, 35.5f);
}

TEST_F(ResizingTest, SizesBelowTheCornersRiseToTheCornerSums) {
    start_registry(false);
    gui_resizing_picture_c picture(0, 0, 10, 5, frame.get(), 1);
    EXPECT_EQ(picture.w, 32.0f);
    EXPECT_EQ(picture.h, 32.0f);
    // Moving keeps the size and re-places the pieces.
    const float to[2] = {40.4f, 7.6f};
    picture.set_position_vec(to);
    EXPECT_EQ(picture.x, 40.0f);
    EXPECT_EQ(picture.y, 8.0f);
    EXPECT_EQ(picture.piece(resize_style_s::RIGHT_BOTTOM)->x, 56.0f);
}

TEST_F(ResizingTest, ABgTopPictureSetsTheWidthAndStretchesOverTheInside) {
    start_registry(true);
    gui_resizing_picture_c picture(0, 0, 300, 60, frame.get(), 1);
    EXPECT_EQ(picture.w, 16.0f + 32.0f);  // bg's width + 2 x_offset
    auto quads = by_piece(picture);
    const auto& stretched = quads[resize_style_s::BG_TOP];
    ASSERT_EQ(stretched.size(), 1u);
    EXPECT_FLOAT_EQ(stretched[0].x1 - stretched[0].x0, 48.0f - 32.0f);
    EXPECT_FLOAT_EQ(stretched[0].y1 - stretched[0].y0, 60.0f - 32.0f);
}

TEST_F(ResizingTest, AStyleWithoutTexturesDrawsNothingAndKeepsItsSize) {
    start_registry(false);
    gui_resizing_picture_c picture;
    picture.set_owner_frame(frame.get());
    picture.set_style(5, 6, 70, 30, 3);  // style 3 names nothing
    EXPECT_EQ(picture.w, 70.0f);
    EXPECT_EQ(picture.h, 30.0f);
    EXPECT_TRUE(picture.quads().empty());
    std::int32_t xo = -1, yo = -1;
    gui_resizing_picture_c::get_style_offsets(1, xo, yo);
    EXPECT_EQ(xo, 16);
    gui_resizing_picture_c::get_style_offsets(9, xo, yo);
    EXPECT_EQ(xo, 0);
    EXPECT_EQ(yo, 0);
}

}  // namespace gui_resizing_picture_test
