#include "game/arena/arena_walk_events.h"

#include "game/arena/arena_location.h"
#include "game/arena/chessboard.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom.h"
#include "game/core/achtung.h"

move_event_takebox_s::move_event_takebox_s(float start_time, atom_c* box_in, bool player_side_in,
                                           client_arena_actor_c* taker_in)
    : box(box_in), taker(taker_in), player_side(player_side_in) {
    start = start_time;
}

void move_event_takebox_s::execute(game_location_c* location) {
    auto* arena = dynamic_cast<game_location_arena_c*>(location);
    atom_c* taken = box.get<atom_c>();
    if (arena == nullptr || taken == nullptr || !arena->board) return;
    for (const auto& cell : arena->board->cells) cell->release_atom(taken);
    static bool reported = false;
    if (!reported) {
        reported = true;
        DAchtung("%s", "move_event_takebox_s: the box's contents are not handed over yet");
    }
}

void client_arena_actor_c::set_move_state(std::int32_t state) { move_state = state; }
