// The scene module and what one camera sees.
//
// `ModuleScene_c` starts and stops the scene services in a fixed order
// (surface settings, mesh categories, the current worlds, the scene-effect
// manager, the particle-object pool and the scene-effect template class of
// the particle library, which sits above the scene and fills the scene port).
// `SceneCameraInfo_t` carries one camera's matrices and view volume and,
// after `CollectVisible`, its visible tiles and per class the visible
// objects. The light candidates choose the (at most eight) lights that light
// one mesh.
//
// Other names: `SceneCameraInfo_SetView` is `SceneCameraInfo_t::SetMatrices`,
// `SceneCameraInfo_Collect` `CollectVisible`; `SceneLightCollector_*`,
// `SceneLightList*` are the light candidates (`SceneResetLightCandidates`,
// `SceneAddLightCandidate`, `SceneGetLightCandidates`), `SceneMeshPickLights`
// and `SceneGatherObjectLights` are `SceneSetupMeshLights`;
// `SceneDrawParticleLayer` is `SceneRenderParticles`.
#pragma once

#include "engine/qvt/geom/frustum.h"
#include "engine/qvt/geom/records.h"
#include "engine/qvt/kernel/module.h"

#include <cstdint>
#include <vector>

class MeshInstance_c;
class SceneLight_c;
class SceneObject_c;
class SceneSpotlitObject_c;
class SceneTile_c;
class Serializer_c;
struct FogParams_t;
struct SceneCameraInfo_t;

// What the particle library and the camera module (both above the scene)
// give the scene module; everything is optional (headless: nothing).
struct ScenePort_t {
    Module_c* particlesModule = nullptr;
    Module_c* cameraModule = nullptr;
    void (*fxManagerCreate)() = nullptr;
    void (*fxManagerDestroy)() = nullptr;
    void (*particlePoolCreate)() = nullptr;
    void (*particlePoolDestroy)() = nullptr;
    void (*registerFxTemplateClass)() = nullptr;
    // The particle pass of a camera: begin, the record's view and projection,
    // the fog, render layer mask 2, the layer, end.
    void (*renderParticles)(const SceneCameraInfo_t* info, const FogParams_t* fog, std::int32_t layer) = nullptr;
    // The world matrix of this frame's view (the camera module's composed
    // frame), null when no camera shows: camera-bound sound emitters follow
    // it. The camera module fills it when it starts.
    const D3DXMATRIX* (*frameCameraWorld)() = nullptr;
};
void SceneSetPort(const ScenePort_t& port);
const ScenePort_t& SceneGetPort();

// The factories of the scene kinds a stored world holds, registered by
// their files' static objects: "SceneObject_c", "SceneTile_c",
// "SceneLightWorld_c", "SceneLight_c" and the mesh kinds (0
// "SceneStaticMesh_c", 1 "SceneAnimMesh_c", 2 "SceneInstancedMesh_c"). The
// particle kinds' come with the particle library; sound emitters are not
// stored.
Serializer_c* SceneObjectFactory();
Serializer_c* SceneTileFactory();
Serializer_c* SceneLightWorldFactory();
Serializer_c* SceneLightFactory();
Serializer_c* SceneMeshObjectFactory(std::int32_t kind);
// All of them, null-terminated: naming them here puts every one into a
// program that has the scene module.
Serializer_c* const* SceneObjectFactories();

class ModuleScene_c : public Module_c {
public:
    ModuleScene_c() : Module_c("ModuleScene_c") {}
    static ModuleScene_c* Instance();

    bool Initialize() override;
    // The lit and light class masks from the classes registered by then.
    void PostInitialize() override;
    void Shutdown() override;
    // The file and render modules, then the particle and camera modules
    // the port names.
    Module_c* const* Dependencies() override;
    void Disable() { enabled = 0; }

    std::uint8_t enabled = 1;
};

// The visibility pass number (advanced by every CollectVisible).
std::uint32_t SceneVisibilityPass();
// Raises the visit stamp that camera collection and the scene run share and
// returns its new value.
std::uint32_t SceneAdvanceVisibilityPass();
// Sets it (a stored scene state read back).
void SceneSetVisibilityPass(std::uint32_t value);

struct SceneCameraInfo_t {
    static constexpr std::int32_t kMaxTiles = 1024;

    // Counts and ranges 0, distance culling off, identity matrices, the view
    // volume of the identity.
    SceneCameraInfo_t();
    virtual ~SceneCameraInfo_t() = default;

    // view-projection = view x projection; the view volume from it. The
    // first argument is not read.
    void SetMatrices(std::uint32_t unused, const D3DXMATRIX* projection, const D3DXMATRIX* view);
    // The visible tiles of the current scene world (at most 1024: more are
    // left out with one warning) and, per class of the mask, the visible
    // objects appended to `out` between classStart[i] and classEnd[i] - 1;
    // a null ends the list. With a clip box the objects must meet it too.
    void CollectVisible(std::uint32_t classMask, std::vector<SceneObject_c*>* out, const BoundingBox_t* clipBox);

    SceneTile_c* tiles[kMaxTiles] = {};
    std::int32_t tileCount = 0;
    std::int32_t classStart[32] = {};
    std::int32_t classEnd[32] = {};
    Frustum_t volume;
    std::uint8_t distanceCulling = 0;
    // Centre: the eye; radius: the cull distance.
    BoundSphere_t cullSphere;
    D3DXMATRIX projection;
    D3DXMATRIX view;
    D3DXMATRIX viewProj;
    // The light-depth plane of a shadow camera: a world point's depth along
    // the light over the scene's extent is p . (x, y, z) + w.
    Vec4_t lightZ{0.0f, 0.0f, 0.0f, 0.0f};
};

// Render state 28 (fog) off, then the port's particle pass.
void SceneRenderParticles(const SceneCameraInfo_t* info, const FogParams_t* fog, std::int32_t layer);

struct SceneLightCandidate_t {
    float score;
    SceneLight_c* light;
};
constexpr std::int32_t kSceneLightCandidates = 12;

void SceneResetLightCandidates();
const SceneLightCandidate_t* SceneGetLightCandidates(std::int32_t* count);
// Score = -distance x luminance of the light's colour; in a query (the
// light stamped with the world's query number) mode word 1 keeps the light
// out and each mode word 2 adds 1000. The table keeps the best twelve, a
// light once.
void SceneAddLightCandidate(const Vec4_t& point, SceneLight_c* light, bool inQuery);
// The lights linked to the object (hidden ones and boxed ones that miss
// `box` skipped), best eight first, handed to the instance.
void SceneSetupMeshLights(SceneSpotlitObject_c* object, MeshInstance_c* instance, const Vec4_t& referencePoint,
                          const BoundingBox_t* box);
// True when the squared distance from the point to the box exceeds the
// value.
bool SceneIsPointFarFromBox(const BoundingBox_t* box, const Vec4_t& point, float squaredDistance);
