// The move event that puts a new atom onto the arena at a place: a pawn
// (with its server client and its spawn hook), a box (with a logic unit of
// its own and its arena contents) or any other atom.
#pragma once

#include <memory>

#include "game/atoms/arena_port.h"

class atom_c;

// Places the atom with the transform; the cell nearest the transform's
// position is the one it comes to. With occupied_only and that cell empty
// the atom is deleted instead. A pawn whose server client cannot be added
// is reported ("pawn not added to server: %s") and leaves the location
// again. The event owns the atom until it is placed.
struct move_event_spawnatom_s final : move_event_s {
    move_event_spawnatom_s(float start_time, const float transform_in[16], std::unique_ptr<atom_c> atom_in,
                           bool occupied_only_in);
    ~move_event_spawnatom_s() override;
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return "move_event_spawnatom_s"; }

    float transform[16] = {};
    std::unique_ptr<atom_c> atom;
    bool occupied_only = false;
};
