// The camera shaker: the running camera shakes, each following a shake
// curve the core module caches ("shaker" files), with a source position that
// weakens it with distance and the object that started it (or none).
// Battle events and camera-shaker attachments add shakes; the per-frame
// sum into the active camera's shake angle is not built yet.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct camera_shake_s {
    float source[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    std::vector<std::uint8_t> curve;  // the cached curve's bytes
    double time = 0.0;
    float falloff = 0.0f;
    const void* owner = nullptr;
};

struct camera_shaker_c {
    std::vector<std::unique_ptr<camera_shake_s>> shakes;
};

// The game's shaker.
camera_shaker_c& game_camera_shaker();

// A new shake of the named curve at (0, 0, 0, 1); false (nothing added, no
// report) when no curve has that name, or when "r_anim_speed" is 2 while the
// battle screen is open.
bool CameraShaker_Add(camera_shaker_c& shaker, const char* curve, const void* owner, float falloff);
// Every shake of that owner moves to position.
void CameraShaker_SetForObject(camera_shaker_c& shaker, const void* owner, const float position[4]);
// Shakes of an owner that goes run on without one.
void CameraShaker_ForgetOwner(camera_shaker_c& shaker, const void* owner);
