// Battle bonus tables.
#include "game/arena/bonus_table.h"

#include "game/arena/arena_attack.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom.h"
#include "game/army/item_builder.h"
#include "game/core/achtung.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_unit.h"

#include "engine/servlib/storage/storage.h"

#include <algorithm>
#include <cstring>

namespace {

// apply uses the value first and increments it afterwards, so two morale entries in one run get
// different names, for instance "@mo@mod0" and "@mo@mod1".
std::uint32_t g_bonus_morale_counter = 0;

// The key's text split at commas (absent or empty: no piece).
std::vector<std::string> bonus_list(const servlib::storage_folder_c& folder, const char* key) {
    const servlib::storage_item_base_c* item = folder.find_item(key);
    // A folder under the key counts as absent, while an item of another kind is read through its
    // string form.
    if (item == nullptr || item->kind() == servlib::storage_kind_folder) return {};
    const servlib::storage_name_t text = item->get_str();
    if (text.length() == 0) return {};
    return arena_split_list(std::string(text.c_str(), text.length()), false);
}

void bonus_trim_all(std::vector<std::string>& pieces) {
    for (std::string& piece : pieces) piece = arena_trim_blanks(piece);
}

// The comparison is exact and looks at the first piece only, so the list has to be trimmed before
// this is asked.
bool bonus_names_moral(const std::vector<std::string>& pbonus) { return !pbonus.empty() && pbonus[0] == "moral"; }

// The description after the list's first piece; a duration of 0 is
// permanent.
param_modificator_desc_s bonus_desc(const std::vector<std::string>& pieces) {
    // Piece 0 holds the parameter, damage type or resistance, so the description is parsed from
    // piece 1.
    param_modificator_desc_s desc = param_modificator_desc_s::from_strings(pieces, 1);
    if (desc.duration == 0) desc.duration = -100;
    return desc;
}

bool bonus_contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

std::uint32_t bonus_morale_counter() { return g_bonus_morale_counter; }

std::vector<const item_builder_c*> bonus_fight_items(const logic_unit_c& hero) {
    std::vector<item_state_s> states;
    hero.collect_items(states, false);
    std::vector<const item_builder_c*> out;
    for (const item_state_s& state : states) {
        const item_builder_c* item = state.item;
        if (item == nullptr || item->object() == nullptr) continue;
        // A living item counts only from morale 1 upwards, and an item without that flag passes
        // whatever its morale. Nothing removes duplicates, so two collected states with the same
        // template list it twice.
        if ((item->get_props() & item_prop_living) != 0 && state.moral < 1) continue;
        out.push_back(item);
    }
    return out;
}

// ---- entries ------------------------------------------------------------------------------------

bonus_entry_s::bonus_entry_s() {
    for (auto* list : {&pbonus, &dbonus, &rbonus, &attack_on, &attack_off}) list->reserve(8);
}

// Reads the lists and the filter, then applies the flags. With both flags set the entry ends up
// empty and the result is false: the first flag clears a "moral" pbonus, the second clears
// everything else.
bool bonus_entry_s::load(const servlib::storage_folder_c& folder, std::uint32_t flags) {
    pbonus = bonus_list(folder, "pbonus");
    // pbonus is trimmed ahead of the other lists because the morale test that follows compares its
    // first piece exactly; " moral" would otherwise slip through.
    bonus_trim_all(pbonus);
    if ((flags & BONUS_DROP_MORALE) != 0 && bonus_names_moral(pbonus)) pbonus.clear();
    dbonus = bonus_list(folder, "dbonus");
    rbonus = bonus_list(folder, "rbonus");
    attack_on = bonus_list(folder, "attack_on");
    attack_off = bonus_list(folder, "attack_off");
    // A repeated load must not keep the condition of the folder read before.
    filter.reset();
    if (const servlib::storage_folder_c* f = folder.find_folder("filter")) {
        filter = std::make_unique<cl_filter_c>();
        filter->load(*f);
    }
    for (auto* list : {&dbonus, &rbonus, &attack_on, &attack_off}) bonus_trim_all(*list);
    if ((flags & BONUS_MORALE_ONLY) != 0) {
        if (!bonus_names_moral(pbonus)) pbonus.clear();
        for (auto* list : {&dbonus, &rbonus, &attack_on, &attack_off}) list->clear();
    }
    return !pbonus.empty() || !dbonus.empty() || !rbonus.empty() || !attack_on.empty() || !attack_off.empty();
}

// ---- the table -----------------------------------------------------------------------------------

bonus_table_c::bonus_table_c(const arena_belligerent_c* owner_side, const servlib::storage_folder_c& folder,
                             std::uint32_t flags)
    : owner_side_(owner_side) {
    for (std::uint32_t i = 0; i < folder.count(); ++i) {
        const servlib::storage_item_base_c* child = folder.get(i);
        if (child == nullptr || child->kind() != servlib::storage_kind_folder) continue;
        auto entry = std::make_unique<bonus_entry_s>();
        // An entry with five empty lists is destroyed here, so empty() tells whether there is
        // anything to apply. The others keep the folder's order, which is also the order apply
        // uses.
        if (entry->load(static_cast<const servlib::storage_folder_c&>(*child), flags))
            entries_.push_back(std::move(entry));
    }
}

bonus_table_c::~bonus_table_c() {
    while (!entries_.empty()) entries_.pop_back();
}

// Only the pointer to the parameter block is kept, so the block has to outlive the following
// apply; the name is copied. A null unit clears all three values, which turns apply into a no-op.
void bonus_table_c::set_unit(const client_arena_actor_c* unit) {
    params_ = unit != nullptr ? unit->logic_params : nullptr;
    std::string name;
    if (unit != nullptr && unit->atom != nullptr) name.assign(unit->atom->name().c_str(), unit->atom->name().length());
    if (name != unit_name_) unit_name_ = name;
    const auto* piece = dynamic_cast<const client_chesspiece_c*>(unit);
    side_ = piece != nullptr ? piece->current_side() : 0;
}

void bonus_table_c::set_unit_direct(arena_actor_logic_params_s* params, const std::string& unit_name,
                                    std::uint32_t side) {
    params_ = params;
    unit_name_ = unit_name;
    side_ = side;
}

void bonus_table_c::apply(const char* label) {
    if (params_ == nullptr) return;
    const char* source = label != nullptr ? label : "";
    for (const auto& entry : entries_) {
        if (entry->filter) {
            cl_filter_c::subject_s subject;
            subject.unit_name = unit_name_;
            subject.side = side_;
            // The filter gets the live block, so its check runs on parameters that earlier entries
            // of this table may already have changed.
            subject.params = params_;
            subject.reference_side = owner_side_;
            if (!entry->filter->check(subject)) continue;
        }
        if (!entry->pbonus.empty()) {
            const std::string& name = entry->pbonus[0];
            const std::int32_t index = get_unit_param_index(name.c_str());
            // An index of PARAM_COUNT or more means the name is unknown. Only the pbonus is
            // skipped then, and the entry's other lists still take effect.
            if (index >= PARAM_COUNT) {
                DAchtung("pbonus(%s): Unknown parameter of unit: %s", source, name.c_str());
            } else {
                param_modificator_desc_s desc = bonus_desc(entry->pbonus);
                // The generated name replaces one given in the text, so separate morale bonuses do
                // not share a name. Applying the table twice to one unit therefore adds two
                // differently named morale modificators.
                if (index == PARAM_MORAL) desc.set_name(("@mo@mod" + std::to_string(g_bonus_morale_counter++)).c_str());
                params_->add_modificator(index, desc);
            }
        }
        if (!entry->dbonus.empty())
            add_damage_modificator(*params_, entry->dbonus[0].c_str(), bonus_desc(entry->dbonus), false);
        if (!entry->rbonus.empty())
            params_->add_resistance_modificator(entry->rbonus[0].c_str(), bonus_desc(entry->rbonus));
        if (!entry->attack_on.empty() || !entry->attack_off.empty()) {
            for (const auto& attack : params_->attacks) {
                // Unnamed attacks are passed over, so a piece that trimming left blank cannot
                // match them.
                if (!attack || attack->name.empty()) continue;
                // Enabling comes before disabling, so an attack named in both lists ends up
                // disabled. The flag is changed directly, without a modificator, so the change
                // carries no duration.
                if (bonus_contains(entry->attack_on, attack->name)) attack->flags &= ~ATTACK_DISABLED;
                if (bonus_contains(entry->attack_off, attack->name)) attack->flags |= ATTACK_DISABLED;
            }
        }
    }
}

// ---- damage modificators ---------------------------------------------------------------------

void add_damage_modificator(arena_actor_logic_params_s& params, const char* type,
                            const param_modificator_desc_s& desc, bool throw_only) {
    for (std::size_t i = 0; i < params.attacks.size(); ++i) {
        aa_attack_c* attack = params.attacks[i].get();
        if (attack == nullptr) continue;
        if (throw_only && std::strcmp(attack->type_name, "throw") != 0) continue;
        if (!attack->has_flag(ATTACK_BASE_ATTACK)) continue;
        const bool named = desc.name[0] != 0;
        // The digit is the slot number in the attack list, counted over skipped slots too: "rage"
        // on slot 2 becomes "rage.min2" and "rage.max2". One description thus has separate names
        // on separate attacks.
        const char digit = static_cast<char>('0' + i);
        const std::string min_name = named ? std::string(desc.name) + ".min" + digit : std::string();
        const std::string max_name = named ? std::string(desc.name) + ".max" + digit : std::string();
        param_modificator_s* min_node = param_modificator_s::make(desc, min_name.c_str());
        param_modificator_s* max_node = param_modificator_s::make(desc, max_name.c_str());
        const bool have_min = named && params.has_modificator(min_name.c_str());
        const bool have_max = named && params.has_modificator(max_name.c_str());
        // An unnamed description always takes this branch, since its names are not looked up, and
        // tries to attach a fresh pair on each call. The nodes are registered only if the attack
        // accepts them.
        if (!have_min && !have_max) {
            if (attack->attach_damage_modificators(type, min_node, max_node)) {
                params.register_modificator(min_node);
                params.register_modificator(max_node);
            }
        } else if (have_min && have_max) {
            // The pair is known by name already, so it is registered again without another attach.
            // If just one of the two names is known, neither branch runs and the new nodes are
            // only released.
            params.register_modificator(min_node);
            params.register_modificator(max_node);
        }
        // Both nodes are released on every path, so whatever keeps them has to hold its own
        // reference.
        min_node->release();
        max_node->release();
    }
}
