// The leaf condition kinds that need only the scenario, the logic units, the
// quest pool, the game's Lua state and the core: EXPR, VAR, QUEST, QONLINE,
// SCRIPT, RND, CEC and KEYPRESSED. Kinds that reach clients, atoms, armies
// or items are built in game/actions and registered there.
//
// Each kind's keys load with 0 or empty when absent and save after the
// base folder in its key order; the construction defaults matter only for
// a condition made by name and never loaded.
#pragma once

#include "game/scenario/condition.h"
#include "game/scenario/expression.h"
#include "game/scenario/luselected.h"

#include "engine/servlib/storage/storage.h"

#include <cstdint>

// EXPR: true when the expression gives anything but 0.
class cs_expression_c final : public condition_simple_c {
public:
    cs_expression_c() : condition_simple_c(kind_expr) {}
    bool check(const condition_ctx_s& context) override;
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() const override;
    expr_c& expression() { return expression_; }

private:
    expr_c expression_;
};

// VAR: a unit's variable, item query or reference against a value, by one
// of six comparisons.
class cs_var_c final : public condition_simple_c {
public:
    enum op_e : std::uint32_t { op_nm, op_nl, op_ne, op_se, op_sb, op_sc };

    cs_var_c() : condition_simple_c(kind_var) {}
    bool check(const condition_ctx_s& context) override;
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    // A text as a number: an optional "-", then digits and points (digits
    // after the first point are fractional); anything else, or nothing,
    // reads 0. Rounded to a 4-byte float.
    static float to_float(const char* text);
    // The comparison on two texts.
    static bool compare(op_e op, const char* left, const char* right);

    servlib::storage_name_t var;
    servlib::storage_name_t val;
    op_e op = op_ne;
    luselected_s luo;
};

// QUEST: whether a node of the quest (the pool's quest "u", else the
// context's) is active ("c" not 0) or inactive ("c" 0).
class cs_quest_c final : public condition_simple_c {
public:
    cs_quest_c() : condition_simple_c(kind_quest) {}
    bool check(const condition_ctx_s& context) override;
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    std::uint32_t c = 1;
    std::uint32_t u = 0;
    servlib::storage_name_t h;
};

// QONLINE: the state of the running pool's quest "u" (0 active, 1 absent,
// 2 completed, 3 failed, 4 closed, 5 present and not active).
class cs_quest_online_c final : public condition_simple_c {
public:
    cs_quest_online_c() : condition_simple_c(kind_qonline) {}
    bool check(const condition_ctx_s& context) override;
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    std::uint32_t u = 0;
    std::uint32_t s = 0;
};

// SCRIPT: a global Lua function's boolean answer to "par" (at most 255
// characters), with the target and sender as the Logic context.
class cs_script_c final : public condition_simple_c {
public:
    cs_script_c() : condition_simple_c(kind_script) {}
    bool check(const condition_ctx_s& context) override;
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    servlib::storage_name_t fn;
    servlib::storage_name_t par;
};

// RND: true with probability "p", drawn from the core's random state.
class cs_random_c final : public condition_simple_c {
public:
    cs_random_c() : condition_simple_c(kind_rnd) {}
    bool check(const condition_ctx_s& context) override;
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    float p = 0.5f;
};

// SKILL: the self unit's level of skill "s" against "v": "o" 0 equal,
// 1 different, 2 below, 3 above; any other "o" never.
class cs_skill_c final : public condition_simple_c {
public:
    cs_skill_c() : condition_simple_c(kind_skill) {}
    bool check(const condition_ctx_s& context) override;
    void load(const servlib::storage_folder_c& folder) override;
    // "o", "s", "v".
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    std::uint32_t o = 0;
    servlib::storage_name_t s;
    std::int32_t v = 0;
};

// CEC: true while the self unit's custom event "ind" is not cancelled.
class cs_custom_event_canceled_c final : public condition_simple_c {
public:
    cs_custom_event_canceled_c() : condition_simple_c(kind_cec) {}
    bool check(const condition_ctx_s& context) override;
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    std::int32_t ind = -1;
};

// KEYPRESSED: Shift (bit 0), then also Control (bit 1) and Alt (bit 2)
// held now; without bit 0 never.
class cs_keypressed_c final : public condition_simple_c {
public:
    cs_keypressed_c() : condition_simple_c(kind_keypressed) {}
    bool check(const condition_ctx_s& context) override;
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    std::uint32_t fl = 0;
};

// The registry rows of these kinds (condition.cpp fills its table with them).
condition_factory_t condition_scenario_factory(std::uint32_t kind);
