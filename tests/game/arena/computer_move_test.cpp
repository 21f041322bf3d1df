#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/atoms/brain.h"
#include "tests/game/arena/computer_player_fixture.h"

namespace {

using aitest::AiTest;
using aitest::ai_unit_s;
using aitest::reported;
using aitest::reports;
using aitest::reported_prefix;
using attacktest::probe_attack_c;

// A brain that keeps its unit busy (an animation playing).
class busy_brain_c final : public brain_c {
public:
    busy_brain_c() : brain_c(5) {}
    void on_event(std::int32_t, std::int32_t) override {}
    void command(const brain_msg_s&) override {}
};

void make_busy(client_c* client) { client->brains = std::make_unique<busy_brain_c>().release(); }
void make_idle(client_c* client) {
    std::unique_ptr<brain_c> gone(client->brains);
    client->brains = nullptr;
}

class ComputerMove : public AiTest {
protected:
    void SetUp() override {
        AiTest::SetUp();
        make_battle(4, 6);
    }
    // The enemy side's unit decides once.
    void decide() { data->get_belligerent(4)->computer_move(); }
    // "attack@cell" of the probe's last run, or "" when it never ran.
    static std::string acted(const probe_attack_c* attack) {
        if (attack->executed == 0) return "";
        const attack_selection_s& s = attack->last_params.selection;
        return attack->name + "@" + (s.count > 0 && s.cells[0] != nullptr ? std::to_string(s.cells[0]->id) : "none");
    }
    std::string calls() const {
        std::string out;
        for (const std::string& c : ui->calls) out += (out.empty() ? "" : " ") + c;
        return out;
    }
};

// Enemies, attack numbers and moves as the target-choice script sees them.
TEST_F(ComputerMove, TablesOfTheSituation) {
    for (int disspec : {0, 1}) {
        SCOPED_TRACE(disspec);
        make_battle(4, 6);
        ui->calls.clear();
        ai_unit_s me = add_unit("me", 4, 0);
        add_unit("a", 1, 2);
        add_unit("b", 1, 14);
        add_unit("mate", 4, 5);
        add_attack(me, "base", {1, 2, 6});
        add_attack(me, "fire", {2, 14}, 0, ATTACK_BASE_ATTACK);
        add_attack(me, "quiet", {2}, ATTACK_AI_IGNORE, ATTACK_BASE_ATTACK);
        me.block->params[PARAM_DISSPEC].base = disspec;
        make_current(me);
        script(R"(
            function ai_choose_target(U, E, MV)
                local t = {}
                for i = 1, E.n do
                    local a = {}
                    for j = 1, E[i].attacks.n do a[j] = E[i].attacks[j] end
                    t[i] = E[i].name .. "@" .. E[i].cell .. "/" .. E[i].distance .. ":" .. table.concat(a, ",")
                end
                enemies = table.concat(t, " ")
                local m = {}
                for i = 1, MV.n do m[i] = MV[i].cell end
                moves = table.concat(m, ",")
                own = U.name .. "@" .. U.cell .. " " .. tostring(U.can_pass)
                return nil
            end)");
        decide();
        EXPECT_EQ(lua_text("enemies"), disspec == 0 ? "a@2/2:1,2 b@14/3:2" : "a@2/2:1 b@14/3:");
        EXPECT_EQ(lua_text("moves"), "1,6");
        EXPECT_EQ(lua_text("own"), "me@0 false");
        // No answer: the unit defends.
        EXPECT_EQ(calls(), "defense(0)");
    }
}

// Walking towards a target cell: the unit at cell 2 of a two-row board, the
// target at cell 6; the base attack offers the cells given.
TEST_F(ComputerMove, ApproachTheTarget) {
    struct case_s {
        const char* name;
        std::uint32_t level;  // 3: the unit blocks every walk, so its own cell is out of reach
        std::vector<int> offered;
        const char* expected;  // the cell walked to, or "" for a defence
    };
    // Distances from cell 6: cell 9 is 5, cell 0 is 6 (7 round a blocking
    // unit), cell 10 and the unit's own cell 2 are 4; cells 4 and 15 are both 2, and 15
    // comes first once the filters have moved the last cells into the
    // places of the occupied ones (15 into 2's, 14 into 6's).
    const case_s cases[] = {
        {"own cell reachable: only strictly closer cells", 0, {0, 9}, ""},
        {"own cell unreachable: any reachable cell, the nearest", 3, {0, 9}, "9"},
        {"a cell as far as the own one does not qualify", 0, {10}, ""},
        {"unless the own cell is out of reach", 3, {10}, "10"},
        {"equal distances: the earlier in the filtered order", 0, {4, 15}, "15"},
        {"nothing offered", 0, {}, ""},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        make_battle(2, 8);
        ai_unit_s me = add_unit("me", 4, 2, c.level);
        add_unit("target", 1, 6);
        probe_attack_c* base = add_attack(me, "base", c.offered);
        make_current(me);
        script("function ai_choose_target(U, E, MV) return {target = E[1]} end");
        decide();
        EXPECT_EQ(acted(base), std::string(c.expected).empty() ? "" : "base@" + std::string(c.expected));
        EXPECT_EQ(calls(), std::string(c.expected).empty() ? "defense(2)" : "");
        if (base->executed != 0) {
            EXPECT_EQ(data->ai_done, 1);
            // The next decision of the same unit defends without asking.
            script("function ai_choose_target() asked = true end");
            decide();
            EXPECT_EQ(calls(), "defense(2)");
            EXPECT_EQ(lua_text("asked"), "nil");
        }
        ui->calls.clear();
    }
}

// The target-choice answer with an attack number.
TEST_F(ComputerMove, ChosenAttack) {
    struct case_s {
        const char* answer;
        const char* acted;
        const char* warning;  // "" none
    };
    // Attack 1 is the base (index 0) reaching cell 7, attack 2 "fire"
    // (index 2) reaching cells 7 and 14; "far" (index 1) reaches nothing and
    // gets no number.
    const case_s cases[] = {
        {"{target = E[1], attack = 2}", "fire@7", ""},
        {"{target = E[1], attack = 1}", "base@7", ""},
        {"{target = E[2], attack = 2.9}", "fire@14", ""},  // truncated
        {"{target = E[2], attack = 1}", "base@8", ""},  // the base attack's index 0 is never reported
        {"{target = {cell = 14, attacks = {n = 1, 1}}, attack = 2}", "base@8",
         "Wrong attack (2) selected in choose_target_script"},
        {"{target = E[2], attack = 9}", "base@8", "Wrong attack (9) selected in choose_target_script"},
        {"{target = E[2], attack = -1}", "base@8", "Wrong attack (-1) selected in choose_target_script"},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.answer);
        make_battle(4, 6);
        ai_unit_s me = add_unit("me", 4, 2);
        add_unit("near", 1, 7);
        add_unit("far", 1, 14);
        probe_attack_c* base = add_attack(me, "base", {7, 8});
        probe_attack_c* far = add_attack(me, "far", {}, 0, ATTACK_BASE_ATTACK);
        probe_attack_c* fire = add_attack(me, "fire", {7, 14}, 0, ATTACK_BASE_ATTACK);
        make_current(me);
        flush_reports();
        script(std::string("function ai_choose_target(U, E, MV) return ") + c.answer + " end");
        decide();
        const std::string done = acted(base) + acted(far) + acted(fire);
        EXPECT_EQ(done, c.acted);
        if (std::string(c.warning).empty())
            EXPECT_FALSE(reported_prefix("Wrong attack"));
        else
            EXPECT_TRUE(reported(c.warning));
    }
}

// The solver's answers (the target-choice script hands it the enemies).
TEST_F(ComputerMove, SolverAnswers) {
    struct case_s {
        const char* answer;  // the solver's return expression
        bool can_pass;
        const char* outcome;  // an action, or the turn call
    };
    const case_s cases[] = {
        {"{target = 3}", true, "pass(2)"},
        {"{target = true}", true, "pass(2)"},
        {"{target = 3}", false, "defense(2)"},
        {"{target = 2}", true, "defense(2)"},
        {"{target = false}", true, "defense(2)"},
        {"{target = '5'}", true, "pass(2)"},
        {"{}", true, "defense(2)"},
        {"nil", true, "defense(2)"},
        {"{target = {cell = 8}, attack = 'base'}", true, "base@8"},
        {"{target = {cell = 14}, attack = 'fire'}", true, "fire@14"},
        {"{target = {cell = 14}, attack = 'nothing'}", true, "base@14"},
        {"{target = {cell = 14}}", true, "base@8"},  // no attack: walks towards cell 14
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.answer);
        make_battle(4, 6);
        ai_unit_s me = add_unit("me", 4, 2);
        ai_unit_s near = add_unit("near", 1, 7);
        add_unit("far", 1, 14);
        probe_attack_c* base = add_attack(me, "base", {8, 14});
        probe_attack_c* fire = add_attack(me, "fire", {14}, 0, ATTACK_BASE_ATTACK);
        if (c.can_pass)
            make_current(me, {near});
        else
            make_current(me);
        flush_reports();
        ui->calls.clear();
        script(std::string(R"(
            function ai_choose_target(U, E, MV) return {new_enemies = E} end
            function ai_solver(U, E, MV, ALL)
                solver_saw = E.n .. " " .. ALL[1].name .. "@" .. ALL[1].cell .. " " .. ALL[3].name
                return )") + c.answer + " end");
        decide();
        EXPECT_EQ(lua_text("solver_saw"), "2 me@2 far");
        const std::string done = acted(base) + acted(fire);
        EXPECT_EQ(done.empty() ? calls() : done, c.outcome);
        const bool no_target = std::string(c.answer) == "{}" || std::string(c.answer) == "nil";
        EXPECT_EQ(reported("ai_solver error"), no_target);
        // Only a target-choice answer marks the unit as decided.
        EXPECT_EQ(data->ai_done, 0);
    }
}

// A plan for the next decision: used once while it can still be reached.
TEST_F(ComputerMove, PlannedMove) {
    ai_unit_s me = add_unit("me", 4, 2);
    add_unit("near", 1, 7);
    probe_attack_c* base = add_attack(me, "base", {7, 8});
    probe_attack_c* fire = add_attack(me, "fire", {7}, 0, ATTACK_BASE_ATTACK);
    make_current(me);
    script(R"(
        asked = 0
        function ai_choose_target(U, E, MV) asked = asked + 1 return {new_enemies = E} end
        function ai_solver() return {target = {cell = 8}, attack = "base", next = {target = {cell = 7}, attack = "fire"}} end)");
    decide();
    EXPECT_EQ(acted(base), "base@8");
    ASSERT_NE(data->ai_state, nullptr);
    EXPECT_EQ(data->ai_state->id, 7);
    EXPECT_EQ(data->ai_attack_name, "fire");
    decide();
    EXPECT_EQ(acted(fire), "fire@7");
    EXPECT_EQ(lua_number("asked"), 1.0);  // the plan asked no script
    EXPECT_EQ(data->ai_state, nullptr);

    // A planned cell out of reach is dropped: the scripts decide afresh.
    data->ai_state = cell(20);
    data->ai_attack_name = "fire";
    decide();
    EXPECT_EQ(lua_number("asked"), 2.0);
}

TEST_F(ComputerMove, BusyTargetIsKeptAsPendingCell) {
    ai_unit_s me = add_unit("me", 4, 2);
    ai_unit_s near = add_unit("near", 1, 7);
    probe_attack_c* base = add_attack(me, "base", {7});
    make_current(me);
    make_busy(near.client);
    script(R"(
        asked = 0
        function ai_choose_target(U, E, MV) asked = asked + 1 return {target = E[1], attack = 1} end)");
    decide();
    EXPECT_EQ(base->executed, 0);
    EXPECT_EQ(data->get_belligerent(4)->pending_cell, cell(7));
    make_idle(near.client);
    decide();
    EXPECT_EQ(acted(base), "base@7");
    EXPECT_EQ(lua_number("asked"), 1.0);
    EXPECT_EQ(data->get_belligerent(4)->pending_cell, nullptr);
}

TEST_F(ComputerMove, NothingHappensOrIsReported) {
    struct case_s {
        const char* name;
        const char* script;
        int setup;  // 0 none, 1 no action points, 2 the unit busy, 3 the attack refuses
        const char* report;
        const char* calls;
    };
    const case_s cases[] = {
        {"no action points", "function ai_choose_target() asked = true end", 1,
         "[computer move calculator] Client me has no no action points", ""},
        {"the unit is busy", "function ai_choose_target() asked = true end", 2, "", ""},
        {"a failing script", "function ai_choose_target() error('bad tactics') end", 0,
         "Error executing lua function 'ai_choose_target':\n", "defense(2)"},
        {"a missing script", "ai_choose_target = nil", 0, "Error executing lua function 'ai_choose_target':\n",
         "defense(2)"},
        {"the command cannot run", "function ai_choose_target(U, E) return {target = E[1], attack = 1} end", 3,
         "ai can't move", ""},
        {"no target-choice answer table", "function ai_choose_target() return 7 end", 0, "", "defense(2)"},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        make_battle(4, 6);
        ai_unit_s me = add_unit("me", 4, 2);
        add_unit("near", 1, 7);
        probe_attack_c* base = add_attack(me, "base", {7});
        make_current(me);
        if (c.setup == 1) me.block->movement_left = 0;
        if (c.setup == 2) make_busy(me.client);
        if (c.setup == 3) base->acts = false;
        flush_reports();
        ui->calls.clear();
        script(c.script);
        decide();
        if (std::string(c.report).empty())
            EXPECT_TRUE(reports().empty()) << reports().front();
        else
            EXPECT_TRUE(reported_prefix(c.report)) << (reports().empty() ? "" : reports().front());
        EXPECT_EQ(calls(), c.calls);
        if (c.setup == 1 || c.setup == 2) EXPECT_EQ(lua_text("asked"), "nil");
        make_idle(me.client);
        script("asked = nil");
    }
}

// Answers of the wrong shape neither crash nor read past a table.
TEST_F(ComputerMove, HostileAnswers) {
    const char* answers[] = {
        "{target = {cell = 'x'}, attack = 'y'}",
        "{target = {cell = 999}, attack = 1}",
        "{target = {cell = 7, attacks = {n = 1e9, 5}}, attack = 1}",
        "{target = {cell = 7, attacks = {n = -3}}, attack = 1}",
        "{target = {cell = 7, attacks = 'all'}, attack = 1e12}",
        "{target = {cell = 7, attacks = {n = 2, {}, 'one'}}, attack = 0/0}",
        "{target = E[1], attack = {}}",
        "{target = {}, new_enemies = 5}",
        "{new_enemies = {n = 1e9}}",
        "{target = 'nowhere', new_enemies = E}",
        "{new_enemies = E, target = nil}",
    };
    for (const char* answer : answers) {
        SCOPED_TRACE(answer);
        make_battle(4, 6);
        ai_unit_s me = add_unit("me", 4, 2);
        add_unit("near", 1, 7);
        probe_attack_c* base = add_attack(me, "base", {7, 8});
        make_current(me);
        ui->calls.clear();
        script(std::string("function ai_choose_target(U, E, MV) return ") + answer +
               " end\nfunction ai_solver(U, E, MV, ALL) return {target = {cell = E.n}, next = {target = 'x'}} end");
        decide();
        // Whatever the answer, the unit either acted once or defended.
        EXPECT_EQ(base->executed + static_cast<int>(ui->calls.size()), 1) << calls();
    }
}

}  // namespace
