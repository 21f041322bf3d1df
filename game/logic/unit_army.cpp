// A logic unit's army stacks: changing the count of a unit type, and the
// leadership a unit type costs after the unit's item bonuses.
#include "game/logic/logic_unit.h"

#include "game/logic/army.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_support.h"

#include "game/core/game_ui_port.h"

#include <algorithm>
#include <cstring>
#include <string>

using servlib::storage_folder_c;
using servlib::storage_item_base_c;

void logic_unit_c::army_change(const char* unit_type, std::int32_t change) {
    if (unit_type == nullptr) return;
    army_c army;
    army.attach(this);
    bool changed = false;
    int bought_slot = 0;
    if (change < 0) {
        // A removal larger than the unit has empties every stack of the
        // type; the rest is dropped.
        std::int64_t remaining = -static_cast<std::int64_t>(change);
        for (int i = 1; i <= army_c::kSlots && remaining > 0; ++i) {
            std::string name;
            std::int32_t count = 0;
            army.get_slot(i, &name, &count);
            if (name != unit_type) continue;
            changed = true;
            if (remaining < count) {
                army.set_count(i, static_cast<std::int32_t>(count - remaining), true);
                remaining = 0;
            } else {
                remaining -= count;
                army.clear_slot(i, true);
            }
        }
    } else {
        for (int i = 1; i <= army_c::kSlots; ++i) {
            std::string name;
            std::int32_t count = 0;
            army.get_slot(i, &name, &count);
            if (name != unit_type) continue;
            const std::int64_t total = static_cast<std::int64_t>(count) + change;
            army.set_count(i, static_cast<std::int32_t>(std::min<std::int64_t>(total, INT32_MAX)), true);
            changed = change != 0;
            bought_slot = i;
            break;
        }
    }
    game_ui_port_c* ui = logic_game_ui();
    if (ui == nullptr) return;
    if (bought_slot != 0 && this == logic_hero_lu()) {
        ui->set_ui_override(bought_slot - 1, true);
        if (change > 0) {
            const std::int64_t bought = static_cast<std::int64_t>(ui->stat_get_in("units_kupleno", unit_type)) + change;
            ui->stat_set_in("units_kupleno", unit_type, static_cast<std::int32_t>(std::min<std::int64_t>(bought, INT32_MAX)));
            ui->request_medal_check();
        }
    }
    if (changed) ui->request_army_refresh();
}

std::int32_t logic_unit_c::leadership_cost(std::int32_t leadership, const char* unit_type) const {
    const item_template_if_c* t = item_templates();
    const storage_folder_c* folder = items_folder();
    if (unit_type == nullptr || unit_type[0] == '\0' || t == nullptr || folder == nullptr) return leadership;
    // From the first "sp_" entry to the end of the folder, whatever follows.
    const std::int32_t first = folder->find_prefix("sp_");
    std::int64_t bonus = 0;
    for (std::uint32_t i = first < 0 ? folder->count() : static_cast<std::uint32_t>(first); i < folder->count(); ++i) {
        const storage_item_base_c* child = folder->get(i);
        const item_builder_c* item = t->find(child->name().c_str());
        if (item == nullptr || t->kind(item) != item_kind_counter) continue;
        const char* units = t->param(item, "units");
        if (units == nullptr || !item_slot_listed(servlib::storage_name_t(units), unit_type)) continue;
        // A negative count counts only for a counter that allows it.
        const std::int32_t count = item_count(item);
        if (count < 0 && (t->counter_flags(item) & item_counter_clamp_zero) != 0) continue;
        bonus += count;
    }
    const std::int64_t cost = leadership - static_cast<std::int64_t>(leadership) * bonus / 100;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(cost, 0, INT32_MAX));
}
