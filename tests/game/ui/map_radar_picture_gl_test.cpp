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
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_slider.h"
#include "engine/servlib/storage/storage.h"
#include "game/camera/game_controllers.h"
#include "tests/engine/gui/gui_golden.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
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
    // The core's current hero atom: set (null: the rig's own again).
    void set_hero_atom(atom_c* atom) { core->hero_atom = atom != nullptr ? atom : hero_atom_.get(); }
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

// A one-colour RGBA picture.
std::string hud_solid_png(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> rows;
    for (std::uint32_t i = 0; i < w * h; ++i) rows.insert(rows.end(), {r, g, b, 0xFF});
    const std::vector<std::uint8_t> png = bitmap_test::encode_png(w, h, PNG_COLOR_TYPE_RGBA, 8, rows);
    return {png.begin(), png.end()};
}

// The whole HUD: the turned radar of the rig above and the hero's bars
// (30 of 100 "mana", 25 of 50 "rage", half the experience limit) of the
// session's hero.
class hud_picture_rig_c final : public MapRadar {
public:
    void TestBody() override {}
    void up() { MapRadar::SetUp(); }
    void down() { MapRadar::TearDown(); }
    game_form_map_c* open_full(float yaw) {
        add("mana4_full.png", hud_solid_png(8, 20, 0x20, 0x40, 0xFF));
        add("mana4_empty.png", hud_solid_png(8, 20, 0x40, 0x40, 0x40));
        add("rage1_full.png", hud_solid_png(8, 20, 0xFF, 0x30, 0x20));
        add("rage1_empty.png", hud_solid_png(8, 20, 0x40, 0x40, 0x40));
        add("lvl_progressbar03.png", hud_solid_png(60, 6, 0x30, 0xE0, 0x30));
        add("radar_fieldmap.png", halves_png(64));
        add("radar_mask.png", opaque_png(16));
        game_config().RotateRadar = true;
        game_form_map_c* map = start_radar(false, "30");
        if (map == nullptr || map->radar() == nullptr) return map;
        const std::string text = "mana {\nlimit=100\n}\nrage {\nlimit=50\n}\nexperience {\nlimit=1000\n}\n";
        items_.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false);
        army_install_item_templates();
        templates_ = std::make_unique<game_session_c>();
        templates_->load_items(&items_);
        logic_unit_c* hero =
            session_->registry.insert_unit(std::make_unique<logic_unit_c>(&session_->registry, "hero"));
        session_->hero = hero;
        hero->item_count_change_by_name("mana", 30);
        hero->item_count_change_by_name("rage", 25);
        hero->item_count_change_by_name("experience", 500);
        map->refresh_hero_panel();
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

class MapHudFullPictureGl : public GlPictureFixture<hud_picture_rig_c> {
protected:
    MapHudFullPictureGl() : GlPictureFixture(1024, 768) {}
};

bool hud_is_blue(std::uint32_t c) { return (c & 0xFF) > 0xC0 && ((c >> 16) & 0xFF) < 0x30; }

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

// A hero atom whose definition gives "radar_radius" 8.
struct scout_atom_s {
    static servlib::storage_folder_c* definition_with_radius() {
        auto* definition = new servlib::storage_folder_c("scout");
        auto* main = new servlib::storage_folder_c("main");
        main->add(new servlib::storage_float_c("radar_radius", 8.0f));
        definition->add(main);
        return definition;
    }
    static atom_create_params_s params_of(servlib::storage_folder_c& definition) {
        atom_create_params_s params;
        params.definition = &definition;
        return params;
    }
    std::unique_ptr<servlib::storage_folder_c> definition{definition_with_radius()};
    worldtest::test_atom_c atom{params_of(*definition), 1};
};

// The whole map HUD in one picture: the bars and the turned radar drawn
// together. The mana bar's fill covers 30 % of its rectangle (within a
// pixel), the radar still covers its own, and the screen's upper-left
// quarter, where both stand, matches its reference.
// The zoom follows the hero atom's "radar_radius" (16 when its definition
// gives none): another hero atom with 8 halves the image share shown, the
// first one back restores it.
TEST_F(MapRadarPictureGl, TheZoomFollowsAnotherHeroAtomsRadius) {
    game_form_map_c* map = rig_.open_turned(0.6f);
    ASSERT_NE(map, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    gui_masked_picture_c* radar = map->radar();
    ASSERT_NE(radar, nullptr);
    ASSERT_NE(radar->image(), nullptr);
    const float scale16 = 1.0f / (0.5f * 575.0f * 575.0f / (511.0f * 16.0f));
    EXPECT_FLOAT_EQ(radar->scale_x(), scale16);
    scout_atom_s scout_atom;
    worldtest::test_atom_c& scout = scout_atom.atom;
    rig_.set_hero_atom(&scout);
    map->update_minimap();
    EXPECT_FLOAT_EQ(radar->scale_x(), scale16 / 2.0f);
    rig_.set_hero_atom(nullptr);
    map->update_minimap();
    EXPECT_FLOAT_EQ(radar->scale_x(), scale16);
}

// The radar keeps its centre and zoom while what they come from stays: a
// run of updates, each after one change (or none), must leave the radar,
// the pointer and the compass as the whole computation from that moment's
// inputs gives them.
TEST_F(MapRadarPictureGl, EachUpdateLeavesTheStateOfTheWholeComputation) {
    game_form_map_c* map = rig_.open_turned(0.6f);
    ASSERT_NE(map, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    gui_masked_picture_c* radar = map->radar();
    ASSERT_NE(radar, nullptr);
    ASSERT_NE(radar->image(), nullptr);
    auto* controller = dynamic_cast<CamCtl_LookAtLocalHero_c*>(CameraGetActive()->GetController());
    ASSERT_NE(controller, nullptr);
    scout_atom_s scout_atom;
    worldtest::test_atom_c& scout = scout_atom.atom;
    float radius = 16.0f;
    using step_s = radar_step_s;
    const std::vector<step_s> steps = {
        {"nothing", [] {}},
        {"nothing again", [] {}},
        {"the camera turns", [&] { controller->yaw = 1.1f; }},
        {"the hero walks along x", [&] { g_core->hero_spot[0] = 100.0f; }},
        {"the hero walks along z", [&] { g_core->hero_spot[2] = 50.0f; }},
        {"another border", [&] { g_core->minimap_border = 3; }},
        {"the map grows", [&] { rig_.map_->landscape().resize(40, 20); }},
        {"a hero atom with radius 8", [&] {
             rig_.set_hero_atom(&scout);
             radius = 8.0f;
         }},
        {"the first hero atom again", [&] {
             rig_.set_hero_atom(nullptr);
             radius = 16.0f;
         }},
        {"the picture loaded again, centred", [&] { radar->set_image("radar_fieldmap.png"); }},
        {"the minimap set up again", [&] { map->setup_minimap(); }},
        {"the camera turns back", [&] { controller->yaw = 0.6f; }},
    };
    for (const step_s& step : steps) {
        SCOPED_TRACE(step.change);
        step.make();
        map->update_minimap();
        const std::int32_t w = rig_.map_->landscape().size_x(), h = rig_.map_->landscape().size_y();
        float u = 0, v = 0, side = 0;
        map_screen::radar_point(w, h, g_core->minimap_border, g_core->hero_spot[0], g_core->hero_spot[2], u, v, side);
        const float inner = 16.0f * static_cast<float>(std::max(w, h)) - 1.0f;
        EXPECT_FLOAT_EQ(radar->centre_u(), u / side);
        EXPECT_FLOAT_EQ(radar->centre_v(), v / side);
        EXPECT_FLOAT_EQ(radar->scale_x(), 1.0f / (0.5f * side * side / (inner * radius)));
        EXPECT_FLOAT_EQ(radar->scale_y(), radar->scale_x());
        EXPECT_FLOAT_EQ(radar->angle(), controller->yaw);
        EXPECT_FLOAT_EQ(map->radar_pointer()->angle(), -controller->yaw + kPi);
        EXPECT_FLOAT_EQ(map->compass()->angle(), -controller->yaw - 30.0f * kPi / 180.0f);
        EXPECT_TRUE(shown(map, "radar"));
        EXPECT_FALSE(shown(map, "minimap_zaglushka"));
    }
}


TEST_F(MapHudFullPictureGl, TheBarsAndTheTurnedRadarDrawTogether) {
    game_form_map_c* map = rig_.open_full(0.6f);
    ASSERT_NE(map, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(map->radar(), nullptr);
    EXPECT_FLOAT_EQ(map->radar()->angle(), 0.6f);
    gui_filler_c* mana = map->mana_bar();
    ASSERT_NE(mana, nullptr);
    ASSERT_NE(mana->second(), nullptr);
    ASSERT_EQ(map->mana_shown.value, 30);
    ASSERT_EQ(map->mana_shown.maximum, 100);
    const rect_s bar = on_screen(*map, *mana->second());
    const rect_s radar = on_screen(*map, *map->radar());
    ASSERT_GT(bar.y1 - bar.y0, 10.0f);

    const std::vector<std::uint32_t> px = draw(*map);
    const auto at = [&](int x, int y) { return px[static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(x)]; };
    const int column = static_cast<int>(std::floor((bar.x0 + bar.x1) / 2.0f));
    int blue = 0;
    for (int y = static_cast<int>(std::floor(bar.y0)); y < static_cast<int>(std::ceil(bar.y1)); ++y)
        blue += hud_is_blue(at(column, y));
    EXPECT_NEAR(static_cast<float>(blue), 0.3f * (bar.y1 - bar.y0), 1.0f);
    std::uint32_t lit = 0, area = 0;
    for (int y = static_cast<int>(std::floor(radar.y0)); y < static_cast<int>(std::ceil(radar.y1)); ++y)
        for (int x = static_cast<int>(std::floor(radar.x0)); x < static_cast<int>(std::ceil(radar.x1)); ++x) {
            ++area;
            lit += at(x, y) != 0;
        }
    EXPECT_GT(lit, area / 2) << "the radar covers its rectangle";
    // Both stand in the upper-left quarter the reference holds.
    ASSERT_LT(radar.x1, 512.0f);
    ASSERT_LT(radar.y1, 384.0f);
    const std::uint32_t cw = 512, ch = 384;
    std::vector<std::uint32_t> argb;
    argb.reserve(static_cast<std::size_t>(cw) * ch);
    for (std::uint32_t y = 0; y < ch; ++y)
        for (std::uint32_t x = 0; x < cw; ++x) argb.push_back(0xFF000000u | at(static_cast<int>(x), static_cast<int>(y)));
    gui_test::expect_like_golden("map_hud_full.png", argb, cw, ch);
}

}  // namespace uitest
