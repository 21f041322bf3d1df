// The Devir module: the 3D layer's service for the outdoor world. It starts
// after the file, profiler, render, particle, camera, input and scene
// modules and brings up what the world rendering needs: the landscape's
// collision settings, the shared tile geometry, the object classes (through
// a replaceable hook), the water globals, the default normal texture, the
// particles' sun light and the landscape materials; its shutdown takes them
// down again in reverse. The current engine world is held here
// (DevirSetCurrentWorld); the frame hooks the game's frame calls are in
// devir_frame.h.
#pragma once

#include "engine/qvt/kernel/module.h"
#include "engine/qvt/world/landscape_pass.h"
#include "engine/qvt/world/shadow_volume.h"
#include "engine/qvt/world/scene_run.h"
#include "engine/qvt/world/screen_overlays.h"
#include "engine/qvt/world/water_heights.h"

#include <cstdint>

class DevirWorld_c;
class RenderTexture_c;
class RenderTextureObject_c;
class SceneObject_c;
class SceneSpotlitObject_c;
struct BoundSphere_t;

class ModuleDevir_c : public Module_c {
public:
    ModuleDevir_c() : Module_c("ModuleDevir_c") {}
    static ModuleDevir_c* Instance();
    bool Initialize() override;
    void Shutdown() override;
    // ModuleFile_c, ModuleProfiler_c, ModuleRender_c, ModuleParticles_c,
    // ModuleCamera_c, ModuleInput_c, ModuleScene_c.
    Module_c* const* Dependencies() override;
};

// The steps of the start and the shutdown that belong to other parts of the
// world: the water start (WaterInit when empty), the
// landscape materials, the scene run's reset, the distortion trails, the
// water coverage grid and the shadow focus points; each is the world's own
// step unless a test replaces it (null skips it).
struct DevirModuleHooks_t {
    void (*waterStart)() = nullptr;
    void (*landscapeMaterialInit)(std::int32_t code) = &DevirLandscapeMaterialInit;
    void (*sceneRunReset)() = &SceneRunReset;
    void (*clearDistortionTrails)() = &DevirClearDistortionTrails;
    void (*waterFreeCoverageGrid)() = &WaterFreeCoverageGrid;
    void (*shadowRelease)() = &DevirShadowRelease;
};
DevirModuleHooks_t& DevirGetModuleHooks();

// The object-class creation the start calls once: DevirCreateObjectClasses
// unless the game sets its own (null restores it).
using DevirObjectClassHook_t = void (*)();
void DevirSetObjectClassHook(DevirObjectClassHook_t hook);

// The 1 x 1 flat normal (texel 0x008080FF) of layers without a normal map;
// null while the module is down.
RenderTexture_c* DevirDefaultNormalTexture();

// Makes the world (may be null) current: the scene run reset, the new
// world's reference taken before the old one's goes, the old world's
// objects out of its collision world; with activate the new world's in.
void DevirSetCurrentWorld(DevirWorld_c* world, bool activate);
// The current world emptied: scene run, objects, every effect's particles,
// the water coverage grid, the distortion trails.
void DevirClearWorld();
// Every landscape texture of the current world dropped.
void DevirClearLandscapeTextures();
// A landscape texture entry for the texture (scales 1, offsets 0) added to
// the current world's set; its index, -1 without a world.
std::int32_t DevirAddLandscapeTexture(RenderTextureObject_c* texture);
// Logs "TileReportLockCount - Invalid lock count %i" when tiles of the
// current world are still locked; answers their count.
std::int32_t DevirTileReportLockCount();
// Every tile's geometry rebuilt before its next draw.
void DevirMarkIndexArraysDirty();
// MoveObject on the current world.
void DevirMoveObject(SceneSpotlitObject_c* object);
// The scene's sphere query on the current world (up to max objects of the
// classes in classMask, each once); 0 without a world.
std::int32_t DevirQueryObjects(const BoundSphere_t* sphere, SceneObject_c** out, std::int32_t max,
                               std::uint32_t classMask);
// After the static meshes were moved behind the world's back: every tile's
// stale bounds refreshed, each "staticmesh" object boxed by its mesh
// instance, placed and moved again; then every object (and its collision
// object) loses its object flag 0x40 and bit 0x100 of its collision word.
void DevirRefreshStaticMeshes();
