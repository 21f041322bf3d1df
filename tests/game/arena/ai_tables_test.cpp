/*
 * Checks the tables through which Lua scripts of the arena's computer player see a unit. A test
 * sets up the unit in C++, opens an arena_ai_scope_c, publishes the description as a Lua global
 * and runs a script that leaves its findings in other globals, which the test reads back. The
 * scope has to be open while the script reads, since a table whose scope has ended answers nil.
 * The last test covers the way back, from Lua answers to C++ text and integers.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/arena/arena_ai_tables.h"
#include "game/logic/lua_value.h"
#include "tests/game/arena/computer_player_fixture.h"

namespace {

using aitest::AiTest;
using aitest::ai_unit_s;
using aitest::reported;
using aitest::reports;
using attacktest::probe_attack_c;

// The player's unit "me" on cell 2 with its description as the global U;
// an enemy on cell 7, a friend on cell 8.
class AiTables : public AiTest {
protected:
    void SetUp() override {
        AiTest::SetUp();
        make_battle(4, 6);
        me = add_unit("me", 1, 2);
        enemy = add_unit("enemy", 4, 7);
        add_unit("friend", 1, 8);
    }
    // Builds a new table from the unit's present state; lua_setglobal takes it off the stack
    // again. A test that changes the unit calls this a second time before it reads a plain value
    // such as "ap".
    void describe(const char* global = "U") {
        lua_TableValue u;
        arena_ai_describe_unit(u, me.client);
        lua_State* L = session->lua.GetLuaStateMachine();
        u.push(L);
        lua_setglobal(L, global);
    }
    ai_unit_s me;
    ai_unit_s enemy;
};

// The fourth argument of add_attack sets flags and the fifth clears them, so clearing
// ATTACK_BASE_ATTACK makes a special attack. Six attacks leave two keys: "hit" and "reach" share
// "base", and the disabled, the ignored and the reloading attack are left out although each has
// the enemy's cell 7.
TEST_F(AiTables, AttackListIsBuiltOnEachRead) {
    add_attack(me, "hit", {7, 8, 9});                                        // 0 base
    probe_attack_c* member = add_attack(me, "reach", {}, 0, ATTACK_CHAIN_HEAD);  // 1 base, leads no group
    member->distance = 3;
    add_attack(me, "fire", {}, 0, ATTACK_BASE_ATTACK);                       // 2 special, no cells
    add_attack(me, "off", {7}, ATTACK_DISABLED, ATTACK_BASE_ATTACK);         // 3
    add_attack(me, "ignored", {7}, ATTACK_AI_IGNORE, ATTACK_BASE_ATTACK);    // 4
    probe_attack_c* used = add_attack(me, "used", {7}, 0, ATTACK_BASE_ATTACK);  // 5
    used->reload_countdown = 1;
    me.block->current_attack = 0;
    arena_ai_scope_c scope;
    describe();
    // Lua compares tables by identity, so a == b would hold only if both reads gave the same
    // table. The order of pairs is unspecified, hence the sort before joining.
    script(R"(
        local a = U.atks
        local b = U.atks
        same = a == b
        local keys = {}
        for k in pairs(a) do keys[#keys + 1] = k end
        table.sort(keys)
        names = table.concat(keys, ",")
        base = a.base.name .. " " .. a.base.class .. " d" .. a.base.distance .. " cells " .. a.base.cells.n ..
               " targets " .. a.base.targets.n .. " " .. a.base.targets[1].name .. "@" .. a.base.targets[1].cell ..
               " " .. a.base.targets[2].name .. " " .. tostring(a.base.targets[3])
        local c = {}
        for j = 1, a.base.cells.n do c[j] = a.base.cells[j].cell end
        base_cells = table.concat(c, ",")
        fire = a.fire.cells.n .. ":" .. a.fire.cells[1].cell .. " targets " .. a.fire.targets.n ..
               " penalty " .. a.fire.penalty .. " " .. tostring(a.fire.nomove)
    )");
    EXPECT_EQ(lua_text("same"), "false");
    EXPECT_EQ(lua_text("names"), "base,fire");
    // The chain member that leads no group lends the base entry its reach;
    // "targets" counts only the cells with units.
    EXPECT_EQ(lua_text("base"), "hit moveattack d3 cells 3 targets 2 enemy@7 friend nil");
    EXPECT_EQ(lua_text("base_cells"), "7,8,9");
    // No target cell: the unit's own cell.
    EXPECT_EQ(lua_text("fire"), "1:2 targets 1 penalty 1 false");
    // The unit keeps the last attack the reads selected.
    EXPECT_EQ(me.block->current_attack, 2);

    // U is not described again here: the same table drops "fire" at its next read of atks, which
    // looks at the parameter afresh.
    me.block->params[PARAM_DISSPEC].base = 1;
    script(R"(
        local keys = {}
        for k in pairs(U.atks) do keys[#keys + 1] = k end
        names = table.concat(keys, ","))");
    EXPECT_EQ(lua_text("names"), "base");
}

// par includes the modificators and par_base does not: 2 + 3 = 5 against 2. An unknown or missing
// name gives the number 0 and an unset sdata key an empty text, so a script can join either
// without an error.
TEST_F(AiTables, DescriptionValuesAndParameters) {
    add_attack(me, "hit", {7});
    me.block->params[PARAM_AUTOFIGHT].base = 2;
    param_modificator_desc_s desc;
    desc.set_name("test");
    desc.flat = 3;
    me.block->add_modificator(PARAM_AUTOFIGHT, desc);
    // Four left with 6 health on the top one: 6 + 3 x 10 = 36 in "totalhp".
    me.block->count = 4;
    me.block->top_health = 6;
    me.block->level = 3;
    me.block->leadership_value = 12;
    me.block->state_flags = STATE_THROWER;
    arena_ai_scope_c scope;
    describe();
    script(R"(
        values = U.name .. " l" .. U.level .. " ls" .. U.leadship .. " " .. U.units .. "/" .. U.initial_units ..
                 " hp" .. U.hp .. " total" .. U.totalhp .. " ap" .. U.ap .. " " .. tostring(U.thrower) ..
                 " spells" .. U.spells.n .. " " .. tostring(U.nothing)
        par = U.par("autofight") .. " " .. U.par_base("autofight") .. " " .. U.par("bogus") .. " " ..
              U.par_base("bogus") .. " " .. U.par()
        U.sdata.mood = "bold"
        U.sdata.count = 5
        stored = U.sdata.mood .. "|" .. U.sdata.unset .. "|" .. U.sdata.count)");
    EXPECT_EQ(lua_text("values"), "me l3 ls12 4/5 hp6 total36 ap3 true spells0 nil");
    EXPECT_EQ(lua_text("par"), "5 2 0 0 0");
    int unknown = 0;
    for (const std::string& r : reports()) unknown += r == "[computer player] unknown parameter name: bogus";
    EXPECT_EQ(unknown, 1);  // one report per name
    EXPECT_EQ(lua_text("stored"), "bold||5");
    EXPECT_EQ(std::string(me.client->values.get_str("mood").c_str()), "bold");
    // A unit whose turn is taken has no action points.
    me.block->state_flags |= STATE_TURN_TAKEN;
    describe();
    script("ap = U.ap");
    EXPECT_EQ(lua_number("ap"), 0.0);
}

TEST_F(AiTables, DamageAndApplicability) {
    add_attack(me, "hit", {7, 9});
    probe_attack_c* fire = add_attack(me, "fire", {7}, 0, ATTACK_BASE_ATTACK);
    enemy.block->count = 3;
    // calc_damage calls the global apply_damage. This one answers 13 each time and notes the mode
    // it was given: 3 for the base attack, 0 for "fire" called with a second argument.
    script(R"(
        function apply_damage(attacker, target, health, mode) seen_mode = mode return 13, 0, '', '' end)");
    arena_ai_scope_c scope;
    describe();
    // Cell 9 is one of the attack's cells but empty, and the last table names no cell; both give
    // nil. The extra parentheses cut a call to exactly one value, so tostring gets nil even if the
    // call returns nothing.
    script(R"(
        local a = U.atks
        local r = a.base.calc_damage({cell = 7})
        first = seen_mode .. " " .. r.damage .. " " .. r.dead .. " " .. r.hp .. " " .. r.units .. " " ..
                tostring(r.hitback)
        r = a.fire.calc_damage({cell = 7}, 0.9)
        second = seen_mode
        applies = tostring(a.base.applicable({cell = 7}))
        empty_damage = tostring((a.base.calc_damage({cell = 9})))
        empty_applies = tostring((a.base.applicable({cell = 9})))
        no_cell = tostring((a.base.calc_damage({})))
    )");
    // 13 damage on 3 x 10 health: one dies, 7 left on top of two.
    EXPECT_EQ(lua_text("first"), "3 13 1 7 2 false");
    EXPECT_EQ(lua_text("second"), "0");
    EXPECT_EQ(lua_text("applies"), "true");
    EXPECT_EQ(lua_text("empty_damage"), "nil");
    EXPECT_EQ(lua_text("empty_applies"), "nil");
    EXPECT_EQ(lua_text("no_cell"), "nil");
    EXPECT_TRUE(reported("atk.calc_damage tragical error"));
    EXPECT_TRUE(reported("atk.applicable tragical error"));
    EXPECT_EQ(enemy.block->count, 3);  // nothing was applied
    (void)fire;
}

// Leaving the inner block closes the scope while the global "kept" still holds the table. Reads
// then give nil, and the write to sdata is dropped without stopping the script.
TEST_F(AiTables, TablesKeptPastTheirDecisionAnswerNothing) {
    add_attack(me, "hit", {7});
    {
        arena_ai_scope_c scope;
        describe("kept");
        script("during = kept.par('speed') atks_during = type(kept.atks)");
    }
    EXPECT_EQ(lua_number("during"), 3.0);
    EXPECT_EQ(lua_text("atks_during"), "table");
    flush_reports();
    script("after = tostring((kept.par('speed'))) atks_after = tostring(kept.atks) kept.sdata.x = 'y'");
    EXPECT_EQ(lua_text("after"), "nil");
    EXPECT_EQ(lua_text("atks_after"), "nil");
    EXPECT_EQ(me.client->values.find_item("x"), nullptr);
    EXPECT_TRUE(reported("[computer player] a table of an earlier decision was used"));
    // A later decision does not revive them.
    arena_ai_scope_c later;
    script("later = tostring((kept.par('speed')))");
    EXPECT_EQ(lua_text("later"), "nil");
}

TEST_F(AiTables, AnswerValuesAsTextAndNumbers) {
    lua_State* L = session->lua.GetLuaStateMachine();
    struct case_s {
        const char* lua;
        const char* text;
        bool integer;
        std::int32_t number;
    };
    // Numbers are cut toward zero and held to the 32-bit range: -2.75 gives -2, 1e12 gives
    // 2147483647. Text counts by its leading digits, so '7x' is 7 and 'base' fails. The lowest
    // value is a subtraction because 2147483648 does not fit a 32-bit int literal.
    const case_s cases[] = {
        {"true", "true", true, 1},      {"false", "false", true, 0},   {"2.75", "2.75", true, 2},
        {"-2.75", "-2.75", true, -2},   {"1e12", "1e+12", true, 2147483647}, {"-1e12", "-1e+12", true, -2147483647 - 1},
        {"'7x'", "7x", true, 7},        {"'base'", "base", false, 0}, {"{}", "", false, 0},
        {"nil", "", false, 0},          {"0/0", "", true, 0},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.lua);
        ASSERT_EQ(luaL_dostring(L, (std::string("return ") + c.lua).c_str()), 0);
        std::unique_ptr<lua_BaseValue> value = lua_BaseValue::from_stack(L, -1);
        lua_settop(L, 0);
        // The text of a not-a-number varies between platforms, so only its integer is checked.
        if (std::string(c.lua) != "0/0") EXPECT_EQ(arena_ai_value_text(value.get()), c.text);
        // The odd start value shows that a failure writes too: 'base' must leave 0 here, not -99.
        std::int32_t n = -99;
        EXPECT_EQ(arena_ai_integer(value.get(), n), c.integer);
        EXPECT_EQ(n, c.number);
    }
    // A global called without arguments; a failure answers nothing.
    script("function answer() return 42 end function broken() error('no') end");
    std::unique_ptr<lua_BaseValue> answer = arena_ai_call_global(session->lua, "answer");
    EXPECT_EQ(arena_ai_value_text(answer.get()), "42");
    flush_reports();
    EXPECT_EQ(arena_ai_call_global(session->lua, "broken"), nullptr);
    EXPECT_TRUE(aitest::reported_prefix("Error executing lua function 'broken':\n"));
}

}  // namespace
