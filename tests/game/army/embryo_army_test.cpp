// The army embryo: its text and storage forms with their different
// defaults, validity, and pregeneration (slot pick, joint slot, bonus, the
// one-army-per-hero list of the world's pregeneration folder, chance).
#include "tests/game/army/army_fixture.h"
#include "tests/game/army/embryo_fixture.h"

#include "game/army/embryo_world.h"
#include "game/atoms/atom_registry.h"

using armytest::ArmyFixture;
using armytest::Troop;
using servlib::block_par_c;
using servlib::storage_folder_c;

namespace {

// Takes army embryos through reading, validation, writing and pregeneration into an
// embpg_army_stack_s. The fixture registers the army factory, which the create functions need to
// turn the class name "army" into an embryo_army_c, and afterwards puts back the factory it found.
// Other tests build the embryo directly and fill its choices with Slot and Box. Pregeneration
// draws from a state passed by pointer and records led heroes in the gd folder, so calls that
// share a folder depend on their order.
class ArmyEmbryo : public ArmyFixture {
protected:
    void SetUp() override {
        ArmyFixture::SetUp();
        // Must be read before the registration below replaces the entry; otherwise TearDown would
        // put back the test's own factory.
        previous_ = atom_kind_embryo_factory(embryo_c::kArmy);
        army_register_army_embryo();
        port.add("wolf", 10);
        port.add("bear", 30);
    }
    void TearDown() override {
        atom_register_embryo_factory(embryo_c::kArmy, previous_);
        ArmyFixture::TearDown();
    }
    // A slot of one troop of the unit.
    static std::unique_ptr<army_choice_s> Slot(const char* unit, std::int32_t prob, std::uint32_t hero = 0) {
        auto choice = std::make_unique<army_choice_s>();
        choice->prob = prob;
        choice->hero = hero;
        // Equal bounds keep the slot valid, since only lead1 above lead2 breaks it.
        choice->lead1 = choice->lead2 = 10;
        choice->troops.push_back(Troop({unit}, 0, 10, "1"));
        return choice;
    }
    // A box without variants, told apart by its amount hook's name.
    static std::unique_ptr<embryo_box_c> Box(const char* name) {
        auto box = std::make_unique<embryo_box_c>(0, 0);
        box->upds = name;
        return box;
    }

    embryo_factory_t previous_ = nullptr;
};

TEST_F(ArmyEmbryo, TextAndStorageFormsRoundTripWithTheirOwnDefaults) {
    block_par_c block;
    block.add_par(u"class", u"army");
    block.add_par(u"chance", u"60");
    block.add_par(u"name", u"Wolves");
    block.add_par(u"jnt", u"1");
    block.add_par(u"tdf", u"2");
    block_par_c* list = block.add_block(u"choice");
    // Both slots weigh 7, which matters later: storage takes a slot's weight from its folder name,
    // so the two get equal names and must still both survive. The first slot leaves behaviour and
    // script empty and carries a bonus, the second fills both.
    for (int k = 0; k < 2; ++k) {
        block_par_c* slot = list->add_block(u"any");
        slot->add_par(u"prob", u"7");
        slot->add_par(u"lead1", u"2");
        slot->add_par(u"beh", k == 0 ? u"" : u"Guard");
        slot->add_par(u"script", k == 0 ? u"" : u"make_army?3");
        if (k == 0) {
            block_par_c* bonus = slot->add_block(u"bonus");
            bonus->add_par(u"items", u"gold|100");
        }
        block_par_c* troops = slot->add_block(u"troops");
        block_par_c* troop = troops->add_block(u"t");
        // The blank after the comma is deliberate: the list is split at commas only, so the second
        // race is read as " elf".
        troop->add_par(u"races", u"human, elf");
        troop->add_par(u"level", u"1:2");
        troop->add_par(u"ext", u"");
    }
    embryo_array_t array;
    // The text key "42" becomes the embryo's uid.
    embryo_create_from_text(array, u"42", block);
    ASSERT_EQ(array.size(), 1u);
    auto* army = dynamic_cast<embryo_army_c*>(array[0].get());
    ASSERT_NE(army, nullptr) << "the registry's army kind";
    EXPECT_EQ(army->uid, 42u);
    EXPECT_EQ(army->chance, 60u);
    EXPECT_EQ(army->name, u"Wolves");
    EXPECT_EQ(army->jnt, 1);
    EXPECT_TRUE(army->tdf);
    ASSERT_EQ(army->choices.size(), 2u);
    const army_choice_s& first = *army->choices[0];
    EXPECT_EQ(first.prob, 7);
    EXPECT_EQ(first.beh, "Aggression") << "an empty behaviour";
    EXPECT_EQ(army->choices[1]->beh, "Guard");
    // Not given in the text, so this is the text default, as are lead2, disp and arra below;
    // storage defaults bod to false instead.
    EXPECT_TRUE(first.bod);
    EXPECT_EQ(first.lead1, 2);
    EXPECT_EQ(first.lead2, 2000);
    EXPECT_EQ(first.disp, 1);
    EXPECT_EQ(first.arra, 1);
    ASSERT_NE(first.bonus, nullptr);
    EXPECT_EQ(first.bonus->uid, 0u);
    ASSERT_EQ(first.troops.size(), 1u);
    EXPECT_EQ(first.troops[0].prob, 10) << "text default";
    EXPECT_EQ(first.troops[0].ext, 0) << "present but empty";
    EXPECT_EQ(first.troops[0].races, (std::vector<std::string>{"human", " elf"})) << "pieces not trimmed";
    EXPECT_FALSE(army->is_broken());

    // Storage: written, read into a fresh embryo, written again: the same
    // bytes, both slots of equal weight kept.
    storage_folder_c stored("42");
    army->write_storage(stored);
    std::unique_ptr<embryo_c> again = embryo_create_from_storage(stored, 42, 42);
    auto* reread = dynamic_cast<embryo_army_c*>(again.get());
    ASSERT_NE(reread, nullptr);
    ASSERT_EQ(reread->choices.size(), 2u);
    EXPECT_EQ(reread->choices[1]->script, "make_army?3");
    storage_folder_c stored_again("42");
    reread->write_storage(stored_again);
    // Comparing the bytes also covers the fields that no single check above names.
    EXPECT_EQ(embryotest::Binary(stored_again), embryotest::Binary(stored));

    // Text: written and read back gives the same storage form.
    block_par_c text;
    army->write_text(text);
    // The ids are handed to the constructor so that this embryo can match the first one; both text
    // and storage are then compared through the storage form.
    embryo_army_c from_text(42, 42);
    from_text.init_text(text);
    storage_folder_c stored_text("42");
    from_text.write_storage(stored_text);
    EXPECT_EQ(embryotest::Binary(stored_text), embryotest::Binary(stored));
}

TEST_F(ArmyEmbryo, StorageDefaultsDifferFromText) {
    storage_folder_c folder("9");
    folder.add(new servlib::storage_str_c("class", "army"));
    auto* list = new storage_folder_c("choice");
    folder.add(list);
    // The folder name is the slot's weight. "x5" is not read as 5 but as 0, and the slot is still
    // kept.
    auto* slot = new storage_folder_c("x5");
    list->add(slot);
    auto* troops = new storage_folder_c("troops");
    slot->add(troops);
    auto* troop = new storage_folder_c("");
    troops->add(troop);
    troop->add(new servlib::storage_str_c("units", "wolf,bear"));
    std::unique_ptr<embryo_c> made = embryo_create_from_storage(folder, 9, 9);
    auto* army = dynamic_cast<embryo_army_c*>(made.get());
    ASSERT_NE(army, nullptr);
    // An absent jnt must not become 0, because 0 names the first slot as the joint one.
    EXPECT_EQ(army->jnt, -1);
    ASSERT_EQ(army->choices.size(), 1u);
    const army_choice_s& choice = *army->choices[0];
    EXPECT_EQ(choice.prob, 0) << "a folder name that is no number";
    EXPECT_FALSE(choice.bod);
    EXPECT_EQ(choice.beh, "Aggression");
    ASSERT_EQ(choice.troops.size(), 1u);
    // The same omission in the text form gives 10, so an entry must be written with its weight to
    // mean the same in both.
    EXPECT_EQ(choice.troops[0].prob, 0) << "storage default";
    EXPECT_EQ(choice.troops[0].ext, 0);
    EXPECT_EQ(choice.troops[0].units, (std::vector<std::string>{"wolf", "bear"}));
}

TEST_F(ArmyEmbryo, BrokenWhenASlotIsInvalid) {
    // One army is changed step by step, and each check builds on the state left by the one before.
    embryo_army_c army;
    EXPECT_TRUE(army.is_broken()) << "no slot";
    army.choices.push_back(Slot("wolf", 10));
    EXPECT_FALSE(army.is_broken());
    army.choices.push_back(Slot("bear", 10));
    // The first slot is still valid here; one invalid slot is enough to break the whole army.
    army.choices[1]->lead1 = 3000;
    army.choices[1]->lead2 = 2000;
    EXPECT_TRUE(army.is_broken()) << "lead1 above lead2";
    // Mends the lead bounds first, so that the next failure can come from the troop alone.
    army.choices[1]->lead1 = 1000;
    army.choices[1]->troops[0].units.clear();
    army.choices[1]->troops[0].races = {"*"};
    EXPECT_TRUE(army.is_broken()) << "races without a level";
    army.choices[1]->script = "f";
    EXPECT_FALSE(army.is_broken()) << "a script makes up for it";
    // The script set above excuses an incomplete troop entry but not an empty troop list.
    army.choices[1]->troops.clear();
    EXPECT_TRUE(army.is_broken()) << "no troop entry at all";
}

TEST_F(ArmyEmbryo, PregenerationPicksTheSlotAndTheJointSlotWithItsBonus) {
    storage_folder_c gd("gd");
    {
        embryo_army_c army(1, 1);
        army.choices.push_back(Slot("wolf", 0));
        // Several seeds, because the outcome must not hang on the draw when there is just one
        // slot.
        for (std::uint32_t seed = 0; seed < 10; ++seed) {
            std::uint32_t state = seed;
            auto record = army.pregenerate({&state, 3}, gd, 2, "a.b");
            auto* stack = dynamic_cast<embpg_army_stack_s*>(record.get());
            ASSERT_NE(stack, nullptr);
            EXPECT_EQ(stack->slot, 0) << "the only slot, even of weight 0";
            EXPECT_EQ(stack->formation, "wolf");
            EXPECT_EQ(stack->next, nullptr);
            // The name of the bonus folder tells what it holds: empty for no bonus, "1" for a box
            // definition kept for later, as checked below.
            EXPECT_EQ(stack->bonus.name().length(), 0u);
        }
    }
    embryo_army_c army(2, 2);
    // Slot 0 is now always taken and heads the record; the draw runs over the remaining slots and
    // its result hangs on next. With two slots that leaves slot 1 for every seed.
    army.jnt = 0;
    army.choices.push_back(Slot("wolf", 10));
    army.choices.push_back(Slot("bear", 10));
    // Different hook names show whose bonus ends up in the record: it is the joint slot's, not the
    // picked one's.
    army.choices[0]->bonus = Box("joint");
    army.choices[1]->bonus = Box("picked");
    for (std::uint32_t seed = 0; seed < 10; ++seed) {
        std::uint32_t state = seed;
        auto record = army.pregenerate({&state, 3}, gd, 2, "a.b");
        auto* stack = dynamic_cast<embpg_army_stack_s*>(record.get());
        ASSERT_NE(stack, nullptr);
        EXPECT_EQ(stack->slot, 0);
        ASSERT_NE(stack->next, nullptr);
        EXPECT_EQ(stack->next->slot, 1) << "the only slot besides the joint one";
        EXPECT_EQ(stack->formation, "wolf");
        EXPECT_EQ(stack->next->formation, "bear");
        EXPECT_STREQ(stack->bonus.name().c_str(), "1") << "on demand: the box definition";
        EXPECT_EQ(stack->difficulty, 3u);
        EXPECT_STREQ(stack->bonus.get_str("upds").c_str(), "joint");
        EXPECT_STREQ(stack->bonus.get_str("class").c_str(), "box");
    }
    // Generated now (bod clear) by a box that yields nothing: no bonus.
    army.choices[0]->bod = false;
    std::uint32_t state = 1;
    auto record = army.pregenerate({&state, 3}, gd, 2, "a.b");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(static_cast<embpg_army_stack_s&>(*record).bonus.name().length(), 0u);
}

TEST_F(ArmyEmbryo, AHeroLeadsOneArmyPerPregenerationFolder) {
    storage_folder_c gd("gd");
    embryo_army_c first(1, 1), second(2, 2);
    // Both armies name the same hero. Its four bytes all differ, so the byte order of the stored
    // list can be checked too.
    first.choices.push_back(Slot("wolf", 10, 0x01020304));
    second.choices.push_back(Slot("bear", 10, 0x01020304));
    std::uint32_t state = 7;
    // On request (bit 3) the hero is not counted.
    EXPECT_NE(first.pregenerate({&state, 0}, gd, 1 | 2 | 8, "x.y"), nullptr);
    // Not even an empty list is created by a call that does not count the hero.
    EXPECT_EQ(gd.find_item("army"), nullptr);
    // A failed chance leaves the list alone.
    first.chance = 0;
    EXPECT_EQ(first.pregenerate({&state, 0}, gd, 1 | 2, "x.y"), nullptr);
    EXPECT_EQ(gd.find_item("army"), nullptr);
    first.chance = 100;
    // The first counted success creates the list with this hero in it; the refusal of the second
    // army below rests on that entry.
    EXPECT_NE(first.pregenerate({&state, 0}, gd, 1 | 2, "x.y"), nullptr);
    const auto* list = dynamic_cast<const servlib::storage_file_c*>(gd.find_item("army"));
    ASSERT_NE(list, nullptr);
    std::uint32_t size = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(list->get_data(size));
    ASSERT_EQ(size, 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 4), (std::vector<std::uint8_t>{4, 3, 2, 1})) << "u32, LE";
    EXPECT_EQ(second.pregenerate({&state, 0}, gd, 1 | 2, "x.z"), nullptr) << "the hero leads an army already";
    // Without bit 1 the list is neither consulted nor extended, so the same army that was just
    // refused gets its record.
    EXPECT_NE(second.pregenerate({&state, 0}, gd, 2, "x.z"), nullptr) << "not taking part: not counted";
    // Asks again so that size is set from the list as it is now; otherwise the check would only
    // see the 4 read earlier.
    list->get_data(size);
    EXPECT_EQ(size, 4u);
}

}  // namespace
