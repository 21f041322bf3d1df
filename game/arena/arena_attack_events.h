// Move events the ranged and scripted attacks queue: the missile's flight,
// a spirit's experience, the next target step of a multi-step attack and
// the return to the normal battle state after a cast without a caster, and
// a unit's time return.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/servlib/memory/hook.h"
#include "game/atoms/arena_port.h"

class aa_attack_c;
class atom_c;
class atom_throwable_c;
class client_arena_actor_c;
class logic_unit_c;

// The flight of a thrown missile. The event owns the missile until it runs:
// then the missile is placed on the arena at the start point, launched
// towards the end point with the arc height and its class's main
// "spawnscale" (1 without one; a class without "main" is fatal), added to
// the arena's atoms and started. An event dropped before it ran deletes
// its missile.
struct move_event_throw_s final : move_event_s {
    move_event_throw_s(float start_time, std::unique_ptr<atom_throwable_c> missile_in, float arc_in,
                       const float from_in[4], const float to_in[4]);
    ~move_event_throw_s() override;
    move_event_throw_s(const move_event_throw_s&) = delete;
    move_event_throw_s& operator=(const move_event_throw_s&) = delete;
    virtual bool flag() const { return false; }
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return "move_event_throw_s"; }

    std::unique_ptr<atom_throwable_c> missile;
    float arc = 0.0f;
    float from[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float to[4] = {0.0f, 0.0f, 0.0f, 1.0f};
};

// A spirit's experience for the hero: adds the amount to the named spirit
// of the hero's ".spirits" (an unknown spirit or a gone hero changes
// nothing).
struct move_event_add_exp_s final : move_event_s {
    move_event_add_exp_s(float start_time, logic_unit_c* hero_in, const char* spirit_in, std::int32_t amount_in);
    virtual bool flag() const { return false; }
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return "move_event_add_exp_s"; }

    logic_unit_c* hero = nullptr;
    std::string spirit;
    std::int32_t amount = 0;
};

// The next target step of a multi-step attack: the battle data's selection
// moves on to the next unit for the attack (held by hook: a gone attack
// moves nothing).
struct move_event_move_next_selection_s final : move_event_s {
    move_event_move_next_selection_s(float start_time, aa_attack_c* attack_in);
    virtual bool flag() const { return false; }
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return "move_event_move_next_selection_s"; }

    servlib::hook_s attack;
};

// The end of a cast without a caster (a hero's spell): the battle returns
// to its normal state, and with the resort byte the turn order is sorted
// again.
struct move_event_unmagic_s final : move_event_s {
    move_event_unmagic_s(float start_time, std::uint8_t resort_in);
    virtual bool flag() const { return false; }
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return "move_event_unmagic_s"; }

    std::uint8_t resort = 0;
};

// A unit's time return: a chess piece goes back to the state its other
// time-return snapshot holds; then every spell whose name begins with
// "totem_" goes, the first modificator named "defenseup" and every one
// whose name begins with "blood_rune", "shroud", "totem_death" or
// "totem_life", and the script values of those four names. The unit is held
// weakly: a gone unit changes nothing.
struct move_event_time_return_s final : move_event_s {
    move_event_time_return_s(float start_time, client_arena_actor_c* unit_in);
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return "move_event_time_return_s"; }

    servlib::hook_s unit;
};
