// Upkeep of the stored state of a unit's item copies.
#include "game/logic/logic_unit.h"

#include "game/logic/item_templates.h"
#include "game/logic/logic_ports.h"

#include "game/core/achtung.h"

#include <cstring>

using servlib::storage_folder_c;
using servlib::storage_item_base_c;
using servlib::storage_name_t;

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
            storage_name_t lvars = stored != nullptr ? stored->get_str() : storage_name_t();
            if (lvars_set(lvars, "map", value)) entry->put(new servlib::storage_str_c("lvars", lvars));
        }
    }
    var->unlock(this);
}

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
                DAchtung("no more item <%s> (%s, %s)", child->name().c_str(), name_.c_str(), location_.c_str());
                continue;
            }
            if (t->kind(item) != item_kind_object || child->kind() != servlib::storage_kind_folder) continue;
            auto* entry = static_cast<storage_folder_c*>(child);
            item_state_s state = t->read_state(item, *entry);
            lvars_ensure_rndid(state.lvars, seed, force);
            t->write_state(state, *entry);
        }
    }
    var->unlock(this);
}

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
