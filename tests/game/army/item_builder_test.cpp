/*
 * Loads item definitions from text and checks the records built from them. The first letter of an
 * item's category decides whether it gets a spell, object or counter record, and the other keys
 * fill that record or leave its defaults. Scripts and conditions stand in the text as hex, so one
 * test builds folders, turns them into hex and expects the loader to give the same folders back.
 * Definitions that cannot be read leave an empty pointer or a default value, in some cases with a
 * warning, which the tests catch.
 */
#include "tests/game/army/item_fixture.h"

#include "game/army/embryo_army.h"

#include "engine/servlib/pack/stream.h"

#include <cstdio>

using itemtest::ItemFixture;
using servlib::storage_folder_c;
using servlib::storage_name_t;

namespace {

class ItemBuilder : public ItemFixture {};

// The hex text of a folder's stored form.
std::string item_builder_test_hex(const storage_folder_c& folder) {
    servlib::stream_output_memory_c<256> out;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_TRUE(folder.save(out, 0));
    std::string text;
    // Room for two hex digits and the closing zero.
    char pair[3];
    for (std::uint32_t i = 0; i < out.size(); ++i) {
        // The padding matters: byte 5 must give "05", since a single digit would shift all the
        // pairs after it.
        std::snprintf(pair, sizeof pair, "%02X", out.data()[i]);
        text += pair;
    }
    return text;
}

}  // namespace

TEST_F(ItemBuilder, ObjectAndSpellRecords) {
    // Made before the load, so that warnings raised while the text is read are caught too.
    luatest::Warnings warnings;
    Load(R"(
mana {
limit=35
}
gear {
category=o
level=0
children=a,b
maxcount=4
arena=duel
medclass=3
price=120
image=gear.png
label=gear_label
use {
upgrade=gear_2
}
}
plain {
category=o
}
fire {
category=s
school=2
profit=3
icon=fire.png
levels {
1=5,3
2=-10,5
3=x
}
}
hidden {
category=s
hide=1
}
bare {
category=spell
}
town_portal {
category=s
school=5
profit=1
action=on_portal
}
)");
    const item_builder_c* gear = Item("gear");
    ASSERT_NE(gear, nullptr);
    EXPECT_EQ(gear->object()->level, 1u);  // 0 becomes 1
    EXPECT_EQ(gear->object()->children, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(gear->object()->maxcount, 4u);
    EXPECT_EQ(gear->object()->arena, storage_name_t("duel"));
    EXPECT_EQ(gear->object()->medclass, 3);
    // Unset medal numbers read as -1, which keeps them apart from a real 0.
    EXPECT_EQ(gear->object()->medtype, -1);
    EXPECT_EQ(gear->image(), storage_name_t("gear.png"));
    EXPECT_EQ(gear->label(), u"gear_label");
    EXPECT_TRUE(gear->has_upgrade());
    EXPECT_EQ(gear->get_upgrade(), storage_name_t("gear_2"));
    EXPECT_EQ(gear->get_price(1), 120);  // no hero: the price itself
    const item_builder_c* plain = Item("plain");
    EXPECT_EQ(plain->object()->weight, 10u);
    EXPECT_EQ(plain->object()->medclass, -1);
    EXPECT_EQ(plain->image(), storage_name_t("unknown_picture.png"));
    EXPECT_FALSE(plain->has_upgrade());
    EXPECT_TRUE(plain->object()->children.empty());

    const item_builder_c* fire = Item("fire");
    ASSERT_NE(fire->spell(), nullptr);
    EXPECT_EQ(fire->spell()->school, 2);
    EXPECT_EQ(fire->spell()->profit, 3);
    // The button picture and the icon are separate keys: "fire" names just an icon, so its button
    // shows the default picture.
    EXPECT_EQ(fire->spell()->button_image, storage_name_t("unknown_picture.png"));
    EXPECT_EQ(fire->spell()->icon, storage_name_t("fire.png"));
    EXPECT_EQ(Item("town_portal")->spell()->attack_class, storage_name_t("on_portal"));
    // Costs: a negative mana word is a percentage of the hero's mana limit.
    logic_unit_c* hero = Unit("hero");
    session->hero = hero;
    // Costs come from "levels" as mana, then crystals. Level 2 is "-10,5": a tenth of the mana
    // limit 35 is 3.5, cut to 3, and 5 crystals less a discount of 1 leave 4. Level 1 with a
    // discount of 5 would give 3 - 5 = -2 and is raised to 1. Levels 0 and 4 have no entry and
    // cost the same as the unreadable level 3.
    struct {
        std::int32_t level;
        std::int32_t mana;
        std::int32_t discount;
        std::int32_t crystals;
    } cases[] = {
        {1, 5, 0, 3}, {1, 5, 5, 1},  // never below 1
        {2, 3, 1, 4}, {3, 0, 0, 1},  // a level that is no pair costs nothing (and 1 crystal)
        {0, 0, 0, 1}, {4, 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(fire->get_mana_cost(c.level), c.mana);
        EXPECT_EQ(fire->get_crystal_cost(c.level, c.discount), c.crystals);
    }
    // A spell without "profit" is tier 2, reported unless hidden.
    EXPECT_EQ(Item("bare")->spell()->profit, 2);
    EXPECT_TRUE(warnings.contains("No profit level defined for spell [bare]."));
    EXPECT_FALSE(warnings.contains("No profit level defined for spell [hidden]."));
}

TEST_F(ItemBuilder, CodedScriptsAndConditions) {
    luatest::Warnings warnings;
    storage_folder_c script;
    auto* action = new storage_folder_c("MB_SHOW");
    action->add(new servlib::storage_int_c("x", 5));
    script.add(action);
    // The script's hex is split below: the first six digits go under "@", the rest under "onuse".
    // The loader must put the shared start back in front of a script's own text before decoding
    // it. Six digits are three whole bytes, so the cut splits no byte.
    const std::string hex = item_builder_test_hex(script);
    // Makes sure that something is left for "onuse" after six digits are taken off; an empty rest
    // would test nothing.
    ASSERT_GT(hex.size(), 8u);
    const std::string common = hex.substr(0, 6);
    const std::string rest = hex.substr(6);
    storage_folder_c condition("EXPR");
    condition.add(new servlib::storage_str_c("e", storage_name_t("1")));
    // The condition "usec" stands outside "actions" and is written in full, without the shared
    // start. "zz" and "XYZ" are deliberately not hex.
    Load("thing {\ncategory=o\nactions {\n@=" + common + "\nonuse=" + rest + "\nnotascript=" + rest +
         "\nonupg=zz\n}\nusec=" + item_builder_test_hex(condition) + "\nmedc=XYZ\n}\n");
    const item_builder_c* thing = Item("thing");
    ASSERT_NE(thing, nullptr);
    const storage_folder_c* onuse = thing->object()->scripts[item_script_index("onuse")].get();
    ASSERT_NE(onuse, nullptr);
    ASSERT_EQ(onuse->count(), 1u);
    EXPECT_EQ(onuse->get(0)->name(), storage_name_t("MB_SHOW"));
    EXPECT_EQ(static_cast<storage_folder_c*>(onuse->get(0))->get_int("x", 0), 5);
    EXPECT_EQ(thing->object()->scripts[item_script_index("onupg")], nullptr);  // not hex: reported
    EXPECT_TRUE(warnings.contains("item [thing]: script onupg is not a coded action list"));
    ASSERT_NE(thing->object()->usec, nullptr);
    EXPECT_EQ(thing->object()->usec->get_str("e"), storage_name_t("1"));
    // Text that is not hex and a key that is absent both leave a null condition.
    EXPECT_EQ(thing->object()->medc, nullptr);
    EXPECT_EQ(thing->object()->pacic, nullptr);

    std::vector<std::uint8_t> bytes;
    // The adjacent literals join to "ABcd1", which also shows that both letter cases are accepted.
    EXPECT_TRUE(item_hex_bytes("AB" "cd" "1", bytes));  // an odd last digit is ignored
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0xAB, 0xCD}));
    EXPECT_FALSE(item_hex_bytes("A-", bytes));
    // Known names give their place in the script list; 12 means not found. The match is exact, so
    // "onUse" fails on its capital letter.
    struct {
        const char* name;
        std::int32_t index;
    } names[] = {{"tick", 0}, {"onuse", 1}, {"apacify", 7}, {"custom1", 11}, {"onUse", 12}, {"", 12}};
    for (const auto& n : names) EXPECT_EQ(item_script_index(n.name), n.index) << n.name;
}

TEST_F(ItemBuilder, MedalTypeOfAnUpgradeChain) {
    // The order of the definitions matters: "first" must stay at the top, because its 4 is the
    // fallback. The types all differ, so a wrong pick shows in the result.
    Load(R"(
first {
category=o
medtype=4
}
medal_1 {
category=o
medtype=1
}
medal_2 {
category=o
medtype=7
}
other {
category=o
}
medal_3 {
category=o
medtype=9
}
lonely_3 {
category=o
medtype=2
}
)");
    EXPECT_EQ(Item("first")->medal_type(), 4);  // no earlier template: its own
    // Takes the type of "medal_1", not its own 9 nor the 7 of the step before it.
    EXPECT_EQ(Item("medal_3")->medal_type(), 1);
    EXPECT_EQ(Item("medal_1")->medal_type(), 1);
    EXPECT_EQ(Item("lonely_3")->medal_type(), 4);  // no "_1" before it: the first template
}

TEST_F(ItemBuilder, NameAndDescriptionKeysAreTheDefinitionsLabels) {
    Load(R"(
gear {
category=o
label=gear_label
information_label=gear_info
}
plain {
category=o
}
gold {
limit=10
label=gold_label
}
)");
    const item_template_if_c& t = army_item_templates();
    const struct {
        const char* item;
        std::u16string name;
        std::u16string description;
    } cases[] = {
        {"gear", u"gear_label", u"gear_info"},
        {"plain", u"plain", u"plain"},  // none named: the texts show the item's name
        {"gold", u"gold_label", u"gold"},
    };
    // The two keys fall back independently: "gold" has a label but no information label, so just
    // its description falls back to the item's name.
    for (const auto& c : cases) {
        EXPECT_EQ(t.name_key(Item(c.item)), c.name) << c.item;
        EXPECT_EQ(t.description_key(Item(c.item)), c.description) << c.item;
    }
}

TEST_F(ItemBuilder, CategoryByFirstCharacter) {
    Load(R"(
s1 {
category=s
}
s2 {
category=spellish
}
o1 {
category=obj
}
c1 {
category=c
}
x1 {
category=x
}
n1 {
price=5
}
e1 {
category=
}
)");
    // Anything that starts with neither "s" nor "o" becomes a counter, including a missing or an
    // empty category.
    struct {
        const char* name;
        std::int32_t category;
    } cases[] = {{"s1", item_kind_spell}, {"s2", item_kind_spell}, {"o1", item_kind_object}, {"c1", item_kind_counter},
                 {"x1", item_kind_counter}, {"n1", item_kind_counter}, {"e1", item_kind_counter}};
    for (const auto& c : cases) {
        const item_builder_c* item = Item(c.name);
        ASSERT_NE(item, nullptr) << c.name;
        EXPECT_EQ(item->category(), c.category) << c.name;
        // Exactly the category's record exists.
        EXPECT_EQ(item->spell() != nullptr, c.category == item_kind_spell) << c.name;
        EXPECT_EQ(item->object() != nullptr, c.category == item_kind_object) << c.name;
        EXPECT_EQ(item->counter() != nullptr, c.category == item_kind_counter) << c.name;
    }
}

TEST_F(ItemBuilder, AnObjectsArmyIsAnArmyEmbryo) {
    Load(R"(
horn {
category=o
army {
name=Wolves
jnt=0
choice {
a {
prob=4
troops {
t {
units=wolf
}
}
}
}
}
}
plain {
category=o
}
)");
    const item_builder_c* horn = Item("horn");
    ASSERT_NE(horn, nullptr);
    ASSERT_NE(horn->object(), nullptr);
    // Checked before the reference below is taken, since an object may have no army at all.
    ASSERT_NE(horn->object()->army, nullptr);
    const embryo_army_c& army = *horn->object()->army;
    EXPECT_EQ(army.uid, 0u);
    EXPECT_EQ(army.name, u"Wolves");
    EXPECT_EQ(army.jnt, 0);
    ASSERT_EQ(army.choices.size(), 1u);
    EXPECT_EQ(army.choices[0]->prob, 4);
    ASSERT_EQ(army.choices[0]->troops.size(), 1u);
    EXPECT_EQ(army.choices[0]->troops[0].units, (std::vector<std::string>{"wolf"}));
    // Without an "army" section the pointer is null, not an empty army, so users of the record
    // must test it first.
    EXPECT_EQ(Item("plain")->object()->army, nullptr);
}
