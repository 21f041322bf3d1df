// What the scene-effect tests share: a heap-tiled light world made current
// with the light and effect classes and the effect service running, fatal
// errors unwinding as exceptions, and endless light envelopes.
#pragma once

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/particles/scenefx/scene_fx.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/scene_light.h"
#include "tests/engine/qvt/scene/heap_light_world.h"

#include <cfloat>
#include <stdexcept>

namespace sfx_test {

struct Fatal : std::runtime_error {
    using std::runtime_error::runtime_error;
};
inline void ThrowFatal(const char* text) { throw Fatal(text); }

// Call after the console is up (the service registers its commands).
inline scene_test::HeapLightWorld* Begin() {
    SceneClassRegistry().DeleteAll();
    new SceneObjectClass_Light_c(SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
    SceneFxRegisterTemplateClass();
    SceneFx_InitService();
    SceneUpdateLightClassMasks();
    auto* world = new scene_test::HeapLightWorld;
    world->Setup(8, 1, 8);
    g_currentSceneWorld = world;
    FatalErrorHooks hooks;
    hooks.unwind = &ThrowFatal;
    SetFatalErrorHooks(hooks);
    g_sceneFxCameraForward = {0.0f, 0.0f, 1.0f, 1.0f};
    return world;
}

inline void End(scene_test::HeapLightWorld* world) {
    // Back to the starting visibility switch: visible, empty mask.
    SceneFx_SetEffectsVisibility(false, 0);
    SceneFx_SetEffectsVisibility(true, 0);
    SetFatalErrorHooks(FatalErrorHooks{});
    world->Clear();
    g_currentSceneWorld = nullptr;
    world->ReleaseRef();
    SceneFx_ShutdownService();
    SceneClassRegistry().DeleteAll();
    g_sceneFxCameraForward = {0.0f, 0.0f, 1.0f, 1.0f};
}

// A light that lasts for ever at the level given.
inline void EndlessLight(SceneFxTemplate_t* t, float level) {
    t->hasLight = 1;
    for (AdsrEnvelope_t* env : {&t->lightRange, &t->lightBrightness}) {
        AdsrEnvelope_SetLevels(*env, 0.0f, level);
        AdsrEnvelope_SetTimes(*env, 0.0, 0.0, DBL_MAX, 0.0);
    }
}

}  // namespace sfx_test
