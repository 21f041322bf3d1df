// The sound class's round-robin update (each emitter every fifth frame)
// against updating every emitter every frame, over 5000 looped emitters of
// the game's sound manager on a loopback device: 128 of them hold one of the
// manager's channels, the others wait to try again.
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/scene_sound.h"

#include "bench/engine/sound/sound_bench_scene.h"
#include "engine/sound/sound_tables.h"
#include "tests/engine/qvt/scene/heap_light_world.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using BenchSoundWorld = scene_test::HeapLightWorld;

struct BenchSoundScene : soundbench::SoundScene {
    BenchSoundScene() {
        SceneClassRegistry().DeleteAll();
        cls = new SceneObjectClass_Sound_c(SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
        world = new BenchSoundWorld;
        world->Setup(4, 1, 4);
        g_currentSceneWorld = world;
        for (std::uint32_t i = 0; i < 5000; ++i) {
            auto* e = new SceneSound_c(qx::SoundTables::getSoundInfo(u"world_hum"), i, 0);
            e->SetPosition(Vec4_t{static_cast<float>(i % 80), 0.0f, static_cast<float>(i / 80), 1.0f});
            world->AddObject(e);
            e->Play();
            e->FadeTo(0.5f, 1000.0f);
        }
    }
    ~BenchSoundScene() {
        world->Clear();
        g_currentSceneWorld = nullptr;
        world->ReleaseRef();
        SceneClassRegistry().DeleteAll();
    }
    SceneLink_t* First() const { return world->ClassListHead(cls->GetIndex()); }

    SceneObjectClass_Sound_c* cls = nullptr;
    BenchSoundWorld* world = nullptr;
};

void BM_SoundRoundRobin(benchmark::State& state) {
    BenchSoundScene scene;
    for (auto _ : state) scene.cls->UpdateClass(1.0 / 60.0, scene.First());
    state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_SoundRoundRobin);

void BM_SoundEveryEmitterEveryFrame(benchmark::State& state) {
    BenchSoundScene scene;
    for (auto _ : state)
        for (SceneLink_t* link = scene.First(); link != nullptr; link = link->next)
            static_cast<SceneSound_c*>(link->object)->Update(1.0 / 60.0);
    state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_SoundEveryEmitterEveryFrame);

}  // namespace
