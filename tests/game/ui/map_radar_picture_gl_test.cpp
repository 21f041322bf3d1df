// The adventure-map screen's radar drawn on the OpenGL renderer (Mesa's
// llvmpipe without a window system) with "RotateRadar" on and the hero
// camera at a set yaw: the radar takes the camera's yaw, the pointer and
// the compass turn against it, the hero's map point shows at the middle of
// the radar's rectangle as the frame tree holds it, and the picture matches
// a reference kept beside the test (made again only with
// ULM_UPDATE_GOLDEN=1).
#include "tests/game/ui/map_radar_fixture.h"
#include "tests/game/ui/gl_picture_fixture.h"

#include "engine/gui/gui_masked_picture.h"
#include "game/camera/game_controllers.h"
#include "tests/engine/gui/gui_golden.h"

#include <cmath>
#include <string>
#include <vector>

namespace uitest {

namespace {

// Left half red, right half blue, so that a turn shows.
std::string halves_png(std::uint32_t side) {
    std::vector<std::uint8_t> rows;
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x) {
            const bool left = x < side / 2;
            rows.insert(rows.end(), {static_cast<std::uint8_t>(left ? 0xE0 : 0x20), 0x20,
                                     static_cast<std::uint8_t>(left ? 0x20 : 0xE0), 0xFF});
        }
    const std::vector<std::uint8_t> png = bitmap_test::encode_png(side, side, PNG_COLOR_TYPE_RGBA, 8, rows);
    return {png.begin(), png.end()};
}

std::string opaque_png(std::uint32_t side) {
    const std::vector<std::uint8_t> rows(static_cast<std::size_t>(side) * side * 4, 0xFF);
    const std::vector<std::uint8_t> png = bitmap_test::encode_png(side, side, PNG_COLOR_TYPE_RGBA, 8, rows);
    return {png.begin(), png.end()};
}

class radar_picture_rig_c final : public MapRadar {
public:
    void TestBody() override {}
    void up() { MapRadar::SetUp(); }
    void down() { MapRadar::TearDown(); }
    game_form_map_c* open_turned(float yaw) {
        add("radar_fieldmap.png", halves_png(64));
        add("radar_mask.png", opaque_png(16));
        game_config().RotateRadar = true;
        game_form_map_c* map = start_radar(false, "30");
        if (map == nullptr || map->radar() == nullptr) return map;
        // The hero stands on the picture's middle line, where the halves meet.
        core->hero_spot[0] = 255.5f;
        map->setup_minimap();
        map->radar()->set_mask("radar_mask.png");
        install_camera<CamCtl_LookAtLocalHero_c>(yaw);
        map->update_minimap();
        map->radar()->takt(0.0f, 0);
        return map;
    }
};

class MapRadarPictureGl : public GlPictureFixture<radar_picture_rig_c> {
protected:
    MapRadarPictureGl() : GlPictureFixture(1024, 768) {}
};

}  // namespace

TEST_F(MapRadarPictureGl, TheRadarTurnsWithTheHeroCamera) {
    game_form_map_c* map = rig_.open_turned(0.6f);
    ASSERT_NE(map, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    gui_masked_picture_c* radar = map->radar();
    ASSERT_NE(radar, nullptr);
    ASSERT_NE(radar->image(), nullptr) << "the location's radar picture loads";
    EXPECT_FLOAT_EQ(radar->angle(), 0.6f);
    EXPECT_FLOAT_EQ(map->radar_pointer()->angle(), -0.6f + kPi);
    EXPECT_FLOAT_EQ(map->compass()->angle(), -0.6f - 30.0f * kPi / 180.0f);
    EXPECT_FLOAT_EQ(radar->scale_x(), 1.0f / (0.5f * 575.0f * 575.0f / (511.0f * 16.0f)));
    EXPECT_TRUE(shown(map, "radar"));
    EXPECT_FALSE(shown(map, "minimap_zaglushka"));
    // The hero's map point shows at the middle of the radar's rectangle.
    float u = 0, v = 0, side = 0;
    ASSERT_TRUE(game_form_map_c::radar_map_point(255.5f, 0.0f, u, v, side));
    EXPECT_FLOAT_EQ(radar->centre_u(), 0.5f);
    float sx = 0, sy = 0;
    EXPECT_TRUE(radar->map_to_screen(u, v, side, sx, sy));
    EXPECT_NEAR(sx, radar->x + radar->w * 0.5f, 1e-3f);
    EXPECT_NEAR(sy, radar->y + radar->h * 0.5f, 1e-3f);

    const std::vector<std::uint32_t> px = draw(*map);
    const rect_s box = on_screen(*map, *radar);
    const std::uint32_t x0 = static_cast<std::uint32_t>(std::floor(box.x0));
    const std::uint32_t y0 = static_cast<std::uint32_t>(std::floor(box.y0));
    const std::uint32_t cw = static_cast<std::uint32_t>(std::ceil(box.x1)) - x0;
    const std::uint32_t ch = static_cast<std::uint32_t>(std::ceil(box.y1)) - y0;
    std::vector<std::uint32_t> argb;
    std::uint32_t lit = 0;
    for (std::uint32_t y = y0; y < y0 + ch; ++y)
        for (std::uint32_t x = x0; x < x0 + cw; ++x) {
            const std::uint32_t c = px[static_cast<std::size_t>(y) * width_ + x];
            lit += c != 0;
            argb.push_back(0xFF000000u | c);
        }
    EXPECT_GT(lit, cw * ch / 2) << "the radar covers its rectangle";
    gui_test::expect_like_golden("map_radar.png", argb, cw, ch);
}

}  // namespace uitest
