// The logic actions that make map objects appear and disappear under
// scripted control: SPAWN_CLIENT makes a map object at the acting unit's
// place with a logic unit cloned from a template; SELFDESTRUCT removes a
// unit at once through the internal removal message, or, for armies and
// characters on the map, through their dying sequence.
#pragma once

#include "game/scenario/logic_action.h"

#include "game/logic/logic_var.h"

#include <cstdint>

class logic_action_spawn_client_c final : public logic_action_c {
public:
    // The bits of "flags" kept.
    static constexpr std::uint32_t kStoredFlags = 7;
    static constexpr float kDegree = 0.017453292f;

    logic_action_spawn_client_c() : logic_action_c(kind_spawn_client) {}
    void execute(la_execute_params_s& params) override;
    // Absent texts are empty (so "angle" reads 0 degrees and "scale" 0);
    // absent "blend" 1; "vars" replaces the table only when it is a folder.
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    servlib::storage_name_t luname;      // the template unit
    servlib::storage_name_t atom;        // the atom class
    servlib::storage_name_t angle{"0"};  // degrees, a random-value text
    servlib::storage_name_t scale{"1"};  // a random-value text
    servlib::storage_name_t anim;        // played when not empty
    float blend = 1.0f;
    logic_var_table_c vars;              // handed to the new unit
    std::uint32_t flags = 0;             // stored, never read here
};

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
