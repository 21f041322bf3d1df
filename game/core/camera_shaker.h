// The camera shaker: the running camera shakes, each following a shake
// curve the core module caches ("shaker" files), with a source position that
// weakens it with distance and the object that started it (or none).
// Battle events and camera-shaker attachments add shakes; once a frame the
// shaker sums them (the game writes the sum into the active camera's shake
// angle) and drops those whose curve has run out.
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
    // The last frame's sum in degrees, for the active camera's shake angle.
    float sum_degrees = 0.0f;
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
// One shake's contribution in degrees for a viewer at eye: the curve at the
// shake's share of its duration, times twice the amplitude, weakened by
// e^(-falloff x distance from the eye).
float CameraShake_Value(const camera_shake_s& shake, const float eye[3]);
// The frame's step: every running shake adds its value and then advances
// by dt; a shake past its duration (or without a curve) is dropped, the
// last one taking its slot. Answers the sum in degrees.
float CameraShaker_Update(camera_shaker_c& shaker, double dt, const float eye[3]);
