// The move events of a unit's walk that the arena runs for the attack kinds:
// taking a box at the end of a walk. (A unit's move state, which its walk
// turns off and on, is client_arena_actor_c::set_move_state.)
#pragma once

#include "engine/servlib/memory/hook.h"
#include "game/atoms/arena_port.h"

class atom_c;
class client_arena_actor_c;

// A unit takes a box at the end of its walk. A "pseudobox" first lets its
// script "pseudobox_pretaken" see the taker (the box as Atom context when it
// allows it, the taker's attack as Attack context). Taken by the hero's side
// (player_side): the box's logic unit gets "TAKEN" from the hero's unit when
// the session has a hero; else the box opens for the computer's side. A
// box client that destroys itself leaves every cell of the board.
struct move_event_takebox_s final : move_event_s {
    move_event_takebox_s(float start_time, atom_c* box_in, bool player_side_in, client_arena_actor_c* taker_in);
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return "move_event_takebox_s"; }

    servlib::hook_s box;
    servlib::hook_s taker;
    bool player_side = false;
};
