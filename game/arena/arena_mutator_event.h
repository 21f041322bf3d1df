// The move event that starts a movement of an atom at its time: it hands
// its mutator to the atom. Scripts queue these for rotations, falls and
// moves, and read the queued ones back to see where a unit will stand.
#pragma once

#include <memory>

#include "engine/servlib/memory/hook.h"
#include "game/atoms/arena_port.h"
#include "game/atoms/mutator.h"

class atom_c;

// Installs the mutator on the atom (atom_c::set_mutator) and gives it up; an
// event that never runs deletes its mutator. The atom is held weakly: an
// atom gone before the start leaves the event with nothing to do.
struct move_event_add_mutator_s final : move_event_s {
    move_event_add_mutator_s(float start_time, atom_c* atom_in, std::unique_ptr<mutator_c> mutator_in);
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return "move_event_add_mutator_s"; }
    atom_c* target_atom() const;

    servlib::hook_s atom;
    std::unique_ptr<mutator_c> mutator;
};
