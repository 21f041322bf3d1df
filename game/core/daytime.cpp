/*
 * Answers which two lighting phases the time of day lies between and how far. The
 * get_daytime_blend without a table takes time and keys from the installed sources, or from the
 * defaults kept here, and hands them to the one that searches. Setting the time likewise uses an
 * installed setter or the default value.
 */
#include "game/core/daytime.h"

namespace {

float g_default_time = 0.0f;
daytime_sources_s g_sources;

float default_time() { return g_default_time; }
const scene_light_keys_s* default_keys() {
    static const scene_light_keys_s keys;
    return &keys;
}

}  // namespace

void set_daytime_sources(const daytime_sources_s& sources) { g_sources = sources; }
const daytime_sources_s& daytime_sources() { return g_sources; }
void set_default_time_of_day(float hours) { g_default_time = hours; }

float world_time_of_day() { return (g_sources.time_of_day != nullptr ? g_sources.time_of_day : default_time)(); }

void set_world_time_of_day(float hours) {
    if (g_sources.set_time_of_day != nullptr)
        g_sources.set_time_of_day(hours);
    else
        g_default_time = hours;
}

void get_daytime_blend(const scene_light_keys_s& keys, float t, std::int32_t* phase, std::int32_t* next_phase,
                       float* blend) {
    constexpr int n = scene_light_keys_s::kCount;
    int found = n - 1;
    for (int i = 0; i + 1 < n; ++i) {
        // The first match wins, so 7.0 with the default keys ends the interval 5 to 7 with blend 1
        // rather than starting the next.
        if (keys.hours[i] <= t && t <= keys.hours[i + 1]) {
            found = i;
            break;
        }
    }
    const int next = (found + 1) % n;
    float span = keys.hours[next] - keys.hours[found];
    float into = t - keys.hours[found];
    if (found == n - 1) {
        // The last interval wraps over midnight.
        span += 24.0f;
        // With the default keys, 1.0 gives span 5 - 23 + 24 = 6 and into 1 - 23 + 24 = 2, so blend
        // 1/3; 23.5 is already past the key and needs no shift.
        if (into < 0.0f) into += 24.0f;
    }
    float b = span > 0.0f ? into / span : 0.0f;
    if (b < 0.0f) b = 0.0f;
    if (b > 1.0f) b = 1.0f;
    if (phase != nullptr) *phase = keys.phases[found];
    if (next_phase != nullptr) *next_phase = keys.phases[next];
    if (blend != nullptr) *blend = b;
}

void get_daytime_blend(std::int32_t* phase, std::int32_t* next_phase, float* blend) {
    const float t = world_time_of_day();
    const scene_light_keys_s* keys = (g_sources.light_keys != nullptr ? g_sources.light_keys : default_keys)();
    get_daytime_blend(*keys, t, phase, next_phase, blend);
}
