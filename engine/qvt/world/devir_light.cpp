/*
 * Works out the light the world is drawn with: colours, bloom, fog and sun direction, written by
 * DevirUpdateLight into the one state that DevirGetLightState returns. Its source is the current
 * time record, which holds a clock and four lighting keys, blended by the hour and, when other
 * records are queued, mixed with them by weight. Setters for fog, indoor bloom and colour scale
 * only store a target in a shared run record; the next updates carry the change out. Queued
 * records and alterations last for one update, so they must be added again before each one. The
 * text functions at the end write and read keys and records as single lines.
 */
#include "engine/qvt/world/devir_light.h"

#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/scene_light.h"
#include "engine/qvt/world/devir_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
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
    // Zeroes the record as raw bytes, which needs it to stay a plain struct without virtual
    // methods. Fields whose default isn't 0 must be set after this: a weight left at 0, for
    // instance, would take the record out of a mix.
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
    // The scene's lights and the game read the hour through the world clock.
    g_sceneTimeOfDay = &DevirGetHour;
}

namespace {

DevirTimeState_t& devir_current_time_state() {
    static DevirTimeState_t state;
    return state;
}

// Holds pointers, not copies: a queued record must stay alive until the update that reads and
// empties the list.
std::vector<DevirTimeState_t*>& devir_time_state_mix() {
    static std::vector<DevirTimeState_t*> mix;
    return mix;
}

}  // namespace

// The result of the last DevirUpdateLight; readers between two updates see the same values.
DevirLightingKey_t* DevirGetLightState() {
    static DevirLightingKey_t state;
    return &state;
}

DevirTimeState_t* DevirGetTimeState() { return &devir_current_time_state(); }

// Copies a whole record over the live one, by default of takeTime false on the running clock. A
// fog transition under way isn't ended here and copies its own target record over this one when it
// finishes, so call DevirStopFogTransition first if the new record is to stay.
void DevirSetTimeState(const DevirTimeState_t* record, bool takeTime) {
    if (record == nullptr) return;
    DevirTimeState_t& current = devir_current_time_state();
    // Copying the live record onto itself would change nothing, and memcpy must not get
    // overlapping ranges.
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
    // The same record queued twice counts twice.
    if (record != nullptr) devir_time_state_mix().push_back(record);
}

// The weight counts only in an update that has queued records, which then sets it back to 1.
// Weights are not normalised: for a quarter of the current record and the rest of another, set
// 0.25 here and 0.75 in the other.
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

// The alterations of the next light update.
std::vector<DevirLightAlteration_t>& devir_light_run_alterations();

}  // namespace

void DevirAddLightAlteration(const float diffuseHsl[4], const float diffuseMul[4], const float ambientHsl[4],
                             const float ambientMul[4]) {
    // Stored until the next DevirUpdateLight, which combines the queued alterations and empties
    // the queue.
    DevirLightAlteration_t a;
    std::memcpy(a.diffuseMul, diffuseMul, sizeof a.diffuseMul);
    std::memcpy(a.diffuseHsl, diffuseHsl, sizeof a.diffuseHsl);
    std::memcpy(a.ambientMul, ambientMul, sizeof a.ambientMul);
    std::memcpy(a.ambientHsl, ambientHsl, sizeof a.ambientHsl);
    devir_light_run_alterations().push_back(a);
}

std::vector<DevirLightAlteration_t> DevirTakeLightAlterations() {
    std::vector<DevirLightAlteration_t> taken;
    // The swap leaves the queue empty, so the next update applies none of the alterations taken.
    taken.swap(devir_light_run_alterations());
    return taken;
}

// ---- the light update ----------------------------------------------------------------

namespace {

// What runs on between updates. The fog, indoor and scale changes share one pattern: a present
// value, a rate per second, a target and the seconds remaining, where a remaining time of 0 means
// that nothing is running.
struct DevirLightRun_t {
    // Full records as the ends of the fog transition: the fog keys are blended between them, and
    // the second replaces the current record at the end.
    DevirTimeState_t from;
    DevirTimeState_t to;
    // Progress of the fog transition from 0 to 1. DevirSetFogKey also reads it to tell whether a
    // transition has begun.
    float fogT = 0.0f;
    float fogRate = 0.0f;
    float fogTarget = 0.0f;
    double fogRemaining = 0.0;
    // The switch as last set, which DevirIsIndoor answers at once, while indoorValue follows over
    // half a second.
    std::uint8_t indoor = 0;
    float indoorValue = 0.0f;
    float indoorRate = 0.0f;
    float indoorTarget = 0.0f;
    double indoorRemaining = 0.0;
    float scale[3] = {1.0f, 1.0f, 1.0f};
    float scaleRate[3] = {0.0f, 0.0f, 0.0f};
    float scaleTarget[3] = {1.0f, 1.0f, 1.0f};
    double scaleRemaining = 0.0;
    std::vector<DevirLightAlteration_t> alterations;
};

DevirLightRun_t& devir_light_run() {
    static DevirLightRun_t run;
    return run;
}

// The queue lives in the run record, so DevirResetLight empties it along with the rest.
std::vector<DevirLightAlteration_t>& devir_light_run_alterations() { return devir_light_run().alterations; }

constexpr float kDevirPi = 3.14159265358979f;

// The inner fmod keeps the sign, so 24 is added before the second one: -1 gives 23, 25 gives 1.
float devir_wrap_hour(float h) { return std::fmod(std::fmod(h, 24.0f) + 24.0f, 24.0f); }

// The keys around the hour on the day-phase table and the blend between them.
void devir_select_keys(float h, std::int32_t* k0, std::int32_t* k1, float* t) {
    // Equal neighbouring hours would divide by zero: such a segment blends at 0.
    const auto ratio = [](float num, float den) { return den != 0.0f ? num / den : 0.0f; };
    // Relies on the eight table entries being in ascending order of hour. With neighbours at 6 and
    // 8, hour 6.5 blends at 0.25. An hour equal to an entry's ends the earlier segment, at 1.
    for (std::int32_t i = 1; i < 8; ++i) {
        const SceneLightParam_t* a = SceneGetLightParam(i - 1);
        const SceneLightParam_t* b = SceneGetLightParam(i);
        if (a->hour <= h && h <= b->hour) {
            *k0 = a->phase;
            *k1 = b->phase;
            *t = ratio(h - a->hour, b->hour - a->hour);
            return;
        }
    }
    const SceneLightParam_t* last = SceneGetLightParam(7);
    const SceneLightParam_t* first = SceneGetLightParam(0);
    *k0 = last->phase;
    *k1 = first->phase;
    // The segment across midnight. With the last entry at 22 and the first at 4 the span is 6, so
    // hour 23 blends at 1/6 and hour 1 at (1 + 24 - 22) / 6 = 0.5.
    const float span = first->hour + 24.0f - last->hour;
    if (h >= last->hour)
        *t = ratio(h - last->hour, span);
    else
        *t = ratio(h + 24.0f - last->hour, span);
}

// Phases come from a table and a record has four keys, so an index outside 0..3 takes the nearest
// key.
std::int32_t devir_key_index(std::int32_t k) { return std::clamp(k, 0, 3); }

void devir_lerp4(float out[4], const float a[4], const float b[4], float t) {
    for (int i = 0; i < 4; ++i) out[i] = a[i] * (1.0f - t) + b[i] * t;
}

// This form gives exactly a at 0 and exactly b at 1. It doesn't clamp t.
float devir_lerp(float a, float b, float t) { return a * (1.0f - t) + b * t; }

// A key's fog seen along the view: fogs q0 + 1 and q1 + 1 at f.
FogParams_t devir_key_view_fog(const DevirLightingKey_t& key, std::int32_t q0, std::int32_t q1, float f) {
    // Slot 0 is the fog without a view direction, hence the + 1. The copy supplies the mode, which
    // DevirLerpFog leaves alone.
    FogParams_t fog = key.fogKeys[q0 + 1];
    DevirLerpFog(&fog, key.fogKeys[q0 + 1], key.fogKeys[q1 + 1], f);
    return fog;
}

// The floats of a key other than its fog modes and light direction.
constexpr bool devir_key_float_summed(std::size_t i) {
    // Indices counted in floats: a fog is nine of them with the mode first. The mode is an
    // integer, and its bits must not be weighted and added as a float. If FogParams_t changes
    // size, these steps of nine must change too.
    constexpr std::size_t fogModes[6] = {offsetof(DevirLightingKey_t, fogKeys) / 4,
                                         offsetof(DevirLightingKey_t, fogKeys) / 4 + 9,
                                         offsetof(DevirLightingKey_t, fogKeys) / 4 + 18,
                                         offsetof(DevirLightingKey_t, fogKeys) / 4 + 27,
                                         offsetof(DevirLightingKey_t, fogKeys) / 4 + 36,
                                         offsetof(DevirLightingKey_t, resolvedFog) / 4};
    for (const std::size_t m : fogModes)
        if (i == m) return false;
    // Leaves out the light direction and whatever follows it, so a new field that is to be mixed
    // belongs before vDirLight and must be a float.
    return i < offsetof(DevirLightingKey_t, vDirLight) / 4;
}

void devir_hsl_from_rgb(const float c[3], float* h, float* s, float* l) {
    const float mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
    *l = (mx + mn) * 0.5f;
    // Greys have no hue, and the divisions below would be by zero.
    if (mx == mn) {
        *h = 0.0f;
        *s = 0.0f;
        return;
    }
    // The spread between the largest and smallest channel. For (1, 0.5, 0) it is 1, with l = 0.5,
    // s = 1 and a hue of 0.5 / 6 = 0.083.
    const float d = mx - mn;
    *s = *l <= 0.5f ? d / (mx + mn) : d / (2.0f - mx - mn);
    float hue;
    if (mx == c[0])
        hue = (c[1] - c[2]) / d;
    else if (mx == c[1])
        hue = 2.0f + (c[2] - c[0]) / d;
    else
        hue = 4.0f + (c[0] - c[1]) / d;
    // Sixths of a turn become turns. With red largest and blue above green the value is negative,
    // and the floor brings it round: (1, 0, 0.5) gives -0.083 and then 0.917.
    hue /= 6.0f;
    *h = hue - std::floor(hue);
}

float devir_hsl_channel(float m1, float m2, float hue) {
    // Callers pass the hue a third of a turn up or down, so it may lie outside 0..1.
    hue -= std::floor(hue);
    // Over one turn a channel rises from m1 to m2 in the first sixth, stays at m2 until one half,
    // falls back until two thirds and then stays at m1.
    if (hue < 1.0f / 6.0f) return m1 + (m2 - m1) * hue * 6.0f;
    if (hue < 0.5f) return m2;
    if (hue < 2.0f / 3.0f) return m1 + (m2 - m1) * (2.0f / 3.0f - hue) * 6.0f;
    return m1;
}

void devir_rgb_from_hsl(float h, float s, float l, float out[3]) {
    if (s == 0.0f) {
        out[0] = out[1] = out[2] = l;
        return;
    }
    // The highest and lowest channel values. For h = 1/12, s = 1 and l = 0.5 they are 1 and 0, and
    // the channels come out as (1, 0.5, 0).
    const float m2 = l <= 0.5f ? l * (1.0f + s) : l + s - l * s;
    const float m1 = 2.0f * l - m2;
    out[0] = devir_hsl_channel(m1, m2, h + 1.0f / 3.0f);
    out[1] = devir_hsl_channel(m1, m2, h);
    out[2] = devir_hsl_channel(m1, m2, h - 1.0f / 3.0f);
}

// NaN fails both tests and gives 0.
float devir_clamp01(float v) { return v >= 1.0f ? 1.0f : (v > 0.0f ? v : 0.0f); }

std::uint32_t devir_pack_channel(float c) {
    if (c >= 1.0f) return 255;
    // Catches NaN as well, whose cast to an integer would be undefined.
    if (!(c > 0.0f)) return 0;
    // Rounds to the nearest step: 0.5 gives 128.
    return static_cast<std::uint32_t>(c * 255.0f + 0.5f);
}

}  // namespace

// Puts alpha in the top byte, then red, green and blue, the D3DCOLOR order: (1, 0.5, 0, 1) becomes
// 0xFFFF8000.
std::uint32_t DevirPackColor(const float colour[4]) {
    return (devir_pack_channel(colour[3]) << 24) | (devir_pack_channel(colour[0]) << 16) |
           (devir_pack_channel(colour[1]) << 8) | devir_pack_channel(colour[2]);
}

// Undoes DevirPackColor to within its rounding: 128 comes back as 0.502, which packs to 128 again.
void DevirUnpackColor(std::uint32_t packed, float colour[4]) {
    colour[0] = static_cast<float>((packed >> 16) & 0xFF) / 255.0f;
    colour[1] = static_cast<float>((packed >> 8) & 0xFF) / 255.0f;
    colour[2] = static_cast<float>(packed & 0xFF) / 255.0f;
    colour[3] = static_cast<float>(packed >> 24) / 255.0f;
}

// The mode isn't touched, so out keeps its own. Each member is read before the same one is
// written, so out may also be a or b.
void DevirLerpFog(FogParams_t* out, const FogParams_t& a, const FogParams_t& b, float t) {
    out->red = devir_lerp(a.red, b.red, t);
    out->green = devir_lerp(a.green, b.green, t);
    out->blue = devir_lerp(a.blue, b.blue, t);
    out->alpha = devir_lerp(a.alpha, b.alpha, t);
    out->nearDistance = devir_lerp(a.nearDistance, b.nearDistance, t);
    out->farDistance = devir_lerp(a.farDistance, b.farDistance, t);
    out->limit = devir_lerp(a.limit, b.limit, t);
    out->extra = devir_lerp(a.extra, b.extra, t);
}

// Evaluates one record between keys k0 and k1 at t. The view arguments q0, q1 and f matter only
// when the record's own eFog is 2; otherwise fog 0 of a key is used.
void DevirEvaluateKeys(DevirLightingKey_t* out, const DevirTimeState_t* record, std::int32_t k0, std::int32_t k1,
                       float t, std::int32_t q0, std::int32_t q1, float f) {
    const DevirLightingKey_t& a = record->keys[devir_key_index(k0)];
    const DevirLightingKey_t& b = record->keys[devir_key_index(k1)];
    const bool viewFog = record->eFog == 2;
    // Compares the clamped indices, so two phases that land on the same key take the copy below.
    // This blend writes neither the light direction nor the fog keys of out; they stay as they
    // were.
    if (devir_key_index(k0) != devir_key_index(k1)) {
        devir_lerp4(out->cAmbient, a.cAmbient, b.cAmbient, t);
        devir_lerp4(out->cDiffuse, a.cDiffuse, b.cDiffuse, t);
        devir_lerp4(out->cSpecular, a.cSpecular, b.cSpecular, t);
        devir_lerp4(out->cLandscapeShadow, a.cLandscapeShadow, b.cLandscapeShadow, t);
        devir_lerp4(out->cObjectShadow, a.cObjectShadow, b.cObjectShadow, t);
        devir_lerp4(out->cWaterDeep, a.cWaterDeep, b.cWaterDeep, t);
        devir_lerp4(out->cWaterTint, a.cWaterTint, b.cWaterTint, t);
        out->fSpecularPower = devir_lerp(a.fSpecularPower, b.fSpecularPower, t);
        out->fShadowTransp = devir_lerp(a.fShadowTransp, b.fShadowTransp, t);
        out->fBloomThresh = devir_lerp(a.fBloomThresh, b.fBloomThresh, t);
        out->fBloomFactor = devir_lerp(a.fBloomFactor, b.fBloomFactor, t);
        out->fBloomIndoorFactor = devir_lerp(a.fBloomIndoorFactor, b.fBloomIndoorFactor, t);
        out->fClouds = devir_lerp(a.fClouds, b.fClouds, t);
        const FogParams_t fa = viewFog ? devir_key_view_fog(a, q0, q1, f) : a.fogKeys[0];
        const FogParams_t fb = viewFog ? devir_key_view_fog(b, q0, q1, f) : b.fogKeys[0];
        DevirLerpFog(&out->resolvedFog, fa, fb, t);
        return;
    }
    // Copies the key's light direction too, so DevirUpdateLight must write the sun direction after
    // this call.
    std::memcpy(static_cast<void*>(out), &a, sizeof(*out));
    const FogParams_t fog = viewFog ? devir_key_view_fog(a, q0, q1, f) : a.fogKeys[0];
    // Blending a fog with itself at 0 copies its values without the mode, which DevirUpdateLight
    // sets from the current record.
    DevirLerpFog(&out->resolvedFog, fog, fog, 0.0f);
}

// The hue shift hsl[0] is added; the other three factors multiply saturation, lightness and alpha,
// which are clamped to 0..1. The multiplier comes last and unclamped, so a result may exceed 1.
void DevirAlterColor(float out[4], const float colour[4], const float hsl[4], const float multiplier[4]) {
    float c[4];
    // Works on a copy, which lets out and colour be the same array, as DevirUpdateLight passes
    // them.
    for (int i = 0; i < 4; ++i) c[i] = devir_clamp01(colour[i]);
    float h, s, l;
    devir_hsl_from_rgb(c, &h, &s, &l);
    // fmod keeps the sign: 0.1 shifted by -0.3 is -0.2, which the next line turns into 0.8.
    h = std::fmod(h + hsl[0], 1.0f);
    if (h < 0.0f) h += 1.0f;
    s = devir_clamp01(s * hsl[1]);
    l = devir_clamp01(l * hsl[2]);
    const float a = devir_clamp01(c[3] * hsl[3]);
    float rgb[3];
    devir_rgb_from_hsl(h, s, l, rgb);
    out[0] = rgb[0] * multiplier[0];
    out[1] = rgb[1] * multiplier[1];
    out[2] = rgb[2] * multiplier[2];
    out[3] = a * multiplier[3];
}

// One step of dt seconds. The steps build on each other: the clock moves before the keys are
// chosen, the fog transition writes keys before they are evaluated, and scale and alterations work
// on colours evaluated afresh, so neither piles up over updates. With eFog 2 the view matrix of
// the frame must be set before.
void DevirUpdateLight(double dt) {
    DevirLightRun_t& run = devir_light_run();
    DevirTimeState_t& current = devir_current_time_state();
    DevirLightingKey_t& state = *DevirGetLightState();
    const auto step = static_cast<float>(dt);
    // 1. The clock.
    current.fTime += step * current.fTimeSpeed;
    current.fSunTime += step * current.fTimeSpeed * current.fSunDirScale;
    // 2. The indoor fade.
    if (run.indoorRemaining > 0.0) {
        // The last step sets the target itself, so rounding in the added steps can't leave the
        // value slightly off.
        if (dt < run.indoorRemaining) {
            run.indoorRemaining -= dt;
            run.indoorValue += step * run.indoorRate;
        } else {
            run.indoorValue = run.indoorTarget;
            run.indoorRemaining = 0.0;
        }
    }
    // 3. Both hours into 0..24.
    current.fTime = devir_wrap_hour(current.fTime);
    current.fSunTime = devir_wrap_hour(current.fSunTime);
    // 4. The fog transition.
    bool finish = true;
    // When nothing is running, finish stays true and the block below just sets the transition
    // values to 0.
    if (run.fogRemaining > 0.0) {
        if (dt >= run.fogRemaining) {
            run.fogT = run.fogTarget;
        } else {
            run.fogRemaining -= dt;
            run.fogT += run.fogRate * step;
            if (run.fogRemaining > 0.0) {
                finish = false;
                // Blends from the two stored ends, not from the current keys, so the fog doesn't
                // drift however many updates it takes.
                for (int k = 0; k < 4; ++k)
                    for (int i = 0; i < 5; ++i)
                        DevirLerpFog(&current.keys[k].fogKeys[i], run.from.keys[k].fogKeys[i],
                                     run.to.keys[k].fogKeys[i], run.fogT);
            }
        }
    }
    if (finish) {
        // True when the target of 1 was reached; after DevirStopFogTransition it is 0 and no
        // record is copied.
        if (run.fogT > 0.99f) {
            // The record the transition led to, on the running clock.
            const float time = current.fTime, sunTime = current.fSunTime;
            // Replaces the whole record, not just its fogs: other fields return to what they were
            // when the transition began, except the clock, which is put back.
            std::memcpy(static_cast<void*>(&current), &run.to, sizeof(current));
            current.fTime = time;
            current.fSunTime = sunTime;
        }
        run.fogRemaining = 0.0;
        run.fogT = 0.0f;
        run.fogTarget = 0.0f;
    }
    // 5. The keys around the hour.
    std::int32_t k0 = 0, k1 = 0;
    float t = 0.0f;
    devir_select_keys(current.fTime, &k0, &k1, &t);
    // 6. The view-direction fogs.
    std::int32_t q0 = 0, q1 = 1;
    float f = 0.0f;
    if (current.eFog == 2) {
        float forward[4];
        DevirGetViewDirection(forward);
        const float a = std::atan2(forward[2], forward[0]);
        // Maps the angle from -pi..pi to 0..4, a quarter turn for each fog. Looking along +x gives
        // 2, so fogs 2 and 3 at blend 0; looking along +z gives 3, so fogs 3 and 0.
        const float v = 2.0f + 2.0f * a / kDevirPi;
        const float fl = std::floor(v);
        // An angle of exactly pi gives 4, which wraps to 0.
        q0 = ((static_cast<std::int32_t>(fl) % 4) + 4) % 4;
        q1 = (q0 + 1) % 4;
        f = v - fl;
    }
    // 7. Evaluation.
    std::vector<DevirTimeState_t*>& mix = devir_time_state_mix();
    if (mix.empty()) {
        DevirEvaluateKeys(&state, &current, k0, k1, t, q0, q1, f);
    } else {
        // The current record takes part as one more weighted record, unless its weight is next to
        // nothing.
        if (current.weight > 0.001f) mix.push_back(&current);
        const float direction[4] = {state.vDirLight[0], state.vDirLight[1], state.vDirLight[2], state.vDirLight[3]};
        // Cleared because the mix is a sum from zero; the light direction isn't part of the sum
        // and is put back.
        std::memset(static_cast<void*>(&state), 0, sizeof(state));
        std::memcpy(state.vDirLight, direction, sizeof(direction));
        static DevirLightingKey_t scratch;
        // Treats the key as a row of floats, so fields needn't be named one by one. memcpy moves
        // the values in and out without reading the struct through a float pointer.
        float sum[sizeof(DevirLightingKey_t) / 4];
        std::memcpy(sum, &state, sizeof(sum));
        // Records share the current record's hour but use their own keys. Cloud values of 0.2 and
        // 0.6 with weights 0.25 and 0.75 add up to 0.05 + 0.45 = 0.5.
        for (const DevirTimeState_t* record : mix) {
            DevirEvaluateKeys(&scratch, record, k0, k1, t, q0, q1, f);
            float add[sizeof(DevirLightingKey_t) / 4];
            std::memcpy(add, &scratch, sizeof(add));
            for (std::size_t i = 0; i < sizeof(sum) / 4; ++i)
                if (devir_key_float_summed(i)) sum[i] += add[i] * record->weight;
        }
        std::memcpy(static_cast<void*>(&state), sum, sizeof(sum));
        // Drops the pointers, including the one to the current record added above; otherwise the
        // next update would mix them again.
        DevirClearTimeStateMix();
        current.weight = 1.0f;
    }
    // 8. Indoor bloom.
    if (g_r_shadowmap) state.fBloomFactor += run.indoorValue * state.fBloomIndoorFactor;
    // 9. The fog in force.
    FogParams_t& fog = state.resolvedFog;
    // Set here because neither the blend nor the mix carries a usable mode.
    fog.mode = static_cast<std::uint32_t>(current.eFog);
    if (current.eFog == 0) fog.SetDefaults();
    if (current.eFog == 4) fog.nearDistance += 1024.0f;
    if (current.eFog != 0) {
        // The setting can move the fog away by up to a quarter but never closer: at 2 it counts as
        // 1.25, and distances 100 and 800 become 125 and 1000.
        const float s = std::clamp(g_r_fog, 1.0f, 1.25f);
        if (current.eFog == 4) {
            fog.extra *= s;
        } else {
            fog.nearDistance *= s;
            fog.farDistance *= s;
        }
    }
    // 10. The sun: on an ellipse of horizontal-to-vertical ratios between the
    // two pitches. A zero pitch (bad data) keeps the sun straight down.
    const float h = current.bFixedTime != 0 ? current.fFixedTime : current.fSunTime;
    const float a = (8.0f - h) * kDevirPi / 12.0f;
    float r = 0.0f;
    if (current.fMinPitch != 0.0f && current.fMaxPitch != 0.0f) {
        // The radius of an ellipse at the angle: fMaxPitch where the sine is 0, fMinPitch where
        // the cosine is 0. With pitches 0.5 and 1.3, r moves between these two.
        const float A = std::cos(a) / current.fMaxPitch;
        const float B = std::sin(a) / current.fMinPitch;
        r = 1.0f / std::sqrt(A * A + B * B);
        if (!std::isfinite(r)) r = 0.0f;
    }
    // Chosen so that x, y and z have length 1 with r as horizontal-to-vertical ratio. It is
    // negative for any r, so the light points down at every hour; r = 0 gives (0, -1, 0).
    const float y = -1.0f / std::sqrt(1.0f + r * r);
    state.vDirLight[0] = y * r * std::cos(a);
    state.vDirLight[1] = y;
    state.vDirLight[2] = y * r * std::sin(a);
    state.vDirLight[3] = 1.0f;
    // 11. The colour scale.
    if (run.scaleRemaining > 0.0) {
        if (dt < run.scaleRemaining) {
            run.scaleRemaining -= dt;
            for (int i = 0; i < 3; ++i) run.scale[i] += step * run.scaleRate[i];
        } else {
            for (int i = 0; i < 3; ++i) run.scale[i] = run.scaleTarget[i];
            run.scaleRemaining = 0.0;
        }
    }
    // Scales red, green and blue; alpha and the fog colour stay as evaluated.
    for (float* colour : {state.cAmbient, state.cDiffuse, state.cSpecular, state.cLandscapeShadow,
                          state.cObjectShadow, state.cWaterDeep, state.cWaterTint})
        for (int i = 0; i < 3; ++i) colour[i] *= run.scale[i];
    // 12. The alterations.
    if (!run.alterations.empty()) {
        // Reads an alteration as sixteen floats in the order diffuse multiplier, diffuse HSL,
        // ambient multiplier, ambient HSL. The struct's field order must match these offsets.
        float combined[16];
        std::memcpy(combined, &run.alterations[0], sizeof(combined));
        for (std::size_t n = 1; n < run.alterations.size(); ++n) {
            float next[16];
            std::memcpy(next, &run.alterations[n], sizeof(next));
            // Entries 4 and 12 are the hue shifts, which add up within one turn (0.7 and 0.6 give
            // 0.3); the rest are factors and multiply (0.5 and 0.5 give 0.25).
            for (int i = 0; i < 16; ++i)
                combined[i] = (i == 4 || i == 12) ? std::fmod(combined[i] + next[i], 1.0f) : combined[i] * next[i];
        }
        DevirAlterColor(state.cDiffuse, state.cDiffuse, combined + 4, combined + 0);
        DevirAlterColor(state.cAmbient, state.cAmbient, combined + 12, combined + 8);
        // Empties the queue and gives up its memory, so an alteration lasts for one update.
        std::vector<DevirLightAlteration_t>().swap(run.alterations);
    }
}

// Hands out the last update's values, with scale and alterations in them. Each array must have
// room for four floats.
void DevirGetSunLight(float ambient[4], float diffuse[4], float direction[4]) {
    const DevirLightingKey_t* state = DevirGetLightState();
    std::memcpy(ambient, state->cAmbient, 16);
    std::memcpy(diffuse, state->cDiffuse, 16);
    std::memcpy(direction, state->vDirLight, 16);
}

const FogParams_t* DevirGetFog() { return &DevirGetLightState()->resolvedFog; }

// Changes one fog of one key through a transition of one second. The first call starts it; calls
// while it runs only edit its ends, so several fogs can change together. Indices out of range are
// ignored.
void DevirSetFogKey(std::int32_t k, std::int32_t i, const FogParams_t& fog, bool immediate) {
    if (k < 0 || k > 3 || i < 0 || i > 4) return;
    DevirLightRun_t& run = devir_light_run();
    // Starting at 0.01 rather than 0 marks the transition as begun, so a second call before the
    // next update doesn't take new snapshots and lose the first change. At 0.99 a second, half a
    // second brings it to 0.505.
    if (run.fogT < 0.01f) {
        run.fogRemaining = 1.0;
        run.from = devir_current_time_state();
        run.fogT = 0.01f;
        run.fogTarget = 1.0f;
        run.fogRate = 0.99f;
        run.to = devir_current_time_state();
    }
    run.to.keys[k].fogKeys[i] = fog;
    // With both ends equal the fog is at its new value from the next update on, while other fogs
    // go on blending.
    if (immediate) run.from.keys[k].fogKeys[i] = fog;
}

// Leaves the fog keys at the blend reached so far. With fogT at 0 the target record isn't copied
// in, and the next DevirSetFogKey starts from the keys as they are.
void DevirStopFogTransition() {
    DevirLightRun_t& run = devir_light_run();
    run.fogT = 0.0f;
    run.fogRemaining = 0.0;
    run.fogTarget = 0.0f;
}

void DevirSetLightColorScale(float r, float g, float b, float ignored, float seconds) {
    (void)ignored;
    DevirLightRun_t& run = devir_light_run();
    const float target[3] = {r, g, b};
    if (seconds <= 0.0f) {
        for (int i = 0; i < 3; ++i) run.scale[i] = run.scaleTarget[i] = target[i];
        run.scaleRemaining = 0.0;
        return;
    }
    // The same target is already reached or will be in no more than the time asked for, so a
    // caller may repeat the request each frame without restarting the fade.
    if (run.scaleTarget[0] == r && run.scaleTarget[1] == g && run.scaleTarget[2] == b &&
        run.scaleRemaining <= seconds)
        return;
    run.scaleRemaining = seconds;
    for (int i = 0; i < 3; ++i) {
        run.scaleTarget[i] = target[i];
        // Starts from the present scale, so a new target in mid-fade causes no jump: from 1 to 0.5
        // in 2 seconds is -0.25 a second.
        run.scaleRate[i] = (target[i] - run.scale[i]) / seconds;
    }
}

void DevirSetIndoor(bool on) {
    DevirLightRun_t& run = devir_light_run();
    run.indoor = on ? 1 : 0;
    run.indoorRemaining = 0.5;
    run.indoorTarget = on ? 1.0f : 0.0f;
    // The factor 2 is one over the half second set above; the two must change together. Turning it
    // on at a value of 0.4 gives 1.2 a second.
    run.indoorRate = (run.indoorTarget - run.indoorValue) * 2.0f;
}

bool DevirIsIndoor() { return devir_light_run().indoor != 0; }

// Makes the light independent of the hour: the four keys become the same, so whichever pair the
// clock selects, the blend is that key.
void DevirSetSingleKey(const DevirLightingKey_t& key, std::int32_t eFog) {
    DevirTimeState_t& current = devir_current_time_state();
    DevirLightingKey_t copy = key;
    // The five fogs all take the resolved one, so fog 0 and the view-direction fogs look alike
    // whatever eFog is.
    for (FogParams_t& fog : copy.fogKeys) fog = copy.resolvedFog;
    current.eFog = eFog;
    current.fTimeSpeed = 0.0f;
    for (DevirLightingKey_t& k : current.keys) k = copy;
    const float len = std::sqrt(key.vDirLight[0] * key.vDirLight[0] + key.vDirLight[1] * key.vDirLight[1] +
                                key.vDirLight[2] * key.vDirLight[2]);
    // A light direction without a vertical part (bad data) leaves the sun path.
    if (!(len > 0.0f) || key.vDirLight[1] == 0.0f) return;
    const float dx = key.vDirLight[0] / len, dy = key.vDirLight[1] / len, dz = key.vDirLight[2] / len;
    // Equal pitches turn the sun's ellipse into a circle with a constant ratio of horizontal to
    // vertical. The sign of dy doesn't matter, as the update squares the pitches.
    current.fMinPitch = current.fMaxPitch = std::sqrt(dx * dx + dz * dz) / dy;
    float hour = 6.0f - std::atan2(-dz, -dx) * 12.0f / kDevirPi;
    // The angle term reaches 12, so the difference can be negative; -3 becomes 21.
    if (hour < 0.0f) hour += 24.0f;
    current.fTime = current.fSunTime = hour;
}

namespace {

// Declared separately to carry the format attribute, which has the compiler check the arguments
// against the format.
void devir_append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void devir_append(std::string& out, const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, so it is limited to the 255
    // characters that fit; longer pieces are cut. A negative result adds nothing.
    if (n > 0) out.append(buffer, static_cast<std::size_t>(std::min<int>(n, sizeof buffer - 1)));
}

// The words after the label as numbers; false when one is not a number.
bool devir_text_numbers(const char* line, std::vector<double>& out) {
    // Cleared before the null test, so that a failed call doesn't leave values of an earlier line.
    out.clear();
    if (line == nullptr) return false;
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    while (*p != 0 && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;  // the label
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
        if (*p == 0) return true;
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        // No progress means the text isn't a number; "12abc" yields 12 and then fails at "abc".
        // strtod also accepts infinity and NaN, which are refused here.
        if (end == p || !std::isfinite(v)) return false;
        out.push_back(v);
        p = end;
    }
}

// The line's values when it holds exactly `count` of them; otherwise an
// error naming the reader and false.
bool devir_text_values(const char* line, std::size_t count, const char16_t* reader, const char* what,
                       std::vector<double>& v) {
    // When a word isn't a number, the count in the error covers the values read before it.
    if (devir_text_numbers(line, v) && v.size() == count) return true;
    LogKernelText(ZV_WFILE, __LINE__, zv::LOG_ERROR, reader, "%s holds %d values, not %d", what,
                  static_cast<int>(count), static_cast<int>(v.size()));
    return false;
}

// Colours are written as signed numbers, so opaque white stands as -1. Going through a 64-bit
// integer turns that back into 0xFFFFFFFF, where a direct cast of a negative double to unsigned
// would be undefined.
std::uint32_t devir_text_packed(double v) { return static_cast<std::uint32_t>(static_cast<std::int64_t>(v)); }

std::int32_t devir_text_int(double v) {
    // Limited before the cast, which would be undefined for a value outside the 32-bit range.
    return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

}  // namespace

// Writes the label and 30 values in the order DevirLightingKeyFromText expects. The label must be
// a single word, because the reader skips just one. Floats keep three decimals. Landscape and
// object shadow colours, water colours, fog mode and fog extra aren't part of the line.
std::string DevirLightingKeyToText(const char* label, std::int32_t index, const DevirLightingKey_t& key) {
    std::string out;
    devir_append(out, "%s %d %d %d %.3f %.3f", label, index, static_cast<std::int32_t>(DevirPackColor(key.cAmbient)),
                 static_cast<std::int32_t>(DevirPackColor(key.cDiffuse)), key.fShadowTransp, key.fClouds);
    for (const FogParams_t& fog : key.fogKeys) {
        const float colour[4] = {fog.red, fog.green, fog.blue, fog.alpha};
        devir_append(out, "   %.3f %.3f %.3f %d", fog.nearDistance, fog.farDistance, fog.limit,
                     static_cast<std::int32_t>(DevirPackColor(colour)));
    }
    devir_append(out, "   %.3f %.3f %.3f", key.fBloomFactor, key.fBloomThresh, key.fBloomIndoorFactor);
    devir_append(out, "   %d %.3f", static_cast<std::int32_t>(DevirPackColor(key.cSpecular)), key.fSpecularPower);
    out += "\n";
    return out;
}

// Returns the line's index, or -1 with the key untouched if the line doesn't hold exactly 30
// numbers. Fields the line lacks keep their values, so set the key's defaults first.
std::int32_t DevirLightingKeyFromText(const char* line, DevirLightingKey_t* key) {
    std::vector<double> v;
    if (key == nullptr || !devir_text_values(line, 30, u"DevirLightingKeyFromText", "a lighting key line", v))
        return -1;
    DevirUnpackColor(devir_text_packed(v[1]), key->cAmbient);
    DevirUnpackColor(devir_text_packed(v[2]), key->cDiffuse);
    key->fShadowTransp = static_cast<float>(v[3]);
    key->fClouds = static_cast<float>(v[4]);
    for (int i = 0; i < 5; ++i) {
        FogParams_t& fog = key->fogKeys[i];
        // Fog i takes the four values from 5 + 4i on: the last one uses 21 to 24, and bloom
        // follows at 25.
        fog.nearDistance = static_cast<float>(v[5 + 4 * i]);
        fog.farDistance = static_cast<float>(v[6 + 4 * i]);
        fog.limit = static_cast<float>(v[7 + 4 * i]);
        float colour[4];
        DevirUnpackColor(devir_text_packed(v[8 + 4 * i]), colour);
        fog.red = colour[0];
        fog.green = colour[1];
        fog.blue = colour[2];
        fog.alpha = colour[3];
    }
    key->fBloomFactor = static_cast<float>(v[25]);
    key->fBloomThresh = static_cast<float>(v[26]);
    key->fBloomIndoorFactor = static_cast<float>(v[27]);
    DevirUnpackColor(devir_text_packed(v[28]), key->cSpecular);
    key->fSpecularPower = static_cast<float>(v[29]);
    return devir_text_int(v[0]);
}

// Writes the settings of the record but neither its keys nor its running clock; the keys have
// lines of their own.
std::string DevirTimeStateToText(const char* label, const DevirTimeState_t& record) {
    std::string out;
    devir_append(out, "%s %.3f %d   %.3f %.3f   %d %d %.3f\n", label, record.fTimeSpeed, record.eFog,
                 record.fMinPitch, record.fMaxPitch, record.bBloom, record.bFixedTime, record.fFixedTime);
    return out;
}

// Returns 0, or -1 with the record untouched when the line doesn't hold seven numbers. The clock,
// the weight and the keys aren't changed.
std::int32_t DevirTimeStateFromText(const char* line, DevirTimeState_t* record) {
    std::vector<double> v;
    if (record == nullptr || !devir_text_values(line, 7, u"DevirTimeStateFromText", "a time record line", v))
        return -1;
    record->fTimeSpeed = static_cast<float>(v[0]);
    record->eFog = devir_text_int(v[1]);
    record->fMinPitch = static_cast<float>(v[2]);
    record->fMaxPitch = static_cast<float>(v[3]);
    // Any value other than 0 counts as on.
    record->bBloom = v[4] != 0.0 ? 1 : 0;
    record->bFixedTime = v[5] != 0.0 ? 1 : 0;
    record->fFixedTime = static_cast<float>(v[6]);
    return 0;
}

void DevirResetLight() {
    DevirLightRun_t& run = devir_light_run();
    // A fresh run record ends the fades and the fog transition and drops queued alterations in one
    // go. The light direction survives until the next update writes it.
    run = DevirLightRun_t{};
    DevirGetLightState()->SetDefaults();
    devir_current_time_state().SetDefaults();
    DevirClearTimeStateMix();
}
