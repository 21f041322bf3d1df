// The move events a script run's results become (attack_context_s::
// post_damage_events): a unit moved to another cell, a flying number over a
// unit, a unit shrunk to half size or grown back. Each holds its unit by
// hook: a unit gone before the event runs leaves it nothing to do.
#pragma once

#include <cstdint>
#include <string>

#include "engine/servlib/memory/hook.h"
#include "game/atoms/arena_port.h"

class chesscell_c;
class client_arena_actor_c;

// Moves the unit to the cell, facing the angle: off every other cell, the
// cell's standing atom, placed at its centre.
struct move_event_teleport_s final : move_event_s {
    move_event_teleport_s(float start_time, client_arena_actor_c* unit_in, chesscell_c* cell_in, float angle_in);
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return "move_event_teleport_s"; }

    servlib::hook_s unit;
    chesscell_c* cell = nullptr;
    float angle = 0.0f;
};

// The amount as a flying text over the unit: " amount " rising from the
// unit's "damage" attach point (without one, its position at the top of its
// box), a floating frame object "FFO_FLYING_UP_TEXT" set up by "ffo_config";
// none while the game UI hides highlights (or without one). The display
// setting is the screen's when the event is made.
struct move_event_cure_numbers_s final : move_event_s {
    static constexpr std::int32_t kCureNumberKind = 12;
    move_event_cure_numbers_s(float start_time, client_arena_actor_c* unit_in, std::int32_t amount_in);
    // A space, the amount in decimal, a space.
    static std::u16string number_text(std::int32_t amount);
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return "move_event_cure_numbers_s"; }

    servlib::hook_s unit;
    std::int32_t setting = 0;
    std::int32_t amount = 0;
};

// client_arena_actor_c::make_small on the unit.
struct move_event_makesmall_s final : move_event_s {
    move_event_makesmall_s(float start_time, client_arena_actor_c* unit_in);
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return "move_event_makesmall_s"; }

    servlib::hook_s unit;
};

// client_arena_actor_c::make_big on the unit.
struct move_event_makebig_s final : move_event_s {
    move_event_makebig_s(float start_time, client_arena_actor_c* unit_in);
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return "move_event_makebig_s"; }

    servlib::hook_s unit;
};
