// The "Attack" set's unit queries through the real set: identity, side,
// stack, action points and moves, kind and state, and the guard without a
// run record.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_api.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/attacks/attack_lua_units.h"
#include "game/attacks/attack_respawn.h"
#include "game/core/module_config.h"
#include "platform/win/report.h"
#include "tests/game/attacks/moveattack_fixture.h"

namespace {

// Runs small Lua expressions against the "Attack" function set of a live session and compares the
// answers as text. The fixture builds one acting unit and a run record, and its helper pushes that
// record as the ATTACK context around a call, or leaves it out to exercise the guard. Message
// boxes arrive through a report hook in this global list, while the effects of setters are read
// straight from the unit's block. Units are addressed by number in the order they were made, so
// the acting unit is 1. Steps within a test build on each other, because several setters answer
// the value from before the change.
std::vector<std::string> g_units_boxes;

// Keeps only reports that begin with the 13 characters "message box: " and stores what follows
// them; other reports are dropped. It is a plain function handed over by address, which is why its
// results go to a global.
void units_test_report(int, const char* text, const char*, int, const char*) {
    if (std::strncmp(text, "message box: ", 13) == 0) g_units_boxes.emplace_back(text + 13);
}

// Adds the Lua session, the acting unit and its run record to the move-attack fixture.
class LuaUnitsTest : public matest::MoveAttackTest {
protected:
    void SetUp() override {
        MoveAttackTest::SetUp();
        // The set's warnings are remembered texts: none from an earlier test.
        GAchtungRecentTexts().clear();
        // The list is global and outlives a test, so it is emptied before the hook starts to fill
        // it.
        g_units_boxes.clear();
        platform::setReportHook(&units_test_report);
        attacks_install_respawn_spell_spirit();
        session->lua.init();
        // pack turns each result into text and joins them with commas: three numbers give "0,0,0",
        // a nil would give "nil". No result and a single empty string both come out as "". The
        // extra parentheses around select cut its list down to the one value at place i.
        ASSERT_EQ(luaL_dostring(session->lua.GetLuaStateMachine(),
                                "function pack(...) local s = {} for i = 1, select('#', ...) do "
                                "s[i] = tostring((select(i, ...))) end return table.concat(s, ',') end"),
                  0);
        // Side 1 on cell 33. As the first unit made it gets number 1, and units made inside a test
        // continue from 2.
        acting = unit(1, 33);
        // The record is built from the unit's client and the fixture's data, so it can only be
        // made once both exist.
        record = std::make_unique<attack_context_s>(acting.client, nullptr, data.get(), 1, nullptr, nullptr);
    }
    // Undoes the setup in reverse: the hook goes first, then the record, while the unit and data
    // it was built from are still there for the base class to take down.
    void TearDown() override {
        platform::setReportHook(nullptr);
        record.reset();
        MoveAttackTest::TearDown();
    }
    // The results of the call as text ("a,b"; "" for none), with the run
    // record pushed unless asked not to.
    std::string call(const std::string& expression, bool with_record = true) {
        lua_State* L = session->lua.GetLuaStateMachine();
        if (with_record) session->lua.push_context_ptr(lua_context_e::ATTACK, record.get());
        // Only the outermost function gets the "Attack." prefix here; a call nested in the
        // arguments has to spell it out itself.
        const std::string source = "result = pack(Attack." + expression + ")";
        const int failed = luaL_dostring(L, source.c_str());
        // The pop comes before the result is checked, so a failing script still leaves the context
        // stack balanced.
        if (with_record) session->lua.pop_context(lua_context_e::ATTACK);
        EXPECT_EQ(failed, 0) << source << ": " << (failed != 0 ? lua_tostring(L, -1) : "");
        // A failed run leaves its error message on the Lua stack. It is removed only after the
        // expectation above has printed it.
        if (failed != 0) lua_pop(L, 1);
        lua_getglobal(L, "result");
        // The exact type is tested because lua_isstring would also accept a number. The text is
        // copied before the pop, after which Lua may free it.
        std::string out = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "?";
        lua_pop(L, 1);
        return out;
    }

    matest::unit_s acting;
    std::unique_ptr<attack_context_s> record;
};

TEST_F(LuaUnitsTest, ActionPointsAreCappedAndMovesSetWithoutAnAnswer) {
    // The answer is the old value, 5. What was stored shows in the next call: 120 was cut to 88.
    EXPECT_EQ(call("act_ap(1, 120)"), "5");
    EXPECT_EQ(call("act_ap(1)"), "88");
    EXPECT_EQ(acting.block->movement_left, 88);
    // Again the old value is answered; the next call shows that 7.6 was stored as 8. Moves behave
    // differently: 4.9 is stored as 4 further down.
    EXPECT_EQ(call("act_ap(1, 7.6)"), "88");
    EXPECT_EQ(call("act_ap(0)"), "8");  // 0: the acting unit
    acting.block->state_flags |= 0x2u;  // hidden action points
    EXPECT_EQ(call("act_ap(1)"), "0");
    EXPECT_EQ(call("act_movesleft(1, 4.9)"), "");
    EXPECT_EQ(acting.block->moves_left, 4);
    EXPECT_EQ(call("act_movesleft(1)"), "4");
    EXPECT_EQ(call("act_movesleft(99)"), "");  // no unit: no answer
    EXPECT_EQ(call("act_ap(99, 3)"), "0");
}

TEST_F(LuaUnitsTest, RaceNamesAndTheRacelessUnit) {
    game_config().config_table().set_par(u"races", u"human,orc");
    matest::unit_s orc = unit(4, 35);
    // Races count from 0, so 1 picks "orc" from the list above.
    orc.block->race = 1;
    struct case_s {
        const char* expression;
        const char* expected;
    } cases[] = {
        {"act_race(1)", ""},           {"act_race(1, '')", "true"},    {"act_race(1, 'human')", "false"},
        {"act_race(2)", "orc"},        {"act_race(2, 'orc')", "true"}, {"act_race(2, '')", "false"},
        {"act_race(2, 5)", "false"},   {"act_race(9, '')", ""},        {"act_race()", ""},
    };
    for (const case_s& c : cases) EXPECT_EQ(call(c.expression), c.expected) << c.expression;
    orc.block->race = 7;  // past the list
    // With two names configured, index 7 names none, and the unit then matches the empty name just
    // as a raceless one does.
    EXPECT_EQ(call("act_race(2, '')"), "true");
}

TEST_F(LuaUnitsTest, WithoutARunRecordOnlyTheSideAsksQuietly) {
    // Without an argument the side is answered even with no record and no box appears. With a unit
    // number, as in the table below, the same function runs into the guard.
    EXPECT_EQ(call("act_belligerent()", false), "1");
    EXPECT_TRUE(g_units_boxes.empty());
    struct case_s {
        const char* expression;
        const char* expected;
    } cases[] = {
        {"act_uid(1)", "0"},   {"act_name(1)", ""},  {"act_level(1)", "-1"}, {"act_slot(1)", "-1"},
        {"act_size(1)", "0"},  {"act_hp(1, 3)", "0"}, {"act_human(1)", ""},   {"act_movesleft(1, 3)", ""},
        {"act_ap(1, 1)", "0"}, {"act_belligerent(1)", "0"}, {"act_get_center(1)", "0,0,0"},
    };
    for (const case_s& c : cases) {
        g_units_boxes.clear();
        EXPECT_EQ(call(c.expression, false), c.expected) << c.expression;
        // Comparing whole lists demands exactly one box per call, so a second complaint would fail
        // as well.
        EXPECT_EQ(g_units_boxes, std::vector<std::string>{"Error: Can't use \"Attack\" function set"}) << c.expression;
    }
    // Nothing was read or changed.
    EXPECT_EQ(acting.block->movement_left, 5);
    // act_hp(1, 3) in the table would have left 3 here had the guard let it through.
    EXPECT_EQ(acting.block->top_health, 10);
    // With the record the side is the run's.
    record->side = 4;
    // The unit itself is still on side 1, so the 4 can only come from the record.
    EXPECT_EQ(call("act_belligerent()"), "4");
}

TEST_F(LuaUnitsTest, SidesHumansAndNonHumans) {
    // These become units 2 to 5. The table shows sides 1 and 2 counted as human and 4, 8 and 16 as
    // non-human.
    matest::unit_s sides[] = {unit(2, 34), unit(4, 35), unit(8, 36), unit(16, 37)};
    (void)sides;
    struct case_s {
        const char* expression;
        const char* expected;
    } cases[] = {
        {"act_human(1)", "true"},     {"act_human(2)", "true"},     {"act_human(3)", "false"},
        {"act_human(4)", "false"},    {"act_human(5)", "false"},    {"act_nonhuman(1)", "false"},
        {"act_nonhuman(2)", "false"}, {"act_nonhuman(3)", "true"},  {"act_nonhuman(4)", "true"},
        {"act_nonhuman(5)", "true"},  {"act_human(77)", "false"},   {"act_human()", ""},
        {"act_ally(3)", "false"},     {"act_enemy(3)", "true"},     {"act_ally(1)", "true"},
        {"act_enemy(3, 4)", "false"}, {"act_attacker(1)", "true"},  {"act_attacker(3)", "false"},
        {"act_belligerent(3)", "4"},  {"act_equal(1, 0)", "true"},  {"act_equal(1, 3)", "false"},
    };
    for (const case_s& c : cases) EXPECT_EQ(call(c.expression), c.expected) << c.expression;
    // The acting unit on side 4 is still no non-human.
    acting.client->side = 4;
    // Unit 3 answered true on this same side 4 in the table, so the side alone does not decide.
    EXPECT_EQ(call("act_nonhuman(1)"), "false");
    EXPECT_EQ(call("act_nonhuman(0)"), "false");
}

TEST_F(LuaUnitsTest, PlacesStacksAndCorpses) {
    // The unit's own position differs from its cell's centre: the centre wins.
    acting.client->position[0] = 99.0f;
    // x, z, then the height.
    EXPECT_EQ(call("act_get_center(1)"), "7,5.1961522102356,0.5");
    // A table with a cell id addresses the unit standing there, here the same unit as number 1.
    EXPECT_EQ(call("act_get_center({cell = 33})"), "7,5.1961522102356,0.5");
    // A corpse on an empty cell: its first size.
    matest::unit_s dead = unit(1, -1);
    // Made with cell -1, this unit stands nowhere on the board and is found only through the
    // corpse list of cell 56.
    dead.block->initial_count = 7;
    cell(56)->corpses.push_back(dead.atom);
    EXPECT_EQ(call("act_size({cell = 56})"), "7");
    EXPECT_EQ(call("act_size({cell = 57})"), "0");
    cell(56)->corpses.clear();
    // Stack sizes, levels and slots.
    EXPECT_EQ(call("act_size(1, 4)"), "10");
    EXPECT_EQ(acting.block->count, 4);
    EXPECT_EQ(call("act_initsize(1, 12)"), "10");
    // The stack was set to 4 just above and its top health is 10, giving 40. The initial size of
    // 12 plays no part.
    EXPECT_EQ(call("act_totalhp(1)"), "40");
    EXPECT_EQ(call("act_slot(1, 300)"), "-1");
    EXPECT_EQ(acting.block->slot, 44);  // 300 keeps its low 8 bits
    EXPECT_EQ(call("act_slot(1, 200)"), "44");
    // The slot is read back as a signed 8-bit number: 200 - 256 = -56.
    EXPECT_EQ(call("act_slot(1)"), "-56");
    EXPECT_EQ(call("act_level(1, 3.9)"), "1");
    EXPECT_EQ(call("act_level(1)"), "3");
    EXPECT_EQ(call("act_count()"), "3");  // two units listed, plus 1
    // The edge value: only with an edge mask, low 4 bits.
    EXPECT_EQ(call("act_edge(1, 5)"), "0");
    acting.block->edge_word = 0x30000u;
    // 21 is 0x15, whose low 4 bits are 5. They land in bits 20 to 23, turning 0x30000 into
    // 0x530000. Unlike the size and slot setters, this one answers the new value.
    EXPECT_EQ(call("act_edge(1, 21)"), "5");
    EXPECT_EQ(acting.block->edge_word, 0x530000u);
    EXPECT_EQ(call("act_edge(1)"), "0");
}

TEST_F(LuaUnitsTest, IdentityKindAndState) {
    // The top bit is set so that a signed reading would show up as a negative number.
    acting.atom->set_uid(0x80000005u);
    acting.atom->set_name(servlib::str_c("knight"));
    EXPECT_EQ(call("act_uid(1)"), "2147483653");
    EXPECT_EQ(call("act_name(1)"), "knight");
    matest::unit_s trap = unit(0, 40, 0, CELL_ATOM_PAWN);
    struct case_s {
        const char* expression;
        const char* expected;
    } cases[] = {
        {"act_pawn(2)", "true"},       {"act_pawn(1)", "false"},        {"act_chesspiece(1)", "true"},
        {"act_chesspiece(2)", "false"}, {"act_takesdmg(1)", "true"},    {"act_temporary(1)", "false"},
        {"act_temporary(9)", ""},      {"act_ooc(1)", "false"},         {"act_is_thrower(1)", "false"},
        {"act_busy(1)", "false"},      {"act_need_cure(1)", "false"},   {"act_mt(1)", "0"},
        {"act_spells(1)", "0"},        {"act_get_current_attack(1)", "0"}, {"act_get_current_attack(9)", "-1"},
        {"act_hp(1)", "10"},             {"act_dir()", ""},
    };
    for (const case_s& c : cases) EXPECT_EQ(call(c.expression), c.expected) << c.expression;
    // The low three bits are read as a signed number: 6 - 8 = -2. The assignment replaces the
    // whole word, so flags set by the fixture are lost too, and act_takesdmg turns false below.
    acting.block->unit_flags = 0x6u | 0x40u | 0x100u;  // movement type 6 (-2), temporary, out of control
    acting.block->state_flags |= STATE_THROWER;
    acting.block->top_health = 4;
    EXPECT_EQ(call("act_mt(1)"), "-2");
    EXPECT_EQ(call("act_temporary(1)"), "true");
    EXPECT_EQ(call("act_ooc(1)"), "true");
    EXPECT_EQ(call("act_is_thrower(1)"), "true");
    EXPECT_EQ(call("act_takesdmg(1)"), "false");
    EXPECT_EQ(call("act_need_cure(1)"), "true");
    acting.block->params[PARAM_MORAL].base = 9;
    EXPECT_EQ(call("act_moral(1)"), "0");  // temporary
    // Replacing the word drops the temporary flag, and the base of 9 set above now answers as 5
    // instead of 0.
    acting.block->unit_flags = 0x20u;
    EXPECT_EQ(call("act_moral(1)"), "5");
    // act_hp sets through its deferred change: at once without a delay.
    EXPECT_EQ(call("act_hp(1, 7)"), "4");
    EXPECT_EQ(acting.block->top_health, 7);
    // With a delay of 0.5 the health stays at 7 for now. The change waits as an event, and the
    // record's latest event time moves to 0.5.
    EXPECT_EQ(call("act_hp(1, 2, 0.5)"), "7");
    EXPECT_EQ(acting.block->top_health, 7);
    EXPECT_FLOAT_EQ(record->latest_event_time, 0.5f);
    // Exactly one event is running: the immediate change to 7 left none behind.
    EXPECT_EQ(arena->running_events.size(), 1u);
    (void)trap;
}

TEST_F(LuaUnitsTest, ArmourAndTransformation) {
    matest::unit_s plate = unit(0, 40, 0, CELL_ATOM_PAWN);
    auto* piece = dynamic_cast<client_chesspiece_c*>(acting.client);
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ(call("act_get_armour(1)"), "");  // no armour: no answer
    piece->armour.set_target(plate.atom);
    // The armour comes back as a reference that other functions accept in place of a unit number;
    // it is compared with unit 2, the plate.
    EXPECT_EQ(call("act_equal(Attack.act_get_armour(1), 2)"), "true");
    EXPECT_EQ(call("act_equal(Attack.act_get_armour(1), 1)"), "false");
    EXPECT_EQ(call("act_get_armour(2)"), "");  // a pawn is no battle piece
    EXPECT_EQ(call("act_get_armour(9)"), "");
    EXPECT_EQ(call("act_get_armour(1)", false), "");
    piece->armour.set_target(nullptr);

    struct case_s {
        const char* list;
        const char* expected;
    } cases[] = {{"", "false"}, {"dragon", "true"}, {"dragon,wyrm", "true"}};
    // A list with at least one name is enough for true; an empty one gives false.
    for (const case_s& c : cases) {
        acting.block->transformto = c.list;
        EXPECT_EQ(call("act_cantransform(1)"), c.expected) << c.list;
    }
    EXPECT_EQ(call("act_cantransform(9)"), "false");
}

TEST_F(LuaUnitsTest, EveryUnitQueryParameterAndSpellFunctionHasABody) {
    // A name without a body stays nil in the set (and init lists it).
    const char* names[] = {
        "act_ally", "act_ap", "act_applicable", "act_apply_dmg_spell", "act_apply_dmgmax_spell",
        "act_apply_dmgmin_spell", "act_apply_par_spell", "act_apply_res_spell", "act_apply_spell_begin",
        "act_apply_spell_end", "act_attach_dmg_modificator_to_throw_attacks", "act_attach_modificator",
        "act_attach_modificator_res", "act_attacker", "act_belligerent", "act_busy", "act_cantransform",
        "act_chesspiece", "act_count", "act_del_modificator", "act_del_spell", "act_dir", "act_edge",
        "act_enemy", "act_equal", "act_exp", "act_feature", "act_get_armour", "act_get_center",
        "act_get_current_attack", "act_get_dmg_max", "act_get_dmg_min", "act_get_par", "act_get_res",
        "act_hp", "act_human", "act_initsize", "act_is_spell", "act_is_thrower", "act_leadership",
        "act_level", "act_moral", "act_movesleft", "act_mt", "act_name", "act_need_cure", "act_nonhuman",
        "act_ooc", "act_pawn", "act_race", "act_set_mind_immun_feature", "act_set_par", "act_size",
        "act_slot", "act_spell_count", "act_spell_dod", "act_spell_duration", "act_spell_name",
        "act_spell_param", "act_spells", "act_takesdmg", "act_temporary", "act_totalhp", "act_uid",
        "act_update_init_pars",
    };
    std::string missing;
    for (const char* name : names) {
        // type() answers "nil" for an absent name instead of raising an error, and since nothing
        // is called, no run record is needed.
        const std::string probe = std::string("probe = type(Attack.") + name + ")";
        lua_State* L = session->lua.GetLuaStateMachine();
        ASSERT_EQ(luaL_dostring(L, probe.c_str()), 0);
        lua_getglobal(L, "probe");
        // Names are gathered rather than failing at the first, so one run reports all that are
        // absent.
        if (std::strcmp(lua_tostring(L, -1), "function") != 0) missing += std::string(" ") + name;
        lua_pop(L, 1);
    }
    EXPECT_EQ(missing, "");
    // Ties the list to its length: adding or dropping a name above means changing this number too.
    EXPECT_EQ(sizeof names / sizeof names[0], 65u);
}

}  // namespace
