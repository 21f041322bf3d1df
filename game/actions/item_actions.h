// REMOVE_ITEM: takes items from a unit's rucksack stacks first, then from its
// body slots, and only when neither held the item, the whole entry of a worn
// effect item from its item list. A shortage is not reported: as much as
// exists goes.
#pragma once

#include "game/scenario/logic_action.h"
#include "game/scenario/luselected.h"

#include <cstdint>

class logic_action_remove_item_c final : public logic_action_c {
public:
    logic_action_remove_item_c() : logic_action_c(kind_remove_item) { owner.text = "$hero"; }
    void execute(la_execute_params_s& params) override;
    // Keys in the order "TAG", "CNT", "OWN".
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    servlib::storage_name_t item;
    // 0: the list's factor.
    std::uint32_t count = 0;
    luselected_s owner;
};

// Fills REMOVE_ITEM's row.
void register_item_actions();
