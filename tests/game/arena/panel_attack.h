// A scripted-free attack for the unit-level tests: it finds no cells and
// does nothing, its preview answers what the test sets and counts the asks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "game/arena/arena_attack.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"

namespace paneltest {

class quiet_attack_c final : public aa_attack_c {
public:
    explicit quiet_attack_c(client_arena_actor_c* owner_in, std::uint32_t flags_in = ATTACK_CHAIN_HEAD)
        : aa_attack_c("moveattack", owner_in, nullptr, false) {
        flags = flags_in;
    }
    bool is_instant() const override { return false; }
    bool check_selection(game_location_arena_c*, std::int32_t, attack_selection_s&) override { return false; }
    std::int32_t calc_cells(attack_cell_query_s&) override { return 0; }
    bool get_cursor(std::string&, game_location_arena_c*, const attack_selection_s&) override { return false; }
    bool v_execute(const attack_execute_params_s&) override { return false; }
    bool show_preview(game_location_arena_c*, const attack_selection_s&) override {
        ++previews;
        return previews_shown;
    }
    bool previews_shown = false;
    int previews = 0;
};

// Appends a quiet attack to the block and answers it.
inline quiet_attack_c* add_quiet_attack(arena_actor_logic_params_s& block, client_arena_actor_c* owner,
                                        std::uint32_t flags = ATTACK_CHAIN_HEAD) {
    block.attacks.push_back(std::make_unique<quiet_attack_c>(owner, flags));
    return static_cast<quiet_attack_c*>(block.attacks.back().get());
}

}  // namespace paneltest
