// Arena and owner bonuses of battle units.
#include "game/arena/arena_bonuses.h"

#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/bonus_table.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/condition_filter.h"
#include "game/army/item_builder.h"
#include "game/atoms/atom.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/actor.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_unit.h"
#include "game/logic/skill_table.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/number_text.h"
#include "game/arena/combat_values.h"

#include <string>

namespace {

// The local keeps the text alive while it is copied, and the copy goes by length, not up to a
// terminator.
std::string arena_bonus_text(const servlib::storage_item_base_c& item) {
    const servlib::storage_name_t text = item.get_str();
    return std::string(text.c_str(), text.length());
}

void arena_bonus_apply_folder(const servlib::storage_folder_c& folder, arena_actor_logic_params_s& params,
                              const char* unit_name, std::uint32_t logic_bits, std::uint32_t day_bit,
                              const std::vector<std::string>& bit_names) {
    const std::string logbits = folder.get_str("logbits").c_str();
    const std::uint32_t mask = arena_names_to_mask(logbits, bit_names);
    // One match is enough, by logic bits or by daytime. Daytime 6 (2 + 4) holds for day bit 4,
    // because 6 & 4 is not zero; for day bit 1 it gives 0, and then only the logic bits can let
    // the folder through.
    const bool holds = (logic_bits & mask) != 0 || (folder.get_uint("daytime", 0) & day_bit) != 0;
    if (!holds) return;
    // The label follows the mask and not the condition that matched: a folder with both that holds
    // only by its daytime is still named after its logbits.
    const std::string name = mask != 0 ? "arena" + logbits : "time" + std::string(folder.get_str("daytime").c_str());
    for (std::uint32_t i = 0; i < folder.count(); ++i) {
        const servlib::storage_item_base_c* child = folder.get(i);
        // Sub-folders are passed over here because apply_arena_bonus_folders gives each numbered
        // one its own call with its own conditions.
        if (child == nullptr || child->kind() == servlib::storage_kind_folder) continue;
        const std::string key(child->name().c_str(), child->name().length());
        if (key == "logbits" || key == "daytime") continue;
        const std::int32_t index = get_unit_param_index(key.c_str());
        // An index of PARAM_COUNT or above means the name is unknown. It has to stop here, before
        // it reaches add_modificator as an index; the folder's other parameters still apply.
        if (index >= PARAM_COUNT) {
            GAchtung("%s, arena_bonuses: unknown param '%s'", unit_name != nullptr ? unit_name : "", key.c_str());
            continue;
        }
        param_modificator_desc_s desc = param_modificator_desc_s::from_value(0);
        desc.set_name(name.c_str());
        std::string value = arena_bonus_text(*child);
        std::int32_t number = 0;
        // "25%" puts 25 into percent_base, while "25" puts 25 into flat. A number that does not
        // parse counts as 0, and its modificator is still added.
        if (!value.empty() && value.back() == '%') {
            while (!value.empty() && value.back() == '%') value.pop_back();
            if (!servlib::str_to_int(value.c_str(), number)) number = 0;
            desc.percent_base = number;
        } else {
            if (!servlib::str_to_int(value.c_str(), number)) number = 0;
            desc.flat = number;
        }
        params.add_modificator(index, desc);
    }
}

// The table given to one unit or to every unit of the battle.
void arena_bonus_apply_table(bonus_table_c& table, const char* label, const std::vector<client_arena_actor_c*>& units,
                             client_arena_actor_c* unit) {
    // A given unit replaces the whole list. The unit is state of the table, so each apply needs
    // its own set_unit just before it.
    if (unit != nullptr) {
        table.set_unit(unit);
        table.apply(label);
        return;
    }
    for (client_arena_actor_c* u : units) {
        if (u == nullptr) continue;
        table.set_unit(u);
        table.apply(label);
    }
}

// Units of another side, units that are not chess pieces and null entries are passed over, so
// callers can hand in the whole battle list unfiltered.
void arena_bonus_add_flat(client_arena_actor_c* unit, std::uint32_t side_id, std::int32_t index, std::int32_t value) {
    const auto* piece = dynamic_cast<const client_chesspiece_c*>(unit);
    if (piece == nullptr || piece->current_side() != side_id || unit->logic_params == nullptr) return;
    unit->logic_params->add_modificator(index, param_modificator_desc_s::from_value(value));
}

// Number 0 means no hero. Without a core, a session or a hero list the result is null as well,
// which the caller takes as a side that gives nothing.
const hero_c* arena_bonus_hero(std::uint32_t number) {
    if (number == 0 || g_core == nullptr || g_core->session == nullptr) return nullptr;
    const auto* heroes = g_core->session->hero_list();
    return heroes != nullptr ? hero_find_by_id(*heroes, number) : nullptr;
}

}  // namespace

void apply_arena_bonus_folders(const servlib::storage_folder_c& bonuses, arena_actor_logic_params_s& params,
                               const char* unit_name, std::uint32_t logic_bits, std::int32_t day_part) {
    // Day part 2 becomes bit 4. A part outside 0..31 gives 0, so no daytime condition can hold,
    // and the guard also keeps the shift within the width of the type.
    const std::uint32_t day_bit = day_part >= 0 && day_part < 32 ? 1u << day_part : 0u;
    const std::vector<std::string> names = load_logic_bit_names();
    arena_bonus_apply_folder(bonuses, params, unit_name, logic_bits, day_bit, names);
    // The folder itself has been applied above, then "1", "2" and so on. An item of that name that
    // is not a folder ends the run just like a missing one.
    for (std::uint32_t n = 1;; ++n) {
        const servlib::storage_item_base_c* child = bonuses.find_item(std::to_string(n).c_str());
        if (child == nullptr || child->kind() != servlib::storage_kind_folder) break;
        arena_bonus_apply_folder(static_cast<const servlib::storage_folder_c&>(*child), params, unit_name, logic_bits,
                                 day_bit, names);
    }
}

void apply_arena_bonuses(const game_location_c* battle_location, client_arena_actor_c* unit) {
    const std::int32_t day_part = arena_current_day_part();
    if (unit == nullptr || unit->atom == nullptr || unit->logic_params == nullptr || g_core == nullptr) return;
    const char* name = unit->atom->name().c_str();
    const servlib::storage_folder_c* definition = g_core->find_atom_data(name);
    const servlib::storage_folder_c* params = definition != nullptr ? definition->find_folder("arena_params") : nullptr;
    const servlib::storage_folder_c* bonuses = params != nullptr ? params->find_folder("arena_bonuses") : nullptr;
    if (bonuses == nullptr) return;
    const auto* arena = dynamic_cast<const game_location_arena_c*>(battle_location);
    // Reached only when the unit's type has an "arena_bonuses" folder; a unit without one returns
    // earlier, whatever the location is.
    if (arena == nullptr) FatalError("NULL pointer conversion: %s:%i", "location_arena_data", __LINE__);
    apply_arena_bonus_folders(*bonuses, *unit->logic_params, name, arena->logbits, day_part);
}

void apply_bonus_tables(const std::vector<arena_bonus_side_s>& sides,
                        const std::vector<client_arena_actor_c*>& battle_units, client_arena_actor_c* unit) {
    // Works in two stages: every side first adds its modificators, and only then are the units
    // refreshed. Tables are offered to the units of all sides, since each table is built with its
    // owning side; the flat attack and defense go to the owner's own pieces only.
    for (const arena_bonus_side_s& s : sides) {
        if (s.side == nullptr || s.logic_unit == nullptr) continue;
        std::int32_t attack = 0;
        std::int32_t defense = 0;
        if (s.side->id == 1) {
            logic_unit_c* hero = s.logic_unit;
            // For side 1 the flat values are the counts of the hero's items named "attack" and
            // "defense"; the other sides take them from the hero record.
            attack = hero->item_count_by_name("attack");
            defense = hero->item_count_by_name("defense");
            for (const item_builder_c* item : bonus_fight_items(*hero)) {
                bonus_table_c table(s.side, item->object()->fight, BONUS_DROP_MORALE);
                if (table.empty()) continue;
                arena_bonus_apply_table(table, item->name().c_str(), battle_units, unit);
            }
            const skills_ref_s skills;
            for (std::int32_t i = 0; i < hero->skill_count(); ++i) {
                servlib::storage_name_t name;
                std::int32_t level = 0;
                hero->find_skill(i, &name, &level);
                if (name.length() == 0 || level < 1) continue;
                const skill_c* skill = skills->find_skill(name.c_str());
                // Skill levels count from 1 and their records from 0, so level 3 reads record 2. A
                // level below 1 has been skipped above, which keeps the index from going negative.
                const skill_level_c* record = skill != nullptr ? skill->level(level - 1) : nullptr;
                if (record == nullptr) continue;
                bonus_table_c table(s.side, record->fight, BONUS_DROP_MORALE);
                if (table.empty()) continue;
                arena_bonus_apply_table(table, name.c_str(), battle_units, unit);
            }
        } else {
            const std::uint32_t number = s.logic_unit->get_ehero();
            const hero_c* record = arena_bonus_hero(number);
            // Leaves the whole side out, its flat attack and defense included.
            if (record == nullptr) continue;
            attack = static_cast<std::int32_t>(record->atk);
            defense = static_cast<std::int32_t>(record->de);
            bonus_table_c table(s.side, record->fi, BONUS_DROP_MORALE);
            const std::string label = "hero:" + std::to_string(number);
            arena_bonus_apply_table(table, label.c_str(), battle_units, unit);
        }
        if (unit != nullptr) {
            arena_bonus_add_flat(unit, s.side->id, PARAM_ATTACK, attack);
            arena_bonus_add_flat(unit, s.side->id, PARAM_DEFENSE, defense);
        } else {
            for (client_arena_actor_c* u : battle_units) {
                arena_bonus_add_flat(u, s.side->id, PARAM_ATTACK, attack);
                arena_bonus_add_flat(u, s.side->id, PARAM_DEFENSE, defense);
            }
        }
    }
    // Refresh: the top creature's health follows the new maximum; a stack's
    // reference values are taken again with its bonuses, and the attacks
    // its hero's skills allow are opened.
    auto refresh = [](client_arena_actor_c* u) {
        // Has to run after the loop over the sides, because the table of a later side can still
        // change the maximum. The value is overwritten, so damage the top creature had already
        // taken is gone.
        if (u != nullptr && u->logic_params != nullptr) u->logic_params->top_health = get_health(*u->logic_params);
        if (auto* piece = dynamic_cast<client_chesspiece_c*>(u)) {
            piece->update_init_pars();
            piece->unlock_skill_attacks();
        }
    };
    if (unit != nullptr) {
        // A single unit gets its top health set again whatever its class, while the battle-wide
        // run below passes over units that are not chess pieces.
        refresh(unit);
    } else {
        for (client_arena_actor_c* u : battle_units)
            if (dynamic_cast<client_chesspiece_c*>(u) != nullptr) refresh(u);
    }
}
