// SPIRIT: the scenario hands out the hero's spirits, unlocks a spirit's
// ability, or raises a spirit by experience points or by whole levels of
// the game UI's spirit table.
#pragma once

#include "game/scenario/logic_action.h"

#include <cstdint>

class logic_action_spirit_c final : public logic_action_c {
public:
    logic_action_spirit_c() : logic_action_c(kind_spirit) {}
    void execute(la_execute_params_s& params) override;
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    // A spirit, "spirit/ability", or empty (every configured spirit).
    servlib::storage_name_t spir;
    // 0: grant or unlock; below 0: add -upg experience; above 0: raise by
    // upg levels.
    std::int32_t upg = 0;
};

// Fills the action table's SPIRIT row.
void register_spirit_action();
