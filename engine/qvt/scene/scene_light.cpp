/*
 * Gives scene lights a radius that follows the hour and a flicker, and keeps the table of eight
 * day-phase hours behind both the light keys and the night factor. A light copies hours from the
 * table when it is made, and Update then turns the current hour into a radius and derives the
 * flicker from that radius. For storage, lights pass through the registered serializer or through
 * SceneSerializeLightBlock, which share SerializeFields. The set of living lights, filled by the
 * constructor and emptied by the destructor, lets the block reader tell a light from another
 * stored object.
 */
#include "engine/qvt/scene/scene_light.h"
#include "engine/qvt/scene/scene_module.h"

#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/kernel/module.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/servlib/maths/random.h"

#include <cmath>
#include <cstdint>
#include <unordered_set>

namespace {

// Kept apart from g_lightParams, whose hours can be changed at run time, so that
// SceneResetLightParams has values to restore.
constexpr float kInitialLightHours[8] = {5.0f, 7.0f, 7.5f, 11.0f, 18.0f, 20.0f, 20.5f, 23.0f};
SceneLightParam_t g_lightParams[8] = {{5.0f, 3}, {7.0f, 0},  {7.5f, 0},  {11.0f, 1},
                                      {18.0f, 1}, {20.0f, 2}, {20.5f, 2}, {23.0f, 3}};

SceneObjectSerializer_T<SceneLight_c> g_lightSerializer("SceneLight_c");

// Every light alive, so that a stored reference to an already read block is
// taken as a light only when it is one.
std::unordered_set<const void*>& SceneLightsAlive() {
    // Made on first use and not destroyed, so a light that dies during static teardown can still
    // erase itself.
    static std::unordered_set<const void*>* lights = new std::unordered_set<const void*>;
    return *lights;
}

float LightSin2(float v) {
    const float s = std::sin(v);
    return s * s;
}

}  // namespace

Serializer_c* SceneLightFactory() { return &g_lightSerializer; }

SceneObjectClass_Light_c::SceneObjectClass_Light_c(std::int32_t index, ObjectClassRegistrator_c* registry)
    : SceneSpotlitClass_c("light", index, registry) {
    flags_ = 0x32;
}

// The keys give the full radius up to entry 0, a fall to 0 at entry 3, 0 until entry 4 and a rise
// back to full at entry 7. With the initial hours and a radius of 10, hour 8 lies halfway between
// 5 and 11 and gives 5. The hours are copied, so a later change to the table does not reach lights
// already made.
SceneLight_c::SceneLight_c(const Vec4_t& position, float radius)
    : SceneSpotlitObject_c(SceneClassRegistry().GetClass("light")) {
    BoundSphere_Reset(&ownSphere);
    ownSphere.centre = position;
    ownSphere.radius = radius;
    sphere = &ownSphere;
    keys[0] = Key_t{0.0, radius};
    keys[1] = Key_t{g_lightParams[0].hour, radius};
    keys[2] = Key_t{g_lightParams[3].hour, 0.0f};
    keys[3] = Key_t{g_lightParams[4].hour, 0.0f};
    keys[4] = Key_t{g_lightParams[7].hour, radius};
    lastKeyTime = g_lightParams[7].hour;
    // The address is stored as a SceneObject_c pointer, the same form SetIndexPointer receives
    // below. Another base's address could differ and the look-up would then miss.
    SceneLightsAlive().insert(static_cast<const SceneObject_c*>(this));
}

SceneLight_c::~SceneLight_c() { SceneLightsAlive().erase(static_cast<const SceneObject_c*>(this)); }

SceneLight_c::SceneLight_c() : SceneLight_c(Vec4_t{0.0f, 0.0f, 0.0f, 1.0f}, 0.0f) {}

void SceneLight_c::UpdatePlacement() {
    ownSphere.centre = Vec4_t{world._41, world._42, world._43, world._44};
}

Serializer_c* SceneLight_c::GetSerializer() { return &g_lightSerializer; }

// Interpolates linearly between neighbouring keys and holds the end values outside them. Two keys
// with the same time form an interval no t can fall into, so the division never meets a zero span
// there.
float SceneLight_c::EvaluateKeys(double t) const {
    const std::uint32_t n = keyCount < 1 ? 1 : (keyCount > 5 ? 5 : keyCount);
    if (t >= lastKeyTime) return keys[n - 1].value;
    if (t < 0.0 || n == 1) return keys[0].value;
    for (std::uint32_t i = 0; i + 1 < n; ++i) {
        if (keys[i].time <= t && t < keys[i + 1].time) {
            const float f = static_cast<float>((t - keys[i].time) / (keys[i + 1].time - keys[i].time));
            return f * keys[i + 1].value + (1.0f - f) * keys[i].value;
        }
    }
    // Reached when no interval holds t, for example when lastKeyTime lies beyond the last key's
    // own time.
    return keys[n - 1].value;
}

// The radius is set first because the flicker is scaled by it. Without a time-of-day hook the hour
// counts as 0.
void SceneLight_c::Update(double) {
    if (dayCycle) {
        const float hour = g_sceneTimeOfDay != nullptr ? g_sceneTimeOfDay() : 0.0f;
        ownSphere.radius = EvaluateKeys(hour);
    }
    if (flickerAmplitude == 0.0f) return;
    const float t = static_cast<float>(TimerGetSeconds());
    // A phase of its own per light, steady over its life.
    const auto k = static_cast<std::uint32_t>((reinterpret_cast<std::uintptr_t>(this) >> 6) & 0xFFu);
    // k runs from 0 to 255, so p lies between 0.45 and 0.55 and lights of equal flickerSpeed drift
    // apart.
    const float p = static_cast<float>(k) / 2550.0f + 0.45f;
    const float u = t * flickerSpeed * p;
    const float r = 0.15f * static_cast<float>(servlib::crt_random().next()) / 32767.0f - 0.15f;
    // The four weights add up to 1.25 and each squared sine lies in 0 to 1, so the waves alone
    // stay between 0 and 1.25 before r is added.
    const float s = 0.4f * LightSin2(u) + 0.35f * LightSin2(2.7f * u) + 0.3f * LightSin2(4.9f * u) +
                    0.2f * LightSin2(8.8f * u) + r;
    flicker = s * flickerAmplitude * ownSphere.radius;
}

// The order and sizes are the stored layout: 16 + 4 + 12 + 4 + 4 + 4 + 4 = 48 bytes. Both storage
// forms use it, so a change here alters both.
void SceneLight_c::SerializeFields(Serializeable_c& a) {
    a.Serialize(&ownSphere.centre, 16);
    a.Serialize(&ownSphere.radius, 4);
    a.Serialize(description, sizeof description);
    a.Serialize(&flicker, 4);
    a.Serialize(&colour, 4);
    a.Serialize(&description2, 4);
    a.Serialize(&description3, 4);
}

void SceneLight_c::Serialize(Serializeable_c& archive) {
    if (!archive.Label("SceneLight_c")) return;
    if (archive.IsReading()) links = nullptr;
    SerializeFields(archive);
    sphere = &ownSphere;
    Serializer_c::SerializeRegisteredPointer(archive, &ownSphere);
    SceneSpotlitObject_c::Serialize(archive);
}

namespace {

// The light record between the block labels, field by field.
void LightBlockFields(Serializeable_c& a, SceneLight_c& l) {
    // A read light counts its holders, not the stored count.
    std::int32_t storedCount = l.refCount;
    a.Serialize(&storedCount, 4);
    a.Serialize(l.world.f, sizeof l.world.f);
    a.Serialize(&l.objectFlags, 4);
    a.Serialize(&l.visibilityStamp, 4);
    a.Serialize(&l.updateStamp, 4);
    a.Serialize(&l.collisionWord, 4);
    l.SerializeFields(a);
    a.Serialize(l.modes, sizeof l.modes);
    a.Serialize(&l.flickerAmplitude, 4);
    a.Serialize(&l.flickerSpeed, 4);
    a.Serialize(&l.switchedOn, 1);
    a.Serialize(&l.dayCycle, 1);
    for (SceneLight_c::Key_t& k : l.keys) {
        a.Serialize(&k.time, 8);
        a.Serialize(&k.value, 4);
    }
    a.Serialize(&l.keyCount, 4);
    a.Serialize(&l.lastKeyTime, 8);
    if (a.IsReading()) {
        if (l.keyCount < 1 || l.keyCount > 5) {
            a.Damaged("SceneLight_c: %u day keys in '%s' (1 to 5)", l.keyCount, a.GetName());
            l.keyCount = 5;
        }
        // The inverse is not stored, so it is rebuilt from the matrix just read. The pointers
        // below are likewise set anew, as they hold only for the running program.
        MatrixInverse(&l.inverse, &l.world);
        l.sphere = &l.ownSphere;
        l.links = nullptr;
        l.lightLinks = nullptr;
    }
}

}  // namespace

void SceneSerializeLightBlock(Serializeable_c& archive, SceneLight_c** light) {
    if (!archive.IsReading()) {
        bool seen = true;
        Serializer_c::WriteIndexWord(archive, *light, &seen);
        if (archive.HasError()) return;
        if (seen) {
            archive.Label("just a binary pointer");
            return;
        }
        archive.Label("non-poly object begin");
        LightBlockFields(archive, **light);
        archive.Label("non-poly object end");
        return;
    }
    std::int32_t index = -1;
    if (!Serializer_c::ReadIndexWord(archive, &index)) return;
    if (!Serializer_c::IsIndexLoaded(index)) {
        if (!archive.Label("non-poly object begin")) return;
        SceneLight_c* l = *light;
        // A light the caller already has is read in place; otherwise a new one is made and
        // reported as created by the read.
        if (l == nullptr) {
            l = new SceneLight_c(Vec4_t{0.0f, 0.0f, 0.0f, 1.0f}, 0.0f);
            SceneObjectCreatedWhileReading(static_cast<SceneObject_c*>(l));
        }
        LightBlockFields(archive, *l);
        Serializer_c::SetIndexPointer(index, static_cast<SceneObject_c*>(l));
        if (!archive.Label("non-poly object end")) return;
    } else if (!archive.Label("just a binary pointer")) {
        return;
    }
    void* p = Serializer_c::IndexPointer(index);
    // A void pointer carries no type to check, so membership in the set must be tested before the
    // cast below.
    if (p != nullptr && SceneLightsAlive().count(p) == 0) {
        archive.Damaged("SceneLight_c: a light reference to another kind of block in '%s'", archive.GetName());
        *light = nullptr;
        return;
    }
    *light = p == nullptr ? nullptr : static_cast<SceneLight_c*>(static_cast<SceneObject_c*>(p));
}

SceneLightParam_t* SceneGetLightParam(std::int32_t index) { return &g_lightParams[index]; }
float SceneGetLightParamHour(std::int32_t index) { return g_lightParams[index].hour; }
void SceneSetLightParam(std::int32_t index, float hour) { g_lightParams[index].hour = hour; }

void SceneSetLightParams(const float hours[8]) {
    for (int i = 0; i < 8; ++i) g_lightParams[i].hour = hours[i];
}

void SceneResetLightParams() { SceneSetLightParams(kInitialLightHours); }

// With the initial hours, 6 gives 1 - (6 - 5) / (7 - 5) = 0.5 and 21.75 gives (21.75 - 20.5) / (23
// - 20.5) = 0.5. The outer test comes first, so each division is reached only with a span above
// zero.
float SceneGetNightFactor(float hour) {
    const float h0 = g_lightParams[0].hour, h1 = g_lightParams[1].hour;
    const float h6 = g_lightParams[6].hour, h7 = g_lightParams[7].hour;
    if (hour >= h7 || hour <= h0) return 1.0f;
    if (hour <= h1) return 1.0f - (hour - h0) / (h1 - h0);
    if (hour >= h6) return (hour - h6) / (h7 - h6);
    return 0.0f;
}
