#include "tests/game/army/item_fixture.h"

#include "game/logic/logic_ports.h"
#include "game/logic/logic_var.h"

#include "tests/engine/zv/log_capture.h"

#include <algorithm>

using itemtest::ItemFixture;
using servlib::storage_folder_c;

namespace {

std::vector<std::string> g_unit_entries_opened;
bool unit_entries_open(const char* name, bool show) {
    g_unit_entries_opened.push_back(std::string(name) + (show ? " shown" : " silent"));
    return true;
}

class UnitEntries : public ItemFixture {
protected:
    void SetUp() override {
        ItemFixture::SetUp();
        Load(R"(
gold {
count=0
cmc=1
}
cape {
category=o
propbits=hand
mods {
gold=count,10
}
}
arrow {
category=o
propbits=stackable
}
pet {
category=o
propbits=living
use {
moral=150
}
}
rage_ring {
category=o
propbits=finger
}
aria {
category=o
propbits=wife
}
luck_fx {
category=o
propbits=seteffect
}
keyed_fx {
category=o
propbits=b13
setref=luck
}
bare_fx {
category=o
propbits=b13
}
quiet_fx {
category=o
propbits=seteffect,b3
}
secret {
category=o
propbits=b10
}
scroll_map {
category=o
propbits=b1
openmap=ruins
}
addon3_quest_princess {
category=o
}
fireball {
category=s
}
)");
    }
    void TearDown() override {
        set_logic_open_location(nullptr);
        g_unit_entries_opened.clear();
        ItemFixture::TearDown();
    }
    // The entries of that name as "slbody|slruck|id", sorted (entries of one
    // name keep no order among themselves).
    std::vector<std::string> Copies(logic_unit_c* unit, const char* name) {
        std::vector<std::string> out;
        storage_folder_c* folder = unit->items_folder();
        if (folder == nullptr) return out;
        for (std::uint32_t i = 0; i < folder->count(); ++i) {
            auto* entry = static_cast<storage_folder_c*>(folder->get(i));
            if (std::string(entry->name().c_str()) != name) continue;
            out.push_back(std::string(entry->get_str("slbody").c_str()) + "|" + entry->get_str("slruck").c_str() + "|" +
                          std::to_string(entry->get_int("id", -1)));
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    std::uint32_t EntryCount(logic_unit_c* unit) {
        return unit->items_folder() != nullptr ? unit->items_folder()->count() : 0;
    }
    item_state_s State(const char* name, std::int32_t id = 0) {
        item_state_s state;
        state.item = Item(name);
        state.id = id;
        return state;
    }
};

}  // namespace

TEST_F(UnitEntries, OrdinaryItemsGoToTheRucksack) {
    SetGameUiExists(true);
    logic_unit_c* unit = Unit("u");
    unit->item_add("cape", 1);
    unit->item_add("cape", 1);
    // Two copies of an item that does not stack: one name, two ids, two
    // slots (the rucksack's first new id is 2).
    EXPECT_EQ(Copies(unit, "cape"), (std::vector<std::string>{"|0,1|2", "|1,1|3"}));
    unit->item_add("arrow", 3);
    unit->item_add("arrow", 4);
    EXPECT_EQ(Copies(unit, "arrow"), (std::vector<std::string>{"|2,7|4"}));
    EXPECT_EQ(unit->item_counter_value("arrow", "count"), 7);
    EXPECT_EQ(unit->item_counter_value("cape", "count"), 2);
    EXPECT_EQ(ui->rucksack, 4);
    EXPECT_EQ(ui->body, 0);
    // A slot past the end grows the rucksack; an occupied one is taken and
    // its occupants move up one slot each until the first hole.
    unit->item_add_state(State("cape"), 1, 9);
    unit->item_add_state(State("cape"), 1, 0);
    EXPECT_EQ(Copies(unit, "cape"), (std::vector<std::string>{"|0,1|6", "|1,1|2", "|2,1|3", "|9,1|5"}));
    EXPECT_EQ(Copies(unit, "arrow"), (std::vector<std::string>{"|3,7|4"}));
    EXPECT_EQ(unit->vars().find(".items")->kind() & logic_var_c::kLocked, 0u);
}

TEST_F(UnitEntries, NamesWithoutAnOrdinaryItemAreRefused) {
    logic_unit_c* unit = Unit("u");
    unit->item_add("cape", 1);
    for (const char* name : {"x", "gold", "fireball"}) {
        SCOPED_TRACE(name);
        zvtest::CaptureTracer log;
        unit->item_add(name, 1);
        ASSERT_FALSE(log.records.empty());
        EXPECT_EQ(log.records.back().text, u"Cant add item to lu: " + std::u16string(name, name + std::strlen(name)) +
                                               u": Item not found");
        EXPECT_EQ(log.records.back().function, u"logic_unit_c::item_add");
        EXPECT_EQ(log.records.back().level, zv::LOG_ERROR);
        EXPECT_EQ(EntryCount(unit), 1u);
    }
}

TEST_F(UnitEntries, TheGeneralAddsSpecialCases) {
    SetGameUiExists(true);
    logic_unit_c* hero = Unit("hero");
    logic_unit_c* other = Unit("other");
    session->hero = hero;
    const std::uint32_t pseudo = core->uniqs[CORE_UNIQ_PSEUDO_SLOT];

    // Counters add to their count.
    hero->item_add_state(State("gold"), 25, -1);
    EXPECT_EQ(hero->item_count_by_name("gold"), 25);
    // The hero's statistics: the quest items by the count, slot items once.
    hero->item_add("addon3_quest_princess", 2);
    hero->item_add("cape", 1);
    EXPECT_EQ(ui->stat_get("gvar_medal_like_princess"), 2);
    EXPECT_EQ(ui->stat_get("ma_munchkin"), 1);
    other->item_add("cape", 1);
    EXPECT_EQ(ui->stat_get("ma_munchkin"), 1);

    // The hero's effect items sit on fresh "@" slots; a keyed one replaces
    // its copy, one without a key does not.
    hero->item_add("keyed_fx", 1);
    EXPECT_EQ(Copies(hero, "keyed_fx"), (std::vector<std::string>{"@" + std::to_string(pseudo + 1) + "||4"}));
    EXPECT_EQ(ui->last_effect_item, "keyed_fx");
    hero->item_add("keyed_fx", 1);
    EXPECT_EQ(Copies(hero, "keyed_fx"), (std::vector<std::string>{"@" + std::to_string(pseudo + 2) + "||4"}));
    hero->item_add("bare_fx", 1);
    hero->item_add("bare_fx", 1);
    EXPECT_EQ(Copies(hero, "bare_fx").size(), 2u);
    // A set effect lives only while its set is complete: the rebuild that
    // follows the add takes it away again.
    hero->item_add("luck_fx", 1);
    EXPECT_EQ(ui->last_effect_item, "luck_fx");
    EXPECT_TRUE(Copies(hero, "luck_fx").empty());
    // Another unit's effect items, and those flagged 0x8, go to the rucksack.
    other->item_add("luck_fx", 1);
    EXPECT_EQ(Copies(other, "luck_fx"), (std::vector<std::string>{"|1,1|3"}));
    hero->item_add("quiet_fx", 1);
    EXPECT_EQ(Copies(hero, "quiet_fx").size(), 1u);
    EXPECT_EQ(Copies(hero, "quiet_fx")[0].substr(0, 1), "|");

    // Items flagged 0x400 and location items store nothing.
    const std::uint32_t before = EntryCount(hero);
    hero->item_add("secret", 1);
    hero->item_add("scroll_map", 1);  // no opener: reported, nothing opened
    set_logic_open_location(&unit_entries_open);
    hero->item_add("scroll_map", 1);
    EXPECT_EQ(EntryCount(hero), before);
    EXPECT_EQ(g_unit_entries_opened, (std::vector<std::string>{"ruins silent"}));
}

TEST_F(UnitEntries, ASecondRageRingReplacesTheFirst) {
    logic_unit_c* unit = Unit("u");
    unit->item_add("rage_ring", 1);
    EXPECT_TRUE(unit->body_has_rage_ring());
    unit->item_add("rage_ring", 1);
    EXPECT_EQ(Copies(unit, "rage_ring"), (std::vector<std::string>{"power||2"}));
    // Whatever else sits on "power" makes way too, keeping its other slots.
    Entry(unit, "cape", {{"id", 3}}, {{"slbody", "hand,power"}});
    unit->item_add("rage_ring", 1);
    EXPECT_EQ(Copies(unit, "cape"), (std::vector<std::string>{"hand||3"}));
    EXPECT_EQ(Copies(unit, "rage_ring"), (std::vector<std::string>{"power||4"}));
    EXPECT_TRUE(unit->body_has_rage_ring());
    unit->item_take_by_name("rage_ring", 1, true);
    EXPECT_FALSE(unit->body_has_rage_ring());
}

TEST_F(UnitEntries, CompanionsTakeTheFirstFreeSlot) {
    SetGameUiExists(true);
    logic_unit_c* unit = Unit("u");
    unit->item_add("aria", 1);
    unit->item_put_on_body_slot(State("cape", 7), "wife2");
    unit->item_add("aria", 1);
    unit->item_add("aria", 1);
    EXPECT_EQ(Copies(unit, "aria"), (std::vector<std::string>{"wife0||2", "wife1||8", "wife3||9"}));
    EXPECT_EQ(ui->stat_get("hero_companion_count"), 3);
    EXPECT_EQ(ui->body, 3);
}

TEST_F(UnitEntries, BareEntriesOnceOnly) {
    logic_unit_c* unit = Unit("u");
    unit->serv_add_item(Item("gold"), 5);
    zvtest::CaptureTracer log;
    unit->serv_add_item(Item("gold"), 9);
    ASSERT_FALSE(log.records.empty());
    EXPECT_EQ(log.records.back().text, u"Ask const - wtf?");
    EXPECT_EQ(log.records.back().function, u"logic_unit_c::serv_add_item");
    EXPECT_EQ(unit->item_base_count_by_name("gold"), 5);
    EXPECT_EQ(EntryCount(unit), 1u);
}

TEST_F(UnitEntries, BodySlotsAndRucksackCounts) {
    SetGameUiExists(true);
    logic_unit_c* unit = Unit("u");
    session->hero = unit;
    // Putting on: a new slot is appended once; the modifiers follow.
    EXPECT_EQ(unit->item_put_on_body_slot(State("cape"), "hand"), 1);
    EXPECT_EQ(unit->item_put_on_body_slot(State("cape", 1), "hand"), 1);
    EXPECT_EQ(unit->item_count_by_name("gold"), 10);
    // The same copy (its id) on another slot keeps its one entry, and its
    // modifiers count once per slot; a new copy makes its own entry.
    EXPECT_EQ(unit->item_put_on_body_slot(State("cape", 1), "head"), 1);
    EXPECT_EQ(Copies(unit, "cape"), (std::vector<std::string>{"hand,head||1"}));
    EXPECT_EQ(unit->item_count_by_name("gold"), 20);
    EXPECT_EQ(unit->item_put_on_body_slot(State("cape", 5), "belt"), 5);
    EXPECT_EQ(Copies(unit, "cape"), (std::vector<std::string>{"belt||5", "hand,head||1"}));
    unit->item_take_off_slot(Item("cape"), "hand");
    unit->item_take_off_slot(Item("cape"), "head");
    EXPECT_EQ(Copies(unit, "cape"), (std::vector<std::string>{"belt||5"}));
    EXPECT_FALSE(unit->item_take_off_slot(Item("cape"), "hand"));
    EXPECT_GE(ui->refreshes, 2);
    // A stacking item gathers its slots on one entry.
    // (each put writes the copy's state, so the stack takes the new id).
    EXPECT_EQ(unit->item_put_on_body_slot(State("arrow"), "quiver"), 6);
    EXPECT_EQ(unit->item_put_on_body_slot(State("arrow"), "quiver"), 7);
    EXPECT_EQ(unit->item_put_on_body_slot(State("arrow"), "belt"), 8);
    EXPECT_EQ(Copies(unit, "arrow"), (std::vector<std::string>{"quiver,belt||8"}));
    // Rucksack counts on the worn stack: the change only, then down to 0
    // keeps the worn entry.
    unit->item_put_in_rucksack(State("arrow"), 4, 3);
    EXPECT_EQ(Copies(unit, "arrow"), (std::vector<std::string>{"quiver,belt|4,3|8"}));
    unit->item_put_in_rucksack(State("arrow"), -1, -3);
    EXPECT_EQ(Copies(unit, "arrow"), (std::vector<std::string>{"quiver,belt||8"}));
    // A carried-only copy that reaches 0 goes (taken from the copy of that id).
    const std::int32_t id = unit->item_put_in_rucksack(State("pet"), 0, 2);
    EXPECT_EQ(Copies(unit, "pet"), (std::vector<std::string>{"|0,2|" + std::to_string(id)}));
    unit->item_put_in_rucksack(State("pet", id), -1, -5);
    EXPECT_TRUE(Copies(unit, "pet").empty());
}

TEST_F(UnitEntries, TakingOffBodySlots) {
    logic_unit_c* unit = Unit("u");
    struct {
        const char* slbody;
        const char* slruck;  // null: none
        const char* slot;    // null: all
        bool answer;
        const char* left;  // null: the entry is gone
    } cases[] = {
        {"a,b,c", nullptr, "b", true, "a,c"},    {"a,b", nullptr, "", true, "b"},
        {"a,b", nullptr, "z", false, "a,b"},     {"a", nullptr, "a", true, nullptr},
        {"a", "0,2", "a", true, ""},             {"a,b", nullptr, nullptr, true, nullptr},
        {nullptr, "0,1", "a", false, ""},        {"", nullptr, "", true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.slbody ? c.slbody : "-") + " / " + (c.slot ? c.slot : "all"));
        unit->items_var();
        storage_folder_c* folder = unit->items_folder();
        folder->clear();
        auto* entry = new storage_folder_c("cape");
        if (c.slbody != nullptr) entry->add(new servlib::storage_str_c("slbody", c.slbody));
        if (c.slruck != nullptr) entry->add(new servlib::storage_str_c("slruck", c.slruck));
        folder->add(entry);
        EXPECT_EQ(logic_unit_c::item_take_off_body_slot(*folder, entry, c.slot), c.answer);
        if (c.left == nullptr) {
            EXPECT_EQ(folder->count(), 0u);
        } else {
            ASSERT_EQ(folder->count(), 1u);
            EXPECT_EQ(std::string(folder->find_folder("cape")->get_str("slbody").c_str()), c.left);
        }
    }
    EXPECT_FALSE(logic_unit_c::item_take_off_body_slot(*unit->items_folder(), nullptr, "a"));
}

TEST_F(UnitEntries, Removal) {
    SetGameUiExists(true);
    logic_unit_c* unit = Unit("u");
    session->hero = unit;
    Entry(unit, "cape", {{"id", 1}}, {{"slbody", "hand"}});
    Entry(unit, "cape", {{"id", 2}}, {{"slbody", "hand2"}, {"slruck", "0,1"}});
    Entry(unit, "cape", {{"id", 3}}, {{"slruck", "1,1"}});
    unit->recompute_item_counters();
    EXPECT_EQ(unit->item_count_by_name("gold"), 20);
    // A copy: its worn entry loses the body slot (and goes when not carried).
    item_state_s copy = State("cape", 2);
    unit->item_remove(Item("cape"), &copy);
    EXPECT_EQ(Copies(unit, "cape"), (std::vector<std::string>{"hand||1", "|0,1|2", "|1,1|3"}));
    EXPECT_EQ(unit->item_count_by_name("gold"), 10);
    // Without a copy the first entry goes.
    logic_unit_c* single = Unit("single");
    Entry(single, "cape", {{"id", 1}}, {{"slbody", "hand"}});
    single->recompute_item_counters();
    EXPECT_EQ(single->item_count_by_name("gold"), 10);
    const int body_before = ui->body;
    single->item_remove(Item("cape"), nullptr);
    EXPECT_TRUE(Copies(single, "cape").empty());
    EXPECT_EQ(single->item_count_by_name("gold"), 0);
    EXPECT_EQ(ui->body, body_before + 1);
    // A keyed effect item: all its entries, and the effect table is told.
    Entry(unit, "keyed_fx", {{"id", 8}}, {{"slbody", "@1"}});
    Entry(unit, "keyed_fx", {{"id", 9}}, {{"slbody", "@2"}});
    unit->item_remove(Item("keyed_fx"), nullptr);
    EXPECT_TRUE(Copies(unit, "keyed_fx").empty());
    EXPECT_EQ(ui->removed, (std::vector<std::string>{"keyed_fx"}));
    // By name: every entry.
    unit->item_remove_entry_by_name("cape");
    EXPECT_EQ(EntryCount(unit), 1u);  // gold
    EXPECT_EQ(single->vars().find(".items")->kind() & logic_var_c::kLocked, 0u);
    EXPECT_EQ(unit->vars().find(".items")->kind() & logic_var_c::kLocked, 0u);
}

TEST_F(UnitEntries, TakingAwayByName) {
    logic_unit_c* unit = Unit("u");
    Entry(unit, "arrow", {{"id", 1}}, {{"slbody", "quiver"}, {"slruck", "0,3"}});
    Entry(unit, "cape", {{"id", 2}}, {{"slbody", "hand"}});
    Entry(unit, "cape", {{"id", 3}}, {{"slruck", "1,2"}});
    Entry(unit, "vanished", {{"id", 5}}, {{"slruck", "3,1"}});
    Entry(unit, "vanished", {{"id", 6}}, {{"slruck", "4,1"}});
    Entry(unit, "gold", {{"count", 10}});
    struct {
        const char* name;
        std::int32_t count;
        bool worn;
        std::int32_t taken;
        std::vector<std::string> left;
    } cases[] = {
        {"arrow", 2, false, 2, {"quiver|0,1|1"}},
        {"arrow", 5, false, 1, {"quiver||1"}},   // the worn one stays
        {"cape", 1, false, 1, {"hand||2", "|1,1|3"}},
        {"cape", 0, true, 0, {"hand||2", "|1,1|3"}},
        {"cape", 9, true, 2, {}},                // rucksack first, then the worn copy
        {"arrow", 1, true, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.count));
        EXPECT_EQ(unit->item_take_by_name(c.name, c.count, c.worn), c.taken);
        EXPECT_EQ(Copies(unit, c.name), c.left);
    }
    // Counters lose the amount; a name no template has loses its entries.
    EXPECT_EQ(unit->item_take_by_name("gold", 4, false), 4);
    EXPECT_EQ(unit->item_count_by_name("gold"), 6);
    unit->item_take_by_name("vanished", 1, false);
    EXPECT_TRUE(Copies(unit, "vanished").empty());
}

TEST_F(UnitEntries, StatesMoraleAndSpecialItems) {
    logic_unit_c* unit = Unit("u");
    // The template's morale, clamped; an entry's "moral" overrides it.
    EXPECT_EQ(unit->item_morale(Item("pet")), 100);
    EXPECT_EQ(unit->item_morale(Item("cape")), 0);
    Entry(unit, "pet", {{"id", 1}, {"moral", -130}}, {{"slruck", "0,1"}});
    EXPECT_EQ(unit->item_morale(Item("pet")), -100);
    unit->item_entry("pet")->put(new servlib::storage_int_c("moral", 40));
    EXPECT_EQ(unit->item_morale(Item("pet")), 40);
    // Rewriting states: ordinary items get their id written and empty
    // local variables dropped; counters are left alone.
    Entry(unit, "cape", {}, {{"slruck", "1,1"}, {"lvars", ""}});
    Entry(unit, "gold", {{"count", 3}});
    unit->write_item_states();
    EXPECT_EQ(unit->item_entry("cape")->get_int("id", -1), 0);
    EXPECT_EQ(unit->item_entry("cape")->find_item("lvars"), nullptr);
    EXPECT_EQ(unit->item_entry("pet")->get_int("moral", 0), 40);
    EXPECT_EQ(unit->item_entry("gold")->find_item("id"), nullptr);
    // Items flagged 0x400, in entry order.
    EXPECT_EQ(unit->special_item_count(), 0);
    Entry(unit, "secret", {{"id", 4}}, {{"slruck", "2,1"}});
    EXPECT_EQ(unit->special_item_count(), 1);
    EXPECT_EQ(unit->special_item_at(0), Item("secret"));
    EXPECT_EQ(unit->special_item_at(1), nullptr);
    EXPECT_EQ(unit->special_item_at(-1), nullptr);
}

TEST_F(UnitEntries, HostileSlotsAndPlacesReadAsNothing) {
    // Saves are mod content: every damaged "slruck" or "slbody" counts no
    // copy there, and nothing reads past what the texts hold.
    struct case_s {
        const char* slbody;  // null: none
        const char* slruck;  // null: none
        std::uint32_t worn;
        std::uint32_t rucksack;
    };
    const case_s cases[] = {
        {nullptr, "x,1", 0, 0},         {nullptr, "1", 0, 0},          {nullptr, ",", 0, 0},
        {nullptr, "1,", 0, 0},          {nullptr, "0,-5", 0, 0},       {nullptr, "-1,2", 0, 0},
        {nullptr, "99999999999,1", 0, 0}, {nullptr, "1,99999999999", 0, 0}, {nullptr, "", 0, 0},
        {nullptr, "2,3", 0, 3},         {"", nullptr, 1, 0},           {",,", "0,0", 1, 0},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(std::string(c.slbody ? c.slbody : "-") + " / " + (c.slruck ? c.slruck : "-"));
        logic_unit_c* unit = Unit("hostile");
        std::initializer_list<std::pair<const char*, const char*>> none = {};
        storage_folder_c* entry = Entry(unit, "arrow", {{"id", 4}}, none);
        if (c.slbody != nullptr) entry->add(new servlib::storage_str_c("slbody", servlib::storage_name_t(c.slbody)));
        if (c.slruck != nullptr) entry->add(new servlib::storage_str_c("slruck", servlib::storage_name_t(c.slruck)));
        std::uint32_t worn = 7;
        std::uint32_t rucksack = 7;
        unit->item_copies("arrow", &worn, &rucksack);
        EXPECT_EQ(worn, c.worn);
        EXPECT_EQ(rucksack, c.rucksack);
        EXPECT_EQ(unit->item_counter_value("arrow", "count"), static_cast<std::int32_t>(c.worn + c.rucksack));
        unit->recompute_item_counters();
        unit->item_take_by_name("arrow", 1, true);
        registry.remove_unit(unit);
    }
}
