// The Game set's hero items over the real item table: a rare item into the
// backpack, the active valkyrie changed, a valkyrie raised to her fifth
// level.
#include "game/app/game_set.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "game/logic/item_containers.h"

#include "tests/game/army/item_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class GameSetItemsTest : public itemtest::ItemFixture {
protected:
    void SetUp() override {
        ItemFixture::SetUp();
        qx::installGameSet();
        SetGameUiExists(true);
        session->lua = std::make_unique<lua_funcset_c>();
        session->lua->init();
        hero = Unit("hero");
        session->hero = hero;
        // Names end in a form letter. The active slot wife0 takes form a and the resting slots
        // form b, so a valkyrie who changes places needs both templates in the table.
        Load(R"(
gem {
category=o
propbits=b2
}
ayla_2_a {
category=o
propbits=wife
}
ayla_2_b {
category=o
propbits=wife
}
brin_1_a {
category=o
propbits=wife
}
brin_1_b {
category=o
propbits=wife
}
valk_4_a {
category=o
propbits=wife
level=4
}
valk_4_b {
category=o
propbits=wife
level=4
}
valk_3_b {
category=o
propbits=wife
level=3
}
valk_5_a {
category=o
propbits=wife
level=5
}
valk_5_b {
category=o
propbits=wife
level=5
}
)");
    }
    void TearDown() override { ItemFixture::TearDown(); }
    std::string call(const std::string& text) { return itemtest::LuaResults(*session->lua, text); }
    // The hero's wife slots as "slot=template".
    std::vector<std::string> wives() {
        // A new container is bound on each call, so the list shows the hero's items as they are
        // now. Empty slots are left out, and the fixed slot order lets the result be compared as a
        // whole.
        ic_herobody_c body;
        hero->bind_body_items(&body);
        std::vector<std::string> out;
        for (const char* slot : {"wife0", "wife1", "wife2", "wife3", "wife4"}) {
            item_state_s state;
            if (body.find_item(slot, &state)) out.push_back(std::string(slot) + "=" + item_templates()->name(state.item));
        }
        return out;
    }
    void wear(const char* item, const char* slot, std::int32_t id) {
        Entry(hero, item, {{"id", id}}, {{"slbody", slot}});
    }
    logic_unit_c* hero = nullptr;
};

TEST_F(GameSetItemsTest, AddRareItemPutsOneIntoTheBackpack) {
    // The text gives the number of results, then each one with a type letter: "1: sgem" is one
    // string, "0:" is no result. An unknown name is still returned, though nothing is added for
    // it.
    EXPECT_EQ(call("Game.AddRareItem('gem')"), "1: sgem");
    EXPECT_EQ(call("Game.AddRareItem('nothing')"), "1: snothing");
    EXPECT_EQ(call("Game.AddRareItem(5)"), "0:");
    EXPECT_EQ(call("Game.AddRareItem()"), "0:");
    ic_rucksack_c rucksack;
    hero->bind_rucksack_items(&rucksack);
    // One used slot after all four calls shows that the unknown name, the number and the empty
    // call put nothing into the backpack.
    ASSERT_EQ(rucksack.used_slots(), 1);
    EXPECT_EQ(rucksack.get_nth_template(1), Item("gem"));
    EXPECT_EQ(rucksack.get_nth_count(1), 1);
}

TEST_F(GameSetItemsTest, ChangeWifeSwapsTheActiveValkyrie) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> worn;  // template, slot
        const char* argument;
        std::vector<std::string> after;
        bool not_found;
    };
    // In the first case brin_1_b leaves wife3 for wife0 as brin_1_a, and ayla_2_a goes the other
    // way as ayla_2_b. The last two cases also end with brin_1_a in wife0, so only the warning
    // tells them from a real swap.
    const Case cases[] = {
        {"the chosen one becomes active, the former rests in her slot", {{"ayla_2_a", "wife0"}, {"brin_1_b", "wife3"}},
         "brin_1_b", {"wife0=brin_1_a", "wife3=ayla_2_b"}, false},
        {"an empty active slot: she moves", {{"brin_1_b", "wife2"}}, "brin_1_b", {"wife0=brin_1_a"}, false},
        {"not worn: reported, a new one becomes active", {{"ayla_2_a", "wife0"}}, "brin_1_b", {"wife0=brin_1_a"}, true},
        {"the active slot itself is not searched", {{"brin_1_b", "wife0"}}, "brin_1_b", {"wife0=brin_1_a"}, true},
    };
    for (const Case& c : cases) {
        // The cases share one hero. The items of the case before are cleared and the body is
        // reloaded before the new ones are worn, so the ids can start at 1 again.
        hero->items_var();
        hero->items_folder()->clear();
        ic_herobody_c::reload_owner(hero);
        std::int32_t id = 1;
        for (const auto& [item, slot] : c.worn) wear(item, slot, id++);
        // The counter starts at zero in each case, so a value above it afterwards means that this
        // call reached the UI, even when the valkyrie was not found.
        ui->body = 0;
        luatest::Warnings warnings;
        warnings.forgetRecent();
        EXPECT_EQ(call(std::string("Game.ChangeWife('") + c.argument + "')"), "0:") << c.what;
        EXPECT_EQ(wives(), c.after) << c.what;
        EXPECT_GT(ui->body, 0) << c.what;
        const std::vector<std::string> expected =
            c.not_found ? std::vector<std::string>{std::string("Valkyre ") + c.argument + " not found"}
                        : std::vector<std::string>{};
        EXPECT_EQ(luatest::Warnings::texts(), expected) << c.what;
    }
}

TEST_F(GameSetItemsTest, Valk5LvlRaisesTheFirstValkyrieOfLevelFour) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> worn;
        const char* prefix;
        std::vector<std::string> after;
    };
    // The new name: the prefix without its last four characters, "_", the
    // level plus one, "_", and the found name's form.
    const Case cases[] = {
        {"level 4 in the second form", {{"valk_3_b", "wife0"}, {"valk_4_b", "wife2"}}, "valk_4_b",
         {"wife0=valk_3_b", "wife2=valk_5_b"}},
        {"the first slot wins", {{"valk_4_b", "wife1"}, {"valk_4_b", "wife3"}}, "valk_4_b",
         {"wife1=valk_5_b", "wife3=valk_4_b"}},
        {"below level 4 nothing", {{"valk_3_b", "wife1"}}, "valk_3_b", {"wife1=valk_3_b"}},
        {"a prefix under four characters does nothing", {{"valk_4_a", "wife0"}}, "val", {"wife0=valk_4_a"}},
    };
    for (const Case& c : cases) {
        hero->items_var();
        hero->items_folder()->clear();
        ic_herobody_c::reload_owner(hero);
        std::int32_t id = 1;
        for (const auto& [item, slot] : c.worn) wear(item, slot, id++);
        // The argument comes back in each case, whether or not a valkyrie was raised, so only the
        // slots show what happened.
        EXPECT_EQ(call(std::string("Game.Valk5Lvl('") + c.prefix + "')"), std::string("1: s") + c.prefix) << c.what;
        EXPECT_EQ(wives(), c.after) << c.what;
    }
}

}  // namespace
