// The adventure-map screen over a real map location of 32 x 16 tiles with
// a border of 2: the hero atom at (0, 0), a "bigmaps" entry that turns the
// map's radar, and cameras whose controller is a wanted class at a set yaw.
#pragma once

#include "tests/game/ui/map_fixture.h"

#include "engine/qvt/camera/camera.h"
#include "engine/qvt/camera/camera_registry.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "game/location/location_map.h"
#include "tests/engine/servlib/bitmap_test_tools.h"
#include "tests/game/atoms/client_fixture.h"

#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace uitest {

inline constexpr float kPi = std::numbers::pi_v<float>;

class radar_session_c final : public session_port_c {
public:
    lu_storage_c* units() override { return &registry; }
    logic_unit_c* get_hero_lu() override { return hero; }
    game_location_c* current_location() const override { return location; }
    const char* current_location_name() const override { return "fieldmap"; }

    lu_storage_c registry;
    game_location_c* location = nullptr;
    logic_unit_c* hero = nullptr;
};

inline std::string radar_png() {
    const std::vector<std::uint8_t> rows(16 * 16 * 4, 0x80);
    const std::vector<std::uint8_t> png = bitmap_test::encode_png(16, 16, PNG_COLOR_TYPE_RGBA, 8, rows);
    return {png.begin(), png.end()};
}

class MapRadar : public MapScreen {
public:
    void TearDown() override {
        CameraResetAll();
        game_config().RotateRadar = false;
        game_config().disable_3d_mainpanel = false;
        if (core != nullptr) {
            core->hero_atom = nullptr;
            core->minimap_border = 0;
        }
        hero_atom_.reset();
        map_.reset();
        MapScreen::TearDown();
    }
    // The screen over the 40 x 20 map with the hero at (0, 0); "bigmaps"
    // turns the map's radar by `angle` degrees.
    game_form_map_c* start_radar(bool picture, const char* angle = "90") {
        if (picture) add("radar_fieldmap.png", radar_png());
        UI_Game_c& ui = start();
        ui_ = &ui;
        const std::string maps = std::string("bigmaps {\nfieldmap {\nangle=") + angle + "\n}\n}\n";
        game_config().config_table().load_from_buffer(maps.data(), static_cast<std::uint32_t>(maps.size()), true);
        session_ = new radar_session_c();
        core->session.reset(session_);
        map_ = clienttest::make_map();
        map_->landscape().resize(32, 16);
        session_->location = map_.get();
        core->minimap_border = 2;
        make_hero_atom();
        core->hero_spot[0] = core->hero_spot[2] = 0.0f;
        return open_map(ui);
    }
    // A camera whose controller is the wanted class, turned by the yaw.
    template <class T>
    void install_camera(float yaw) {
        CameraResetAll();
        auto* camera = new Camera_c("main");
        ASSERT_TRUE(CameraAdd(camera));
        ASSERT_TRUE(CameraActivate("main", 0.0));
        T* controller = T::CreateForLoad();
        controller->yaw = yaw;
        camera->SetController(controller);
    }

    UI_Game_c* ui_ = nullptr;
    radar_session_c* session_ = nullptr;
    std::unique_ptr<game_location_map_c> map_;
};

// One step of a run of updates: what changes before it.
struct radar_step_s {
    const char* change;
    std::function<void()> make;
};

inline bool shown(game_form_map_c* map, const char* name) {
    gui_frameobject_c* c = map->find_control(name);
    return c != nullptr && c->visible();
}

}  // namespace uitest
