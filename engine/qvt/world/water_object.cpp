/*
 * Owns the single current water surface and drives it each frame. The surface and its
 * device-object holder sit in one shared state, and the holder reaches the surface only through
 * WaterGetSurface, so the order in which the two are made and dropped matters. The frame update
 * copies light, water and camera values into the surface and its noise before the maps are drawn.
 * The rest finds the two lighting keys around an hour and keeps the water plane's box, and with it
 * the bounds of the world's tiles, in step with the water level.
 */
#include "engine/qvt/world/water_object.h"

#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/render_shaders.h"
#include "engine/qvt/scene/scene_light.h"
#include "engine/qvt/world/devir_frame.h"
#include "engine/qvt/world/devir_light.h"
#include "engine/qvt/world/devir_world.h"
#include "engine/qvt/world/water.h"
#include "engine/qvt/world/water_surface.h"

#include <memory>
#include <vector>

using namespace platform;

namespace {

struct water_object_state_s {
    std::unique_ptr<grid_surface_c> surface;
    // Owned as a raw pointer: destroying the state does not delete it, so it goes through
    // water_delete_holder, and that while the surface is still current.
    MyObjClass* holder = nullptr;
    bool busy = false;
};

water_object_state_s& water_objects() {
    static water_object_state_s state;
    return state;
}

// The holder's destructor releases the current surface's device objects.
void water_delete_holder(water_object_state_s& s) {
    delete s.holder;
    s.holder = nullptr;
}

SceneObjectSerializer_T<SceneWater_c> g_waterSerializer("SceneWater_c");

}  // namespace

WaterQualityParams_t WaterQualityParams(std::int32_t level) {
    if (level == 2) return WaterQualityParams_t{6, 4, 256, 512, 1024};
    return WaterQualityParams_t{5, 4, 256, 512, 512};
}

MyObjClass::~MyObjClass() {
    // Looks the surface up at destruction time, so once WaterSetSurface(nullptr) has run this
    // releases nothing.
    if (grid_surface_c* surface = WaterGetSurface()) surface->ReleaseDevice(true);
}

void MyObjClass::deviceLost(bool all) {
    if (grid_surface_c* surface = WaterGetSurface()) surface->ReleaseDevice(all);
}

void MyObjClass::deviceReset() {
    if (grid_surface_c* surface = WaterGetSurface()) surface->InitDevice();
}

MyObjClass* WaterSurfaceHolder() { return water_objects().holder; }

bool WaterSurfaceBusy() { return water_objects().busy; }

void WaterCreateSurface() {
    water_object_state_s& s = water_objects();
    const WaterQualityParams_t quality = WaterQualityParams(WaterGetQuality());
    s.busy = true;
    water_delete_holder(s);
    std::vector<WaterMask_t> masks;
    if (s.surface != nullptr) {
        // The masks live inside the surface, so they are copied out before it is destroyed and put
        // into its successor.
        masks = s.surface->Masks();
        // Cleared before the reset so that WaterGetSurface does not hand out a destroyed surface.
        WaterSetSurface(nullptr);
        s.surface.reset();
    }
    s.surface = std::make_unique<grid_surface_c>(32, 64, quality);
    s.surface->Masks() = masks;
    WaterSetSurface(s.surface.get());
    s.holder = new MyObjClass();
    // Works only after WaterSetSurface above, since the holder finds the surface to initialise
    // through WaterGetSurface.
    s.holder->deviceReset();
    s.busy = false;
}

void WaterReleaseSurface() {
    water_object_state_s& s = water_objects();
    water_delete_holder(s);
    WaterSetSurface(nullptr);
    s.surface.reset();
}

void WaterSurfaceUpdate(const D3DXMATRIX& view, const D3DXMATRIX& projection, const D3DXMATRIX& viewProjection) {
    grid_surface_c* surface = WaterGetSurface();
    if (surface != nullptr && (WaterKindCount() > 0 || WaterGetFlag())) {
        RenderSetVertexFormat(0);
        const WaterParams_t& p = *WaterGetParams();
        const DevirLightingKey_t* light = DevirGetLightState();
        // The tint comes from the lighting key only when both sky map names are set; with either
        // one empty the water parameters' own vTint is used. The fade colour is taken from the key
        // in both cases.
        const bool lit = p.sEnvMap_0[0] != '\0' && p.sEnvMap_1[0] != '\0';
        for (int i = 0; i < 4; ++i) {
            surface->fadeColor[i] = light->cSpecular[i];
            surface->tint[i] = lit ? light->cWaterTint[i] : p.vTint[i];
        }
        surface->refractionScale = p.fRefrScale;
        surface->fresnelBias = p.fFresnelBias;
        float eye[4];
        DevirGetEyePosition(eye);
        software_noisemaker_c& noise = surface->Noise();
        // The camera's height is taken from the water level, so the level
        // comes first.
        noise.planeHeight = p.fWaterLevel;
        surface->SetCamera(eye, view, projection, viewProjection);
        noise.animationSpeed = p.fWaterSpeed;
        noise.strength = p.fBumpScale;
        // The noise scale is fed from fFresnelAlpha, whatever the field's name suggests.
        noise.scale = p.fFresnelAlpha;
        surface->Prepare();
        // The two map passes are independent: the flag asks for the surface's own maps, water
        // kinds for the tile maps, and both can run in one frame.
        if (WaterGetFlag()) surface->RenderMaps();
        if (WaterKindCount() > 0) noise.RenderTileMaps();
        RenderSetVertexFormat(12);
    }
    if (RenderVertexBuffer_c* quad = WaterQuadBuffer()) quad->SetStreamSource(0, 0);
    RenderForgetStreams();
    RenderSetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    RenderSetRenderState(D3DRS_ALPHATESTENABLE, 0);
    RenderSetRenderState(D3DRS_ZWRITEENABLE, 1);
    RenderSetRenderState(D3DRS_ZFUNC, 4);
}

void WaterDayPhaseKeysAt(float hour, const float hours[8], const std::int32_t keys[8], std::int32_t* keyA,
                         std::int32_t* keyB, float* fraction) {
    for (int i = 0; i < 7; ++i) {
        // Both ends are inclusive and the first match wins, so an hour equal to an inner entry
        // belongs to the earlier pair: with entries at 6 and 9, hour 9 gives that pair with
        // fraction 1.
        if (hours[i] <= hour && hour <= hours[i + 1]) {
            *keyA = keys[i];
            *keyB = keys[i + 1];
            // Two entries at the same hour make a zero span; the fraction is then 0 instead of a
            // division by zero.
            const float span = hours[i + 1] - hours[i];
            *fraction = span > 0.0f ? (hour - hours[i]) / span : 0.0f;
            return;
        }
    }
    // The night pair wraps over midnight; it also answers hours no pair
    // holds (a table whose hours decrease).
    *keyA = keys[7];
    *keyB = keys[0];
    // With the last entry at 22 and the first at 4 the span is 4 + 24 - 22 = 10 hours; hour 23 is
    // 1 hour in (0.1) and hour 1 is 1 + 24 - 22 = 3 hours in (0.3).
    const float span = hours[0] + 24.0f - hours[7];
    const float into = hour >= hours[7] ? hour - hours[7] : hour + 24.0f - hours[7];
    *fraction = span > 0.0f ? into / span : 0.0f;
}

void WaterGetDayPhaseKeys(std::int32_t* keyA, std::int32_t* keyB, float* fraction) {
    float hours[8];
    std::int32_t keys[8];
    for (int i = 0; i < 8; ++i) {
        const SceneLightParam_t* entry = SceneGetLightParam(i);
        hours[i] = entry->hour;
        keys[i] = entry->phase;
    }
    WaterDayPhaseKeysAt(DevirGetTimeState()->fTime, hours, keys, keyA, keyB, fraction);
}

SceneWater_c::SceneWater_c() : SceneSpotlitObject_c(SceneClassRegistry().GetClass("water")) {
    // The base's pointer refers to the member itself, so later changes by UpdatePlacement show
    // through it without setting it again.
    box = &ownBox;
    if (DevirWorld_c::Current() != nullptr) UpdatePlacement();
}

void SceneWater_c::UpdatePlacement() {
    const DevirWorld_c* world = DevirWorld_c::Current();
    if (world == nullptr) return;
    const float level = WaterGetLevel();
    // A tile is 16 units wide: 32 tiles along x at level 5 give a box from x 0 to 512 and y 4.9 to
    // 5.1.
    ownBox.min = Vec4_t{0.0f, level - 0.1f, 0.0f, 1.0f};
    ownBox.max = Vec4_t{static_cast<float>(world->TilesX()) * 16.0f, level + 0.1f,
                        static_cast<float>(world->TilesZ()) * 16.0f, 1.0f};
}

Serializer_c* SceneWater_c::GetSerializer() { return &g_waterSerializer; }

void SceneWater_c::Update(double) {
    if (!WaterIsChanged()) return;
    WaterClearChanged();
    // Has to precede the tile loop, so that the bounds are refreshed with the box already at the
    // new level.
    UpdatePlacement();
    DevirWorld_c* world = DevirWorld_c::Current();
    if (world == nullptr) return;
    for (std::int32_t x = 0; x < world->TilesX(); ++x)
        for (std::int32_t z = 0; z < world->TilesZ(); ++z) {
            SceneTile_c* tile = world->LockTile(x, 0, z);
            if (tile == nullptr) continue;
            // Marks the old bounds as stale before they are updated; each tile that was locked is
            // unlocked again before the next.
            tile->boundsValid = 0;
            world->UpdateTileBounds(tile);
            world->UnlockTile(tile, false);
        }
}

void SceneWater_c::Serialize(Serializeable_c& archive) {
    if (!archive.Label("SceneWater_c")) return;
    SceneSpotlitObject_c::Serialize(archive);
}
