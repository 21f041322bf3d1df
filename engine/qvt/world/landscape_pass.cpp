/*
 * Draws the terrain tiles a camera sees. DevirDrawLandscape picks a level of detail for each tile,
 * sets the camera and lighting constants once, then hands the tiles one by one to
 * DevirDrawLandTile, which culls, gathers lights, sets textures and issues the draws. The
 * materials, their parameter indices, the draw hook and the light stamp of the last pass sit in
 * one static state, so DevirLandscapeMaterialInit has to run before parameters can be found. Land
 * objects are locked while they are read, and each path that locked one gives it back.
 */
#include "engine/qvt/world/landscape_pass.h"

#include "engine/hw3d/buffers.h"
#include "engine/hw3d/index_buffer.h"
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/render_shaders.h"
#include "engine/qvt/scene/scene_light.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/scene/scene_world.h"
#include "engine/qvt/world/devir_landscape.h"
#include "engine/qvt/world/devir_light.h"
#include "engine/qvt/world/devir_module.h"
#include "engine/qvt/world/devir_world.h"
#include "engine/qvt/world/tile_geometry.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace {

// An index of -1 marks a parameter the landscape material lacks, which is also the state before
// the first init. previousStamp moves only at the end of DevirDrawLandscape.
struct LandPassState_t {
    FXMaterial_c* landscape = nullptr;
    FXMaterial_c* shadow = nullptr;
    std::int32_t vTex[6] = {-1, -1, -1, -1, -1, -1};
    std::int32_t texLayer[6] = {-1, -1, -1, -1, -1, -1};
    std::int32_t texBump[6] = {-1, -1, -1, -1, -1, -1};
    std::uint32_t previousStamp = 0;
    DevirTileDrawHook_t hook = nullptr;
};

LandPassState_t& land() {
    static LandPassState_t state;
    return state;
}

// The pattern takes one integer, so "vTex%d" looks up vTex0 to vTex5, and the finished name has to
// fit in 31 characters. Without a landscape material each index becomes -1.
void landFindIndices(const char* pattern, std::int32_t (&out)[6]) {
    for (std::int32_t i = 0; i < 6; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, pattern, static_cast<int>(i));
        out[i] = land().landscape != nullptr ? land().landscape->GetConstantIndex(name) : -1;
    }
}

// A colour component as the device's byte: 255 at 1 or more, 0 at 0 or
// less, else rounded.
std::uint32_t landByte(float c) {
    if (c >= 1.0f) return 255u;
    if (c <= 0.0f) return 0u;
    // Adding 0.5 before the truncating cast rounds to nearest: 0.5 gives 127.5 + 0.5 = 128.
    return static_cast<std::uint32_t>(c * 255.0f + 0.5f);
}

// The permutation word has two bits for the number of groups of four lights, so 12 (three groups)
// is the most it can express; a fourth group would spill into bit 10.
constexpr std::int32_t kLandLights = 12;

// The omni blocks of the chosen lights: position (w - 1) and colour x
// intensity per light, -1 / r^2 per light; the rest zero and 10000.
std::int32_t landGatherLights(SceneTile_c* tile, const SceneCameraInfo_t* camera, const DevirLandObject_c* object,
                              float (&omni)[2 * kLandLights][4], float (&ranges)[kLandLights]) {
    // Each tile makes its own choice, so the candidates offered for the tile before are dropped
    // first.
    SceneResetLightCandidates();
    const std::uint32_t stamp = SceneWorldQueryNumber();
    const std::uint32_t previous = land().previousStamp;
    const Vec4_t origin{0.0f, 0.0f, 0.0f, 1.0f};
    for (std::int32_t c = 0; c < ObjectClassRegistrator_c::kMaxClasses; ++c) {
        const SceneObjectClass_c* cls = SceneClassRegistry().GetClassByIndex(c);
        if (cls == nullptr || !(cls->GetFlags() & SCENE_CLASS_IS_LIGHT)) continue;
        for (ScenePlacementCell_t* cell = tile->lists[c]; cell != nullptr; cell = cell->tileNext) {
            auto* light = static_cast<SceneLight_c*>(cell->object);
            if ((light->objectFlags & SceneFlag_Hidden) || light->switchedOn == 0) continue;
            if (light->sphere == nullptr || Frustum_t::SphereOutside(light->sphere, &camera->volume)) continue;
            // First meeting with this light in the pass. With stamp 8 and previous 7, a light
            // stamped 7 moves its modes[0] into modes[1]; one stamped 5 missed a pass and gets 0
            // there. Later tiles of the pass find the stamp equal and do not shift the states
            // again.
            if (light->queryStamp != stamp) {
                light->modes[1] = light->queryStamp == previous ? light->modes[0] : 0;
                light->modes[0] = 0;
                light->queryStamp = stamp;
            }
            Contact_t contact;
            // Tested after the stamping, so a light in view that does not touch this tile still
            // has its states moved on.
            if (!Frustum_t::IntersectsBounds(&contact, light->sphere, &object->bounds)) continue;
            SceneAddLightCandidate(origin, light, true);
            // Only 0 is raised to 1: a light chosen for an earlier tile of the pass keeps its 2.
            if (light->modes[0] == 0) light->modes[0] = 1;
        }
    }
    std::int32_t count = 0;
    const SceneLightCandidate_t* chosen = SceneGetLightCandidates(&count);
    // The cap keeps the loop inside omni and ranges, and the returned count small enough for the
    // group bits.
    count = std::min(count, kLandLights);
    for (std::int32_t i = 0; i < kLandLights; ++i) {
        float* position = omni[2 * i];
        float* colour = omni[2 * i + 1];
        // Unused slots are written too, because both arrays come uninitialised from
        // DevirDrawLandTile.
        if (i >= count) {
            for (int k = 0; k < 4; ++k) position[k] = colour[k] = 0.0f;
            ranges[i] = 10000.0f;
            continue;
        }
        SceneLight_c* light = chosen[i].light;
        light->modes[0] = 2;
        const Vec4_t& p = light->ownSphere.centre;
        position[0] = p.x;
        position[1] = p.y;
        position[2] = p.z;
        position[3] = p.w - 1.0f;
        const float intensity = light->description2;
        const std::uint32_t argb = light->colour;
        // There is no clamp after the scaling: a red byte of 128 at intensity 2 gives about 1.004.
        colour[0] = static_cast<float>((argb >> 16) & 255u) / 255.0f * intensity;
        colour[1] = static_cast<float>((argb >> 8) & 255u) / 255.0f * intensity;
        colour[2] = static_cast<float>(argb & 255u) / 255.0f * intensity;
        colour[3] = static_cast<float>(argb >> 24) / 255.0f * intensity;
        // The range is the radius less the flicker; a light of no range
        // reaches nothing (never a division by zero).
        const float r = light->ownSphere.radius - light->flicker;
        // A radius of 8 with a flicker of 3 leaves 5 and stores -1 / 25 = -0.04.
        ranges[i] = r != 0.0f ? -1.0f / (r * r) : -std::numeric_limits<float>::max();
    }
    return count;
}

}  // namespace

// ---- materials -----------------------------------------------------------------------------

void DevirLandscapeMaterialInit(std::int32_t code) {
    // Can be called again to change the landscape material: the old one is released and the
    // indices are looked up afresh, because they belong to the material they were found in.
    LandPassState_t& s = land();
    if (s.landscape != nullptr) s.landscape->Release();
    s.landscape = FXMaterialCreate(code);
    if (s.landscape != nullptr) {
        s.landscape->SetParamFloat("fHeightScale", 16.0f);
        // The landscape material's flags are replaced as a whole, while the shadow material below
        // keeps the flags it was created with and gains one bit.
        s.landscape->flags = 0x101u;
    }
    landFindIndices("vTex%d", s.vTex);
    landFindIndices("texLayer%d", s.texLayer);
    landFindIndices("texBump%d", s.texBump);
    if (s.shadow == nullptr) {
        s.shadow = FXMaterialCreate(FXMaterialCode_LandscapeShadow);
        if (s.shadow != nullptr) {
            s.shadow->SetParamFloat("fHeightScale", 16.0f);
            s.shadow->flags |= 0x1u;
        }
    }
}

void DevirLandscapeMaterialsRelease() {
    LandPassState_t& s = land();
    // The pointers are cleared as well, so a second call does nothing and a later init makes both
    // materials again.
    for (FXMaterial_c** m : {&s.landscape, &s.shadow}) {
        if (*m != nullptr) (*m)->Release();
        *m = nullptr;
    }
}

void DevirReloadBumpParams() {
    if (DevirWorld_c* world = DevirWorld_c::Current()) world->ReleaseSecondTextures();
    landFindIndices("texBump%d", land().texBump);
}

FXMaterial_c* DevirLandscapeMaterial() { return land().landscape; }
FXMaterial_c* DevirLandscapeShadowMaterial() { return land().shadow; }

// A null kind, an unknown kind and an i outside 0 to 5 also answer -1, so a caller needs only one
// test.
std::int32_t DevirLandscapeParamIndex(const char* kind, std::int32_t i) {
    if (i < 0 || i >= 6 || kind == nullptr) return -1;
    const std::string k = kind;
    if (k == "vTex") return land().vTex[i];
    if (k == "texLayer") return land().texLayer[i];
    if (k == "texBump") return land().texBump[i];
    return -1;
}

void DevirSetTileDrawHook(DevirTileDrawHook_t hook) { land().hook = hook; }

std::uint32_t DevirLandscapePreviousStamp() { return land().previousStamp; }

// ---- the pass ------------------------------------------------------------------------------

void DevirSelectTileLods(SceneCameraInfo_t* camera, bool byDistance) {
    // Has to run before the tiles are drawn, because DevirDrawLandTile picks its index buffer by
    // the level stored here.
    DevirWorld_c* world = DevirWorld_c::Current();
    if (world == nullptr || camera == nullptr) return;
    D3DXMATRIX inverse;
    // The view matrix takes world space to camera space, so the translation row of its inverse is
    // the camera's position in the world.
    platform::D3DXMatrixInverse(&inverse, nullptr, &camera->view);
    const float eye[3] = {inverse._41, inverse._42, inverse._43};
    for (std::int32_t t = 0; t < camera->tileCount; ++t) {
        SceneTile_c* tile = camera->tiles[t];
        if (tile == nullptr) continue;
        DevirLandObject_c* object = world->LockTileLandObject(tile->x, tile->z);
        if (object == nullptr) continue;
        std::uint32_t level = 0;
        if (byDistance) {
            const BoundingBox_t& b = object->bounds;
            const float dx = 0.5f * (b.min.x + b.max.x) - eye[0];
            const float dy = 0.5f * (b.min.y + b.max.y) - eye[1];
            const float dz = 0.5f * (b.min.z + b.max.z) - eye[2];
            const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
            // The limits are exclusive: a distance of 95.9 gives level 0, 96 gives 1, and 224 or
            // more gives 3.
            level = d < 96.0f ? 0u : d < 160.0f ? 1u : d < 224.0f ? 2u : 3u;
        }
        object->levelOfDetail = level;
        world->UnlockTileLandObject(object, false);
    }
}

// Expects the landscape material or one with the same parameter layout, since the indices come
// from the landscape material whatever m is. With m null only the result is worked out.
std::int32_t DevirSetTileTextureLayer(FXMaterial_c* m, const DevirLandObject_c* object) {
    RenderTextureObject_c* flat = DevirDefaultNormalTexture();
    RenderTextureObject_c* layer = flat;
    RenderTextureObject_c* bump = flat;
    std::int32_t result = 0;
    DevirWorld_c* world = DevirWorld_c::Current();
    const DevirTextureObject_t* record =
        object->textureIndex != -1 && world != nullptr ? world->TextureGet(object->textureIndex) : nullptr;
    if (record != nullptr) {
        const float signU = record->scaleU > 0.0f ? 1.0f : -1.0f;
        const float signV = record->scaleV > 0.0f ? 1.0f : -1.0f;
        // The origin in whole steps of 16, cut toward zero: 40 gives 2 and -24 gives -1.
        const auto tx = static_cast<std::int32_t>(object->originX) / 16;
        const auto ty = static_cast<std::int32_t>(object->originZ) / 16;
        // With originX 48 and offsetU 0.5, a positive scaleU gives 0.5 - 3 = -2.5 and a negative
        // one 0.5 + 3 = 3.5.
        const float vTex0[4] = {record->scaleU, record->scaleV, record->offsetU - static_cast<float>(tx) * signU,
                                record->offsetV - static_cast<float>(ty) * signV};
        if (FXMaterial_c* target = m; target != nullptr && land().vTex[0] >= 0) {
            if (auto* value = static_cast<float*>(target->GetParamValue(land().vTex[0])))
                for (int k = 0; k < 4; ++k) value[k] = vTex0[k];
        }
        // A record without a texture has still set vTex0 above, but the tile draws with the flat
        // texture and the result stays 0.
        if (record->texture != nullptr) {
            layer = record->texture;
            bump = record->secondTexture != nullptr ? record->secondTexture : flat;
            result = 1;
        }
    }
    // Both slots are set on every path, so a tile without a texture does not inherit that of the
    // tile drawn before it.
    if (m != nullptr) {
        m->SetParamTexture(land().texLayer[0], layer);
        m->SetParamTexture(land().texBump[0], bump);
    }
    return result;
}

// Relies on DevirDrawLandscape having set the vertex format, matrices, lighting and the query
// number of this pass.
void DevirDrawLandTile(SceneTile_c* tile, SceneCameraInfo_t* camera, FXMaterial_c* m, std::uint32_t pass) {
    DevirWorld_c* world = DevirWorld_c::Current();
    if (world == nullptr || tile == nullptr || camera == nullptr || m == nullptr) return;
    const bool shadow = (pass & DEVIR_LAND_SHADOW_PASS) != 0;
    // The lock lasts until the draws are done, because bounds, level and texture index are read
    // along the way. A new early return below this point has to unlock first.
    DevirLandObject_c* object = world->LockTileLandObject(tile->x, tile->z);
    if (object == nullptr) return;
    // Culled when all eight corners lie behind one plane.
    const BoundingBox_t& b = object->bounds;
    for (std::int32_t p = 0; p < camera->volume.count; ++p) {
        const Plane_t& plane = camera->volume.planes[p];
        bool behind = true;
        // The bits of k pick the corner: k = 5 (binary 101) is max x, min y, max z. The first
        // corner in front of the plane ends the loop. A box outside the volume but not wholly
        // behind any single plane is still drawn.
        for (int k = 0; k < 8 && behind; ++k) {
            const float x = (k & 1) ? b.max.x : b.min.x;
            const float y = (k & 2) ? b.max.y : b.min.y;
            const float z = (k & 4) ? b.max.z : b.min.z;
            behind = plane.a * x + plane.b * y + plane.c * z + plane.d <= 0.0f;
        }
        if (behind) {
            world->UnlockTileLandObject(object, false);
            return;
        }
    }
    // The hook runs while the land object is locked.
    if (land().hook != nullptr) land().hook(tile, object, camera);
    // Tiles are numbered row by row: in a world 10 tiles wide, x 3 and z 2 give 10 * 2 + 3 = 23.
    const std::int32_t tileIndex = world->TilesX() * tile->z + tile->x;
    TileGeometry_t* geometry = CustomIBArray_GetTile(tileIndex);
    // A null result is allowed for: the stream source and the draws below are then skipped, though
    // the passes are still bound.
    if (geometry == nullptr) geometry = DevirBuildTileGeometry(tile->x, tile->z);

    // w is a local copy, so the bits changed for this tile do not reach the next one.
    std::uint32_t w = FXGetPermutationFlags() & ~0x38u;
    // Without the shadow mesh setting, bits 0x800 and 0x1000 follow the shadow mode together; with
    // it they stay as the global flags have them.
    if (!g_r_shadow_mesh) {
        const bool shadowed = FXGetShadowMode() != 0;
        w = (w & ~(0x800u | 0x1000u)) | (shadowed ? 0x1800u : 0u);
    }
    // Cleared for both kinds of pass, so a shadow pass carries a group count of 0.
    w &= ~0x300u;
    if (!shadow) {
        float omni[2 * kLandLights][4];
        float ranges[kLandLights];
        const std::int32_t count = landGatherLights(tile, camera, object, omni, ranges);
        // Rounds up to whole groups: 0 lights give 0, 1 to 4 give 1, 5 give 2 and 12 give 3.
        w |= static_cast<std::uint32_t>((count + 3) / 4) << 8;
        m->SetVertexConstantsByName("g_vOmni", 0, &omni[0][0]);
        m->SetVertexConstantsByName("g_vOmniRanges", 0, ranges);
    }
    const DevirLightingKey_t* light = DevirGetLightState();
    // A copy, so the rounding below does not alter the shared lighting state.
    FogParams_t fog = light->resolvedFog;
    if (!shadow) {
        // Rounds each component to a step of 1/255, so the fog constants agree with the byte
        // colour set as D3DRS_FOGCOLOR.
        for (float* c : {&fog.red, &fog.green, &fog.blue, &fog.alpha})
            *c = static_cast<float>(landByte(*c)) / 255.0f;
        FXSetFog(&fog);
    }
    bool strip = false;
    const auto landIndex = static_cast<std::int32_t>(static_cast<std::uint32_t>(world->TilesX()) * object->tileZ + object->tileX);
    hw3d::IndexBuffer* indices =
        CustomIBArray_GetTileIB(landIndex, static_cast<std::int32_t>(object->levelOfDetail), &strip);
    // A missing buffer or an element size of 0 counts as no indices, which also avoids a division
    // by zero.
    const std::uint32_t n = indices != nullptr && indices->elementSize() != 0 ? indices->size() / indices->elementSize() : 0u;
    // A strip of 8 indices holds 6 triangles, a list of 96 holds 32. The test on n keeps the
    // unsigned subtraction from wrapping.
    const std::uint32_t primitives = strip ? (n >= 2 ? n - 2 : 0u) : n / 3;
    if (geometry != nullptr && geometry->terrain != nullptr) geometry->terrain->SetStreamSource(0, 0);
    hw3d::setIndexBuffer(indices);
    if (!shadow) DevirSetTileTextureLayer(m, object);
    FXObjectParams_t params;
    params.tint = Vec4_t{1.0f, 1.0f, 1.0f, 1.0f};
    params.alpha = 255;
    for (std::int32_t p = 0; p < m->GetPassCount(); ++p) {
        // Set in each round, so the 1 left by the last pass of one tile does not carry over into
        // the first pass of the next.
        m->blend = p > 0 ? 1 : 0;
        m->BindPass(p, w, params);
        if (!shadow) {
            RenderSetRenderState(platform::D3DRS_FOGENABLE, fog.mode != 0 ? 1u : 0u);
            RenderSetRenderState(platform::D3DRS_FOGCOLOR, landByte(fog.alpha) << 24 | landByte(fog.red) << 16 |
                                                               landByte(fog.green) << 8 | landByte(fog.blue));
        }
        if (geometry != nullptr && primitives != 0) DevirDrawTileGeometry(strip, geometry->firstVertex, primitives);
    }
    world->UnlockTileLandObject(object, false);
}

void DevirDrawLandscape(SceneCameraInfo_t* camera, FXMaterial_c* m, std::uint32_t pass) {
    if (camera == nullptr || m == nullptr) return;
    DevirSelectTileLods(camera, true);
    const DevirLightingKey_t* l = DevirGetLightState();
    FXSetViewMatrix(&camera->view);
    FXSetProjectionMatrix(&camera->projection);
    FXSetViewProjMatrix(&camera->viewProj);
    const auto v = [](const float* f) { return Vec4_t{f[0], f[1], f[2], f[3]}; };
    FXSetLighting(v(l->vDirLight), v(l->cAmbient), v(l->cDiffuse), l->fShadowTransp, nullptr);
    FXSetLightingKeyColours(v(l->cSpecular), v(l->cObjectShadow), v(l->cLandscapeShadow), v(l->cWaterDeep),
                            v(l->cWaterTint));
    FXSetFog((pass & DEVIR_LAND_NO_FOG) ? nullptr : &l->resolvedFog);
    FXSetFog2ZW(1.0f, 1.0f);
    FXSetObjectConstants();
    if (!(pass & DEVIR_LAND_SHADOW_PASS)) {
        // The material gets three quarters of the value given to FXSetLighting: 0.8 there is 0.6
        // here.
        m->SetParamFloat("fShadowTransp", l->fShadowTransp * 0.75f);
        m->SetParamFloat4("cSpecular", l->cSpecular);
        m->SetParamFloat("fSpecularPower", l->fSpecularPower);
    }
    RenderSetVertexFormat(static_cast<std::int32_t>(kTileVertexFormat));
    // One advance per pass, before the first tile: by this number landGatherLights tells whether
    // it has already met a light in this pass.
    SceneAdvanceWorldQueryNumber();
    for (std::int32_t t = 0; t < camera->tileCount; ++t) DevirDrawLandTile(camera->tiles[t], camera, m, pass);
    m->ReleaseTextures();
    // Stored only after the tiles. Set earlier, it would equal the pass's own stamp, and no light
    // could carry its state over into modes[1].
    land().previousStamp = SceneWorldQueryNumber();
}
