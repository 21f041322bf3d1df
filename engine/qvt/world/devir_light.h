// The world's lighting records: a lighting key (one day phase's colours,
// bloom, five fog records, clouds, the resolved fog and the light
// direction) and the world time record (clock, time speed, sun path, fog mode
// and the four keys of the day phases: 0 morning, 1 day, 2 evening,
// 3 night). Location files and saves store the time record as its raw 1536
// bytes, so both layouts are a file format: fixed field order and widths,
// little-endian. The location code calls the time record its light record
// (`DevirLightState_t`).
//
// The world keeps one current time record; `DevirSetTimeState` replaces it
// and `DevirGetTimeState` answers it (a stable pointer for the whole run).
#pragma once

#include "engine/qvt/fx/fog_params.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <string>
#include <vector>

static_assert(std::endian::native == std::endian::little, "the time record is stored as its bytes");

struct alignas(16) DevirLightingKey_t {
    float cAmbient[4];
    float cDiffuse[4];
    float cSpecular[4];
    float cLandscapeShadow[4];
    float cObjectShadow[4];
    float cWaterDeep[4];
    float cWaterTint[4];
    float fSpecularPower;
    float fShadowTransp;
    float fBloomThresh;
    float fBloomFactor;
    float fBloomIndoorFactor;
    // Fog 0 is the key's plain fog; 1 to 4 the fogs seen facing -z, -x, +z
    // and +x (fog mode 2).
    FogParams_t fogKeys[5];
    float fClouds;
    // In the world's blended key: the fog in force.
    FogParams_t resolvedFog;
    // Light direction (x, y, z, w); the defaults leave it zero.
    float vDirLight[4] = {0.0f, 0.0f, 0.0f, 0.0f};

    DevirLightingKey_t() { SetDefaults(); }
    // Every field but vDirLight gets its default; the fog records are the
    // key fogs (near 999, far 1000, white with alpha 0, far2 50).
    void SetDefaults();
};
static_assert(sizeof(FogParams_t) == 36);
static_assert(sizeof(DevirLightingKey_t) == 368);
static_assert(offsetof(DevirLightingKey_t, fSpecularPower) == 112);
static_assert(offsetof(DevirLightingKey_t, fogKeys) == 132);
static_assert(offsetof(DevirLightingKey_t, fClouds) == 312);
static_assert(offsetof(DevirLightingKey_t, resolvedFog) == 316);
static_assert(offsetof(DevirLightingKey_t, vDirLight) == 352);
static_assert(std::is_trivially_copyable_v<DevirLightingKey_t>);

struct alignas(16) DevirTimeState_t {
    float weight;      // weight when several records are mixed
    float fTime;       // hour of the day, 0 to 24
    float fTimeSpeed;  // game hours per second of frame time
    float fSunTime;    // hour that places the sun
    std::uint8_t bFixedTime;
    std::uint8_t pad0[3];
    float fFixedTime;
    float fSunDirScale;
    std::int32_t eFog;
    float fMinPitch;
    float fMaxPitch;
    std::uint8_t unused0[8];
    DevirLightingKey_t keys[4];
    std::uint8_t bBloom;
    std::uint8_t pad1[15];

    DevirTimeState_t() { SetDefaults(); }
    // Weight 1, time 0, speed 0.02666, sun time 0, fixed time off, sun scale
    // 1, fog mode 0, pitches 0.5 and 1.3, four default keys, bloom off; the
    // padding zeroed so that stored records compare by their bytes.
    void SetDefaults();
};
static_assert(sizeof(DevirTimeState_t) == 1536);
static_assert(offsetof(DevirTimeState_t, bFixedTime) == 16);
static_assert(offsetof(DevirTimeState_t, fFixedTime) == 20);
static_assert(offsetof(DevirTimeState_t, eFog) == 28);
static_assert(offsetof(DevirTimeState_t, fMaxPitch) == 36);
static_assert(offsetof(DevirTimeState_t, keys) == 48);
static_assert(offsetof(DevirTimeState_t, bBloom) == 1520);
static_assert(std::is_trivially_copyable_v<DevirTimeState_t>);

inline constexpr float kDevirDefaultTimeSpeed = 0.02666f;

// The light state the frame draws with: a lighting key holding the blend
// of the day-phase keys around the clock, its resolved fog the fog in force
// (its shadow value is fShadowTransp). A stable pointer for the whole run;
// until the world's light update is built it holds the key defaults (with
// the resolved fog's defaults), which the world's owner may set.
DevirLightingKey_t* DevirGetLightState();

// The world's current time record.
DevirTimeState_t* DevirGetTimeState();
// Copies the record into the current one; with takeTime false the current
// fTime and fSunTime stay (the running clock survives).
void DevirSetTimeState(const DevirTimeState_t* record, bool takeTime);
// The current record's fTime.
float DevirGetHour();

// The mixing list of the next light update: time records whose weights the
// caller has set (the location mixes the lighting zones around the view by
// their share of its area). The world keeps the records as given; a caller
// that frees one clears the list first.
void DevirMixTimeState(DevirTimeState_t* record);
// The current record's weight, clamped to 0..1.
void DevirSetTimeStateWeight(float weight);
// Empties the mixing list.
void DevirClearTimeStateMix();
// The records mixed for the next update, in the order given.
const std::vector<DevirTimeState_t*>& DevirGetTimeStateMix();

// One light alteration of a frame: factors and hue/further shifts of the
// world's first (diffuse) and second (ambient) light colours.
struct DevirLightAlteration_t {
    float diffuseMul[4];
    float diffuseHsl[4];
    float ambientMul[4];
    float ambientHsl[4];
};
// Appends an alteration for the next light update (note the order of the
// arguments: shift before factors for each colour).
void DevirAddLightAlteration(const float diffuseHsl[4], const float diffuseMul[4], const float ambientHsl[4],
                             const float ambientMul[4]);
// The alterations handed in since the last call, in order; the list starts
// empty again. The light update takes them once per frame (the blend into
// the light colours is not built yet), so an alteration not handed in again
// is gone the next frame.
std::vector<DevirLightAlteration_t> DevirTakeLightAlterations();

// ---- the light update ----------------------------------------------------------------

// Advances the clock by dt seconds of frame time and makes the light state:
// the fog transition, the two keys around the hour on the scene's day-phase
// table (or the weighted mix of the records handed to DevirMixTimeState),
// indoor bloom, the fog in force ("r_fog" scales its distances by 1.0 to
// 1.25), the sun direction from the sun's hour, the colour scale and the
// light alterations. Once per frame before anything reads the light state.
void DevirUpdateLight(double dt);
// The light state's blend of keys k0 and k1 of the record at t; with fog
// mode 2 the fogs q0 + 1 and q1 + 1 blended at f make each key's fog.
void DevirEvaluateKeys(DevirLightingKey_t* out, const DevirTimeState_t* record, std::int32_t k0, std::int32_t k1,
                       float t, std::int32_t q0, std::int32_t q1, float f);
// Colour, distances and limit a (1 - t) + b t; the mode stays.
void DevirLerpFog(FogParams_t* out, const FogParams_t& a, const FogParams_t& b, float t);
// The colour clamped to 0..1, moved in HSL (hue + hsl[0] in turns,
// saturation, lightness and alpha times hsl[1..3], clamped), then times the
// multiplier, channel by channel.
void DevirAlterColor(float out[4], const float colour[4], const float hsl[4], const float multiplier[4]);
// The sun light for the particles: ambient, diffuse and direction of the
// light state.
void DevirGetSunLight(float ambient[4], float diffuse[4], float direction[4]);
// The fog in force (the light state's resolved fog).
const FogParams_t* DevirGetFog();

// Starts (or continues) a one-second fog transition towards a record whose
// key k fog i is fog; immediate puts the fog into the starting record too.
void DevirSetFogKey(std::int32_t k, std::int32_t i, const FogParams_t& fog, bool immediate);
void DevirStopFogTransition();
// Fades the light colours' scale to (r, g, b) over seconds (at once for 0
// or less).
void DevirSetLightColorScale(float r, float g, float b, float ignored, float seconds);
// Fades the indoor value to 1 or 0 over half a second.
void DevirSetIndoor(bool on);
bool DevirIsIndoor();
// One key for the whole day: its fog in all five fog records, fog mode
// eFog, the clock stopped, the sun where the key's light direction points.
void DevirSetSingleKey(const DevirLightingKey_t& key, std::int32_t eFog);

// Text forms. A key line: label, index, packed ambient and diffuse, shadow
// value, clouds; per fog record near, far, limit and packed colour; bloom
// factor, threshold and indoor factor; packed specular and its power.
std::string DevirLightingKeyToText(const char* label, std::int32_t index, const DevirLightingKey_t& key);
// Reads such a line (the label is the first word); answers the index, or -1
// with an error on "QXE" and the key unchanged when the line does not hold
// the 30 values.
std::int32_t DevirLightingKeyFromText(const char* line, DevirLightingKey_t* key);
// A record line: label, time speed, fog mode, pitches, bloom, fixed time
// switch and fixed time.
std::string DevirTimeStateToText(const char* label, const DevirTimeState_t& record);
// 0, or -1 (error, record unchanged) when the line does not hold the 7 values.
std::int32_t DevirTimeStateFromText(const char* line, DevirTimeState_t* record);

// Colours packed as 0xAARRGGBB (each channel clamped, c x 255 + 0.5) and back.
std::uint32_t DevirPackColor(const float colour[4]);
void DevirUnpackColor(std::uint32_t packed, float colour[4]);

// Back to the start-up state: light state and current record defaults, no
// transition, fades, mixes or alterations (tests).
void DevirResetLight();
