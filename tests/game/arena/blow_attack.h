// A test melee blow for whole battles: fixed damage on the unit of the
// first target cell, no path and no strike back; every standing unit of
// another side among `all` is a target cell. A stack brought to nothing
// leaves its cell and the battle. After each blow `on_blow` is told the
// cell struck, so a test can write the battle's digest line by line.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "game/arena/arena_attack.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom.h"

namespace attacktest {

class blow_attack_c final : public aa_attack_c {
public:
    blow_attack_c(client_arena_actor_c* owner_in, std::int32_t damage_in)
        : aa_attack_c("moveattack", owner_in, nullptr, true), damage(damage_in) {
        flags |= ATTACK_CHAIN_HEAD | ATTACK_BASE_ATTACK;
    }
    bool is_instant() const override { return false; }
    bool check_selection(game_location_arena_c*, std::int32_t, attack_selection_s&) override { return true; }
    std::int32_t calc_cells(attack_cell_query_s& query) override {
        if (query.arena == nullptr || query.available == nullptr) return 1;
        for (client_arena_actor_c* u : all)
            if (u->get_belligerent() != owner->get_belligerent() && u->top_health() > 0)
                if (chesscell_c* c = aa_attack_c::unit_cell(query.arena, u)) query.available->push_back(c);
        return 1;
    }
    bool get_cursor(std::string&, game_location_arena_c*, const attack_selection_s&) override { return false; }
    bool v_execute(const attack_execute_params_s& params) override {
        chesscell_c* cell = params.selection.count > 0 ? params.selection.cells[0] : nullptr;
        auto* target = cell != nullptr && cell->atom != nullptr ? dynamic_cast<client_arena_actor_c*>(cell->atom->client())
                                                                : nullptr;
        if (target == nullptr || target->logic_params == nullptr || params.arena == nullptr) return false;
        location_arena_data_c* data = params.arena->battle_data();
        arena_actor_logic_params_s& block = *target->logic_params;
        const std::int64_t per = std::max(1, block.params[PARAM_HEALTH].base);
        const std::int64_t left = (block.count - 1) * per + block.top_health - damage;
        damage_result_s blow;
        blow.target = target;
        blow.damage = damage;
        blow.new_count = left > 0 ? static_cast<std::int32_t>((left + per - 1) / per) : 0;
        blow.new_health = left > 0 ? static_cast<std::int32_t>(left - (blow.new_count - 1) * per) : 0;
        blow.killed = block.count - blow.new_count;
        apply_damage(blow, false, false);
        if (blow.new_count < 1) {
            cell->atom = nullptr;
            data->on_unit_death(target);
        }
        if (on_blow) on_blow(*cell, *data);
        return true;
    }
    std::int32_t damage;
    std::vector<client_arena_actor_c*> all;
    std::function<void(const chesscell_c&, const location_arena_data_c&)> on_blow;
};

}  // namespace attacktest
