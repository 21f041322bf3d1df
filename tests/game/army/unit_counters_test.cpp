/*
 * Checks how a unit reads and changes item counters, the counts and limits held in its ".items"
 * variable. A read combines an entry's stored value with its modifiers, or falls back to the
 * template's default when there is no entry, and recompute_item_counters writes the modifiers from
 * worn items and complete sets. The first tests fix the numbers, statistics and listener calls.
 * The later ones are about what the unit keeps between reads: they change the variable, folders,
 * entries, names or templates and expect the next count to follow, most thoroughly by comparing it
 * with a plain read.
 */
#include "tests/game/army/item_fixture.h"

#include "game/logic/logic_var.h"

#include "engine/servlib/pack/stream.h"

#include <functional>
#include <random>

using itemtest::ItemFixture;
using servlib::storage_folder_c;

namespace {

class UnitCounters : public ItemFixture {
protected:
    void SetUp() override {
        ItemFixture::SetUp();
        // With cmc=1, gold and mana take count modifiers, and cml=1 lets gold take limit
        // modifiers; money has neither. In mods, "10%" is a percentage and a bare number a flat
        // amount. Helm and glove make up the crown set, and crown_fx is the item that the complete
        // set brings in.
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

// The watcher is a plain function with no place for test data, so it writes to this global and
// finds its unit in the next one. The test must set the unit before the first change that it
// watches.
std::vector<std::string> g_unit_counters_heard;
logic_unit_c* g_unit_counters_unit = nullptr;

void unit_counters_listener(const item_builder_c* item, std::int32_t counter, std::int32_t old_value,
                            std::int32_t new_value) {
    // Reads the lock at the moment of the call. A listener that ran inside the rebuild would add "
    // locked" to its line and fail the comparison. "gold 0 10>12" means that counter 0, the count,
    // went from 10 to 12.
    const logic_var_c* items = g_unit_counters_unit->vars().find(".items");
    const bool locked = items != nullptr && (items->kind() & logic_var_c::kLocked) != 0;
    g_unit_counters_heard.push_back(std::string(item->name().c_str()) + " " + std::to_string(counter) + " " +
                                    std::to_string(old_value) + ">" + std::to_string(new_value) +
                                    (locked ? " locked" : ""));
}

}  // namespace

// Goes from a unit with no entries to entries with modifiers, and compares reading by item, by
// counter name and by base count.
TEST_F(UnitCounters, ReadsWithoutAndWithEntries) {
    logic_unit_c* unit = Unit("u");
    // No ".items": the defaults.
    EXPECT_EQ(unit->item_count(Item("gold")), 7);
    EXPECT_EQ(unit->item_limit(Item("gold")), 20);
    EXPECT_EQ(unit->item_counter_value("gold", "count"), 7);
    EXPECT_EQ(unit->item_counter_value("gold", "limit"), 20);
    EXPECT_EQ(unit->item_counter_value("gold", "moral"), 0);
    EXPECT_EQ(unit->item_base_count_by_name("gold"), 7);
    // An unknown item name reads as 0 and is no error.
    EXPECT_EQ(unit->item_count_by_name("nothing"), 0);
    EXPECT_EQ(unit->item_counter_value("nothing", "count"), 0);

    // The result fits adding the flat 5 first: 15 and 15 % more is 17.25, read as 17. With 15 %
    // less it is 12.75, read as 13. The base count stays 10, as it leaves the modifiers out.
    Entry(unit, "gold", {{"count", 10}, {"%count", 5}, {"%cpr", 15}, {"limit", 20}, {"%limit", 0}, {"%lpr", 0}});
    EXPECT_EQ(unit->item_count(Item("gold")), 17);
    EXPECT_EQ(unit->item_counter_value("gold", "count"), 17);
    EXPECT_EQ(unit->item_base_count_by_name("gold"), 10);
    // put replaces the child of that name, so the entry does not end up with two "%cpr" values.
    unit->item_entry("gold")->put(new servlib::storage_int_c("%cpr", -15));
    EXPECT_EQ(unit->item_count(Item("gold")), 13);
    // A clamping counter below zero reads 0; an ordinary item's count is not clamped.
    unit->item_entry("gold")->put(new servlib::storage_int_c("%count", -16));
    EXPECT_EQ(unit->item_count(Item("gold")), 0);
    EXPECT_EQ(unit->item_counter_value("gold", "count"), 0);
    Entry(unit, "money", {{"count", -3}});
    EXPECT_EQ(unit->item_count(Item("money")), -3);  // no count modifiers: the stored value
    // The same stored -3 on an ordinary item, which is read as it stands.
    Entry(unit, "pet", {{"count", -3}}, {{"slbody", "finger"}});
    EXPECT_EQ(unit->item_count(Item("pet")), -3);
}

// An ordinary item has no stored counter here; its copies are added up whatever counter name is
// asked for. The 4 fits one worn cape, 3 from the second number of "4,3", and nothing for "oops",
// which holds no number.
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
    // The entry has neither "%count" nor "%cpr" yet, and the worn cape does not matter until they
    // are built.
    EXPECT_EQ(unit->item_counter_value("gold", "count"), 10);  // without a UI, missing modifiers read 0
    // The read must not have written anything into the entry.
    EXPECT_EQ(unit->item_entry("gold")->find_item("%cpr"), nullptr);
    SetGameUiExists(true);
    // The same read now rebuilds first: the cape's 10 % is stored and 10 becomes 11.
    EXPECT_EQ(unit->item_counter_value("gold", "count"), 11);
    EXPECT_EQ(unit->item_entry("gold")->get_int("%cpr", 0), 10);
}

// Sets and adds counters on the session's hero, from a unit with no entries to values beyond the
// limit.
TEST_F(UnitCounters, SettingAndAdding) {
    SetGameUiExists(true);
    logic_unit_c* unit = Unit("u");
    session->hero = unit;
    unit->item_add_amount_by_name("money", 100);
    EXPECT_EQ(unit->item_count_by_name("money"), 100);
    // A counter that appears on the hero switches its UI override on, and one that falls to 0
    // switches it off again.
    EXPECT_EQ(ui->overrides, (std::vector<std::string>{"money +"}));
    unit->item_add_amount_by_name("money", -100);  // down to 0: the entry goes
    EXPECT_EQ(unit->item_entry("money"), nullptr);
    EXPECT_EQ(ui->overrides.back(), "money -");
    // The unit has no gold entry, so the 5 is added to the template's limit of 20.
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

// The money and crystal statistics take part in adding, not in spending, except ma_cormorant,
// which follows the new total in every row.
TEST_F(UnitCounters, MoneyAndCrystalStatisticsOfUnitsOnTheMap) {
    SetGameUiExists(true);
    logic_unit_c* unit = Unit("u");
    logic_unit_c* loose = Unit("loose");
    // This stored uid is what puts the unit on the map; the loose unit is left without one.
    unit->set_stored_uid(77);
    // 450000 + 600000 passes the first level, which records the total and moves the level to 1. At
    // level 0, a total of 300 replaces a record of 250, but 210 does not. From level 2, 3100000
    // reaches level 3 and is recorded as 3000000. At level 3 nothing more is recorded, and a loss
    // changes neither value.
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
        // The starting money is set before the two statistics, so whatever this call does to them
        // is overwritten.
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
    // Taking one crystal away does not lower the number collected.
    EXPECT_EQ(ui->stat_get("m_crystals_collector"), 3);
    // A unit on no map object feeds no statistics.
    ui->stat_set("ma_cormorant", 0);
    loose->item_add_amount_by_name("money", 600000);
    loose->item_add_amount_by_name("crystals", 5);
    EXPECT_EQ(ui->stat_get("ma_cormorant"), 0);
    EXPECT_EQ(ui->stat_get("m_crystals_collector"), 3);
}

// The template gives a book size of 10, and 3 + 4 scroll charges leave 3.
TEST_F(UnitCounters, BookSizeLessScrollCharges) {
    logic_unit_c* unit = Unit("u");
    unit->book_add_scroll("fire", 3, true);
    unit->book_add_scroll("ice", 4, true);
    EXPECT_EQ(unit->spellbook_free_space(), 3);
}

// Dresses a unit with a case of each kind: two slots, no morale, carried only, a complete set, an
// incomplete one and an item with no template. It then rebuilds three times more, to see that
// nothing adds up and that lost pieces count no longer.
TEST_F(UnitCounters, RebuildFromWornItemsAndSets) {
    luatest::Warnings warnings;
    SetGameUiExists(true);
    logic_unit_c* unit = Unit("u");
    session->hero = unit;
    g_unit_counters_unit = unit;
    g_unit_counters_heard.clear();
    // Added before the rebuild, so that the listener hears its changes.
    table.add_watcher("gold", &unit_counters_listener);
    Entry(unit, "gold", {{"count", 10}, {"limit", 20}});
    Entry(unit, "cape", {{"id", 1}}, {{"slbody", "hand,hand2"}});       // two slots: twice
    Entry(unit, "pet", {{"id", 2}, {"moral", 0}}, {{"slbody", "finger"}});  // no morale: left out
    Entry(unit, "cape", {{"id", 3}}, {{"slruck", "0,1"}});               // carried, not worn
    Entry(unit, "helm", {{"id", 4}}, {{"slbody", "head"}});
    Entry(unit, "glove", {{"id", 5}}, {{"slbody", "hand3"}});
    Entry(unit, "orphan_piece", {{"id", 6}}, {{"slbody", "x"}});  // a set without slot bits: walked once
    Entry(unit, "vanished", {{"id", 7}}, {{"slbody", "y"}});
    // The warning about an unknown item names the unit and its location, so the location has to be
    // known.
    unit->set_location("camp");
    // Copied before the rebuild, because the effect item takes the next number from this counter.
    const std::uint32_t slot_before = core->uniqs[CORE_UNIQ_PSEUDO_SLOT];

    unit->recompute_item_counters();
    storage_folder_c* gold = unit->item_entry("gold");
    // 10 % for each of the worn cape's two slots. The pet's flat 100 and the carried cape add
    // nothing.
    EXPECT_EQ(gold->get_int("%cpr", -1), 20);
    // 2 from the helm and 100 from the effect item of the complete crown set.
    EXPECT_EQ(gold->get_int("%limit", -1), 102);
    // 20 % on 10 gives 12, and the limit is the stored 20 plus 102.
    EXPECT_EQ(unit->item_count(Item("gold")), 12);
    EXPECT_EQ(unit->item_limit(Item("gold")), 122);
    // The test gave the unit no mana entry. The cape's flat 5 counts once for each of its two
    // slots.
    EXPECT_EQ(unit->item_counter_value("mana", "count"), 10);
    EXPECT_TRUE(warnings.contains("no more item <vanished> (u, camp)"));
    // The complete set's effect item sits on a new pseudo slot.
    storage_folder_c* effect = unit->item_entry("crown_fx");
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->get_str("slbody"), ("@" + std::to_string(slot_before + 1)).c_str());
    // The entries above use ids up to 7, so the effect item gets the next one.
    EXPECT_EQ(effect->get_int("id", 0), 8);
    EXPECT_EQ(ui->stat_get("ma_connoisseur_of_antiques"), 1);
    // Listeners hear after the unlock.
    EXPECT_EQ(g_unit_counters_heard, (std::vector<std::string>{"gold 0 10>12", "gold 1 20>122"}));

    // Twice: the same modifiers, the old effect entry replaced by a new one.
    g_unit_counters_heard.clear();
    unit->recompute_item_counters();
    EXPECT_EQ(gold->get_int("%cpr", -1), 20);
    // Still 102 and not 204: a rebuild starts the modifiers anew and does not add to the last
    // ones.
    EXPECT_EQ(unit->item_entry("gold")->get_int("%limit", -1), 102);
    // Each rebuild that finds the complete set counts again.
    EXPECT_EQ(ui->stat_get("ma_connoisseur_of_antiques"), 2);
    int effects = 0;
    // Walks all entries of that name, since item_entry returns a single one and would not show a
    // duplicate. Returning true goes on with the walk.
    unit->items_folder()->for_each_named("crown_fx", [&](const servlib::storage_item_base_c*) {
        ++effects;
        return true;
    });
    EXPECT_EQ(effects, 1);
    // The values came out the same, so the listener was not called.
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
    // Set members come from the template table, so this part needs no unit.
    item_template_if_c* templates = item_templates();
    ASSERT_NE(templates, nullptr);
    auto names = [&](const char* set) {
        std::vector<std::string> out;
        for (const item_builder_c* item : templates->set_members(set)) out.emplace_back(item->name().c_str());
        return out;
    };
    // The effect item is listed with the pieces, as it carries the same setref.
    EXPECT_EQ(names("crown"), (std::vector<std::string>{"helm", "glove", "crown_fx"}));
    EXPECT_EQ(names("loose"), (std::vector<std::string>{"orphan_piece", "loose_piece"}));
    // An unknown set gives an empty list.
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
    // The reload took the glove out and kept the order of the others.
    EXPECT_EQ(names("crown"), (std::vector<std::string>{"helm", "crown_fx"}));
    // Nothing in the unit has changed since the last rebuild, only the templates, so a set index
    // kept from before would still ask for the glove.
    unit->recompute_item_counters();
    EXPECT_NE(unit->item_entry("crown_fx"), nullptr);
    // The stored 20 plus 100 from the effect item; the helm has no modifiers in the new table.
    EXPECT_EQ(unit->item_limit(Item("gold")), 120);
}

namespace {

// A ".items" variable holding one "gold" entry of that count.
std::unique_ptr<logic_var_c> unit_counters_items_var(logic_unit_c* unit, std::int32_t count) {
    auto var = std::make_unique<logic_var_c>(".items", logic_var_c::kUnitData);
    auto folder = std::make_unique<storage_folder_c>();
    // Keeps the folder sorted by name.
    folder->sort(false);
    auto* entry = new storage_folder_c("gold");
    // The entry owns its children and the folder its entries, so nothing here is deleted by hand.
    entry->add(new servlib::storage_int_c("count", count));
    folder->add(entry);
    // set_item takes a pointer to the base class by reference, so the folder is first handed to a
    // variable of that type.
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
    // Each count read in this test also gives the unit a position to remember, which the next
    // change must make it forget.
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
    // The source variable still owns its value, so the unit gets a clone.
    std::unique_ptr<servlib::storage_item_base_c> value(source->value()->clone());
    unit->vars().find(".items")->set_item(unit, value);
    EXPECT_EQ(unit->item_count(gold), 5);

    storage_folder_c saved;
    // Saved before the clear and loaded after it: the default 7 shows in between, then 5 comes
    // back from the saved folder.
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
    // The new folder is empty, so the count falls back to the default until an entry is added.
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
    // "cou" and "%cprx" differ from real names by a missing or an extra letter, so matching on
    // part of a name would give wrong sums.
    const char* const names[] = {"count", "limit", "%count", "%limit", "%cpr", "%lpr", "id", "moral", "cou", "%cprx"};
    std::uint32_t seed = 12345;
    // A small generator with a fixed seed, so each run makes the same entries. The low bits of
    // such a generator repeat soon, which is why they are shifted out.
    auto next = [&seed](std::uint32_t range) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    item_template_if_c* templates = item_templates();
    ASSERT_NE(templates, nullptr);
    for (int round = 0; round < 400; ++round) {
        storage_folder_c entry("gold");
        // From 0 to 11 children, so the empty entry is covered.
        const std::uint32_t children = next(12);
        for (std::uint32_t c = 0; c < children; ++c) {
            const char* name = names[next(10)];
            // From -1000 to 1000, so that sums below zero occur as well.
            const std::int32_t value = static_cast<std::int32_t>(next(2001)) - 1000;
            // About one child in six holds its number as text, which both ways of reading must
            // treat alike.
            if (next(6) == 0)
                entry.add(new servlib::storage_str_c(name, servlib::storage_name_t(std::to_string(value).c_str())));
            else
                entry.add(new servlib::storage_int_c(name, value));
        }
        // About a quarter of the entries are sorted, as a sorted folder may be searched in another
        // way.
        if (next(4) == 0) entry.sort(false);
        // Gold takes count and limit modifiers, mana count modifiers only, and the other two none.
        for (const char* item_name : {"gold", "mana", "money", "booksize"}) {
            SCOPED_TRACE(std::string(item_name) + " round " + std::to_string(round));
            const item_builder_c* item = Item(item_name);
            std::int32_t count = -1;
            std::int32_t limit = -1;
            item->get_counters(entry, &count, &limit);
            EXPECT_EQ(count, item->get_counter(entry, 0));
            EXPECT_EQ(limit, item->get_counter(entry, 1));
            // The table's version goes through the same comparison, again with both values from
            // one call.
            templates->get_counters(item, entry, &count, &limit);
            EXPECT_EQ(count, templates->get_counter(item, entry, 0));
            EXPECT_EQ(limit, templates->get_counter(item, entry, 1));
        }
    }
}

namespace {

// The count as read straight from the entries, with no kept look-ups.
std::int32_t unit_counters_plain_count(const logic_unit_c* unit, const item_builder_c* item) {
    // The measure for the next tests, so it must stay simple and keep nothing between calls. No
    // entry gives the template's default, an item without count modifiers its stored value, and
    // the rest the value with modifiers.
    const item_template_if_c* t = item_templates();
    const storage_folder_c* entry = unit->item_entry(t->name(item));
    if (entry == nullptr) return t->default_count(item);
    if (!t->has_counter(item) || (t->counter_flags(item) & item_counter_count_mods) == 0)
        return entry->get_int("count", 0);
    const std::int32_t v =
        apply_percent_mods(entry->get_int("count", 0), entry->get_int("%count", 0), entry->get_int("%cpr", 0));
    // All three conditions are needed to read 0: a negative value, an item of the counter kind,
    // and its clamp flag. An ordinary item keeps its negative count.
    if (v < 0 && t->kind(item) == item_kind_counter && (t->counter_flags(item) & item_counter_clamp_zero) != 0)
        return 0;
    return v;
}

std::vector<std::uint8_t> unit_counters_saved(const storage_folder_c& folder) {
    servlib::stream_output_memory_c<4096> out;
    EXPECT_TRUE(folder.save(out, 0));
    // Copied out, because the stream's memory ends with this function.
    return std::vector<std::uint8_t>(out.data(), out.data() + out.size());
}

// Loads into a folder that already has children, so the kept look-ups must survive their
// replacement.
void unit_counters_load(storage_folder_c& folder, const std::vector<std::uint8_t>& bytes) {
    servlib::stream_input_memory_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    EXPECT_TRUE(folder.load(in, 0));
}

}  // namespace

// The count read again after each way the ".items" folder, an entry, a
// child's name or value, the variable or the templates change, once read
// before (so any look-up kept from then is put to the test): each change
// moves some count, and every count matches the plain read.
TEST_F(UnitCounters, CountFollowsEveryChangeOfItsFolders) {
    // A second set of items, different from each unit's own in gold and money, which the copy,
    // merge, load and clone rows bring in.
    storage_folder_c other_items;
    other_items.sort(false);
    {
        auto* entry = new storage_folder_c("gold");
        entry->add(new servlib::storage_int_c("count", 30));
        entry->add(new servlib::storage_int_c("%count", 2));
        other_items.add(entry);
        auto* money = new storage_folder_c("money");
        money->add(new servlib::storage_int_c("count", 99));
        other_items.add(money);
    }
    storage_folder_c other_entry("gold");
    other_entry.add(new servlib::storage_int_c("count", 50));
    other_entry.add(new servlib::storage_int_c("%cpr", 20));
    // Saved once before the table is built. The rows capture these locals by reference, which
    // holds because they run in this same function.
    const std::vector<std::uint8_t> other_items_bytes = unit_counters_saved(other_items);
    const std::vector<std::uint8_t> other_entry_bytes = unit_counters_saved(other_entry);
    const unsigned char block[16] = {1};

    using change_t = std::function<void(logic_unit_c*, storage_folder_c& items, storage_folder_c& gold)>;
    // Each row names one way of changing the data and makes just that change. The groups go from
    // the folder down to entries, names and values, then to the unit and its variable. A new
    // changing method on a folder or child needs a row here.
    struct {
        const char* what;
        change_t change;
        bool moves = true;  // false: the same children are found
    } cases[] = {
        // The ".items" folder.
        {"items add", [](logic_unit_c*, storage_folder_c& items, storage_folder_c&) {
             auto* entry = new storage_folder_c("crystals");
             entry->add(new servlib::storage_int_c("count", 3));
             items.add(entry);
         }},
        {"items put", [](logic_unit_c*, storage_folder_c& items, storage_folder_c&) {
             auto* entry = new storage_folder_c("gold");
             entry->add(new servlib::storage_int_c("count", 2));
             // Replaces the whole entry: the modifiers go with the old one and gold reads 2.
             items.put(entry);
         }},
        {"items remove", [](logic_unit_c*, storage_folder_c& items, storage_folder_c&) { items.remove("gold"); }},
        {"items remove_all", [](logic_unit_c*, storage_folder_c& items, storage_folder_c&) { items.remove_all("money"); }},
        {"items remove_at", [](logic_unit_c*, storage_folder_c& items, storage_folder_c&) { items.remove_at(0); }},
        {"items delete_item",
         [](logic_unit_c*, storage_folder_c& items, storage_folder_c& gold) { items.delete_item(&gold); }},
        {"items remove_item",
         [](logic_unit_c*, storage_folder_c& items, storage_folder_c& gold) { delete items.remove_item(&gold); }},
        {"items detach_all", [](logic_unit_c*, storage_folder_c& items, storage_folder_c&) {
             std::vector<servlib::storage_item_base_c*> taken;
             for (std::uint32_t i = 0; i < items.count(); ++i) taken.push_back(items.get(i));
             // Detaching lets the children go without deleting them, so their pointers are
             // collected before and deleted after.
             items.detach_all();
             for (servlib::storage_item_base_c* item : taken) delete item;
         }},
        {"items clear", [](logic_unit_c*, storage_folder_c& items, storage_folder_c&) { items.clear(); }},
        {"items truncate", [](logic_unit_c*, storage_folder_c& items, storage_folder_c&) { items.truncate(1); }},
        {"items copy_from",
         [&](logic_unit_c*, storage_folder_c& items, storage_folder_c&) { items.copy_from(other_items); }},
        {"items merge", [&](logic_unit_c*, storage_folder_c& items, storage_folder_c&) { items.merge(other_items); }},
        {"items load",
         [&](logic_unit_c*, storage_folder_c& items, storage_folder_c&) { unit_counters_load(items, other_items_bytes); }},
        {"items add_binary16 first",
         [&](logic_unit_c*, storage_folder_c& items, storage_folder_c&) {
             items.remove("gold");
             // The name is found again, but it now belongs to something that has no children to
             // read.
             items.add_binary16("gold", block);  // a "gold" that is no folder
         }},
        // The gold entry.
        {"entry add", [](logic_unit_c*, storage_folder_c&, storage_folder_c& gold) {
             // Removed first so that the added one is the only "%cpr". The change is in the
             // child's place and value, not in the entry itself.
             gold.remove("%cpr");
             gold.add(new servlib::storage_int_c("%cpr", 50));
         }},
        {"entry put",
         [](logic_unit_c*, storage_folder_c&, storage_folder_c& gold) { gold.put(new servlib::storage_int_c("%count", -40)); }},
        {"entry remove", [](logic_unit_c*, storage_folder_c&, storage_folder_c& gold) { gold.remove("count"); }},
        {"entry remove_all", [](logic_unit_c*, storage_folder_c&, storage_folder_c& gold) { gold.remove_all("%count"); }},
        {"entry remove_at", [](logic_unit_c*, storage_folder_c&, storage_folder_c& gold) { gold.remove_at(0); }},
        {"entry delete_item",
         [](logic_unit_c*, storage_folder_c&, storage_folder_c& gold) { gold.delete_item(gold.find_item("%cpr")); }},
        {"entry remove_item", [](logic_unit_c*, storage_folder_c&, storage_folder_c& gold) {
             delete gold.remove_item(gold.find_item("count"));
         }},
        {"entry detach_all", [](logic_unit_c*, storage_folder_c&, storage_folder_c& gold) {
             // As with the items above, the children have to be collected before the folder lets
             // go of them.
             std::vector<servlib::storage_item_base_c*> taken;
             for (std::uint32_t i = 0; i < gold.count(); ++i) taken.push_back(gold.get(i));
             gold.detach_all();
             for (servlib::storage_item_base_c* item : taken) delete item;
         }},
        {"entry clear", [](logic_unit_c*, storage_folder_c&, storage_folder_c& gold) { gold.clear(); }},
        {"entry truncate", [](logic_unit_c*, storage_folder_c&, storage_folder_c& gold) { gold.truncate(1); }},
        {"entry copy_from",
         [&](logic_unit_c*, storage_folder_c&, storage_folder_c& gold) { gold.copy_from(other_entry); }},
        {"entry merge", [&](logic_unit_c*, storage_folder_c&, storage_folder_c& gold) { gold.merge(other_entry); }},
        {"entry load",
         [&](logic_unit_c*, storage_folder_c&, storage_folder_c& gold) { unit_counters_load(gold, other_entry_bytes); }},
        {"entry add_binary16 first", [&](logic_unit_c*, storage_folder_c&, storage_folder_c& gold) {
             gold.remove("count");
             gold.add_binary16("count", block);  // reads 0
             // With the count reading 0, this modifier gives gold a value of its own, different
             // from the 17 before.
             gold.put(new servlib::storage_int_c("%count", 1));
         }},
        // Reordered: the same children count, from new places.
        {"entry sort", [](logic_unit_c*, storage_folder_c&, storage_folder_c& gold) { gold.sort(false); }, false},
        {"entry sort_numeric",
         [](logic_unit_c*, storage_folder_c&, storage_folder_c& gold) {
             // Sorted by name first, so that sort_numeric starts from a known order.
             gold.sort(false);
             gold.sort_numeric();
         },
         false},
        {"items sort_numeric",
         [](logic_unit_c*, storage_folder_c& items, storage_folder_c&) { items.sort_numeric(); }, false},
        // Names changed in place.
        {"entry renamed", [](logic_unit_c*, storage_folder_c&, storage_folder_c& gold) { gold.set_name("money"); }},
        {"child renamed",
         [](logic_unit_c*, storage_folder_c&, storage_folder_c& gold) { gold.find_item("count")->set_name("old"); }},
        {"child renamed by load", [&](logic_unit_c*, storage_folder_c&, storage_folder_c& gold) {
             // Loading replaces the name along with the value, so the "%cpr" child turns into a
             // second "%count" and the percentage is gone.
             servlib::storage_int_c named("%count", 77);
             servlib::stream_output_memory_c<64> out;
             ASSERT_TRUE(named.save(out, 0));
             servlib::stream_input_memory_c in(out.data(), static_cast<std::uint32_t>(out.size()));
             ASSERT_TRUE(gold.find_item("%cpr")->load(in, 0));
         }},
        // Values, read in place.
        {"value set", [](logic_unit_c*, storage_folder_c&, storage_folder_c& gold) {
             // The child stays in its place and only its number changes, so a kept pointer may
             // stay but a kept value may not.
             static_cast<servlib::storage_int_c*>(gold.find_item("%count"))->set_value(12);
         }},
        {"text value set", [](logic_unit_c*, storage_folder_c&, storage_folder_c& gold) {
             // Makes the count a text and sorts before the value is set, so that the last step is
             // again a change in place.
             gold.put(new servlib::storage_str_c("count", servlib::storage_name_t("21")));
             gold.sort(false);
             static_cast<servlib::storage_str_c*>(gold.find_item("count"))->set_value(servlib::storage_name_t("-80"));
         }},
        // The unit's own changes, and the variable's value replaced.
        {"unit add", [](logic_unit_c* unit, storage_folder_c&, storage_folder_c&) {
             unit->item_add_amount_by_name("money", 8);
             unit->item_add_amount_by_name("gold", 4);
         }},
        {"unit set to nothing",
         [](logic_unit_c* unit, storage_folder_c&, storage_folder_c&) { unit->item_count_change_by_name("money", 0); }},
        {"unit rebuild", [](logic_unit_c* unit, storage_folder_c&, storage_folder_c&) {
             // The cape is put straight into the folder, and gold moves only when the rebuild
             // turns it into a modifier.
             auto* cape = new storage_folder_c("cape");
             cape->add(new servlib::storage_int_c("id", 1));
             cape->add(new servlib::storage_str_c("slbody", servlib::storage_name_t("hand")));
             unit->items_folder()->add(cape);
             unit->recompute_item_counters();
         }},
        {"variable value replaced", [&](logic_unit_c* unit, storage_folder_c&, storage_folder_c&) {
             // Cloned, because other_items must stay whole for its own later use and end.
             std::unique_ptr<servlib::storage_item_base_c> value(other_items.clone());
             unit->vars().find(".items")->set_item(unit, value);
         }},
        {"variable removed and made", [](logic_unit_c* unit, storage_folder_c&, storage_folder_c&) {
             unit->vars().remove(".items");
             // Makes an empty folder under the same variable name, so a position remembered for
             // the old one must not be used.
             unit->items_var();
             auto* entry = new storage_folder_c("gold");
             entry->add(new servlib::storage_int_c("count", 1));
             unit->items_folder()->add(entry);
         }},
    };
    // Crystals and cape have no entry at first. They are read all the same, as a kept "not there"
    // can go stale just like a kept position.
    const char* const read[] = {"gold", "money", "mana", "crystals", "cape"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every row gets a new unit with the same entries and so does not depend on the rows
        // before it.
        logic_unit_c* unit = Unit("u");
        Entry(unit, "money", {{"count", 5}});
        storage_folder_c* gold =
            Entry(unit, "gold", {{"count", 10}, {"%count", 5}, {"%cpr", 15}, {"limit", 20}, {"%limit", 0}, {"%lpr", 0}});
        Entry(unit, "mana", {{"count", 3}, {"limit", 9}});
        std::vector<std::int32_t> before;
        // Reads each item once before the change, which fills whatever the unit keeps. Without
        // this the later reads could not meet an old look-up.
        for (const char* name : read) {
            before.push_back(unit->item_count(Item(name)));
            EXPECT_EQ(before.back(), unit_counters_plain_count(unit, Item(name)));
        }
        // The change may delete the gold entry, so nothing below uses that pointer again.
        c.change(unit, *unit->items_folder(), *gold);
        bool moved = false;
        for (std::size_t k = 0; k < std::size(read); ++k) {
            SCOPED_TRACE(read[k]);
            const std::int32_t plain = unit_counters_plain_count(unit, Item(read[k]));
            // Worked out from the plain read on both sides, so it tells whether the data moved and
            // not whether the unit noticed.
            moved = moved || plain != before[k];
            EXPECT_EQ(unit->item_count(Item(read[k])), plain);
        }
        EXPECT_EQ(moved, c.moves);  // a case that moves no count could not tell a stale read
        // Frees the name "u" for the next row.
        registry.remove_unit(unit);
    }
}

// Templates loaded anew: what was kept of the old ones goes.
TEST_F(UnitCounters, CountFollowsAReloadOfTheTemplates) {
    logic_unit_c* unit = Unit("u");
    Entry(unit, "gold", {{"count", 10}, {"%count", 5}, {"%cpr", 15}});
    EXPECT_EQ(unit->item_count(Item("gold")), 17);
    // Mana has no entry, so a default is read here and may be kept as well.
    EXPECT_EQ(unit->item_count(Item("mana")), 0);
    // Without count modifiers gold reads its stored 10 and no longer 17, although the old modifier
    // values are still in the entry.
    Load("gold {\ncount=7\nlimit=20\n}\nmana {\ncount=4\n}\n");  // no count modifiers, a new default
    EXPECT_EQ(unit->item_count(Item("gold")), 10);
    EXPECT_EQ(unit->item_count(Item("mana")), 4);
}

// Seeded random changes through the unit, the folders and their children,
// each followed by every count against the plain read.
TEST_F(UnitCounters, KeptCountsMatchThePlainReadOverRandomChanges) {
    const char* const items[] = {"gold", "mana", "money", "crystals", "booksize", "cape", "helm"};
    // "cou" is no counter name, so renaming a child to it takes the child out of the sum and
    // renaming it back returns it.
    const char* const children[] = {"count", "%count", "%cpr", "limit", "id", "cou"};
    SetGameUiExists(true);
    for (const std::uint32_t seed : {1u, 77u, 4242u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // The standard fixes the numbers this generator gives, and taking a remainder avoids
        // distributions, which may differ between libraries. A failing seed and step can therefore
        // be run again.
        std::mt19937 random(seed);
        auto pick = [&random](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
        logic_unit_c* unit = Unit("u");
        // Creates the variable at once, so the folder exists from the first step on.
        unit->items_var();
        for (int step = 0; step < 600; ++step) {
            // Fetched at each step and not kept, so the test itself cannot work on an old folder.
            storage_folder_c* folder = unit->items_folder();
            ASSERT_NE(folder, nullptr);
            const char* name = items[pick(std::size(items))];
            storage_folder_c* entry = folder->count() > 0 ? static_cast<storage_folder_c*>(folder->get(pick(folder->count()))) : nullptr;
            if (entry != nullptr && entry->kind() != servlib::storage_kind_folder) entry = nullptr;
            // From -30 to 30, so counts go below zero and entries can reach 0.
            const std::int32_t amount = static_cast<std::int32_t>(pick(61)) - 30;
            // Twelve choices: 0 to 10 have a case of their own, and 11 falls to the default. A new
            // case needs a larger number here.
            switch (pick(12)) {
            case 0: unit->item_add_amount_by_name(name, amount); break;
            case 1: unit->item_count_change_by_name(name, amount); break;
            // The two draws may give the same child name, which makes an entry with duplicates.
            // Braced lists are evaluated from left to right, so the draws keep their order on
            // every compiler.
            case 2: Entry(unit, name, {{children[pick(6)], amount}, {children[pick(6)], amount / 2}}); break;
            case 3:
                if (entry != nullptr) entry->put(new servlib::storage_int_c(children[pick(6)], amount));
                break;
            case 4:
                // Unlike put in the case above, this can leave two children of one name.
                if (entry != nullptr) entry->add(new servlib::storage_int_c(children[pick(6)], amount));
                break;
            case 5:
                if (entry != nullptr && entry->count() > 0) entry->remove_at(pick(entry->count()));
                break;
            case 6:
                if (entry != nullptr && entry->count() > 0) entry->get(pick(entry->count()))->set_name(children[pick(6)]);
                break;
            case 7:
                // The child may be of another kind, so its kind is checked before the cast.
                if (entry != nullptr && entry->count() > 0 && entry->get(0)->kind() == servlib::storage_kind_int)
                    static_cast<servlib::storage_int_c*>(entry->get(0))->set_value(amount);
                break;
            case 8:
                if (entry != nullptr) pick(2) == 0 ? entry->sort(false) : entry->sort_numeric();
                break;
            case 9:
                if (folder->count() > 0) folder->remove_at(pick(folder->count()));
                break;
            case 10: unit->recompute_item_counters(); break;
            default:
                // Gives the entry the name of another item, so one item loses it and another may
                // gain a second entry.
                if (entry != nullptr) entry->set_name(name);
                break;
            }
            // Every item is read after every step, not just the changed one. This finds changes
            // that reach other items and fills the look-ups again before the next step.
            for (const char* read : items) {
                const item_builder_c* item = Item(read);
                // Stops at the first difference, as the steps after it would build on the same
                // state and only repeat the failure.
                ASSERT_EQ(unit->item_count(item), unit_counters_plain_count(unit, item))
                    << read << " at step " << step;
            }
        }
        registry.remove_unit(unit);
    }
}
