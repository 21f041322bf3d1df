// aa_attack_spell_c: a battle unit's use of a spell as one of its attacks
// (type "spell"). It holds the spell's own battle attack at the folder's
// level and hands almost every operation to it; target cells resolve to the
// inner attack, so its own class runs the cursor and the execution.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "game/arena/arena_attack.h"

class aa_attack_spell_c final : public aa_attack_c {
public:
    // "spell" names the spell's item, "level" its level (0). Without a
    // folder, or for a name the item table lacks, there is no inner attack
    // and the wrapper is never offered: not applicable, no cells, no cursor,
    // no execution.
    aa_attack_spell_c(client_arena_actor_c* owner, const servlib::storage_folder_c* folder);
    ~aa_attack_spell_c() override;

    bool is_instant() const override;
    bool check_selection(game_location_arena_c* arena, std::int32_t value, attack_selection_s& selection) override;
    std::int32_t calc_cells(attack_cell_query_s& query) override;
    bool v_execute(const attack_execute_params_s& params) override;
    bool get_cursor(std::string& cursor, game_location_arena_c* arena, const attack_selection_s& selection) override;
    aa_attack_c* resolve() override;
    // A move of the inner attack and one of the wrapper; the wrapper's
    // answer.
    bool use() override;
    void get_damage_range(attack_damage_range_s& range) const override;

    aa_attack_c* inner() const { return inner_.get(); }

    std::string spell_name;
    std::int32_t spell_level = 0;

private:
    std::unique_ptr<aa_attack_c> inner_;
};
