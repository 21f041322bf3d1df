// The day-phase lookup: which lighting key interval the world's time of day
// falls into. The scene owns the lighting key table and the world its time
// of day; the core cannot link either, so both are reached through two
// sources that the scene and the world install (defaults: the starting key
// table below and a time of day kept here, 0 until set).
#pragma once

#include <cstdint>

// The scene's lighting key table: 8 keys {start hour, phase}. The phases are
// fixed; the hours can be set.
struct scene_light_keys_s {
    static constexpr int kCount = 8;
    float hours[kCount] = {5.0f, 7.0f, 7.5f, 11.0f, 18.0f, 20.0f, 20.5f, 23.0f};
    std::int32_t phases[kCount] = {3, 0, 0, 1, 1, 2, 2, 3};
};

struct daytime_sources_s {
    // The world's time of day in hours (0 to 24).
    float (*time_of_day)() = nullptr;
    // The scene's current key table.
    const scene_light_keys_s* (*light_keys)() = nullptr;
    // Sets the current location's time of day in hours.
    void (*set_time_of_day)(float hours) = nullptr;
};
// Installs the sources; a null member falls back to its default.
void set_daytime_sources(const daytime_sources_s& sources);
// The installed sources (null members: defaults), so one installer can
// change its member and keep the others'.
const daytime_sources_s& daytime_sources();
// The default time source's value (tests and the session before a world runs).
void set_default_time_of_day(float hours);
// The world's time of day through the installed sources (the session data's
// day arithmetic reads and sets it).
float world_time_of_day();
void set_world_time_of_day(float hours);

// Finds the key interval holding the time: the first key i (0..6) with
// hour(i) <= t <= hour(i+1), else key 7 (so a time on a key's hour belongs to
// the interval ending there). phase: that key's phase; next_phase: the
// following key's (wrapping); blend: how far t lies into the interval, 0..1.
void get_daytime_blend(std::int32_t* phase, std::int32_t* next_phase, float* blend);
// The same over a given table and time.
void get_daytime_blend(const scene_light_keys_s& keys, float t, std::int32_t* phase, std::int32_t* next_phase,
                       float* blend);
