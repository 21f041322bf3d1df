// The camera events of battle scripts: a named camera track played in a
// frame the script's targets give, and a named camera shake.
#pragma once

#include <string>
#include <vector>

#include "engine/servlib/memory/hook.h"
#include "game/atoms/arena_port.h"

// Starts the named track of the game camera with the matrix, the point the
// frame eases to, the easing window (track keys, -1 none) and the duration;
// the units it holds get their camera-follow bit (they are not dimmed in
// front of the camera), then it lets go of them.
struct move_event_camtrack_s final : move_event_s {
    move_event_camtrack_s(float start_time, const float matrix_in[16], const float position_in[4], float from_in,
                          float to_in, const char* name_in, float duration_in);
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return "move_event_camtrack_s"; }

    float matrix[16] = {};
    float position[4] = {};
    std::vector<servlib::hook_s> no_dimming;
    std::string name;
    float from = -1.0f;
    float to = -1.0f;
    float duration = -1.0f;
};

// Starts the named shake of the game's camera shaker.
struct move_event_camshake_s final : move_event_s {
    move_event_camshake_s(float start_time, const char* name_in);
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return "move_event_camshake_s"; }

    std::string name;
};

// The camera-follow bit of an atom in a camera track.
constexpr std::uint32_t ATOM_CAMERA_FOLLOW = 0x2000000u;
