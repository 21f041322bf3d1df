// A spell's attack in a script's hands: "avcells" lists the attack's cells
// (and, given a target, casts on it first), "applicable" weighs a unit's
// features against the attack's, and neither reads a run record when none
// is pushed.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/servlib/memory/buf.h"
#include "game/arena/attack_framework.h"
#include "game/arena/chesscell.h"
#include "game/attacks/attack_respawn.h"
#include "game/logic/lua_value.h"
#include "tests/game/attacks/attack_set_fixture.h"

namespace {

// One byte of feature bits.
void closure_bits(servlib::buf_granula_c& set, std::uint8_t bits) {
    set.resize(1);
    set.bytes()[0] = bits;
}

class SpellClosuresTest : public settest::AttackSetFixture {
protected:
    void SetUp() override {
        AttackSetFixture::SetUp();
        // A healing spell of side 1 cast by the acting unit: its cells are
        // the wounded stacks of side 1.
        auto f = attacktest::folder("heal", {{"cure", "1"}, {"rephits", "10"}, {"moves", "5"}});
        heal = std::make_unique<aa_attack_respawn_c>(acting.client, f.get());
    }
    void TearDown() override {
        lua_State* L = session->lua.GetLuaStateMachine();
        lua_pushnil(L);
        lua_setglobal(L, "T");
        heal.reset();
        AttackSetFixture::TearDown();
    }
    // The table a script receives, as the global T.
    void publish(std::uint32_t side = 1, bool computer = false) {
        lua_TableValue table;
        scripted_attack_framework_s::make_spell_attack_table(table, heal.get(), side, computer);
        lua_State* L = session->lua.GetLuaStateMachine();
        table.push(L);
        lua_setglobal(L, "T");
    }
    matest::unit_s wounded(int cell_id) {
        matest::unit_s u = unit(1, cell_id);
        u.block->top_health = 3;
        return u;
    }
    // The cell ids of the result table t (entries 1..n), and its key count.
    std::vector<int> listed() {
        lua("ids = {} keys = 0 for _ in pairs(t) do keys = keys + 1 end "
            "for i = 1, t.n do ids[i] = t[i].cell end "
            "listed = table.concat(ids, ',')");
        std::vector<int> out;
        const std::string text = this->text("listed");
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t comma = std::min(text.find(',', at), text.size());
            out.push_back(std::stoi(text.substr(at, comma - at)));
            at = comma + 1;
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    std::unique_ptr<aa_attack_respawn_c> heal;
};

TEST_F(SpellClosuresTest, AvcellsWithoutATargetOnlyListsEntriesOneToN) {
    matest::unit_s a = wounded(34), b = wounded(45), c = wounded(56);
    publish();
    lua("t = T.avcells()");
    EXPECT_EQ(listed(), (std::vector<int>{34, 45, 56}));
    EXPECT_EQ(number("keys"), 4);  // entries 1..3 and n
    lua("fields = 0 for _ in pairs(t[2]) do fields = fields + 1 end");
    EXPECT_EQ(number("fields"), 1);  // "cell" alone
    for (const matest::unit_s* u : {&a, &b, &c}) EXPECT_EQ(u->block->top_health, 3);
    EXPECT_EQ(heal->moves_left, 5);
}

TEST_F(SpellClosuresTest, AvcellsWithATargetCastsFirstAndListsAfter) {
    matest::unit_s a = wounded(34), b = wounded(45);
    publish();
    // The target as a cell table, as a unit number and as a cell object.
    lua("t = T.avcells({cell = 34})");
    EXPECT_EQ(a.block->top_health, 10);  // 3 + 10, capped at its maximum
    EXPECT_EQ(cell(34)->cell_attack, heal.get());
    EXPECT_EQ(heal->moves_left, 4);  // one use counted
    EXPECT_EQ(listed(), std::vector<int>{45});
    EXPECT_EQ(number("keys"), 2);
    lua("t = T.avcells(" + ref(b) + ")");
    EXPECT_EQ(b.block->top_health, 10);
    EXPECT_EQ(heal->moves_left, 3);
    // Nothing is left to heal: only n = 0.
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(number("keys"), 1);
    lua("n0 = t.n");
    EXPECT_EQ(text("n0"), "0");
}

TEST_F(SpellClosuresTest, AvcellsOnATargetThatNamesNoCellOnlyLists) {
    matest::unit_s a = wounded(34);
    publish();
    lua("t = T.avcells({cell = 9999})");
    EXPECT_EQ(a.block->top_health, 3);
    EXPECT_EQ(heal->moves_left, 5);
    EXPECT_EQ(listed(), std::vector<int>{34});
}

TEST_F(SpellClosuresTest, AvcellsListsForTheBoundSide) {
    wounded(34);
    // Side 4's wounded are none: the bound side, not the run's, is asked.
    publish(4);
    lua("t = T.avcells()");
    EXPECT_TRUE(listed().empty());
}

TEST_F(SpellClosuresTest, ApplicableWeighsTheUnitsFeatures) {
    matest::unit_s target = wounded(34);
    struct row_s {
        const char* name;
        std::uint8_t unit_bits, features, nfeatures;
        const char* answer;
    };
    const row_s rows[] = {
        {"no sets", 0x0, 0x0, 0x0, "true"},
        {"excluded", 0x2, 0x0, 0x2, "false"},
        {"excluded though required", 0x3, 0x1, 0x2, "false"},
        {"required and held", 0x5, 0x4, 0x0, "true"},
        {"required and missing", 0x1, 0x4, 0x0, "false"},
        {"featureless unit, required", 0x0, 0x4, 0x0, "false"},
    };
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.name);
        closure_bits(target.block->features, r.unit_bits);
        closure_bits(heal->features, r.features);
        closure_bits(heal->nfeatures, r.nfeatures);
        publish();
        lua("a = T.applicable(" + ref(target) + ") b = T.applicable({cell = 34})");
        EXPECT_EQ(text("a"), r.answer);
        EXPECT_EQ(text("b"), r.answer);
    }
    // An empty cell, or nothing at all: no result.
    lua("count = select('#', T.applicable({cell = 35})) none = select('#', T.applicable())");
    EXPECT_EQ(number("count"), 0);
    EXPECT_EQ(number("none"), 0);
}

TEST_F(SpellClosuresTest, WithoutARunRecordBothReadNothingAndAnswerNothing) {
    matest::unit_s a = wounded(34);
    publish();
    lua_State* L = session->lua.GetLuaStateMachine();
    ASSERT_EQ(luaL_dostring(L, "x = select('#', T.avcells({cell = 34})) y = select('#', T.avcells()) "
                               "z = select('#', T.applicable({cell = 34}))"),
              0)
        << lua_tostring(L, -1);
    EXPECT_EQ(number("x"), 0);
    EXPECT_EQ(number("y"), 0);
    EXPECT_EQ(number("z"), 0);
    EXPECT_EQ(a.block->top_health, 3);
    EXPECT_EQ(heal->moves_left, 5);
    EXPECT_EQ(cell(34)->cell_attack, nullptr);
}

}  // namespace
