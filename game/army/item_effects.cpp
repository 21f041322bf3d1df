/*
 * Runs item scripts by kind for the copies registered in the game UI. A dispatch makes two passes:
 * the first prunes dead registrations and collects candidates, the second checks each candidate
 * again and runs its script. The frame step feeds that dispatch from a countdown and a new-item
 * counter, both kept in the UI object.
 */
#include "game/army/item_effects.h"

#include "game/army/item_use.h"

#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"

#include "game/core/game_ui_port.h"

#include <vector>

void item_effects_dispatch(game_ui_port_c& ui, std::int32_t kind, logic_unit_c* sender, logic_unit_c* filter,
                           std::int32_t value) {
    if (kind < 0 || kind >= item_effect_table_s::kKinds) return;
    std::vector<item_effect_ref_t>& list = ui.item_effects.lists[kind];
    std::vector<item_effect_ref_t> collected;
    collected.reserve(list.size());
    for (std::size_t i = 0; i < list.size();) {
        const item_effect_ref_t& rec = list[i];
        if (rec->owner.target == nullptr) {
            // The index stays put after an erase, because the next registration has moved into
            // this position; advancing here would skip it.
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        ++i;
        if (filter != nullptr && rec->owner.get<logic_unit_c>() != filter) continue;
        if (rec->item == ui.pacify_item && rec->id == ui.pacify_item_id) continue;
        collected.push_back(rec);
    }
    // The scripts may refresh their units' effects, dropping and adding
    // registrations: each one runs from its own reference, and only while
    // the list still names its unit and copy.
    for (const item_effect_ref_t& rec : collected) {
        // A template without the kind's script runs nothing either way.
        if (item_script_list(rec->item, kind) == nullptr) continue;
        logic_unit_c* unit = rec->owner.get<logic_unit_c>();
        if (unit == nullptr || !ui.item_effects.item_effects_contains(kind, unit, rec->id)) continue;
        item_use_ctx_s use(unit, rec->item, rec->id, true, 1);
        use.run_script(kind, sender, value, 1);
    }
}

void item_effects_timer_step(game_ui_port_c& ui, float frame_seconds) {
    item_effect_table_s& table = ui.item_effects;
    table.countdown -= frame_seconds;
    if (table.countdown < 0.0f) {
        // The overshoot is dropped: a countdown of 0.1 after a 0.25 frame is -0.15 and restarts at
        // the full period, so a long frame gives one tick, not several. Exactly 0 does not fire
        // yet.
        table.countdown = table.period;
        item_effects_dispatch(ui, item_script_tick, logic_hero_lu(), nullptr, 0);
    }
}

void item_effects_new_item_step(game_ui_port_c& ui) {
    if (ui.new_items > 0) {
        // One is taken per call, so a counter of 3 needs three frames; it falls even when there is
        // no hero to send the event.
        --ui.new_items;
        if (logic_unit_c* hero = logic_hero_lu()) item_effects_dispatch(ui, item_script_newobjr, hero, nullptr, 0);
    }
}

void item_effects_frame(game_ui_port_c& ui, float frame_seconds) {
    item_effects_timer_step(ui, frame_seconds);
    item_effects_new_item_step(ui);
}
