// The "Attack" set's spells on a unit through the real set: the bracket,
// its effects and action points, and the spell list's queries and edits.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_api.h"
#include "game/arena/arena_attack_context.h"
#include "game/attacks/attack_respawn.h"
#include "tests/game/arena/item_templates_fixture.h"
#include "tests/game/attacks/moveattack_fixture.h"

namespace {

// Drives the spell functions of the Attack set through Lua and compares their results with the
// unit's spell list, modificators and action points. act_apply_spell_begin opens a bracket for one
// unit and one spell, the act_apply_..._spell functions attach effects to that spell, and
// act_apply_spell_end closes it and settles the action points. The bracket lives in the attack
// record, which every call() pushes again, so it stays open across separate Lua chunks. Effects
// carry the spell's name in front, and deleting the spell removes them with it.
class LuaSpellsTest : public matest::MoveAttackTest {
protected:
    void SetUp() override {
        MoveAttackTest::SetUp();
        // The set's warnings are remembered texts: none from an earlier test.
        GAchtungRecentTexts().clear();
        attacks_install_respawn_spell_spirit();
        session->lua.init();
        ASSERT_EQ(luaL_dostring(session->lua.GetLuaStateMachine(),
                                "function pack(...) local s = {} for i = 1, select('#', ...) do "
                                "s[i] = tostring((select(i, ...))) end return table.concat(s, ',') end"),
                  0);
        // Only names registered here can be opened as spells; any other makes
        // act_apply_spell_begin return false with a warning.
        for (const char* name : {"spell_haste", "spell_curse", "totem_fire", "spell_shield"})
            templates.items[name] = spell(name);
        u = unit(1, 33, 5);
        u.block->params[PARAM_SPEED].base = 5;
        record = std::make_unique<attack_context_s>(u.client, nullptr, data.get(), 1, nullptr, nullptr);
    }
    void TearDown() override {
        // Released ahead of the base fixture, since it was built from the unit's client and the
        // battle data.
        record.reset();
        MoveAttackTest::TearDown();
    }
    std::string call(const std::string& expression) {
        lua_State* L = session->lua.GetLuaStateMachine();
        // The same record is pushed for each expression, which is what carries an open bracket
        // from one call to the next.
        session->lua.push_context_ptr(lua_context_e::ATTACK, record.get());
        const std::string source = "result = pack(Attack." + expression + ")";
        const int failed = luaL_dostring(L, source.c_str());
        session->lua.pop_context(lua_context_e::ATTACK);
        EXPECT_EQ(failed, 0) << source << ": " << (failed != 0 ? lua_tostring(L, -1) : "");
        if (failed != 0) lua_pop(L, 1);
        lua_getglobal(L, "result");
        std::string out = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "?";
        lua_pop(L, 1);
        return out;
    }
    // Names in list order, so a comparison covers the order and duplicates as well as presence.
    std::vector<std::string> spell_names() const {
        std::vector<std::string> out;
        for (const auto& e : u.block->spells) out.emplace_back(e->spell->name().c_str());
        return out;
    }

    itemtest::templates_c templates;
    matest::unit_s u;
    std::unique_ptr<attack_context_s> record;
};

TEST_F(LuaSpellsTest, ActionPointsFollowTheSpeedOnlyWhenTheBracketCloses) {
    EXPECT_EQ(call("act_apply_spell_begin(1, 'spell_haste', 3, false)"), "true");
    EXPECT_EQ(call("act_apply_par_spell('speed', 2)"), "true");
    // The bonus counts at once, 5 + 2 = 7, but the action points stay at 5 until the bracket
    // closes and adds the same 2.
    EXPECT_EQ(call("act_get_par(1, 'speed')"), "7,5");
    EXPECT_EQ(u.block->movement_left, 5);
    EXPECT_EQ(call("act_apply_spell_end()"), "");
    EXPECT_EQ(u.block->movement_left, 7);
    // An empty name in the record is the sign that no bracket is open.
    EXPECT_TRUE(record->spell_bracket_name.empty());
    // The effect is named after the spell and goes with it.
    EXPECT_TRUE(u.block->has_modificator("spell_haste@par@speed"));
    EXPECT_EQ(call("act_del_spell(1, 'spell_haste')"), "true");
    EXPECT_FALSE(u.block->has_modificator("spell_haste@par@speed"));
    EXPECT_EQ(call("act_get_par(1, 'speed')"), "5,5");
    EXPECT_EQ(u.block->movement_left, 5);  // the gap to the speed is kept
    EXPECT_TRUE(spell_names().empty());
}

TEST_F(LuaSpellsTest, TheSameSpellTwiceKeepsOneEntryWithTheSecondValues) {
    call("act_apply_spell_begin(1, 'spell_curse', 3, false)");
    call("act_apply_spell_end()");
    // The second opening overwrites the entry instead of adding another. The duration is rounded
    // to the nearest whole number, 5.6 to 6, and the flag is stored as 1.
    call("act_apply_spell_begin(1, 'spell_curse', 5.6, true)");
    call("act_apply_spell_end()");
    ASSERT_EQ(spell_names(), std::vector<std::string>{"spell_curse"});
    EXPECT_EQ(u.block->spells[0]->duration, 6);
    EXPECT_EQ(u.block->spells[0]->dod, 1);
    // With a value given, the function returns the old one and then stores the new: 6 comes back
    // here, and the next query reads 2. act_spell_dod works the same way.
    EXPECT_EQ(call("act_spell_duration(1, 'spell_curse', 2)"), "6");
    EXPECT_EQ(call("act_spell_duration(1, 'spell_curse')"), "2");
    EXPECT_EQ(call("act_spell_dod(1, 'spell_curse', false)"), "true");
    EXPECT_EQ(call("act_spell_dod(1, 'spell_curse')"), "false");
    // A spell the unit does not have gives 0, whereas leaving out the name gives no result at all.
    EXPECT_EQ(call("act_spell_duration(1, 'spell_nosuch')"), "0");
    EXPECT_EQ(call("act_spell_dod(1)"), "");
    EXPECT_EQ(call("act_is_spell(1, 'spell_curse')"), "true");
    EXPECT_EQ(call("act_is_spell(1, 'spell_haste')"), "false");
    // Several keys and values can be set in one call. The last key has no partner and is not
    // stored, so asking for it later returns nothing; a single key on its own is a query.
    EXPECT_EQ(call("act_spell_param(1, 'spell_curse', 'k', 'v', 'n', 3, 'odd')"), "");
    EXPECT_EQ(call("act_spell_param(1, 'spell_curse', 'k')"), "v");
    EXPECT_EQ(call("act_spell_param(1, 'spell_curse', 'n')"), "3");
    EXPECT_EQ(call("act_spell_param(1, 'spell_curse', 'odd')"), "");
    EXPECT_EQ(call("act_spell_param(1, 'spell_nosuch', 'k')"), "");
    // An unknown spell or a missing unit opens nothing.
    worldtest::warnings().clear();
    EXPECT_EQ(call("act_apply_spell_begin(1, 'spell_nosuch', 3, false)"), "false");
    EXPECT_TRUE(worldtest::world_warned_with("[attack script act_apply_spell_begin] spell_nosuch spell not found"));
    EXPECT_EQ(call("act_apply_spell_begin(77, 'spell_curse', 3, false)"), "false");
    // The fourth argument is required: without it nothing opens, although the unit and the spell
    // are both known.
    EXPECT_EQ(call("act_apply_spell_begin(1, 'spell_curse', 3)"), "false");
    EXPECT_EQ(spell_names(), std::vector<std::string>{"spell_curse"});
}

TEST_F(LuaSpellsTest, DeletingEverySpellKeepsTheTotems) {
    for (const char* name : {"spell_curse", "totem_fire", "spell_shield"}) {
        call(std::string("act_apply_spell_begin(1, '") + name + "', -100, false)");
        call("act_apply_res_spell('physical', 20)");
        call("act_apply_spell_end()");
    }
    EXPECT_EQ(call("act_spell_count(1)"), "3");
    // Three spells of 20 each add up to 60. After the deletion only the totem's 20 is left, so the
    // other two took their effects with them.
    EXPECT_EQ(call("act_get_res(1, 'physical')"), "60,0");
    EXPECT_EQ(call("act_del_spell(1)"), "true");
    EXPECT_EQ(spell_names(), std::vector<std::string>{"totem_fire"});
    EXPECT_EQ(call("act_get_res(1, 'physical')"), "20,0");
    EXPECT_EQ(call("act_del_spell(42)"), "false");
}

TEST_F(LuaSpellsTest, SpellNamesByIndexAndTheRangeReport) {
    call("act_apply_spell_begin(1, 'spell_curse', 2, false)");
    // Opened while the first bracket is still open. Both spells are listed afterwards, because the
    // entry is made on opening and does not wait for the end.
    call("act_apply_spell_begin(1, 'spell_shield', 2, false)");
    call("act_apply_spell_end()");
    EXPECT_EQ(call("act_spell_name(1, 0)"), "spell_curse");
    // A fractional index is accepted, and 1.2 selects entry 1.
    EXPECT_EQ(call("act_spell_name(1, 1.2)"), "spell_shield");
    // A separate store of remembered texts from the one SetUp empties, so it is cleared here
    // before the range report is expected.
    DAchtungRecentTexts().clear();
    worldtest::warnings().clear();
    EXPECT_EQ(call("act_spell_name(1, 2)"), "");
    EXPECT_TRUE(worldtest::world_warned_with("[spell_get_name]: index out of range"));
    // A negative index, a missing unit and a missing index all give no result, like an index past
    // the end.
    EXPECT_EQ(call("act_spell_name(1, -1)"), "");
    EXPECT_EQ(call("act_spell_name(9, 0)"), "");
    EXPECT_EQ(call("act_spell_name(1)"), "");
}

TEST_F(LuaSpellsTest, EffectsWithoutABracketAreReportedInTurn) {
    worldtest::warnings().clear();
    for (const char* function : {"act_apply_par_spell('speed', 1)", "act_apply_dmg_spell('physical', 1)",
                                 "act_apply_dmgmin_spell('physical', 1)", "act_apply_dmgmax_spell('physical', 1)",
                                 "act_apply_res_spell('physical', 1)"})
        EXPECT_EQ(call(function), "false") << function;
    // Other warnings are filtered out, and the rest are kept in the order they were raised, so the
    // comparison below also checks that each call reported under its own name.
    std::vector<std::string> missed;
    for (const std::string& w : worldtest::warnings())
        if (w.find("missed \"act_apply_spell_begin\"?") != std::string::npos) missed.push_back(w);
    const char* expected[] = {"act_apply_par_spell", "act_apply_dmg_spell", "act_apply_dmgmin_spell",
                              "act_apply_dmgmax_spell", "act_apply_res_spell"};
    // Must stop the test on a mismatch, since the loop below indexes five entries.
    ASSERT_EQ(missed.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_NE(missed[i].find(std::string("[attack script ") + expected[i] + "] missed"), std::string::npos) << missed[i];
    // Without arguments: false and no report.
    worldtest::warnings().clear();
    EXPECT_EQ(call("act_apply_par_spell()"), "false");
    EXPECT_FALSE(worldtest::world_warned_with("missed"));
    // An unknown parameter inside a bracket.
    call("act_apply_spell_begin(1, 'spell_curse', 2, false)");
    // Here the bracket is open, so the false comes from the parameter name alone.
    EXPECT_EQ(call("act_apply_par_spell('nosuch', 1)"), "false");
    EXPECT_TRUE(worldtest::world_warned_with("Unknown parameter of unit: nosuch"));
}

}  // namespace
