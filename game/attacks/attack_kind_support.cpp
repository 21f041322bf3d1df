// Look-ups the throw and the scripted attack share.
#include "game/attacks/attack_kind_support.h"

#include <string>
#include <vector>

#include "game/arena/arena_attack.h"
#include "game/arena/arena_belligerent.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chessboard.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/condition_filter.h"
#include "game/atoms/brain_objects.h"

bool attack_unit_has_feature(const client_arena_actor_c* unit, const char* name) {
    if (unit == nullptr || unit->logic_params == nullptr || name == nullptr) return false;
    const std::vector<std::string> names = arena_feature_names();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) {
            const servlib::buf_granula_c& bits = unit->logic_params->features;
            const std::size_t byte = i / 8;
            return byte < bits.size() && (bits.bytes()[byte] & (1u << (i % 8))) != 0;
        }
    return false;
}

bool attack_check_conditions(const void* conditions, const client_arena_actor_c* unit,
                             const client_arena_actor_c* attacker) {
    (void)attacker;
    const auto* c = static_cast<const attack_conditions_s*>(conditions);
    return c->filter->check_unit(c->side, unit);
}

std::uint32_t attack_side_hostility(game_location_arena_c* arena, std::uint32_t side) {
    if (arena == nullptr) return 0;
    location_arena_data_c* data = arena->battle_data();
    const arena_belligerent_c* record = data != nullptr ? data->get_belligerent(side) : nullptr;
    if (record != nullptr) return record->hostility;
    return arena->board ? arena->board->hostility_of(side) : 0u;
}

bool attack_unit_busy(const client_arena_actor_c* unit) {
    if (unit == nullptr || unit->brains == nullptr) return false;
    return dynamic_cast<const brain_arena_actor_idle_c*>(unit->brains) == nullptr;
}
