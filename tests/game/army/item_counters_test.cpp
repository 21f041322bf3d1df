/*
 * Tests the numbers kept in item entries: how a counter's effective value is computed, how a new
 * value is stored, and how the modifiers of one item change the counters of another. Templates
 * loaded in SetUp supply the rules, while the entries are mostly built by hand, so a case controls
 * both sides. Counters are addressed by index: 0 is the count, 1 the limit and 2 the morale. The
 * last cases cover making a new entry, copying it to a state and back, and the seeded random ids.
 */
#include "tests/game/army/item_fixture.h"

using itemtest::ItemFixture;
using servlib::storage_folder_c;

namespace {

class ItemCounters : public ItemFixture {
protected:
    void SetUp() override {
        ItemFixture::SetUp();
        // gold has its count and limit modified, plain reads them as stored, and free and zero
        // each switch off one storing rule. sword holds two good modifiers; in bad just the last
        // one can be applied.
        Load(R"(
gold {
cmc=1
cml=1
}
plain {
limit=50
}
free {
limit=50
nolimit=1
}
zero {
zerocount=1
}
debt {
allowneg=1
}
sword {
category=o
mods {
gold=count,10%
plain=limit,5
}
}
bad {
category=o
mods {
@=x
gold=count
plain=moral,3
thing=count,1
newcount=count,2
}
}
thing {
category=o
}
newcount {
count=7
}
)");
    }
    // An entry with the counters given (the rest absent).
    static std::unique_ptr<storage_folder_c> Counter(std::initializer_list<std::pair<const char*, std::int32_t>> ints) {
        // The name does not matter, as the rules come from the template the method is called on.
        auto entry = std::make_unique<storage_folder_c>("x");
        for (const auto& [key, value] : ints) entry->add(new servlib::storage_int_c(key, value));
        return entry;
    }
};

}  // namespace

// The effective value is the stored one plus the flat amount plus a percentage of the stored one
// alone, rounded away from zero: 201 + 10 + 31 = 242. A negative share rounds the same way: 10 + 5
// - 2 = 13. The large row reaches 3000000000 and wraps to 3000000000 - 4294967296 = -1294967296.
TEST_F(ItemCounters, EffectiveValues) {
    struct {
        const char* item;
        std::int32_t count, flat, percent;
        std::int32_t expected;
    } cases[] = {
        {"gold", 200, 10, 15, 240},  // 30 exactly
        {"gold", 201, 10, 15, 242},  // 30.15 away from zero
        {"gold", 10, 5, 15, 17},
        {"gold", 10, 5, -15, 13},
        {"gold", 0, 0, 0, 0},
        {"gold", 2000000000, 0, 50, -1294967296},  // 3e9 computed in 64 bits, cut to 32
        {"plain", 10, 5, 15, 10},  // no count modifiers: the stored count
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.item) + " " + std::to_string(c.count));
        // The same numbers go under the count and the limit names, so each row checks both
        // counters.
        auto entry = Counter({{"count", c.count}, {"%count", c.flat}, {"%cpr", c.percent}, {"limit", c.count},
                              {"%limit", c.flat}, {"%lpr", c.percent}});
        EXPECT_EQ(Item(c.item)->get_counter(*entry, 0), c.expected);
        EXPECT_EQ(Item(c.item)->get_counter(*entry, 1), c.expected);
    }
    auto moral = Counter({{"moral", -4}});
    EXPECT_EQ(Item("gold")->get_counter(*moral, 2), -4);
    // A counter absent from the entry reads as 0.
    EXPECT_EQ(Item("gold")->get_counter(*moral, 0), 0);
}

TEST_F(ItemCounters, StoringFollowsTheCountersRules) {
    logic_unit_c* unit = Unit("u");
    // Old and new are effective values, while the stored one is the base: going from 240 to 250
    // adds the difference of 10 to the base, 200 to 210. A row asking for -1 on a count of 0
    // reports nothing, since nothing changes, yet still wants the entry removed.
    struct {
        const char* item;
        std::vector<std::pair<const char*, std::int32_t>> before;
        std::int32_t value;
        std::int32_t index;
        const char* stored;          // the item checked afterwards
        std::int32_t stored_value;   // its value
        bool reported;
        std::int32_t old_value, new_value;
        bool remove;
    } cases[] = {
        // The effective count set: the difference goes to the base.
        {"gold", {{"count", 200}, {"%count", 10}, {"%cpr", 15}}, 240, 0, "count", 200, false, 0, 0, false},
        {"gold", {{"count", 200}, {"%count", 10}, {"%cpr", 15}}, 250, 0, "count", 210, true, 240, 250, false},
        // Zero without "zerocount": the entry is to go; the stored count is reported.
        {"plain", {{"count", 30}, {"limit", 50}}, 0, 0, "count", 30, true, 30, 0, true},
        {"plain", {{"count", 0}}, -1, 0, "count", 0, false, 0, 0, true},
        {"zero", {{"count", 30}}, 0, 0, "count", 0, true, 30, 0, false},
        // Limits: clamped, unless "nolimit"; 0 is no limit.
        {"plain", {{"count", 30}, {"limit", 50}}, 70, 0, "count", 50, true, 30, 50, false},
        {"free", {{"count", 30}, {"limit", 50}}, 70, 0, "count", 70, true, 30, 70, false},
        {"plain", {{"count", 30}, {"limit", 0}}, 700, 0, "count", 700, true, 30, 700, false},
        // A limit never falls below the count.
        {"plain", {{"count", 30}, {"limit", 50}}, 10, 1, "limit", 30, true, 50, 30, false},
        {"plain", {{"count", 30}, {"limit", 50}}, 0, 1, "limit", 0, true, 50, 0, false},
        // A missing counter item is made.
        {"plain", {}, 5, 0, "count", 5, true, 0, 5, false},
        {"plain", {{"count", 5}}, 5, 0, "count", 5, false, 0, 0, false},
        // Moral: stored as given.
        {"plain", {{"moral", 3}}, -50, 2, "moral", -50, true, 3, -50, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.item) + " " + std::to_string(c.value) + " " + std::to_string(c.index));
        auto entry = std::make_unique<storage_folder_c>(c.item);
        for (const auto& [key, value] : c.before) entry->add(new servlib::storage_int_c(key, value));
        item_counter_change_s record;
        Item(c.item)->set_counter(record, unit, *entry, c.value, c.index, false);
        // The default -999 appears in no row, so a missing item cannot pass for a stored value.
        EXPECT_EQ(entry->get_int(c.stored, -999), c.stored_value);
        // Removal is just a request to the caller: the entry still exists, and for plain it still
        // holds the count of 30.
        EXPECT_EQ(record.remove, c.remove);
        // A filled unit is the sign that a change is reported; without it the other fields are not
        // checked.
        EXPECT_EQ(record.unit != nullptr, c.reported);
        if (c.reported) {
            EXPECT_EQ(record.item, Item(c.item));
            EXPECT_EQ(record.counter, c.index);
            EXPECT_EQ(record.old_value, c.old_value);
            EXPECT_EQ(record.new_value, c.new_value);
        }
    }
}

TEST_F(ItemCounters, ModsAddToCounterEntries) {
    // Has to exist before the modifiers are applied to catch their warnings.
    luatest::Warnings warnings;
    logic_unit_c* unit = Unit("u");
    storage_folder_c items;
    items.sort(false);
    Item("sword")->apply_mods(unit, 1, items);
    storage_folder_c* gold = items.find_folder("gold");
    ASSERT_NE(gold, nullptr);
    EXPECT_EQ(gold->get_int("%cpr", -1), 10);
    // The default of -1 tells a stored 0 from a missing item: the entry has a flat modifier, but
    // the percentage did not touch it.
    EXPECT_EQ(gold->get_int("%count", -1), 0);
    EXPECT_EQ(items.find_folder("plain")->get_int("%limit", -1), 5);
    // The second argument multiplies the amounts, so -1 takes back what 1 added: 10 - 10 = 0. The
    // entry itself stays, which keeps the pointer usable.
    Item("sword")->apply_mods(unit, -1, items);
    EXPECT_EQ(gold->get_int("%cpr", -1), 0);
    Item("sword")->apply_mods(unit, 0, items);
    EXPECT_EQ(gold->get_int("%cpr", -1), 0);

    // A faulty modifier is reported and skipped without stopping the ones after it.
    Item("bad")->apply_mods(unit, 1, items);
    EXPECT_TRUE(warnings.contains("Incorrect counter modifier of item <bad>: count"));
    EXPECT_TRUE(warnings.contains("Incorrect counter modifier of item <bad>: moral,3"));
    EXPECT_TRUE(warnings.contains("Unable to upgrade counter: thing"));
    // A counter without an entry gets one, with its default count and modifiers.
    storage_folder_c* made = items.find_folder("newcount");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->get_int("count", -1), 7);
    // The modifier is kept beside the count and not added in: 7 and 2, not 9.
    EXPECT_EQ(made->get_int("%count", -1), 2);
    EXPECT_EQ(items.find_folder("thing"), nullptr);
}

// Each "mods" text is read when the mods are set: the modifier named, its
// amount, or why it cannot apply. Setting them anew reads them again, and a
// rebuild applies the new ones only.
TEST_F(ItemCounters, ModsAreReadWhenSetAndAgainWhenChanged) {
    struct case_s {
        const char* text;
        const char* modifier;
        std::int32_t amount;
        bool well_formed;
        bool amount_ok;
    };
    // A percent sign turns the name into its first letter plus "pr", so "count,10%" gives "%cpr",
    // and an empty name gives "%pr". A bad number keeps the modifier's name with amount 0; no
    // comma or a second one makes the whole text malformed.
    const case_s cases[] = {
        {"count,3", "%count", 3, true, true},     {"limit,-4", "%limit", -4, true, true},
        {"count,10%", "%cpr", 10, true, true},    {"limit,7%", "%lpr", 7, true, true},
        {",5%", "%pr", 5, true, true},            {"cpr,2", "%cpr", 2, true, true},
        {"count,x", "%count", 0, true, false},    {"count,%", "%cpr", 0, true, false},
        {"count", "", 0, false, false},           {"count,1,2", "", 0, false, false},
    };
    // The lookup gives a const template, but setting modifiers needs its changeable data.
    item_object_data_s* data = const_cast<item_builder_c*>(Item("sword"))->object();
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->parsed_mods().size(), 2u);
    EXPECT_EQ(data->parsed_mods()[0].modifier, "%cpr");
    EXPECT_EQ(data->parsed_mods()[1].modifier, "%limit");
    for (const case_s& c : cases) {
        // The edit is passed as a function so that the texts can be read anew once it is done; the
        // results are ready on return.
        data->set_mods([&](storage_folder_c& mods) {
            mods.clear();
            mods.add(new servlib::storage_str_c("@", servlib::storage_name_t("skipped")));
            mods.add(new servlib::storage_str_c("gold", servlib::storage_name_t(c.text)));
        });
        ASSERT_EQ(data->parsed_mods().size(), 1u) << c.text;
        const item_mod_s& mod = data->parsed_mods()[0];
        EXPECT_STREQ(mod.counter.c_str(), "gold") << c.text;
        EXPECT_EQ(mod.text, c.text);
        EXPECT_EQ(mod.well_formed, c.well_formed) << c.text;
        if (!c.well_formed) continue;
        EXPECT_EQ(mod.modifier, c.modifier) << c.text;
        EXPECT_EQ(mod.amount_ok, c.amount_ok) << c.text;
        EXPECT_EQ(mod.amount, c.amount) << c.text;
    }

    // The loop ended on a malformed text, so a usable one is set before applying.
    data->set_mods([](storage_folder_c& mods) {
        mods.clear();
        mods.add(new servlib::storage_str_c("gold", servlib::storage_name_t("count,3")));
    });
    logic_unit_c* unit = Unit("u");
    storage_folder_c items;
    items.sort(false);
    Item("sword")->apply_mods(unit, 2, items);
    ASSERT_NE(items.find_folder("gold"), nullptr);
    // Multiplier 2 on "count,3" gives 6. The zero percentage and the missing plain entry show that
    // the modifiers loaded with the template are gone.
    EXPECT_EQ(items.find_folder("gold")->get_int("%count", -1), 6);
    EXPECT_EQ(items.find_folder("gold")->get_int("%cpr", -1), 0);
    EXPECT_EQ(items.find_folder("plain"), nullptr);
}

TEST_F(ItemCounters, EntriesAndStates) {
    Load(R"(
coin {
count=4
limit=9
}
pet {
category=o
propbits=living
use {
moral=40
}
params {
x=5
y=a
}
}
rock {
category=o
use {
moral=40
}
}
)");
    logic_unit_c* unit = Unit("u");
    // make_entry returns a bare pointer that the caller has to free. The last argument decides
    // whether the four modifier items are added.
    std::unique_ptr<storage_folder_c> coin(Item("coin")->make_entry(unit, 2, true));
    EXPECT_EQ(coin->name(), "coin");
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < coin->count(); ++i) names.emplace_back(coin->get(i)->name().c_str());
    EXPECT_EQ(names, (std::vector<std::string>{"count", "limit", "%count", "%limit", "%cpr", "%lpr"}));
    EXPECT_EQ(coin->get_int("limit", 0), 9);
    std::unique_ptr<storage_folder_c> bare(Item("coin")->make_entry(unit, 2, false));
    EXPECT_EQ(bare->count(), 2u);

    // Without game screens a new copy has its parameters and no random id.
    std::unique_ptr<storage_folder_c> pet(Item("pet")->make_entry(unit, 1, false));
    EXPECT_EQ(pet->get_int("moral", 0), 40);
    // Parameters are flattened into one text, with names and values taking turns.
    EXPECT_EQ(pet->get_str("lvars"), "x/5/y/a");
    std::unique_ptr<storage_folder_c> rock(Item("rock")->make_entry(unit, 1, false));
    EXPECT_EQ(rock->find_item("moral"), nullptr);  // not living
    EXPECT_EQ(rock->find_item("lvars"), nullptr);

    // With them, the copy draws its id from the session's seed.
    SetGameUiExists(true);
    std::unique_ptr<storage_folder_c> second(Item("pet")->make_entry(unit, 1, false));
    servlib::storage_name_t rndid;
    EXPECT_TRUE(lvars_get(second->get_str("lvars"), "rndid", &rndid));
    // The value depends on the session's seed, so the case asks just for a non-empty one.
    EXPECT_GT(rndid.length(), 0u);

    item_state_s state = item_state_from_entry(Item("pet"), *pet);
    EXPECT_EQ(state.moral, 40);
    EXPECT_EQ(state.id, 0);
    state.id = 12;
    state.moral = 3;
    state.lvars = "";
    item_state_write(state, *pet);
    EXPECT_EQ(pet->get_int("id", 0), 12);
    EXPECT_EQ(pet->get_int("moral", 0), 3);
    // Writing empty parameters removes the item instead of storing an empty text.
    EXPECT_EQ(pet->find_item("lvars"), nullptr);
    // rock also has a morale of 40 in its template, but it is not living, so it starts at the
    // general 100.
    EXPECT_EQ(item_state_new(Item("rock")).moral, 100);
    EXPECT_EQ(item_state_new(Item("pet")).moral, 40);
}

// Needs no fixture, as the seed is passed in and advanced in place. The id is a value mixed from
// the new seed, not the seed itself.
TEST(ItemRandomIds, DrawsFollowTheSeed) {
    item_state_s state;
    std::uint32_t seed = 0;
    item_state_ensure_rndid(state, &seed, false);
    EXPECT_EQ(seed, 1013904223u);
    EXPECT_EQ(state.lvars, "rndid/2546508574");
    item_state_ensure_rndid(state, &seed, false);  // has one: no draw
    EXPECT_EQ(seed, 1013904223u);
    // With true a new draw is forced even though an id exists, and it replaces the old one in the
    // text.
    item_state_ensure_rndid(state, &seed, true);
    EXPECT_EQ(seed, 1196435762u);
    EXPECT_EQ(state.lvars, "rndid/1275535632");
}
