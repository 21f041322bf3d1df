// The logic actions through which scenario data computes and signals:
// MODIFY_VAR (add to, subtract from or set logic variables and item
// counters of a unit), EXPRESSION (evaluate an expression; a named variable
// of it may end the list), EXECUTE_SCRIPT (call a global Lua function with
// the execution record as the Action set's context; true ends the list) and
// CUSTOM_EVENT (post a custom event to a unit, or clear the unit's cancel
// mark of one). CUSTOM_EVENT's core is shared with the Action set's
// act_custom_event.
#pragma once

#include "game/scenario/expression.h"
#include "game/scenario/logic_action.h"
#include "game/scenario/luselected.h"

#include <cstdint>
#include <vector>

class logic_action_modify_variable_c final : public logic_action_c {
public:
    enum op_e : std::uint8_t { op_add, op_sub, op_set };
    struct mod_s {
        servlib::storage_name_t var;    // empty: a logic variable; else an item of the unit
        servlib::storage_name_t field;  // the variable's name, or the item counter's
        servlib::storage_name_t value;  // a literal or a "var="/"itm=" reference
        op_e op = op_set;
    };
    static constexpr std::uint32_t kRefreshIcon = 1;  // fl bit 0

    logic_action_modify_variable_c() : logic_action_c(kind_modify_var) {}
    void execute(la_execute_params_s& params) override;
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    luselected_s tgt;
    std::uint32_t fl = 0;
    std::vector<mod_s> mods;
};

class logic_action_expression_c final : public logic_action_c {
public:
    logic_action_expression_c() : logic_action_c(kind_expression) {}
    void execute(la_execute_params_s& params) override;
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    expr_c expression;
    servlib::storage_name_t term;
};

class logic_action_execute_script_c final : public logic_action_c {
public:
    logic_action_execute_script_c() : logic_action_c(kind_execute_script) {}
    void execute(la_execute_params_s& params) override;
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    servlib::storage_name_t fname;
    servlib::storage_name_t par;
};

// The custom-event core: the unit, the event number and the mode (0 send,
// 1 send cancelled, 2 clear the unit's cancel mark).
struct custom_event_core_s {
    luselected_s lu;
    std::int32_t idx = -1;
    std::int32_t td = 0;
};

class logic_action_custom_event_c final : public logic_action_c {
public:
    logic_action_custom_event_c() : logic_action_c(kind_custom_event) {}
    void execute(la_execute_params_s& params) override { run(core, params); }
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    // A selector naming no unit (other than "$all") still posts, without
    // target; mode 2 without a unit does nothing.
    static void run(const custom_event_core_s& core, la_execute_params_s& params);

    custom_event_core_s core;
};

// Fills the four rows of the action table.
void register_var_script_actions();
