// Attachment folders from an arbitrary storage tree: every child folder of
// the root is made into the attachment its name installs (the nine kinds),
// validated and run for a few frames through conditions that pass and fail,
// with a scene world whose light, sound and particle classes exist, so that
// damaged keys (key texts of any length, frame windows, names) never read
// outside a key list or leave an object behind (ASan, leaks).
#include "game/atoms/attachment_kinds.h"

#include "engine/qvt/particles/scenefx/scene_particles.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/scene_light.h"
#include "engine/qvt/scene/scene_sound.h"
#include "engine/servlib/storage/storage.h"
#include "fuzz/engine/servlib/storage_fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

class fuzz_world_c : public SceneLightWorld_c {
public:
    fuzz_world_c() : SceneLightWorld_c(16, 16, 16, 64, 64) {}
    ~fuzz_world_c() override {
        Clear();
        DeleteAllTiles();
    }
    SceneTile_c* NewTile(std::int32_t x, std::int32_t y, std::int32_t z) override { return new SceneTile_c(x, y, z); }
    void DeleteTile(SceneTile_c* tile) override { delete tile; }
};

void set_up_once() {
    static bool done = false;
    if (done) return;
    done = true;
    new SceneObjectClass_Light_c(SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
    new SceneObjectClass_Sound_c(SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
    new SceneObjectClass_ParticleSystem_c(nullptr, SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
    SceneUpdateLightClassMasks();
    SceneParticlePoolCreate();
    attachment_kinds_install();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    servlib::storage_folder_c root;
    if (!storagefuzz::load_tree(data, size, root)) return 0;
    set_up_once();
    auto* world = new fuzz_world_c;
    world->Setup(16, 1, 16);
    g_currentSceneWorld = world;
    const float point[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 0, 3, 1};
    for (std::uint32_t i = 0; i < root.count() && i < 16; ++i) {
        const servlib::storage_item_base_c* item = root.get(i);
        if (item->kind() != servlib::storage_kind_folder) continue;
        std::unique_ptr<attachment_base_c> a(
            attachment_base_c::create(*static_cast<const servlib::storage_folder_c*>(item)));
        if (a == nullptr) continue;
        (void)a->validate();
        attachment_context_s context;
        for (int frame = 0; frame < 6; ++frame) {
            context.frame = static_cast<float>(frame) * 0.75f;
            context.time_of_day = static_cast<float>(frame) * 5.0f;
            context.animation_started = frame == 3 ? 1 : 0;
            context.new_animation = frame == 3 ? 1 : 0;
            a->update(point, context);
        }
        a->reset();
        a->release(true);
    }
    world->Clear();
    g_currentSceneWorld = nullptr;
    world->ReleaseRef();
    return 0;
}
