#include "game/army/army_items.h"
#include "game/core/module_config.h"
#include "tests/game/army/item_fixture.h"

#include <set>

using itemtest::ItemFixture;

namespace {

class ItemTable : public ItemFixture {};

void item_table_test_watch_a(const item_builder_c*, std::int32_t, std::int32_t, std::int32_t) {}
void item_table_test_watch_b(const item_builder_c*, std::int32_t, std::int32_t, std::int32_t) {}

}  // namespace

TEST_F(ItemTable, DefinitionsMakeTemplates) {
    Load(R"(
plain {
}
spell {
category=spell
}
thing {
category=obj
level=0
race=elf
propbits=living,stackable
setref=crown
use {
moral=7
}
mods {
gold=count,5
}
params {
x=5
}
}
other {
category=zzz
}
counter {
category=c
count=3
limit=9
zerocount=1
cmc=1
}
signed {
allowneg=1
nolimit=1
cml=1
}
nonumber {
allowneg=x
count=y
}
)");
    struct {
        const char* name;
        std::int32_t kind;
        std::uint32_t counter_flags;  // checked for counters
    } cases[] = {
        {"plain", item_kind_counter, item_counter_clamp_zero},
        {"spell", item_kind_spell, 0},
        {"thing", item_kind_object, 0},
        {"other", item_kind_counter, item_counter_clamp_zero},
        {"counter", item_kind_counter, item_counter_clamp_zero | item_counter_zero_kept | item_counter_count_mods},
        {"signed", item_kind_counter, item_counter_no_limit | item_counter_limit_mods},
        {"nonumber", item_kind_counter, item_counter_clamp_zero},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const item_builder_c* item = Item(c.name);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->category(), c.kind);
        EXPECT_EQ(item->counter() != nullptr, c.kind == item_kind_counter);
        EXPECT_EQ(item->object() != nullptr, c.kind == item_kind_object);
        if (item->counter() != nullptr) {
            EXPECT_EQ(item->counter()->flags, c.counter_flags);
        }
    }
    EXPECT_EQ(Item("counter")->counter()->count, 3);
    EXPECT_EQ(Item("counter")->counter()->limit, 9);
    EXPECT_EQ(Item("nonumber")->counter()->count, 0);
    const item_builder_c* thing = Item("thing");
    EXPECT_EQ(thing->object()->race, 1);
    EXPECT_EQ(thing->get_props(), 0x30u);
    EXPECT_TRUE(thing->is_living());
    EXPECT_TRUE(thing->is_stackable());
    EXPECT_FALSE(thing->is_usable());
    EXPECT_EQ(thing->get_moral(), 7);
    EXPECT_EQ(thing->get_param_str("x"), "5");
    EXPECT_EQ(thing->get_param_str("y"), "");
    EXPECT_EQ(std::string(army_item_templates().set_name(thing)), "crown");
    ASSERT_NE(army_item_templates().param(thing, "x"), nullptr);
    EXPECT_EQ(std::string(army_item_templates().param(thing, "x")), "5");
    EXPECT_EQ(army_item_templates().param(thing, "y"), nullptr);  // absent, not empty
    EXPECT_EQ(Item("plain")->get_props(), 0u);
    EXPECT_EQ(Item("missing"), nullptr);
}

TEST_F(ItemTable, LoadOrderDuplicatesAndWatchers) {
    luatest::Warnings warnings;
    Load("a {\ncount=1\n}\nb {\n}\na {\ncount=2\n}\nc {\n}\n");
    ASSERT_NE(Item("a"), nullptr);
    EXPECT_EQ(Item("a")->counter()->count, 1);  // the first definition wins
    EXPECT_TRUE(warnings.contains("Duplicate item! [a]"));
    std::vector<std::string> order;
    for (const item_builder_c* item = table.first(); item != nullptr; item = item->next())
        order.emplace_back(item->name().c_str());
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(table.last(), Item("c"));
    EXPECT_EQ(Item("c")->prev(), Item("b"));

    table.add_watcher("a", &item_table_test_watch_a);
    table.add_watcher("a", &item_table_test_watch_b);
    table.add_watcher("a", &item_table_test_watch_a);
    table.add_watcher("nothing", &item_table_test_watch_a);
    const auto& callbacks = Item("a")->counter()->callbacks;
    ASSERT_EQ(callbacks.size(), 2u);
    EXPECT_EQ(callbacks[0], &item_table_test_watch_b);
    EXPECT_EQ(callbacks[1], &item_table_test_watch_a);
}

TEST_F(ItemTable, NamesThatShareProbesAreAllFound) {
    // Names whose hashes meet in one slot follow the probe chain.
    std::string text;
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        names.push_back("item_" + std::to_string(i));
        text += names.back() + " {\ncount=" + std::to_string(i) + "\n}\n";
    }
    Load(text);
    for (int i = 0; i < 300; ++i) {
        const item_builder_c* item = Item(names[static_cast<std::size_t>(i)].c_str());
        ASSERT_NE(item, nullptr) << names[static_cast<std::size_t>(i)];
        EXPECT_EQ(item->counter()->count, i);
    }
    // Bytes are sign-extended before they are rotated in.
    EXPECT_EQ(item_table_c::hash("\x80"), 0xFFFFFF80u);
    EXPECT_EQ(item_table_c::hash("ab"), static_cast<std::uint32_t>('a') ^ (static_cast<std::uint32_t>('b') << 1));
}

// The flag word the rule side asks of a template's category record is the
// object record's property bits: bit 0 (a companion) turns a CHECKITEM into
// a possession test. Counters, whose own flag word is a different record's,
// and spells answer 0.
TEST_F(ItemTable, CategoryFlagsAreTheObjectRecordsPropertyBits) {
    Load(R"(
bride {
category=o
propbits=wife,b3
}
ring {
category=o
propbits=finger
}
bare {
category=o
}
coins {
category=c
zerocount=1
cmc=1
}
fireball {
category=s
}
)");
    const item_template_if_c* templates = item_templates();
    ASSERT_NE(templates, nullptr);
    struct {
        const char* name;
        std::uint32_t flags;
    } const cases[] = {
        {"bride", 0x9u}, {"ring", 1u << 18}, {"bare", 0u}, {"coins", 0u}, {"fireball", 0u},
    };
    for (const auto& c : cases) {
        const item_builder_c* item = templates->find(c.name);
        ASSERT_NE(item, nullptr) << c.name;
        EXPECT_EQ(templates->category_flags(item), c.flags) << c.name;
    }
}

TEST(ItemPropNames, ByTheLowestBitOfEachMaskWhileNoUiExists) {
    servlib::block_par_c& config = game_config().config_table();
    config.clear();
    servlib::block_par_c* bits = config.add_block(u"propbits");
    const struct {
        const char16_t* name;
        const char16_t* mask;
    } entries[] = {
        {u"wife", u"1"}, {u" living ", u"16"}, {u"none", u"0"}, {u"bad", u"x"},
        {u"hand", u"0x20000"}, {u"late", u"48"},  // bit 4 again: replaces "living"
    };
    for (const auto& e : entries) bits->add_par(e.name, e.mask);
    servlib::str_array_c names;
    names.add(servlib::storage_name_t("stale"));
    item_prop_names_load(names);
    ASSERT_EQ(names.count(), 18u);
    EXPECT_STREQ(names[0].c_str(), "wife");
    EXPECT_STREQ(names[1].c_str(), "");
    EXPECT_STREQ(names[4].c_str(), "late");
    EXPECT_STREQ(names[17].c_str(), "hand");
    // With a game UI the UI has its own list: none is made.
    SetGameUiExists(true);
    item_prop_names_load(names);
    EXPECT_EQ(names.count(), 0u);
    SetGameUiExists(false);
    config.clear();
}

TEST_F(ItemTable, LongNamesAreKeptWholeAndFoundWhole) {
    // Two names that differ only after their first 200 characters.
    const std::string stem(200, 'x');
    const std::string a = stem + "a";
    const std::string b = stem + "b";
    Load(a + " {\ncount=1\n}\n" + b + " {\ncount=2\n}\n");
    const item_builder_c* first = Item(a.c_str());
    const item_builder_c* second = Item(b.c_str());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->counter()->count, 1);
    EXPECT_EQ(second->counter()->count, 2);
    EXPECT_EQ(Item(stem.c_str()), nullptr);
    EXPECT_EQ(Item(""), nullptr);
}

// A look-up finds exactly the stored name: not a prefix of it, not a longer
// name, not one differing in case or in a high byte.
TEST_F(ItemTable, OnlyTheExactNameIsFound) {
    const std::string long_name(200, 'q');
    const std::string stored[] = {"sword", "sword2", "\xC3\xA9p\xC3\xA9" "e", long_name};
    std::vector<const item_builder_c*> held;
    for (const std::string& name : stored) {
        auto item = std::make_unique<item_builder_c>(name.c_str(), nullptr);
        held.push_back(item.get());
        ASSERT_TRUE(table.add(item)) << name;
    }
    struct case_s {
        std::string name;
        int held;  // index into held, -1: absent
    };
    const case_s cases[] = {
        {"sword", 0},           {"sword2", 1},      {"\xC3\xA9p\xC3\xA9" "e", 2}, {long_name, 3},
        {"swor", -1},           {"sword3", -1},     {"Sword", -1},              {"sword22", -1},
        {"\xC3\xA9p\xC3\xA9", -1}, {"\xC3\xA9p\xC3\xA9" "E", -1}, {long_name + "q", -1}, {long_name.substr(1), -1},
    };
    for (const case_s& c : cases)
        EXPECT_EQ(Item(c.name.c_str()), c.held < 0 ? nullptr : held[static_cast<std::size_t>(c.held)]) << c.name;
    EXPECT_EQ(Item(""), nullptr);
    EXPECT_EQ(Item(nullptr), nullptr);
}

// Names of every length from 1 to 24 bytes are found as themselves, and a
// name of the same length differing in its first, middle or last byte is
// not (the look-up compares short names a few bytes at a time).
TEST_F(ItemTable, NamesOfEveryShortLengthAreFoundExactly) {
    std::vector<std::string> names;
    std::vector<const item_builder_c*> held;
    for (std::size_t length = 1; length <= 24; ++length) {
        std::string name;
        for (std::size_t i = 0; i < length; ++i) name += static_cast<char>('a' + (i * 7 + length) % 26);
        auto item = std::make_unique<item_builder_c>(name.c_str(), nullptr);
        held.push_back(item.get());
        ASSERT_TRUE(table.add(item)) << name;
        names.push_back(name);
    }
    for (std::size_t k = 0; k < names.size(); ++k) {
        EXPECT_EQ(Item(names[k].c_str()), held[k]) << names[k];
        for (const std::size_t at : {std::size_t{0}, names[k].size() / 2, names[k].size() - 1}) {
            std::string other = names[k];
            other[at] = other[at] == 'z' ? 'y' : 'z';
            EXPECT_EQ(Item(other.c_str()), nullptr) << other;
        }
    }
}

TEST_F(ItemTable, AFullTableRefusesTheNameWithAReport) {
    luatest::Warnings warnings;
    DAchtungRecentTexts().clear();
    std::vector<std::string> kept;
    std::string refused;
    for (int i = 0; i < 4096 && refused.empty(); ++i) {
        std::string name = "filler_" + std::to_string(i);
        auto item = std::make_unique<item_builder_c>(name.c_str(), nullptr);
        if (table.add(item)) {
            kept.push_back(name);
        } else {
            ASSERT_NE(item, nullptr);  // a refused template stays with its caller
            refused = name;
        }
    }
    ASSERT_FALSE(refused.empty());
    EXPECT_LE(kept.size(), 2048u);
    EXPECT_TRUE(warnings.contains("Item table full, item refused: [" + refused + "]"));
    EXPECT_EQ(Item(refused.c_str()), nullptr);
    // Nothing held is lost: every kept name is found and listed in order.
    std::size_t listed = 0;
    for (const item_builder_c* item = table.first(); item != nullptr; item = item->next(), ++listed)
        ASSERT_EQ(std::string(item->name().c_str()), kept[listed]);
    EXPECT_EQ(listed, kept.size());
    for (const std::string& name : kept) ASSERT_NE(Item(name.c_str()), nullptr) << name;
}

// The look-up index is kept by every change of the table: over seeded runs
// of adds (new names, names already held, names that are prefixes or
// extensions of held ones), clears and reloads, every name asked answers
// what a walk of the template chain finds.
TEST_F(ItemTable, LookUpsAnswerTheChainThroughAddsClearsAndReloads) {
    luatest::Warnings warnings;
    auto chain_find = [&](const std::string& name) -> const item_builder_c* {
        for (const item_builder_c* item = table.first(); item != nullptr; item = item->next())
            if (name == item->name().c_str()) return item;
        return nullptr;
    };
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        std::uint32_t state = seed;
        auto draw = [&](std::uint32_t below) {
            state = state * 1103515245u + 12345u;
            return (state >> 8) % below;
        };
        // Few stems, so that names meet again, and lengths on both sides
        // of a word.
        auto name_of = [&](std::uint32_t n) {
            static const char* const stems[] = {"a", "sword", "shield_of_the_north", "ring"};
            std::string name = stems[n % 4];
            if (n / 4 != 0) name += std::to_string(n / 4);
            return name;
        };
        table.clear();
        std::vector<std::string> asked;
        for (int step = 0; step < 200; ++step) {
            const std::uint32_t what = draw(100);
            if (what < 2) {
                table.clear();
            } else if (what < 4) {
                std::string text;
                for (std::uint32_t k = 1 + draw(30); k > 0; --k) text += name_of(draw(200)) + " {\n}\n";
                Load(text);
            } else {
                const std::string name = name_of(draw(what < 50 ? 40 : 200));
                auto item = std::make_unique<item_builder_c>(name.c_str(), nullptr);
                const item_builder_c* held = chain_find(name);
                const item_builder_c* made = item.get();
                ASSERT_EQ(table.add(item), held == nullptr) << seed << " " << step << " " << name;
                if (held == nullptr) {
                    EXPECT_EQ(chain_find(name), made);
                }
            }
            for (int k = 0; k < 6; ++k) {
                const std::string name = name_of(draw(220)) + (draw(8) == 0 ? "x" : "");
                ASSERT_EQ(Item(name.c_str()), chain_find(name)) << seed << " " << step << " " << name;
            }
        }
        for (const item_builder_c* item = table.first(); item != nullptr; item = item->next())
            ASSERT_EQ(Item(item->name().c_str()), item) << seed;
    }
}

TEST_F(ItemTable, ReloadAndClearForgetEveryEarlierName) {
    Load("a {\ncount=1\n}\nb {\n}\n");
    Load("b {\ncount=2\n}\nc {\n}\n");
    EXPECT_EQ(Item("a"), nullptr);
    ASSERT_NE(Item("b"), nullptr);
    EXPECT_EQ(Item("b")->counter()->count, 2);
    EXPECT_EQ(table.first(), Item("b"));
    EXPECT_EQ(table.last(), Item("c"));

    table.clear();
    EXPECT_EQ(table.first(), nullptr);
    EXPECT_EQ(Item("b"), nullptr);
    EXPECT_EQ(Item("c"), nullptr);
    table.clear();  // clearing an empty table leaves it usable
    auto item = std::make_unique<item_builder_c>("b", nullptr);
    ASSERT_TRUE(table.add(item));
    EXPECT_EQ(table.first(), Item("b"));

    // A full table, once reloaded, has every slot free again.
    luatest::Warnings warnings;
    std::string text;
    for (int i = 0; i < 2100; ++i) text += "filler_" + std::to_string(i) + " {\n}\n";
    Load(text);
    std::string refused;
    for (int i = 0; i < 2100 && refused.empty(); ++i)
        if (Item(("filler_" + std::to_string(i)).c_str()) == nullptr) refused = "filler_" + std::to_string(i);
    ASSERT_FALSE(refused.empty());
    Load("b {\n}\n" + refused + " {\n}\n");
    EXPECT_NE(Item("b"), nullptr);
    EXPECT_NE(Item(refused.c_str()), nullptr);
    EXPECT_EQ(Item(refused == "filler_0" ? "filler_1" : "filler_0"), nullptr);
}

// Every change of the templates takes a stamp no table had before (what was
// derived from them is stale then); a refused add, a look-up and clearing
// an empty table keep it. The installed templates answer their table's.
TEST_F(ItemTable, EveryChangeTakesAStampNoTableHadBefore) {
    std::set<std::uint64_t> seen;
    auto fresh = [&](const char* step) {
        EXPECT_NE(table.stamp(), 0u) << step;
        EXPECT_TRUE(seen.insert(table.stamp()).second) << step;
    };
    fresh("made");
    Load("a {\n}\nb {\n}\n");
    fresh("loaded");
    const std::uint64_t loaded = table.stamp();
    EXPECT_NE(Item("a"), nullptr);
    {
        luatest::Warnings warnings;
        auto twin = std::make_unique<item_builder_c>("a", nullptr);
        EXPECT_FALSE(table.add(twin));
    }
    EXPECT_EQ(table.stamp(), loaded);
    auto added = std::make_unique<item_builder_c>("c", nullptr);
    ASSERT_TRUE(table.add(added));
    fresh("added");
    table.clear();
    fresh("cleared");
    const std::uint64_t cleared = table.stamp();
    table.clear();
    EXPECT_EQ(table.stamp(), cleared);
    item_table_c other;
    EXPECT_TRUE(seen.insert(other.stamp()).second);

    army_item_templates_c templates;
    EXPECT_EQ(templates.change_stamp(), 0u);
    templates.set_table(&table);
    EXPECT_EQ(templates.change_stamp(), table.stamp());
    templates.set_table(&other);
    EXPECT_EQ(templates.change_stamp(), other.stamp());
}
