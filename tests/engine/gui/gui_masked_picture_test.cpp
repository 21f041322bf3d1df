// The radar of the sample data's script on the null device: the texture
// transform (whole image, zoom, centre, turn), map points back to the
// screen through it and the mask, setters without an image, the stage
// states of the draw and their reset; the minimap picture that draws only
// where its subclass says.
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_masked_picture.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_texture.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "platform/d3d9/null_device.h"
#include "tests/engine/gui/gui_picture_fixture.h"
#include "tests/engine/gui/gui_test_support.h"

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace gui_masked_picture_test {

// Checks a masked picture by the numbers it gives back and by the calls it leaves in the null
// device's log. The fixture copies a script and its two images into a scratch folder, starts the
// device and the gui module, and only then builds the frame in which the radar is looked up. The
// transform tests set angle, zoom and centre, run takt to take up the change, and then ask for
// image or screen points. The last test leaves the radar aside and feeds a small subclass from its
// own icon tables.
constexpr float kPi = 3.14159265358979f;

class MaskedTest : public gui_test::PictureFixture<render_test::RenderTest> {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        // The command is static because the console goes on using it after this test ends; the
        // lookup keeps a second test in the same process from registering it again.
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        folder.copy_sample();
        // These must be in the folder before the frame is built from the script. copy_file without
        // options fails on an existing target, so none of the three names may already be there.
        for (const char* f : {"sample_controls.txt", "radar_map.png", "radar_mask.png"})
            std::filesystem::copy_file(std::string(ULM_SAMPLE_INTERFACE) + "/" + f, folder.root + "/" + f);
        start_device(1024, 768);
        ASSERT_TRUE(gui_module_c::get()->Initialize());
        frame = std::make_unique<gui_frame_c>("sample_controls.txt", false);
        // The cast gives null both when no object is called "radar" and when it is of another
        // class. A fatal failure in SetUp skips the test body, so the tests use radar unchecked.
        radar = dynamic_cast<gui_masked_picture_c*>(frame->find_object("radar"));
        ASSERT_NE(radar, nullptr);
    }
    void TearDown() override {
        // The frame goes first, while the module and the device it was built on still exist. The
        // current frame is cleared afterwards so that the next test does not find a pointer to a
        // deleted one.
        frame.reset();
        delete gui_module_c::instance();
        gui_current_frame() = nullptr;
        finish();
        RenderTest::TearDown();
    }
    // Rounds to thousandths so that the results can be compared exactly: kPi is only a float, and
    // its sine and cosine leave tiny remainders in the turned cases.
    std::vector<float> image_at(float u, float v) const {
        float iu = 0, iv = 0;
        radar->image_point(u, v, iu, iv);
        return {std::round(iu * 1000.0f) / 1000.0f, std::round(iv * 1000.0f) / 1000.0f};
    }

    // Borrowed from the frame, so it is valid only until TearDown resets that.
    gui_masked_picture_c* radar = nullptr;
};

TEST_F(MaskedTest, TheScriptGivesTheRadarItsImageAndMask) {
    EXPECT_EQ(radar->kind(), GUI_KIND_MASKED_PICTURE);
    ASSERT_NE(radar->image(), nullptr);
    // The same 32 serves as n in most cases below, where map coordinates are therefore pixels of
    // this image.
    EXPECT_EQ(radar->image()->image_width, 32);
    EXPECT_EQ(radar->image()->u_extent, 1.0f);
    ASSERT_NE(radar->mask(), nullptr);
    EXPECT_EQ(std::vector<float>({radar->mask()->x, radar->mask()->y, radar->mask()->w, radar->mask()->h}),
              std::vector<float>({600, 300, 64, 64}));
    EXPECT_EQ(radar->centre_u(), 0.5f);
    // Loading leaves the rebuild pending; the first takt does it and clears the flag, even with no
    // time passed.
    EXPECT_NE(radar->masked_flags() & gui_masked_picture_c::REBUILD, 0u);
    radar->takt(0.0f, 0);
    EXPECT_EQ(radar->masked_flags(), 0u);
}

TEST_F(MaskedTest, TheTransformShowsTheChosenPartOfTheImage) {
    // The centre is given as cx / n and cy / n, so (2, 2, 4) and (16, 16, 32) name the same point.
    // The control's own middle is u = v = 0.5.
    struct case_s {
        float angle, zoom, cx, cy, n;
        float u, v;  // a control point
        float iu, iv;  // the image point it shows
    };
    for (const case_s& c : {
             // The image point is the centre plus the offset from the control's middle, divided by
             // the zoom and then turned. In the last case (0, 0) is (-0.5, -0.5) from the middle,
             // zoom 2 makes that (-0.25, -0.25), the quarter turn takes (x, y) to (-y, x), giving
             // (0.25, -0.25), and adding the centre 0.5 yields (0.75, 0.25).
             case_s{0, 1, 16, 16, 32, 0, 0, 0, 0},          // the whole image
             case_s{0, 1, 16, 16, 32, 1, 1, 1, 1},
             case_s{0, 2, 16, 16, 32, 0, 0, 0.25f, 0.25f},  // the middle half
             case_s{0, 2, 16, 16, 32, 1, 1, 0.75f, 0.75f},
             case_s{0, 1, 2, 2, 4, 0.5f, 0.5f, 0.5f, 0.5f},  // (n/2, n/2, n) is the middle
             case_s{0, 1, 8, 24, 32, 0.5f, 0.5f, 0.25f, 0.75f},
             case_s{0, 2, 8, 8, 32, 0, 0, 0, 0},
             case_s{kPi / 2, 1, 16, 16, 32, 1, 0.5f, 0.5f, 1},  // a quarter turn
             case_s{kPi / 2, 2, 16, 16, 32, 0, 0, 0.75f, 0.25f},
         }) {
        radar->set_angle(c.angle);
        radar->set_zoom(c.zoom);
        radar->set_centre(c.cx, c.cy, c.n);
        radar->takt(0.0f, 0);
        EXPECT_EQ(image_at(c.u, c.v), std::vector<float>({c.iu, c.iv}))
            << c.angle << " " << c.zoom << " (" << c.cx << "," << c.cy << ") at " << c.u << "," << c.v;
    }
}

TEST_F(MaskedTest, MapPointsComeBackToTheScreenThroughTheMask) {
    struct case_s {
        float angle, zoom, cx, cy;
    };
    for (const case_s& c : {case_s{0, 1, 16, 16}, case_s{kPi / 2, 2, 10, 20}, case_s{1.0f, 3, 20, 8},
                            case_s{-2.5f, 0.5f, 16, 16}}) {
        radar->set_angle(c.angle);
        radar->set_zoom(c.zoom);
        radar->set_centre(c.cx, c.cy, 32);
        radar->takt(0.0f, 0);
        float sx = 0, sy = 0;
        // The centre shows at the middle of the control.
        EXPECT_TRUE(radar->map_to_screen(c.cx, c.cy, 32, sx, sy));
        // The control starts at (600, 300) and is 64 wide and high, so its middle is (632, 332),
        // whatever the turn or zoom.
        EXPECT_NEAR(sx, 632.0f, 1e-3f) << c.angle;
        EXPECT_NEAR(sy, 332.0f, 1e-3f) << c.angle;
        // Any control point: the image point it shows maps back to it.
        for (const float u : {0.1f, 0.5f, 0.8f}) {
            float iu = 0, iv = 0;
            // image_point and map_to_screen must be inverses of each other. For u = 0.1 the way
            // back has to end at x = 606.4, and v = 0.3 at y = 319.2. At zoom 0.5 the control
            // spans twice the image, so some of these points lie outside 0 to 1 and must still
            // come back.
            radar->image_point(u, 0.3f, iu, iv);
            radar->map_to_screen(iu * 32, iv * 32, 32, sx, sy);
            EXPECT_NEAR(sx, 600.0f + 64.0f * u, 1e-2f) << c.angle << " " << u;
            EXPECT_NEAR(sy, 300.0f + 64.0f * 0.3f, 1e-2f) << c.angle << " " << u;
        }
    }
    // Outside the circle of the mask.
    radar->set_angle(0);
    radar->set_zoom(1);
    radar->set_centre(16, 16, 32);
    float sx = -1, sy = -1;
    // Map point 1 of 32 lands 2 pixels into the control, at (602, 302), about 42 from the middle
    // and so outside a circle of radius 32. The position is written although the answer is false.
    // No takt comes between the setters and this call.
    EXPECT_FALSE(radar->map_to_screen(1, 1, 32, sx, sy));
    EXPECT_NEAR(sx, 602.0f, 1e-3f);
    EXPECT_FALSE(radar->map_to_screen(64, 16, 32, sx, sy));  // beyond the control
}

TEST_F(MaskedTest, SettersWaitForAnImage) {
    gui_masked_picture_c m;
    m.set_position(0, 0);
    m.set_size(32, 32);
    m.set_angle(1.0f);
    m.set_zoom(4.0f);
    m.set_centre(1, 1, 4);
    float sx = 7, sy = 7;
    EXPECT_FALSE(m.map_to_screen(1, 1, 4, sx, sy));
    // Without an image the outputs are left untouched, unlike the masked-out point above, which is
    // still written.
    EXPECT_EQ(sx, 7.0f);
    EXPECT_FALSE(m.set_image("no_such_map.png"));
    EXPECT_EQ(m.image(), nullptr);
    ASSERT_TRUE(m.set_image("radar_map.png"));
    // Loading gives the defaults of no turn, scale 1 and the middle as centre; the values set
    // before it are dropped, not applied late.
    EXPECT_EQ(std::vector<float>({m.angle(), m.scale_x(), m.centre_u(), m.centre_v()}),
              std::vector<float>({0.0f, 1.0f, 0.5f, 0.5f}));  // nothing was kept
    EXPECT_FALSE(m.map_to_screen(1, 1, 4, sx, sy));  // no mask yet
    m.update(0.0);  // draws nothing without a mask
}

TEST_F(MaskedTest, TheDrawSetsTheStagesAndResetsTheTransform) {
    radar->set_angle(kPi / 2);
    radar->takt(0.0f, 0);
    // Cleared after takt so that the log holds only what update itself calls.
    platform::d3d9null::call_log().clear();
    radar->update(0.0);
    const std::vector<std::string>& log = platform::d3d9null::call_log();
    // Finds the first entry at or after from that begins with the prefix, or -1. Prefixes allow
    // for arguments that cannot be known beforehand, such as the texture in SetTexture.
    auto index_of = [&](const std::string& prefix, std::size_t from = 0) {
        for (std::size_t i = from; i < log.size(); ++i)
            if (log[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
        return -1L;
    };
    const long draw = index_of("DrawPrimitive");
    ASSERT_GE(draw, 0);
    // Before the quad: the count-2 transform of stage 0, the mask's alpha
    // selected on stage 1 from its texture, both stages on coordinate set 0.
    for (const char* state : {"SetTransform(16)", "SetTextureStageState(0, 24, 0x2)", "SetTextureStageState(1, 5, 0x2)",
                              "SetTextureStageState(1, 4, 0x2)", "SetTextureStageState(1, 11, 0x0)",
                              "SetTexture(1, "}) {
        // A missing call gives -1, which would pass the order check below, so its presence is
        // tested first.
        EXPECT_GE(index_of(state), 0) << state;
        EXPECT_LT(index_of(state), draw) << state;
    }
    // After it: stage 0 untransformed, stage 1 on its own set again.
    EXPECT_GT(index_of("SetTextureStageState(0, 24, 0x0)", static_cast<std::size_t>(draw)), draw);
    // The search starts at the draw, so a call made only before it does not count.
    EXPECT_GT(index_of("SetTextureStageState(1, 11, 0x1)", static_cast<std::size_t>(draw)), draw);
}

// Answers the point it was given; counts the draws of its attached box.
class icon_c : public gui_picture_gt_c {
public:
    // The base constructor looks both indices up in the icon tables, so these must be set before
    // an icon is made.
    icon_c(std::int32_t size, std::int32_t texture) : gui_picture_gt_c(size, texture) {}
    bool get_screen_point(float& out_x, float& out_y) override {
        out_x = px;
        out_y = py;
        return shown;
    }
    bool shown = true;
    float px = 0, py = 0;
};

class counted_c : public gui_frameobject_c {
public:
    void update(double) override { ++draws; }
    int draws = 0;
};

TEST_F(MaskedTest, MinimapPicturesDrawWhereTheirSubclassSays) {
    const std::uint32_t sizes[5] = {8, 12, 16, 20, 24};
    const char* const names[5] = {"btn_ok.png", "half.png", "corner.png", "btn_ok.png", "half.png"};
    // The globals point at arrays local to this test, which is why they are set back to null at
    // its end.
    gui_map_icon_sizes() = sizes;
    gui_map_icon_names() = names;
    struct case_s {
        std::int32_t size, texture;
        float side;
        const char* name;
    };
    // Size index 1 gives side 12. Indices past the five entries are accepted: size 5 gives side 0,
    // and texture 7 an empty name.
    for (const case_s& c : {case_s{1, 2, 12, "corner.png"}, case_s{5, 0, 0, "btn_ok.png"}, case_s{4, 7, 24, ""}}) {
        icon_c icon(c.size, c.texture);
        EXPECT_EQ(icon.w, c.side) << c.size;
        EXPECT_EQ(icon.h, c.side) << c.size;
        EXPECT_EQ(icon.texture_name(), c.name) << c.texture;
    }
    icon_c icon(1, 0);
    icon.set_owner_frame(frame.get());
    auto* box = new counted_c;
    icon.attach_object(box, 0, 0, false);
    icon.px = 100;
    icon.py = 50;
    const int before = platform::d3d9null::count_calls("DrawPrimitive");
    icon.update(0.0);
    // The point is the icon's centre: with side 12, (100, 50) puts the corner at (94, 44).
    EXPECT_EQ(std::vector<float>({icon.x, icon.y}), std::vector<float>({94, 44}));
    EXPECT_GT(platform::d3d9null::count_calls("DrawPrimitive"), before);
    EXPECT_EQ(box->draws, 1);
    icon.shown = false;
    // Moved so that a position wrongly taken over would show, as x = 294.
    icon.px = 300;
    const int drawn = platform::d3d9null::count_calls("DrawPrimitive");
    icon.update(0.0);
    EXPECT_EQ(platform::d3d9null::count_calls("DrawPrimitive"), drawn);
    EXPECT_EQ(icon.x, 94.0f);  // left where it was
    // The attached box is updated even when the icon itself is not drawn.
    EXPECT_EQ(box->draws, 2);
    gui_map_icon_sizes() = nullptr;
    gui_map_icon_names() = nullptr;
}

}  // namespace gui_masked_picture_test
