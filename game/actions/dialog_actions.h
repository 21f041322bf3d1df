// ASSIGN_DLG (logic_action_assign_dialog_c): changes which dialog trees the
// actors of the world offer. The trees name their actors; the session holds
// both (through the scenario port and the session port). Without the game
// UI it does nothing.
#pragma once

#include "game/scenario/logic_action.h"

#include "engine/servlib/storage/storage.h"

#include <cstdint>
#include <vector>

class logic_unit_c;

class logic_action_assign_dialog_c final : public logic_action_c {
public:
    enum mode_e : std::uint32_t { mode_add, mode_replace, mode_remove, mode_clear };

    logic_action_assign_dialog_c() : logic_action_c(kind_assign_dlg) {}
    void execute(la_execute_params_s& params) override;
    // "b" (one child per id, named by it), then "u" (little-endian u32
    // words; whole words only), then "a".
    void load(const servlib::storage_folder_c& folder) override;
    // "u" when the list is not empty, then "a".
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    std::vector<std::uint32_t> dialogs;
    std::uint32_t mode = mode_add;
};

// The actor a unit speaks as: the actor of the session's hero definition
// named by the unit's ".ehero" when that gives one, else the unit's first
// enabled actor (".actors"); 0 when neither.
std::uint32_t dialog_unit_actor(const logic_unit_c& unit);
// The id of the n-th (from 1) enabled actor of the unit's ".actors", or 0.
std::uint32_t dialog_unit_enabled_actor(const logic_unit_c& unit, std::uint32_t n);

void register_dialog_actions();
