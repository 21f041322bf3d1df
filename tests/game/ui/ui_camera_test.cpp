// The game UI's cameras with the game cameras installed as the game does:
// a location switch makes the "default" camera of the location (or keeps a
// tracker run's camera), and the UI's loader table reads the camera records.
#include "engine/qvt/camera/camera.h"
#include "engine/qvt/camera/camera_registry.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_location.h"
#include "game/camera/camera_records.h"
#include "game/camera/game_camera_install.h"
#include "game/camera/game_controllers.h"
#include "game/camera/tracker.h"
#include "game/core/game_camera_port.h"
#include "game/core/screen_port.h"
#include "game/core/session_port.h"
#include "tests/game/ui/ui_fixture.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct ui_camera_fatal_s : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The bytes of a file record (empty for anything else).
std::vector<std::uint8_t> ui_camera_file_bytes(const servlib::storage_item_base_c* item) {
    if (item == nullptr || item->kind() != servlib::storage_kind_file) return {};
    std::uint32_t size = 0;
    const auto* data = static_cast<const std::uint8_t*>(static_cast<const servlib::storage_file_c*>(item)->get_data(size));
    return std::vector<std::uint8_t>(data, data + size);
}

std::string ui_camera_last_name(const servlib::storage_folder_c& tree) {
    return tree.count() > 0 ? tree.get(tree.count() - 1)->name().c_str() : "";
}

// Each record of a tree as its stored bytes, in order.
std::vector<std::pair<std::string, std::string>> ui_camera_record_bytes(const servlib::storage_folder_c& tree) {
    std::vector<std::pair<std::string, std::string>> out;
    for (std::uint32_t i = 0; i < tree.count(); ++i) {
        servlib::storage_folder_c one;
        one.add(tree.get(i)->clone());
        servlib::stream_output_memory_c<4096> stream;
        EXPECT_TRUE(one.save(stream, 0));
        out.emplace_back(tree.get(i)->name().c_str(),
                         std::string(reinterpret_cast<const char*>(stream.data()), stream.size()));
    }
    return out;
}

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
    // The map's camera is gone: a camera registered at its address can only
    // be the new one, made where the old one was freed.
    EXPECT_TRUE(!CameraIsRegistered(map_camera) || CameraGetActive() == map_camera);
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

TEST_F(UiCameraTest, TheSaveEndsWithTheActiveCamerasRecordAndALoadRestoresIt) {
    UI_Game_c& ui = start();
    game_camera_port_c& cameras = game_camera_port();

    // The hero-follow camera on the map: "cam_lah" after the UI's records.
    ui.on_location_switch(false);
    ASSERT_TRUE(cameras.set_hero_follow_view(0.75f, 0.6f, 11.0f));
    float yaw = 0, pitch = 0, dist = 0;
    ASSERT_TRUE(cameras.hero_follow_view(yaw, pitch, dist));
    servlib::storage_folder_c tree;
    ui.write_ui_records_back(tree);
    ASSERT_EQ(ui_camera_last_name(tree), "cam_lah");
    const servlib::storage_folder_c* hero_record = tree.find_folder("cam_lah");
    ASSERT_NE(hero_record, nullptr);
    const std::vector<std::uint8_t> d1 = ui_camera_file_bytes(hero_record->find_item("d1"));
    ASSERT_EQ(d1.size(), hero_camera_record_s::kD1Bytes);

    // Another view, then the save applied: the saved one is back, and a
    // second save writes the same state.
    ASSERT_TRUE(cameras.set_hero_follow_view(-1.0f, 0.3f, 20.0f));
    ASSERT_TRUE(ui.apply_records(tree, false));
    float yaw2 = 0, pitch2 = 0, dist2 = 0;
    ASSERT_TRUE(cameras.hero_follow_view(yaw2, pitch2, dist2));
    EXPECT_FLOAT_EQ(yaw2, yaw);
    EXPECT_FLOAT_EQ(pitch2, pitch);
    EXPECT_FLOAT_EQ(dist2, dist);
    servlib::storage_folder_c again;
    ui.write_ui_records_back(again);
    const servlib::storage_folder_c* hero_again = again.find_folder("cam_lah");
    ASSERT_NE(hero_again, nullptr);
    EXPECT_EQ(ui_camera_file_bytes(hero_again->find_item("d1")), d1);

    // The battle camera: "cam_ar" with the controller's own state.
    auto arena = std::make_unique<game_location_arena_c>(nullptr);
    arena->camera.dist = 12.0f;
    arena->camera.min_dist = 5.0f;
    arena->camera.max_dist = 40.0f;
    enter(arena.get());
    ui.on_location_switch(true);
    auto* battle = active_controller<CamCtl_Arena_c>();
    ASSERT_NE(battle, nullptr);
    // Values within the controller's bounds, which its first tick keeps.
    battle->dist = 17.5f;
    battle->pitch = 0.5f * (battle->min_pitch + battle->max_pitch);
    std::vector<std::uint8_t> expected;
    battle->WriteState(expected);
    servlib::storage_folder_c battle_tree;
    ui.write_ui_records_back(battle_tree);
    ASSERT_EQ(ui_camera_last_name(battle_tree), "cam_ar");
    EXPECT_EQ(ui_camera_file_bytes(battle_tree.find_item("cam_ar")), expected);
    // Loaded away from the arena (no placement laid over it), the new
    // controller saves the same bytes again.
    core->session.reset();
    battle->dist = 30.0f;
    ASSERT_TRUE(ui.apply_records(battle_tree, false));
    auto* loaded = active_controller<CamCtl_Arena_c>();
    ASSERT_NE(loaded, nullptr);
    // The record's distance, not the one the old controller was left with
    // (the new controller may sit where the old one was freed).
    EXPECT_FLOAT_EQ(loaded->dist, 17.5f);
    servlib::storage_folder_c battle_again;
    ui.write_ui_records_back(battle_again);
    EXPECT_EQ(ui_camera_file_bytes(battle_again.find_item("cam_ar")), expected);
}

TEST_F(UiCameraTest, ASaveWithoutAGameCameraAddsNothingOrStops) {
    UI_Game_c& ui = start();
    // No active camera at all: no camera record.
    CameraResetAll();
    servlib::storage_folder_c none;
    ui.write_ui_records_back(none);
    EXPECT_EQ(ui_camera_last_name(none), "ui");
    // An active camera driven by no game controller is a fatal stop.
    ASSERT_TRUE(CameraAdd(new Camera_c("main")));
    ASSERT_TRUE(CameraActivate("main", 0.0));
    FatalErrorHooks hooks;
    hooks.unwind = [](const char* text) { throw ui_camera_fatal_s(text); };
    SetFatalErrorHooks(hooks);
    servlib::storage_folder_c tree;
    try {
        ui.write_ui_records_back(tree);
        ADD_FAILURE() << "no fatal stop";
    } catch (const ui_camera_fatal_s& e) {
        EXPECT_EQ(std::string(e.what()).rfind("NULL pointer conversion: ui_game:", 0), 0u) << e.what();
    }
    SetFatalErrorHooks(FatalErrorHooks{});
}

TEST_F(UiCameraTest, TheUisRecordsWithTheCameraSurviveAFullLoadByteForByte) {
    UI_Game_c& ui = start();
    ui.on_location_switch(false);
    ASSERT_TRUE(game_camera_port().set_hero_follow_view(0.5f, 0.7f, 9.0f));
    uitest::fill_ui_save_state(ui);
    ui.set_flag_bits(game_ui_port_c::kAlwaysShowUnitInfo, true);
    servlib::storage_folder_c first;
    ASSERT_TRUE(ui.write_ui_records_front(first));
    ui.write_ui_records_back(first);

    ASSERT_TRUE(game_camera_port().set_hero_follow_view(-2.0f, 0.2f, 25.0f));
    ui.apply_records(first, true);
    servlib::storage_folder_c second;
    ASSERT_TRUE(ui.write_ui_records_front(second));
    ui.write_ui_records_back(second);

    // The same records in the same order, byte for byte, but the noise.
    auto a = ui_camera_record_bytes(first);
    auto b = ui_camera_record_bytes(second);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.front().first, "crap");
    EXPECT_EQ(a.back().first, "cam_lah");
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(b[i].first, a[i].first);
        if (a[i].first != "crap") EXPECT_EQ(b[i].second, a[i].second) << a[i].first;
    }
}

}  // namespace
