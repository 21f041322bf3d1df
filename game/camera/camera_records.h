// The game cameras' save records. "cam_ar" is a 108-byte file: the battle
// camera's 24 floats from its look-at point on (target, centre, dist,
// base_dist, min_pitch, max_pitch, min_dist, max_dist, w_bound, h_bound,
// w_speed, h_speed, delta_yaw, yaw_centre, pitch_centre, three spare), then
// yaw, pitch and the camera's field of view. "cam_lah" is a folder of "d1"
// (60 bytes: the 12 map camera parameters, yaw, pitch, field of view or 0)
// and "d2" (32 bytes: the look-at point, then the core's hero position); a
// plain "cam_lah" file is read as "d1" alone. Records are hostile input: a
// size other than the layout's is refused with a message.
#pragma once

#include "game/core/map_camera_params.h"

#include <cstdint>
#include <vector>

namespace servlib {
class storage_folder_c;
class storage_item_base_c;
}  // namespace servlib

struct arena_camera_record_s {
    float target[4] = {0, 0, 0, 1};
    float centre[4] = {0, 0, 0, 1};
    float dist = 0, base_dist = 0, min_pitch = 0, max_pitch = 0, min_dist = 0, max_dist = 0;
    float w_bound = 0, h_bound = 0, w_speed = 0, h_speed = 0, delta_yaw = 0, yaw_centre = 0, pitch_centre = 0;
    float spare[3] = {0, 0, 0};
    float yaw = 0, pitch = 0, fov = 0;

    static constexpr std::uint32_t kBytes = 108;
    // Writes the 108 bytes from the buffer's start.
    void write(std::vector<std::uint8_t>& out) const;
    // False (a message, the record untouched) unless exactly 108 bytes.
    bool read(const void* data, std::uint32_t size);
    // Adds the "cam_ar" file to the folder (at its sorted place in a sorted folder).
    void save(servlib::storage_folder_c& folder) const;
    // From the "cam_ar" item: false for anything but a 108-byte file.
    bool load(const servlib::storage_item_base_c& item);
};
static_assert(sizeof(arena_camera_record_s) == arena_camera_record_s::kBytes);

struct hero_camera_record_s {
    // "d1"
    map_camera_params_s params;
    float yaw = 0, pitch = 0, fov = 0;
    // "d2"
    float look_at[4] = {0, 0, 0, 1};
    float hero[4] = {0, 0, 0, 1};

    static constexpr std::uint32_t kD1Bytes = 60;
    static constexpr std::uint32_t kD2Bytes = 32;
    // Fields of view of one degree or less are not restored.
    static constexpr float kMinFov = 0.017453292f;
    bool fov_applies() const { return fov > kMinFov; }

    void write_d1(std::vector<std::uint8_t>& out) const;
    bool read_d1(const void* data, std::uint32_t size);
    // Adds the "cam_lah" folder of "d1" and "d2".
    void save(servlib::storage_folder_c& folder) const;
    // What was found: has_d1 / has_d2. A folder gives both when present; a
    // plain file is "d1". A child of the wrong size is refused with a message
    // and leaves its part untouched.
    struct loaded_s {
        bool has_d1 = false;
        bool has_d2 = false;
        bool refused = false;  // a present part of the wrong size
    };
    loaded_s load(const servlib::storage_item_base_c& item);
};
