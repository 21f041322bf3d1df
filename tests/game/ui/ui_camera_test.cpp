// The game UI's cameras with the game cameras installed as the game does:
// a location switch makes the "default" camera of the location (or keeps a
// tracker run's camera), and the UI's loader table reads the camera records.
#include "engine/qvt/camera/camera.h"
#include "engine/qvt/camera/camera_registry.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_location.h"
#include "game/camera/camera_records.h"
#include "game/camera/game_camera_install.h"
#include "game/camera/game_controllers.h"
#include "game/camera/tracker.h"
#include "game/core/screen_port.h"
#include "game/core/session_port.h"
#include "tests/game/ui/ui_fixture.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

class ui_camera_session_c final : public session_port_c {
public:
    game_location_c* current_location() const override { return location; }
    game_location_c* location = nullptr;
};

class ui_camera_screen_c final : public screen_port_c {
public:
    screen_camera_ptr create_camera(const char* name, float) override {
        return screen_camera_ptr(new Camera_c(name), [](Camera_c* camera) { delete camera; });
    }
};

class UiCameraTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        CameraResetAll();
        set_screen_port(&screen_);
        game_camera_install();
        // Some other camera is active before the switch.
        ASSERT_TRUE(CameraAdd(new Camera_c("main")));
        ASSERT_TRUE(CameraActivate("main", 0.0));
    }
    void TearDown() override {
        core->session.reset();
        CameraResetAll();
        game_camera_uninstall();
        set_screen_port(nullptr);
        UiTest::TearDown();
    }
    UI_Game_c& start() { return start_ui(config("arena {\nform=arena\n}\n")); }
    void enter(game_location_c* location) {
        auto session = std::make_unique<ui_camera_session_c>();
        session->location = location;
        core->session = std::move(session);
    }
    static std::string active_name() {
        Camera_c* camera = CameraGetActive();
        return camera != nullptr ? camera->GetName() : "";
    }
    template <class T>
    static T* active_controller() {
        Camera_c* camera = CameraGetActive();
        return camera != nullptr ? dynamic_cast<T*>(camera->GetController()) : nullptr;
    }

    ui_camera_screen_c screen_;
};

TEST_F(UiCameraTest, ALocationSwitchOrACutSceneEndMakesTheDefaultCameraOfTheLocation) {
    UI_Game_c& ui = start();
    // A map (no arena): the hero-follow camera.
    ui.set_flag_bits(game_ui_port_c::kSwitchingFlag, true);
    ui.set_flag_bits(UI_Game_c::kDiscardEffects, false);
    ui.on_location_switch(false);
    EXPECT_EQ(active_name(), "default");
    EXPECT_NE(active_controller<CamCtl_LookAtLocalHero_c>(), nullptr);
    EXPECT_EQ(CameraFind("main"), nullptr);  // the registry was emptied
    EXPECT_TRUE(ui.is_form_open("map"));
    EXPECT_EQ(ui.flags() & (game_ui_port_c::kSwitchingFlag | game_ui_port_c::kTrackerCameraFlag), 0u);
    EXPECT_NE(ui.flags() & UI_Game_c::kDiscardEffects, 0u);

    // An arena: a new "default" camera with the battle camera.
    Camera_c* map_camera = CameraGetActive();
    auto arena = std::make_unique<game_location_arena_c>(nullptr);
    arena->camera.dist = 12.0f;
    arena->camera.min_dist = 5.0f;
    arena->camera.max_dist = 40.0f;
    arena->camera.z_near = 1.5f;
    arena->camera.z_far = 300.0f;
    enter(arena.get());
    ui.on_location_switch(true);
    EXPECT_EQ(active_name(), "default");
    auto* battle = active_controller<CamCtl_Arena_c>();
    ASSERT_NE(battle, nullptr);
    EXPECT_FLOAT_EQ(battle->home_dist, 12.0f);
    EXPECT_FLOAT_EQ(battle->GetCamera()->GetNear(), 1.5f);
    EXPECT_FALSE(CameraIsRegistered(map_camera));
    EXPECT_TRUE(ui.is_form_open("arena"));

    // The end of a cut-scene that asks for the normal view on the map
    // again: the hero-follow camera replaces whatever the scene left.
    core->session.reset();
    ASSERT_TRUE(CameraAdd(new Camera_c(kTrackerCameraName)));
    ASSERT_TRUE(CameraActivate(kTrackerCameraName, 0.0));
    ui.restore_normal_view();
    EXPECT_EQ(active_name(), "default");
    EXPECT_NE(active_controller<CamCtl_LookAtLocalHero_c>(), nullptr);
    EXPECT_EQ(CameraFind(kTrackerCameraName), nullptr);
}

TEST_F(UiCameraTest, ASwitchDuringATrackerRunKeepsTheTrackerCamera) {
    UI_Game_c& ui = start();
    ASSERT_TRUE(CameraAdd(new Camera_c(kTrackerCameraName)));
    // Asked to keep the tracker camera: it is selected again, nothing made.
    ui.set_flag_bits(game_ui_port_c::kTrackerCameraFlag, true);
    ui.on_location_switch(false);
    EXPECT_EQ(active_name(), kTrackerCameraName);
    EXPECT_EQ(CameraFind("default"), nullptr);  // nothing was made
    EXPECT_EQ(ui.flags() & game_ui_port_c::kTrackerCameraFlag, 0u);
    EXPECT_TRUE(ui.is_form_open("map"));
    // Not asked: the default camera replaces it.
    ui.on_location_switch(false);
    EXPECT_EQ(active_name(), "default");
    // Asked, but the tracker camera is gone: the default camera all the same.
    CameraResetAll();
    ui.set_flag_bits(game_ui_port_c::kTrackerCameraFlag, true);
    ui.on_location_switch(false);
    EXPECT_EQ(active_name(), "default");
    EXPECT_EQ(ui.flags() & game_ui_port_c::kTrackerCameraFlag, 0u);
}

TEST_F(UiCameraTest, TheLoaderTableReadsTheCameraRecords) {
    UI_Game_c& ui = start();
    ASSERT_NE(ui.find_loader("cam_ar"), nullptr);
    ASSERT_NE(ui.find_loader("cam_lah"), nullptr);
    // A hero record from a save makes the hero-follow camera with its view.
    hero_camera_record_s record;
    record.params.set_defaults();
    record.params.dist = 7.0f;
    record.yaw = 1.25f;
    record.pitch = 0.5f;
    record.fov = 0.9f;
    servlib::storage_folder_c save("save");
    record.save(save);
    ASSERT_TRUE(ui.apply_records(save, true));
    EXPECT_EQ(active_name(), "default");
    auto* hero = active_controller<CamCtl_LookAtLocalHero_c>();
    ASSERT_NE(hero, nullptr);
    EXPECT_FLOAT_EQ(hero->params.dist, 7.0f);
    EXPECT_FLOAT_EQ(hero->yaw, 1.25f);

    // A short battle record is refused and the camera kept.
    const std::vector<std::uint8_t> bytes(107, 0);
    servlib::storage_folder_c bad("save");
    bad.add(new servlib::storage_file_c("cam_ar", bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    EXPECT_FALSE(ui.apply_records(bad, true));
    EXPECT_EQ(active_controller<CamCtl_LookAtLocalHero_c>(), hero);
}

}  // namespace
