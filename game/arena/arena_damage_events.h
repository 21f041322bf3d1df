// The move events a script run's results become (attack_context_s::
// post_damage_events): a unit moved to another cell, a flying number over a
// unit, a unit shrunk to half size or grown back. Each holds its unit by
// hook: a unit gone before the event runs leaves it nothing to do.
#pragma once

#include <cstdint>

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

// The amount as a flying number over the unit (the battle screen's own
// number display; none without a battle screen). The display setting is the
// screen's when the event is made.
struct move_event_cure_numbers_s final : move_event_s {
    move_event_cure_numbers_s(float start_time, client_arena_actor_c* unit_in, std::int32_t amount_in);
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
