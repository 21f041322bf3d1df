// The Lua sets "AU" and "Bonus" and the arena's calls into Lua.
#include "game/arena/au_lua_set.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/zv/log.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/win_bonus.h"
#include "game/army/item_builder.h"
#include "game/core/core_hooks.h"
#include "game/core/module_config.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/lua_value.h"
#include "tests/engine/input/log_capture.h"
#include "tests/game/arena/battle_fixture.h"
#include "tests/game/arena/panel_attack.h"
#include "platform/win/report.h"
#include "game/logic/army.h"
#include "game/logic/battle_port.h"
#include "engine/servlib/text/nameset.h"
#include <algorithm>

namespace {

// The health of no unit: 0.0001 as the binding's single-precision number,
// as tostring writes it.
const char* const k_no_health = "9.9999997473788e-05";

// Globals, because the report hook and the warning callback are plain functions with no object to
// write to. They outlive a test, so SetUp empties them.
std::vector<std::string> g_au_boxes;
void au_collect_report(int, const char* text, const char*, int, const char*) {
    // The prefix is 13 characters long. It is cut off, so tests compare the bare message text, and
    // reports without it are ignored.
    if (std::strncmp(text, "message box: ", 13) == 0) g_au_boxes.emplace_back(text + 13);
}
std::vector<std::string> g_au_warnings;
void au_collect_warning(const char* text) { g_au_warnings.emplace_back(text); }

// Item templates by name and kind (0 counters, 1 objects, 2 spells); entries
// keep their count in "count". Counters with "units" lower the leadership
// of the units they list by their count in percent.
class au_templates_c final : public item_template_if_c {
public:
    // Registers itself as the current item templates, and the destructor clears that registration.
    // Only one object of this class should therefore live at a time, and it must outlive the code
    // that looks items up.
    au_templates_c() { set_item_templates(this); }
    ~au_templates_c() override { set_item_templates(nullptr); }
    item_use_ctx_s* make_use_context(void*, logic_unit_c*, std::uint32_t) override { return nullptr; }
    void free_use_context(item_use_ctx_s*) override {}
    const item_builder_c* find(const char* name) const override {
        const auto it = items.find(name);
        // An unknown name gives nullptr, which the test of adding 'nothing' relies on.
        return it != items.end() ? it->second.item.get() : nullptr;
    }
    const char* name(const item_builder_c* item) const override { return item->name().c_str(); }
    std::int32_t kind(const item_builder_c* item) const override { return of(item).kind; }
    const char* param(const item_builder_c* item, const char* key) const override {
        // Answers only the "units" key, and only for items that list units. Anything else reads as
        // a missing parameter.
        return std::strcmp(key, "units") == 0 && !of(item).units.empty() ? of(item).units.c_str() : nullptr;
    }
    servlib::storage_folder_c* make_entry(const item_builder_c* item, logic_unit_c*, std::int32_t count,
                                          bool) const override {
        // Returns a newly allocated folder that the caller has to take over, for example by adding
        // it to an items folder.
        auto* entry = new servlib::storage_folder_c(item->name().c_str());
        entry->add(new servlib::storage_int_c("count", count));
        return entry;
    }
    std::int32_t get_counter(const item_builder_c*, const servlib::storage_folder_c& entry, std::int32_t) const override {
        return entry.get_int("count", 0);
    }
    void set_counter(item_counter_change_s&, logic_unit_c*, const item_builder_c*, servlib::storage_folder_c& entry,
                     std::int32_t value, std::int32_t, bool) const override {
        // The old value is removed first, so the entry holds a single "count" key. Adding alone
        // would leave the former value beside the new one.
        entry.remove_all("count");
        entry.add(new servlib::storage_int_c("count", value));
    }
    void add(const char* item_name, std::int32_t item_kind, const char* units = "") {
        servlib::block_par_c block;
        // Adding a name again replaces the earlier item and destroys its builder, so pointers from
        // find() don't survive that.
        items[item_name] = {std::make_unique<item_builder_c>(item_name, &block), item_kind, units};
    }

private:
    struct entry_s {
        std::unique_ptr<item_builder_c> item;
        std::int32_t kind = 0;
        std::string units;
    };
    // Looks up by the item's name with at(), which throws for an item that was not added here.
    // Callers pass only what find() returned.
    const entry_s& of(const item_builder_c* item) const { return items.at(item->name().c_str()); }
    std::map<std::string, entry_s> items;
};

// Runs a battle with the Lua sets installed and evaluates Lua expressions against hand-made units.
// unit() creates a unit with its block, set_global_unit() gives it a Lua name, and eval() or run()
// executes script text. Message boxes and warnings raised on the way end up in the two globals.
class AuSet : public battletest::battle_test_c {
protected:
    void SetUp() override {
        board_test_c::SetUp();
        start_battle(arena_effects_port(), "au0");
        // The order in these lists fixes the indices the tests use: resistance 1 is fire, race 0
        // is human and race 1 is elf. The stray spaces are deliberate input, since names must be
        // found without them.
        game_config().config_table().set_par(u"resistances", u"physical,fire");
        game_config().config_table().set_par(u"races", u"human, elf");
        game_config().config_table().set_par(u"features", u"undead, flying ,giant");
        install_au_lua_set();
        install_bonus_lua_set();
        session->lua.init();
        g_au_boxes.clear();
        g_au_warnings.clear();
        // Hooked up last, after the lists are emptied, so messages from the setup above are not
        // counted.
        platform::setReportHook(&au_collect_report);
        WarningCallbacks().Add(&au_collect_warning);
    }
    void TearDown() override {
        WarningCallbacks().Remove(&au_collect_warning);
        platform::setReportHook(nullptr);
        // Switched off here because the test of losses by index switches it on.
        GAchtungEnable(false);
        // Destroys the blocks but keeps the vector's slots. This comes before end_battle(), as
        // each block was built with a pointer to one of the battle's units.
        for (auto& b : blocks) b.reset();
        end_battle(figures);
    }
    // A unit of the side with a loaded block: attack 20, defense 7, health
    // 12, 5 creatures, top health 9, level 3, race 1, leadership 40.
    client_arena_actor_c* unit(std::uint32_t kind = CELL_ATOM_CHESSPIECE, std::uint32_t side = 1) {
        atom_c* atom = atoms.make(kind, 0, side);
        auto* u = dynamic_cast<client_arena_actor_c*>(atom->client());
        // Only a chess piece has a belligerent to set. A pawn gets its side from the atom alone.
        if (kind == CELL_ATOM_CHESSPIECE) static_cast<client_chesspiece_c*>(u)->set_belligerent(side);
        // Held through unique_ptr, so the address stored in logic_params stays valid when the
        // vector grows. The newest unit's block is blocks.back().
        blocks.push_back(std::make_unique<arena_actor_logic_params_s>(u));
        arena_actor_logic_params_s& b = *blocks.back();
        b.load(12, nullptr, 5, 1, false, "archer");
        // Set after load(), so the figures the tests expect are these and not whatever loading
        // worked out.
        b.params[PARAM_ATTACK].base = 20;
        b.params[PARAM_DEFENSE].base = 7;
        b.params[PARAM_HEALTH].base = 12;
        b.count = 5;
        b.top_health = 9;
        b.level = 3;
        b.race = 1;
        b.leadership_value = 40;
        u->logic_params = &b;
        return u;
    }
    void set_global_unit(const char* global, client_arena_actor_c* u) {
        lua_State* L = session->lua.GetLuaStateMachine();
        push_arena_unit(L, u);
        // Takes the pushed value off the stack again, leaving the Lua stack as it was.
        lua_setglobal(L, global);
    }
    // tostring of the expression's first value ("<error>" when it raised).
    std::string eval(const std::string& expression) {
        lua_State* L = session->lua.GetLuaStateMachine();
        // tostring() raises an error when it gets no value at all, so a call that returns nothing
        // would read as "<error>". Tests of such calls count the results with select('#', ...)
        // instead.
        const std::string chunk = "r = tostring(" + expression + ")";
        if (luaL_dostring(L, chunk.c_str()) != 0) {
            // Removes the error message, so a failed expression leaves nothing on the stack for
            // the next one.
            lua_pop(L, 1);
            return "<error>";
        }
        lua_getglobal(L, "r");
        std::string out = lua_tostring(L, -1) != nullptr ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        return out;
    }
    bool run(const std::string& chunk) {
        lua_State* L = session->lua.GetLuaStateMachine();
        if (luaL_dostring(L, chunk.c_str()) == 0) return true;
        // The Lua message becomes the test failure, so a broken chunk explains itself. It is read
        // before the pop that discards it.
        ADD_FAILURE() << lua_tostring(L, -1);
        lua_pop(L, 1);
        return false;
    }

    std::vector<std::unique_ptr<arena_actor_logic_params_s>> blocks;
    std::vector<std::unique_ptr<atom_c>> figures;  // none: the board's atoms are the units
};

TEST_F(AuSet, AnswersForAUnitAndForNoUnit) {
    client_arena_actor_c* u = unit();
    // Above the limit on purpose: AU.resistance must answer 100, not 150.
    blocks.back()->resistances[1].base = 150;
    servlib::str_array_c names;
    for (const char* n : {"undead", "flying", "giant"}) names.add(servlib::str_template_c<char>(n));
    // Sets only the flying bit. 'giant, flying' then matches and 'giant,undead' does not, so one
    // shared feature is enough.
    servlib::bitset_from_names(blocks.back()->features, names, servlib::str_template_c<char>("flying"));
    blocks.back()->morale_reasons = u"+1 leader";
    set_global_unit("u", u);
    paneltest::quiet_attack_c attack(u);
    // Damage of kind 1 runs from 3 to 8. The damage functions read it from the attack in the
    // context, which is why they answer the same with and without a unit.
    attack.set_damage(1, 3, 8);
    session->lua.push_au_context(&attack, 1);
    // Makes the pushed record the one in use until the end of the scope. The next test shows that
    // the functions complain once the scope has closed.
    lua_context_scope_c au(session->lua, lua_context_e::AU);
    struct case_s {
        const char* expression;
        const char* unit;     // with u
        const char* nobody;   // with nil as the unit
    };
    const case_s cases[] = {
        {"AU.attack(X)", "20", "0"},
        {"AU.defence(X)", "7", "0"},
        {"AU.defense(X)", "7", "0"},
        {"AU.unitcount(X)", "5", "1"},
        {"AU.rescount()", "2", "2"},
        {"AU.resistance(X, 1)", "100", "0"},
        {"AU.resistance(X, 0)", "0", "0"},
        {"AU.resistance(X, 7)", "0", "0"},
        {"AU.minresdmg(X, 1)", "3", "3"},
        {"AU.maxresdmg(X, 1)", "8", "8"},
        {"AU.maxresdmg(X, 5)", "0", "0"},
        {"AU.health(X)", "12", "0.0001f"},
        {"AU.abslead(X)", "40", "0"},
        {"AU.curlead(X)", "40", "0"},
        {"AU.race(X)", "elf", "human"},
        {"AU.race(X, 'elf')", "true", "false"},
        {"AU.race(X, 'human')", "false", "true"},
        {"AU.feature(X, 'giant, flying')", "true", "false"},
        {"AU.feature(X, 'giant,undead')", "false", "false"},
        {"AU.moral(X)", "0", "0"},
        {"AU.mlabels(X)", "+1 leader", ""},
        {"AU.level(X)", "3", "1"},
        {"AU.name(X)", "", ""},
        {"AU.is_human(X)", "true", "true"},
    };
    for (const case_s& c : cases) {
        std::string with_unit = c.expression, without = c.expression;
        // Each expression runs twice, with X as the global u and as nil. One without X, such as
        // AU.rescount(), runs unchanged both times.
        if (const std::size_t x = with_unit.find('X'); x != std::string::npos) {
            with_unit.replace(x, 1, "u");
            without.replace(x, 1, "nil");
        }
        EXPECT_EQ(eval(with_unit), c.unit) << with_unit;
        // "0.0001f" in the table is a marker, replaced by the text Lua really prints for that
        // float.
        EXPECT_EQ(eval(without), std::string(c.nobody) == "0.0001f" ? k_no_health : c.nobody) << without;
    }
    // A cell, a number or a unit that is gone read as no unit.
    EXPECT_EQ(eval("AU.level(5)"), "1");
    lua_State* L = session->lua.GetLuaStateMachine();
    // A cell is also userdata, but not a unit, so the binding has to tell the two apart.
    lua_UserdataValue<chesscell_c*>(cell(0)).push(L);
    lua_setglobal(L, "c");
    EXPECT_EQ(eval("AU.health(c)"), k_no_health);
    EXPECT_TRUE(g_au_boxes.empty());
}

TEST_F(AuSet, FlagFalseAndAnEmptyStack) {
    client_arena_actor_c* u = unit();
    set_global_unit("u", u);
    {
        // With the flag at 0 attack and defence answer 1 whatever the unit has, 20 and 7 here, and
        // even for nil.
        session->lua.push_au_context(nullptr, 0);
        lua_context_scope_c au(session->lua, lua_context_e::AU);
        EXPECT_EQ(eval("AU.attack(u)"), "1");
        EXPECT_EQ(eval("AU.defence(u)"), "1");
        EXPECT_EQ(eval("AU.attack(nil)"), "1");
        // No attack in use: no damage to read.
        EXPECT_EQ(eval("AU.minresdmg(u, 0)"), "0");
    }
    EXPECT_TRUE(g_au_boxes.empty());
    // The scope has ended and the stack is empty. A guarded function then answers 0 and shows one
    // message box per call, hence two boxes after two calls.
    EXPECT_EQ(eval("AU.attack(u)"), "0");
    EXPECT_EQ(eval("AU.maxresdmg(u, 0)"), "0");
    EXPECT_EQ(g_au_boxes, (std::vector<std::string>{"Error: Can't use \"AU\" function set",
                                                    "Error: Can't use \"AU\" function set"}));
    // The functions without the guard need no record.
    EXPECT_EQ(eval("AU.health(u)"), "12");
}

TEST_F(AuSet, HpStoresTheRoundedTopHealth) {
    client_arena_actor_c* u = unit();
    set_global_unit("u", u);
    EXPECT_EQ(eval("AU.hp(u, 2.5)"), "9");
    EXPECT_EQ(blocks.back()->top_health, 2);
    EXPECT_EQ(eval("AU.hp(u, 3.5)"), "2");
    EXPECT_EQ(blocks.back()->top_health, 4);
    EXPECT_EQ(eval("AU.hp(u)"), "4");
    EXPECT_EQ(eval("AU.hp(nil, 7)"), "0");
}

TEST_F(AuSet, RaceWithoutIndexPawnsAndGoneUnits) {
    client_arena_actor_c* u = unit();
    // A race index of -1 has no name, so it reads as an empty string and equals only ''.
    blocks.back()->race = -1;
    set_global_unit("u", u);
    EXPECT_EQ(eval("AU.race(u)"), "");
    EXPECT_EQ(eval("AU.race(u, '')"), "true");
    EXPECT_EQ(eval("AU.race(u, 'human')"), "false");
    // The pawn is on side 1 like the player's units but still isn't human, while the enemy chess
    // piece fails because of its side.
    client_arena_actor_c* pawn = unit(CELL_ATOM_PAWN, 1);
    set_global_unit("p", pawn);
    EXPECT_EQ(eval("AU.is_human(p)"), "false");
    client_arena_actor_c* enemy = unit(CELL_ATOM_CHESSPIECE, 4);
    set_global_unit("e", enemy);
    EXPECT_EQ(eval("AU.is_human(e)"), "false");
    // The script keeps the value after the unit is destroyed: no unit then.
    client_arena_actor_c* gone = unit();
    set_global_unit("g", gone);
    EXPECT_EQ(eval("AU.level(g)"), "3");
    // Destroys the unit while the Lua global g still refers to it. The binding must notice this
    // and not follow the old pointer, so reads give the no-unit answers and AU.hp stores nothing.
    gone->atom->set_client(nullptr);
    EXPECT_EQ(eval("AU.level(g)"), "1");
    EXPECT_EQ(eval("AU.hp(g, 50)"), "0");
    EXPECT_EQ(eval("AU.health(g)"), k_no_health);
}

TEST_F(AuSet, CurrentLeadershipUsesTheHerosReduction) {
    au_templates_c templates;
    templates.add("sp_archers", 0, "archer");
    // Declared after the templates, so the hero and its items are destroyed while the templates
    // are still registered.
    logic_unit_c hero(nullptr);
    session->hero = &hero;
    hero.items_var();
    // A counter of 25 for "archer" lowers leadership by 25 percent: 40 becomes 30. AU.abslead
    // ignores it and stays at 40.
    hero.items_folder()->add(templates.make_entry(templates.find("sp_archers"), &hero, 25, false));
    client_arena_actor_c* u = unit();
    // The reduction is matched by the atom's name, so without this the counter would not apply to
    // the unit.
    u->atom->set_name(servlib::str_c("archer"));
    set_global_unit("u", u);
    EXPECT_EQ(eval("AU.curlead(u)"), "30");
    EXPECT_EQ(eval("AU.abslead(u)"), "40");
    EXPECT_EQ(eval("AU.name(u)"), "archer");
    // The hero is a local of this test and TearDown runs after it is gone, so the session must not
    // keep the pointer.
    session->hero = nullptr;
}

TEST_F(AuSet, CallOperations) {
    client_arena_actor_c* u = unit();
    // Each function stands for one kind of answer: right, too few values, the wrong type, or an
    // error. "missing" in the tables below is deliberately not defined.
    ASSERT_TRUE(run(R"(
function both_numbers(u, a, b) return AU.level(u), 7.5 end
function echo_records(u, a, b) return b, a end
function one_value(u, a, b) return 1 end
function fails(...) error("no") end
function yes(...) return select('#', ...) == 3 or select('#', ...) == 4 end
function number_answer(...) return 1 end
function nil_answer(...) return nil end
function arguments(a, b, c, d) seen = tostring(a) .. "," .. type(b) .. "," .. tostring(c) .. "," .. tostring(d) return true end
)"));
    struct int_case_s {
        const char* function;
        bool ok;
        std::int32_t first, second;
    };
    const int_case_s int_cases[] = {
        {"both_numbers", true, 3, 8},  // numbers come back rounded, halves to even
        {"echo_records", true, 11, 10},
        {"one_value", false, -1, -1},
        {"fails", false, -1, -1},
        {"missing", false, -1, -1},
    };
    for (const int_case_s& c : int_cases) {
        // Preset to -1 to show that a failed call leaves both outputs untouched, even when one
        // value did come back.
        std::int32_t a = -1, b = -1;
        EXPECT_EQ(call_lua_unit_int_int(session->lua, c.function, u, 10, 11, a, b), c.ok) << c.function;
        EXPECT_EQ(a, c.first) << c.function;
        EXPECT_EQ(b, c.second) << c.function;
    }
    struct bool_case_s {
        const char* function;
        bool ok;
    };
    // Only a real boolean counts as an answer. The number 1 is true in a Lua condition, yet the
    // call fails.
    const bool_case_s bool_cases[] = {{"yes", true}, {"number_answer", false}, {"nil_answer", false},
                                      {"fails", false}, {"missing", false}};
    for (const bool_case_s& c : bool_cases) {
        // One output per call form. Each starts false, so true can only come from the "yes"
        // function, which also checks that it received three or four arguments.
        bool out[4] = {false, false, false, false};
        EXPECT_EQ(call_lua_number_number_bool(session->lua, c.function, 1.0f, 2.0f, true, out[0]), c.ok);
        EXPECT_EQ(call_lua_number_unit_number(session->lua, c.function, 1.0f, u, 2.0f, out[1]), c.ok);
        EXPECT_EQ(call_lua_unit_bool_bool(session->lua, c.function, u, true, false, out[2]), c.ok);
        EXPECT_EQ(call_lua_number_number_bool_number(session->lua, c.function, 1.0f, 2.0f, false, 3.0f, out[3]), c.ok);
        for (bool o : out) EXPECT_EQ(o, c.ok) << c.function;
    }
    bool out = false;
    ASSERT_TRUE(call_lua_number_unit_number(session->lua, "arguments", 1.5f, u, -2.0f, out));
    // Shows the order and types of the arguments. The fourth is nil because this form passes
    // three, while the next one passes four.
    EXPECT_EQ(eval("seen"), "1.5,userdata,-2,nil");
    ASSERT_TRUE(call_lua_number_number_bool_number(session->lua, "arguments", 1.0f, 2.0f, false, 4.0f, out));
    EXPECT_EQ(eval("seen"), "1,number,false,4");
    // After the successful and the failed calls the Lua stack must be empty, or repeated calls
    // would slowly fill it.
    EXPECT_EQ(lua_gettop(session->lua.GetLuaStateMachine()), 0);
}

// Adds a won battle's bonus container to the Lua battle above. The container is pushed as the
// current Bonus record, so script calls read its armies and write its label, experience and reward
// unit, which the tests then inspect.
class BonusSet : public AuSet {
protected:
    void SetUp() override {
        AuSet::SetUp();
        templates = std::make_unique<au_templates_c>();
        // The kind decides what Bonus.add does: counters (0) and objects (1) are accepted, spells
        // (2) are refused.
        templates->add("gold", 0);
        templates->add("sword", 1);
        templates->add("fireball", 2);
        // Losses are the count before minus the count after: 6 archers in slot 2, 3 knights in
        // slot 4, whose after entry stays empty, and 19 orcs in enemy slot 0.
        before.allies[2] = {"archer", 10};
        after.allies[2] = {"archer", 4};
        before.allies[4] = {"knight", 3};
        before.enemies[0] = {"orc", 20};
        after.enemies[0] = {"orc", 1};
        // Built once both armies are filled. Later changes go through the container's own
        // armies_after.
        bonus = std::make_unique<win_arena_bouns_s>(WIN_BONUS_VICTORY, before, after);
        bonus->exp_before = 250;
        // The context holds a bare pointer, so the container has to live until the record is
        // popped.
        session->lua.push_context_ptr(lua_context_e::BONUS, bonus.get());
    }
    void TearDown() override {
        // Only add_unit_type() calls arena_install(), so only then are there the port, leadership
        // source and core hooks to put back.
        if (installed) {
            set_arena_port(&arena_effects_port());
            set_logic_battle_port(nullptr);
            set_army_leadership_source(nullptr);
            CoreHooks() = core_hooks_s{};
        }
        // One test pops the record itself, so the depth is checked first. The pop has to come
        // before the container is destroyed.
        if (session->lua.depth(lua_context_e::BONUS) != 0) session->lua.pop_context(lua_context_e::BONUS);
        bonus.reset();
        templates.reset();
        AuSet::TearDown();
    }
    std::int32_t reward_count(const char* item) {
        const servlib::storage_folder_c* folder = bonus->reward_unit->items_folder();
        const servlib::storage_folder_c* entry = folder != nullptr ? folder->find_folder(item) : nullptr;
        // The value -1 means the reward has no such entry, which keeps it apart from an entry
        // whose count is 0.
        return entry != nullptr ? entry->get_int("count", -1) : -1;
    }

    // A unit type of the core's atom data with that leadership, read by the
    // arena's loader of unit records.
    void add_unit_type(const char* name, const char* leadership) {
        auto definition = std::make_unique<servlib::storage_folder_c>(name);
        definition->add(new servlib::storage_folder_c("main"));
        auto* params = new servlib::storage_folder_c("arena_params");
        params->add(new servlib::storage_str_c("leadership", leadership));
        definition->add(params);
        // release() hands the folder to the atom data, which owns it from here on.
        core->atoms.insert_owned(name, definition.release());
        arena_install();
        // Tells TearDown that the arena's hooks must be undone.
        installed = true;
    }

    bool installed = false;
    std::unique_ptr<au_templates_c> templates;
    battle_armies_s before, after;
    std::unique_ptr<win_arena_bouns_s> bonus;
};

TEST_F(BonusSet, FunctionsInOrderAndTheCounts) {
    lua_State* L = session->lua.GetLuaStateMachine();
    lua_getglobal(L, "Bonus");
    ASSERT_TRUE(lua_istable(L, -1));
    lua_getfield(L, -1, "info_enemy_dead_count");
    // The table is now at -2, since the first function was pushed on top of it.
    lua_getfield(L, -2, "info_ally_dead_count");
    EXPECT_EQ(lua_tocfunction(L, -1), lua_tocfunction(L, -2));
    lua_pop(L, 3);
    // Both counts give the number of slots, 10, not the number of dead: only two ally slots and
    // one enemy slot have losses. Scripts use it as the bound for a loop over the slots.
    EXPECT_EQ(eval("Bonus.info_enemy_dead_count()"), "10");
    EXPECT_EQ(eval("Bonus.info_ally_dead_count()"), "10");
}

TEST_F(BonusSet, LabelExperienceAndOutcome) {
    EXPECT_EQ(eval("Bonus.label('win_big')"), "true");
    EXPECT_EQ(bonus->label, "win_big");
    // Called without a text, it returns no value at all, not nil or false.
    EXPECT_EQ(eval("select('#', Bonus.label())"), "0");
    EXPECT_EQ(eval("Bonus.exp()"), "250");
    EXPECT_EQ(eval("Bonus.exp(120, 30)"), "true");
    // With one number only the gained experience changes, and the second value keeps its 30 from
    // the call before.
    EXPECT_EQ(eval("Bonus.exp(5)"), "true");
    EXPECT_EQ(bonus->exp_gained, 5);
    EXPECT_EQ(bonus->exp_second, 30);
    EXPECT_EQ(eval("Bonus.exp(2.5)"), "true");
    EXPECT_EQ(bonus->exp_gained, 2);
    struct outcome_s {
        std::int32_t outcome;
        const char* win;
        const char* loose;
    };
    for (const outcome_s& o : {outcome_s{WIN_BONUS_VICTORY, "true", "false"}, outcome_s{WIN_BONUS_DEFEAT, "false", "true"},
                               outcome_s{WIN_BONUS_ESCAPE, "false", "false"}}) {
        bonus->outcome = o.outcome;
        EXPECT_EQ(eval("Bonus.is_win()"), o.win);
        EXPECT_EQ(eval("Bonus.is_loose()"), o.loose);
    }
}

TEST_F(BonusSet, LossesByRoundedIndex) {
    GAchtungEnable(true);
    // Forgets earlier texts, so both range warnings count as new in this test.
    GAchtungRecentTexts().clear();
    struct case_s {
        const char* call;
        const char* losses;
        const char* name;
    };
    const case_s cases[] = {
        {"Bonus.info_ally_dead_get(2.5)", "6", "archer"},    // index 2
        {"Bonus.info_ally_dead_get(3.5)", "3", "knight"},    // index 4
        {"Bonus.info_ally_dead_get(0)", "0", ""},            // empty before the battle
        {"Bonus.info_enemy_dead_get(0)", "19", "orc"},
        {"Bonus.info_ally_dead_get(10)", "0", ""},
        {"Bonus.info_enemy_dead_get(-1)", "0", ""},
        {"Bonus.info_ally_dead_get()", "0", ""},
    };
    for (const case_s& c : cases) {
        // Every case calls the function twice, once for the losses and once for the name. The same
        // warning text is still expected only once.
        EXPECT_EQ(eval(std::string("(") + c.call + ")"), c.losses) << c.call;
        EXPECT_EQ(eval(std::string("select(2, ") + c.call + ")"), c.name) << c.call;
    }
    EXPECT_EQ(std::count(g_au_warnings.begin(), g_au_warnings.end(), "info_ally_dead_get: index out of range: 10"), 1);
    EXPECT_EQ(std::count(g_au_warnings.begin(), g_au_warnings.end(), "info_enemy_dead_get: index out of range: -1"), 1);
    // The call without an index and the one for an empty slot give 0 and no name without any
    // warning, so just the two out-of-range texts remain.
    EXPECT_EQ(g_au_warnings.size(), 2u);
}

TEST_F(BonusSet, AddByCategory) {
    testing_support::LogCapture log;
    EXPECT_EQ(eval("Bonus.add('gold', 500)"), "true");
    // Amounts add up and are rounded with halves to even: 20.5 counts as 20, so 500 becomes 520.
    EXPECT_EQ(eval("Bonus.add('gold', 20.5)"), "true");
    EXPECT_EQ(reward_count("gold"), 520);
    EXPECT_EQ(eval("Bonus.add('sword', 2)"), "true");
    EXPECT_EQ(reward_count("sword"), 2);
    // The script still gets true for a refused item. The failure shows only in the log and in the
    // missing reward entry.
    EXPECT_EQ(eval("Bonus.add('fireball')"), "true");
    EXPECT_EQ(reward_count("fireball"), -1);
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"QXE", u"Invalid item category"));
    EXPECT_EQ(eval("Bonus.add('nothing', 3)"), "true");
    EXPECT_EQ(reward_count("nothing"), -1);
    bool named = false;
    // The log must name the unknown item, so a typing mistake in a script can be found.
    for (const auto& r : log.records) named = named || r.text.find(u"nothing") != std::u16string::npos;
    EXPECT_TRUE(named);
    EXPECT_EQ(eval("select('#', Bonus.add())"), "0");
}

TEST_F(BonusSet, UnitExperienceFromLeadership) {
    add_unit_type("archer", "40");
    core->exp_from_lead_k = 0.1f;
    // Experience is leadership times the factor: 40 * 0.1 = 4, and with 0.25 it is 10. An unknown
    // unit or no name gives 0.
    EXPECT_EQ(eval("Bonus.info_unitexp('archer')"), "4");
    core->exp_from_lead_k = 0.25f;
    EXPECT_EQ(eval("Bonus.info_unitexp('archer')"), "10");
    EXPECT_EQ(eval("Bonus.info_unitexp('dragon')"), "0");
    EXPECT_EQ(eval("Bonus.info_unitexp()"), "0");
}

TEST_F(BonusSet, NothingIsTouchedWithoutAContainer) {
    // Leaves the Bonus stack empty while the container still exists, so the checks below can prove
    // that it was not written to.
    session->lua.pop_context(lua_context_e::BONUS);
    for (const char* call : {"Bonus.label('x')", "Bonus.exp(9)", "Bonus.add('gold')"})
        EXPECT_EQ(eval(std::string("select('#', ") + call + ")"), "0") << call;
    EXPECT_EQ(bonus->label, "");
    EXPECT_EQ(bonus->exp_gained, 0);
    EXPECT_EQ(reward_count("gold"), -1);
    // One message box for each of the three calls.
    EXPECT_EQ(g_au_boxes.size(), 3u);
    EXPECT_EQ(g_au_boxes.front(), "Error: Can't use \"Bonus\" function set");
}

}  // namespace

namespace {

// The sample's victory bonus script on the container of a won battle.
TEST_F(BonusSet, TheSampleVictoryBonus) {
    const std::string scripts = std::string(ULM_SAMPLE_DIR) + "/sessions/base/scripts/arena.lua";
    ASSERT_EQ(luaL_dofile(session->lua.GetLuaStateMachine(), scripts.c_str()), 0) << scripts;
    add_unit_type("orc", "10");
    core->exp_from_lead_k = 0.1f;
    ASSERT_TRUE(run("calc_bonus()"));
    EXPECT_EQ(bonus->label, "bonus_victory");
    // Each orc is worth 10 * 0.1 = 1, and 20 - 1 = 19 of them fell.
    EXPECT_EQ(bonus->exp_gained, 19);  // 19 orcs of leadership 10
    EXPECT_EQ(reward_count("gold"), 50);
    EXPECT_EQ(reward_count("sword"), -1);  // the archers lost six
    // Without losses the sword comes too; a lost battle brings nothing.
    for (int i = 0; i < 10; ++i) bonus->armies_after.allies[i] = bonus->armies_before.allies[i];
    ASSERT_TRUE(run("calc_bonus()"));
    EXPECT_EQ(reward_count("sword"), 1);
    // The same container is used again, so the second run adds 50 to the 50 already there.
    EXPECT_EQ(reward_count("gold"), 100);
    bonus->outcome = WIN_BONUS_DEFEAT;
    // Cleared by hand, because the label of the earlier victory would otherwise hide whether the
    // script set one after the defeat.
    bonus->label.clear();
    ASSERT_TRUE(run("calc_bonus()"));
    EXPECT_EQ(bonus->label, "");
    EXPECT_EQ(reward_count("gold"), 100);
}

}  // namespace
