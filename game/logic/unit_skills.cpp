// A logic unit's skills (".skills": one int child per skill, its level),
// the trade and spell-upgrade coefficients its skills give, the spell bonus
// of its items, the morale of an item and the hero's title.
#include "game/logic/logic_unit.h"

#include "game/logic/item_containers.h"

#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_ports.h"
#include "game/logic/skill_table.h"

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/number_text.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

using servlib::storage_folder_c;
using servlib::storage_item_base_c;
using servlib::storage_name_t;

namespace unit_skills_local {

// The "stackable" property bit of an item template: its copies have no ids.
constexpr std::uint32_t kStackableProp = 32;

// A null result means the unit has no readable skills, and the callers below treat it as a unit
// without any.
const storage_folder_c* skills_folder(const logic_var_table_c& vars) {
    logic_var_c* var = vars.find(".skills");
    if (var == nullptr) return nullptr;
    // Reading while a writer holds the lock is reported, and goes on.
    return var->get_folder();
}

// A configuration value as decimal text in the C locale; 0 when absent or
// no number.
float config_float(const char16_t* name) {
    // from_chars reads plain char text and skips no blanks, so the char16_t value is first
    // converted to a storage_name_t and its leading spaces and tabs are stepped over.
    const servlib::bp_str_t* value = game_config().config_table().get_par(name);
    if (value == nullptr) return 0.0f;
    const servlib::storage_name_t text(*value);
    const char* begin = text.c_str();
    while (*begin == ' ' || *begin == '\t') ++begin;
    float parsed = 0.0f;
    // Parsing stops at the first character that cannot belong to the number, so "0.25 x" gives
    // 0.25. A leading '+' is not accepted and makes the result 0.
    const auto [end, error] = std::from_chars(begin, text.c_str() + text.length(), parsed);
    (void)end;
    // A number too large or too small for a float also comes back as an error, and so as 0.
    return error == std::errc() ? parsed : 0.0f;
}

// Selects the field of a level record that sum_skill_values adds: spell takes spell_upgrade, while
// buy, sell and sell_scroll take trade[0], trade[1] and trade[2].
enum class coeff_e { spell, buy, sell, sell_scroll };

// Sums the chosen per-level value over the unit's skills the table knows;
// a level above the skill's definition stops with 1.0 (reported).
bool sum_skill_values(const logic_var_table_c& vars, coeff_e which, float& sum) {
    // sum is added to and not reset, which lets trade_coeff start it at a configured base. After a
    // false result it may hold part of the total, so both callers drop it and return 1.0.
    const storage_folder_c* skills = skills_folder(vars);
    // Having no skills counts as success: sum keeps the value the caller started it with.
    if (skills == nullptr || skills->count() == 0) return true;
    const skills_ref_s table;
    for (std::uint32_t i = 0; i < skills->count(); ++i) {
        const storage_item_base_c* child = skills->get(i);
        const std::int32_t level = child->get_int(0);
        // Levels of 0 and below add nothing. Dropping them here also keeps the unsigned cast and
        // the level - 1 index below valid.
        if (level <= 0) continue;
        const skill_c* skill = table->find_skill(child->name().c_str());
        if (skill == nullptr) continue;
        // For a skill with three defined levels, level 3 is accepted and reads record 2. Level 4
        // is reported and abandons the whole sum, including skills already added.
        if (static_cast<std::uint32_t>(level) > skill->level_count()) {
            const std::string level_text = std::to_string(level);
            DAchtung(which == coeff_e::spell ? "[spup_coeff] skill <%s> level <%s> is greater then defined"
                                             : "[trade_coeff] skill <%s> level <%s> is greater then defined",
                     child->name().c_str(), level_text.c_str());
            return false;
        }
        const skill_level_c* record = skill->level(level - 1);
        if (record == nullptr) continue;
        switch (which) {
        case coeff_e::spell: sum += record->spell_upgrade; break;
        case coeff_e::buy: sum += record->trade[0]; break;
        case coeff_e::sell: sum += record->trade[1]; break;
        case coeff_e::sell_scroll: sum += record->trade[2]; break;
        }
    }
    return true;
}

}  // namespace unit_skills_local

// Counts the children as stored, so skills the skill table doesn't know are included.
std::int32_t logic_unit_c::skill_count() const {
    const storage_folder_c* skills = unit_skills_local::skills_folder(vars_);
    return skills != nullptr ? static_cast<std::int32_t>(skills->count()) : 0;
}

// Either output pointer may be null. An index out of range, or a unit without skills, still writes
// an empty name and level 0, so the caller's variables don't keep old values. An index is good
// until the folder changes.
void logic_unit_c::find_skill(std::int32_t index, storage_name_t* name, std::int32_t* level) const {
    const storage_folder_c* skills = unit_skills_local::skills_folder(vars_);
    const storage_item_base_c* child =
        skills != nullptr && index >= 0 && static_cast<std::uint32_t>(index) < skills->count()
            ? skills->get(static_cast<std::uint32_t>(index))
            : nullptr;
    if (name != nullptr) *name = child != nullptr ? child->name() : storage_name_t();
    if (level != nullptr) *level = child != nullptr ? child->get_int(0) : 0;
}

// A skill that isn't there reads as level 0, which fits set_skill, where setting 0 removes the
// entry.
std::int32_t logic_unit_c::skill_level(const char* name) const {
    const storage_folder_c* skills = unit_skills_local::skills_folder(vars_);
    if (skills == nullptr || name == nullptr) return 0;
    const storage_item_base_c* child = skills->find_item(name);
    return child != nullptr ? child->get_int(0) : 0;
}

void logic_unit_c::set_skill(const char* name, std::int32_t level) {
    if (name == nullptr) return;
    // folder_var hands back a variable whose value is a folder, making it if needed. The unchecked
    // cast after the lock depends on that.
    logic_var_c* var = folder_var(".skills");
    var->lock();
    auto* folder = static_cast<storage_folder_c*>(var->value());
    if (level == 0) {
        folder->remove_all(name);
    } else if (storage_item_base_c* child = folder->find_item(name);
               child != nullptr && child->kind() == servlib::storage_kind_int) {
        // An integer child is updated in place, so the entry itself survives a change of level.
        static_cast<servlib::storage_int_c*>(child)->set_value(level);
    } else {
        // Reached when the name is absent or its child is not an integer. Removing first keeps a
        // wrongly typed child from standing beside the new one.
        folder->remove_all(name);
        folder->add(new servlib::storage_int_c(name, level));
    }
    var->unlock(this);
}

// Returns the named variable with a folder as its value. A missing variable, or one holding
// something other than a folder, is replaced by a new one with an empty folder, and the former
// value is lost.
logic_var_c* logic_unit_c::folder_var(const char* name) {
    logic_var_c* var = vars_.find(name);
    if (var == nullptr || var->value() == nullptr || var->value()->kind() != servlib::storage_kind_folder) {
        auto made = std::make_unique<logic_var_c>(storage_name_t(name), logic_var_c::kUnitData);
        std::unique_ptr<storage_item_base_c> folder(new storage_folder_c());
        made->set_item(this, folder);
        vars_.put(std::move(made), storage_name_t(name));
        // Ownership of the new variable has moved into the table, so the pointer to return is
        // looked up there again.
        var = vars_.find(name);
    }
    return var;
}

// Drops the whole variable, not just its children. The next set_skill builds it again through
// folder_var.
void logic_unit_c::clear_skills() { vars_.remove(".skills"); }

// The sum starts at 0 and is returned unclamped, unlike in trade_coeff. A unit without skills gets
// 0, while a skill level above its definition gives 1.
float logic_unit_c::spell_upgrade_coeff() const {
    float sum = 0.0f;
    if (!unit_skills_local::sum_skill_values(vars_, unit_skills_local::coeff_e::spell, sum)) return 1.0f;
    return sum;
}

// Starts from the configured base and adds the skills' values. With a base of 0.2 and skills worth
// 0.1 and 0.15 the sum is 0.45: a purchase returns 0.55 and a sale 0.45. A skill level above its
// definition gives 1 in both directions.
float logic_unit_c::trade_coeff(bool buying, const item_builder_c* item) const {
    using unit_skills_local::coeff_e;
    coeff_e which = coeff_e::buy;
    const char16_t* base_name = u"default_buy_coeff";
    if (!buying) {
        const item_template_if_c* templates = item_templates();
        // The item matters just for a sale. Without an item or without templates the plain sale
        // coefficient is used.
        const bool scroll = templates != nullptr && item != nullptr && templates->kind(item) == item_kind_spell;
        which = scroll ? coeff_e::sell_scroll : coeff_e::sell;
        base_name = scroll ? u"default_sell_scroll_coeff" : u"default_sell_coeff";
    }
    float sum = unit_skills_local::config_float(base_name);
    if (!unit_skills_local::sum_skill_values(vars_, which, sum)) return 1.0f;
    // Clamping before the subtraction keeps the result between 0 and 1 for purchases as well,
    // however much the skills add.
    sum = std::clamp(sum, 0.0f, 1.0f);
    return buying ? 1.0f - sum : sum;
}

std::int32_t logic_unit_c::item_param_bonus(const char* name) const {
    const storage_folder_c* items = items_folder();
    const item_template_if_c* templates = item_templates();
    if (items == nullptr || templates == nullptr || name == nullptr) return 0;
    std::int64_t sum = 0;
    // Each entry of the items folder adds its parameter once; no quantity is multiplied in.
    for (std::uint32_t i = 0; i < items->count(); ++i) {
        const item_builder_c* item = templates->find(items->get(i)->name().c_str());
        const char* text = item != nullptr ? templates->param(item, name) : nullptr;
        if (text == nullptr) continue;
        // When the parameter has a comma, the number after the first one counts: "3,5" adds 5,
        // while a plain "7" adds 7.
        const char* number = std::strchr(text, ',');
        number = number != nullptr ? number + 1 : text;
        std::int32_t value = 0;
        if (!servlib::str_to_int(number, value)) value = 0;
        // The sum is held to the 32-bit range after every item, so the final cast cannot change
        // it.
        sum = std::clamp<std::int64_t>(sum + value, INT32_MIN, INT32_MAX);
    }
    return static_cast<std::int32_t>(sum);
}

void logic_unit_c::set_item_morale(const item_builder_c* item, std::int32_t id, std::int32_t value) {
    const item_template_if_c* templates = item_templates();
    if (templates == nullptr || item == nullptr) return;
    // Morale is limited to -100 through 100 before it is stored or passed on, so a value of 150
    // reaches the entries and the containers as 100.
    value = std::clamp(value, -100, 100);
    const bool stackable = (templates->props(item) & unit_skills_local::kStackableProp) != 0;
    logic_var_c* var = vars_.find(".items");
    storage_folder_c* items = items_folder();
    if (var == nullptr || items == nullptr) return;
    var->lock();
    items->for_each_named(templates->name(item), [&](storage_item_base_c* entry) {
        if (entry->kind() != servlib::storage_kind_folder) return true;
        auto* folder = static_cast<storage_folder_c*>(entry);
        // Entries of a stackable item are all changed, whatever id was passed. For other items an
        // entry must carry the given id, and a missing "id" reads as 0, so id 0 matches entries
        // without one.
        if (!stackable) {
            const storage_item_base_c* entry_id = folder->find_item("id");
            if ((entry_id != nullptr ? entry_id->get_int(0) : 0) != id) return true;
        }
        folder->remove_all("moral");
        folder->add(new servlib::storage_int_c("moral", value));
        return true;
    });
    // The lock is given back before the counters, containers and UI are called, so the variable is
    // not held while they run.
    var->unlock(this);
    recompute_item_counters();
    // The containers' copies follow (their views are told).
    const bool rucksack_told = ic_rucksack_c::set_moral_of(this, item, id, value);
    const bool body_told = ic_herobody_c::set_moral_of(this, item, id, value);
    // The hero's views show morale even when none of his containers is
    // bound now: they are told once either way.
    if (this != logic_hero_lu()) return;
    if (game_ui_port_c* ui = logic_game_ui()) {
        if (!body_told) ui->announce_body_changed();
        if (!rucksack_told) ui->announce_rucksack_changed();
    }
}

storage_name_t logic_unit_c::hero_title() const {
    const logic_var_c* var = vars_.find("hero_title");
    return var != nullptr ? var->get_str_value() : storage_name_t();
}

// Switching the title off, or passing null, stores an empty string and keeps the variable.
// hero_title then returns the same as for a unit that had no title.
void logic_unit_c::set_hero_title(const char* text, bool on) {
    logic_var_c* var = vars_.find("hero_title");
    if (var == nullptr) {
        vars_.add(std::make_unique<logic_var_c>(storage_name_t("hero_title"), logic_var_c::kUnitData));
        var = vars_.find("hero_title");
    }
    var->set_str(this, storage_name_t(on && text != nullptr ? text : ""));
}
