#include "engine/qvt/world/devir_light.h"

#include <cstring>

namespace {

void devir_set_colour(float out[4], float r, float g, float b, float a) {
    out[0] = r;
    out[1] = g;
    out[2] = b;
    out[3] = a;
}

void devir_key_fog_defaults(FogParams_t& fog) {
    fog.SetDefaults();
    // A key's fog starts just inside its far distance.
    fog.nearDistance = 999.0f;
}

}  // namespace

void DevirLightingKey_t::SetDefaults() {
    devir_set_colour(cAmbient, 0.5f, 0.5f, 0.5f, 1.0f);
    devir_set_colour(cDiffuse, 1.0f, 1.0f, 1.0f, 1.0f);
    devir_set_colour(cSpecular, 1.0f, 1.0f, 1.0f, 0.3f);
    devir_set_colour(cLandscapeShadow, 0.0f, 0.0f, 1.0f, 1.0f);
    devir_set_colour(cObjectShadow, 0.0f, 0.0f, 1.0f, 1.0f);
    devir_set_colour(cWaterDeep, 0.196f, 0.403f, 0.305f, 1.0f);
    devir_set_colour(cWaterTint, 0.0f, 0.0f, 0.0f, 1.0f);
    fSpecularPower = 4.0f;
    fShadowTransp = 1.0f;
    fBloomThresh = 0.0f;
    fBloomFactor = 0.1f;
    fBloomIndoorFactor = 0.05f;
    for (FogParams_t& fog : fogKeys) devir_key_fog_defaults(fog);
    fClouds = 0.2f;
    devir_key_fog_defaults(resolvedFog);
    // vDirLight is left as it is (the world writes it every frame).
}

void DevirTimeState_t::SetDefaults() {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    weight = 1.0f;
    fTime = 0.0f;
    fTimeSpeed = kDevirDefaultTimeSpeed;
    fSunTime = 0.0f;
    bFixedTime = 0;
    fFixedTime = 0.0f;
    fSunDirScale = 1.0f;
    eFog = 0;
    fMinPitch = 0.5f;
    fMaxPitch = 1.3f;
    for (DevirLightingKey_t& key : keys) key.SetDefaults();
    bBloom = 0;
}

namespace {

DevirTimeState_t& devir_current_time_state() {
    static DevirTimeState_t state;
    return state;
}

std::vector<DevirTimeState_t*>& devir_time_state_mix() {
    static std::vector<DevirTimeState_t*> mix;
    return mix;
}

}  // namespace

DevirLightingKey_t* DevirGetLightState() {
    static DevirLightingKey_t state;
    return &state;
}

DevirTimeState_t* DevirGetTimeState() { return &devir_current_time_state(); }

void DevirSetTimeState(const DevirTimeState_t* record, bool takeTime) {
    if (record == nullptr) return;
    DevirTimeState_t& current = devir_current_time_state();
    if (record == &current) return;
    const float time = current.fTime;
    const float sunTime = current.fSunTime;
    std::memcpy(static_cast<void*>(&current), record, sizeof(current));
    if (!takeTime) {
        current.fTime = time;
        current.fSunTime = sunTime;
    }
}

float DevirGetHour() { return devir_current_time_state().fTime; }

void DevirMixTimeState(DevirTimeState_t* record) {
    if (record != nullptr) devir_time_state_mix().push_back(record);
}

void DevirSetTimeStateWeight(float weight) {
    // NaN counts as 0.
    devir_current_time_state().weight = weight > 1.0f ? 1.0f : (weight >= 0.0f ? weight : 0.0f);
}

void DevirClearTimeStateMix() {
    devir_time_state_mix().clear();
    devir_time_state_mix().shrink_to_fit();
}

const std::vector<DevirTimeState_t*>& DevirGetTimeStateMix() { return devir_time_state_mix(); }

namespace {

std::vector<DevirLightAlteration_t>& devir_light_alterations() {
    static std::vector<DevirLightAlteration_t> list;
    return list;
}

}  // namespace

void DevirAddLightAlteration(const float diffuseHsl[4], const float diffuseMul[4], const float ambientHsl[4],
                             const float ambientMul[4]) {
    DevirLightAlteration_t a;
    std::memcpy(a.diffuseMul, diffuseMul, sizeof a.diffuseMul);
    std::memcpy(a.diffuseHsl, diffuseHsl, sizeof a.diffuseHsl);
    std::memcpy(a.ambientMul, ambientMul, sizeof a.ambientMul);
    std::memcpy(a.ambientHsl, ambientHsl, sizeof a.ambientHsl);
    devir_light_alterations().push_back(a);
}

std::vector<DevirLightAlteration_t> DevirTakeLightAlterations() {
    std::vector<DevirLightAlteration_t> taken;
    taken.swap(devir_light_alterations());
    return taken;
}
