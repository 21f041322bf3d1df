// Scene-effect templates: the records the "fx_" declaration commands fill,
// the store that holds them by name, the slot and tag registries and the
// scene-effect service that owns all of it (start, file loading and reloading,
// shutdown).
//
// Nothing in the game starts the service, so in the game the store stays
// empty and no scene effect plays; tests start it.
//
// Effects point at their template without owning it: a reload or a shutdown
// while effects live would leave them pointing at deleted templates, so every
// live effect must be disabled first.
#pragma once

#include "engine/qvt/particles/adsr_envelope.h"

#include <cstdint>

struct ParticleRecord_t;
class SceneObjectClass_c;

// Attach point index meaning "none".
constexpr std::int32_t kSceneFxNoAttachPoint = 9;
// Capacity of the slot and tag registries.
constexpr std::int32_t kSceneFxMaxSlots = 32;
constexpr std::int32_t kSceneFxMaxTags = 1024;

struct SceneFxTemplate_t {
    char name[256] = {};
    float particleScale = 0.0f;
    ParticleRecord_t* particleRecord = nullptr;
    char soundName[64] = {};
    AdsrEnvelope_t soundVolume;
    AdsrEnvelope_t lightRange;
    AdsrEnvelope_t lightBrightness;
    float lightColor[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float lightColorDelta[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    std::uint8_t hasLight = 0;
    std::uint8_t lightDayNight = 0;
    double lifetime = 0.0;  // set to endless by SceneFx_NewTemplate
    std::uint8_t attachedRotate = 1;
    float offset[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    std::uint8_t changeFadeLifetime = 1;
    char attachEffectName[256] = {};
    double delay = 0.0;
    char meshPath[260] = {};
    char animPath[260] = {};
    float animFps = 30.0f;
    AdsrEnvelope_t animFade;
    AdsrEnvelope_t animScale;
    std::int32_t sinBlendPeriods = 0;
    std::int32_t blendMin = 0;
    std::int32_t blendMax = 255;
    std::uint8_t loopAnimation = 1;
    std::int32_t loopFirst = -1;
    std::int32_t loopLast = -1;
    std::int32_t randomFrameMax = 0;
    std::int32_t randomFrameMin = 0;
    double smoothTime = 0.0;
    char slotName[256] = {};
    std::int32_t slotIndex = 0;
    std::int32_t attachPoint = kSceneFxNoAttachPoint;
    std::uint8_t attachRigid = 0;
    double agony = 0.0;
    std::int32_t tagIndex = 0;
    std::int32_t billboard = 0;
    std::uint8_t dieWithAttacher = 1;
    double smoothSlope = 0.0;
};

// Starts the service: empties the store and the loaded-file list, turns
// recording on, registers the fx commands (once per process), registers the
// empty slot name and makes the "sfxmesh" mesh class unless the scene's
// class registry has it.
void SceneFx_InitService();
// Deletes every template and frees the loaded-file list. The commands stay
// registered.
void SceneFx_ShutdownService();
// Remembers the file (while recording) and runs it with the console "exec";
// the answer is exec's.
bool SceneFx_LoadFile(const char* fileName);
// Deletes every template and runs every remembered file again, in order,
// without remembering them a second time.
void SceneFx_ReloadAll();

SceneFxTemplate_t* SceneFx_FindTemplate(const char* name);
// The template of that name, or a new one with the defaults; null when the
// store has no room.
SceneFxTemplate_t* SceneFx_NewTemplate(const char* name);
// The template the fx commands write to; null before the first "fx_new" of
// a file.
SceneFxTemplate_t* SceneFx_CurrentTemplate();

// Index of the lower-cased name's hash in the slot registry; appended when
// new (unless queryOnly: then -1). A name beyond the registry's capacity
// shares index 0.
std::int32_t SceneFx_SlotIndex(const char* name, bool queryOnly);
// Index of the lower-cased name's CRC-32 in the tag registry, appended when
// new; beyond the capacity it shares index 0.
std::int32_t SceneFx_TagIndex(const char* name);

// The remembered declaration files, in load order.
std::int32_t SceneFx_LoadedFileCount();
const char* SceneFx_LoadedFile(std::int32_t index);

// The "sfxmesh" class the meshes of effects are made in (null while the
// registry has none).
SceneObjectClass_c* SceneFx_MeshClass();

// Index of one of the nine attach point names ("lpalm" ... "custom3"), or
// kSceneFxNoAttachPoint; names compare exactly.
std::int32_t SceneFx_AttachPointIndex(const char* name);
