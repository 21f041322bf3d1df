/*
 * Runs small Lua chunks against the "Logic" function table and compares what the functions return,
 * log or show in message boxes. A test pushes a context record naming the current and the source
 * unit, opens a scope for it, and then calls the functions through results(), which packs the
 * answers into the Lua global r and reads it back as text. The hero comes from the session instead
 * of the record. Small implementations of the session, item, game UI and map ports supply the
 * data, and whatever a test installs globally has to be gone before the next one starts.
 */
#include "game/logic/logic_lua_set.h"

#include "game/logic/actor.h"
#include "game/logic/army.h"
#include "game/logic/item_templates.h"

#include "game/core/core_hooks.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"
#include "game/logic/lua_funcset.h"

#include "engine/qvt/kernel/fatal_error.h"

#include "platform/win/report.h"

#include "game/logic/logic_ports.h"
#include "tests/engine/qvt/lua/lua_fixture.h"
#include "tests/engine/zv/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace {

// A global because the report hook is a plain function pointer and has no place for a test object.
// SetUp empties it, so counts in a test start from zero.
std::vector<std::string> g_logic_set_boxes;
void logic_set_collect_report(int, const char* text, const char*, int, const char*) {
    // 13 is the length of "message box: " with its trailing space, so text + 13 is the bare
    // message. Reports without that prefix are ignored.
    if (std::strncmp(text, "message box: ", 13) == 0) g_logic_set_boxes.emplace_back(text + 13);
}

// The core owns this object and the Lua state lives inside it, so destroying the core ends both.
// The hero pointer is only borrowed from the fixture's registry and stays null until a test sets
// it.
class LogicSetSession final : public session_port_c {
public:
    lua_funcset_c* lua_state() override { return &lua; }
    logic_unit_c* get_hero_lu() override { return hero; }
    std::vector<std::unique_ptr<actor_c>>* actors() override { return &actor_list; }
    lua_funcset_c lua;
    logic_unit_c* hero = nullptr;
    std::vector<std::unique_ptr<actor_c>> actor_list;
};

// One template, "ring", with parameters.
class LogicSetItems final : public item_template_if_c {
public:
    // Registers itself for as long as it lives: a local of this type limits the template to one
    // test, and the destructor leaves no dangling pointer behind.
    LogicSetItems() { set_item_templates(this); }
    ~LogicSetItems() override { set_item_templates(nullptr); }
    item_use_ctx_s* make_use_context(void*, logic_unit_c*, std::uint32_t) override { return nullptr; }
    void free_use_context(item_use_ctx_s*) override {}
    const item_builder_c* find(const char* name) const override {
        // The result is only a non-null token for "found". It points to this object and not to a
        // real builder, so it must not be dereferenced; param() ignores it.
        return std::strcmp(name, "ring") == 0 ? reinterpret_cast<const item_builder_c*>(this) : nullptr;
    }
    const char* param(const item_builder_c*, const char* name) const override {
        // A null here means the item exists but has no such parameter. obj_par answers that with
        // an empty string, while an unknown item gives no value at all.
        return std::strcmp(name, "price") == 0 ? "250" : nullptr;
    }
};

class LogicSetUi final : public game_ui_port_c {
public:
    // exptable multiplies this by difficulty_factor(): for level 2 it is (2 + 1) * 100 = 300,
    // times 1.5 = 450.
    std::int32_t exp_threshold(std::int32_t level) const override { return (level + 1) * 100; }
    float difficulty_factor() const override { return 1.5f; }
    std::int32_t exp_level_count() const override { return 3; }
    std::span<const std::int32_t> leadership_table() const override { return lead; }
    std::span<const std::string> resistance_names() const override { return resistances; }
    // Three leadership rows against two resistances, so the two tables cannot be swapped without
    // the expected counts showing it.
    std::vector<std::int32_t> lead{10, 25, 40};
    std::vector<std::string> resistances{"physical", "fire"};
};

// Gives each test a new core, session and Lua state plus three units held by the registry. No
// context record is pushed and the session has no hero: tests choose both themselves.
class LogicSet : public testing::Test {
protected:
    void SetUp() override {
        g_logic_set_boxes.clear();
        platform::setReportHook(&logic_set_collect_report);
        // The set is emptied and installed anew before lua.init() below, because a state takes its
        // function bodies at init.
        lua_funcset_c::install_set(lua_set_e::LOGIC, nullptr);
        install_logic_lua_set();
        auto made = std::make_unique<LogicSetSession>();
        // The raw pointer is taken before the move hands the session to the core; afterwards it is
        // the tests' only direct way to it.
        session = made.get();
        ModuleCore_c::Instance()->session = std::move(made);
        session->lua.init();
        // The registry owns the units and the raw pointers stay good for the whole test. The names
        // given here are the ones the expected texts show.
        current = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "guard"));
        source = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "chest"));
        hero = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "hero"));
    }
    // Undoes the global state: set bodies, report hook, UI flag, core and hooks. The session
    // pointer is dead once the core is destroyed, while the registry, being a member, outlives the
    // core together with its units.
    void TearDown() override {
        lua_funcset_c::install_set(lua_set_e::LOGIC, nullptr);
        platform::setReportHook(nullptr);
        SetGameUiExists(false);
        if (g_core != nullptr) ModuleCore_c::Destroy();
        CoreHooks() = core_hooks_s{};
    }
    lua_funcset_c& lua() { return session->lua; }
    // Runs the chunk; the test fails with Lua's message when it raises.
    void run(const char* source_text) { luatest::Run(lua(), source_text); }
    std::string text(const char* global) { return luatest::GlobalText(lua(), global); }
    // Calls once and sums up every value the call returns: the count, ":",
    // then each value as its type's letter and text.
    std::string results(const std::string& call) {
        // select('#') also counts nils, which #t could miss. A call without values gives "0:", one
        // nil gives "1: nnil" and the number 3 gives "1: n3"; nil and number share the letter n.
        // When several calls are joined by commas, Lua cuts each but the last to exactly one
        // value, and a call that returned nothing counts there as nil.
        const std::string chunk = "local function pack(...) return select('#', ...), {...} end"
                                  " local n, t = pack(" + call + ") r = n .. ':'"
                                  " for i = 1, n do local v = t[i] r = r .. ' ' .. type(v):sub(1, 1) .. tostring(v) end";
        run(chunk.c_str());
        return text("r");
    }

    LogicSetSession* session = nullptr;
    lu_storage_c registry;
    logic_unit_c* current = nullptr;
    logic_unit_c* source = nullptr;
    logic_unit_c* hero = nullptr;
};

// The set's names as scripts know them.
const char* const kLogicSetExpectedNames[] = {
    "cur_lu_army", "src_lu_army", "hero_lu_army", "cur_lu_army_change", "src_lu_army_change",
    "hero_lu_army_change", "cur_lu_army_fake_win", "src_lu_army_fake_win", "cur_lu_army_with_hero",
    "src_lu_army_with_hero", "cur_lu_army_with_bonus", "src_lu_army_with_bonus", "cur_lu_garrison_count",
    "cur_lu_unit_cost", "cur_lu_unit_count", "cur_is_units", "cur_to_hero_join_units", "cur_to_src_join_units",
    "cur_to_hero_add_items", "cur_to_src_add_items", "cur_lu_clear_items", "hero_lu_item_at_rucksack",
    "hero_lu_item_on_body", "hero_add_item", "hero_item_remove", "cur_lu_item", "src_lu_item", "hero_lu_item",
    "enemy_lu_item", "cur_lu_item_del", "src_lu_item_del", "hero_lu_item_del", "cur_lu_item_query",
    "src_lu_item_query", "hero_lu_item_query", "hero_add_spell", "hero_swap_spellbook", "cur_lu_flag",
    "src_lu_flag", "cur_lu_var", "src_lu_var", "hero_lu_var", "enemy_lu_var", "cur_lu_atom", "src_lu_atom",
    "cur_box_before_take", "src_box_before_take", "cur_cl_box_empty", "src_cl_box_empty", "cur_lu_skill",
    "src_lu_skill", "hero_lu_skill", "cur_lu_skill2", "src_lu_skill2", "hero_lu_skill2", "cur_lu_skill_upg",
    "src_lu_skill_upg", "hero_lu_skill_upg", "cur_lu_spbonus", "src_lu_spbonus", "hero_lu_spbonus", "hero_spirit",
    "hero_lu_title", "cur_lu_name", "src_lu_name", "hero_lu_name", "cur_is_hero", "src_is_hero", "src_present",
    "hero_add_companion", "hero_full_of_companions", "hero_get_companion_level", "hero_has_companion",
    "hero_levelup_companion", "hero_make_primary_companion", "hero_remove_companion", "army_add", "army_get",
    "army_cp_count", "army_level_count", "army_race_count", "army_size", "cp", "cp_level", "cp_race",
    "cp_leadship", "exptable", "leadtable", "resistance", "lst", "obj_par", "item_get_name",
    "item_get_description", "item_query", "skill", "skill_name", "dmg_params", "attack_params", "levelup",
    "get_hero_intellect", "get_hero_loctag", "hero_have_free_slots", "hero_is_flymode", "hero_is_onboat",
    "hi_slots", "enemy_hero_level", "enemy_lu_name", "is_available",
};

// Holds the registered names against the list above, then checks that each name either has a body
// in a new state or is named in the log line about the set, and never both or neither.
TEST_F(LogicSet, EveryNameIsRegisteredWithABodyOrNamedAsWaiting) {
    const lua_set_names_s& names = lua_set_table[static_cast<int>(lua_set_e::LOGIC)];
    std::vector<std::string> registered(names.functions, names.functions + names.count);
    std::vector<std::string> expected(std::begin(kLogicSetExpectedNames), std::end(kLogicSetExpectedNames));
    // Sorting both sides leaves the order in the table free, while a missing, extra or doubled
    // name still makes the vectors differ.
    std::sort(registered.begin(), registered.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(registered, expected);

    // A fresh state: init logs the names without a body.
    zvtest::CaptureTracer log;
    // The fixture's own state ran init before this tracer existed, so a second state is needed to
    // capture the line.
    lua_funcset_c fresh;
    fresh.init();
    std::u16string waiting;
    // If no such line was logged, waiting stays empty and every name must then have a body.
    for (const zvtest::Captured& record : log.records)
        if (record.text.find(u"Lua set Logic:") == 0) waiting = record.text;
    for (const std::string& name : expected) {
        lua_State* state = fresh.GetLuaStateMachine();
        lua_getglobal(state, "Logic");
        lua_getfield(state, -1, name.c_str());
        // The field is on top of the stack with the Logic table below it; popping two leaves the
        // stack level for the next name.
        const bool has_body = lua_isfunction(state, -1);
        lua_pop(state, 2);
        // Copying char by char is enough because the names are plain ASCII. The space and comma
        // around the name below keep cur_lu_skill from being found inside cur_lu_skill2, and the
        // size check keeps the unsigned subtraction from wrapping.
        const std::u16string wide(name.begin(), name.end());
        // Listed between ": " or ", " and ", " or the end.
        const bool named = waiting.find(u" " + wide + u",") != std::u16string::npos ||
                           (waiting.size() > wide.size() && waiting.compare(waiting.size() - wide.size() - 1, std::u16string::npos, u" " + wide) == 0);
        // With two booleans, "not equal" means exactly one of them is true.
        EXPECT_NE(has_body, named) << name;
    }
}

// Without a record a guarded function returns no values and shows a box but raises no Lua error,
// so the rest of the chunk still runs.
TEST_F(LogicSet, AnEmptyContextShowsTheBoxAndTheScriptGoesOn) {
    // select('#') yields 0 only when cur_lu_name returns nothing at all; a returned nil would
    // count as 1.
    run("a = select('#', Logic.cur_lu_name()) b = tostring(Logic.is_available()) c = 'after'");
    EXPECT_EQ(text("a"), "0");
    EXPECT_EQ(text("b"), "false");
    EXPECT_EQ(text("c"), "after");
    // One box, from cur_lu_name; is_available shows none.
    EXPECT_EQ(g_logic_set_boxes, std::vector<std::string>{"Error: Can't use \"Logic\" function set"});

    // The record is pushed first and the scope object opened after it, the same pairing the other
    // tests use.
    lua().push_logic_context(current);
    lua_context_scope_c scope(lua(), lua_context_e::LOGIC);
    run("b = tostring(Logic.is_available())");
    EXPECT_EQ(text("b"), "true");
    EXPECT_EQ(g_logic_set_boxes.size(), 1u);
}

// cur_ and src_ functions read the newest record, hero_ functions read the session, and
// cur_is_hero compares the two.
TEST_F(LogicSet, SelectorsPickThePushedRecordsUnits) {
    session->hero = hero;
    lua().push_logic_context_pair(current, source);
    {
        lua_context_scope_c outer(lua(), lua_context_e::LOGIC);
        EXPECT_EQ(results("Logic.cur_lu_name(), Logic.src_lu_name(), Logic.hero_lu_name()"), "3: sguard schest shero");
        EXPECT_EQ(results("Logic.cur_is_hero(), Logic.src_is_hero(), Logic.src_present()"), "3: bfalse bfalse btrue");
        // A nested record hides the outer one.
        lua().push_logic_context(hero);
        // This record has no source. It does not fall back to the outer record's chest: the source
        // name is empty and src_present is false.
        lua_context_scope_c inner(lua(), lua_context_e::LOGIC);
        EXPECT_EQ(results("Logic.cur_lu_name(), Logic.src_lu_name(), Logic.cur_is_hero(), Logic.src_present()"),
                  "4: shero s btrue bfalse");
    }
    // Without a hero the hero functions answer their empty results.
    session->hero = nullptr;
    // A record with a null unit differs from no record: the name functions now answer an empty
    // string instead of no value. results() would print a missing middle value as "nnil".
    lua().push_logic_context(nullptr);
    lua_context_scope_c scope(lua(), lua_context_e::LOGIC);
    EXPECT_EQ(results("Logic.cur_lu_name(), Logic.hero_lu_name(), Logic.cur_is_hero()"), "3: s s bfalse");
}

// The name function keeps the last name's Lua string for the next call:
// every call still answers the unit's present name, byte for byte.
TEST_F(LogicSet, UnitNameFollowsEachCallsUnit) {
    lua().push_logic_context(current);
    lua_context_scope_c scope(lua(), lua_context_e::LOGIC);
    // Same first word, other tail; other first word, same tail; shorter,
    // longer, empty, and back to a name held before.
    const char* const names[] = {"knight_of_dawn_1", "knight_of_dawn_2", "paladin_of_dawn_2", "knight_of_dawn",
                                 "knight_of_dawn_12", "", "k", "knight_of_dawn_1"};
    for (const char* name : names) {
        current->set_name(servlib::storage_name_t(name));
        EXPECT_EQ(results("Logic.cur_lu_name()"), std::string("1: s") + name) << name;
        // The kept string outlives a full collection.
        run("collectgarbage('collect')");
        // Two calls in one chunk: the second asks for the name the first has just produced, so
        // both the changed and the unchanged case are covered for each name.
        EXPECT_EQ(results("Logic.cur_lu_name(), Logic.cur_lu_name()"), std::string("2: s") + name + " s" + name);
    }
    // Called from a coroutine the name lands on the coroutine's stack.
    current->set_name(servlib::storage_name_t("marshal"));
    // A coroutine is a separate lua_State, so the function has to push on the state that called
    // it. The first resume brings the yielded name; the second shows that the local still holds it
    // after the yield.
    run("local co = coroutine.create(function() local n = Logic.cur_lu_name() coroutine.yield(n) return n .. '!' end)"
        " local ok1, a = coroutine.resume(co) local ok2, b = coroutine.resume(co)"
        " r = tostring(ok1) .. ' ' .. a .. ' ' .. tostring(ok2) .. ' ' .. b");
    EXPECT_EQ(text("r"), "true marshal true marshal!");
    // Two units alternating in one chunk.
    lua().push_logic_context_pair(current, source);
    lua_context_scope_c pair(lua(), lua_context_e::LOGIC);
    EXPECT_EQ(results("Logic.cur_lu_name(), Logic.src_lu_name(), Logic.cur_lu_name(), Logic.src_lu_name()"),
              "4: smarshal schest smarshal schest");
}

// An army text is a row of name|count pairs, one per slot from slot 1. An empty slot keeps its two
// empty fields: "archer|5|||peasant|10" has archers in slot 1, nothing in slot 2 and peasants in
// slot 3. The functions only turn one text into another, so the units' own armies are not
// involved.
TEST_F(LogicSet, ArmyTexts) {
    lua().push_logic_context(current);
    lua_context_scope_c scope(lua(), lua_context_e::LOGIC);
    struct case_s {
        const char* call;
        const char* expected;
    };
    // army_add without a slot fills the first gap, so orc lands in slot 2 between archer and
    // peasant. With a slot it replaces what stands there: -7 in slot 1 gives "archer|-7", not 5 -
    // 7. A count that is no number becomes 0, a missing count empties the whole answer, and slot 0
    // or 1e9 leaves the text alone. army_get counts from 1 for a number, but takes a string, even
    // '2', as a name to look for. army_size adds 5 + 2 + 10 = 17; army_cp_count adds both archer
    // stacks, 5 + 4 = 9.
    const case_s cases[] = {
        {"Logic.army_add('', 'archer', 5)", "1: sarcher|5"},
        {"Logic.army_add('archer|5', 'peasant', 10, 3)", "1: sarcher|5|||peasant|10"},
        {"Logic.army_add('archer|5|||peasant|10', 'orc', 2)", "1: sarcher|5|orc|2|peasant|10"},
        {"Logic.army_add('archer|5', 'archer', -7, 1)", "1: sarcher|-7"},
        {"Logic.army_add('archer|5', 12, 3)", "1: sarcher|5|peasant|3"},
        {"Logic.army_add('archer|5', 'orc', 'many')", "1: sarcher|5|orc|0"},
        {"Logic.army_add('archer|5', 'orc', 1, 1e9)", "1: sarcher|5"},
        {"Logic.army_add('archer|5', 'orc', 1, 0)", "1: sarcher|5"},
        {"Logic.army_add('archer|5', 'orc')", "1: s"},
        {"Logic.army_get('archer|5|orc|2', 2)", "2: sorc n2"},
        {"Logic.army_get('archer|5|orc|2', 0)", "2: s n0"},
        {"Logic.army_get('archer|5|orc|2', 3)", "2: s n0"},
        {"Logic.army_get('archer|5')", "2: s n0"},
        {"Logic.army_get('archer|5|orc|2', 'orc')", "1: btrue"},
        {"Logic.army_get('archer|5|orc|2', 'elf')", "1: bfalse"},
        {"Logic.army_get('archer|5|orc|2', '2')", "1: bfalse"},
        {"Logic.army_size('archer|5|orc|2|||elf|10')", "1: n17"},
        {"Logic.army_size()", "1: n0"},
        {"Logic.army_cp_count('archer|5|orc|2|archer|4', 'archer')", "1: n9"},
        {"Logic.army_cp_count('archer|5')", "1: n0"},
    };
    for (const case_s& c : cases) EXPECT_EQ(results(c.call), c.expected) << c.call;
}

// Slot 11 is the first one past the range. The refusal returns the text unchanged, so for a script
// the log record is the only sign of it.
TEST_F(LogicSet, ArmyAddRefusesASlotPastTheTenAndSaysSo) {
    lua().push_logic_context(current);
    lua_context_scope_c scope(lua(), lua_context_e::LOGIC);
    // Created just before the call, so the last record is the one army_add wrote.
    zvtest::CaptureTracer log;
    EXPECT_EQ(results("Logic.army_add('archer|5', 'orc', 1, 11)"), "1: sarcher|5");
    ASSERT_FALSE(log.records.empty());
    EXPECT_EQ(log.records.back().text, u"slot 11 is not one of 1..10: army text unchanged");
    EXPECT_EQ(log.records.back().function, u"army_add");
    EXPECT_EQ(log.records.back().channel, u"QXE");
    EXPECT_EQ(log.records.back().level, zv::LOG_ERROR);
}

// Without an argument exptable answers the number of levels; with one it answers the threshold
// times the difficulty factor. Indexes start at 0 and end before the count, so 3 and -1 give no
// value.
TEST_F(LogicSet, ExperienceTableFromTheGameUi) {
    lua().push_logic_context(current);
    lua_context_scope_c scope(lua(), lua_context_e::LOGIC);
    g_core->ui = std::make_unique<LogicSetUi>();
    // The flag goes up only after the object is in place and comes down before the object is
    // released, so it never announces a UI that is not there.
    SetGameUiExists(true);
    struct case_s {
        const char* call;
        const char* expected;
    };
    // Worked through: index 0 gives 1 * 100 * 1.5 = 150, and 1.4 is taken as index 1, giving 2 *
    // 100 * 1.5 = 300.
    const case_s cases[] = {
        {"Logic.exptable()", "1: n3"},
        {"Logic.exptable(0)", "1: n150"},
        {"Logic.exptable(2)", "1: n450"},
        {"Logic.exptable(1.4)", "1: n300"},
        {"Logic.exptable(3)", "0:"},
        {"Logic.exptable(-1)", "0:"},
    };
    for (const case_s& c : cases) EXPECT_EQ(results(c.call), c.expected) << c.call;
    SetGameUiExists(false);
    g_core->ui.reset();
}

// Both functions answer the size without an argument and one row for an index from 0. A missing UI
// looks to scripts like an empty table: size 0 and no value for any index asked.
TEST_F(LogicSet, LeadershipTableAndResistancesFromTheGameUi) {
    lua().push_logic_context(current);
    lua_context_scope_c scope(lua(), lua_context_e::LOGIC);
    struct case_s {
        const char* call;
        const char* expected;
    };
    // Without a game UI both tables are empty.
    for (const case_s& c : {case_s{"Logic.leadtable()", "1: n0"}, case_s{"Logic.leadtable(0)", "0:"},
                            case_s{"Logic.resistance()", "1: n0"}, case_s{"Logic.resistance(0)", "0:"}})
        EXPECT_EQ(results(c.call), c.expected) << c.call;
    g_core->ui = std::make_unique<LogicSetUi>();
    SetGameUiExists(true);
    // With three rows leadtable(2.4) reads row 2, which is 40, and 3 is already outside.
    // resistance(1) is the second and last name, so 2 gives nothing.
    const case_s cases[] = {
        {"Logic.leadtable()", "1: n3"},       {"Logic.leadtable(0)", "1: n10"},
        {"Logic.leadtable(2.4)", "1: n40"},   {"Logic.leadtable(3)", "0:"},
        {"Logic.leadtable(-1)", "0:"},        {"Logic.resistance()", "1: n2"},
        {"Logic.resistance(1)", "1: sfire"},  {"Logic.resistance(2)", "0:"},
    };
    for (const case_s& c : cases) EXPECT_EQ(results(c.call), c.expected) << c.call;
    SetGameUiExists(false);
    g_core->ui.reset();
}

// One argument reads and two write. A write returns the value it replaced, which lets a script set
// and remember in one call.
TEST_F(LogicSet, VariablesAndFlagsOfTheSelectedUnits) {
    session->hero = hero;
    lua().push_logic_context_pair(current, source);
    lua_context_scope_c scope(lua(), lua_context_e::LOGIC);
    EXPECT_EQ(results("Logic.cur_lu_var('mood')"), "1: nnil");
    // The variable did not exist, so there is no old value to return; the next write returns
    // "calm". Writing text creates a variable of kind 4.
    EXPECT_EQ(results("Logic.cur_lu_var('mood', 'calm')"), "0:");
    ASSERT_NE(current->vars().find("mood"), nullptr);
    EXPECT_EQ(current->vars().find("mood")->kind(), 4u);
    EXPECT_EQ(results("Logic.cur_lu_var('mood', 'angry')"), "1: scalm");
    EXPECT_EQ(results("Logic.cur_lu_var('mood')"), "1: sangry");
    EXPECT_EQ(results("Logic.src_lu_var('mood'), Logic.hero_lu_var('mood')"), "2: nnil nnil");
    // The number 12 comes back as the string "12" (letter s): reading does not keep the Lua type
    // it was written with.
    EXPECT_EQ(results("Logic.hero_lu_var('gold', 12)"), "0:");
    EXPECT_EQ(results("Logic.hero_lu_var('gold')"), "1: s12");

    // The flag functions also return the state before the write: setting BOXEMPTY to true answers
    // false the first time. It is bit 0x4 of the unit's own flags, and changing it on the source
    // leaves the current unit alone.
    EXPECT_EQ(results("Logic.src_lu_flag('BOXEMPTY')"), "1: bfalse");
    EXPECT_EQ(results("Logic.src_lu_flag('BOXEMPTY', true)"), "1: bfalse");
    EXPECT_EQ(results("Logic.src_lu_flag('BOXEMPTY'), Logic.cur_lu_flag('BOXEMPTY')"), "2: btrue bfalse");
    EXPECT_TRUE(source->test_flags(0x4));
    EXPECT_EQ(results("Logic.src_lu_flag('BOXEMPTY', false)"), "1: btrue");
    EXPECT_FALSE(source->test_flags(0x4));
    // "CANDIG" is bit 0x10 of ".temp" "flags".
    EXPECT_EQ(results("Logic.cur_lu_flag('CANDIG', true)"), "1: bfalse");
    EXPECT_EQ(results("Logic.cur_lu_flag('CANDIG', true)"), "1: btrue");
    // "flags" is a value in the temporary data and not a folder, so the folder lookup must find
    // nothing while the value lookup finds 0x10.
    EXPECT_EQ(current->get_temp_folder("flags"), nullptr);
    ASSERT_NE(current->get_temp_value("flags"), nullptr);
    EXPECT_EQ(current->get_temp_value("flags")->get_uint(), 0x10u);
    EXPECT_EQ(results("Logic.cur_lu_flag('CANDIG', false)"), "1: btrue");
    // Names other than the seven have no bit.
    EXPECT_EQ(results("Logic.cur_lu_flag('boxempty', true)"), "1: bfalse");
    EXPECT_FALSE(current->test_flags(0x7F));
}

// Without a hero the function answers false and not an empty string, so a script can test the
// result directly, since an empty string counts as true in Lua.
TEST_F(LogicSet, HeroLocationTag) {
    lua().push_logic_context(current);
    lua_context_scope_c scope(lua(), lua_context_e::LOGIC);
    {
        zvtest::CaptureTracer log;
        EXPECT_EQ(results("Logic.get_hero_loctag()"), "1: bfalse");
        ASSERT_FALSE(log.records.empty());
        EXPECT_EQ(log.records.back().text, u"No hero available in session/location");
        EXPECT_EQ(log.records.back().function, u"get_hero_loctag");
    }
    session->hero = hero;
    hero->set_location("castle");
    EXPECT_EQ(results("Logic.get_hero_loctag()"), "1: scastle");
}

// An unknown list has size 0, but an index into it gives no value, and neither does a call without
// a name.
TEST_F(LogicSet, ListsOfTheCoreWithoutTheList) {
    lua().push_logic_context(current);
    lua_context_scope_c scope(lua(), lua_context_e::LOGIC);
    EXPECT_EQ(results("Logic.lst('nothing')"), "1: n0");
    EXPECT_EQ(results("Logic.lst('nothing', 0)"), "0:");
    EXPECT_EQ(results("Logic.lst()"), "0:");
}

TEST_F(LogicSet, ListsOfTheCoreByIndexStopAtTheirEnd) {
    auto list = std::make_unique<servlib::str_array_c>();
    for (const char* name : {"knight", "mage", "rogue"}) list->add(servlib::str_c(name));
    // release() hands the array to the core's lists, which own it from here under the name scripts
    // ask for.
    g_core->lists.insert_owned("heroes", list.release());
    lua().push_logic_context(current);
    lua_context_scope_c scope(lua(), lua_context_e::LOGIC);
    struct case_s {
        const char* call;
        const char* expected;
    };
    // Indexes start at 0, so 2 is the last of three names. 1e10 does not fit a 32-bit integer and
    // must still count as past the end. A third argument gives no value although index 1 exists.
    const case_s cases[] = {
        {"Logic.lst('heroes')", "1: n3"},       {"Logic.lst('heroes', 0)", "1: sknight"},
        {"Logic.lst('heroes', 2)", "1: srogue"}, {"Logic.lst('heroes', 3)", "0:"},
        {"Logic.lst('heroes', -1)", "0:"},       {"Logic.lst('heroes', 1e10)", "0:"},
        {"Logic.lst('heroes', 1, 2)", "0:"},
    };
    for (const case_s& c : cases) EXPECT_EQ(results(c.call), c.expected) << c.call;
}

// Bodies may come from more than one table. A name still waiting gets its body from whoever
// supplies one, while a name that has one keeps the first.
TEST_F(LogicSet, SeveralOwnersShareTheSetAndASecondBodyIsRefused) {
    // Static because only a lambda without captures converts to a Lua C function, and such a
    // lambda can reach nothing local except statics.
    static int calls = 0;
    static const luaL_Reg kOther[] = {
        {"skill_name", [](lua_State*) -> int { ++calls; return 0; }},
        {"cur_lu_name", [](lua_State*) -> int { return 0; }},
        {nullptr, nullptr},
    };
    luatest::Warnings warnings;
    lua_funcset_c::add_set_bodies(lua_set_e::LOGIC, kOther);
    lua_funcset_c::add_set_bodies(lua_set_e::LOGIC, kOther);  // again: nothing added, nothing reported twice
    EXPECT_EQ(std::count(warnings.texts().begin(), warnings.texts().end(),
                         std::string("Lua set Logic: function cur_lu_name has a body already: the second is ignored")),
              1);
    // Initialised after both tables were added, so it sees the added body. results() cannot be
    // used here, as it runs on the session's state.
    lua_funcset_c fresh;
    fresh.init();
    fresh.push_logic_context(current);
    lua_context_scope_c scope(fresh, lua_context_e::LOGIC);
    luatest::Run(fresh, "Logic.skill_name() n = Logic.cur_lu_name()");
    // The added skill_name ran once, and the "guard" below shows that the first cur_lu_name is
    // still in force.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(luatest::GlobalText(fresh, "n"), "guard");
}

TEST_F(LogicSet, ItemParametersAndArmyStates) {
    // Must live through the obj_par calls; it is the only source of the "ring" template.
    LogicSetItems items;
    struct case_s {
        const char* call;
        const char* expected;
    };
    // obj_par has no guard: it answers without a Logic record.
    const case_s outside[] = {
        {"Logic.obj_par('ring', 'price')", "1: s250"},
        {"Logic.obj_par('ring', 'weight')", "1: s"},
        {"Logic.obj_par('stone', 'price')", "0:"},
        {"Logic.obj_par('ring')", "0:"},
    };
    for (const case_s& k : outside) EXPECT_EQ(results(k.call), k.expected) << k.call;
    EXPECT_TRUE(g_logic_set_boxes.empty());

    session->hero = hero;
    lua().push_logic_context_pair(current, source);
    lua_context_scope_c scope(lua(), lua_context_e::LOGIC);
    // Seven slots filled, then one emptied.
    {
        army_c army;
        army.attach(hero);
        // The slot number doubles as the count, so no stack is zero. Seven filled slots make the
        // hero's army full, although army texts accept slots up to ten.
        for (int slot = 1; slot <= 7; ++slot) army.set_slot(slot, "archer", slot, false);
        army.write_back();
    }
    EXPECT_EQ(results("Logic.hero_have_free_slots()"), "1: bfalse");
    {
        army_c army;
        army.attach(hero);
        // Slot 4 lies in the middle, so a free slot has to be found anywhere and not just at the
        // end. The change is written back before the script asks again.
        army.clear_slot(4, false);
        army.write_back();
    }
    EXPECT_EQ(results("Logic.hero_have_free_slots()"), "1: btrue");

    EXPECT_EQ(results("Logic.cur_lu_army_with_bonus(), Logic.src_lu_army_with_bonus()"), "2: bfalse bfalse");
    // An empty folder is enough: its presence under this name marks the bonus. The current unit
    // gets it, so the source still answers false.
    current->lock_temp_folder()->add(new servlib::storage_folder_c("winbonus"));
    current->unlock_temp_folder();
    EXPECT_EQ(results("Logic.cur_lu_army_with_bonus(), Logic.src_lu_army_with_bonus()"), "2: btrue bfalse");

    // The variable holds an actor's number, and the number alone is not enough. With 42 stored and
    // no actor in the session the answer is false; it turns true once actor 42 is in the list.
    source->vars().add(std::make_unique<logic_var_c>(servlib::storage_name_t(".ehero"), 1u));
    source->vars().find(".ehero")->set_uint(source, 42);
    EXPECT_EQ(results("Logic.src_lu_army_with_hero(), Logic.cur_lu_army_with_hero()"), "2: bfalse bfalse");
    session->actor_list.push_back(std::make_unique<actor_c>(42));
    EXPECT_EQ(results("Logic.src_lu_army_with_hero(), Logic.cur_lu_army_with_hero()"), "2: btrue bfalse");
}

}  // namespace

namespace {

// Map objects by client address: kind, name, flag words; the boxes whose
// mark was switched off.
class LogicSetWorld final : public logic_world_port_c {
public:
    struct object_s {
        std::int32_t kind = -1;
        std::string name;
        std::uint32_t client_flags = 0;
        std::uint32_t location_flags = 0;
        bool hero = false;
    };
    bool unit_object_name(const logic_unit_c& unit, std::string& name) override {
        const auto found = objects.find(unit.client());
        // A unit has a map object only if it carries the bound flag and its client is known here.
        // If either is missing the name is left untouched.
        if ((unit.flags() & logic_unit_c::kBound) == 0 || found == objects.end()) return false;
        name = found->second.name;
        return true;
    }
    std::int32_t client_atom_kind(const client_c& client) override { return of(client).kind; }
    void box_mark_off(const client_c& client) override { marks_off.push_back(of(client).name); }
    bool client_flag_words(const client_c& client, std::uint32_t& c, std::uint32_t& l) override {
        c = of(client).client_flags;
        l = of(client).location_flags;
        return true;
    }
    bool client_is_hero(const client_c& client) override { return of(client).hero; }
    // operator[] adds a default object for an unknown client: kind -1, no name, no flags, not a
    // hero. That also raises objects.size(), which bind() uses to pick the next slot.
    const object_s& of(const client_c& client) { return objects[&client]; }
    // Binds the unit to a made-up client standing for the object.
    void bind(logic_unit_c& unit, const object_s& object) {
        // The address of an unused slot serves as the client. It is only a map key and is never
        // read through. Each call takes one more of the eight slots; the test below uses seven,
        // two for the first units and five for the hero.
        auto* client = reinterpret_cast<client_c*>(&slots[objects.size()]);
        objects[client] = object;
        unit.set_client(client);
        // The client pointer alone is not enough: unit_object_name() also asks for this flag.
        unit.set_flags(unit.flags() | logic_unit_c::kBound);
    }
    std::map<const client_c*, object_s> objects;
    std::vector<std::string> marks_off;
    std::uint64_t slots[8] = {};
};

}  // namespace

TEST_F(LogicSet, MapObjectsOfTheSelectedUnitsAndTheHerosClient) {
    LogicSetWorld world;
    // The world is a local of this test, so the port must be cleared before the function returns.
    set_logic_world_port(&world);
    lua().push_logic_context_pair(current, source);
    lua_context_scope_c scope(lua(), lua_context_e::LOGIC);
    // Unbound units: no object, no box, no hero client.
    EXPECT_EQ(results("Logic.cur_lu_atom()"), "0:");
    EXPECT_EQ(results("Logic.src_cl_box_empty()"), "0:");
    EXPECT_EQ(results("Logic.hero_is_flymode(), Logic.hero_is_onboat()"), "2: bfalse bfalse");

    // The chest's kind 4 is the one the box functions accept below; the smith's kind 6 makes them
    // return nothing.
    world.bind(*current, {6, "npc_smith"});
    world.bind(*source, {4, "chest_3"});
    EXPECT_EQ(results("Logic.cur_lu_atom(), Logic.src_lu_atom()"), "2: snpc_smith schest_3");
    // Only a box answers; setting it empty takes its mark off first.
    EXPECT_EQ(results("Logic.cur_cl_box_empty()"), "0:");
    EXPECT_EQ(results("Logic.src_cl_box_empty()"), "1: bfalse");
    // Returns the state before the change, here false. The mark is emptied through the same bit
    // 0x4 that BOXEMPTY uses.
    EXPECT_EQ(results("Logic.src_cl_box_empty(true)"), "1: bfalse");
    EXPECT_TRUE(source->test_flags(0x4));
    EXPECT_EQ(world.marks_off, (std::vector<std::string>{"chest_3"}));
    // Filling the box again clears the bit but asks for no mark change, so marks_off keeps its
    // single entry.
    EXPECT_EQ(results("Logic.src_cl_box_empty(false)"), "1: btrue");
    EXPECT_FALSE(source->test_flags(0x4));
    EXPECT_EQ(world.marks_off.size(), 1u);

    // The hero's flags: flight by the client's bit 28 or the location's bit
    // 18, the boat by bit 19; a client that is not the hero's map client: false.
    session->hero = hero;
    // 0x10000000 is bit 28, 0x40000 bit 18 and 0x80000 bit 19. The last row sets all three and
    // still expects false twice, because the client does not count as the hero's.
    const struct {
        std::uint32_t client_flags;
        std::uint32_t location_flags;
        bool hero_client;
        const char* answers;
    } cases[] = {
        {0, 0, true, "2: bfalse bfalse"},
        {0x10000000, 0, true, "2: btrue bfalse"},
        {0, 0x40000, true, "2: btrue bfalse"},
        {0x80000, 0, true, "2: bfalse btrue"},
        {0x10080000, 0x40000, false, "2: bfalse bfalse"},
    };
    for (const auto& c : cases) {
        LogicSetWorld::object_s object;
        object.kind = 2;
        object.name = "hero_main";
        object.client_flags = c.client_flags;
        object.location_flags = c.location_flags;
        object.hero = c.hero_client;
        world.bind(*hero, object);
        EXPECT_EQ(results("Logic.hero_is_flymode(), Logic.hero_is_onboat()"), c.answers) << c.client_flags;
    }
    // The units outlive this function but the client addresses point into world, so the pointers
    // are cleared while world still exists.
    for (logic_unit_c* unit : {current, source, hero}) unit->set_client(nullptr);
    set_logic_world_port(nullptr);
}
