// The spell wrapper: the inner attack is the spell's battle attack, made by
// the spell's item template through the installed attack maker.
#include "game/attacks/attack_spell.h"

#include "game/arena/chessboard.h"
#include "game/army/item_builder.h"
#include "game/logic/item_templates.h"

// Wraps another attack: the constructor looks up the item named in the folder and lets it fill
// inner_, and the methods below forward to that object. inner_ stays empty after any early return
// here, so those methods test it first and fall back to a refusal, emptied lists or the base
// class's answer. The level is read before the name is tested, so it is kept even when no inner
// attack gets made.
aa_attack_spell_c::aa_attack_spell_c(client_arena_actor_c* owner_in, const servlib::storage_folder_c* folder)
    : aa_attack_c("spell", owner_in, folder, false) {
    if (folder == nullptr) return;
    spell_name = attack_folder_text(*folder, "spell");
    spell_level = folder->get_int("level", 0);
    if (spell_name.empty()) return;
    const item_template_if_c* templates = item_templates();
    const item_builder_c* spell = templates != nullptr ? templates->find(spell_name.c_str()) : nullptr;
    if (spell == nullptr) return;
    spell->create_attack(inner_, owner, spell_level, false);
}

aa_attack_spell_c::~aa_attack_spell_c() = default;

bool aa_attack_spell_c::is_instant() const { return inner_ && inner_->is_instant(); }

bool aa_attack_spell_c::check_selection(game_location_arena_c* arena, std::int32_t value,
                                        attack_selection_s& selection) {
    return inner_ && inner_->check_selection(arena, value, selection);
}

std::int32_t aa_attack_spell_c::calc_cells(attack_cell_query_s& query) {
    if (inner_) return inner_->calc_cells(query);
    // Both lists are emptied so that the caller does not go on with cells left from an earlier
    // query.
    if (query.available != nullptr) query.available->clear();
    if (query.last != nullptr) query.last->clear();
    return 1;
}

bool aa_attack_spell_c::v_execute(const attack_execute_params_s& params) {
    return inner_ && inner_->v_execute(params);
}

bool aa_attack_spell_c::get_cursor(std::string& cursor, game_location_arena_c* arena,
                                   const attack_selection_s& selection) {
    return inner_ && inner_->get_cursor(cursor, arena, selection);
}

// One layer is unwrapped: the inner attack is returned as it stands, without being asked to
// resolve further.
aa_attack_c* aa_attack_spell_c::resolve() { return inner_ ? inner_.get() : this; }

bool aa_attack_spell_c::use() {
    if (inner_) inner_->use();
    return aa_attack_c::use();
}

void aa_attack_spell_c::get_damage_range(attack_damage_range_s& range) const {
    if (inner_)
        inner_->get_damage_range(range);
    else
        aa_attack_c::get_damage_range(range);
}
