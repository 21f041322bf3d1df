// Upkeep of the stored state of a unit's item copies.
#include "game/logic/logic_unit.h"

#include "game/logic/item_templates.h"
#include "game/logic/logic_ports.h"

#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"

#include <algorithm>

#include <cstring>
#include <string>

using servlib::storage_folder_c;
using servlib::storage_item_base_c;
using servlib::storage_name_t;

// Keeps the stored state of a unit's item copies up to date: each copy is a child folder of the
// ".items" variable, named after its template and holding values such as "id", "lvars" and
// "slbody". Methods that change entries find the variable, lock it, check that its value is a
// folder, walk the children by index and unlock with this unit. Template data goes through
// read_state and write_state, so entries are seldom edited by hand. The rest reads and sets plain
// variables, reaches the temp folder, and reports counters and item effects to listeners and the
// UI.
void logic_unit_c::set_item_map_key(const char* item, const char* value) {
    logic_var_c* var = vars_.find(".items");
    if (var == nullptr || item == nullptr) return;
    var->lock();
    storage_item_base_c* held = var->value();
    if (held != nullptr && held->kind() == servlib::storage_kind_folder) {
        auto* folder = static_cast<storage_folder_c*>(held);
        // By index: each entry is visited once, whatever the folder's order.
        for (std::uint32_t i = 0; i < folder->count(); ++i) {
            storage_item_base_c* child = folder->get(i);
            if (child->kind() != servlib::storage_kind_folder || std::strcmp(child->name().c_str(), item) != 0) continue;
            auto* entry = static_cast<storage_folder_c*>(child);
            const storage_item_base_c* stored = entry->find_item("lvars");
            // An entry without "lvars" starts from an empty string, so the key can be set on a
            // copy that never had any. The walk does not stop at the first match: each copy of
            // that name gets the value.
            storage_name_t lvars = stored != nullptr ? stored->get_str() : storage_name_t();
            // The string is written back only when lvars_set reports success; otherwise the entry
            // keeps what it had.
            if (lvars_set(lvars, "map", value)) entry->put(new servlib::storage_str_c("lvars", lvars));
        }
    }
    var->unlock(this);
}

// Runs lvars_ensure_rndid over the stored copies of object items. One seed pointer serves the
// whole walk, so what a copy receives can depend on the copies before it in folder order.
void logic_unit_c::start_items(std::uint32_t* seed, bool force) {
    logic_var_c* var = vars_.find(".items");
    item_template_if_c* t = item_templates();
    if (var == nullptr || t == nullptr || seed == nullptr) return;
    var->lock();
    storage_item_base_c* held = var->value();
    if (held != nullptr && held->kind() == servlib::storage_kind_folder) {
        auto* folder = static_cast<storage_folder_c*>(held);
        for (std::uint32_t i = 0; i < folder->count(); ++i) {
            storage_item_base_c* child = folder->get(i);
            const item_builder_c* item = t->find(child->name().c_str());
            if (item == nullptr) {
                // An entry whose template is gone is reported and left in the folder as it is; the
                // walk goes on with the next one.
                DAchtung("no more item <%s> (%s, %s)", child->name().c_str(), name_.c_str(), location_.c_str());
                continue;
            }
            if (t->kind(item) != item_kind_object || child->kind() != servlib::storage_kind_folder) continue;
            auto* entry = static_cast<storage_folder_c*>(child);
            // Read, change, write back: the state is a local value, so the new lvars reach the
            // entry only through write_state.
            item_state_s state = t->read_state(item, *entry);
            lvars_ensure_rndid(state.lvars, seed, force);
            t->write_state(state, *entry);
        }
    }
    var->unlock(this);
}

// Turns one stored copy into a copy of another template and keeps its identity: the id and any
// "rndid" survive, while the rest of the state comes fresh from the new template. Returns false
// when no entry has both that name and that id, and then no counters or views are touched.
bool logic_unit_c::change_item_template(const item_builder_c* item, std::int32_t id, const item_builder_c* into,
                                        std::int32_t morale) {
    logic_var_c* var = vars_.find(".items");
    item_template_if_c* t = item_templates();
    if (var == nullptr || t == nullptr || item == nullptr || into == nullptr) return false;
    bool changed = false;
    var->lock();
    storage_item_base_c* held = var->value();
    if (held != nullptr && held->kind() == servlib::storage_kind_folder) {
        auto* folder = static_cast<storage_folder_c*>(held);
        const char* name = t->name(item);
        for (std::uint32_t i = 0; i < folder->count() && !changed; ++i) {
            storage_item_base_c* child = folder->get(i);
            if (child->kind() != servlib::storage_kind_folder || std::strcmp(child->name().c_str(), name) != 0) continue;
            auto* entry = static_cast<storage_folder_c*>(child);
            // A missing "id" reads as 0, so an id of 0 also matches an entry that stores none.
            if (entry->get_int("id", 0) != id) continue;
            storage_name_t rndid;
            // The old "rndid" has to be fetched before write_state replaces the entry's state
            // below.
            const bool had_rndid = lvars_get(entry->get_str("lvars"), "rndid", &rndid);
            item_state_s state = t->new_state(into, this);
            state.id = id;
            if (had_rndid) lvars_set(state.lvars, "rndid", rndid.c_str());
            // The morale argument counts only for templates with this property bit, and it is held
            // to -100..100: 130 is stored in the state as 100. For others the new template's own
            // state stands.
            if ((t->props(into) & 0x10) != 0) state.moral = std::clamp(morale, -100, 100);
            // Out of the sorted folder while the name changes, back at its new place.
            folder->remove_item(entry);
            // The old morale is dropped first, so that no value from the former template can
            // remain if the new state brings none.
            entry->remove_all("moral");
            entry->set_name(storage_name_t(t->name(into)));
            t->write_state(state, *entry);
            folder->add(entry);
            changed = true;
        }
    }
    var->unlock(this);
    if (!changed) return false;
    // Counters and views follow only after the unlock, once the entry is back in the folder under
    // its new name.
    recompute_item_counters();
    if (game_ui_port_c* ui = logic_game_ui()) {
        ui->announce_body_changed();
        ui->announce_rucksack_changed();
    }
    return true;
}

// Stores a text under child_name in the first fitting entry and tells whether one was found. The
// entry must already exist; none is made here.
bool logic_unit_c::set_item_text(const item_builder_c* item, const char* child_name, const char* text, std::int32_t id) {
    logic_var_c* var = vars_.find(".items");
    item_template_if_c* t = item_templates();
    if (var == nullptr || t == nullptr || item == nullptr || child_name == nullptr || text == nullptr) return false;
    // A stacking item is matched by name alone, whatever id the caller passes. For other items the
    // id must match too, since several copies can share a name.
    const bool single_entry = (t->props(item) & kItemStacking) != 0;
    bool stored = false;
    var->lock();
    storage_item_base_c* held = var->value();
    if (held != nullptr && held->kind() == servlib::storage_kind_folder) {
        auto* folder = static_cast<storage_folder_c*>(held);
        const char* name = t->name(item);
        for (std::uint32_t i = 0; i < folder->count() && !stored; ++i) {
            storage_item_base_c* child = folder->get(i);
            if (child->kind() != servlib::storage_kind_folder || std::strcmp(child->name().c_str(), name) != 0) continue;
            auto* entry = static_cast<storage_folder_c*>(child);
            if (!single_entry && entry->get_int("id", 0) != id) continue;
            entry->put(new servlib::storage_str_c(child_name, storage_name_t(text)));
            stored = true;
        }
    }
    var->unlock(this);
    return stored;
}

bool logic_unit_c::set_item_lvars(const item_builder_c* item, const char* lvars, std::int32_t id) {
    return set_item_text(item, "lvars", lvars, id);
}

// Appends the states of worn copies, meaning entries that have "slbody", to out. Earlier contents
// of out stay, so a caller who wants a fresh list must clear it first.
void logic_unit_c::collect_items(std::vector<item_state_s>& out, bool effects_only) const {
    const item_template_if_c* t = item_templates();
    const storage_folder_c* folder = items_folder();
    if (t == nullptr || folder == nullptr) return;
    for (std::uint32_t i = 0; i < folder->count(); ++i) {
        const storage_item_base_c* child = folder->get(i);
        if (child->kind() != servlib::storage_kind_folder) continue;
        const auto* entry = static_cast<const storage_folder_c*>(child);
        const item_builder_c* item = t->find(child->name().c_str());
        if (item == nullptr || t->kind(item) != item_kind_object || entry->find_item("slbody") == nullptr) continue;
        // With effects_only, one of the three effect flags is enough for a copy to pass, and
        // kItemNoEffect is among them.
        if (effects_only && (t->props(item) & (kItemEffect | kItemKeyedEffect | kItemNoEffect)) == 0) continue;
        out.push_back(t->read_state(item, *entry));
    }
}

storage_folder_c* logic_unit_c::temp_folder() {
    logic_var_c* temp = vars_.find(reserved_var_name(kTempVar));
    if (temp == nullptr) {
        // When the variable does not exist yet, the overload with the out parameter takes over;
        // the pointer it hands back is not needed here.
        logic_var_c* made = nullptr;
        return temp_folder(&made);
    }
    if ((temp->kind() & logic_var_c::kLocked) != 0) DAchtung("%s", "locked var");
    storage_item_base_c* value = temp->value();
    return value != nullptr && value->kind() == servlib::storage_kind_folder ? static_cast<storage_folder_c*>(value)
                                                                            : nullptr;
}

// Narrows get_temp_value to folders: a missing child and a child of another kind both give null.
storage_folder_c* logic_unit_c::get_temp_folder(const char* name) {
    storage_item_base_c* child = get_temp_value(name);
    return child != nullptr && child->kind() == servlib::storage_kind_folder ? static_cast<storage_folder_c*>(child)
                                                                            : nullptr;
}

// Unlike temp_folder, this goes no further when the temp variable is missing, so a mere question
// does not bring it into being.
storage_item_base_c* logic_unit_c::get_temp_value(const char* name) {
    const logic_var_c* temp = vars_.find(reserved_var_name(kTempVar));
    if (temp == nullptr || name == nullptr) return nullptr;
    if ((temp->kind() & logic_var_c::kLocked) != 0) DAchtung("%s", "locked var");
    storage_item_base_c* value = const_cast<storage_item_base_c*>(temp->value());
    if (value == nullptr || value->kind() != servlib::storage_kind_folder) return nullptr;
    return static_cast<storage_folder_c*>(value)->find_item(name);
}

// Gives 0 for a null name and for an unknown variable, so a caller cannot tell a missing variable
// from one holding 0.
std::int32_t logic_unit_c::get_var_int(const char* name) const {
    const logic_var_c* var = name != nullptr ? vars_.find(name) : nullptr;
    return var != nullptr ? var->get_int(0) : 0;
}

void logic_unit_c::set_var_int(const char* name, std::int32_t value) {
    if (name == nullptr) return;
    logic_var_c* var = vars_.find(name);
    if (var == nullptr) {
        auto made = std::make_unique<logic_var_c>(storage_name_t(name), 0);
        // The raw pointer is taken before the move, because made is empty afterwards.
        var = made.get();
        vars_.add(std::move(made));
    }
    // New and existing variables both get their value through set_int with this unit, so the two
    // cases share one path.
    var->set_int(this, value);
}

// Reports the count and the limit of each counter item, for the hero's unit only; any other unit
// returns before the walk.
void logic_unit_c::announce_counters() {
    const logic_var_c* var = vars_.find(".items");
    const item_template_if_c* t = item_templates();
    if (var == nullptr || t == nullptr) return;
    if ((var->kind() & logic_var_c::kLocked) != 0) DAchtung("%s", "locked var");
    const storage_item_base_c* held = var->value();
    if (held == nullptr || held->kind() != servlib::storage_kind_folder || this != logic_hero_lu()) return;
    // By index, the folder read again each time: a listener may change the
    // unit's items.
    for (std::uint32_t i = 0;; ++i) {
        // The value, its kind and the count are checked anew on each round, and the folder pointer
        // is not used after the notifications. Keeping it across them could leave it pointing at a
        // folder that a listener has replaced.
        held = var->value();
        if (held == nullptr || held->kind() != servlib::storage_kind_folder) break;
        const auto* folder = static_cast<const storage_folder_c*>(held);
        if (i >= folder->count()) break;
        const item_builder_c* item = t->find(folder->get(i)->name().c_str());
        if (item == nullptr || t->kind(item) != item_kind_counter) continue;
        t->notify_count(item, this, 0, item_count(item));
        t->notify_limit(item, this, 0, item_limit(item));
    }
}

// All three must hold: the bound flag, a client, and the world port's word that this client is the
// hero. The null test comes before the client is dereferenced.
bool logic_unit_c::bound_to_hero_client() const {
    const client_c* bound = client();
    return (flags_ & kBound) != 0 && bound != nullptr && logic_world_port().client_is_hero(*bound);
}

void logic_unit_c::refresh_item_effects(bool write_states) {
    game_ui_port_c* ui = logic_game_ui();
    item_template_if_c* t = item_templates();
    if (ui == nullptr || t == nullptr || !bound_to_hero_client()) return;
    // Old registrations go before the folder is looked at, so a unit without items ends up with
    // none, and a repeated refresh starts from an empty set.
    ui->forget_unit_effects(this);
    storage_folder_c* folder = items_folder();
    if (folder == nullptr) return;
    const item_builder_c* item = nullptr;
    std::string last_name;
    for (std::uint32_t i = 0; i < folder->count(); ++i) {
        storage_item_base_c* child = folder->get(i);
        if (child->kind() != servlib::storage_kind_folder) continue;
        auto* entry = static_cast<storage_folder_c*>(child);
        // Entries of one name follow each other: one look-up serves them.
        if (i == 0 || last_name != entry->name().c_str()) {
            last_name = entry->name().c_str();
            item = t->find(last_name.c_str());
        }
        if (item == nullptr || t->kind(item) != item_kind_object) continue;
        // Passing the state through the template rewrites the entry in the form write_state gives
        // it. This comes before the id is read for the registration.
        if (write_states) t->write_state(t->read_state(item, *entry), *entry);
        const std::int32_t id = entry->get_int("id", 0);
        // A copy is registered once for each script kind its template has, so one item may appear
        // several times under the same id.
        for (std::int32_t kind = 0; kind < kItemScriptKinds; ++kind)
            if (t->has_script_kind(item, kind)) ui->register_item_effect(this, item, id, kind);
    }
}
