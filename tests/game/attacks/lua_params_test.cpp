// The "Attack" set's parameter, modificator and feature functions through
// the real set.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_api.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/chesscell.h"
#include "game/attacks/attack_lua_units.h"
#include "game/attacks/attack_respawn.h"
#include "game/attacks/attack_throw.h"
#include "tests/game/attacks/moveattack_fixture.h"

namespace {

// Evaluates Lua expressions on the real Attack set and checks both the values they return and what
// they leave in the unit's block. Each expression goes through call(), which makes the attack
// record the current context, runs the text as a Lua chunk and hands back all results as one
// comma-separated string. Scripts address units by number: 1 is the unit made in SetUp, and units
// a test adds follow in the order they are made. Parameter, resistance and damage queries return a
// pair, the value with its modificators and then the base value.
class LuaParamsTest : public matest::MoveAttackTest {
protected:
    void SetUp() override {
        MoveAttackTest::SetUp();
        // The set's warnings are remembered texts: none from an earlier test.
        GAchtungRecentTexts().clear();
        attacks_install_respawn_spell_spirit();
        session->lua.init();
        // Joins any number of results into one text, so 6 and 5 become "6,5" and a function
        // without results gives "". Counting with select('#') keeps nil results, which would show
        // up as "nil", and the extra parentheses cut each select down to a single value.
        ASSERT_EQ(luaL_dostring(session->lua.GetLuaStateMachine(),
                                "function pack(...) local s = {} for i = 1, select('#', ...) do "
                                "s[i] = tostring((select(i, ...))) end return table.concat(s, ',') end"),
                  0);
        u = unit(1, 33, 5);
        u.block->params[PARAM_SPEED].base = 5;
        record = std::make_unique<attack_context_s>(u.client, nullptr, data.get(), 1, nullptr, nullptr);
    }
    void TearDown() override {
        // The record was built from the unit's client and the battle data, so it goes before the
        // base fixture is taken down; as a plain member it would live on until after TearDown.
        record.reset();
        MoveAttackTest::TearDown();
    }
    std::string call(const std::string& expression) {
        lua_State* L = session->lua.GetLuaStateMachine();
        session->lua.push_context_ptr(lua_context_e::ATTACK, record.get());
        const std::string source = "result = pack(Attack." + expression + ")";
        const int failed = luaL_dostring(L, source.c_str());
        // Popped before the outcome is examined, so a failing script leaves the context stack
        // balanced too. The error text stays on the Lua stack until it has been reported, then it
        // is popped.
        session->lua.pop_context(lua_context_e::ATTACK);
        EXPECT_EQ(failed, 0) << source << ": " << (failed != 0 ? lua_tostring(L, -1) : "");
        if (failed != 0) lua_pop(L, 1);
        lua_getglobal(L, "result");
        // pack always yields a string, so "?" means that result was never set.
        std::string out = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "?";
        lua_pop(L, 1);
        return out;
    }
    const param_modificator_s* node(const char* name) const {
        // Detached modificators are passed over, so null means "not in effect" and not necessarily
        // "not in the list".
        for (const param_modificator_s* n : u.block->modificators)
            if (n->attached && std::strcmp(n->name, name) == 0) return n;
        return nullptr;
    }

    matest::unit_s u;
    std::unique_ptr<attack_context_s> record;
};

TEST_F(LuaParamsTest, ASpeedModificatorWithDefaultsRaisesTheActionPoints) {
    EXPECT_EQ(call("act_attach_modificator(1, 'speed', 'haste')"), "");
    const param_modificator_s* haste = node("haste");
    ASSERT_NE(haste, nullptr);
    EXPECT_EQ(haste->flat, 1);
    EXPECT_EQ(haste->duration, -100);
    EXPECT_EQ(haste->group, 0);
    // Base 5 plus the default bonus of 1 gives 6, and the action points rise by the same 1.
    EXPECT_EQ(call("act_get_par(1, 'speed')"), "6,5");
    EXPECT_EQ(u.block->movement_left, 6);
    // A duration of 0 is no limit either; other parameters leave the points.
    EXPECT_EQ(call("act_attach_modificator(1, 'attack', 'rage', 3, 0, 0, 0, false, 2)"), "");
    ASSERT_NE(node("rage"), nullptr);
    EXPECT_EQ(node("rage")->duration, -100);
    EXPECT_EQ(node("rage")->flat, 3);
    EXPECT_EQ(node("rage")->group, 2);
    EXPECT_EQ(u.block->movement_left, 6);
    // Removing the speed bonus takes the point back, never below 1.
    u.block->movement_left = 1;
    // Taking the point back would leave 1 - 1 = 0, so the lower limit applies.
    EXPECT_EQ(call("act_del_modificator(1, 'haste')"), "");
    EXPECT_EQ(node("haste"), nullptr);
    EXPECT_EQ(u.block->movement_left, 1);
    // Names are cut at 63 characters.
    EXPECT_EQ(call("act_attach_modificator(1, 'krit', string.rep('n', 80))"), "");
    EXPECT_NE(node(std::string(63, 'n').c_str()), nullptr);
}

TEST_F(LuaParamsTest, PrefixRemovalTakesEverySpellEffect) {
    aa_attack_throw_c* thrown = nullptr;
    {
        auto f = attacktest::folder("shot", {});
        attacktest::add_damage(*f, {{"physical", "2"}});
        u.block->attacks.push_back(std::make_unique<aa_attack_throw_c>(u.client, f.get()));
        thrown = static_cast<aa_attack_throw_c*>(u.block->attacks.back().get());
        // The damage queries answer for a base attack only; without this flag act_get_dmg_min
        // would have nothing to report.
        thrown->flags |= ATTACK_BASE_ATTACK;
    }
    call("act_attach_modificator(1, 'attack', 'bless@par@attack', 2)");
    call("act_attach_modificator_res(1, 'physical', 'bless@res@physical', 10)");
    call("act_attach_dmg_modificator_to_throw_attacks(1, 'physical', 'bless@dmg@physical', 4)");
    call("act_attach_modificator(1, 'defense', 'blessing', 1)");
    const std::size_t index = u.block->attacks.size() - 1;
    // The damage bonus is attached per attack, and the name ends in the attack's index in the
    // block's list, here that of the throw just added. Building the digit from '0' works for
    // indices up to 9.
    const std::string min_name = "bless@dmg@physical.min#" + std::string(1, static_cast<char>('0' + index));
    ASSERT_NE(node(min_name.c_str()), nullptr);
    // The throw's fixed damage of 2 plus the bonus of 4, on both the lower and the upper bound.
    EXPECT_EQ(thrown->get_min_damage(0), 6);
    EXPECT_EQ(thrown->get_max_damage(0), 6);
    EXPECT_EQ(call("act_get_dmg_min(1, 'physical')"), "6,2");
    EXPECT_EQ(call("act_get_res(1, 'physical')"), "10,0");
    // Exact: nothing is named just "bless".
    call("act_del_modificator(1, 'bless')");
    // One node each for attack, resistance and defense, and two for the damage bonus, minimum and
    // maximum. Removing the prefix "bless@" then takes four of them; "blessing" stays because it
    // lacks the "@".
    EXPECT_EQ(u.block->modificators.size(), 5u);
    call("act_del_modificator(1, 'bless@', true)");
    EXPECT_EQ(u.block->modificators.size(), 1u);
    EXPECT_NE(node("blessing"), nullptr);
    EXPECT_EQ(thrown->get_min_damage(0), 2);
    EXPECT_EQ(call("act_get_res(1, 'physical')"), "0,0");
}

TEST_F(LuaParamsTest, ValuesAreReadAndSetWithTheirLimits) {
    // The fraction is dropped, not rounded, and setting health also moves the remembered maximum.
    EXPECT_EQ(call("act_set_par(1, 'health', 35.9)"), "");
    EXPECT_EQ(u.block->params[PARAM_HEALTH].base, 35);
    EXPECT_EQ(u.block->remembered_max_health, 35);
    EXPECT_EQ(call("act_get_par(1, 'health')"), "35,35");
    // A resistance of 150 is read back as 100, while the base in second place stays 0.
    call("act_attach_modificator_res(1, 'physical', 'stone', 150)");
    EXPECT_EQ(call("act_get_res(1, 'physical')"), "100,0");
    EXPECT_EQ(call("act_get_par(1)"), "0,0");
    EXPECT_EQ(call("act_get_par(42, 'speed')"), "0,0");
    EXPECT_EQ(call("act_get_dmg_max(1, 'physical')"), "0,0");  // no base attack
    // Unknown names warn and change nothing.
    worldtest::warnings().clear();
    EXPECT_EQ(call("act_get_par(1, 'gilford')"), "0,0");
    EXPECT_TRUE(worldtest::world_warned_with("Unknown parameter of unit: gilford"));
    call("act_set_par(1, 'nosuch', 4)");
    call("act_attach_modificator(1, 'nosuch2', 'x')");
    EXPECT_TRUE(worldtest::world_warned_with("Unknown parameter of unit: nosuch2"));
    EXPECT_EQ(node("x"), nullptr);
    call("act_set_par(1, 'speed', 'fast')");  // no number: nothing
    EXPECT_EQ(u.block->params[PARAM_SPEED].base, 5);
}

TEST_F(LuaParamsTest, AParameterNameIsTheScriptsWholeTextUpToItsFirstZero) {
    // The parameters get different values (5, 7 and 1), so a name resolved to the wrong one shows
    // in the result.
    u.block->params[PARAM_KRIT].base = 7;
    u.block->params[PARAM_HITBACKPROTECT].base = 1;
    struct case_s {
        const char* argument;  // Lua source of the name argument
        const char* result;
        const char* warning;  // null: none
    };
    // The doubled backslash leaves the escape to Lua: the C++ text holds no zero byte and passes
    // whole through c_str(), and the zero appears only once Lua reads the literal.
    const case_s cases[] = {
        {"'speed'", "5,5", nullptr},
        {"'krit'", "7,7", nullptr},
        {"'hitbackprotect'", "1,1", nullptr},
        // A text with a zero names what comes before it, as a C text would.
        {"'speed\\0tail'", "5,5", nullptr},
        {"'spee'", "0,0", "Unknown parameter of unit: spee"},
        {"'speedy'", "0,0", "Unknown parameter of unit: speedy"},
        // A number is no name (Lua would turn it into a text).
        {"5", "0,0", "Unknown parameter of unit: "},
    };
    for (const case_s& c : cases) {
        // Emptied each round, because the good names are checked for having caused no warning at
        // all.
        worldtest::warnings().clear();
        EXPECT_EQ(call(std::string("act_get_par(1, ") + c.argument + ")"), c.result) << c.argument;
        if (c.warning != nullptr)
            EXPECT_TRUE(worldtest::world_warned_with(c.warning)) << c.argument;
        else
            EXPECT_TRUE(worldtest::warnings().empty()) << c.argument;
    }
}

TEST_F(LuaParamsTest, FeaturesAndWhatTheAttackMayTarget) {
    matest::unit_s undead = unit(4, 35);
    undead.block->features.resize(1);
    undead.block->features.bytes()[0] = 0x1;  // "undead"
    matest::unit_s gilford = unit(4, 36);
    gilford.atom->set_name(servlib::str_c("gilford"));
    // In phase 1 this unit cannot be targeted and counts as having "magic_immunitet"; the end of
    // the test switches to phase 2, where it becomes a valid target.
    gilford.client->values.add(new servlib::storage_int_c("giford_phase", 1));
    attacktest::probe_attack_c plain(u.client, nullptr);
    // The folder is a temporary that dies at the end of this statement, so an attack has to take
    // its feature lists while it is constructed. "features" admits only units that have the
    // feature, "nfeatures" only those that lack it.
    attacktest::probe_attack_c holy(u.client, attacktest::folder("holy", {{"features", "undead"}}).get());
    attacktest::probe_attack_c living(u.client, attacktest::folder("living", {{"nfeatures", "undead"}}).get());
    struct case_s {
        aa_attack_c* attack;
        const char* expression;
        const char* expected;
    } cases[] = {
        {&plain, "act_applicable(1)", "true"},   {&plain, "act_applicable(2)", "true"},
        {&holy, "act_applicable(1)", "false"},   {&holy, "act_applicable(2)", "true"},
        {&living, "act_applicable(1)", "true"},  {&living, "act_applicable(2)", "false"},
        {&plain, "act_applicable(3)", "false"},  {&plain, "act_applicable({cell = 50})", "false"},
        {&plain, "act_feature(2, 'undead')", "true"}, {&plain, "act_feature(1, 'undead,eyeless')", "false"},
        {&plain, "act_feature(3, 'magic_immunitet')", "true"}, {&plain, "act_feature(9, 'undead')", "false"},
    };
    for (const case_s& c : cases) {
        // act_applicable judges by the attack in the record, so swapping it here changes the
        // answer for the same unit.
        record->attack = c.attack;
        EXPECT_EQ(call(c.expression), c.expected) << c.expression;
    }
    // Cleared first so that the old phase is not left beside the new one under the same name.
    gilford.client->values.clear();
    gilford.client->values.add(new servlib::storage_int_c("giford_phase", 2));
    record->attack = &plain;
    EXPECT_EQ(call("act_applicable(3)"), "true");
    // The mind-immunity bit grows the set to two bytes.
    EXPECT_EQ(call("act_set_mind_immun_feature(1)"), "true");
    ASSERT_GE(u.block->features.size(), 2u);
    // The bit is the lowest of the second byte, which a set of one byte could not hold.
    EXPECT_EQ(u.block->features.bytes()[1], 0x1);
    // A missing unit yields no result at all, not false.
    EXPECT_EQ(call("act_set_mind_immun_feature(99)"), "");
}

}  // namespace
