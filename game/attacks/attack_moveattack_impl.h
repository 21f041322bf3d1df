// What the move-attack's two source files share.
#pragma once

#include "engine/qvt/kernel/fatal_error.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom.h"

namespace moveattack_impl {

// The source named by the failed-cast reports.
constexpr const char* k_source = "arena_actor_attack_moveattack";

// The battle unit of a pawn or chess piece atom (null for other atoms); a
// unit atom whose client is no battle unit is fatal.
inline client_arena_actor_c* cell_unit(atom_c* atom) {
    if (atom == nullptr) return nullptr;
    if (atom->kind() != CELL_ATOM_CHESSPIECE && atom->kind() != CELL_ATOM_PAWN) return nullptr;
    auto* unit = dynamic_cast<client_arena_actor_c*>(atom->client());
    if (unit == nullptr) FatalError("NULL pointer conversion: %s:%i", k_source, __LINE__);
    return unit;
}

// The turn between two directions, normalised to -2..3.
inline int turn_between(int from, int to) {
    int t = ((to - from) % 6 + 6) % 6;
    if (t > 3) t -= 6;
    return t;
}

}  // namespace moveattack_impl
