/*
 * Checks the ten-slot army of a unit: its text form, slot changes, scripts, and the effects on
 * other armies and on the game UI. An army is attached to a unit and reads its slots from the
 * unit's ".army" variable; a propagating change is written back there and reaches the other armies
 * attached to the same unit. A definition starting with "?" is a script whose result is cached in
 * ".temp". The tests compare an army's slots with the stored texts, so they see both the view and
 * what was saved. Session, Lua and UI exist only in tests that start them.
 */
#include "game/logic/army.h"

#include "game/core/achtung.h"
#include "game/core/core_hooks.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"
#include "game/logic/lua_funcset.h"

#include "engine/qvt/kernel/fatal_error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_army_reports;
void army_collect(const char* text) { g_army_reports.emplace_back(text); }

class ArmySession final : public session_port_c {
public:
    lua_funcset_c* lua_state() override { return &lua; }
    logic_unit_c* get_hero_lu() override { return hero; }
    lua_funcset_c lua;
    logic_unit_c* hero = nullptr;
};

// The game UI the hero's army talks to: panel refreshes, marked slots,
// statistics (the port's own store) and medal checks.
class ArmyUi final : public game_ui_port_c {
public:
    void request_army_refresh() override { ++requests; }
    void refresh_army_slots() override { ++refreshes; }
    // Switching a slot off is recorded as -1 - slot, because a plain minus sign could not tell
    // slot 0 off from slot 0 on: off gives -1 for slot 0 and -3 for slot 2.
    void set_ui_override(std::int32_t slot, bool on) override { marked.push_back(on ? slot : -1 - slot); }
    void request_medal_check() override { ++medal_checks; }
    int requests = 0;
    int refreshes = 0;
    int medal_checks = 0;
    std::vector<std::int32_t> marked;
};

// Puts back the process-wide state the tests touch: warning callback, UI flag, core module and
// hooks. The core is destroyed only if a test made one, which start_session does.
class ArmyTest : public testing::Test {
protected:
    void SetUp() override {
        g_army_reports.clear();
        DAchtungRecentTexts().clear();
        GAchtungEnable(true);
        WarningCallbacks().Add(&army_collect);
        unit = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "unit"));
    }
    void TearDown() override {
        WarningCallbacks().Remove(&army_collect);
        GAchtungEnable(false);
        SetGameUiExists(false);
        if (g_core != nullptr) ModuleCore_c::Destroy();
        CoreHooks() = core_hooks_s{};
    }
    ArmySession* start_session() {
        auto made = std::make_unique<ArmySession>();
        ArmySession* session = made.get();
        ModuleCore_c::Instance()->session = std::move(made);
        session->lua.init();
        return session;
    }
    // A session whose hero is the unit, with the recording game UI.
    ArmyUi* hero_with_ui() {
        // The session and the UI are owned by the core, so the returned pointer is good until
        // TearDown destroys it.
        ArmySession* session = start_session();
        session->hero = unit;
        auto made = std::make_unique<ArmyUi>();
        ArmyUi* ui = made.get();
        g_core->ui = std::move(made);
        SetGameUiExists(true);
        return ui;
    }
    std::string stored(const char* key) const {
        const logic_var_c* var = unit->vars().find(".army");
        if (var == nullptr || var->value() == nullptr) return "<none>";
        const auto* folder = static_cast<const servlib::storage_folder_c*>(var->value());
        return folder->find_item(key) != nullptr ? folder->get_str(key).c_str() : "<absent>";
    }
    std::string temp(const char* key) const {
        const logic_var_c* var = unit->vars().find(".temp");
        if (var == nullptr || var->value() == nullptr) return "<none>";
        const auto* folder = static_cast<const servlib::storage_folder_c*>(var->value());
        return folder->find_item(key) != nullptr ? folder->get_str(key).c_str() : "<absent>";
    }
    static std::string slot_text(army_c& army, int i) {
        std::string name;
        std::int32_t count = 0;
        army.get_slot(i, &name, &count);
        return name + ":" + std::to_string(count);
    }
    bool reported(const std::string& text) const {
        return std::find(g_army_reports.begin(), g_army_reports.end(), text) != g_army_reports.end();
    }

    lu_storage_c registry;
    logic_unit_c* unit = nullptr;
};

// A stack text lists name and count of each slot, joined by "|". A count below 1 is written as an
// empty piece and trailing empty pieces are cut, so a:5, b:0 gives "a|5|b". If no slot has a count
// of at least 1, the whole text is empty, names included.
TEST_F(ArmyTest, StackTextsWriteAndReadBack) {
    struct case_s {
        std::vector<std::pair<const char*, std::int32_t>> slots;
        const char* text;
    };
    const case_s cases[] = {
        {{{"a", 5}, {"b", 0}}, "a|5|b"},
        {{{"a", 5}, {"b", 0}, {"c", 2}}, "a|5|b||c|2"},
        {{{"peasant", 20}, {"", 0}, {"archer", 5}}, "peasant|20|||archer|5"},
        {{{"a", 0}, {"b", -3}}, ""},  // no slot with a count of 1 or more
        {{}, ""},
    };
    for (const case_s& c : cases) {
        army_c army;
        army.attach(unit);
        // The unit is shared by all cases, so attach brings in the slots stored by the case
        // before.
        army.clear();
        int i = 1;
        for (const auto& [name, count] : c.slots) army.set_slot(i++, name, count, false);
        army.write_back();
        EXPECT_EQ(stored("stack"), c.text);
        EXPECT_EQ(army.to_string(), c.text);
        army_c again;
        again.attach(unit);
        i = 1;
        for (const auto& [name, count] : c.slots) {
            // An empty text has dropped the names as well, so there is nothing to read back.
            if (std::strlen(c.text) == 0) break;
            EXPECT_EQ(slot_text(again, i), std::string(name) + ":" + std::to_string(count < 0 ? 0 : count)) << c.text;
            ++i;
        }
    }
    // Twelve pairs: the slots stay ten.
    std::string name;
    std::int32_t count = 0;
    army_stack_string_get_slot("a|1|b|2|c", 2, &name, &count);
    EXPECT_EQ(name + ":" + std::to_string(count), "b:2");
    // This helper drops the name together with the missing count, unlike an army reading its stack
    // text, which keeps "b" with a count of 0.
    army_stack_string_get_slot("a|1|b|2|c", 3, &name, &count);  // no count piece
    EXPECT_EQ(name + ":" + std::to_string(count), ":0");
    army_stack_string_get_slot("|7", 1, &name, &count);
    EXPECT_EQ(name + ":" + std::to_string(count), ":0");
}

// Slots are numbered from 1. A slot whose count reaches exactly 0 loses its name too, whether by
// adding, setting or splitting off everything, while a negative count set directly is kept.
TEST_F(ArmyTest, SlotMutations) {
    army_c army;
    army.attach(unit);
    army.set_slot(1, "a", 5, true);
    army.add_count(1, -5, true);
    EXPECT_EQ(slot_text(army, 1), ":0");
    army.set_slot(1, "a", 6, true);
    army.add_count(1, -5, true);
    EXPECT_EQ(slot_text(army, 1), "a:1");
    army.set_slot(2, "b", 4, true);
    army.set_count(2, -1, true);
    EXPECT_EQ(slot_text(army, 2), "b:-1");
    army.set_count(2, 0, true);
    EXPECT_EQ(slot_text(army, 2), ":0");
    army.set_slot(3, "c", 9, true);
    army.split_to_slot(3, 7, 4, true);
    EXPECT_EQ(slot_text(army, 3), "c:5");
    EXPECT_EQ(slot_text(army, 7), "c:4");
    army.split_to_slot(3, 8, 5, true);
    EXPECT_EQ(slot_text(army, 3), ":0");
    army.move_slot(8, 2, true);
    EXPECT_EQ(slot_text(army, 2), "c:5");
    EXPECT_EQ(slot_text(army, 8), ":0");
    // After the move, slots 1, 2 and 7 are filled. The four empty slots between them add two
    // separators each, which with the ordinary one makes nine in a row.
    EXPECT_EQ(stored("stack"), "a|1|c|5|||||||||c|4");
    EXPECT_EQ(army.count_filled_slots(5), 2);
    EXPECT_EQ(army.count_empty_slots(10), 7);
    EXPECT_EQ(army.nth_filled_slot(2), 7);
    EXPECT_EQ(army.nth_filled_slot(3), -1);
    EXPECT_EQ(army.count_unit("c", 5), 5);
    EXPECT_EQ(army.count_unit("c", 0), 9);  // all ten slots
    EXPECT_EQ(army.total_count(10), 10);
    army.merge_stacks();
    EXPECT_EQ(slot_text(army, 1), "a:1");
    EXPECT_EQ(slot_text(army, 2), "c:5");
    // Merging treats slots 1 to 5 and 6 to 10 as separate groups: the c in slot 7 moves up to 6,
    // the start of its group, and does not join the c in slot 2.
    EXPECT_EQ(slot_text(army, 6), "c:4");
}

// The start is x:4 in slot 2, y:1 in slot 3 and x:3 in slot 4, so 7 of x. For a total of 10 the
// missing 3 go to the first x, making 7 there; for 2, slot 4 is emptied and slot 2 keeps 2. A
// negative total changes nothing. Slots beyond the limit are neither counted nor changed: with a
// limit of 1, the 9 go to slot 1 and both old stacks stay.
TEST_F(ArmyTest, SetUnitTotal) {
    struct case_s {
        std::int32_t total;
        int limit;
        const char* stack;
    };
    const case_s cases[] = {
        {10, 5, "||x|7|y|1|x|3"},
        {2, 5, "||x|2|y|1"},
        {7, 5, "||x|4|y|1|x|3"},  // already there
        {-1, 5, "||x|4|y|1|x|3"},
        {9, 1, "x|9|x|4|y|1|x|3"},  // none in slot 1: the first empty slot
        {0, 10, "||||y|1"},
    };
    for (const case_s& c : cases) {
        army_c army;
        army.attach(unit);
        army.clear();
        army.set_slot(2, "x", 4, false);
        army.set_slot(3, "y", 1, false);
        army.set_slot(4, "x", 3, false);
        army.write_back();
        army.set_unit_total("x", c.total, c.limit, true);
        EXPECT_EQ(stored("stack"), c.stack) << c.total << "/" << c.limit;
    }
    // No room for more: nothing changes, nothing is written.
    army_c full;
    full.attach(unit);
    for (int i = 1; i <= 5; ++i) full.set_slot(i, "z", 1, false);
    full.write_back();
    // With the variable removed after the setup, any write by the next call would show as the
    // variable coming back.
    unit->vars().remove(".army");
    full.set_unit_total("w", 3, 5, true);
    EXPECT_EQ(stored("stack"), "<none>");
    EXPECT_EQ(full.count_unit("w", 0), 0);
}

// Without the last argument a change stays in the army it was made on; with it, the change is
// stored and passed to the armies of the same unit.
TEST_F(ArmyTest, PropagationReachesTheOtherArmiesOfTheUnitOnly) {
    logic_unit_c* stranger = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "stranger"));
    army_c first, second, third;
    first.attach(unit);
    second.attach(unit);
    third.attach(stranger);
    first.set_slot(1, "x", 3, false);
    EXPECT_EQ(slot_text(second, 1), ":0");
    EXPECT_EQ(stored("stack"), "<none>");
    first.set_slot(1, "x", 3, true);
    EXPECT_EQ(slot_text(second, 1), "x:3");
    EXPECT_EQ(slot_text(third, 1), ":0");
    EXPECT_EQ(stored("stack"), "x|3");
    first.set_definition("y|2", false, true, true);
    EXPECT_EQ(slot_text(second, 1), "y:2");
    EXPECT_TRUE(second.tdf());
    EXPECT_EQ(stored("tdf"), "1");
    first.set_definition("??", false, false, true);
    EXPECT_EQ(first.to_string(), "");
    EXPECT_EQ(slot_text(second, 1), ":0");
    EXPECT_EQ(stored("stack"), "");
    EXPECT_EQ(stored("tdf"), "<absent>");

    // The unit dies: its armies are unbound and write nothing.
    registry.remove_unit(unit);
    unit = nullptr;
    EXPECT_EQ(first.unit(), nullptr);
    first.set_slot(1, "x", 1, true);
    EXPECT_EQ(slot_text(second, 1), ":0");
}

// "?mkarmy?orc?5" calls mkarmy with "orc" and "5", which answers "orc|5". The unit's variable
// keeps the script text and no stack; the slots it produced go to the cache, and the Lua counter
// shows when the script runs again.
TEST_F(ArmyTest, ScriptedArmiesRunTheirScriptAndKeepTheCache) {
    start_session();
    lua_funcset_c* lua = g_core->session->lua_state();
    const char* source = "runs = 0\nfunction mkarmy(a, b) runs = runs + 1; return a .. '|' .. b end\n";
    ASSERT_EQ(luaL_dostring(lua->GetLuaStateMachine(), source), 0);
    army_c army;
    army.attach(unit);
    army.set_definition("?mkarmy?orc?5", true, false, true);
    EXPECT_EQ(slot_text(army, 1), "orc:5");
    EXPECT_EQ(stored("script"), "?mkarmy?orc?5");
    EXPECT_EQ(stored("stack"), "<absent>");
    EXPECT_EQ(temp("army"), "orc|5");
    EXPECT_EQ(army.to_string(), "?mkarmy?orc?5");

    // A new view reads the cache, without running the script.
    lua_getglobal(lua->GetLuaStateMachine(), "runs");
    const double runs = lua_tonumber(lua->GetLuaStateMachine(), -1);
    lua_pop(lua->GetLuaStateMachine(), 1);
    army_c view;
    view.attach(unit);
    EXPECT_EQ(slot_text(view, 1), "orc:5");
    lua_getglobal(lua->GetLuaStateMachine(), "runs");
    EXPECT_EQ(lua_tonumber(lua->GetLuaStateMachine(), -1), runs);
    lua_pop(lua->GetLuaStateMachine(), 1);

    // A change of a scripted army is reported and lands in the cache.
    view.add_count(1, 2, true);
    // The change is carried out despite the report: 5 plus 2 gives 7, in the cache and in the
    // other army.
    EXPECT_TRUE(reported("[army definition] scripted stack modification! script ?mkarmy?orc?5"));
    EXPECT_EQ(temp("army"), "orc|7");
    EXPECT_EQ(slot_text(army, 1), "orc:7");

    // A script whose function is missing leaves the slots as they were.
    army.set_definition("?nothing", true, false, false);
    EXPECT_EQ(slot_text(army, 1), "orc:7");
    EXPECT_EQ(army_run_script(unit, "?nothing"), "");
    EXPECT_EQ(army_run_script(unit, "plain"), "");
    // Good and failed script runs alike must leave the Lua stack as they found it.
    EXPECT_EQ(lua->depth(lua_context_e::LOGIC), 0u);
}

// A locked variable is reported but still read. The test then attaches to a variable without a
// folder and goes on to the sums taken over the slots.
TEST_F(ArmyTest, AttachReadsFlagsAndReportsALockedVariable) {
    unit->vars().put(std::make_unique<logic_var_c>(".army", logic_var_c::kUnitData), ".army");
    logic_var_c* var = unit->vars().find(".army");
    std::unique_ptr<servlib::storage_item_base_c> folder(new servlib::storage_folder_c());
    auto* f = static_cast<servlib::storage_folder_c*>(folder.get());
    f->add(new servlib::storage_str_c("stack", "a|2"));
    f->add(new servlib::storage_uint_c("nrs", 1));
    var->set_item(unit, folder);
    var->lock();
    army_c army;
    army.attach(unit);
    EXPECT_TRUE(reported("locked var"));
    EXPECT_TRUE(army.nrs());
    EXPECT_FALSE(army.tdf());
    EXPECT_EQ(slot_text(army, 1), "a:2");
    var->unlock(unit);

    // A variable that holds no folder gives an empty army, bound.
    std::unique_ptr<servlib::storage_item_base_c> text(new servlib::storage_str_c("", "junk"));
    var->set_item(unit, text);
    army.attach(unit);
    EXPECT_EQ(army.unit(), unit);
    EXPECT_EQ(army.total_count(10), 0);
    EXPECT_FALSE(army.nrs());

    std::map<std::string, std::int32_t> counts{{"a", 1}};
    army.set_slot(1, "a", 2, false);
    army.set_slot(7, "b", 3, false);
    army.collect_unit_counts(counts, true);  // not the hero's unit: all ten
    EXPECT_EQ(counts, (std::map<std::string, std::int32_t>{{"a", 3}, {"b", 3}}));
    ArmySession* session = start_session();
    session->hero = unit;
    counts.clear();
    army.collect_unit_counts(counts, true);
    // For the hero's own unit only the first five slots are counted here, so b in slot 7 is left
    // out.
    EXPECT_EQ(counts, (std::map<std::string, std::int32_t>{{"a", 2}}));

    set_army_leadership_source([](const char* name) { return std::strcmp(name, "a") == 0 ? 10 : 0; });
    army.set_slot(2, "a", 1, false);
    // Three of a at 10 each make 30; b adds nothing, as the source answers 0 for it.
    EXPECT_EQ(army.leadership_total(), 30);
    set_army_leadership_source(nullptr);
    EXPECT_EQ(army.leadership_total(), 0);
}

// Units join a slot that already has their name before an empty one is taken, and only the first n
// slots are open to them.
TEST_F(ArmyTest, AddUnitsMergeAndEntries) {
    army_c army;
    army.attach(unit);
    army.set_slot(3, "x", 4, false);
    // x joins its slot 3, y takes the first empty slot (1): the highest
    // position chosen is 2 (0-based); a dry run answers the same, changing nothing.
    const std::vector<std::string> pairs = {"x", "2", "y", "5"};
    EXPECT_EQ(army.add_units(true, pairs, 5, true), 2);
    EXPECT_EQ(slot_text(army, 1), ":0");
    EXPECT_EQ(army.add_units(false, pairs, 5, true), 2);
    EXPECT_EQ(slot_text(army, 1), "y:5");
    EXPECT_EQ(slot_text(army, 3), "x:6");
    EXPECT_EQ(stored("stack"), "y|5|||x|6");
    // No room at all within n: the pair is skipped.
    EXPECT_EQ(army.add_units(false, {"z", "1"}, 1, true), -1);
    // y joins slot 1 and z takes slot 2; in the next line z takes slot 2 and w finds no room.
    EXPECT_TRUE(army.can_fit_units({"y", "1", "z", "1"}, 2));
    EXPECT_FALSE(army.can_fit_units({"z", "1", "w", "1"}, 2));

    army.clear();
    army.set_slot(1, "A", 5, false);
    army.set_slot(2, "B", 3, false);
    army.set_slot(4, "A", 2, false);
    army.set_slot(6, "C", 0, false);  // a count of 0 is dropped by the merge
    army.set_slot(9, "C", 1, false);
    army.merge_stacks();
    // The two A stacks add up to 7 in slot 1. C moves from slot 9 to slot 6, the first of the
    // second five, so slots 3 to 5 are empty.
    EXPECT_EQ(army.to_string(), "A|7|B|3|||||||C|1");

    army.set_definition("?f", false, false, false);
    // Only the first five entries are taken, so "f|9" is dropped, and the script set just before
    // is gone.
    army.set_from_entries({"a|3", "b", "c|x", "d|4", "e|1", "f|9"});
    EXPECT_EQ(army.script(), "");
    // "b" has no count of its own: it carries "3" over; "x" is no number.
    EXPECT_EQ(army.to_string(), "a|3|b|3|c||d|4|e|1");
}

// Setting a slot refreshes the panels but is no purchase; added units and a new definition also
// count towards the statistics, with one medal check for each stack that has a count.
TEST_F(ArmyTest, TheHerosArmyRefreshesItsPanelsAndCountsBoughtUnits) {
    ArmyUi* ui = hero_with_ui();
    army_c first, second;
    first.attach(unit);
    second.attach(unit);
    // Two armies of the unit, one propagating change: one write, one refresh.
    first.set_slot(1, "x", 3, true);
    EXPECT_EQ(slot_text(second, 1), "x:3");
    EXPECT_EQ(ui->requests, 1);
    EXPECT_EQ(ui->refreshes, 1);
    first.set_slot(2, "x", 1, false);
    EXPECT_EQ(ui->requests, 1);

    first.add_units(false, {"x", "4", "y", "0"}, 5, true);
    EXPECT_EQ(ui->stat_get_in("units_kupleno", "x"), 4);
    EXPECT_EQ(ui->stat_get_in("units_kupleno", "y"), 0);  // a count of 0 buys nothing
    EXPECT_EQ(ui->medal_checks, 1);
    // Marks use positions from 0: x joined slot 1 and y took slot 3, which is marked even though
    // its count is 0.
    EXPECT_EQ(ui->marked, (std::vector<std::int32_t>{0, 2}));

    first.set_definition("z|2|x|1", false, false, true);
    EXPECT_EQ(ui->stat_get_in("units_kupleno", "z"), 2);
    // The new definition counts in full, without comparing it to the old slots: 4 of x from before
    // plus 1 now.
    EXPECT_EQ(ui->stat_get_in("units_kupleno", "x"), 5);
    EXPECT_EQ(ui->medal_checks, 3);
}

// The hero's "explorer" skill decides how much of another unit's army is seen. Level 0 leaves one
// unknown entry if there is an army at all, 1 shows names with counts of 0, 2 shows negated counts
// and 3 the army as it is.
TEST_F(ArmyTest, ExplorerView) {
    ArmySession* session = start_session();
    logic_unit_c* hero = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "hero"));
    struct case_s {
        std::int32_t level;
        const char* army;
        const char* seen;
    };
    const case_s cases[] = {
        {0, "a|5|b|2", "unknown_troop:0 :0"},
        {0, "", ":0 :0"},
        {1, "a|5|b|2", "a:0 b:0"},
        {2, "a|5|b|2", "a:-5 b:-2"},
        {3, "a|5|b|2", "a:5 b:2"},
    };
    for (const case_s& c : cases) {
        session->hero = hero;
        hero->set_skill("explorer", c.level);
        army_c army;
        army.attach(unit);
        army.set_definition(c.army, false, false, false);
        army.apply_explorer_view();
        EXPECT_EQ(slot_text(army, 1) + " " + slot_text(army, 2), c.seen) << c.level;
    }
    // No hero: unchanged.
    session->hero = nullptr;
    army_c army;
    army.set_definition("a|5", false, false, false);
    army.apply_explorer_view();
    EXPECT_EQ(army.to_string(), "a|5");
    // The view changes only the army object, so what the hero sees never replaces the unit's real
    // army.
    EXPECT_EQ(unit->vars().find(".army"), nullptr);  // never written
}

TEST_F(ArmyTest, ScriptsThatAnswerNoTextOrMakeArmiesDuringAPropagation) {
    start_session();
    lua_funcset_c* lua = g_core->session->lua_state();
    const char* source = "function num() return 5 end\n"
                         "function mk(a) return 'peasant|' .. a end\n";
    ASSERT_EQ(luaL_dostring(lua->GetLuaStateMachine(), source), 0);
    army_c army;
    army.attach(unit);
    army.set_definition("p|1", false, false, false);
    army.set_definition("?num", true, false, false);
    EXPECT_EQ(slot_text(army, 1), "p:1");  // a number is no text: slots kept
    army.set_definition("?mk?5", true, false, true);
    EXPECT_EQ(slot_text(army, 1), "peasant:5");
    EXPECT_EQ(temp("army"), "peasant|5");

    // An army dropped by a script while a propagation walks the list: the
    // walk reaches only live armies (a dropped one would be a use after free).
    army_c runner;
    runner.attach(unit);
    // Passing false as the second argument keeps the script text without running it, so the script
    // first runs in the middle of the propagation below.
    runner.set_definition("?mk?9", false, false, false);  // not parsed: its turn runs the script
    auto doomed = std::make_unique<army_c>();
    doomed->attach(unit);
    army_c other;
    other.attach(unit);
    // Lua takes a plain C function, so the lambda cannot capture; the static pointer gives it
    // access to the local army.
    static std::unique_ptr<army_c>* s_doomed = nullptr;
    s_doomed = &doomed;
    lua_register(lua->GetLuaStateMachine(), "drop_army", [](lua_State*) -> int {
        if (s_doomed != nullptr) s_doomed->reset();
        return 0;
    });
    ASSERT_EQ(luaL_dostring(lua->GetLuaStateMachine(), "function mk(a) drop_army() return 'peasant|' .. a end"), 0);
    // The walk over the unit's armies reaches runner, whose script destroys doomed. Runner must
    // then hold both its script's peasant:9 and the propagated q:1, and the walk must still get to
    // other.
    army.set_slot(2, "q", 1, true);
    s_doomed = nullptr;
    EXPECT_EQ(doomed, nullptr);
    EXPECT_EQ(slot_text(runner, 1), "peasant:9");
    EXPECT_EQ(slot_text(runner, 2), "q:1");
    EXPECT_EQ(slot_text(other, 2), "q:1");
    // Runner's own "?mk?9" was set without propagating, so the unit keeps the script of the army
    // that was changed.
    EXPECT_EQ(stored("script"), "?mk?5");
}

}  // namespace
