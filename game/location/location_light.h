// A location's light and time of day, and the game camera's clip-distance
// table.
//
// location_light_c holds the world time record a location runs on, the
// location's own eight day-phase hours and the global ones with the global
// time speed from "gametime.txt"; it hands the record to the engine world and
// the hours to the scene's day-phase table, sets the world's time, scales its
// speed and pauses it. Lighting zones of the passability field are further
// objects of this class, named after their zone.
//
// clip_dist_table_c says per class of scene object and per setting of the
// player's r_clip_distance at what distance from the camera an object fades,
// disappears and stops casting its shadow ("gamecamera" / "ClipDist" of
// config.txt).
#pragma once

#include "engine/qvt/geom/records.h"
#include "engine/qvt/world/devir_light.h"
#include "engine/servlib/files/path.h"

#include <cstdint>
#include <vector>

namespace servlib {
class storage_folder_c;
}

class location_light_c {
public:
    static constexpr int kHourCount = 8;
    // Boundary order: night end, morning start, morning end, day start, day
    // end, evening start, evening end, night start.
    static constexpr float kDefaultHours[kHourCount] = {5.0f, 7.0f, 7.5f, 11.0f, 18.0f, 20.0f, 20.5f, 23.0f};
    static const char* const kHourNames[kHourCount];

    // Engine defaults, default hours, use_global_time; then reads
    // "gametime.txt" (absent: defaults stay).
    explicit location_light_c(const char* name = "default");

    // Reads a "location_light" folder (or a lighting-zone folder): a stored
    // 1536-byte "light_info" whole, else the keyed form.
    void load(const servlib::storage_folder_c& folder);

    // Hands the record to the world (with take_time its fTime and fSunTime,
    // else the world keeps its running ones) and the chosen hours to the
    // scene's day-phase table; the handed speed is 0 when frozen (an arena),
    // else the global one when use_global_time. Returns the hours handed.
    const float* apply(bool take_time, bool frozen);
    // Sets the world's time of day (the sun moves by the same span times
    // fSunDirScale); the record itself is left as it was.
    void set_time(float hours, bool frozen);
    // Multiplies the world's running speed (clamped to 0.001..3); returns it.
    float scale_time_speed(float factor);
    // Stops the world's clock (saving its speed) / runs it again at the saved
    // speed; both keep the world's running times.
    void pause_time();
    void resume_time();

    // The hours apply hands over.
    const float* chosen_hours() const { return use_global_time ? global_hours : hours; }
    const servlib::str_c& name() const { return name_; }

    DevirTimeState_t record;
    float hours[kHourCount];
    float global_hours[kHourCount];
    // The lighting blend of the passability field's zones: the next zone
    // touched and the frame that last touched this one.
    location_light_c* next_zone = nullptr;
    std::int32_t zone_frame = -1;
    float global_time_speed = kDevirDefaultTimeSpeed;
    float saved_time_speed = 0.0f;
    bool use_global_time = true;
    bool time_paused = false;

private:
    void reset_hours();
    void read_gametime();
    float handed_speed(bool frozen) const;

    servlib::str_c name_;
};

// A clock time "h:mm" (or "h") as hours: both parts decimal integers
// (unreadable text 0), hours clamped to 0..24, minutes to 0..59, the result
// to 0..24.
float location_clock_time(const char16_t* text);

struct clip_dist_s {
    float fade_start = 40.0f;
    float fade_end = 55.0f;
    float shadow_dist = 55.0f;
    bool use_blend = true;
    bool enabled = false;
    float inv_range = 1.0f / 15.0f;

    // 1 / (fade_end - fade_start) when positive, else 0.
    void update_range();
};

class clip_dist_table_c {
public:
    static constexpr std::int32_t kDefaultCount = 12;

    clip_dist_table_c();

    // Rebuilds from "gamecamera" / "ClipDist" of config.txt: slots 3(k+1) to
    // 3(k+1)+2 for the k-th sub-block, the first also in slots 0 to 2.
    void load();

    // Whether an object with these world bounds and clip slot is hidden from
    // the current camera; writes its opacity and whether it lies beyond its
    // shadow distance. Clip slot 0: false, nothing written.
    bool test(const BoundingBox_t& bounds, std::int32_t clip_slot, float& alpha, bool& no_shadow) const;
    // The same from a given camera position and clip setting (what test
    // reads from the frame's camera and the game configuration).
    bool test_at(const BoundingBox_t& bounds, std::int32_t clip_slot, const float camera[3],
                 std::int32_t clip_setting, float& alpha, bool& no_shadow) const;

    std::int32_t count() const { return static_cast<std::int32_t>(entries_.size()); }
    const clip_dist_s& entry(std::int32_t slot) const { return entries_[static_cast<std::size_t>(slot)]; }

private:
    void reset();
    std::vector<clip_dist_s> entries_;
};
