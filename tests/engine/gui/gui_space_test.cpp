// The virtual GUI space: the projection with window margins, window pixels
// to virtual units, the text scale and stripping tags.
#include "engine/gui/gui_space.h"
#include "engine/qvt/render/render_device.h"

#include <gtest/gtest.h>

namespace gui_space_test {

// Tests overwrite the shared mode that RenderGetVideoMode points to, so SetUp keeps a copy by
// value and TearDown writes it back through the same pointer. The virtual resolution is set
// through its own call and is put back to 1024 x 768 separately.
class GuiSpaceTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = *RenderGetVideoMode(); }
    void TearDown() override {
        *RenderGetVideoMode() = saved_;
        gui_set_virtual_resolution(1024, 768);
    }
    // Takes the render area first, then the window. The matrix is not rebuilt here, so a test that
    // reads it calls gui_update_projection afterwards.
    static void mode(std::int32_t rw, std::int32_t rh, std::int32_t ww, std::int32_t wh) {
        RenderMode_t* m = RenderGetVideoMode();
        m->viewWidth = rw;
        m->viewHeight = rh;
        m->width = ww;
        m->height = wh;
    }
    // A virtual point through the projection, in window pixels.
    static void project(float vx, float vy, float& px, float& py, float ww, float wh) {
        // A row vector times the matrix, which puts the translation in _41 and _42. Clip y points
        // up and window y down, hence 1 - cy.
        const platform::D3DXMATRIX& m = gui_projection();
        const float cx = vx * m._11 + vy * m._21 + m._41;
        const float cy = vx * m._12 + vy * m._22 + m._42;
        px = (cx + 1.0f) * 0.5f * ww;
        py = (1.0f - cy) * 0.5f * wh;
    }
    RenderMode_t saved_{};
};

TEST_F(GuiSpaceTest, TheProjectionSpansTheWindowMargins) {
    gui_set_virtual_resolution(1024, 768);
    // The window is 256 pixels wider than the render area, which leaves a margin of 128 on each
    // side and none above or below.
    mode(1024, 768, 1280, 768);
    gui_update_projection();
    EXPECT_EQ(gui_projection_width(), 1024);
    EXPECT_EQ(gui_projection_height(), 768);
    // Clip space -1 and 1 lie at virtual -128 and 1152; 0 and 768 at the top
    // and bottom.
    const platform::D3DXMATRIX& m = gui_projection();
    EXPECT_FLOAT_EQ(-128.0f * m._11 + m._41, -1.0f);
    EXPECT_FLOAT_EQ(1152.0f * m._11 + m._41, 1.0f);
    EXPECT_FLOAT_EQ(0.0f * m._22 + m._42, 1.0f);
    EXPECT_FLOAT_EQ(768.0f * m._22 + m._42, -1.0f);
    float px, py;
    // Virtual x 0 gives clip x -0.8, and 0.2 * 0.5 * 1280 is 128.
    project(0.0f, 0.0f, px, py, 1280.0f, 768.0f);  // the render area's corner
    EXPECT_NEAR(px, 128.0f, 1e-3f);
    EXPECT_NEAR(py, 0.0f, 1e-3f);
    // Depth -1000 .. 1000 onto 0 .. 1.
    EXPECT_FLOAT_EQ(-1000.0f * m._33 + m._43, 0.0f);
    EXPECT_FLOAT_EQ(1000.0f * m._33 + m._43, 1.0f);
}

TEST_F(GuiSpaceTest, WindowPixelsBecomeVirtualUnits) {
    gui_set_virtual_resolution(1024, 768);
    mode(1024, 768, 1280, 768);
    struct case_s {
        gui_point_s in, out;
    };
    // Only x has a margin to subtract: 100 - 128 is -28, while y stays 10.
    for (const case_s& c : {case_s{{128, 0}, {0, 0}}, {{1152, 768}, {1024, 768}}, {{100, 10}, {-28, 10}},
                            {{0, 0}, {-128, 0}}}) {
        gui_point_s p = c.in;
        gui_screen_to_virtual(p);
        EXPECT_EQ(p.x, c.out.x) << c.in.x;
        EXPECT_EQ(p.y, c.out.y) << c.in.y;
    }
    // Halves round to even: a render area of 2048 maps 1 and 3 pixels to
    // 0.5 and 1.5 units.
    mode(2048, 768, 2048, 768);
    // 5 pixels are 2.5 units and give 2, 7 are 3.5 and give 4; rounding halves away from zero
    // would turn 5 into 3.
    for (const auto& [in, out] : {std::pair{1, 0}, {3, 2}, {5, 2}, {7, 4}, {-1, 0}, {-3, -2}, {-5, -2}}) {
        gui_point_s p{in, 0};
        gui_screen_to_virtual(p);
        EXPECT_EQ(p.x, out) << in;
    }
}

TEST_F(GuiSpaceTest, TheTextScale) {
    gui_set_virtual_resolution(1024, 768);
    struct case_s {
        std::int32_t rw, rh;
        float scale;
    };
    // 1280 x 800 follows the height ratio, about 1.04, not the width's 1.25. At 1280 x 960 both
    // ratios are 1.25 and the scale is still 1.
    for (const case_s& c : {case_s{1280, 1024, 1.0f}, {1280, 960, 1.0f}, {1280, 800, 800.0f / 768.0f},
                            {800, 600, 600.0f / 768.0f}, {2048, 768, 1.0f}, {1024, 1536, 1.0f}}) {
        mode(c.rw, c.rh, c.rw, c.rh);
        EXPECT_FLOAT_EQ(gui_get_scale(), c.scale) << c.rw << " x " << c.rh;
    }
}

TEST_F(GuiSpaceTest, StripTagsRemovesNestedTagsAndKeepsAnUnclosedOne) {
    struct case_s {
        const char16_t* in;
        const char16_t* out;
    };
    // In the first case the '>' after e closes only the inner tag, so f still goes with the outer
    // one. An unclosed '<' keeps its text, and a '>' that closes nothing stays.
    for (const case_s& c : {case_s{u"a<b>c<d<e>f>g", u"acg"}, {u"a<b", u"a<b"}, {u"", u""}, {u"<x>", u""},
                            {u"x<y>z<w", u"xz<w"}, {u"no tags", u"no tags"}, {u"a>b<c>", u"a>b"}})
        EXPECT_EQ(gui_strip_tags(c.in), c.out);
}

}  // namespace gui_space_test
