// The board's search for the nearest enemy of a side.
#include "game/arena/arena_belligerent.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom.h"

// Scans the whole board once for the closest cell whose unit belongs to a side hostile to the
// given one. The hostility mask comes from hostility_of, or from side_hostility_mask when that
// gives zero. On equal distances the earlier cell in board order stays.
chesscell_c* chessboard_c::find_nearest_enemy(const chesscell_c* cell, std::uint32_t side,
                                             std::int32_t distance) const {
    if (cell == nullptr) return nullptr;
    std::uint32_t enemies = hostility_of(side);
    if (enemies == 0) enemies = side_hostility_mask(side);
    chesscell_c* best = nullptr;
    // Starting one past the limit makes the strict comparison inclusive: with distance 3, a unit
    // at 3 is accepted and one at 4 is not.
    std::int32_t best_distance = distance + 1;
    for (const auto& c : cells) {
        if (c.get() == cell || c->atom == nullptr) continue;
        const auto* unit = dynamic_cast<const client_arena_actor_c*>(c->atom->client());
        if (unit == nullptr || (unit->get_belligerent() & enemies) == 0) continue;
        const std::int32_t d = cell_distance(cell, c.get());
        if (d >= 0 && d < best_distance) {
            best = c.get();
            best_distance = d;
        }
    }
    return best;
}
