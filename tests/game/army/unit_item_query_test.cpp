/*
 * Checks what a unit reports about its items, spells and scrolls, and what reaches another unit or
 * a script when they are handed over or cleared. The tests share one set of item definitions and
 * two units, box and hero. They write stored entries and book contents into a unit, run queries,
 * hand-overs, clearing or script calls, and read the outcome back through the units, the UI
 * double, the log or bound containers. Giving leaves the giver's possessions in place; clear_items
 * is the separate step that removes them. Script tests call StartLua before their first call, and
 * TearDown unwinds the contexts they leave.
 */
#include "tests/game/army/item_fixture.h"

#include "game/logic/item_containers.h"
#include "game/logic/item_lua.h"
#include "game/logic/item_query.h"
#include "game/logic/logic_lua_set.h"
#include "game/logic/logic_var.h"

#include "tests/engine/zv/log_capture.h"

#include <algorithm>
#include <span>

using itemtest::ItemFixture;
using servlib::storage_folder_c;

namespace {

// The thresholds decide the limit after experience is added: a count of 120 lies above 100, so the
// next limit is 250. The span refers to the vector's own storage, so it must be fetched again
// after the vector is resized.
struct QueryUi : itemtest::RecordingUi {
    std::span<const std::int32_t> hero_exp_table() const override { return hero_table; }
    std::vector<std::int32_t> hero_table{100, 250, 500};
};

// The item definitions cover the kinds the hand-over treats differently: plain counters,
// experience, single objects, a stackable object and book entries. The pet's moral=70 is the
// default a fresh copy receives in place of a stored moral.
class UnitItemQuery : public ItemFixture {
protected:
    void SetUp() override {
        ItemFixture::SetUp();
        qui = InstallUi<QueryUi>();
        Load(R"(
gold {
count=0
}
money {
}
experience {
limit=100
}
cape {
category=o
propbits=hand
}
arrow {
category=o
propbits=stackable
}
pet {
category=o
propbits=living
use {
moral=70
}
}
fire {
category=s
}
ice {
category=s
}
charm {
category=s
propbits=living
}
)");
        box = Unit("box");
        hero = Unit("hero");
        session->hero = hero;
    }
    // StartLua leaves one context pushed, so contexts are popped here before the state is
    // destroyed. Tests that ran no script have no state and skip this. The Logic set is then
    // uninstalled so that it does not carry over into the next test, and the base class tears down
    // last because the session is still used above.
    void TearDown() override {
        if (session->lua) {
            while (session->lua->has_logic_context()) session->lua->pop_logic_context();
            session->lua.reset();
        }
        lua_funcset_c::install_set(lua_set_e::LOGIC, nullptr);
        ItemFixture::TearDown();
    }
    // A game Lua state with the Logic set, the box as current and the hero
    // as source unit.
    void StartLua() {
        // The old set is cleared and both installs run before init(), so the state starts with the
        // Logic functions and the item bodies in place.
        lua_funcset_c::install_set(lua_set_e::LOGIC, nullptr);
        install_logic_lua_set();
        install_item_lua_bodies();
        session->lua = std::make_unique<lua_funcset_c>();
        session->lua->init();
        session->lua->push_logic_context_pair(box, hero);
    }
    // The text holds the number of Lua results, a colon, then each value behind a type letter: "1:
    // n3" is one number, "1: btrue" one boolean, "1: stop" the string "top", and "0:" no result at
    // all.
    std::string results(const std::string& call) { return itemtest::LuaResults(*session->lua, call); }
    // Renders each record as name/moral/id, keeping the query's order so that a comparison also
    // checks the ordering. A record without an item shows "?" instead of being dereferenced.
    std::vector<std::string> Names(const item_query_s& query) {
        std::vector<std::string> out;
        for (const item_state_s& record : query.records)
            out.push_back(std::string(record.item != nullptr ? record.item->name().c_str() : "?") + "/" +
                          std::to_string(record.moral) + "/" + std::to_string(record.id));
        return out;
    }

    QueryUi* qui = nullptr;
    logic_unit_c* box = nullptr;
    logic_unit_c* hero = nullptr;
};

}  // namespace

// The mask is a set of bits: 1 picks counters, 2 single objects, 4 stackable ones, 8 known spells
// and 16 scrolls. So 24 is both halves of the book and 31 is everything. Book records come first
// even there, followed by the item entries in name order. An object entry stored without a moral
// reads 0, while counters and book records read 100.
TEST_F(UnitItemQuery, QueriesByMask) {
    box->book_set_spell("ice", 2);
    box->book_set_spell("charm", 1);
    box->book_add_scroll("fire", 3, true);
    Entry(box, "gold", {{"count", 5}});
    Entry(box, "cape", {{"id", 4}}, {{"slruck", "0,1"}, {"lvars", "a/1"}});
    Entry(box, "arrow", {{"id", 5}}, {{"slruck", "1,9"}});
    Entry(box, "pet", {{"id", 6}, {"moral", 30}}, {{"slbody", "x"}});
    struct {
        std::uint32_t mask;
        std::vector<std::string> names;
    } cases[] = {
        {24, {"charm/100/0", "ice/100/0", "fire/100/0"}},  // spells (book order) first
        {1, {"gold/100/0"}},
        {2, {"cape/0/4", "pet/30/6"}},
        {4, {"arrow/0/5"}},
        {31, {"charm/100/0", "ice/100/0", "fire/100/0", "arrow/0/5", "cape/0/4", "gold/100/0", "pet/30/6"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        item_query_s query;
        box->fill_item_query(query, c.mask);
        EXPECT_EQ(Names(query), c.names);
        EXPECT_EQ(query.unit.get<logic_unit_c>(), box);
    }
    item_query_s query;
    box->fill_item_query(query, 2);
    // Records keep the entry order, so index 0 is the cape and carries its stored lvars text.
    EXPECT_EQ(query.records[0].lvars, servlib::storage_name_t("a/1"));
    box->fill_item_query(query, 0);  // mask 0: unchanged
    EXPECT_EQ(query.records.size(), 2u);
}

// Queries made by a script belong to the logic context that was current at the time. With one
// argument Logic.item_query gives the record count; with an index it tells whether that record
// exists.
TEST_F(UnitItemQuery, ScriptQueriesDieWithTheirContext) {
    StartLua();
    box->book_set_spell("ice", 1);
    box->book_set_spell("fire", 1);
    box->book_add_scroll("charm", 1, true);
    EXPECT_EQ(results("Logic.item_query(Logic.cur_lu_item_query(24))"), "1: n3");
    // The source unit is the hero, whose book is empty, so the same mask finds nothing there.
    EXPECT_EQ(results("Logic.item_query(Logic.src_lu_item_query(24))"), "1: n0");
    luatest::Run(*session->lua, "kept = Logic.cur_lu_item_query(8)");
    EXPECT_EQ(results("Logic.item_query(kept)"), "1: n2");
    // Indices start at 0: with two records, 1 is the last valid index and 2 is already past the
    // end.
    EXPECT_EQ(results("Logic.item_query(kept, 1)"), "1: btrue");
    EXPECT_EQ(results("Logic.item_query(kept, 2)"), "1: bfalse");
    EXPECT_EQ(results("Logic.item_query()"), "1: bfalse");
    EXPECT_EQ(results("Logic.item_query(5)"), "1: n0");
    // The context goes, and its queries with it: the kept userdata reads empty.
    session->lua->pop_logic_context();
    // The new context is for the same box, which still has its spells, so the empty answer below
    // comes from the lost context and not from the unit.
    session->lua->push_logic_context(box);
    EXPECT_EQ(results("Logic.item_query(kept)"), "1: n0");
    EXPECT_EQ(results("Logic.item_query(kept, 0)"), "1: bfalse");
}

// The box gives to two units in turn. The hero still receives everything due to it after the other
// unit was served, which shows that giving copies and does not take away.
TEST_F(UnitItemQuery, HandOver) {
    SetGameUiExists(true);
    Entry(box, "gold", {{"count", 100}, {"updated", 5}});
    Entry(box, "money", {{"count", 30}, {"limit", 70}});
    Entry(box, "cape", {{"id", 4}}, {{"slruck", "0,1"}, {"lvars", "k/v"}});
    Entry(box, "pet", {{"id", 5}, {"moral", 20}}, {{"slbody", "x"}});  // worn only: stays
    Entry(box, "arrow", {{"id", 6}, {"count", 12}}, {{"slruck", "1,1"}});
    box->book_set_spell("fire", 2);
    box->book_add_scroll("ice", 3, true);
    hero->book_add_scroll("ice", 1, true);
    Entry(hero, "cape", {{"id", 1}}, {{"slbody", "hand"}});  // the hero holds one already
    box->set_location("camp");
    box->set_flags(box->flags() | logic_unit_c::kPlaced);
    box->set_position(1.0f, 2.0f, 3.0f);

    logic_unit_c* other = Unit("other");
    box->give_items_to(other, false);
    box->give_items_to(hero, false);
    // "updated" stands in for the count; limits add too.
    EXPECT_EQ(hero->item_count_by_name("gold"), 5);
    EXPECT_EQ(hero->item_count_by_name("money"), 30);
    EXPECT_EQ(hero->item_limit_by_name("money"), 70);
    // A single item the hero holds is skipped; another unit takes it with
    // its stored state.
    std::uint32_t worn = 0;
    std::uint32_t carried = 0;
    hero->item_copies("cape", &worn, &carried);
    // One copy in total: the worn cape from the set-up still counts, and the box's cape was not
    // added in the rucksack.
    EXPECT_EQ(worn + carried, 1u);
    other->item_copies("cape", &worn, &carried);
    EXPECT_EQ(carried, 1u);
    EXPECT_EQ(other->item_entry("cape")->get_str("lvars"), servlib::storage_name_t("k/v"));
    // A one-copy stack hands over the entry's count; worn copies stay.
    EXPECT_EQ(hero->item_counter_value("arrow", "count"), 12);
    EXPECT_EQ(hero->item_entry("pet"), nullptr);
    // The book: levels, charges added.
    EXPECT_EQ(hero->book_spell_level_at(hero->book_spell_index("fire")), 2);
    // The hero's own charge and the three given ones add up: 1 + 3 = 4.
    EXPECT_EQ(hero->book_scroll_charges("ice"), 4);
    // The emptied box's position record is remembered.
    const float position[4] = {1.0f, 2.0f, 3.0f, 0.0f};
    // The checksum covers all four floats, with the fourth zero, so the expected array must match
    // in length as well as in coordinates.
    EXPECT_EQ(ui->last_emptied_container_crc, servlib::calc_crc(position, sizeof position));
    // Rules out a match in which both sides are merely zero.
    EXPECT_NE(ui->last_emptied_container_crc, 0u);
}

// The same 30 points are given to a unit at 90 of 100, once along each path. As fresh experience,
// 90 + 30 = 120 passes the threshold of 100 and the limit moves to 250. As a stored counter, the
// sum 120 is cut to the limit of 100.
TEST_F(UnitItemQuery, ExperienceHandOver) {
    SetGameUiExists(true);
    struct {
        bool fresh;
        std::int32_t expected_count;
        std::int32_t expected_limit;
    } cases[] = {
        {true, 120, 250},  // as experience: the level threshold moves on
        {false, 100, 100},  // as a counter: the amount, within the counter's limit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fresh);
        // Each case has its own pair of units, so the first hand-over cannot affect the second.
        logic_unit_c* from = Unit(c.fresh ? "fresh" : "stored");
        logic_unit_c* to = Unit(c.fresh ? "to_fresh" : "to_stored");
        // The third argument selects the field: 1 writes the limit, 0 the count.
        to->item_counter_set(Item("experience"), 100, 1, true);
        to->item_counter_set(Item("experience"), 90, 0, true);
        Entry(from, "experience", {{"count", 30}});
        from->give_items_to(to, c.fresh);
        EXPECT_EQ(to->item_count_by_name("experience"), c.expected_count);
        EXPECT_EQ(to->item_limit_by_name("experience"), c.expected_limit);
    }
}

// With the fresh flag set, an object arrives without its stored state: lvars is dropped, the
// cape's id 4 becomes a new id 2, and the pet's moral 20 gives way to the 70 in its definition.
TEST_F(UnitItemQuery, FreshCopiesGetNewStates) {
    Entry(box, "cape", {{"id", 4}}, {{"slruck", "0,1"}, {"lvars", "k/v"}});
    Entry(box, "pet", {{"id", 9}, {"moral", 20}}, {{"slruck", "1,1"}});
    logic_unit_c* other = Unit("other");
    box->give_items_to(other, true);
    EXPECT_EQ(other->item_entry("cape")->find_item("lvars"), nullptr);
    EXPECT_EQ(other->item_entry("cape")->get_int("id", 0), 2);
    EXPECT_EQ(other->item_entry("pet")->get_int("moral", 0), 70);
}

TEST_F(UnitItemQuery, PossessionsAndClearing) {
    SetGameUiExists(true);
    box->book_set_spell("fire", 1);
    box->book_add_scroll("ice", 3, true);
    Entry(box, "gold", {{"count", 10}, {"%count", -20}, {"%cpr", 0}});
    Entry(box, "cape", {{"count", 1}, {"id", 4}}, {{"slruck", "0,1"}});
    // Two item entries, one spell and one scroll kind make four; the three scroll charges count as
    // a single possession.
    EXPECT_EQ(box->possessions_count(), 4);
    struct {
        std::int32_t index;
        const char* name;
        bool scroll;
        std::int32_t count;
    } cases[] = {
        {0, "cape", false, 1}, {1, "gold", false, 0},  // a clamping counter below zero counts 0
        {2, "fire", false, 1}, {3, "ice", true, 3},   {4, "", false, 0}, {-1, "", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        // Starts as the opposite of the expected value, so the check fails if possession_name
        // leaves the flag unwritten, also for the out-of-range indices 4 and -1.
        bool scroll = !c.scroll;
        EXPECT_EQ(box->possession_name(c.index, &scroll), servlib::storage_name_t(c.name));
        EXPECT_EQ(scroll, c.scroll);
        EXPECT_EQ(box->possession_count(c.index), c.count);
    }
    box->clear_items();
    EXPECT_EQ(box->possessions_count(), 0);
    EXPECT_EQ(box->vars().find(".spells"), nullptr);
    // Two entries were removed, yet the UI's tallies for body and rucksack each read one.
    EXPECT_EQ(qui->body, 1);
    EXPECT_EQ(qui->rucksack, 1);
    // A unit that was given nothing reports zero.
    EXPECT_EQ(Unit("empty")->possessions_count(), 0);
}

// The calls run in order on shared state, so each expectation depends on the rows before it.
// Setting gold to 14.6 stores 15, which later reaches the hero. The arrows go from 7 to 5 (2.9 cut
// to 2), then to 2 (2.6 rounded to 3), and removal clears the rest.
TEST_F(UnitItemQuery, ScriptFunctions) {
    SetGameUiExists(true);
    StartLua();
    // The second number in slruck is the copy count: "0,7" reads back as seven arrows.
    Entry(hero, "arrow", {{"id", 1}}, {{"slruck", "0,7"}});
    Entry(hero, "pet", {{"id", 2}}, {{"slbody", "x"}});
    Entry(box, "gold", {{"count", 10}});
    struct {
        const char* call;
        const char* expected;
    } cases[] = {
        {"Logic.hero_lu_item_at_rucksack('arrow')", "1: n7"},
        {"Logic.hero_lu_item_at_rucksack('nothing')", "1: n0"},
        {"Logic.hero_lu_item_on_body('pet')", "1: btrue"},
        {"Logic.hero_lu_item_on_body('arrow')", "1: bfalse"},
        {"Logic.cur_lu_item('gold', 'count')", "1: n10"},
        {"Logic.cur_lu_item('gold', 'count', 14.6)", "0:"},
        {"Logic.cur_lu_item('gold', 'count')", "1: n15"},
        {"Logic.cur_lu_item('gold', 'limit', '40')", "0:"},
        {"Logic.cur_lu_item('gold', 'limit')", "1: n40"},
        {"Logic.cur_lu_item('gold')", "0:"},
        {"Logic.hero_add_item('cape', 1, 'top')", "1: stop"},  // answers its topmost argument
        {"Logic.hero_lu_item_at_rucksack('cape')", "1: n1"},
        {"Logic.hero_lu_item_del('arrow', 2.9)", "1: btrue"},  // two arguments: truncated
        {"Logic.hero_lu_item_at_rucksack('arrow')", "1: n5"},
        {"Logic.hero_lu_item_del('arrow', 2.6, 0)", "1: btrue"},  // three: rounded
        {"Logic.hero_lu_item_at_rucksack('arrow')", "1: n2"},
        {"Logic.hero_lu_item_del()", "1: bfalse"},
        {"Logic.hero_item_remove('arrow')", "1: btrue"},  // one taken, then the first entry left
        {"Logic.hero_lu_item_at_rucksack('arrow')", "1: n0"},
        {"Logic.cur_to_hero_add_items()", "0:"},
        {"Logic.hero_lu_item('gold', 'count')", "1: n15"},
        {"Logic.cur_lu_clear_items()", "0:"},
        {"Logic.cur_lu_item('gold', 'count')", "1: n0"},
    };
    for (const auto& c : cases) EXPECT_EQ(results(c.call), c.expected) << c.call;
    // Capturing starts after the table has run, so only messages from the two bad calls below are
    // recorded. Both calls return nothing to the script and report through the log.
    zvtest::CaptureTracer log;
    EXPECT_EQ(results("Logic.cur_lu_item('gold', 'moral', 3)"), "0:");
    ASSERT_FALSE(log.records.empty());
    EXPECT_EQ(log.records.back().text, u"Unknown item value: moral");
    EXPECT_EQ(log.records.back().function, u"cur_lu_item");
    EXPECT_EQ(results("Logic.cur_lu_item('gold', 'count', 'lots')"), "0:");
    EXPECT_EQ(log.records.back().text, u"item gold: count [lots] is not a number");
}

// The watcher is a plain function without a user argument, so the unit to empty has to reach it
// through this global, set before the watcher is registered.
logic_unit_c* g_unit_item_query_box = nullptr;
void unit_item_query_empty_box(const item_builder_c*, std::int32_t, std::int32_t, std::int32_t) {
    g_unit_item_query_box->clear_items();
}

TEST_F(UnitItemQuery, ListenersChangingItemsDuringAHandOver) {
    // The hero's gold listener empties the giving unit while the hand-over
    // walks it: the walk reads the folder afresh and stops cleanly.
    SetGameUiExists(true);
    g_unit_item_query_box = box;
    table.add_watcher("gold", &unit_item_query_empty_box);
    Entry(box, "gold", {{"count", 3}});
    Entry(box, "money", {{"count", 2}});
    Entry(box, "cape", {{"id", 1}}, {{"slruck", "0,1"}});
    box->book_set_spell("fire", 1);
    box->give_items_to(hero, false);
    EXPECT_EQ(hero->item_count_by_name("gold"), 3);
    EXPECT_EQ(hero->item_count_by_name("money"), 0);  // gone before the walk reached it
    EXPECT_NE(hero->item_entry("cape"), nullptr);  // walked before the gold
    // The book is handed over after the item entries, and by then the listener had emptied it.
    EXPECT_EQ(hero->book_spell_count(), 0);
    EXPECT_EQ(box->possessions_count(), 0);
    // The hero's item folder must not stay locked once the walk has been cut short.
    EXPECT_EQ(hero->vars().find(".items")->kind() & logic_var_c::kLocked, 0u);
}

namespace {

// The rucksack's templates by slot ("-" for a hole).
std::vector<std::string> unit_item_query_slots(const ic_rucksack_c& rucksack) {
    std::vector<std::string> out;
    for (std::int32_t i = 0; i < rucksack.slot_count(); ++i) {
        const item_builder_c* item = rucksack.get_template_at(i);
        out.push_back(item == nullptr ? "-" : item->name().c_str());
    }
    return out;
}

}  // namespace

// The containers are bound before anything is given, so the checks cover updates to containers
// already in use, not just their first fill.
TEST_F(UnitItemQuery, HandOverAndClearingReachTheBoundContainers) {
    SetGameUiExists(true);
    ic_book_c book;
    ic_rucksack_c rucksack;
    ic_herobody_c body;
    hero->bind_spell_book(&book);
    hero->bind_rucksack_items(&rucksack);
    hero->bind_body_items(&body);
    ASSERT_TRUE(book.is_base());
    EXPECT_EQ(book.spell_count(), 0);
    Entry(box, "cape", {{"id", 4}}, {{"slruck", "0,1"}});
    box->book_set_spell("fire", 2);
    box->book_add_scroll("ice", 3, true);
    box->give_items_to(hero, false);
    // The hero's screens read the book and the rucksack as the unit now has them.
    EXPECT_TRUE(book.is_base());
    EXPECT_TRUE(book.has_spell(Item("fire")));
    EXPECT_TRUE(book.has_scroll(Item("ice")));
    EXPECT_EQ(book.scroll_total(), 3);
    EXPECT_TRUE(rucksack.is_base());
    EXPECT_EQ(unit_item_query_slots(rucksack), std::vector<std::string>{"cape"});

    // Clearing empties the containers with the unit.
    Entry(hero, "pet", {{"id", 8}}, {{"slbody", "hand"}});
    // The entry was written to the unit after the body was bound, so the body is reloaded before
    // it is asked for the pet.
    ic_herobody_c::reload_owner(hero);
    // Proves the pet was in a slot beforehand; otherwise the null check after clearing would show
    // nothing.
    ASSERT_NE(body.slot_of(Item("pet")), nullptr);
    hero->clear_items();
    EXPECT_EQ(book.spell_count(), 0);
    EXPECT_EQ(book.scroll_total(), 0);
    std::vector<std::string> slots = unit_item_query_slots(rucksack);
    // Accepts any number of slots, even none, as long as each one left is a hole.
    EXPECT_TRUE(std::all_of(slots.begin(), slots.end(), [](const std::string& s) { return s == "-"; }));
    EXPECT_EQ(body.slot_of(Item("pet")), nullptr);
}
