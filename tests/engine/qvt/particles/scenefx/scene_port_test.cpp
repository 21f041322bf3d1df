// What the particle library puts into the scene module at start-up: the
// particle-object pool's steps of the scene port, and the object factories
// a stored scene world is read back with.
#include "engine/qvt/particles/scenefx/scene_particles.h"

#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/data/extcon.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/particles/particle_effect.h"
#include "engine/qvt/particles/particle_module.h"
#include "engine/qvt/particles/particle_render.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/scene/scene_object.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const D3DXMATRIX* ScenePortTestCamera() { return nullptr; }

// The library fills the pool's two steps and keeps what others put into the
// port; the scene module's start then makes the pool (particle objects can
// be made) and its stop empties it.
TEST(ScenefxScenePort, TheLibraryFillsThePoolStepsAndKeepsTheRest) {
    ScenePort_t port;
    port.frameCameraWorld = &ScenePortTestCamera;
    port.cameraModule = ModuleConsole_c::Instance();
    SceneSetPort(port);
    SceneParticlesInstallScenePort();
    EXPECT_EQ(SceneGetPort().frameCameraWorld, &ScenePortTestCamera);
    EXPECT_EQ(SceneGetPort().cameraModule, ModuleConsole_c::Instance());
    EXPECT_EQ(SceneGetPort().renderParticles, &ParticlesRenderScene) << "the scene's particle pass";
    EXPECT_EQ(SceneGetPort().particlesModule, ModuleParticles_c::Instance());
    bool particlesFirst = false;
    for (Module_c* const* d = ModuleScene_c::Instance()->Dependencies(); *d != nullptr; ++d)
        particlesFirst |= *d == ModuleParticles_c::Instance();
    EXPECT_TRUE(particlesFirst) << "the scene starts after the particle module";

    SceneClassRegistry().DeleteAll();
    new SceneObjectClass_ParticleSystem_c(nullptr, SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
    ParticleFreeRecords();
    Effect_t smoke;
    ParticleInsertRecord("smoke.ptc", &smoke, Vec4_t{-1, 0, -1, 0}, Vec4_t{1, 2, 1, 0});
    ConsoleResetTables();
    ModuleExtCon_c::ClearCommands();
    ASSERT_TRUE(ModuleConsole_c::Instance()->Initialize());
    ASSERT_TRUE(ModuleScene_c::Instance()->Initialize());
    SceneParticleSystem_c* p = SceneParticleSystemCreate("smoke.ptc");
    ASSERT_NE(p, nullptr) << "the scene module's start made the pool";
    EXPECT_EQ(SceneParticlePoolUsed(), 1);
    p->ReleaseRef();
    EXPECT_EQ(SceneParticlePoolUsed(), 0);
    SceneParticleSystem_c* kept = SceneParticleSystemCreate("smoke.ptc");
    ASSERT_NE(kept, nullptr);
    ParticleEffect_DestroyAll();
    ModuleScene_c::Instance()->Shutdown();
    EXPECT_EQ(SceneParticlePoolUsed(), 0) << "the stop emptied the pool";

    SceneSetPort(ScenePort_t{});
    ModuleConsole_c::Instance()->Shutdown();
    ModuleExtCon_c::ClearCommands();
    ParticleFreeRecords();
    SceneClassRegistry().DeleteAll();
}

// Every scene kind a stored world holds has its factory from the start;
// sound emitters are left out of stored worlds, so none makes one.
TEST(ScenefxScenePort, TheSceneFactoriesAreRegisteredFromTheStart) {
    std::vector<std::string> listed;
    for (Serializer_c* const* f = SceneObjectFactories(); *f != nullptr; ++f) listed.push_back((*f)->GetClassName());
    EXPECT_EQ(listed, (std::vector<std::string>{"SceneObject_c", "SceneTile_c", "SceneLightWorld_c", "SceneLight_c",
                                                "SceneStaticMesh_c", "SceneAnimMesh_c", "SceneInstancedMesh_c"}));
    for (const char* name : {"SceneObject_c", "SceneTile_c", "SceneLightWorld_c", "SceneLight_c",
                             "SceneParticleSystem_c", "SceneAttractor_c", "SceneAnimMesh_c", "SceneStaticMesh_c",
                             "SceneInstancedMesh_c"})
        EXPECT_NE(Serializer_c::Find(name), nullptr) << name;
    EXPECT_EQ(Serializer_c::Find("SceneSound_c"), nullptr);
}

}  // namespace
