/*
 * Takes a number of copies of one item template from a unit and tells the game UI what to redraw.
 * The count is worked down through three places in a fixed order: rucksack stacks, body slots,
 * then one worn entry of the unit's item list. Each stage starts only if the ones before it left
 * something to do, and each one announces its own change.
 */
#include "game/actions/item_actions.h"

#include "game/actions/action_ui.h"

#include "game/scenario/scenario_port.h"

#include "game/core/game_ui_port.h"
#include "game/logic/item_containers.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_unit.h"

#include <algorithm>
#include <string>
#include <vector>

using servlib::storage_folder_c;

namespace item_actions_impl {

// The game UI's request bits: the hero's possessions changed, the army
// panels are to be rebuilt.
constexpr std::uint32_t kRequestHeroItems = 0x1;
constexpr std::uint32_t kRequestArmyPanels = 0x2;

// The value (copy id) of the item in use when it is a copy of that
// template; false otherwise.
bool preferred_value(const la_execute_params_s& params, const item_builder_c* item, std::int32_t* value) {
    // The output is written only when the answer is true, so the caller has to give it a starting
    // value.
    if (params.item == nullptr) return false;
    logic_unit_c* owner = nullptr;
    void* used = nullptr;
    std::uint32_t used_value = 0;
    if (!action_item_context_capture(params.item, &owner, &used, &used_value)) return false;
    if (static_cast<const item_builder_c*>(used) != item) return false;
    *value = static_cast<std::int32_t>(used_value);
    return true;
}

}  // namespace item_actions_impl

void logic_action_remove_item_c::load(const storage_folder_c& folder) {
    item = folder.get_str("TAG");
    count = folder.get_uint("CNT", 0);
    owner.load(folder.find_item("OWN"));
    // Done after owner.load, so that a folder without "OWN" ends with the hero as owner whatever
    // load made of the null item.
    if (folder.find_item("OWN") == nullptr) owner.text = "$hero";
}

std::unique_ptr<storage_folder_c> logic_action_remove_item_c::save() const {
    auto folder = logic_action_c::save();
    folder->add(new servlib::storage_str_c("TAG", item));
    folder->add(new servlib::storage_uint_c("CNT", count));
    owner.save(*folder, "OWN");
    return folder;
}

void logic_action_remove_item_c::execute(la_execute_params_s& params) {
    using namespace item_actions_impl;
    game_ui_port_c* ui = action_game_ui();
    if (ui == nullptr) return;
    if (item.length() == 0 && count > 0) return;
    bool single = true;
    logic_unit_c* unit = owner.get_lu(&single, params);
    if (unit == nullptr) return;
    // Only the hero is held to the copy in use and gets the possessions request at the end; other
    // units skip both.
    const bool hero = unit == scenario_port().hero_unit();
    const item_template_if_c* templates = item_templates();
    const item_builder_c* definition = templates != nullptr ? templates->find(item.c_str()) : nullptr;
    if (definition == nullptr) return;
    // With count 3 and factor 5 three copies go; with count 0 five go.
    std::int32_t remaining = static_cast<std::int32_t>(count != 0 ? count : params.factor);
    bool removed = false;

    // The rucksack's stacks, in slot order; the item in use keeps to its own
    // copies.
    std::int32_t value = 0;
    const bool keep_to_value = hero && preferred_value(params, definition, &value);
    bool finished = false;
    {
        ic_rucksack_c rucksack;
        unit->bind_rucksack_items(&rucksack);
        bool taken = false;
        for (std::int32_t slot = 0; slot < rucksack.slot_count() && remaining > 0; ++slot) {
            if (rucksack.get_template_at(slot) != definition) continue;
            if (keep_to_value && rucksack.get_id_at(slot) != value) continue;
            // With 5 wanted and matching stacks of 3 and 4, the first pass takes 3 and the second
            // min(2, 4) = 2, which leaves 0 and ends the loop.
            const std::int32_t take = std::min(remaining, rucksack.get_count(slot));
            if (take <= 0) continue;
            rucksack.remove_item(definition, take, slot);
            remaining -= take;
            taken = true;
        }
        if (taken) {
            removed = true;
            ui->announce_rucksack_changed();
            finished = remaining <= 0;
        }
    }
    bool body_removed = false;
    if (!finished) {
        ic_herobody_c body;
        unit->bind_body_items(&body);
        // The slot names are gathered before anything is removed, because removal changes the body
        // that the index loop walks.
        std::vector<std::string> slots;
        for (std::int32_t i = 0; i < body.slot_count(); ++i)
            if (body.get_template_at(i) == definition) {
                item_state_s state;
                if (const char* name = body.get_state_at(i, &state)) slots.emplace_back(name);
            }
        for (const std::string& slot : slots) {
            if (remaining <= 0) break;
            item_state_s state;
            // Looked up again by name, since removing an earlier slot may have emptied or changed
            // this one. Such a slot is passed over without using up the count.
            if (!body.find_item(slot.c_str(), &state) || state.item != definition) continue;
            body.remove_item(slot.c_str());
            --remaining;
            body_removed = true;
        }
        if (body_removed) {
            removed = true;
            ui->announce_body_changed();
        }
    }
    // Reached when the body gave nothing and the rucksack did not meet the count, even if it gave
    // a part of it.
    if (!finished && !body_removed) {
        // Neither held it: a worn effect item's whole entry.
        std::vector<item_state_s> worn;
        unit->collect_items(worn, true);
        // worn is a list of copies, so item_remove may change the unit's own list while a state
        // from here is in use. The loop ends at the first match.
        for (const item_state_s& state : worn) {
            if (state.item != definition) continue;
            unit->item_remove(definition, &state);
            unit->recompute_item_counters();
            ui->request(kRequestArmyPanels);
            ui->request_army_refresh();
            removed = true;  // item_remove has told the body views
            break;
        }
    }
    // Sent once at the end, whichever of the three stages took something.
    if (hero && removed) ui->request(kRequestHeroItems);
}

void register_item_actions() {
    logic_action_register_kind(logic_action_c::kind_remove_item,
                               [] { return std::unique_ptr<logic_action_c>(new logic_action_remove_item_c); });
}
