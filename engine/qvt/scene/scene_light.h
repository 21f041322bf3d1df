// Scene lights and the day-phase table.
//
// SceneLight_c is a point light of the scene: a placeable object of the
// class "light", which the light world links to every lit object its sphere
// reaches. Its radius follows the hour of the day through five keys built
// from the day-phase table when the light is made, and it can flicker. The
// day-phase table (eight hours, each with a fixed phase number) is also read
// by the world's lighting, with the night factor derived from it.
//
// Other names of these: `SceneSetDayPhaseHours` is `SceneSetLightParams`;
// the core's `scene_light_keys_s` (game/core/daytime.h) is the game's view of
// this table, which the game fills from `SceneGetLightParam`.
#pragma once

#include "engine/qvt/scene/spotlit.h"

#include <cstdint>

class SceneObjectClass_Light_c : public SceneSpotlitClass_c {
public:
    // Class "light", flags 0x32.
    SceneObjectClass_Light_c(std::int32_t index, ObjectClassRegistrator_c* registry);
    void UpdateClass(double, SceneLink_t*) override {}
};

class SceneLight_c : public SceneSpotlitObject_c {
public:
    struct Key_t {
        double time;
        float value;
    };

    // Class "light" by name; sphere at the position with the radius; keys
    // from the day-phase hours of this moment.
    SceneLight_c(const Vec4_t& position, float radius);
    // Position 0, radius 0 (what reading makes first).
    SceneLight_c();
    ~SceneLight_c() override;

    // The sphere centre follows the translation; the owner moves the light
    // in the world.
    void UpdatePlacement() override;
    Serializer_c* GetSerializer() override;
    // The day cycle, then the flicker; dt is not used.
    void Update(double dt) override;

    float EvaluateKeys(double hour) const;
    // Label "SceneLight_c", the 48-byte stored block, the sphere as a
    // registered pointer, the placeable body.
    void Serialize(Serializeable_c& archive);
    // The light's own fields, as the non-polymorphic block stores them.
    void SerializeFields(Serializeable_c& archive);

    SceneLightLink_t* links = nullptr;
    BoundSphere_t ownSphere;
    float description[3] = {0.0f, 0.0f, 0.0f};
    float flicker = 0.0f;
    std::uint32_t colour = 0;  // A8R8G8B8
    float description2 = 1.0f;
    float description3 = 0.0f;
    std::int32_t modes[2] = {0, 0};  // 1 excludes the light, 2 favours it
    float flickerAmplitude = 0.0f;
    float flickerSpeed = 1.0f;
    std::uint8_t switchedOn = 1;
    std::uint8_t dayCycle = 1;
    Key_t keys[5];
    std::uint32_t keyCount = 5;
    double lastKeyTime = 0.0;
};

// Day-phase table: hour and phase of entries 0..7 (callers keep indexes
// there).
struct SceneLightParam_t {
    float hour;
    std::int32_t phase;
};
SceneLightParam_t* SceneGetLightParam(std::int32_t index);
float SceneGetLightParamHour(std::int32_t index);
void SceneSetLightParam(std::int32_t index, float hour);
// Replaces all eight hours in entry order.
void SceneSetLightParams(const float hours[8]);
// Puts back 5, 7, 7.5, 11, 18, 20, 20.5, 23.
void SceneResetLightParams();
// 1 through the night, falling over entries 0-1, 0 by day, rising over
// entries 6-7.
float SceneGetNightFactor(float hour);

// The attached light of a placeable object: stored the first time it is met
// between "non-poly object begin" and "non-poly object end" (its fields
// written one by one), later (or null) as its index and "just a binary
// pointer".
void SceneSerializeLightBlock(Serializeable_c& archive, SceneLight_c** light);
