/*
 * Carries a queued movement to its atom, owning the mutator until execute hands it over.
 */
#include "game/arena/arena_mutator_event.h"

#include <utility>

#include "game/atoms/atom.h"

move_event_add_mutator_s::move_event_add_mutator_s(float start_time, atom_c* atom_in,
                                                   std::unique_ptr<mutator_c> mutator_in)
    : atom(atom_in), mutator(std::move(mutator_in)) {
    start = start_time;
}

atom_c* move_event_add_mutator_s::target_atom() const { return atom.get<atom_c>(); }

void move_event_add_mutator_s::execute(game_location_c* arena) {
    (void)arena;
    atom_c* a = target_atom();
    // The move leaves the event's pointer null, so a second execute does nothing.
    if (a != nullptr && mutator) a->set_mutator(std::move(mutator));
}
