// aa_attack_throw_c: the ranged attack of battle units (type "throw"). The
// unit plays its cast animation, a missile flies along an arc from an attach
// point of the thrower to an attach point of the target, the target reacts
// when the missile arrives and the damage lands then through a damage
// command. An optional splash strikes the six cells around the target; a
// target beyond the attack's distance takes the penalty factor.
#pragma once

#include <cstdint>
#include <string>

#include "game/arena/arena_attack.h"

// The missile speed used when there is no missile, or its own speed is not
// positive (a flight at speed 0 would never arrive and stall the turn).
constexpr float THROW_DEFAULT_SPEED = 100.0f;
// A thrower facing within this angle (radians, 15 degrees) of the target
// direction turns no residual.
constexpr float THROW_RESIDUAL_LIMIT = 0.2617994f;

// The flight time between two points at a missile speed (the default speed
// for speeds not above 0).
float throw_flight_time(const float from[4], const float to[4], float speed);

class aa_attack_throw_c final : public aa_attack_c {
public:
    aa_attack_throw_c(client_arena_actor_c* owner, const servlib::storage_folder_c* folder);
    ~aa_attack_throw_c() override;

    bool is_instant() const override { return false; }
    // A throw takes any selection as it is.
    bool check_selection(game_location_arena_c* arena, std::int32_t value, attack_selection_s& selection) override;
    std::int32_t calc_cells(attack_cell_query_s& query) override;
    bool v_execute(const attack_execute_params_s& params) override;
    bool get_cursor(std::string& cursor, game_location_arena_c* arena, const attack_selection_s& selection) override;
    float get_damage_factor(chesscell_c* attacker_cell, chesscell_c* target_cell, std::int32_t direction) override;
    float throw_penalty() const override { return penalty; }

    float penalty = 1.0f;
    float up = 0.0f;
    std::int32_t mindist = 2;
    float splash = 0.0f;  // "7in1"
    std::int32_t friendly_fire = 0;
    std::string fixpath;
    std::string fixavcells;
    std::string anim_cast = "cast";
    std::string attach_release = "throw";
    std::string attach_impact = "thtarget";
    std::string missile = "goblinaxe";
    std::string framekey = "x";

    // The timing of the last execution (seconds from the action's start).
    float last_release = 0.0f;
    float last_impact = 0.0f;
    // The thrower's facing angle for the release point.
    float last_facing = 0.0f;
};

// Installs the throw's and the scripted attack's creators in the attack
// type table (the session's install runs it beside attacks_install).
void attacks_install_throw_scripted();
