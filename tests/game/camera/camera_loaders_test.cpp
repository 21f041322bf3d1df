/*
 * Checks that camera records survive being saved, loaded and saved again, for the arena camera and
 * the one that looks at the local hero, and that records that are too short leave the current
 * camera alone. A typical test saves known values into a storage folder, changes some state, loads
 * the record and inspects the controller now on the camera named "default". Comparing the bytes of
 * a second save catches a field lost on the way in. A successful load may replace the controller,
 * so it is looked up again afterwards. The last test reads the default eye radius from config
 * text.
 */
#include "engine/servlib/storage/storage.h"
#include "game/camera/camera_records.h"
#include "game/camera/game_controllers.h"
#include "game/arena/arena_location.h"
#include "game/core/arena_camera_params.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "tests/game/camera/camera_fixture.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace {

class CameraLoadersTest : public camtest::CameraTest {
protected:
    // Gives null when there is no such camera or its controller is of another type. The find is
    // released at once, so the result is borrowed and lasts only as long as the camera keeps that
    // controller.
    template <class T>
    static T* default_controller() {
        Camera_c* camera = CameraFind("default");
        if (camera == nullptr) return nullptr;
        CameraRelease(camera);
        return dynamic_cast<T*>(camera->GetController());
    }
    static std::vector<std::uint8_t> bytes_of(const servlib::storage_item_base_c* item) {
        std::uint32_t size = 0;
        // The cast is unchecked, so the item must be a file and not a folder. The bytes are copied
        // out, so they compare by value and outlive the item.
        const auto* data = static_cast<const std::uint8_t*>(static_cast<const servlib::storage_file_c*>(item)->get_data(size));
        return {data, data + size};
    }
};

TEST_F(CameraLoadersTest, ArenaRecordSavesLoadsAndSavesTheSameBytes) {
    auto* camera = new Camera_c("default");
    auto* arena = new CamCtl_Arena_c;
    camera->SetController(arena);
    ASSERT_TRUE(CameraAdd(camera));
    float* fields = &arena->target.x;
    // The values all differ, 0.5 to 23.5, so two fields swapped in the record would not go
    // unnoticed.
    for (int i = 0; i < 24; ++i) fields[i] = 0.5f + static_cast<float>(i);
    arena->min_pitch = -10.0f;  // keeps the tick's clamps from moving anything
    arena->max_pitch = 10.0f;
    arena->min_dist = 0.0f;
    arena->max_dist = 100.0f;
    arena->w_bound = arena->h_bound = 1000.0f;
    arena->yaw_centre = 0.0f;
    arena->delta_yaw = 3.0f;
    arena->yaw = 0.25f;
    arena->pitch = 0.5f;
    camera->SetFov(0.75f, 0.0);
    servlib::storage_folder_c first("save");
    ASSERT_TRUE(arena->Save(first));
    const servlib::storage_item_base_c* item = first.find_item("cam_ar");
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(bytes_of(item).size(), 108u);
    // Changed after the save: the loaded controller takes the record's
    // angle (it may sit where the old one was freed, so its address says
    // nothing).
    arena->yaw = 0.75f;

    ASSERT_TRUE(GameCameraLoadArena(*const_cast<servlib::storage_item_base_c*>(item), true));
    EXPECT_EQ(active_name(), "default");
    auto* loaded = default_controller<CamCtl_Arena_c>();
    ASSERT_NE(loaded, nullptr);
    EXPECT_FLOAT_EQ(loaded->yaw, 0.25f);
    servlib::storage_folder_c second("save");
    ASSERT_TRUE(loaded->Save(second));
    EXPECT_EQ(bytes_of(second.find_item("cam_ar")), bytes_of(item));
}

TEST_F(CameraLoadersTest, HeroRecordRoundTripsAndAPlainFileRestoresOnlyParametersAndAngles) {
    ASSERT_TRUE(core != nullptr);
    core->hero_spot[0] = 7, core->hero_spot[1] = 8, core->hero_spot[2] = 9;
    auto* camera = new Camera_c("default");
    auto* hero = new CamCtl_LookAtLocalHero_c(camera);
    ASSERT_TRUE(CameraAdd(camera));
    ASSERT_TRUE(CameraActivate("default", 0.0));
    hero->params.dist = 11.0f;
    hero->params.add_height = 2.0f;
    hero->yaw = 0.3f;
    hero->pitch = 0.6f;
    hero->look_at = {7, 8, 9, 1};
    camera->SetFov(0.9f, 0.0);
    servlib::storage_folder_c first("save");
    ASSERT_TRUE(hero->Save(first));
    auto* record = static_cast<servlib::storage_folder_c*>(first.find_item("cam_lah"));
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(bytes_of(record->find_item("d1")).size(), 60u);
    ASSERT_EQ(bytes_of(record->find_item("d2")).size(), 32u);

    // Changed on purpose: the 7 expected after the load can then only come from the record.
    core->hero_spot[0] = 0;
    ASSERT_TRUE(GameCameraLoadHero(*record, true));
    auto* loaded = default_controller<CamCtl_LookAtLocalHero_c>();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(core->hero_spot[0], 7.0f);
    servlib::storage_folder_c second("save");
    ASSERT_TRUE(loaded->Save(second));
    auto* again = static_cast<servlib::storage_folder_c*>(second.find_item("cam_lah"));
    EXPECT_EQ(bytes_of(again->find_item("d1")), bytes_of(record->find_item("d1")));
    EXPECT_EQ(bytes_of(again->find_item("d2")), bytes_of(record->find_item("d2")));

    // A plain "d1" file: parameters and angles, neither the look-at point
    // nor the hero position; a field of view of 1 degree or less is ignored.
    hero_camera_record_s d1;
    d1.params.dist = 5.0f;
    d1.yaw = 1.25f;
    d1.pitch = 0.5f;
    // One degree is about 0.01745 radians, so 0.017 falls just under the limit.
    d1.fov = 0.017f;
    std::vector<std::uint8_t> bytes;
    d1.write_d1(bytes);
    // This has the same name as the folder record above but is a file holding just the d1 part;
    // the loader accepts both forms.
    servlib::storage_file_c plain("cam_lah", bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    core->hero_spot[0] = 50.0f;
    ASSERT_TRUE(GameCameraLoadHero(plain, true));
    loaded = default_controller<CamCtl_LookAtLocalHero_c>();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->params.dist, 5.0f);
    EXPECT_EQ(loaded->yaw, 1.25f);
    EXPECT_EQ(core->hero_spot[0], 50.0f);
    EXPECT_EQ(loaded->GetCamera()->FovFader().value, Camera_c("fresh").FovFader().value);  // a new camera's own
}

class loader_session_c final : public session_port_c {
public:
    game_location_c* current_location() const override { return location; }
    // Not owned: the test keeps the arena alive for as long as the session can return it.
    game_location_c* location = nullptr;
};

TEST_F(CameraLoadersTest, InAnArenaTheArenaRecordTakesTheArenasPlacementAndKeepsItsLookAt) {
    auto arena_place = std::make_unique<game_location_arena_c>(nullptr);
    arena_place->camera.pos[0] = 4.0f;
    arena_place->camera.pos[1] = 30.0f;
    arena_place->camera.fov = 0.4f;
    arena_place->camera.z_near = 2.0f;
    arena_place->camera.z_far = 250.0f;
    auto session = std::make_unique<loader_session_c>();
    session->location = arena_place.get();
    core->session = std::move(session);

    // The record's field of view of 1.1 differs from the arena's 0.4, so the checks show which one
    // wins. The limits are wide enough to leave yaw 0.2 and pitch 0.3 unclamped.
    arena_camera_record_s record;
    record.target[0] = 7.0f, record.target[1] = 1.0f, record.target[2] = 9.0f;
    record.min_pitch = -1.0f, record.max_pitch = 1.0f, record.max_dist = 100.0f, record.delta_yaw = 3.0f;
    record.w_bound = record.h_bound = 100.0f;
    record.yaw = 0.2f;
    record.pitch = 0.3f;
    record.fov = 1.1f;
    servlib::storage_folder_c folder("save");
    record.save(folder);
    ASSERT_TRUE(GameCameraLoadArena(*folder.find_item("cam_ar"), true));
    auto* loaded = default_controller<CamCtl_Arena_c>();
    ASSERT_NE(loaded, nullptr);
    Camera_c* camera = loaded->GetCamera();
    // The arena's position (round an empty board's origin), planes and field of view.
    Vec4_t eye{};
    camera->GetPosition(&eye);
    EXPECT_FLOAT_EQ(eye.x, 4.0f);
    EXPECT_FLOAT_EQ(eye.y, 30.0f);
    EXPECT_FLOAT_EQ(camera->FovFader().value, 0.4f);
    EXPECT_FLOAT_EQ(camera->GetNear(), 2.0f);
    // The restored look-at point and angles stay; dist is re-derived.
    EXPECT_EQ(loaded->target.x, 7.0f);
    EXPECT_EQ(loaded->yaw, 0.2f);
    EXPECT_EQ(loaded->pitch, 0.3f);
    // From the eye at (4, 30, 0) to the target at (7, 1, 9) the squares are 9 + 841 + 81 = 931, so
    // dist is about 30.51, well below the max_dist of 100.
    const float dx = 7.0f - 4.0f, dy = 1.0f - 30.0f, dz = 9.0f;
    EXPECT_FLOAT_EQ(loaded->dist, std::sqrt(dx * dx + dy * dy + dz * dz));
    // The session holds a bare pointer to arena_place, so it is dropped before that goes out of
    // scope.
    core->session.reset();
}

TEST_F(CameraLoadersTest, ShortRecordsAreRefusedAndTheCameraKept) {
    auto* camera = new Camera_c("default");
    auto* arena = new CamCtl_Arena_c;
    camera->SetController(arena);
    ASSERT_TRUE(CameraAdd(camera));
    ASSERT_TRUE(CameraActivate("default", 0.0));
    // One buffer serves three lengths, each a byte below a full record: 107 of 108, 59 of 60 and
    // 31 of 32. The folder also lacks a d1.
    const std::vector<std::uint8_t> bytes(107, 0);
    servlib::storage_file_c short_arena("cam_ar", bytes.data(), 107);
    EXPECT_FALSE(GameCameraLoadArena(short_arena, true));
    servlib::storage_file_c short_hero("cam_lah", bytes.data(), 59);
    EXPECT_FALSE(GameCameraLoadHero(short_hero, true));
    servlib::storage_folder_c folder("cam_lah");
    folder.add(new servlib::storage_file_c("d2", bytes.data(), 31));
    EXPECT_FALSE(GameCameraLoadHero(folder, true));
    // The same controller object is still in place, so the refused loads replaced nothing.
    EXPECT_EQ(default_controller<CamCtl_Arena_c>(), arena);
}

}  // namespace

namespace {

TEST_F(CameraLoadersTest, TheDefaultEyeRadiusComesFromConfigText) {
    add("config.txt", "camera_eye_radius=4.5\n");
    ASSERT_TRUE(core->Initialize());
    // A plain camera_facts_c is asked because the fixture's facts override this call and would
    // answer 3 from their own field.
    camera_facts_c plain;
    EXPECT_EQ(plain.camera_eye_radius(), 4.5f);
    core->Shutdown();
}

}  // namespace
