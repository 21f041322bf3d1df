// The sound class's round-robin update (each emitter every fifth frame)
// against updating every emitter every frame, over 5000 emitters playing on
// a port that does nothing.
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/scene_sound.h"

#include "tests/engine/qvt/scene/heap_light_world.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// A port whose rows and sounds are tokens: every emitter gets a sound.
class BenchSoundPort : public qx::SceneSoundPort {
public:
    const qx::SoundInfo* getSoundInfo(const char16_t*) override { return Info(); }
    qx::SoundInfoFields getInfoFields(const qx::SoundInfo*) override {
        qx::SoundInfoFields f;
        f.slot = reinterpret_cast<const qx::SoundSlot*>(&token_);
        f.distanceMin = 1.0f;
        f.distanceMax = 50.0f;
        f.distanceAudiable = 60.0f;
        f.looped = true;
        return f;
    }
    qx::SoundBase* createSound(const qx::SoundInfo*, bool) override {
        return reinterpret_cast<qx::SoundBase*>(&token_);
    }
    bool isPlaying(qx::SoundBase*) override { return true; }
    const float* getListenerPosition() override { return listener_; }
    const qx::SoundInfo* Info() { return reinterpret_cast<const qx::SoundInfo*>(&token_); }

private:
    int token_ = 0;
    float listener_[3] = {0.0f, 0.0f, 0.0f};
};

using BenchSoundWorld = scene_test::HeapLightWorld;

struct BenchSoundScene {
    BenchSoundScene() {
        SceneClassRegistry().DeleteAll();
        cls = new SceneObjectClass_Sound_c(SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
        SceneSetSoundPort(&port);
        world = new BenchSoundWorld;
        world->Setup(4, 1, 4);
        g_currentSceneWorld = world;
        for (std::uint32_t i = 0; i < 5000; ++i) {
            auto* e = new SceneSound_c(port.Info(), i, 0);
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
        SceneSetSoundPort(nullptr);
        SceneClassRegistry().DeleteAll();
    }
    SceneLink_t* First() const { return world->ClassListHead(cls->GetIndex()); }

    BenchSoundPort port;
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
