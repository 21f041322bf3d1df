// arena_camera_params_s: where the battle camera starts and how far it may
// turn, zoom and pan: 24 floats and one byte, angles in radians, positions
// relative to the board's centre cell. An arena's "camera" folder and a
// script's camera file (Game.SetCam) both hold it in the storage form that
// load_folder reads; the game cameras apply it (game_camera_port_c).
#pragma once

#include "engine/servlib/storage/storage.h"

struct arena_camera_params_s {
    static constexpr float kDegree = 0.017453292519943295f;

    float pos[3] = {0.0f, 1024.0f, 0.0f};  // x, height, depth
    float pre_pos[3] = {0.0f, 1024.0f, 0.0f};
    float pre_yaw = 0.0f;
    float pre_pitch = 50.0f * kDegree;
    float pre_dist = 17.5f;
    float pitch = 50.0f * kDegree;
    float yaw = 0.0f;
    float fov = 30.0f * kDegree;
    float min_dist = 17.0f;
    float max_dist = 30.0f;
    float min_pitch = 32.0f * kDegree;
    float max_pitch = 64.0f * kDegree;
    float delta_yaw = 8.0f * kDegree;
    float dist = 17.5f;
    float w_bound = 0.0f;
    float h_bound = 0.0f;
    float w_speed = 0.0f;
    float h_speed = 0.0f;
    float z_near = 0.5f;
    float z_far = 100.0f;
    bool pre_use = false;

    // Every key of the folder form as a float, 0 when missing, except that
    // a missing pre_ key takes the value just read for its own field (pos,
    // yaw, pitch, dist); "preuse" is an integer (not 0: true). The planes
    // have no key and keep their values.
    void load_folder(const servlib::storage_folder_c& folder);
    // The game configuration's "gamecamera" block (config.txt): its ARENA_
    // keys, angles in degrees. A missing bound or speed key is 0, any other
    // missing key keeps the field; then the pre_ fields take pos, yaw, pitch
    // and dist and pre_use is cleared. Without the block nothing changes.
    void load_config();
};
