/*
 * Runs the scripts and checks the conditions of an item for one owner, and reads and writes the
 * values the owner stores for that copy. A run takes the template's action list, built once and
 * cached in the template's object data, and executes it with the record itself passed along.
 * Script functions then reach the copy through the record; writes go to the unit and set the
 * changed flag. After the list ends, run_script acts on that flag by rebinding the owner's
 * containers and notifying the game UI.
 */
#include "game/army/item_use.h"

#include "game/army/item_builder.h"

#include "game/scenario/condition.h"
#include "game/scenario/logic_action.h"

#include "game/logic/item_containers.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"

#include "game/core/achtung.h"
#include "game/core/app_state.h"
#include "game/core/game_ui_port.h"

#include <cstring>

using servlib::storage_folder_c;
using servlib::storage_item_base_c;
using servlib::storage_name_t;

namespace {

// The unit's entry of the copy: a stacking item's one entry, else the entry
// of the template whose "id" is the copy's.
const storage_folder_c* item_use_entry(const logic_unit_c* unit, const item_builder_c* item, std::int32_t id) {
    // Returns a pointer into the unit's own folder, which holds only until the items change, so
    // the methods here look the entry up again each time.
    if (unit == nullptr || item == nullptr) return nullptr;
    const storage_folder_c* folder = unit->items_folder();
    if (folder == nullptr) return nullptr;
    for (std::uint32_t i = 0; i < folder->count(); ++i) {
        const storage_item_base_c* child = folder->get(i);
        // Children that are not folders are passed over, which is what makes the cast below valid.
        if (child->kind() != servlib::storage_kind_folder || std::strcmp(child->name().c_str(), item->name().c_str()) != 0)
            continue;
        const auto* entry = static_cast<const storage_folder_c*>(child);
        // An entry without "id" reads as 0 and so matches a copy whose id is 0.
        if (item->is_stackable() || entry->get_int("id", 0) == id) return entry;
    }
    return nullptr;
}

storage_name_t item_use_stored_lvars(const logic_unit_c* unit, const item_builder_c* item, std::int32_t id) {
    const storage_folder_c* entry = item_use_entry(unit, item, id);
    if (entry == nullptr) return {};
    const storage_item_base_c* lvars = entry->find_item("lvars");
    if (lvars == nullptr || lvars->kind() != servlib::storage_kind_str) return {};
    return static_cast<const servlib::storage_str_c*>(lvars)->value();
}

const std::unique_ptr<storage_folder_c>& item_use_condition_folder(const item_object_data_s& object, std::int32_t which) {
    // item_condition lets only 0 to 2 through, so the default branch stands for 2.
    switch (which) {
    case 0:
        return object.usec;
    case 1:
        return object.pacic;
    default:
        return object.medc;
    }
}

}  // namespace

action_container_c* item_script_list(const item_builder_c* item, std::int32_t kind) {
    if (item == nullptr || item->object() == nullptr || kind < 0 || kind >= item_script_count) return nullptr;
    const item_object_data_s& object = *item->object();
    if (!object.lists_built[kind]) {
        // Set before building, so a template without a script, or with an empty folder, is
        // examined once and afterwards answers null without another look. The list stays owned by
        // the template's object data; callers borrow it.
        object.lists_built[kind] = true;
        if (const storage_folder_c* folder = object.scripts[kind].get(); folder != nullptr && folder->count() > 0) {
            auto list = std::make_unique<action_container_c>();
            list->load(folder);
            object.lists[kind] = std::move(list);
        }
    }
    action_container_c* list = object.lists[kind].get();
    return list != nullptr && list->action_count() > 0 ? list : nullptr;
}

condition_simple_c* item_condition(const item_builder_c* item, std::int32_t which) {
    if (item == nullptr || item->object() == nullptr || which < 0 || which > 2) return nullptr;
    const item_object_data_s& object = *item->object();
    if (!object.conditions_built[which]) {
        // As with the lists, a null result is remembered too.
        object.conditions_built[which] = true;
        // The decoded tree is the condition itself (its name is the kind).
        if (const storage_folder_c* folder = item_use_condition_folder(object, which).get())
            object.conditions[which] = condition_create(*folder);
    }
    return object.conditions[which].get();
}

item_use_ctx_s::item_use_ctx_s(logic_unit_c* owner, const item_builder_c* item_in, std::int32_t value, bool by_id,
                               std::int32_t multiuse_in)
    : item(item_in), id(by_id ? value : 0), level(by_id ? -1 : value), multiuse(multiuse_in), owner_(owner) {}

logic_unit_c* item_use_ctx_s::unit() const { return owner_.get<logic_unit_c>(); }

bool item_use_ctx_s::run_script(std::int32_t kind, logic_unit_c* sender, std::int32_t event_value, std::int32_t count) {
    action_container_c* list = item_script_list(item, kind);
    if (list == nullptr) return false;
    logic_unit_c* owner = unit();
    la_execute_params_s params;
    params.self = owner;
    params.target = owner;
    params.sender = sender;
    // The scripts get the record's address, so the record must live until execute returns.
    params.item = this;
    params.event_value = event_value;
    params.factor = static_cast<std::uint32_t>(count);
    params.stop = 0;
    list->execute(params);
    if (changed) {
        // The script changed the unit's items behind the containers' back.
        owner = unit();
        // The owner was fetched again because the unit may have died during the script, and the
        // pointer taken before the run would then dangle. The UI is told even when no owner is
        // left.
        if (owner != nullptr) {
            ic_rucksack_c::reload_owner(owner);
            ic_herobody_c::reload_owner(owner);
        }
        if (game_ui_port_c* ui = logic_game_ui()) ui->set_hero_changed();
    }
    // True means that a script ran, whether or not it changed anything.
    return true;
}

bool item_use_ctx_s::use() {
    // These tests run in developer mode alone; otherwise a template without an "onuse" list simply
    // yields false from run_script.
    if (developer_mode() && item != nullptr) {
        if (item->category() != item_kind_object) {
            DAchtung("[%s] is not a object. Use aborted", item->name().c_str());
            return false;
        }
        if (!item->is_usable()) {
            DAchtung("[%s] is not usable. Use aborted", item->name().c_str());
            return false;
        }
    }
    return run_script(item_script_onuse, unit(), 0, multiuse);
}

bool item_use_ctx_s::use_in_dialog() { return run_script(item_script_ondlg, unit(), 0, 1); }
bool item_use_ctx_s::upgrade() { return run_script(item_script_onupg, unit(), 0, 1); }

bool item_use_ctx_s::run_custom(std::int32_t k) {
    // k is added to the kind number below, so other values would reach foreign kinds: -1 would
    // give 9, item_script_clean, and 2 would give 12, past the last kind.
    if (k != 0 && k != 1) return false;
    return run_script(item_script_custom0 + k, unit(), 0, 1);
}

void item_use_ctx_s::run_apacify(std::int32_t outcome) { run_script(item_script_apacify, unit(), outcome, 1); }

bool item_use_ctx_s::check_condition(std::uint32_t bit, std::int32_t which) {
    if (item == nullptr || (item->get_props() & bit) == 0) return false;
    condition_simple_c* condition = item_condition(item, which);
    if (condition == nullptr) return true;
    condition_ctx_s context;
    context.self = context.sender = context.target = unit();
    context.item = this;
    return condition->check(context);
}

// The index picks the condition that belongs to the bit: 0 usec, 1 pacic, 2 medc.
bool item_use_ctx_s::check_use() { return check_condition(item_prop_usable, 0); }
bool item_use_ctx_s::check_pacify() { return check_condition(item_prop_living, 1); }
bool item_use_ctx_s::check_medal() { return check_condition(item_prop_medal, 2); }

servlib::storage_name_t item_use_ctx_s::stored_lvars() const { return item_use_stored_lvars(unit(), item, id); }

std::int32_t item_use_ctx_s::stored_moral() const {
    const storage_folder_c* entry = item_use_entry(unit(), item, id);
    return entry != nullptr ? item_state_from_entry(item, *entry).moral : 100;
}

bool item_use_ctx_s::is_worn() const {
    // A missing entry, a missing "slbody" and an empty one all count as not worn.
    const storage_folder_c* entry = item_use_entry(unit(), item, id);
    const storage_item_base_c* slots = entry != nullptr ? entry->find_item("slbody") : nullptr;
    return slots != nullptr && slots->get_str().length() > 0;
}

bool item_use_ctx_s::get_lvar(const char* name, storage_name_t* value) const {
    if (item == nullptr || name == nullptr) return false;
    if ((item->get_props() & item_prop_medal) != 0) {
        // Looked up first because get_param_str returns just a string, while the caller needs to
        // know whether the parameter exists. For a medal, a null value pointer asks for that
        // answer alone.
        const storage_item_base_c* param = item->params().find_item(name);
        if (param == nullptr) return false;
        if (value != nullptr) *value = item->get_param_str(name);
        return true;
    }
    return lvars_get(item_use_stored_lvars(unit(), item, id), name, value);
}

bool item_use_ctx_s::set_lvar(const char* name, const char* value) {
    if (item == nullptr || name == nullptr || value == nullptr) return false;
    if ((item->get_props() & item_prop_medal) != 0) return false;
    if (std::strchr(name, '/') != nullptr || std::strchr(value, '/') != nullptr) {
        DAchtung("item [%s]: variable %s = %s holds '/', not stored", item->name().c_str(), name, value);
        return false;
    }
    logic_unit_c* owner = unit();
    // The variables are one string: it is copied out, edited here and written back whole by
    // set_item_lvars. A refused edit returns before the flag is set, so it causes no reload.
    storage_name_t lvars = item_use_stored_lvars(owner, item, id);
    if (!lvars_set(lvars, name, value)) return false;
    changed = true;
    if (owner != nullptr) owner->set_item_lvars(item, lvars.c_str(), id);
    return true;
}

bool item_use_ctx_s::set_moral(std::int32_t value) {
    changed = true;
    logic_unit_c* owner = unit();
    if (owner == nullptr || item == nullptr) return true;
    owner->set_item_morale(item, id, value);
    game_ui_port_c* ui = logic_game_ui();
    // For the hero the containers are corrected at once, so the new morale is there without
    // waiting for the reload at the end of a run.
    if (ui != nullptr && owner == logic_hero_lu()) {
        ui->set_hero_changed();
        ic_herobody_c::set_moral_of(owner, item, id, value);
        ic_rucksack_c::set_moral_of(owner, item, id, value);
    }
    return true;
}
