// map_camera_params_s: the hero-follow camera's limits and starting pose on
// the adventure map: 12 floats, angles in degrees, distances in world units.
// The "gamecamera" block of config.txt gives them, or a location's own
// "gamecamera" folder; the hero camera's "d1" save record starts with them.
#pragma once

#include <cstddef>

namespace servlib {
class block_par_c;
class storage_folder_c;
}  // namespace servlib

struct map_camera_params_s {
    float dist = 18.0f;  // orbit distance; also the controller's live distance
    float pitch = 40.0f;
    float pitch_min_up = 45.0f;    // lowest pitch at the far end of the zoom range
    float pitch_min_down = 15.0f;  // lowest pitch at the nearest distance
    float pitch_max_up = 90.0f;
    float pitch_max_down = 90.0f;
    float add_height = 1.0f;  // added to the look-at point for the eye
    float dist_min = 4.0f;
    float dist_max = 18.0f;
    float z_near = 3.0f;
    float z_far = 90.0f;
    float fov = 50.0f;

    static constexpr std::size_t kCount = 12;
    // The keys in field order.
    static const char* const kKeys[kCount];

    float* fields() { return &dist; }
    const float* fields() const { return &dist; }
    void set_defaults() { *this = map_camera_params_s{}; }
    // Each of the 12 keys present is read as a float; absent keys keep
    // their value.
    void load_folder(const servlib::storage_folder_c& folder);
    // The block as a storage folder, then load_folder.
    void load_block(const servlib::block_par_c& block);
};
static_assert(sizeof(map_camera_params_s) == 48);
