/*
 * Finds what one camera sees and which lights fall on a mesh, and starts and stops the scene
 * services. A camera record gets its matrices first, which also build its view volume; collection
 * then raises the shared pass number, walks the visible tiles of the current world and stamps each
 * object it meets with that number. Light choice works on one file-wide candidate table that is
 * reset, filled in score order and read from the front for each mesh. The port's hooks are read
 * when the module starts, lists its dependencies, shuts down or draws particles, so the port has
 * to be set before those calls.
 */
#include "engine/qvt/scene/scene_module.h"

#include "engine/qvt/geom/col_settings.h"
#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_module.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/mesh_draw.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/scene_categories.h"
#include "engine/qvt/scene/scene_light.h"
#include "engine/qvt/scene/spotlit.h"

#include <algorithm>
#include <cmath>

namespace {

ScenePort_t g_scenePort;
std::uint32_t g_sceneVisibilityPass = 0;
SceneLightCandidate_t g_sceneCandidates[kSceneLightCandidates];
std::int32_t g_sceneCandidateCount = 0;

constexpr std::uint32_t kSceneVisibleFlag = 0x10;

// The comparisons are strict, so boxes that only touch at a face count as overlapping.
bool SceneBoxesOverlap(const BoundingBox_t& a, const BoundingBox_t& b) {
    return !(a.max.x < b.min.x || b.max.x < a.min.x || a.max.y < b.min.y || b.max.y < a.min.y || a.max.z < b.min.z ||
             b.max.z < a.min.z);
}

// On each axis at most one of the two terms is above zero, and both are zero between the faces.
// For a box from 0 to 10 in x, a point at 13 gives 3, one at -2 gives 2 and one at 4 gives 0. A
// point inside the box has distance 0.
float ScenePointBoxDistanceSq(const BoundingBox_t& b, const Vec4_t& p) {
    const float dx = std::max(p.x - b.max.x, 0.0f) + std::max(b.min.x - p.x, 0.0f);
    const float dy = std::max(p.y - b.max.y, 0.0f) + std::max(b.min.y - p.y, 0.0f);
    const float dz = std::max(p.z - b.max.z, 0.0f) + std::max(b.min.z - p.z, 0.0f);
    return dx * dx + dy * dy + dz * dz;
}

// A box is outside when all eight corners are on the outer side of one
// plane, a corner on the plane counting as outside.
bool SceneBoxOutsideVolume(const BoundingBox_t& b, const Frustum_t& volume) {
    // The test errs towards visible: a box beyond an edge of the volume, with no single plane
    // having all its corners outside, is reported as not outside. A volume without planes leaves
    // nothing out.
    for (std::int32_t i = 0; i < volume.count; ++i) {
        const Plane_t& p = volume.planes[i];
        int outside = 0;
        for (int k = 0; k < 8; ++k) {
            // The three low bits of k pick the corner: k = 5 (binary 101) takes max.x, min.y and
            // max.z.
            const float x = (k & 1) ? b.max.x : b.min.x, y = (k & 2) ? b.max.y : b.min.y, z = (k & 4) ? b.max.z : b.min.z;
            outside += p.a * x + p.b * y + p.c * z + p.d <= 0.0f;
        }
        if (outside == 8) return true;
    }
    return false;
}

}  // namespace

void SceneSetPort(const ScenePort_t& port) { g_scenePort = port; }
const ScenePort_t& SceneGetPort() { return g_scenePort; }

Serializer_c* const* SceneObjectFactories() {
    static Serializer_c* const factories[] = {SceneObjectFactory(),       SceneTileFactory(),
                                              SceneLightWorldFactory(),   SceneLightFactory(),
                                              SceneMeshObjectFactory(0),  SceneMeshObjectFactory(1),
                                              SceneMeshObjectFactory(2),  nullptr};
    return factories;
}

std::uint32_t SceneVisibilityPass() { return g_sceneVisibilityPass; }
std::uint32_t SceneAdvanceVisibilityPass() { return ++g_sceneVisibilityPass; }
// The next collection uses this value plus one and skips objects that already carry that stamp, so
// a value set back must agree with the stamps the objects hold.
void SceneSetVisibilityPass(std::uint32_t value) { g_sceneVisibilityPass = value; }

// ---- module ---------------------------------------------------------------------------

ModuleScene_c* ModuleScene_c::Instance() {
    static ModuleScene_c instance;
    return &instance;
}

bool ModuleScene_c::Initialize() {
    ColSettingsDefault_Init();
    ColSettingsMesh_Init();
    SceneMeshCategoriesInit();
    g_sceneVisibilityPass = 0;
    // The current worlds are only forgotten here; nothing is released through these pointers.
    g_currentSceneWorld = nullptr;
    g_currentColWorld = nullptr;
    if (g_scenePort.fxManagerCreate != nullptr) g_scenePort.fxManagerCreate();
    if (g_scenePort.particlePoolCreate != nullptr) g_scenePort.particlePoolCreate();
    if (g_scenePort.registerFxTemplateClass != nullptr) g_scenePort.registerFxTemplateClass();
    return Module_c::Initialize();
}

void ModuleScene_c::PostInitialize() { SceneUpdateLightClassMasks(); }

void ModuleScene_c::Shutdown() {
    // The effect manager goes first, while the mesh categories and surface settings still exist;
    // the particle pool goes after them.
    if (g_scenePort.fxManagerDestroy != nullptr) g_scenePort.fxManagerDestroy();
    SceneMeshCategoriesShutdown();
    ColSettingsMesh_Shutdown();
    ColSettingsDefault_Shutdown();
    if (g_scenePort.particlePoolDestroy != nullptr) g_scenePort.particlePoolDestroy();
    Module_c::Shutdown();
}

Module_c* const* ModuleScene_c::Dependencies() {
    // The list is filled again from the port on each call, and all callers share the one array.
    // Five slots are enough for two fixed modules, two optional ones and the closing null.
    static Module_c* dependencies[5];
    std::int32_t n = 0;
    dependencies[n++] = ModuleFile_c::Instance();
    dependencies[n++] = ModuleRender_c::Instance();
    if (g_scenePort.particlesModule != nullptr) dependencies[n++] = g_scenePort.particlesModule;
    if (g_scenePort.cameraModule != nullptr) dependencies[n++] = g_scenePort.cameraModule;
    dependencies[n] = nullptr;
    return dependencies;
}

// ---- camera records -------------------------------------------------------------------

SceneCameraInfo_t::SceneCameraInfo_t() {
    BoundSphere_Reset(&cullSphere);
    platform::D3DXMatrixIdentity(&projection);
    platform::D3DXMatrixIdentity(&view);
    platform::D3DXMatrixIdentity(&viewProj);
    volume.FromMatrix(&viewProj);
}

void SceneCameraInfo_t::SetMatrices(std::uint32_t, const D3DXMATRIX* p, const D3DXMATRIX* v) {
    projection = *p;
    view = *v;
    // View comes first because points are row vectors multiplied from the left. The product and
    // the volume are made only here and in the constructor, so writing view or projection directly
    // would leave both out of date.
    MatrixMultiply(&viewProj, &view, &projection);
    volume.FromMatrix(&viewProj);
}

void SceneCameraInfo_t::CollectVisible(std::uint32_t classMask, std::vector<SceneObject_c*>* out,
                                       const BoundingBox_t* clipBox) {
    // The tile list starts anew, but `out` is not cleared: objects go behind what it already
    // holds, and the class ranges are indices into the whole vector.
    tileCount = 0;
    const std::uint32_t pass = ++g_sceneVisibilityPass;
    const float cullSq = cullSphere.radius * cullSphere.radius;
    SceneLightWorld_c* world = g_currentSceneWorld;
    SceneTile_c* head = world != nullptr ? world->CollectVisibleTiles(&volume) : nullptr;
    for (SceneTile_c* t = head; t != nullptr; t = t->nextVisible) {
        if (tileCount == kMaxTiles) {
            // The record holds 1024 tiles: the rest of the view is left out.
            QXE_LOG(zv::LOG_WARNING, u"SceneCameraInfo_t::CollectVisible",
                    "more than %d visible tiles: the rest are not listed", kMaxTiles);
            break;
        }
        tiles[tileCount++] = t;
        t->visibilityStamp = pass;
    }
    // With an empty mask only the tiles are listed; `out` gets no closing null and the class
    // ranges stay as they were.
    if (classMask == 0) return;
    if (out->capacity() == 0) out->reserve(1024);
    const auto append = [out](SceneObject_c* o) {
        // The reserve above makes the capacity non-zero, which doubling needs in order to grow:
        // 1024 becomes 2048.
        if (out->size() == out->capacity()) out->reserve(out->capacity() * 2);
        out->push_back(o);
    };
    for (std::int32_t i = 0; i < 32; ++i) {
        // A class outside the mask keeps the range of an earlier collection, so callers should
        // read only the ranges of classes they asked for.
        if (!((classMask >> i) & 1u)) continue;
        classStart[i] = static_cast<std::int32_t>(out->size());
        for (std::int32_t k = 0; k < tileCount; ++k) {
            SceneTile_c* tile = tiles[k];
            for (ScenePlacementCell_t* c = tile->lists[i]; c != nullptr; c = c->tileNext) {
                // Everything the scene world holds is placeable.
                auto* o = static_cast<SceneSpotlitObject_c*>(c->object);
                // An object can lie in several tiles. It is stamped before its tests, so the first
                // tile that reaches it decides, and it is neither listed twice nor tested again.
                if (o->visibilityStamp == pass) continue;
                o->visibilityStamp = pass;
                // Objects of a tile with visibility 1 are taken without a test of their own.
                if (tile->visibility == 1) {
                    if (clipBox == nullptr) o->objectFlags |= kSceneVisibleFlag;
                    append(o);
                    continue;
                }
                // The visible flag belongs to collections without a clip box; one with a clip box
                // leaves the flag as it found it.
                if (clipBox == nullptr) o->objectFlags &= ~kSceneVisibleFlag;
                // The box is preferred to the sphere, and an object with neither passes. Distance
                // culling is applied to boxes only.
                if (o->box != nullptr) {
                    if (SceneBoxOutsideVolume(*o->box, volume)) continue;
                    if (distanceCulling && ScenePointBoxDistanceSq(*o->box, cullSphere.centre) > cullSq) continue;
                    if (clipBox != nullptr && !SceneBoxesOverlap(*o->box, *clipBox)) continue;
                } else if (o->sphere != nullptr) {
                    if (Frustum_t::SphereOutside(o->sphere, &volume)) continue;
                    // The sphere misses the clip box when its centre is farther from the box than
                    // its radius: 3 away with radius 2 compares 9 with 4 and is left out.
                    if (clipBox != nullptr &&
                        ScenePointBoxDistanceSq(*clipBox, o->sphere->centre) > o->sphere->radius * o->sphere->radius)
                        continue;
                }
                if (clipBox == nullptr) o->objectFlags |= kSceneVisibleFlag;
                append(o);
            }
        }
        // The end is one past the last object, so a class with nothing visible has equal start and
        // end.
        classEnd[i] = static_cast<std::int32_t>(out->size());
    }
    append(nullptr);
}

void SceneRenderParticles(const SceneCameraInfo_t* info, const FogParams_t* fog, std::int32_t layer) {
    RenderSetRenderState(platform::D3DRS_FOGENABLE, 0);
    if (g_scenePort.renderParticles != nullptr) g_scenePort.renderParticles(info, fog, layer);
}

// ---- lights of a mesh ----------------------------------------------------------------

void SceneResetLightCandidates() {
    g_sceneCandidateCount = 0;
    for (SceneLightCandidate_t& c : g_sceneCandidates) c = SceneLightCandidate_t{0.0f, nullptr};
}

const SceneLightCandidate_t* SceneGetLightCandidates(std::int32_t* count) {
    *count = g_sceneCandidateCount;
    return g_sceneCandidates;
}

void SceneAddLightCandidate(const Vec4_t& p, SceneLight_c* light, bool inQuery) {
    const Vec4_t& c = light->ownSphere.centre;
    const float dx = c.x - p.x, dy = c.y - p.y, dz = c.z - p.z;
    float score = -std::sqrt(dx * dx + dy * dy + dz * dz) * ColourLuminance(light->colour);
    // A base score of -2.5 with one mode word 2 becomes 997.5, which puts the light ahead of those
    // without the bonus. The mode words are looked at only in a query and only for lights stamped
    // by it.
    if (inQuery && light->queryStamp == SceneWorldQueryNumber()) {
        if (light->modes[0] == 1 || light->modes[1] == 1) return;
        for (std::int32_t m : light->modes)
            if (m == 2) score += 1000.0f;
    }
    std::int32_t at = 0;
    // The table is kept in falling score order. The search stops at the first entry that is not
    // better, so a newcomer goes ahead of an entry with an equal score.
    for (; at < g_sceneCandidateCount; ++at) {
        if (g_sceneCandidates[at].light == light) return;
        if (!(g_sceneCandidates[at].score > score)) break;
    }
    // Reached with a full table whose twelve entries all score higher: the light is dropped.
    if (at >= kSceneLightCandidates) return;
    // Entries move down from the back so that none is overwritten before it is copied. In a full
    // table the last one falls out: inserting at 3 moves entries 3 to 10 into 4 to 11.
    for (std::int32_t k = std::min(g_sceneCandidateCount, kSceneLightCandidates - 1); k > at; --k)
        g_sceneCandidates[k] = g_sceneCandidates[k - 1];
    g_sceneCandidates[at] = SceneLightCandidate_t{score, light};
    g_sceneCandidateCount = std::min(g_sceneCandidateCount + 1, kSceneLightCandidates);
}

void SceneSetupMeshLights(SceneSpotlitObject_c* object, MeshInstance_c* instance, const Vec4_t& referencePoint,
                          const BoundingBox_t* box) {
    SceneResetLightCandidates();
    for (SceneLightLink_t* link = object->lightLinks; link != nullptr; link = link->objectNext) {
        SceneLight_c* light = link->light;
        // Hidden lights are skipped before they can take a place in the table.
        if (light == nullptr || (light->objectFlags & SceneFlag_Hidden)) continue;
        if (light->box != nullptr && box != nullptr && !SceneBoxesOverlap(*light->box, *box)) continue;
        SceneAddLightCandidate(referencePoint, light, false);
    }
    const SceneLight_c* chosen[kMeshInstanceLights];
    // The table can hold more lights than an instance takes, and as it is sorted its front holds
    // the best. Without candidates the instance is still called, with a count of 0.
    const std::int32_t n = std::min(g_sceneCandidateCount, kMeshInstanceLights);
    for (std::int32_t k = 0; k < n; ++k) chosen[k] = g_sceneCandidates[k].light;
    instance->SetLights(n, chosen);
}

bool SceneIsPointFarFromBox(const BoundingBox_t* box, const Vec4_t& point, float squaredDistance) {
    // A point inside the box has distance 0 and is far only for a negative limit; a distance equal
    // to the limit is not far.
    return ScenePointBoxDistanceSq(*box, point) > squaredDistance;
}
