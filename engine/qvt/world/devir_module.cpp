/*
 * Runs the outdoor world's module: it starts and stops the services the world rendering needs and
 * offers free functions that act on the current world. Replaceable steps, the object-class hook
 * and the default normal texture share one state object, reached through devir_module(). The world
 * itself is not kept there: each function that needs it asks DevirWorld_c::Current() at the time
 * of the call and copes with a null answer. Hooks have to be set before Initialize to affect the
 * start, while the later functions read them afresh on each call.
 */
#include "engine/qvt/world/devir_module.h"
#include "engine/qvt/world/landscape_pass.h"

#include "engine/qvt/camera/camera_registry.h"
#include "engine/qvt/geom/col_settings.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/particles/particle_module.h"
#include "engine/qvt/particles/particle_step.h"
#include "engine/qvt/render/render_module.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/scene_mesh_object.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/world/devir_frame.h"
#include "engine/qvt/world/devir_heights.h"
#include "engine/qvt/world/devir_light.h"
#include "engine/qvt/world/devir_world.h"
#include "engine/qvt/world/tile_geometry.h"
#include "engine/qvt/world/water.h"

#include <cstring>

namespace {

// classHook and hooks.waterStart may be null, and Initialize then picks the built-in step; a null
// in one of the other hooks makes its caller skip that step.
struct DevirModuleState_t {
    DevirModuleHooks_t hooks;
    DevirObjectClassHook_t classHook = nullptr;
    // Made by Initialize and released by Shutdown, which also nulls it so that
    // DevirDefaultNormalTexture does not hand out a released texture.
    RenderTexture_c* normalTexture = nullptr;
};

// The state is built on the first call, so hooks can be set before the module starts and whatever
// the order of static initialisation between source files.
DevirModuleState_t& devir_module() {
    static DevirModuleState_t state;
    return state;
}

void devir_release_event(Callbacker_T<void>& event) { event.ReleaseList(); }

}  // namespace

ModuleDevir_c* ModuleDevir_c::Instance() {
    static ModuleDevir_c instance;
    return &instance;
}

// The list ends with a null entry instead of carrying a count, so a new dependency goes before
// that null. It is static because the caller gets a pointer to it.
Module_c* const* ModuleDevir_c::Dependencies() {
    static Module_c* const list[] = {ModuleFile_c::Instance(),      ModuleProfiler_c::Instance(),
                                     ModuleRender_c::Instance(),    ModuleParticles_c::Instance(),
                                     ModuleCamera_c::Instance(),    ModuleInput_c::Instance(),
                                     ModuleScene_c::Instance(),     nullptr};
    return list;
}

bool ModuleDevir_c::Initialize() {
    DevirModuleState_t& m = devir_module();
    ColSettingsLand_Init();
    CustomIBArray_Init();
    (m.classHook != nullptr ? m.classHook : &DevirCreateObjectClasses)();
    (m.hooks.waterStart != nullptr ? m.hooks.waterStart : &WaterInit)();
    // This is a copy: only the two matrices are reset to identity, and the other fields go back
    // through DevirSetView unchanged.
    DevirView_t view = DevirGetView();
    platform::D3DXMatrixIdentity(&view.view);
    platform::D3DXMatrixIdentity(&view.projection);
    DevirSetView(view);
    // No world yet; whatever was current is not released here.
    DevirWorld_c::ForgetCurrent();
    Serializer_c::RegisterStaticPointer(reinterpret_cast<void*>(&DevirGetHeight), "DevirGetHeight");
    // In A8R8G8B8 this is alpha 0, red 0x80, green 0x80, blue 0xFF. Mapped from 0..255 to -1..1,
    // red and green give 128 / 255 * 2 - 1, about 0.004, and blue gives 1, so the normal points
    // straight out of the surface.
    const std::uint32_t flatNormal = 0x008080FFu;
    m.normalTexture = RenderCreateTexture(1, 1, platform::D3DFMT_A8R8G8B8,
                                          reinterpret_cast<const std::uint8_t*>(&flatNormal), platform::D3DPOOL_MANAGED,
                                          0, 1);
    lightCallback = &DevirGetSunLight;
    if (m.hooks.clearDistortionTrails != nullptr) m.hooks.clearDistortionTrails();
    if (m.hooks.landscapeMaterialInit != nullptr) m.hooks.landscapeMaterialInit(12);
    return Module_c::Initialize();
}

void ModuleDevir_c::Shutdown() {
    // The game stops the module before the render device and the module list
    // stops it again: the second time finds nothing to take down.
    if (!IsInitialized()) return;
    DevirModuleState_t& m = devir_module();
    if (m.hooks.sceneRunReset != nullptr) m.hooks.sceneRunReset();
    DevirFreeFrameList();
    // The subscribers of these seven events are dropped with the module, so after a restart they
    // have to register again.
    devir_release_event(SceneRunOnBegin());
    devir_release_event(SceneRunOnEnd());
    devir_release_event(DevirOnFrameBegin());
    devir_release_event(DevirOnSceneMeshes());
    devir_release_event(DevirOnLandscape());
    devir_release_event(DevirOnWater());
    devir_release_event(DevirOnFrameEnd());
    WaterShutdown();
    SceneClassRegistry().DeleteAll();
    CustomIBArray_Shutdown();
    if (m.hooks.shadowRelease != nullptr) m.hooks.shadowRelease();
    ColSettingsLand_Shutdown();
    // Cleared only while it is still the function Initialize installed; a callback that other code
    // has put there since is left in place.
    if (lightCallback == &DevirGetSunLight) lightCallback = nullptr;
    // The render layer takes every render object down with the device after
    // this module: the landscape materials go with the world's textures.
    DevirLandscapeMaterialsRelease();
    RenderReleaseObject(m.normalTexture);
    m.normalTexture = nullptr;
    Module_c::Shutdown();
}

DevirModuleHooks_t& DevirGetModuleHooks() { return devir_module().hooks; }

void DevirSetObjectClassHook(DevirObjectClassHook_t hook) { devir_module().classHook = hook; }

RenderTexture_c* DevirDefaultNormalTexture() { return devir_module().normalTexture; }

void DevirSetCurrentWorld(DevirWorld_c* world, bool activate) {
    // The reset runs while the old world is still the current one.
    if (devir_module().hooks.sceneRunReset != nullptr) devir_module().hooks.sceneRunReset();
    DevirWorld_c::SetCurrent(world, activate);
}

void DevirClearWorld() {
    DevirModuleHooks_t& hooks = devir_module().hooks;
    // Done before the world is looked up, so the scene run is reset even when there is no world
    // and the function ends with the logged error.
    if (hooks.sceneRunReset != nullptr) hooks.sceneRunReset();
    DevirWorld_c* world = DevirWorld_c::Current();
    if (world == nullptr) {
        QXE_LOG(zv::LOG_ERROR, u"DevirClearWorld", "invalid world pointer");
        return;
    }
    world->Clear();
    ParticlesKillAll();
    if (hooks.waterFreeCoverageGrid != nullptr) hooks.waterFreeCoverageGrid();
    if (hooks.clearDistortionTrails != nullptr) hooks.clearDistortionTrails();
}

void DevirClearLandscapeTextures() {
    if (DevirWorld_c* world = DevirWorld_c::Current()) world->Landscape().Clear();
}

std::int32_t DevirAddLandscapeTexture(RenderTextureObject_c* texture) {
    DevirWorld_c* world = DevirWorld_c::Current();
    if (world == nullptr) return -1;
    // Allocated only after the world is known to exist, so the -1 return leaves no entry behind.
    auto* entry = new DevirTextureObject_t();
    entry->texture = texture;
    return world->TextureAdd(entry);
}

std::int32_t DevirTileReportLockCount() {
    DevirWorld_c* world = DevirWorld_c::Current();
    if (world == nullptr) return 0;
    const std::int32_t count = world->CountLockedTiles();
    if (count > 0) QXE_LOG(zv::LOG_ERROR, u"DevirTileReportLockCount", "TileReportLockCount - Invalid lock count %i", count);
    return count;
}

void DevirMarkIndexArraysDirty() { CustomIBArray_InvalidateAll(); }

void DevirMoveObject(SceneSpotlitObject_c* object) {
    if (DevirWorld_c* world = DevirWorld_c::Current(); world != nullptr && object != nullptr) world->MoveObject(object);
}

std::int32_t DevirQueryObjects(const BoundSphere_t* sphere, SceneObject_c** out, std::int32_t max,
                               std::uint32_t classMask) {
    DevirWorld_c* world = DevirWorld_c::Current();
    // A null sphere or output array answers 0, just as a missing world does; out needs room for
    // max pointers.
    if (world == nullptr || sphere == nullptr || out == nullptr) return 0;
    return world->QueryObjectsInSphere(sphere, out, max, classMask);
}

void DevirRefreshStaticMeshes() {
    DevirWorld_c* world = DevirWorld_c::Current();
    if (world == nullptr) return;
    for (SceneTileTable_c::Iterator it(world->GetTileTable()); it.IsValid(); it.Advance())
        world->UpdateTileBounds(it.Current());
    // Looked up quietly: a class set without static meshes has nothing to box.
    std::int32_t meshClass = -1;
    // The test on meshClass ends the search at the first match: if slot 4 holds the class,
    // meshClass becomes 4 and slot 5 is not looked at. Slots without a class answer null and are
    // passed over, and -1 after the loop means the class does not exist.
    for (std::int32_t index = 0; index < ObjectClassRegistrator_c::kMaxClasses && meshClass < 0; ++index)
        if (const SceneObjectClass_c* c = SceneClassRegistry().GetClassByIndex(index);
            c != nullptr && std::strcmp(c->GetName(), "staticmesh") == 0)
            meshClass = index;
    if (meshClass >= 0)
        for (SceneLink_t* l = world->ClassListHead(meshClass); l != nullptr; l = l->next) {
            auto* mesh = dynamic_cast<SceneStaticMesh_c*>(l->object);
            // A mesh without an instance has no box to take over, so it is neither placed nor
            // moved; the pass over all classes below still reaches it.
            if (mesh == nullptr || mesh->instance == nullptr) continue;
            // The placement boxes the object by its instance's world box.
            mesh->UpdatePlacement();
            DevirMoveObject(mesh);
        }
    // This pass comes after the moves, so bits that a move might set are cleared too. Only the
    // named bits go: a collision word of 0x1C0 becomes 0x0C0.
    for (std::int32_t index = 0; index < ObjectClassRegistrator_c::kMaxClasses; ++index)
        for (SceneLink_t* l = world->ClassListHead(index); l != nullptr; l = l->next) {
            auto* object = static_cast<SceneSpotlitObject_c*>(l->object);
            object->objectFlags &= ~static_cast<std::uint32_t>(SceneFlag_Collision);
            object->SetCollisionWord(object->collisionWord & ~0x100u);
        }
}
