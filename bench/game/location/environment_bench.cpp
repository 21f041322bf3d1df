// The environment's per-frame and per-activation costs: the omni lights'
// frame step over 4,096 animated lights at 60 frames a second against
// refreshing the same budget of lights directly, and activating 100 decals
// of 16 x 16 cells against writing as many 20-byte vertices.
#include "game/location/decal_render.h"
#include "game/location/decals.h"
#include "game/location/engine_world.h"
#include "game/location/landscape.h"
#include "game/location/omni_lights.h"

#include "bench/game/location/location_bench_parts.h"

#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/texture_load.h"
#include "engine/qvt/scene/scene_light.h"
#include "engine/servlib/storage/storage.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The scene classes and a current engine world of 32 x 32 tiles.
struct EnvironmentBenchWorld {
    // Empties the registry before filling it, so classes left by an earlier user do not mix with
    // these. The classes are in place before the world is made.
    EnvironmentBenchWorld() {
        SceneClassRegistry().DeleteAll();
        new DevirObjectClass_LandObject_c();
        new SceneObjectClass_Light_c(SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
        new decal_frag_object_class_c();
        world = new engine_world_c(32, 32);
    }
    // Tears down in the reverse order: the world's reference is given up and the current world
    // cleared while the scene classes still exist, and the classes go last.
    ~EnvironmentBenchWorld() {
        world->ReleaseRef();
        DevirWorld_c::SetCurrent(nullptr);
        SceneClassRegistry().DeleteAll();
    }
    engine_world_c* world;
};

std::unique_ptr<location_omnilights_c> environment_bench_lights(std::int32_t count) {
    // The folder is local, so the lights are loaded and activated before it is destroyed on
    // return.
    servlib::storage_folder_c folder("omnilights");
    for (std::int32_t i = 0; i < count; ++i) {
        auto* light = new servlib::storage_folder_c("l");
        // Spreads the lights over the ground by integer arithmetic: light 1000 stands at x 488, z
        // 125, and light 4095 at x 511, z 511.
        const float centre[4] = {static_cast<float>(i % 512), 2.0f, static_cast<float>(i / 8), 1.0f};
        light->add(new servlib::storage_file_c("vCenter", centre, 16));
        light->add(new servlib::storage_int_c("flags", 3));
        folder.add(light);
    }
    auto lights = std::make_unique<location_omnilights_c>();
    lights->load(folder);
    lights->activate();
    return lights;
}

void BM_OmniLightsUpdate4096(benchmark::State& state) {
    // Declared before the lights so that it is destroyed after them; they are released while the
    // world and its classes are still there.
    EnvironmentBenchWorld scene;
    auto lights = environment_bench_lights(4096);
    for (auto _ : state) lights->update(1.0 / 60.0);
    state.SetItemsProcessed(state.iterations() * 68);  // the frame's budget
}
BENCHMARK(BM_OmniLightsUpdate4096);

void BM_OmniLightsRefreshBudget(benchmark::State& state) {
    EnvironmentBenchWorld scene;
    auto lights = environment_bench_lights(4096);
    std::size_t next = 0;
    for (auto _ : state)
        for (int i = 0; i < 68; ++i) {
            lights->refresh(lights->light(next));
            // Walks the lights as a ring, carrying on between passes. With 68 a pass, all 4,096
            // are visited in a little over 60 passes, so the refreshes are not confined to a few
            // lights already in cache.
            next = (next + 1) % lights->count();
        }
    state.SetItemsProcessed(state.iterations() * 68);
}
BENCHMARK(BM_OmniLightsRefreshBudget);

void BM_DecalsActivate100(benchmark::State& state) {
    EnvironmentBenchWorld scene;
    static const std::uint8_t texels[16] = {};
    auto* texture = new RenderTexture_c(2, 2, platform::D3DFMT_A8R8G8B8, 1, texels, platform::D3DPOOL_MANAGED, 0);
    // Registered under the name given to the landscape's decals below, before they are loaded.
    RenderRegisterTextureName("bench_decal.png", texture);
    location_landscape_c landscape(nullptr, 32, 32, false, false);
    const std::unique_ptr<servlib::storage_folder_c> land = bench_decal_landscape(100, "bench_decal.png");
    {
        // The inner block ends the manager's life before the texture's name is forgotten and the
        // texture released.
        decal_mgr_c decals(&landscape);
        decals.load(*land);
        for (auto _ : state) {
            decals.activate();
            // Timed together with the activation, so the result is the cost of the pair; it also
            // leaves the next pass something to activate.
            decals.deactivate();
        }
    }
    // Each decal counts as 18 x 18 = 324 vertices, so a pass is 32,400 items, the same as in the
    // plain write below.
    state.SetItemsProcessed(state.iterations() * 100 * 18 * 18);
    RenderForgetTexture(nullptr, "bench_decal.png");
    RenderReleaseObject(texture);
}
BENCHMARK(BM_DecalsActivate100);

void BM_DecalVerticesWrite100(benchmark::State& state) {
    // Holds one decal's vertices and is overwritten for each of the 100, so the baseline pays for
    // no allocation inside the loop.
    std::vector<decal_vertex_s> out(18 * 18);
    for (auto _ : state)
        for (int d = 0; d < 100; ++d) {
            // Splits the index into column and row: i = 40 is column 4, row 2. Dividing by 17
            // spreads the last two fields from 0 to 1 across the 18 points.
            for (std::size_t i = 0; i < out.size(); ++i)
                out[i] = decal_vertex_s{static_cast<std::uint16_t>(i % 18), 16384, static_cast<std::uint16_t>(i / 18), 1,
                                        0x007FFF7F, static_cast<float>(i % 18) / 17.0f, static_cast<float>(i / 18) / 17.0f};
            benchmark::DoNotOptimize(out.data());
        }
    state.SetItemsProcessed(state.iterations() * 100 * 18 * 18);
}
BENCHMARK(BM_DecalVerticesWrite100);

}  // namespace
