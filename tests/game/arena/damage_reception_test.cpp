/*
 * Runs the damage hooks and the ending of spells on a real arena unit with a real Lua state. The
 * fixture builds a small arena, a chess piece with logic params, and a session through which the
 * core hands out the Lua state and the current location. Tests add spells, modificators and
 * scripts, cause damage or end turns, and then read Lua globals, the unit's spell counters and the
 * depths of the Lua contexts. The objects hold bare pointers to one another, so the order of
 * building and tearing down matters.
 */
#include "game/arena/damage_reception.h"

#include "game/arena/arena_attack.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"
#include "game/army/item_builder.h"
#include "game/core/achtung.h"
#include "game/core/module_config.h"
#include "game/core/session_port.h"
#include "game/logic/lua_funcset.h"

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "tests/engine/qvt/kernel/expect_fatal.h"
#include "tests/engine/qvt/lua/lua_fixture.h"
#include "tests/game/arena/attack_fixture.h"
#include "tests/game/arena/board_fixture.h"
#include "tests/game/location/world_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Tests reach into the members directly. The location is a bare pointer to an arena owned by the
// fixture, and setting it to null puts the unit off an arena.
struct ReceptionSession final : session_port_c {
    lua_funcset_c* lua_state() override { return &lua; }
    game_location_c* current_location() const override { return location; }
    lua_funcset_c lua;
    game_location_c* location = nullptr;
};

// Being a base class of the fixture, this fills in the resistance list before SetUp() runs, and so
// before the logic params are created. The table is cleared after a test, but a new fixture object
// is made for the next one and sets it again.
struct ReceptionConfig {
    ReceptionConfig() { game_config().config_table().set_par(u"resistances", u"physical"); }
};

// The type, "bonus" or "penalty", decides which of the unit's two spell counters the spell is
// counted in. With a null onremove the key is left out altogether, which is a different case from
// naming a function that does not exist. The caller owns the result, as add_spell() is given a
// bare pointer.
std::unique_ptr<item_builder_c> damage_spell(const char* name, const char* type, const char* onremove) {
    std::string text = "category=s\nprofit=2\nparams {\ntype=" + std::string(type) + "\n}\n";
    if (onremove != nullptr) text += "onremove=" + std::string(onremove) + "\n";
    servlib::block_par_c block;
    block.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false);
    return std::make_unique<item_builder_c>(name, &block);
}

class DamageReception : public worldtest::WorldTest, private ReceptionConfig {
protected:
    // The session pointer is saved before ownership moves to the core. The arena must exist before
    // the session can point to it, and the unit before its params, which are built for that unit
    // and then attached to it.
    void SetUp() override {
        WorldTest::SetUp();
        auto made = std::make_unique<ReceptionSession>();
        session = made.get();
        core->session = std::move(made);
        session->lua.init();
        boardtest::grid_s g;
        g.rows = 2;
        g.columns = 3;
        arena = boardtest::make_arena(g);
        session->location = arena.get();
        atom = atoms.make(CELL_ATOM_CHESSPIECE, 0, 1);
        unit = dynamic_cast<client_arena_actor_c*>(atom->client());
        block = std::make_unique<arena_actor_logic_params_s>(unit);
        block->load(12, nullptr, 5, 1, false, "imp");
        unit->logic_params = block.get();
    }
    // The unit's bare pointer is cleared before the params it points to are freed, and the atoms
    // go before the arena. The base class, set up first, is torn down last.
    void TearDown() override {
        unit->logic_params = nullptr;
        block.reset();
        atoms.clear();
        arena.reset();
        core->session.reset();
        game_config().config_table().clear();
        WorldTest::TearDown();
    }
    // Packs the four depths into one number, two decimal digits for each: depths 1, 0, 2 and 0
    // give 1000200. Equal numbers before and after a call show that every context pushed was
    // popped again, as long as no depth reaches 100.
    std::size_t lua_depths() const {
        std::size_t sum = 0;
        for (auto s : {lua_context_e::PARAM_BLOCK, lua_context_e::AU, lua_context_e::LOGIC, lua_context_e::ATTACK})
            sum = sum * 100 + session->lua.depth(s);
        return sum;
    }

    ReceptionSession* session = nullptr;
    std::unique_ptr<game_location_arena_c> arena;
    boardtest::atoms_c atoms;
    atom_c* atom = nullptr;
    client_arena_actor_c* unit = nullptr;
    std::unique_ptr<arena_actor_logic_params_s> block;
};

}  // namespace

// The unit's own script runs first, then the common hook, then the attacker's script. The side
// passed in reaches the unit's script as 4, while the attacker's script gets nil for it.
TEST_F(DamageReception, HooksRunInOrderAndTheLaterEndCounts) {
    luatest::Run(session->lua,
                 "calls = ''\n"
                 "function own_hit(s, h, k, side) calls = calls .. 'own' .. tostring(side) .. ' ' end\n"
                 "function ondamage_common(s, h, k, side) calls = calls .. 'common ' end\n"
                 "function maker_hit(s, h, k, side) calls = calls .. 'maker' .. tostring(side) .. ' ' error('boom') end\n");
    auto attacker_atom = atoms.make(CELL_ATOM_CHESSPIECE, 0, 4);
    auto* attacker = dynamic_cast<client_arena_actor_c*>(attacker_atom->client());
    auto f = std::make_unique<servlib::storage_folder_c>("hit");
    unit->ondamage_script = "own_hit";
    attacker->onmakedamage_script = "maker_hit";
    struct case_s {
        bool with_attacker;
        const char* calls;
    };
    // The second case has no attack, so the attacker's script is skipped although it is still set
    // on that unit.
    for (const case_s c : {case_s{true, "own4 common makernil "}, case_s{false, "own4 common "}}) {
        SCOPED_TRACE(c.calls);
        luatest::Run(session->lua, "calls = ''");
        const std::size_t before = lua_depths();
        std::unique_ptr<aa_attack_c> probe;
        if (c.with_attacker) probe = std::make_unique<attacktest::probe_attack_c>(attacker, f.get());
        EXPECT_EQ(on_damage(*unit, probe.get(), 0.5f, 0.7f, false, 4), 0.0f);
        EXPECT_EQ(luatest::GlobalText(session->lua, "calls"), c.calls);
        // The attacker's script raises an error after logging itself, so these two checks also
        // prove that a failing hook leaves neither a context nor a value on the Lua stack.
        EXPECT_EQ(lua_depths(), before);
        EXPECT_EQ(lua_gettop(session->lua.GetLuaStateMachine()), 0);
    }
}

// Damage ends what is marked to end with it and leaves the rest. Spells, modificators and posthits
// each carry their own mark, and the test places marked spells and posthits beside unmarked ones.
TEST_F(DamageReception, AfterDamageEndsDodSpellsMarkedHitsAndExpiringModificators) {
    auto haste = damage_spell("haste", "bonus", nullptr);
    auto curse = damage_spell("curse", "penalty", nullptr);
    auto shield = damage_spell("shield", "bonus", nullptr);
    // The last argument marks a spell to end on damage. It is 1 for haste and curse and 0 for
    // shield, so the bonus counter drops from 2 to 1 and the penalty counter from 1 to 0.
    block->add_spell(haste.get(), 3, 1);
    block->add_spell(curse.get(), 3, 1);
    block->add_spell(shield.get(), 3, 0);
    ASSERT_EQ(unit->bonus_spells, 2);
    ASSERT_EQ(unit->penalty_spells, 1);
    param_modificator_desc_s speed = param_modificator_desc_s::from_value(5);
    speed.set_name("rush");
    speed.expire_on_damage = 1;
    block->add_modificator(PARAM_SPEED, speed);
    param_modificator_desc_s brittle = param_modificator_desc_s::from_value(3);
    brittle.expire_on_damage = 1;
    block->add_modificator(PARAM_ATTACK, brittle);
    // With the modificator of 5 the speed is 8; once that expires, get_speed() is back at the base
    // of 3.
    block->params[PARAM_SPEED].base = 3;
    block->movement_left = 4;  // 8 before, loses 5: below 1, so 1
    block->set_posthit("a", 2, "", arena_actor_logic_params_s::POSTHIT_MASTER);
    block->set_posthit("b", 2, "", arena_actor_logic_params_s::POSTHIT_MASTER);
    // Only the first of two otherwise similar posthits is marked, so "a" goes and "b" must
    // survive.
    block->master_hits[0].removal_mark = 1;
    const std::int32_t attack = block->params[PARAM_ATTACK].base;

    after_damage(*block);
    EXPECT_FALSE(has_spell(*block, "haste"));
    EXPECT_FALSE(has_spell(*block, "curse"));
    EXPECT_TRUE(has_spell(*block, "shield"));
    EXPECT_EQ(unit->bonus_spells, 1);
    EXPECT_EQ(unit->penalty_spells, 0);
    EXPECT_EQ(block->get_speed(), 3);
    EXPECT_EQ(block->movement_left, 1);
    EXPECT_EQ(block->params[PARAM_ATTACK].effective(), attack);
    ASSERT_EQ(block->master_hits.size(), 1u);
    EXPECT_EQ(block->master_hits[0].function, "b");
    // An expired modificator has to leave the list as well; one that is merely detached would fail
    // here.
    EXPECT_TRUE(std::none_of(block->modificators.begin(), block->modificators.end(),
                             [](const param_modificator_s* n) { return !n->attached; }));
}

// Both spells end, although the function named by frost does not exist: a failed onremove is
// reported but does not keep the spell alive. The "true" in "burntrue" is the third argument,
// which tells the script that damage ended the spell.
TEST_F(DamageReception, OnremoveRunsForEachDodSpellAndFailuresAreReportedOnce) {
    luatest::Run(session->lua,
                 "removed = ''\n"
                 "function on_burn(u, timed, dmg) removed = removed .. 'burn' .. tostring(dmg) return true end\n");
    auto burn = damage_spell("burn", "penalty", "on_burn");
    auto frost = damage_spell("frost", "penalty", "no_such_function");
    block->add_spell(burn.get(), 3, 1);
    block->add_spell(frost.get(), 3, 1);
    const std::size_t before = lua_depths();
    after_damage(*block);
    EXPECT_EQ(spell_count(*block), 0);
    EXPECT_EQ(luatest::GlobalText(session->lua, "removed"), "burntrue");
    EXPECT_EQ(lua_depths(), before);
    const auto& w = worldtest::warnings();
    EXPECT_EQ(std::count(w.begin(), w.end(), "[spell onremove] LUA function execution failed: no_such_function"), 1);
}

// With a single spell present, index 0 is the only valid one; -1 and 1 both give null, and the
// message is checked for -1. The setters return the value they replace, hence 3 for the duration
// and 0 for the damage mark. Setting a parameter twice keeps the last value, and setting one on a
// spell the unit does not have changes nothing.
TEST_F(DamageReception, SpellQueriesByName) {
    auto haste = damage_spell("haste", "bonus", nullptr);
    block->add_spell(haste.get(), 3, 0);
    DAchtungRecentTexts().clear();
    EXPECT_EQ(spell_get_name(*block, -1), nullptr);
    EXPECT_TRUE(DAchtungRecentTexts().contains("[spell_get_name]: index out of range"));
    EXPECT_EQ(spell_get_name(*block, 1), nullptr);
    EXPECT_STREQ(spell_get_name(*block, 0), "haste");
    EXPECT_EQ(spell_get_duration(*block, "slow"), 0);
    EXPECT_EQ(spell_set_duration(*block, "haste", 7), 3);
    EXPECT_EQ(spell_get_duration(*block, "haste"), 7);
    EXPECT_EQ(spell_set_dod(*block, "haste", 1), 0);
    EXPECT_EQ(spell_get_dod(*block, "haste"), 1);
    EXPECT_EQ(spell_get_param(*block, "haste", "power"), std::nullopt);
    spell_set_param(*block, "haste", "power", "3");
    spell_set_param(*block, "haste", "power", "4");
    EXPECT_EQ(spell_get_param(*block, "haste", "power"), "4");
    spell_set_param(*block, "slow", "power", "4");
    EXPECT_EQ(spell_get_param(*block, "slow", "power"), std::nullopt);
}

TEST_F(DamageReception, OffAnArenaTheReactionAndOnremoveAreFatal) {
    luatest::Run(session->lua, "function on_burn(u, timed, dmg) return true end\n");
    auto burn = damage_spell("burn", "penalty", "on_burn");
    auto plain = damage_spell("plain", "penalty", nullptr);
    block->add_spell(burn.get(), 3, 1);
    block->add_spell(plain.get(), 3, 1);
    // Only the session's pointer is cleared. The arena stays in the fixture and is put back at the
    // end.
    session->location = nullptr;
    fataltest::expect_fatal("reaction", [&] { on_damage(*unit, nullptr, 0.0f, 0.0f, false, 4); });
    // A spell without "onremove" ends without looking at the location.
    end_spell(*block->spells[1], unit, false, false);
    // Two penalties were counted and one has ended. The entry at index 0 is still in place for the
    // next call.
    EXPECT_EQ(unit->penalty_spells, 1);
    fataltest::expect_fatal("onremove", [&] { end_spell(*block->spells[0], unit, true, false); });
    session->location = arena.get();
}

// The first value passed to the script tells whether the spell ran out by time, the second whether
// damage ended it. Whichever way a spell ends, the script runs and the matching counter goes down.
TEST_F(DamageReception, EveryWayASpellEndsAnnouncesIt) {
    luatest::Run(session->lua,
                 "ends = ''\n"
                 "function on_end(u, timed, dmg) ends = ends .. tostring(timed) .. '/' .. tostring(dmg) .. ' ' "
                 "return true end\n");
    auto curse = damage_spell("curse", "penalty", "on_end");
    auto haste = damage_spell("haste", "bonus", "on_end");
    // By duration at the unit's first end of turn in a round.
    block->add_spell(curse.get(), 1, 0);
    // The round has to be started first, because the duration is counted at the unit's first end
    // of turn within a round. With a duration of 1, that single turn ends the curse.
    block->start_round();
    block->end_turn(false, false, true);
    EXPECT_FALSE(has_spell(*block, "curse"));
    EXPECT_EQ(unit->penalty_spells, 0);
    // By command, one or all.
    block->add_spell(haste.get(), 5, 0);
    block->remove_spell("haste");
    EXPECT_EQ(unit->bonus_spells, 0);
    block->add_spell(haste.get(), 5, 0);
    block->add_spell(curse.get(), 5, 0);
    block->remove_all_spells();
    EXPECT_EQ(spell_count(*block), 0);
    EXPECT_EQ(unit->bonus_spells, 0);
    EXPECT_EQ(unit->penalty_spells, 0);
    // Four endings in order: the curse by time, haste by name, then the two spells removed
    // together. Only the first is timed, and none comes from damage.
    EXPECT_EQ(luatest::GlobalText(session->lua, "ends"), "true/false false/false false/false false/false ");
}
