// The radar and the check button drawn on the OpenGL renderer (Mesa's
// llvmpipe without a window system) from the sample data: the map through
// the circular mask, turned a quarter and zoomed twice (the background
// stays outside the circle, the turn shows on the map's colour ramps), and
// the switch in both states; a reference picture of the radar is kept
// beside this test (made again only with ULM_UPDATE_GOLDEN=1).
#include "engine/gui/gui_button_check.h"
#include "engine/gui/gui_combobox.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_resizing_picture.h"
#include "engine/gui/gui_masked_picture.h"
#include "engine/qvt/render/render_ops.h"
#include "tests/engine/gui/gui_golden.h"
#include "tests/engine/gui/gui_picture_fixture.h"
#include "tests/engine/qvt/render/draw_gl_fixture.h"

#include <array>
#include <filesystem>

namespace gui_radar_gl_test {

using namespace platform;
namespace null = platform::d3d9null;

constexpr std::uint32_t kBackground = 0x203040u;

class RadarGlTest : public gui_test::PictureFixture<draw_gl_fixture::DrawGlFixture> {
protected:
    void SetUp() override {
        DrawGlFixture::SetUp();
        folder.copy_sample();
        for (const char* f : {"radar_map.png", "radar_mask.png"})
            std::filesystem::copy_file(std::string(ULM_SAMPLE_INTERFACE) + "/" + f, folder.root + "/" + f);
        ASSERT_TRUE(folder.start_files());
        const RenderMode_t* m = RenderGetVideoMode();
        gui_set_virtual_resolution(m->viewWidth, m->viewHeight);
        gui_update_projection();
        gui_texture_manager_c::start(false);
    }
    void TearDown() override {
        finish();
        DrawGlFixture::TearDown();
    }
    std::vector<std::uint8_t> draw(gui_frameobject_c& control) {
        RenderClear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u | kBackground, 1.0f, 0);
        control.update(0.0);
        return null::read_back(back_);
    }
    static int red(std::uint32_t p) { return static_cast<int>((p >> 16) & 255); }
    static int green(std::uint32_t p) { return static_cast<int>((p >> 8) & 255); }
};

TEST_F(RadarGlTest, TheMapTurnsAndZoomsInsideTheCircle) {
    gui_masked_picture_c radar;
    radar.set_owner_frame(frame.get());
    radar.set_position(40, 40);
    radar.set_size(64, 64);
    ASSERT_TRUE(radar.set_image("radar_map.png"));
    radar.set_mask("radar_mask.png");

    // Unturned: red grows to the right, green downwards.
    radar.takt(0.0f, 0);
    auto bytes = draw(radar);
    EXPECT_GT(red(pixelOf(bytes, 90, 72)), red(pixelOf(bytes, 56, 72)) + 100);
    EXPECT_GT(green(pixelOf(bytes, 72, 90)), green(pixelOf(bytes, 72, 56)) + 100);

    // A quarter turn and twice the zoom: the control's point (0.75, 0.5)
    // shows the map's (0.5, 0.625), its (0.5, 0.75) the map's (0.375, 0.5).
    radar.set_angle(1.5707964f);
    radar.set_zoom(2.0f);
    radar.takt(0.0f, 0);
    bytes = draw(radar);
    const std::uint32_t right = pixelOf(bytes, 88, 72), below = pixelOf(bytes, 72, 88);
    EXPECT_NEAR(red(right), 131, 14);
    EXPECT_NEAR(green(right), 164, 14);
    EXPECT_NEAR(red(below), 98, 14);
    EXPECT_NEAR(green(below), 131, 14);
    // Outside the circle and outside the control: the background.
    for (const auto& [px, py] : {std::pair<UINT, UINT>{41, 41}, {102, 41}, {41, 102}, {102, 102}, {30, 72}, {110, 72}})
        EXPECT_EQ(pixelOf(bytes, px, py), kBackground) << px << "," << py;

    // A later picture is not transformed: the stage states went back.
    gui_picture_c* after = add_picture(120, 40, 64, 32);
    ASSERT_TRUE(after->SetTextureByName("btn_ok.png", true, false));
    RenderClear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u | kBackground, 1.0f, 0);
    radar.update(0.0);
    after->update(0.0);
    const auto both = null::read_back(back_);
    // The button image's ramp runs from red at the top to blue at the bottom.
    EXPECT_GT(red(pixelOf(both, 150, 42)), 150);
    EXPECT_LT(red(pixelOf(both, 150, 70)), 80);

    std::vector<std::uint32_t> seen(static_cast<std::size_t>(width_) * height_);
    for (UINT y = 0; y < height_; ++y)
        for (UINT x = 0; x < width_; ++x) seen[static_cast<std::size_t>(y) * width_ + x] = 0xFF000000u | pixelOf(bytes, x, y);
    gui_test::expect_like_golden("radar.png", seen, width_, height_);
}

TEST_F(RadarGlTest, TheSwitchShowsItsCheckedPictures) {
    gui_button_check_c music;
    music.set_owner_frame(frame.get());
    music.size_to(64, 32);
    music.set_position(40, 40);
    music.picture(gui_button_c::STATE_NORMAL).SetTextureByName("btn_ok.png", true, false);
    // The checked picture fills only the top-left quarter of the switch.
    music.checked_picture(gui_button_c::STATE_NORMAL).SetTextureByName("half.png", true, false);
    music.checked_picture(gui_button_c::STATE_NORMAL).size_to(64, 32);
    auto bytes = draw(music);
    EXPECT_NE(pixelOf(bytes, 90, 66), kBackground);  // bottom right: the whole button image
    EXPECT_NE(pixelOf(bytes, 45, 45), kBackground);
    music.set_checked(true);
    bytes = draw(music);
    EXPECT_EQ(pixelOf(bytes, 90, 66), kBackground);
    EXPECT_NE(pixelOf(bytes, 45, 45), kBackground);
}

TEST_F(RadarGlTest, AnOpenComboBoxShowsItsPanelAndTheSelectedRow) {
    const std::array<resize_style_s, 5> saved = gui_resize_styles();
    resize_style_s& style = gui_resize_styles()[1];
    for (std::string& name : style.names) name = "corner.png";
    style.names[resize_style_s::BG_TOP].clear();
    style.x_offset = style.y_offset = 3;
    auto* combo = new gui_combobox_c(1);
    combo->set_owner_frame(frame.get());
    combo->set_name("maps");
    combo->set_position(40, 40);
    combo->set_size(200, 20);
    frame->add_object(combo, true);
    combo->list_offset_x = 4;
    combo->list_item_width = 200;
    combo->list_item_height = 20;
    combo->list_items_highliter = "btn_ok.png";
    combo->add_item(u"North", "north", 1, false);
    combo->add_item(u"South", "south", 2, false);
    combo->select(0);
    combo->open_list();
    RenderClear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u | kBackground, 1.0f, 0);
    frame->update(0.0f);
    const auto bytes = null::read_back(back_);
    // The selected row's highlight (the red-topped button ramp) at its row,
    // none on the second row, nothing below the panel.
    EXPECT_GT(red(pixelOf(bytes, 200, 62)), 150);
    EXPECT_LT(red(pixelOf(bytes, 200, 82)), 100);
    int below = 0;
    for (UINT y = 110; y < 140; ++y)
        for (UINT x = 30; x < 260; ++x)
            if (pixelOf(bytes, x, y) != kBackground) ++below;
    EXPECT_EQ(below, 0);
    combo->close_list();
    gui_resize_styles() = saved;
}

}  // namespace gui_radar_gl_test
