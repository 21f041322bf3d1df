// RUN_SCENARIO: one of the thirty numbered scenario operations with an
// optional text, for the unit that owns the trap: movement orders, the
// scenario brain, boxes, boarding and leaving boats, aggression, the hero's
// equipment and children, sounds, the end-of-game screens, the next morning, the
// location-switch lock, opening a location on the world map, the pet's
// renaming and the lock of intersections. The Action set's act_run_scenario
// and the locations' scenario texts (exec_text) run the same core.
#pragma once

#include "game/scenario/logic_action.h"
#include "engine/servlib/files/path.h"  // str_c

#include <cstdint>

class logic_unit_c;

// The scenario's text and number (the storage form's "scnr" and "st").
struct lars_core_s {
    servlib::str_c text;
    std::int32_t id = 0;
};

class logic_action_run_scenario_c final : public logic_action_c {
public:
    enum scenario_e : std::int32_t {
        SCN_BREAK_PATH = 0, SCN_CHASE_HERO = 1, SCN_SCRIPTED = 2, SCN_BOX_TAKE = 3, SCN_TOBOAT = 4,
        SCN_LEAVE_BOAT = 5, SCN_FOLLOW_PATH = 6, SCN_BOX_OPEN = 7, SCN_SCRIPTED_NOMORE = 8,
        SCN_UPDATE_INTERACTIONS = 9, SCN_AGGRESSION_0 = 10, SCN_AGGRESSION_1 = 11, SCN_AGGRESSION_2 = 12,
        SCN_UNEQUIP_OTHER_SLOTS = 13, SCN_UNEQUIP_WIFE_SLOTS = 14, SCN_PLAY_SOUND = 15, SCN_SCRIPTED_LOCKED = 16,
        SCN_CHILD_BIRTH = 18, SCN_VICTORY = 19, SCN_DEFEAT = 20, SCN_NEXT_MORNING = 21, SCN_AWAY = 22,
        SCN_LOCK_SWITCH = 23, SCN_HOLD_SWITCH = 24, SCN_FREE_SWITCH = 25, SCN_OPEN_LOCATION = 26,
        SCN_PET_RENAME = 27, SCN_RUN_AWAY = 28, SCN_LOCK_INTERSECTIONS = 29,
    };

    logic_action_run_scenario_c() : logic_action_c(kind_run_scenario) {}
    // A true answer of the core ends the action list.
    void execute(la_execute_params_s& params) override;
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    // The one core; true: the rest of the action list is skipped.
    static bool raw_exec(const lars_core_s& core, la_execute_params_s& params);
    // A location's scenario text: scenario 16 with the unit as self, sender
    // and target of a fresh record.
    static void exec_text(logic_unit_c* unit, const char* text);
    // Notes the location as discovered; unless silent, also tells the
    // player (a box whose answer shows it on the world map).
    static void open_location(const char* name, bool silent);
    // The session's next morning: past the current location's morning start
    // a new day begins (NEW_DAY, phase 3); the time becomes that hour.
    static void next_morning();

    lars_core_s core;
};

// Fills RUN_SCENARIO's row, installs the core as the Action set's
// act_run_scenario and as the locations' scenario-text runner.
void register_run_scenario_action();
