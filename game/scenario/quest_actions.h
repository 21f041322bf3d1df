// The quest actions: BEGIN_QUEST starts a quest of the session's library in
// the running pool (or makes a closed one active again), END_QUEST ends a
// running quest, QUEST switches nodes of running quests and lets the
// touched quests step. Without the game UI (no game running) they do
// nothing.
#pragma once

#include "game/scenario/logic_action.h"

#include "engine/servlib/storage/storage.h"

#include <cstdint>
#include <vector>

class logic_action_begin_quest_c final : public logic_action_c {
public:
    logic_action_begin_quest_c() : logic_action_c(kind_begin_quest) {}
    void execute(la_execute_params_s& params) override;
    void load(const servlib::storage_folder_c& folder) override;
    // "qbeg" when not 0.
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    std::uint32_t quest = 0;
};

class logic_action_end_quest_c final : public logic_action_c {
public:
    logic_action_end_quest_c() : logic_action_c(kind_end_quest) {}
    void execute(la_execute_params_s& params) override;
    void load(const servlib::storage_folder_c& folder) override;
    // "qend", "qt", each when not 0.
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    std::uint32_t quest = 0;
    std::uint32_t end_type = 0;  // 0 failed, 1 completed, 2 closed
};

class logic_action_quest_c final : public logic_action_c {
public:
    struct pulse_s {
        std::uint32_t quest = 0;
        servlib::storage_name_t label;
        bool on = false;
    };

    logic_action_quest_c() : logic_action_c(kind_quest) {}
    void execute(la_execute_params_s& params) override;
    // "pulses": one unsigned per pulse named "<quest id>/<label>".
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    std::vector<pulse_s> pulses;
};

// The rows of the action table built in this library (logic_action.cpp
// fills its table with them); null for other kinds.
logic_action_factory_t logic_action_scenario_factory(std::uint32_t kind);
