// Box contents: the resource amounts with their label tiers, hooks and
// money rounding, and the item and scroll rules with maxcount, levels,
// schools and the economy's level weights.
#include "tests/game/army/box_fixture.h"

#include "game/army/box_content.h"
#include "game/army/embryo_box.h"
#include "game/army/embryo_world.h"
#include "game/army/pregen.h"
#include "game/core/economy_table.h"

#include <set>

namespace {

using armytest::warnings;
using boxtest::BoxFixture;

// Builds box contents from a small item table and checks which item, amount and label they get. A
// test writes a variant as text, Variant parses it, and the constructor of a resource, item or
// scroll record does the choosing from a random state the test seeds. The folder handed to item
// records keeps counts, so records given the same one affect each other. gold and rev have the
// same tiers in opposite order, because the order of tiers changes the choice.
const char* const kContentItems = R"(
money {
}
gold {
atoms {
10 {
atom=coins_s
label=l10
ffolabel=f10
lu=lu10
}
100 {
atom=coins_m
label=l100
}
1000 {
atom=coins_l
label=l1000
}
}
}
rev {
atoms {
1000 {
atom=r1000
}
100 {
atom=r100
}
10 {
atom=r10
}
}
}
mana {
atoms {
5 {
atom=crystal
label=l_mana
limlabel=l_maxmana
ffolimlabel=f_maxmana
}
}
}
sword {
category=o
level=1
maxcount=2
race=human
propbits=p16
}
axe {
category=o
level=2
race=elf
propbits=p17
}
helm {
category=o
level=3
race=human
propbits=p16
}
relic {
category=o
level=1
race=human
propbits=p16,p7
}
fire {
category=spell
school=1
level=1
profit=1
}
ice {
category=spell
school=2
level=2
profit=1
}
warp {
category=spell
school=5
level=1
profit=1
}
hidden {
category=spell
school=1
level=1
profit=1
hide=1
}
)";

class BoxContent : public BoxFixture {
protected:
    void SetUp() override {
        BoxFixture::SetUp();
        // The base SetUp has set table as the source of the item templates, so what is loaded here
        // is what the records choose from.
        LoadItems(kContentItems);
    }
    std::unique_ptr<box_variant_s> Variant(const std::string& text) {
        auto variant = std::make_unique<box_variant_s>();
        box_variant_read_text(*variant, *Block(text));
        return variant;
    }
    embpg_bpregen_s Resource(const std::string& variant_text, std::uint32_t seed = 1, bool label = true) {
        const auto variant = Variant(variant_text);
        std::uint32_t state = seed;
        return embpg_bpregen_s(box, *variant, 0, {&state, 0}, label, false);
    }
    // Collects the names drawn over seeds 0 to 39, with "-" for no item. Comparing the whole set
    // proves both that nothing else was drawn and that each expected name came up at least once.
    std::set<std::string> Picked(const std::string& variant_text, bool items, int seeds = 40) {
        const auto variant = Variant(variant_text);
        std::set<std::string> names;
        for (int seed = 0; seed < seeds; ++seed) {
            std::uint32_t state = static_cast<std::uint32_t>(seed);
            // A new folder for each seed, as counts kept from earlier draws would use up sword's
            // maxcount of 2 and change the result.
            servlib::storage_folder_c gd("gd");
            const item_builder_c* item = nullptr;
            if (items)
                item = embpg_biregen_s(*variant, &gd, 0, {&state, 0}).item;
            else
                item = embpg_bsregen_s(*variant, false, {&state, 0}).item;
            names.insert(item != nullptr ? item->name().c_str() : "-");
        }
        return names;
    }

    // Resource passes this to its records; a test sets upds first to send the amounts through a
    // Lua hook.
    embryo_box_c box;
};

// The search starts at the first tier listed, and a later one replaces it when it equals the
// amount or lies above it and nearer. For 25, gold stays at 10 (15 away against 75), but rev
// starts at 1000, moves to 100 and ignores 10, which lies below.
TEST_F(BoxContent, AnAmountTakesTheTierItMatchesOrTheNearestAboveTheFirst) {
    const struct {
        const char* item;
        std::int32_t amount;
        const char* atom;
        const char16_t* taken;
        const char16_t* ffo;
    } cases[] = {
        {"gold", 25, "coins_s", u"l10", u"f10"},       // 100 lies above, but farther than 10 lies below
        {"gold", 100, "coins_m", u"l100", u""},
        {"gold", 60, "coins_m", u"l100", u""},         // 100 is above and nearer than 10
        {"gold", 5000, "coins_s", u"l10", u"f10"},     // nothing above: the first tier stays
        {"rev", 25, "r100", u"", u""},
        {"rev", 10, "r10", u"", u""},
        {"money", 25, "", u"", u""},                   // no tiers: nothing changes
    };
    for (const auto& c : cases) {
        embpg_bpregen_s record;
        record.item = Item(c.item);
        ASSERT_NE(record.item, nullptr) << c.item;
        // The call writes atom and label into the record and returns the tier's "ffolabel", which
        // is empty for a tier without one, such as gold's 100.
        EXPECT_EQ(pregen_label_tier(record, c.amount, "label"), c.ffo) << c.item << " " << c.amount;
        EXPECT_EQ(record.label, c.atom) << c.item << " " << c.amount;
        EXPECT_EQ(record.taken_label, c.taken) << c.item << " " << c.amount;
    }
    embpg_bpregen_s tier;
    tier.item = Item("gold");
    pregen_label_tier(tier, 25, "label");
    EXPECT_EQ(tier.lu_template, "lu10");
}

// The coefficient comes first: 5 x 0.5 = 2.5 goes up to 10, whereas rounding first would give 10 x
// 0.5 = 5. The step grows with the amount: 1001 goes to 1050, but 10001 to 10500.
TEST_F(BoxContent, MoneyRoundsUpToItsStepAfterTheDifficultysCoefficient) {
    const struct {
        std::int32_t amount;
        float coefficient;
        std::int32_t rounded;
    } cases[] = {
        {1234, 1.0f, 1250}, {995, 1.0f, 1000}, {1001, 1.0f, 1050}, {20000, 1.0f, 20000}, {1999, 1.0f, 2000},
        {9999, 1.0f, 10000}, {10001, 1.0f, 10500}, {0, 1.0f, 0},   {10, 1.0f, 10},       {300, 2.5f, 750},
        {5, 0.5f, 10},
    };
    for (const auto& c : cases) {
        box_ui->money = c.coefficient;
        const embpg_bpregen_s money(Item("money"), c.amount, false);
        EXPECT_EQ(money.amount, c.rounded) << c.amount << " x " << c.coefficient;
        // Gold meets the same coefficient and keeps its amount, so 300 stays 300 in the row with
        // 2.5.
        const embpg_bpregen_s gold(Item("gold"), c.amount, false);
        EXPECT_EQ(gold.amount, c.amount) << "only money rounds";
    }
    // Without a game UI no coefficient applies.
    box_ui->money = 3.0f;
    // With the coefficient 3 the amount would be 3702, rounded to 3750; 1250 shows that the
    // rounding still applies without a UI.
    SetGameUiExists(false);
    EXPECT_EQ(embpg_bpregen_s(Item("money"), 1234, false).amount, 1250);
    SetGameUiExists(true);
}

TEST_F(BoxContent, ResourceRowsChooseTheirCounterLabelAndHookCounter) {
    Lua("calls = '' function hook(counter, amount) calls = calls .. counter .. ':' .. amount .. ' ' return amount end");
    box.upds = "hook";
    // bp12 and bp10 both give mana, the first as a limit and the second as a count; the limit
    // takes its texts from "limlabel" and "ffolimlabel" of the same tier.
    embpg_bpregen_s limit = Resource("bp12=30");
    EXPECT_EQ(limit.item, Item("mana"));
    EXPECT_EQ(limit.limited, 1u);
    EXPECT_EQ(limit.amount, 30);
    EXPECT_EQ(limit.taken_label, u"l_maxmana");
    EXPECT_EQ(limit.ffo_label, u"f_maxmana");
    embpg_bpregen_s count = Resource("bp10=30");
    EXPECT_EQ(count.limited, 0u);
    EXPECT_EQ(count.taken_label, u"l_mana");
    EXPECT_EQ(count.ffo_label, u"");
    EXPECT_EQ(luatest::GlobalText(*box_session->lua, "calls"), "limit:30 count:30 ");

    // Without the label flag no tier is chosen.
    embpg_bpregen_s plain = Resource("bp10=30", 1, false);
    EXPECT_EQ(plain.label, "");
    // The kind pick counts only set slots; nothing set: no item.
    const auto variant = Variant("bp3=5\nbp7=9");
    std::uint32_t state = 4;
    // Index 1 means the second row that is set, bp7 with 9, and not slot 1; index 2 runs past the
    // two set rows.
    EXPECT_EQ(embpg_bpregen_s(box, *variant, 1, {&state, 0}, false, false).amount, 9);
    EXPECT_EQ(embpg_bpregen_s(box, *variant, 2, {&state, 0}, false, false).item, nullptr);
}

// Halves go to the even number: 7.5 and 8.5 both become 8, -2.5 becomes -2. A hook that raises an
// error, returns no number or does not exist leaves 40 and warns; an empty name means no hook and
// no warning.
TEST_F(BoxContent, TheAmountHookRoundsItsAnswerAndKeepsTheAmountOnFailure) {
    Lua("answer = 0 function hook() return answer end function broken() error('no') end"
        " function words() return 'x' end");
    const struct {
        const char* hook;
        const char* answer;
        std::int32_t amount;
        bool warns;
    } cases[] = {
        {"hook", "7.5", 8, false}, {"hook", "8.5", 8, false}, {"hook", "-2.5", -2, false},
        {"broken", "0", 40, true}, {"words", "0", 40, true},  {"absent", "0", 40, true},
        {"", "0", 40, false},
    };
    for (const auto& c : cases) {
        luatest::Run(*box_session->lua, (std::string("answer = ") + c.answer).c_str());
        warnings().clear();
        embpg_bpregen_s record;
        record.item = Item("gold");
        std::int32_t amount = 40;
        pregen_amount_script(record, c.hook, "count", amount);
        EXPECT_EQ(amount, c.amount) << c.hook << " " << c.answer;
        EXPECT_EQ(warned(std::string("LUA function execution failed: ") + c.hook), c.warns) << c.hook;
    }
    // Reported once: the same failure again says nothing new.
    warnings().clear();
    embpg_bpregen_s record;
    std::int32_t amount = 1;
    // The loop has already reported "broken". Clearing the captured warnings does not clear the
    // memory of what was reported, so this call stays silent.
    pregen_amount_script(record, "broken", "count", amount);
    EXPECT_FALSE(warned("LUA function execution failed: broken"));
    EXPECT_EQ(box_session->lua->depth(lua_context_e::LOGIC), 0u);
    EXPECT_EQ(box_session->lua->depth(lua_context_e::OBJ), 0u);
}

// The mode tells the hook what it got: 0 an amount, 1 a limit, 2 an item, 3 a scroll; the value is
// the amount or the count.
TEST_F(BoxContent, TheRewardTextHookHearsNameModeAndValue) {
    Lua("function gen(name, mode, value) return name .. ',' .. mode .. ',' .. value end");
    const embpg_bpregen_s money(Item("money"), 500, false);
    EXPECT_EQ(money.reward_text("gen"), u"money,0,500");
    embpg_bpregen_s limit(Item("mana"), 20, true);
    EXPECT_EQ(limit.reward_text("gen"), u"mana,1,20");
    embpg_biregen_s item;
    item.item = Item("sword");
    item.count = 2;
    EXPECT_EQ(item.reward_text("gen"), u"sword,2,2");
    embpg_bsregen_s scroll;
    scroll.item = Item("fire");
    scroll.count = 3;
    EXPECT_EQ(scroll.reward_text("gen"), u"fire,3,3");
    warnings().clear();
    EXPECT_EQ(money.reward_text("absent"), u"");
    EXPECT_TRUE(warned("[reward_text] LUA function execution failed: absent"));
    EXPECT_EQ(embpg_empty_s().reward_text("gen"), u"");

    // A world record gives its box-family contents' text; an army's
    // contents, none, or a record of no army world give the empty text.
    army_embryo_world_c world;
    army_embryo_record_s held;
    held.pregen = std::make_unique<embpg_bpregen_s>(Item("money"), 500, false);
    EXPECT_EQ(std::u16string(world.reward_text(held, "gen").c_str()), u"money,0,500");
    held.pregen = std::make_unique<embpg_army_stack_s>();
    EXPECT_EQ(world.reward_text(held, "gen").length(), 0u);
    held.pregen.reset();
    EXPECT_EQ(world.reward_text(held, "gen").length(), 0u);
    embryo_world_record_s foreign;
    EXPECT_EQ(world.reward_text(foreign, "gen").length(), 0u);
}

TEST_F(BoxContent, MaxcountStopsAnItemUnlessTheBoxMayGoOver) {
    // Rule levels count from 0, so 0 means level=1. Bit 16, race human and that level leave sword
    // alone, as relic is barred by bit 7; the seed cannot change the outcome.
    const auto variant = Variant("ir_type=p16\nir_level=0\nir_race=human");
    const struct {
        std::int32_t generated;
        std::uint32_t flags;
        const char* item;
        std::int32_t count;
        std::int32_t after;
    } cases[] = {
        {0, 0, "sword", 1, 1}, {1, 0, "sword", 1, 2}, {2, 0, nullptr, 0, 2}, {2, 4, "sword", 1, 3}, {5, 4, "sword", 1, 6},
    };
    // Flag 4 lifts the maximum of 2: with 2 made already, flags 0 give no item and leave the
    // count, while flag 4 gives one more and raises the count to 3.
    for (const auto& c : cases) {
        servlib::storage_folder_c gd("gd");
        auto* counts = new servlib::storage_folder_c("box");
        gd.add(counts);
        counts->add(new servlib::storage_int_c("sword", c.generated));
        std::uint32_t state = 3;
        const embpg_biregen_s record(*variant, &gd, c.flags, {&state, 0});
        EXPECT_EQ(record.item, c.item != nullptr ? Item(c.item) : nullptr) << c.generated << " " << c.flags;
        EXPECT_EQ(record.count, c.count) << c.generated << " " << c.flags;
        EXPECT_EQ(gd.find_folder("box")->get_int("sword", -1), c.after) << c.generated << " " << c.flags;
    }
    // A listed item counted against its maximum ("cmc") gets what is left.
    const auto listed = Variant("items=sword/5\ncmc=1");
    servlib::storage_folder_c gd("gd");
    std::uint32_t state = 1;
    const embpg_biregen_s first(*listed, &gd, 0, {&state, 0});
    // 5 are listed, but maxcount is 2 and none is made yet, so 2 are given and entered in the
    // "box" folder.
    EXPECT_EQ(first.count, 2);
    EXPECT_EQ(gd.find_folder("box")->get_int("sword", -1), 2);
    EXPECT_TRUE(first.is_exhausted() == false) << "the world's own folder counts, not this one";
    // Not counted: as many as listed, no count kept.
    const auto free = Variant("items=sword/5");
    servlib::storage_folder_c gd2("gd");
    EXPECT_EQ(embpg_biregen_s(*free, &gd2, 0, {&state, 0}).count, 5);
    EXPECT_EQ(gd2.find_folder("box")->find_item("sword"), nullptr);
}

TEST_F(BoxContent, ItemRulesSelectByTypeLevelAndRace) {
    const struct {
        const char* rule;
        std::set<std::string> picked;
    } cases[] = {
        {"ir_type=*\nir_level=0/1\nir_race=*", {"sword", "axe"}},
        {"ir_type=*\nir_level=2\nir_race=*", {"helm"}},
        {"ir_type=*\nir_level=*\nir_race=elf", {"axe"}},
        {"ir_type=p17\nir_level=*\nir_race=*", {"axe"}},
        {"ir_type=p7\nir_level=*\nir_race=*", {"-"}},        // bit 7 is never a random item
        {"ir_type=*\nir_level=5\nir_race=*", {"-"}},
        {"ir_type=*\nir_level=0\nir_race=orc", {"-"}},
        {"ir_type=*\nir_level=0", {"-"}},                    // a rule needs all three lists
    };
    for (const auto& c : cases) EXPECT_EQ(Picked(c.rule, true), c.picked) << c.rule;

    // The economy's weights of levels 1..3: level 2 weighs nothing.
    auto difficulty = Block("1 { profit=50,0,200 }");
    box_ui->economy_table().read_difficulty_records(difficulty.get());
    EXPECT_EQ(Picked("ir_type=*\nir_level=*\nir_race=*", true), (std::set<std::string>{"sword", "helm"}));
    // Listed levels weigh alike whatever the economy says.
    EXPECT_EQ(Picked("ir_type=*\nir_level=1\nir_race=*", true), (std::set<std::string>{"axe"}));
    box_ui->economy_table().clear();
}

// sr_school counts from 0 but sr_level from 1, unlike ir_level: school 0 finds fire of school=1,
// level 1 finds fire of level=1, and level 0 finds nothing. School 1 with level 1 is empty, as ice
// has level=2. warp is reached by naming school 4, not through the star.
TEST_F(BoxContent, ScrollRulesSelectBySchoolAndLevel) {
    const struct {
        const char* rule;
        std::set<std::string> picked;
    } cases[] = {
        {"sr_school=0\nsr_level=*", {"fire"}},
        {"sr_school=*\nsr_level=1", {"fire"}},
        {"sr_school=*\nsr_level=*", {"fire", "ice"}},   // never school 5, never hidden
        {"sr_school=4\nsr_level=*", {"warp"}},
        {"sr_school=1\nsr_level=1", {"-"}},
        {"sr_school=0\nsr_level=0", {"-"}},
        {"items=ice/2\nsr_school=0", {"ice"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Picked(c.rule, false), c.picked) << c.rule;
    // A listed scroll takes the count written with it, 2, and sr_count is ignored; the rule in
    // ruled has no such count and takes 4.
    const auto variant = Variant("items=ice/2:2\nsr_count=4");
    std::uint32_t state = 1;
    const embpg_bsregen_s listed(*variant, false, {&state, 0});
    EXPECT_EQ(listed.count, 2);
    const auto ruled = Variant("sr_school=0\nsr_level=1\nsr_count=4");
    EXPECT_EQ(embpg_bsregen_s(*ruled, false, {&state, 0}).count, 4);
}

TEST_F(BoxContent, ShopsOfOneCastleNeverGetTheSameRuleItem) {
    const auto variant = Variant("ir_type=*\nir_level=0/1\nir_race=*");
    servlib::storage_folder_c gd("gd");
    gd.add(new servlib::storage_folder_c("ass"));
    std::set<std::string> names;
    // The three draws start from state 7 and share gd, so without a memory they would pick the
    // same item. Two items fit the rule, hence the third draw finds nothing.
    for (int i = 0; i < 3; ++i) {
        std::uint32_t state = 7;
        const embpg_biregen_s record(*variant, &gd, 0, {&state, 0});
        names.insert(record.item != nullptr ? record.item->name().c_str() : "-");
    }
    EXPECT_EQ(names, (std::set<std::string>{"sword", "axe", "-"}));
}

}  // namespace
