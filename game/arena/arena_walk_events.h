// The move events of a unit's walk that the arena runs for the attack kinds:
// taking a box at the end of a walk. (A unit's move state, which its walk
// turns off and on, is client_arena_actor_c::set_move_state.)
#pragma once

#include "engine/servlib/memory/hook.h"
#include "game/atoms/arena_port.h"

class atom_c;
class client_arena_actor_c;

// The unit has walked to a box and takes it: the box leaves the board. The
// box's contents are not handed over yet (they come with the found-items
// rules); the event logs that once.
struct move_event_takebox_s final : move_event_s {
    move_event_takebox_s(float start_time, atom_c* box_in, bool player_side_in, client_arena_actor_c* taker_in);
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return "move_event_takebox_s"; }

    servlib::hook_s box;
    servlib::hook_s taker;
    bool player_side = false;
};
