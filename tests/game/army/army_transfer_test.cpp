// A pregenerated army into a logic unit: the two arrangements, a script's
// stack text, the bonus and the leading hero, the request bit a flush
// needs; the atom that shows the army; a record of the wrong class.
#include "tests/game/army/army_fixture.h"

#include "game/army/embryo_world.h"
#include "game/logic/logic_var.h"

using armytest::ArmyFixture;

namespace {

// Puts hand-made stack records into logic units and compares what the units then hold, as text of
// slot, unit and count such as "3:wolf 4". Record builds the stacks, a test sends them through
// fill_army, write_army or flush_to_lu, and Stacks and Nrs read the result back from the unit. The
// last test needs no unit: army_atom_name picks one stack, or one unit of a script's text, and
// answers with a name.
class ArmyTransfer : public ArmyFixture {
protected:
    // A record of (unit, count, troop index) stacks, kept by the fixture.
    embpg_army_stack_s& Record(std::initializer_list<std::tuple<const char*, std::int32_t, std::int32_t>> stacks) {
        // The vector holds pointers, so a reference returned earlier stays valid when a later call
        // makes the vector grow.
        auto& record = *records_.emplace_back(std::make_unique<embpg_army_stack_s>());
        for (const auto& [unit, count, index] : stacks)
            record.stacks.push_back({unit, count, 0x100u + static_cast<std::uint32_t>(index), index});
        return record;
    }
    std::vector<std::unique_ptr<embpg_army_stack_s>> records_;
    // Attaches a new army_c, so the flag is read from the unit and not from the object that filled
    // it.
    static bool Nrs(logic_unit_c* unit) {
        army_c army;
        army.attach(unit);
        return army.nrs();
    }
};

// By position a stack goes to troop index + 1, so B with index 3 lands in slot 4. The next record
// starts at slot 6: C with index 1 lands in 7 by position, but in 6 when packed. Mode 2 places
// nothing.
TEST_F(ArmyTransfer, ArrangementsPlaceByTroopPositionOrMergeAndPack) {
    struct Case {
        std::int32_t mode;
        const char* expected;
        bool nrs;
    };
    const Case cases[] = {
        {0, "1:A 5 4:B 3 7:C 4", false},
        {1, "1:A 7 2:B 3 6:C 4", true},
        {2, "", false},
    };
    for (const Case& c : cases) {
        logic_unit_c* unit = Unit(("u" + std::to_string(c.mode)).c_str());
        embpg_army_stack_s& record = Record({{"A", 5, 0}, {"B", 3, 3}, {"A", 2, 0}});
        // Both A stacks have index 0 and would claim slot 1 together, so the positional case drops
        // the second; mode 1 merges 5 + 2 into 7.
        if (c.mode == 0) record.stacks.pop_back();
        record.next = std::make_unique<embpg_army_stack_s>();
        record.next->stacks.push_back({"C", 4, 0x100, 1});
        army_c army;
        army.attach(unit);
        record.fill_army(army, c.mode, true);
        EXPECT_EQ(Stacks(unit), c.expected) << c.mode;
        EXPECT_EQ(Nrs(unit), c.nrs) << c.mode;
        army_c reread;
        reread.attach(unit);
        EXPECT_TRUE(reread.tdf()) << c.mode;
    }
    // Merged without a next record; a stack beyond slot 10 by position is
    // not placed.
    logic_unit_c* unit = Unit("plain");
    // Packing ignores the index, so Z with index 12 gets slot 3, next after A and B. By position
    // the two A stacks keep their own slots 1 and 3 and are not merged.
    embpg_army_stack_s& record = Record({{"A", 5, 0}, {"B", 3, 1}, {"A", 2, 2}, {"Z", 1, 12}});
    army_c army;
    army.attach(unit);
    record.fill_army(army, 1, false);
    EXPECT_EQ(Stacks(unit), "1:A 7 2:B 3 3:Z 1");
    record.fill_army(army, 0, false);
    EXPECT_EQ(Stacks(unit), "1:A 5 2:B 3 3:A 2") << "position 12 + 1 is no slot";
}

TEST_F(ArmyTransfer, WriteArmyPutsBonusHeroAndScriptResult) {
    auto hero = std::make_unique<hero_c>();
    hero->id = 31;
    hero->au = 0;  // no such actor: no face
    session->heroes.push_back(std::move(hero));

    army_choice_s choice;
    choice.hero = 31;
    choice.arra = 1;
    embpg_army_stack_s& record = Record({{"wolf", 4, 0}});
    // The bonus name becomes the folder under "winbonus" and decides whether the difficulty is
    // stored: "1" stores it, "0" does not.
    record.bonus.set_name("1");
    record.bonus.add(new servlib::storage_str_c("items", "gold"));
    record.difficulty = 2;
    logic_unit_c* unit = Unit("lair");
    // The empty script text leaves the stacks in use. The last argument asks for the hero, so 31
    // is stored here and 0 in the calls that pass false.
    record.write_army(choice, "", unit, false, true);
    EXPECT_EQ(Stacks(unit), "1:wolf 4");
    servlib::storage_folder_c* temp = unit->temp_folder();
    ASSERT_NE(temp, nullptr);
    const servlib::storage_folder_c* winbonus = temp->find_folder("winbonus");
    ASSERT_NE(winbonus, nullptr);
    const servlib::storage_folder_c* box = winbonus->find_folder("1");
    ASSERT_NE(box, nullptr) << "the bonus folder under its own name";
    EXPECT_STREQ(box->get_str("items").c_str(), "gold");
    EXPECT_EQ(temp->get_uint("embdiff", 99), 2u);
    EXPECT_EQ(unit->get_ehero(), 31u);

    // A pregenerated box ("0"): no difficulty; again: one "winbonus" only.
    record.bonus.set_name("0");
    logic_unit_c* other = Unit("den");
    record.write_army(choice, "", other, false, false);
    record.write_army(choice, "", other, false, false);
    temp = other->temp_folder();
    ASSERT_NE(temp, nullptr);
    EXPECT_EQ(temp->find_item("embdiff"), nullptr);
    ASSERT_NE(temp->find_folder("winbonus"), nullptr);
    EXPECT_NE(temp->find_folder("winbonus")->find_folder("0"), nullptr);
    // find_folder answers with one folder and would hide a duplicate, so the entries are counted
    // by name.
    std::uint32_t holders = 0;
    for (std::uint32_t i = 0; i < temp->count(); ++i)
        if (std::string(temp->get(i)->name().c_str()) == "winbonus") ++holders;
    EXPECT_EQ(holders, 1u);
    EXPECT_EQ(other->get_ehero(), 0u) << "without hero";

    // A script result becomes the army instead of the stacks.
    logic_unit_c* scripted = Unit("scripted");
    embpg_army_stack_s& empty_bonus = Record({{"wolf", 4, 0}});
    empty_bonus.write_army(choice, "bear|2|wolf|9", scripted, false, false);
    EXPECT_EQ(Stacks(scripted), "1:bear 2 2:wolf 9");
}

// The third argument is a mask: 1 sets bit 0 and is refused with the unit untouched, 2 sets bit 1
// and goes through. Arrangement 0 then puts troop index 2 into slot 3.
TEST_F(ArmyTransfer, FlushNeedsTheArmyBitAndAnArmyEmbryo) {
    embryo_army_c army;
    army.choices.push_back(std::make_unique<army_choice_s>());
    army.choices[0]->arra = 0;
    army.tdf = true;
    embpg_army_stack_s& record = Record({{"wolf", 4, 2}});
    logic_unit_c* unit = Unit("garrison");
    EXPECT_FALSE(record.flush_to_lu(&army, unit, 1)) << "bit 1 clear";
    EXPECT_EQ(Stacks(unit), "");
    EXPECT_TRUE(record.flush_to_lu(&army, unit, 2));
    EXPECT_EQ(Stacks(unit), "3:wolf 4");
    // The record's slot selects among the definition's choices; there is one, so 5 is refused.
    record.slot = 5;
    EXPECT_FALSE(record.flush_to_lu(&army, unit, 2)) << "a slot the definition does not have";
}

TEST_F(ArmyTransfer, WrongEmbryoClassIsFatal) {
    embpg_army_stack_s& record = Record({{"wolf", 4, 0}});
    embryo_box_c box;
    logic_unit_c* unit = Unit("x");
    EXPECT_DEATH(record.flush_to_lu(&box, unit, 2), "NULL pointer conversion: embryo_army:");
}

TEST_F(ArmyTransfer, AtomNameFollowsDisplayModeAndQualification) {
    port.add("peasant", 5, 1, 0, 10);
    port.add("knight", 40, 4, 0, 90);
    port.add("golem", 30, 3, 0, 200);
    port.units["golem"].arena_only = true;
    port.add("titan", 90, 5, 0, 300);
    embpg_army_stack_s record;
    // The keys hold the level from bit 24 up. ghost and golem lead with 10 and 9 but do not
    // qualify, so knight with 4 wins.
    record.stacks.push_back({"peasant", 20, (1u << 24) | (5u << 10) | 10u, 0});
    record.stacks.push_back({"knight", 2, (4u << 24) | (40u << 10) | 90u, 1});
    record.stacks.push_back({"golem", 1, (9u << 24), 2});
    record.stacks.push_back({"ghost", 1, (10u << 24), 3});  // no battle data
    record.formation = "knight";
    struct Case {
        bool strongest;
        const char* script;
        const char* expected;
    };
    // Script units are ranked by count times the unit's second figure, combined with the level
    // shifted by 14: 20000 x 5 = 100000 gives 116384 against titan's 82010, while 100 peasants
    // reach 16884 and one knight 65576.
    const Case cases[] = {
        {true, "", "army_knight"},          // the strongest key that qualifies
        {false, "", "army_knight"},         // the formation unit, though listed second
        {false, "golem|1|titan|1", "army_titan"},  // the script's first qualifying unit
        {true, "peasant|20000|titan|1", "army_peasant"},  // (100000 | 1 << 14) beats (90 | 5 << 14)
        {true, "peasant|100|titan|1", "army_titan"},      // the level outweighs a small count
        {true, "knight|1|titan|1", "army_titan"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(army_atom_name(record, c.strongest, c.script, "isle.r"), c.expected) << c.script;
    // When the formation unit is not among the stacks, the first qualifying stack is taken.
    record.formation = "nobody";
    EXPECT_EQ(army_atom_name(record, false, "", "isle.r"), "army_peasant");

    embpg_army_stack_s none;
    EXPECT_EQ(army_atom_name(none, true, "", "isle.r"), "") << "no stack";
    none.stacks.push_back({"ghost", 1, 5, 0});
    none.stacks.push_back({"golem", 1, 6, 1});
    set_developer_mode(true);
    EXPECT_EQ(army_atom_name(none, true, "", "isle.s"), "");
    EXPECT_TRUE(warned("Army generation failed (strongest, [isle.s]): ghost/golem"));
    EXPECT_EQ(army_atom_name(none, false, "golem|2", "isle.t"), "");
    EXPECT_TRUE(warned("Army generation failed (first, [isle.t]): golem|2"));
}

}  // namespace
