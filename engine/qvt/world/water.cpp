#include "engine/qvt/world/water.h"

#include <cstring>

#include "engine/qvt/world/devir_world.h"

namespace {

struct water_state_s {
    WaterParams_t current;
    std::vector<WaterParams_t> kinds;
    std::vector<std::int32_t> tile_kinds;
    std::string extra_texture;
    bool forced_surface = false;
    std::vector<std::int16_t> heights;
};

water_state_s& water_state() {
    static water_state_s state;
    return state;
}

std::size_t water_world_tiles() {
    const DevirWorld_c* world = DevirWorld_c::Current();
    if (world == nullptr || world->TilesX() <= 0 || world->TilesZ() <= 0) return 0;
    return static_cast<std::size_t>(world->TilesX()) * static_cast<std::size_t>(world->TilesZ());
}

}  // namespace

void WaterCopyName(char (&field)[256], const char* text) {
    if (text == nullptr) text = "";
    const std::size_t n = strnlen(text, sizeof field - 1);
    std::memcpy(field, text, n);
    field[n] = '\0';
}

WaterParams_t::WaterParams_t()
    : fWaterLevel(0.0f),
      fTextureRot(0.0f),
      sMapFoam{},
      sMapCube{},
      sMapBump{},
      sMapBump2{},
      sEnvMap_0{},
      sEnvMap_1{},
      vTextureScale{1.0f, 1.0f},
      vBumpScale{0.2f, 0.2f},
      vTextureSpeed{0.0f, 0.0f},
      fBumpScale(0.1f),
      vWaterDir{0.0f, 1.0f},
      vWaterDir2{0.0f, 1.0f},
      fRefrScale(0.1f),
      fFresnelBias(0.8f),
      fFresnelScale(1.0f),
      fDepthAlpha(1.0f),
      fFresnelAlpha(1.0f),
      fDepthScale(0.5f),
      vTint{0.05f, 0.1f, 0.1f, 0.5f},
      fWaterSpeed(0.0f),
      fWaterSpeed2(0.0f),
      fFoamBias(0.1f),
      fFoamMargin(0.2f),
      fFoamThresh(0.2f),
      fFoamOpacity(0.5f),
      fFoamVScale(3.0f),
      fFoamWidth{2.5f, 1.75f, 1.0f},
      fFoamJitter{1.3f, 1.3f, 1.3f},
      fFoamVSpeed{0.4f, 0.15f, 0.3f},
      fSwashInterim(0.0),
      fSwashInterim_Deviation(0.0f),
      sSwashEffect{},
      bRefraction(1) {}

const WaterParams_t* WaterGetParams() { return &water_state().current; }

float WaterGetLevel() { return water_state().current.fWaterLevel; }

void WaterSetParams(const WaterParams_t* p, bool, bool dropHeights) {
    water_state_s& s = water_state();
    s.kinds.clear();
    s.tile_kinds.assign(water_world_tiles(), -1);
    if (dropHeights) s.heights.clear();
    if (p != nullptr) s.current = *p;
}

std::int32_t WaterAddKind(const WaterParams_t* p) {
    if (p == nullptr) return -1;
    water_state_s& s = water_state();
    s.kinds.push_back(*p);
    return static_cast<std::int32_t>(s.kinds.size()) - 1;
}

void WaterSetTileKind(std::int32_t tile, std::int32_t kind) {
    water_state_s& s = water_state();
    if (tile < 0 || static_cast<std::size_t>(tile) >= s.tile_kinds.size()) return;
    s.tile_kinds[static_cast<std::size_t>(tile)] = kind;
}

void WaterSetExtraTexture(const char* name) { water_state().extra_texture = name != nullptr ? name : ""; }

void WaterSetFlag(bool on) { water_state().forced_surface = on; }

void WaterSetSurfaceHeights(const std::int16_t* samples) {
    water_state_s& s = water_state();
    if (samples == nullptr) {
        s.heights.clear();
        return;
    }
    s.heights.assign(samples, samples + water_world_tiles() * 256u);
}

void WaterShutdown() { water_state() = water_state_s(); }

std::int32_t WaterKindCount() { return static_cast<std::int32_t>(water_state().kinds.size()); }

const WaterParams_t* WaterGetKind(std::int32_t kind) {
    const water_state_s& s = water_state();
    if (kind < 0 || static_cast<std::size_t>(kind) >= s.kinds.size()) return nullptr;
    return &s.kinds[static_cast<std::size_t>(kind)];
}

const std::vector<std::int32_t>& WaterTileKinds() { return water_state().tile_kinds; }

const std::string& WaterExtraTexture() { return water_state().extra_texture; }

bool WaterGetFlag() { return water_state().forced_surface; }

const std::vector<std::int16_t>& WaterSurfaceHeights() { return water_state().heights; }
