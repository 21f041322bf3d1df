// Upkeep of the stored state of a unit's item copies.
#include "game/logic/logic_unit.h"

#include "game/logic/item_templates.h"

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
