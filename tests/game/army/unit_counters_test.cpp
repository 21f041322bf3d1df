#include "tests/game/army/item_fixture.h"

#include "game/logic/logic_var.h"

using itemtest::ItemFixture;
using servlib::storage_folder_c;

namespace {

class UnitCounters : public ItemFixture {
protected:
    void SetUp() override {
        ItemFixture::SetUp();
        Load(R"(
money {
}
crystals {
}
gold {
count=7
limit=20
cmc=1
cml=1
}
mana {
limit=0
cmc=1
}
booksize {
count=10
}
cape {
category=o
propbits=hand
mods {
gold=count,10%
mana=count,5
}
}
pet {
category=o
propbits=living,finger
mods {
gold=count,100
}
}
helm {
category=o
propbits=head
setref=crown
mods {
gold=limit,2
}
}
glove {
category=o
propbits=hand
setref=crown
}
crown_fx {
category=o
propbits=seteffect
setref=crown
mods {
gold=limit,100
}
}
orphan_piece {
category=o
propbits=b3
setref=loose
}
loose_piece {
category=o
propbits=b3
setref=loose
}
)");
    }
};

std::vector<std::string> g_unit_counters_heard;
logic_unit_c* g_unit_counters_unit = nullptr;

void unit_counters_listener(const item_builder_c* item, std::int32_t counter, std::int32_t old_value,
                            std::int32_t new_value) {
    const logic_var_c* items = g_unit_counters_unit->vars().find(".items");
    const bool locked = items != nullptr && (items->kind() & logic_var_c::kLocked) != 0;
    g_unit_counters_heard.push_back(std::string(item->name().c_str()) + " " + std::to_string(counter) + " " +
                                    std::to_string(old_value) + ">" + std::to_string(new_value) +
                                    (locked ? " locked" : ""));
}

}  // namespace

TEST_F(UnitCounters, ReadsWithoutAndWithEntries) {
    logic_unit_c* unit = Unit("u");
    // No ".items": the defaults.
    EXPECT_EQ(unit->item_count(Item("gold")), 7);
    EXPECT_EQ(unit->item_limit(Item("gold")), 20);
    EXPECT_EQ(unit->item_counter_value("gold", "count"), 7);
    EXPECT_EQ(unit->item_counter_value("gold", "limit"), 20);
    EXPECT_EQ(unit->item_counter_value("gold", "moral"), 0);
    EXPECT_EQ(unit->item_base_count_by_name("gold"), 7);
    EXPECT_EQ(unit->item_count_by_name("nothing"), 0);
    EXPECT_EQ(unit->item_counter_value("nothing", "count"), 0);

    Entry(unit, "gold", {{"count", 10}, {"%count", 5}, {"%cpr", 15}, {"limit", 20}, {"%limit", 0}, {"%lpr", 0}});
    EXPECT_EQ(unit->item_count(Item("gold")), 17);
    EXPECT_EQ(unit->item_counter_value("gold", "count"), 17);
    EXPECT_EQ(unit->item_base_count_by_name("gold"), 10);
    unit->item_entry("gold")->put(new servlib::storage_int_c("%cpr", -15));
    EXPECT_EQ(unit->item_count(Item("gold")), 13);
    // A clamping counter below zero reads 0; an ordinary item's count is not clamped.
    unit->item_entry("gold")->put(new servlib::storage_int_c("%count", -16));
    EXPECT_EQ(unit->item_count(Item("gold")), 0);
    EXPECT_EQ(unit->item_counter_value("gold", "count"), 0);
    Entry(unit, "money", {{"count", -3}});
    EXPECT_EQ(unit->item_count(Item("money")), -3);  // no count modifiers: the stored value
    Entry(unit, "pet", {{"count", -3}}, {{"slbody", "finger"}});
    EXPECT_EQ(unit->item_count(Item("pet")), -3);
}

TEST_F(UnitCounters, OrdinaryItemsCountTheirCopies) {
    logic_unit_c* unit = Unit("u");
    Entry(unit, "cape", {{"id", 1}}, {{"slbody", "hand"}});
    Entry(unit, "cape", {{"id", 2}}, {{"slruck", "4,3"}});
    Entry(unit, "cape", {{"id", 3}}, {{"slruck", "oops"}});
    for (const char* counter : {"count", "limit", "anything"}) EXPECT_EQ(unit->item_counter_value("cape", counter), 4);
}

TEST_F(UnitCounters, MissingModifiersAreRebuiltWhenTheGameUiExists) {
    logic_unit_c* unit = Unit("u");
    Entry(unit, "gold", {{"count", 10}, {"limit", 20}});
    Entry(unit, "cape", {{"id", 1}}, {{"slbody", "hand"}});
    EXPECT_EQ(unit->item_counter_value("gold", "count"), 10);  // without a UI, missing modifiers read 0
    EXPECT_EQ(unit->item_entry("gold")->find_item("%cpr"), nullptr);
    SetGameUiExists(true);
    EXPECT_EQ(unit->item_counter_value("gold", "count"), 11);
    EXPECT_EQ(unit->item_entry("gold")->get_int("%cpr", 0), 10);
}

TEST_F(UnitCounters, SettingAndAdding) {
    SetGameUiExists(true);
    logic_unit_c* unit = Unit("u");
    session->hero = unit;
    unit->item_add_amount_by_name("money", 100);
    EXPECT_EQ(unit->item_count_by_name("money"), 100);
    EXPECT_EQ(ui->overrides, (std::vector<std::string>{"money +"}));
    unit->item_add_amount_by_name("money", -100);  // down to 0: the entry goes
    EXPECT_EQ(unit->item_entry("money"), nullptr);
    EXPECT_EQ(ui->overrides.back(), "money -");
    unit->item_add_limit_by_name("gold", 5);
    EXPECT_EQ(unit->item_limit_by_name("gold"), 25);
    // A counter with count modifiers takes the difference to its base, which
    // the next rebuild clamps; forced, the count itself is set, within the limit.
    unit->item_counter_set(Item("gold"), 40, 0, false);
    EXPECT_EQ(unit->item_count_by_name("gold"), 40);
    unit->item_counter_set(Item("gold"), 60, 0, true);
    EXPECT_EQ(unit->item_base_count_by_name("gold"), 25);
    // Unknown names change nothing.
    unit->item_add_amount_by_name("nothing", 5);
    EXPECT_EQ(unit->item_entry("nothing"), nullptr);
    // The lock is given back.
    EXPECT_EQ(unit->vars().find(".items")->kind() & logic_var_c::kLocked, 0u);
}

TEST_F(UnitCounters, MoneyAndCrystalStatisticsOfUnitsOnTheMap) {
    SetGameUiExists(true);
    logic_unit_c* unit = Unit("u");
    logic_unit_c* loose = Unit("loose");
    unit->set_stored_uid(77);
    struct {
        std::int32_t have, add;
        std::int32_t level_before, fat_before;
        std::int32_t fat_after, level_after;
    } cases[] = {
        {450000, 600000, 0, 0, 1050000, 1},
        {1050000, 10, 1, 1050000, 1050000, 1},  // already above the level-1 threshold
        {200, 100, 0, 250, 300, 0},
        {200, 10, 0, 250, 250, 0},
        {2900000, 200000, 2, 1500000, 3000000, 3},
        {2900000, 200000, 3, 1500000, 1500000, 3},
        {450000, -10, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.have) + " + " + std::to_string(c.add));
        unit->item_counter_set(Item("money"), c.have, 0, false);
        ui->stat_set("m_fat_cat_level", c.level_before);
        ui->stat_set("m_fat_cat", c.fat_before);
        unit->item_add_amount_by_name("money", c.add);
        EXPECT_EQ(ui->stat_get("m_fat_cat"), c.fat_after);
        EXPECT_EQ(ui->stat_get("m_fat_cat_level"), c.level_after);
        EXPECT_EQ(ui->stat_get("ma_cormorant"), c.have + c.add);
    }
    unit->item_add_amount_by_name("crystals", 3);
    unit->item_add_amount_by_name("crystals", -1);
    EXPECT_EQ(ui->stat_get("m_crystals_collector"), 3);
    // A unit on no map object feeds no statistics.
    ui->stat_set("ma_cormorant", 0);
    loose->item_add_amount_by_name("money", 600000);
    loose->item_add_amount_by_name("crystals", 5);
    EXPECT_EQ(ui->stat_get("ma_cormorant"), 0);
    EXPECT_EQ(ui->stat_get("m_crystals_collector"), 3);
}

TEST_F(UnitCounters, BookSizeLessScrollCharges) {
    logic_unit_c* unit = Unit("u");
    unit->book_add_scroll("fire", 3, true);
    unit->book_add_scroll("ice", 4, true);
    EXPECT_EQ(unit->spellbook_free_space(), 3);
}

TEST_F(UnitCounters, RebuildFromWornItemsAndSets) {
    luatest::Warnings warnings;
    SetGameUiExists(true);
    logic_unit_c* unit = Unit("u");
    session->hero = unit;
    g_unit_counters_unit = unit;
    g_unit_counters_heard.clear();
    table.add_watcher("gold", &unit_counters_listener);
    Entry(unit, "gold", {{"count", 10}, {"limit", 20}});
    Entry(unit, "cape", {{"id", 1}}, {{"slbody", "hand,hand2"}});       // two slots: twice
    Entry(unit, "pet", {{"id", 2}, {"moral", 0}}, {{"slbody", "finger"}});  // no morale: left out
    Entry(unit, "cape", {{"id", 3}}, {{"slruck", "0,1"}});               // carried, not worn
    Entry(unit, "helm", {{"id", 4}}, {{"slbody", "head"}});
    Entry(unit, "glove", {{"id", 5}}, {{"slbody", "hand3"}});
    Entry(unit, "orphan_piece", {{"id", 6}}, {{"slbody", "x"}});  // a set without slot bits: walked once
    Entry(unit, "vanished", {{"id", 7}}, {{"slbody", "y"}});
    unit->set_location("camp");
    const std::uint32_t slot_before = core->uniqs[CORE_UNIQ_PSEUDO_SLOT];

    unit->recompute_item_counters();
    storage_folder_c* gold = unit->item_entry("gold");
    EXPECT_EQ(gold->get_int("%cpr", -1), 20);
    EXPECT_EQ(gold->get_int("%limit", -1), 102);
    EXPECT_EQ(unit->item_count(Item("gold")), 12);
    EXPECT_EQ(unit->item_limit(Item("gold")), 122);
    EXPECT_EQ(unit->item_counter_value("mana", "count"), 10);
    EXPECT_TRUE(warnings.contains("no more item <vanished> (u, camp)"));
    // The complete set's effect item sits on a new pseudo slot.
    storage_folder_c* effect = unit->item_entry("crown_fx");
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->get_str("slbody"), ("@" + std::to_string(slot_before + 1)).c_str());
    EXPECT_EQ(effect->get_int("id", 0), 8);
    EXPECT_EQ(ui->stat_get("ma_connoisseur_of_antiques"), 1);
    // Listeners hear after the unlock.
    EXPECT_EQ(g_unit_counters_heard, (std::vector<std::string>{"gold 0 10>12", "gold 1 20>122"}));

    // Twice: the same modifiers, the old effect entry replaced by a new one.
    g_unit_counters_heard.clear();
    unit->recompute_item_counters();
    EXPECT_EQ(gold->get_int("%cpr", -1), 20);
    EXPECT_EQ(unit->item_entry("gold")->get_int("%limit", -1), 102);
    EXPECT_EQ(ui->stat_get("ma_connoisseur_of_antiques"), 2);
    int effects = 0;
    unit->items_folder()->for_each_named("crown_fx", [&](const servlib::storage_item_base_c*) {
        ++effects;
        return true;
    });
    EXPECT_EQ(effects, 1);
    EXPECT_TRUE(g_unit_counters_heard.empty());

    // Without the glove the set is incomplete.
    unit->items_folder()->remove_at(unit->items_folder()->find_index("glove"));
    unit->recompute_item_counters();
    EXPECT_EQ(unit->item_entry("crown_fx"), nullptr);
    EXPECT_EQ(unit->item_entry("gold")->get_int("%limit", -1), 2);
    // The limit fell below the count modifiers' base: the stored count is clamped to it.
    unit->item_entry("gold")->put(new servlib::storage_int_c("count", 30));
    unit->recompute_item_counters();
    EXPECT_EQ(unit->item_entry("gold")->get_int("count", -1), 22);
    EXPECT_EQ(unit->vars().find(".items")->kind() & logic_var_c::kLocked, 0u);
}

// The set index kept between rebuilds follows the table: members in load
// order, and a reload that moves a piece to another set is seen at once.
TEST_F(UnitCounters, SetMembersFollowTheLoadOrderAndAReload) {
    item_template_if_c* templates = item_templates();
    ASSERT_NE(templates, nullptr);
    auto names = [&](const char* set) {
        std::vector<std::string> out;
        for (const item_builder_c* item : templates->set_members(set)) out.emplace_back(item->name().c_str());
        return out;
    };
    EXPECT_EQ(names("crown"), (std::vector<std::string>{"helm", "glove", "crown_fx"}));
    EXPECT_EQ(names("loose"), (std::vector<std::string>{"orphan_piece", "loose_piece"}));
    EXPECT_TRUE(names("nothing").empty());

    SetGameUiExists(true);
    logic_unit_c* unit = Unit("u");
    Entry(unit, "gold", {{"count", 10}, {"limit", 20}});
    Entry(unit, "helm", {{"id", 1}}, {{"slbody", "head"}});
    unit->recompute_item_counters();
    EXPECT_EQ(unit->item_entry("crown_fx"), nullptr);  // the glove is missing

    // The glove leaves the set: the helm alone now completes it.
    Load(R"(
gold {
count=7
limit=20
cmc=1
cml=1
}
helm {
category=o
propbits=head
setref=crown
}
glove {
category=o
propbits=hand
setref=loose
}
crown_fx {
category=o
propbits=seteffect
setref=crown
mods {
gold=limit,100
}
}
)");
    EXPECT_EQ(names("crown"), (std::vector<std::string>{"helm", "crown_fx"}));
    unit->recompute_item_counters();
    EXPECT_NE(unit->item_entry("crown_fx"), nullptr);
    EXPECT_EQ(unit->item_limit(Item("gold")), 120);
}

namespace {

// A ".items" variable holding one "gold" entry of that count.
std::unique_ptr<logic_var_c> unit_counters_items_var(logic_unit_c* unit, std::int32_t count) {
    auto var = std::make_unique<logic_var_c>(".items", logic_var_c::kUnitData);
    auto folder = std::make_unique<storage_folder_c>();
    folder->sort(false);
    auto* entry = new storage_folder_c("gold");
    entry->add(new servlib::storage_int_c("count", count));
    folder->add(entry);
    std::unique_ptr<servlib::storage_item_base_c> value(folder.release());
    var->set_item(unit, value);
    return var;
}

}  // namespace

// The unit remembers where its ".items" variable is; every way the variable
// table can change makes the next read find it again.
TEST_F(UnitCounters, CountsFollowEveryChangeOfTheVariableTable) {
    logic_unit_c* unit = Unit("u");
    logic_unit_c* other = Unit("other");
    const item_builder_c* gold = Item("gold");
    Entry(unit, "gold", {{"count", 10}});
    EXPECT_EQ(unit->item_count(gold), 10);

    unit->vars().remove(".items");
    EXPECT_EQ(unit->item_count(gold), 7);  // the template's default
    EXPECT_EQ(unit->items_folder(), nullptr);

    unit->vars().add(unit_counters_items_var(unit, 3));
    EXPECT_EQ(unit->item_count(gold), 3);

    unit->vars().put(unit_counters_items_var(unit, 4), servlib::storage_name_t(".items"));  // replaced
    EXPECT_EQ(unit->item_count(gold), 4);

    // A new value of the same variable.
    std::unique_ptr<logic_var_c> source = unit_counters_items_var(unit, 5);
    std::unique_ptr<servlib::storage_item_base_c> value(source->value()->clone());
    unit->vars().find(".items")->set_item(unit, value);
    EXPECT_EQ(unit->item_count(gold), 5);

    storage_folder_c saved;
    unit->vars().save(saved);
    unit->vars().clear();
    EXPECT_EQ(unit->item_count(gold), 7);
    unit->vars().load(saved);
    EXPECT_EQ(unit->item_count(gold), 5);

    // Another unit's variables merged in: a copy taken where none was, an
    // existing one assigned.
    other->vars().add(unit_counters_items_var(other, 6));
    unit->vars().remove(".items");
    EXPECT_EQ(unit->item_count(gold), 7);
    unit->vars().merge(unit, other->vars());
    EXPECT_EQ(unit->item_count(gold), 6);
    other->vars().remove(".items");
    other->vars().add(unit_counters_items_var(other, 8));
    unit->vars().merge(unit, other->vars());
    EXPECT_EQ(unit->item_count(gold), 8);

    // items_var makes the variable anew after a removal.
    unit->vars().remove(".items");
    EXPECT_EQ(unit->items_folder(), nullptr);
    ASSERT_NE(unit->items_var(), nullptr);
    ASSERT_NE(unit->items_folder(), nullptr);
    EXPECT_EQ(unit->items_folder()->count(), 0u);
    EXPECT_EQ(unit->item_count(gold), 7);
    Entry(unit, "gold", {{"count", 9}});
    EXPECT_EQ(unit->item_count(gold), 9);
}

// Count and limit read in one walk of an entry are what two get_counter
// calls read: seeded random entries of the counter names and modifiers
// (some missing, some twice, some not integers, other names between them),
// sorted and not, for templates of every modifier flag.
TEST_F(UnitCounters, CountAndLimitInOneWalkMatchTheirSeparateReads) {
    const char* const names[] = {"count", "limit", "%count", "%limit", "%cpr", "%lpr", "id", "moral", "cou", "%cprx"};
    std::uint32_t seed = 12345;
    auto next = [&seed](std::uint32_t range) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    item_template_if_c* templates = item_templates();
    ASSERT_NE(templates, nullptr);
    for (int round = 0; round < 400; ++round) {
        storage_folder_c entry("gold");
        const std::uint32_t children = next(12);
        for (std::uint32_t c = 0; c < children; ++c) {
            const char* name = names[next(10)];
            const std::int32_t value = static_cast<std::int32_t>(next(2001)) - 1000;
            if (next(6) == 0)
                entry.add(new servlib::storage_str_c(name, servlib::storage_name_t(std::to_string(value).c_str())));
            else
                entry.add(new servlib::storage_int_c(name, value));
        }
        if (next(4) == 0) entry.sort(false);
        for (const char* item_name : {"gold", "mana", "money", "booksize"}) {
            SCOPED_TRACE(std::string(item_name) + " round " + std::to_string(round));
            const item_builder_c* item = Item(item_name);
            std::int32_t count = -1;
            std::int32_t limit = -1;
            item->get_counters(entry, &count, &limit);
            EXPECT_EQ(count, item->get_counter(entry, 0));
            EXPECT_EQ(limit, item->get_counter(entry, 1));
            templates->get_counters(item, entry, &count, &limit);
            EXPECT_EQ(count, templates->get_counter(item, entry, 0));
            EXPECT_EQ(limit, templates->get_counter(item, entry, 1));
        }
    }
}
