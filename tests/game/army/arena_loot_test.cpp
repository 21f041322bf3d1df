// A battle's loot: a box whose money is the given resource text, rolled for
// the arena; the money record's amount is what the hero finds.
#include "tests/game/army/box_fixture.h"

#include "game/army/embryo_world.h"
#include "game/core/module_config.h"

#include <gtest/gtest.h>

namespace {

class ArenaLoot : public boxtest::BoxFixture {
protected:
    void SetUp() override {
        BoxFixture::SetUp();
        LoadItems("money {\n}\ncrystals {\n}\n");
    }
    void TearDown() override {
        game_config().config_table().clear();
        game_config().presets.reset();
        BoxFixture::TearDown();
    }
};

TEST_F(ArenaLoot, TheMoneyTextRollsIntoTheAmountFound) {
    army_embryo_world_c world;
    // Money is rounded up to its step (10 below 1,000).
    EXPECT_EQ(world.roll_arena_loot("250", 0), 250);
    EXPECT_EQ(world.roll_arena_loot("243", 0), 250);
    // No money text, or one that is no amount: no resource, nothing found.
    EXPECT_EQ(world.roll_arena_loot("", 0), 0);
    EXPECT_EQ(world.roll_arena_loot("none", 0), 0);

    // "*7": the money presets of bits 0, 1 and 2.
    servlib::block_par_c& config = game_config().config_table();
    auto* money = config.add_block(u"parpresets")->add_block(u"money");
    money->add_par(u"0", u"100");
    money->add_par(u"1", u"100");
    money->add_par(u"2", u"100");
    game_config().presets.reset();
    EXPECT_EQ(world.roll_arena_loot("*7", 0), 100);
}

}  // namespace
