// Look-ups of the "Attack" set on targets: damage times, corpses and
// stacks that can be restored.
#include <memory>

#include <gtest/gtest.h>

#include "game/arena/arena_attack_context.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/atoms/atom_animated.h"
#include "game/core/achtung.h"
#include "game/arena/arena_location.h"
#include "tests/game/arena/effect_atom_fixture.h"
#include "tests/game/attacks/moveattack_fixture.h"

namespace {

// Makes one run record per test for a side 1 unit on cell 33 and calls it directly, with no Lua
// script in between. Each test then shapes the board, a target or a unit's block by hand and
// checks the answer. Messages are switched on for the length of a test, because one test reads the
// text of a refusal.
class ScriptSupportTest : public matest::MoveAttackTest {
protected:
    void SetUp() override {
        MoveAttackTest::SetUp();
        GAchtungEnable(true);
        GAchtungRecentTexts().clear();
        acting = unit(1, 33);
        record = std::make_unique<attack_context_s>(acting.client, nullptr, data.get(), 1, nullptr, nullptr);
    }
    void TearDown() override {
        GAchtungEnable(false);
        // The record was built from raw pointers to the acting unit's client and to data, so it
        // goes before the base fixture takes its own state down.
        record.reset();
        MoveAttackTest::TearDown();
    }
    matest::unit_s acting;
    std::unique_ptr<attack_context_s> record;
};

TEST_F(ScriptSupportTest, ADamageTimeNeedsTheTargetsDescription) {
    script_target_s spawned;
    // The target is named by its spawned id alone. While no description has the id 1000 the call
    // refuses with a message; once one is in aseq_descriptions the same call succeeds and writes
    // 0.5 into its hit_time.
    spawned.spawned_id = 1000;
    EXPECT_FALSE(record->set_damage_time(spawned, 0.5f));
    EXPECT_TRUE(warned_with("[dmgtshift] no sequence initialized for requested unit"));
    auto d = std::make_unique<aseq_description_s>();
    d->id = 1000;
    record->aseq_descriptions.push_back(std::move(d));
    EXPECT_TRUE(record->set_damage_time(spawned, 0.5f));
    EXPECT_FLOAT_EQ(record->aseq_descriptions.back()->hit_time, 0.5f);
}

TEST_F(ScriptSupportTest, CorpsesOfAlliesAndEnemiesOnTheGroundLayer) {
    matest::unit_s own_dead = unit(1, -1);
    matest::unit_s enemy_dead = unit(4, -1);
    struct case_s {
        const char* name;
        const matest::unit_s* corpse;
        std::uint32_t layer;
        bool ally, enemy;
    };
    const case_s cases[] = {
        {"none", nullptr, 0, false, false},
        {"own side", &own_dead, 0, true, false},
        {"enemy", &enemy_dead, 0, false, true},
        {"enemy off the ground layer", &enemy_dead, 1, false, false},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        chesscell_c* at = cell(56);
        at->corpses.clear();
        // The record acts for side 1, so the side 1 corpse counts as an ally's and the side 4
        // corpse as an enemy's. On layer 1 the same enemy corpse answers neither question, yet
        // can_be_restored stays true: that check goes by the corpse and not by the layer.
        at->set_layer(c.layer);
        if (c.corpse != nullptr) at->corpses.push_back(c.corpse->atom);
        script_target_s target(at);
        EXPECT_EQ(record->cell_has_ally_corpse(target), c.ally);
        EXPECT_EQ(record->cell_has_enemy_corpse(target), c.enemy);
        // Without a unit on it, a cell can be restored when it has a corpse.
        EXPECT_EQ(target.can_be_restored(), c.corpse != nullptr);
        at->corpses.clear();
        at->set_layer(0);
    }
}

TEST_F(ScriptSupportTest, AUnitsCurrentAttackDeadOnlyAttackAndDirection) {
    matest::unit_s u = unit(4, 44);
    EXPECT_EQ(u.client->get_current_attack(), nullptr);  // no attacks
    EXPECT_FALSE(u.client->has_deadonly_attack());
    aa_attack_moveattack_c* first = attack(u, {});
    aa_attack_moveattack_c* second = attack(u, {{"deadonly", "1"}});
    // The block owns its attacks: hand them over from the fixture's list.
    for (auto& a : attacks_) u.block->attacks.emplace_back(std::move(a));
    // The moved-from pointers left in the fixture's list are empty and are dropped here. The
    // attacks themselves did not move in memory, so first and second still point at them.
    attacks_.clear();
    struct case_s {
        std::int32_t index;
        aa_attack_c* expected;
    } cases[] = {{0, first}, {1, second}, {2, nullptr}, {-1, nullptr}};
    for (const case_s& c : cases) {
        u.block->current_attack = c.index;
        EXPECT_EQ(u.client->get_current_attack(), c.expected) << c.index;
    }
    // The last row left current_attack at -1, so this answer cannot come from the current attack:
    // the flag is found on the second entry of the list. With that flag cleared no attack carries
    // it and the answer turns false.
    EXPECT_TRUE(u.client->has_deadonly_attack());
    second->flags &= ~ATTACK_DEADONLY;
    EXPECT_FALSE(u.client->has_deadonly_attack());
    for (int d = 0; d < 6; ++d) {
        u.client->angle = chesscell_c::direction_to_angle(d);
        EXPECT_EQ(u.client->get_direction(), d) << d;
    }
}

TEST_F(ScriptSupportTest, TimeKeysAreTheDefinitionsFolderOnly) {
    effecttest::effect_kind_scope_c effects;
    effecttest::effect_kind_scope_c::define("keyed");
    effecttest::effect_kind_scope_c::define("texted");
    effecttest::effect_kind_scope_c::define("bare");
    auto* keys = new servlib::storage_folder_c("timekeys");
    keys->add(new servlib::storage_float_c("x", 0.4f));
    core->find_atom_data("keyed")->add(keys);
    // The same name holds a string here and not a folder. get_timekeys must give null for it, as
    // it does for a definition without the entry, or a caller would treat text as a folder.
    core->find_atom_data("texted")->add(new servlib::storage_str_c("timekeys", servlib::str_c("x")));
    struct case_s {
        const char* name;
        bool has_keys;
    } cases[] = {{"keyed", true}, {"texted", false}, {"bare", false}};
    for (const case_s& c : cases) {
        std::unique_ptr<atom_c> atom(atom_c::create(arena.get(), arena->new_uid(), servlib::str_c(c.name),
                                                    core->find_atom_data(c.name), nullptr, nullptr, nullptr));
        ASSERT_NE(atom, nullptr) << c.name;
        const servlib::storage_folder_c* found = atom->get_timekeys();
        EXPECT_EQ(found != nullptr, c.has_keys) << c.name;
        if (found != nullptr) {
            EXPECT_FLOAT_EQ(found->get_float("x", -1.0f), 0.4f);
        }
    }
}

TEST_F(ScriptSupportTest, TheArenasMaximumEventTimeOnlyRises) {
    arena->event_horizon = 1.0f;
    arena->raise_max_time(0.5f);
    EXPECT_FLOAT_EQ(arena->event_horizon, 1.0f);
    arena->raise_max_time(2.5f);
    EXPECT_FLOAT_EQ(arena->event_horizon, 2.5f);
}

TEST_F(ScriptSupportTest, AStackCanBeRestoredBelowItsFirstSizeOrWounded) {
    matest::unit_s u = unit(4, 44);
    struct case_s {
        std::int32_t count, initial, top;
        bool restorable;
    };
    // A creature has 10 health here, so a top of 4 means a wound. The wound counts while the stack
    // is not above its first size: 10 of 10 with top 4 can be restored, 12 of 10 with top 4
    // cannot.
    const case_s cases[] = {
        {10, 10, 10, false},  // whole and unhurt
        {10, 10, 4, true},    // wounded
        {8, 10, 10, true},    // lost some
        {12, 10, 4, false},   // above its first size
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << "/" << c.initial << " top " << c.top);
        u.block->count = c.count;
        u.block->initial_count = c.initial;
        u.block->top_health = c.top;
        script_target_s by_unit(u.client);
        EXPECT_EQ(by_unit.can_be_restored(), c.restorable);
        script_target_s by_cell(cell(44));
        EXPECT_EQ(by_cell.can_be_restored(), c.restorable);
    }
}

TEST_F(ScriptSupportTest, TheNearestEnemyWithinTheDistance) {
    chessboard_c& board = *arena->board;
    chesscell_c* from = cell(33);
    chesscell_c* near = from->neighbour(1)->neighbour(1);  // two steps
    unit(1, from->neighbour(0)->id);                        // own side, one step: ignored
    unit(4, near->id);
    unit(4, 79);
    // Fixes the geometry the next two checks rest on: a limit of 6 reaches the enemy two steps
    // away, a limit of 1 stops short of it.
    ASSERT_EQ(board.cell_distance(from, near), 2);
    EXPECT_EQ(board.find_nearest_enemy(from, 1, 6), near);
    EXPECT_EQ(board.find_nearest_enemy(from, 1, 1), nullptr);
    // For side 4 the own-side unit at one step is the enemy.
    EXPECT_EQ(board.find_nearest_enemy(from, 4, 6), from->neighbour(0));
}

TEST_F(ScriptSupportTest, ResurrectionRestoresALivingStackThatCanBeRestored) {
    matest::unit_s u = unit(4, 44);
    script_target_s target(u.client);
    u.block->top_health = 4;
    EXPECT_FALSE(record->resurrect(target, 0, 0.0f, nullptr));  // nothing to give
    EXPECT_EQ(u.block->top_health, 4);
    // The amount goes to the wounded top creature: 4 + 3 = 7, with the count left at 10. An amount
    // of 0 was refused above and changed nothing.
    EXPECT_TRUE(record->resurrect(target, 3, 0.0f, nullptr));
    EXPECT_EQ(u.block->top_health, 7);
    EXPECT_EQ(u.block->count, 10);
    // Whole and unhurt, on a cell where it stands: nothing applies.
    u.block->top_health = 10;
    EXPECT_FALSE(record->resurrect(target, 3, 0.0f, nullptr));
    EXPECT_EQ(u.block->top_health, 10);
    // An empty cell without a corpse: nothing to raise.
    script_target_s empty(cell(56));
    EXPECT_FALSE(record->resurrect(empty, 3, 0.0f, nullptr));
}

}  // namespace
