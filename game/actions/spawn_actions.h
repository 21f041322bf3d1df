// The logic actions that make map objects disappear under scripted control:
// SELFDESTRUCT removes a unit at once through the internal removal message,
// or, for armies and characters on the map, through their dying sequence.
#pragma once

#include "game/scenario/logic_action.h"

#include <cstdint>

class logic_action_selfdestruct_c final : public logic_action_c {
public:
    // sdo: 0 the removal message to the target (else self); 1..3 the dying
    // sequence of self's army or character with removal state sdo + 1.
    static constexpr std::int32_t kRemoveMessage = 0;
    // The atom kinds that die on the map: armies and characters.
    static constexpr std::int32_t kAtomArmy = 3;
    static constexpr std::int32_t kAtomNpc = 6;

    logic_action_selfdestruct_c() : logic_action_c(kind_selfdestruct) {}
    void execute(la_execute_params_s& params) override;
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    std::int32_t sdo = kRemoveMessage;
};

// Fills the action table's rows of this file.
void register_spawn_actions();
