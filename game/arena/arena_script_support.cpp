// Small look-ups of the "Attack" set on a script run's targets: damage
// times, corpses and stacks that can be restored.
#include "game/arena/arena_attack_context.h"

#include "game/arena/arena_belligerent.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom.h"
#include "game/core/achtung.h"

namespace {

// The side of the top corpse on the target's cell; false when there is none
// or the cell is off the ground layer.
bool script_support_corpse_side(script_target_s& target, std::uint32_t& side) {
    chesscell_c* cell = target.get_cell();
    if (cell == nullptr || cell->layer() != 0) return false;
    atom_c* corpse = cell->top_corpse();
    if (corpse == nullptr) return false;
    const auto* unit = dynamic_cast<const client_arena_actor_c*>(corpse->client());
    side = unit != nullptr ? unit->get_belligerent() : 0;
    return true;
}

std::uint32_t script_support_enemies(const location_arena_data_c* data, std::uint32_t side) {
    if (data != nullptr)
        if (const arena_belligerent_c* record = data->get_belligerent(side)) return record->hostility;
    return side_hostility_mask(side);
}

}  // namespace

bool attack_context_s::set_damage_time(script_target_s& target, float time) {
    aseq_description_s* d = find_aseq_description(target, false, false);
    if (d == nullptr) {
        GAchtung("%s", "[dmgtshift] no sequence initialized for requested unit");
        return false;
    }
    d->hit_time = time;
    return true;
}

bool attack_context_s::cell_has_ally_corpse(script_target_s& target) {
    std::uint32_t corpse_side = 0;
    if (!script_support_corpse_side(target, corpse_side)) return false;
    return corpse_side != 0 && (corpse_side & script_support_enemies(battle_data, side)) == 0;
}

bool attack_context_s::cell_has_enemy_corpse(script_target_s& target) {
    std::uint32_t corpse_side = 0;
    if (!script_support_corpse_side(target, corpse_side)) return false;
    return (corpse_side & script_support_enemies(battle_data, side)) != 0;
}

bool script_target_s::can_be_restored() {
    if (client_arena_actor_c* u = get_unit()) {
        const arena_actor_logic_params_s* block = u->logic_params;
        if (block == nullptr) return false;
        if (block->count < block->initial_count) return true;
        return block->count == block->initial_count && block->top_health < block->max_health();
    }
    chesscell_c* c = get_cell();
    return c != nullptr && c->top_corpse() != nullptr;
}
