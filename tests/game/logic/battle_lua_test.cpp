/*
 * Runs Lua snippets against the battle-related Logic functions and compares what they return, log
 * or change with expected text. A fixture installs the function set, a session double and two
 * units. The arena double is a fixture member that takes effect only when a test passes it to
 * set_logic_battle_port, so one test can cover both sides of that switch. Templates come from a
 * local object that registers itself while it lives. Functions that act on a current unit need
 * push_logic_context and a LOGIC scope before the call.
 */
#include "game/logic/battle_port.h"

#include "game/logic/actor.h"
#include "game/logic/army.h"
#include "game/logic/item_lua.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_lua_set.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/skill_lua.h"

#include "game/core/core_hooks.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"

#include "engine/servlib/text/servlang.h"

#include "tests/engine/qvt/lua/lua_fixture.h"
#include "tests/engine/zv/log_capture.h"
#include "tests/game/logic/item_templates_double.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Hands out its own public members, so a test changes what the Lua functions see by assigning to
// them directly. The hero pointer is borrowed from the fixture's registry, while actors and hero
// records are owned here.
class BattleLuaSession final : public session_port_c {
public:
    lua_funcset_c* lua_state() override { return &lua; }
    logic_unit_c* get_hero_lu() override { return hero; }
    std::vector<std::unique_ptr<actor_c>>* actors() override { return &actor_list; }
    const std::vector<std::unique_ptr<hero_c>>* hero_list() const override { return &heroes; }
    lua_funcset_c lua;
    logic_unit_c* hero = nullptr;
    std::vector<std::unique_ptr<actor_c>> actor_list;
    hero_list_c heroes;
};

// A battle on an arena: its enemy unit and hero, unit types with battle
// records, stack prices, an attack table, and a win bonus that records what
// it was given.
class BattleLuaArena final : public logic_battle_port_c {
public:
    // Succeeds even when enemy is null, so a true result does not promise a unit and the caller
    // has to test the pointer as well.
    bool enemy_unit(logic_unit_c*& unit) override {
        unit = enemy;
        return true;
    }
    // Actor id 0 stands for a battle without an enemy hero; both outputs then keep whatever the
    // caller put in them.
    bool enemy_hero(std::int32_t& level, std::int32_t& actor_id) override {
        if (hero_actor == 0) return false;
        level = hero_level;
        actor_id = hero_actor;
        return true;
    }
    // A negative value means the side has no intellect of its own, which leaves 0 usable as a real
    // value.
    bool battle_intellect(std::int32_t& intellect) override {
        if (side_intellect < 0) return false;
        intellect = side_intellect;
        return true;
    }
    // A type without a record fails, which differs from a record whose race is empty: the first
    // gives Lua no value, the second an empty string.
    bool unit_type_data(const char* type, unit_type_data_s& data) override {
        const auto found = types.find(type);
        if (found == types.end()) return false;
        data = found->second;
        return true;
    }
    // Prices are per single unit: archers at 30 in a stack of 5 cost 150. An unpriced type fails
    // and leaves cost untouched.
    bool stack_cost(const char* type, std::int32_t count, std::int32_t& cost) override {
        const auto found = prices.find(type);
        if (found == prices.end()) return false;
        cost = found->second * count;
        return true;
    }
    // The attack pointer is opaque to the port's callers; this double reads it as a C string, so a
    // test must supply one. lua_setfield pops the string, leaving just the table on the stack to
    // match the returned count of 1.
    int push_attack_params(lua_State* state, const void* attack) override {
        lua_newtable(state);
        lua_pushstring(state, static_cast<const char*>(attack));
        lua_setfield(state, -2, "name");
        return 1;
    }
    // The copy is stored before experience and reward are filled in, so made shows the caller's
    // input and not this function's output. The enemy hero override is sampled here because it is
    // expected to hold only during the call. Off the map, nothing is recorded.
    bool make_win_bonus(fake_win_s& win) override {
        if (!on_map) return false;
        made.push_back(win);
        override_seen = fake_win_enemy_hero();
        win.experience = 120;
        win.reward_unit = reward;
        return true;
    }
    void open_retreat_dialog(const fake_win_s&, const std::u16string& text) override { retreat_texts.push_back(text); }

    logic_unit_c* enemy = nullptr;
    std::int32_t hero_level = 0;
    std::int32_t hero_actor = 0;
    std::int32_t side_intellect = -1;
    std::map<std::string, unit_type_data_s> types;
    std::map<std::string, std::int32_t> prices;
    bool on_map = true;
    logic_unit_c* reward = nullptr;
    std::vector<fake_win_s> made;
    // Starts at -2 because -1 is the override's own cleared value; a bonus that was never made can
    // thus be told from one made without an override.
    std::int32_t override_seen = -2;
    std::vector<std::u16string> retreat_texts;
};

// Templates with language keys: "ring" names both, "plain" neither.
class BattleLuaItems final : public itemdouble::PlainCounters {
public:
    // The base constructor registers this object as the current templates and its destructor
    // unregisters it, so declaring a local is enough, and it has to outlive the Lua calls that
    // look items up.
    BattleLuaItems() : PlainCounters({"ring", "plain", "intellect", "money"}) {}
    std::u16string name_key(const item_builder_c* item) const override {
        return std::strcmp(name(item), "ring") == 0 ? u"itm_ring_name" : display_name(item);
    }
    std::u16string description_key(const item_builder_c* item) const override {
        return std::strcmp(name(item), "ring") == 0 ? u"itm_ring_info" : display_name(item);
    }
};

// Owns the registry and the arena, and borrows the session, guard and hero. TearDown runs before
// the members are destroyed, so the global port is cleared while the arena still exists.
class BattleLua : public testing::Test {
protected:
    // Clears the LOGIC set before installing it, then adds the battle bodies, and only afterwards
    // initialises the session's Lua state.
    void SetUp() override {
        lua_funcset_c::install_set(lua_set_e::LOGIC, nullptr);
        install_logic_lua_set();
        install_battle_lua_bodies();
        auto made = std::make_unique<BattleLuaSession>();
        // The raw pointer is taken before the move because the core owns the session from then on;
        // it is valid until the core is destroyed in TearDown.
        session = made.get();
        ModuleCore_c::Instance()->session = std::move(made);
        session->lua.init();
        guard = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "guard"));
        hero = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "hero"));
        session->hero = hero;
    }
    // Resets process-wide state that would otherwise leak into the next test: the port, the hero
    // override, the function set, the server, the UI flag, the core and its hooks.
    void TearDown() override {
        set_logic_battle_port(nullptr);
        set_fake_win_enemy_hero(-1);
        lua_funcset_c::install_set(lua_set_e::LOGIC, nullptr);
        ModuleLogicServer_c::destroy();
        SetGameUiExists(false);
        if (g_core != nullptr) ModuleCore_c::Destroy();
        CoreHooks() = core_hooks_s{};
    }
    lua_funcset_c& lua() { return session->lua; }
    // Calls once: the count of values, ":", each value's type letter and text.
    std::string results(const std::string& call) {
        // The call is spliced in as pack's arguments, so each value it returns is kept.
        // select('#') counts nils too, which the length operator could miss. No values give "0:",
        // the number 40 gives "1: n40" and false gives "1: bfalse". The text travels back through
        // the global r.
        const std::string chunk = "local function pack(...) return select('#', ...), {...} end"
                                  " local n, t = pack(" + call + ") r = n .. ':'"
                                  " for i = 1, n do local v = t[i] r = r .. ' ' .. type(v):sub(1, 1) .. tostring(v) end";
        luatest::Run(lua(), chunk.c_str());
        return luatest::GlobalText(lua(), "r");
    }
    // Gives the unit its one counter entry.
    void set_counter(logic_unit_c* unit, const char* name, std::int32_t value) {
        // Builds an unnamed folder holding one folder named after the counter, with the value
        // under "count". That is the path Logic.enemy_lu_item('money', 'count') follows to reach
        // 40. Tests call this once per unit.
        std::unique_ptr<servlib::storage_item_base_c> items(new servlib::storage_folder_c());
        auto* entry = new servlib::storage_folder_c(name);
        entry->add(new servlib::storage_int_c("count", value));
        static_cast<servlib::storage_folder_c*>(items.get())->add(entry);
        auto var = std::make_unique<logic_var_c>(".items", logic_var_c::kUnitData);
        var->set_item(unit, items);
        unit->vars().add(std::move(var));
    }
    void set_army(logic_unit_c* unit, const char* text) {
        // The army object is local and gone on return; the definition has to end up on the unit,
        // where the fake win later reads its stacks.
        army_c army;
        army.attach(unit);
        army.set_definition(text, true, false, true);
    }

    BattleLuaSession* session = nullptr;
    lu_storage_c registry;
    logic_unit_c* guard = nullptr;
    logic_unit_c* hero = nullptr;
    BattleLuaArena arena;
};

// The expected text is the exact output of results(), including the value count and type letters.
struct battle_case_s {
    const char* call;
    const char* expected;
};

}  // namespace

TEST_F(BattleLua, OffAnArenaTheEnemyFunctionsReportAndGiveTheirEmptyResults) {
    BattleLuaItems items;
    // The guard does have money, so an empty result below comes from the absent arena and not from
    // absent data.
    set_counter(guard, "money", 40);
    // No Logic context is needed by these: none is pushed, and no box shows.
    const struct {
        const char* call;
        const char* expected;
        const char16_t* function;
    } cases[] = {
        {"Logic.enemy_lu_item('money', 'count')", "0:", u"enemy_lu_item"},
        {"Logic.enemy_lu_var('.army')", "0:", u"enemy_lu_var"},
        {"Logic.enemy_hero_level()", "1: n0", u"enemy_hero_level"},
        {"Logic.enemy_lu_name()", "0:", u"enemy_lu_name"},
    };
    for (const auto& c : cases) {
        // A fresh capture per case makes the record count belong to that one call. The size is
        // asserted first because the checks after it index the first record.
        zvtest::CaptureTracer log;
        EXPECT_EQ(results(c.call), c.expected) << c.call;
        ASSERT_EQ(log.records.size(), 1u) << c.call;
        EXPECT_EQ(log.records[0].function, c.function);
        EXPECT_EQ(log.records[0].text, u"the current location is no battle arena");
        EXPECT_EQ(log.records[0].channel, u"QXE");
    }
}

TEST_F(BattleLua, OnAnArenaTheEnemyFunctionsReadTheBattlesEnemy) {
    BattleLuaItems items;
    set_logic_battle_port(&arena);
    arena.enemy = guard;
    set_counter(guard, "money", 40);
    auto actor = std::make_unique<actor_c>(7);
    servlib::storage_folder_c definition;
    // The uid has to equal the hero_actor set further down, since the enemy's name is found by
    // looking for that actor in the session.
    definition.put(new servlib::storage_int_c("uid", 7));
    definition.put(new servlib::storage_wstr_c("fn", u"Baron Grey"));
    actor->load_definition(definition, &registry);
    session->actor_list.push_back(std::move(actor));

    const battle_case_s cases[] = {
        {"Logic.enemy_lu_item('money', 'count')", "1: n40"},
        {"Logic.enemy_lu_var('mood', 'angry')", "0:"},
        {"Logic.enemy_lu_var('mood')", "1: sangry"},
        {"Logic.enemy_hero_level()", "1: n0"},
        {"Logic.enemy_lu_name()", "0:"},
    };
    // Order matters: the two-argument enemy_lu_var call stores 'angry' and returns nothing, and
    // the next case reads it back. No enemy hero is set yet, so the level is 0 and there is no
    // name.
    for (const battle_case_s& c : cases) EXPECT_EQ(results(c.call), c.expected) << c.call;
    EXPECT_NE(guard->vars().find("mood"), nullptr);

    // A battle with an enemy hero: its level and its actor's name; an actor
    // the session lacks gives no name.
    arena.hero_actor = 7;
    arena.hero_level = 4;
    EXPECT_EQ(results("Logic.enemy_hero_level()"), "1: n4");
    EXPECT_EQ(results("Logic.enemy_lu_name()"), "1: sBaron Grey");
    arena.hero_actor = 8;
    EXPECT_EQ(results("Logic.enemy_lu_name()"), "0:");

    // A battle without an enemy unit: the unit's functions give nothing.
    arena.enemy = nullptr;
    // The port still reports success here but hands over a null unit, so this covers the pointer
    // check and not the missing-arena path.
    EXPECT_EQ(results("Logic.enemy_lu_item('money', 'count')"), "0:");
}

// Walks the fallback order: the battle side's value first, then the hero's counter, then 0. With
// both present, 12 from the side wins over the counter's 7; with neither a side value nor a hero,
// the result is 0.
TEST_F(BattleLua, HeroIntellectIsTheBattleSidesOrTheHerosCounter) {
    BattleLuaItems items;
    EXPECT_EQ(results("Logic.get_hero_intellect()"), "1: n0");  // no such counter
    set_counter(hero, "intellect", 7);
    EXPECT_EQ(results("Logic.get_hero_intellect()"), "1: n7");
    set_logic_battle_port(&arena);
    EXPECT_EQ(results("Logic.get_hero_intellect()"), "1: n7");  // the arena's flag not set
    arena.side_intellect = 12;
    EXPECT_EQ(results("Logic.get_hero_intellect()"), "1: n12");
    session->hero = nullptr;
    arena.side_intellect = -1;
    EXPECT_EQ(results("Logic.get_hero_intellect()"), "1: n0");
}

TEST_F(BattleLua, UnitTypesAndTheirBattleRecords) {
    g_core->chesspiece_names.add(servlib::str_c("archer"));
    // An empty name still takes up an index: it counts towards the 3 that cp() returns, and cp(1)
    // gives an empty string, unlike index 3, which gives no value.
    g_core->chesspiece_names.add(servlib::str_c(""));
    g_core->chesspiece_names.add(servlib::str_c("imp"));
    lua().push_logic_context(guard);
    lua_context_scope_c scope(lua(), lua_context_e::LOGIC);
    // Two imp stacks, one with an unreadable count, and a peasant that never gets a record. Level
    // 1 sums archer 5, imp 3 and imp 0 to 8; humans are archer 5 plus knight 2, so 7. The
    // peasants' 9 enters no total.
    const char* army = "'archer|5|imp|3|knight|2|peasant|9|imp|x'";

    // Without battle records the types have no level or race.
    const battle_case_s without[] = {
        {"Logic.cp()", "1: n3"},
        {"Logic.cp(0)", "1: sarcher"},
        {"Logic.cp(1)", "1: s"},
        {"Logic.cp(2.4)", "1: simp"},
        {"Logic.cp(3)", "0:"},
        {"Logic.cp(-1)", "0:"},
        {"Logic.cp_level('archer')", "0:"},
        {"Logic.cp_race('archer')", "0:"},
        {"Logic.army_level_count('archer|5', 1)", "1: n0"},
        {"Logic.army_race_count('archer|5', 'human')", "1: n0"},
    };
    for (const battle_case_s& c : without) EXPECT_EQ(results(c.call), c.expected) << c.call;

    set_logic_battle_port(&arena);
    arena.types["archer"] = unit_type_data_s{1, "human"};
    arena.types["knight"] = unit_type_data_s{2, "human"};
    arena.types["imp"] = unit_type_data_s{1, "demon"};
    // A record with an empty race: cp_race returns the empty string, yet counting the race '' in
    // an army of golems gives 0.
    arena.types["golem"] = unit_type_data_s{3, ""};
    const std::string with_army = std::string(army);
    const std::pair<std::string, const char*> with[] = {
        {"Logic.cp_level('knight')", "1: n2"},
        {"Logic.cp_level('peasant')", "0:"},
        {"Logic.cp_level('knight', 1)", "0:"},
        {"Logic.cp_level()", "0:"},
        {"Logic.cp_race('imp')", "1: sdemon"},
        {"Logic.cp_race('golem')", "1: s"},
        {"Logic.cp_race('peasant')", "0:"},
        // Counts of the slots, not the slots; a count that is no number is 0.
        {"Logic.army_level_count(" + with_army + ", 1)", "1: n8"},
        {"Logic.army_level_count(" + with_army + ", 2)", "1: n2"},
        {"Logic.army_level_count(" + with_army + ", 5)", "1: n0"},
        {"Logic.army_level_count(" + with_army + ")", "1: n0"},
        {"Logic.army_race_count(" + with_army + ", 'human')", "1: n7"},
        {"Logic.army_race_count(" + with_army + ", 'demon')", "1: n3"},
        {"Logic.army_race_count(" + with_army + ", 'elf')", "1: n0"},
        {"Logic.army_race_count('golem|4', '')", "1: n0"},
    };
    // Wrong argument counts differ by function: cp_level returns no value, while army_level_count
    // still returns 0.
    for (const auto& c : with) EXPECT_EQ(results(c.first), c.second) << c.first;
}

TEST_F(BattleLua, ShopUnitPriceIsThePreparedStacksCost) {
    lua().push_logic_context(guard);
    lua_context_scope_c scope(lua(), lua_context_e::LOGIC);
    // The order of these two calls fixes the shop indexes used below: archers at 0, knights at 1.
    guard->shop_units_change("archer", 5);
    guard->shop_units_change("knight", 2);
    EXPECT_EQ(results("Logic.cur_lu_unit_cost(0)"), "1: n0");  // nothing can be prepared
    set_logic_battle_port(&arena);
    arena.prices["archer"] = 30;
    const battle_case_s cases[] = {
        {"Logic.cur_lu_unit_cost(0)", "1: n150"},
        {"Logic.cur_lu_unit_cost(0.4)", "1: n150"},
        {"Logic.cur_lu_unit_cost(1)", "1: n0"},  // no price for knights
        {"Logic.cur_lu_unit_cost(2)", "1: n0"},
        {"Logic.cur_lu_unit_cost(-1)", "1: n0"},
    };
    // Index 0 costs 5 archers at 30 each, 150, and 0.4 selects the same stack. A missing price and
    // an index outside the shop both give 0, so a script can't tell them apart.
    for (const battle_case_s& c : cases) EXPECT_EQ(results(c.call), c.expected) << c.call;
}

TEST_F(BattleLua, TextGeneratorDamageAndAttack) {
    lua().push_logic_context(guard);
    lua_context_scope_c scope(lua(), lua_context_e::LOGIC);
    // Without a generator in the context, both functions return no values rather than zeros.
    EXPECT_EQ(results("Logic.dmg_params()"), "0:");
    EXPECT_EQ(results("Logic.attack_params()"), "0:");
    gen_text_skill_s generator;
    generator.damage[0] = 3;
    generator.damage[1] = 7;
    // Entries 2 and 3 are left unset to show that dmg_params returns all five in order, with zeros
    // for the gaps and negative values kept.
    generator.damage[4] = -2;
    lua().set_logic_context_param(&generator);
    EXPECT_EQ(results("Logic.dmg_params()"), "5: n3 n7 n0 n0 n-2");
    EXPECT_EQ(results("Logic.attack_params()"), "0:");  // the generator shows no attack
    // A plain character array, because the arena double casts the attack pointer to a C string.
    static const char kAttack[] = "bite";
    generator.attack = kAttack;
    EXPECT_EQ(results("Logic.attack_params()"), "0:");  // no arena to read it
    set_logic_battle_port(&arena);
    EXPECT_EQ(results("(Logic.attack_params()).name"), "1: sbite");
    // The context holds only a pointer to the generator, which is declared after the scope and so
    // destroyed before it; clearing the pointer first keeps it from dangling.
    lua().set_logic_context_param(nullptr);
}

TEST_F(BattleLua, ItemNameAndDescriptionKeys) {
    BattleLuaItems items;
    lua().push_logic_context(guard);
    lua_context_scope_c scope(lua(), lua_context_e::LOGIC);
    zvtest::CaptureTracer log;
    const battle_case_s cases[] = {
        {"Logic.item_get_name('ring')", "1: sitm_ring_name"},
        {"Logic.item_get_description('ring')", "1: sitm_ring_info"},
        {"Logic.item_get_name('plain')", "1: splain"},
        {"Logic.item_get_description('plain')", "1: splain"},
        {"Logic.item_get_name()", "1: bfalse"},
        {"Logic.item_get_name('ring', 1)", "1: bfalse"},
    };
    for (const battle_case_s& c : cases) EXPECT_EQ(results(c.call), c.expected) << c.call;
    // Calls with a wrong argument count return false without logging; the unknown item below
    // returns the same false but does leave a record.
    EXPECT_TRUE(log.records.empty());
    EXPECT_EQ(results("Logic.item_get_description('axe')"), "1: bfalse");
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].text, u"Item not found: axe");
    EXPECT_EQ(log.records[0].function, u"item_get_description");
}

TEST_F(BattleLua, AGrantedWinNeedsTheArenasBonus) {
    BattleLuaItems items;
    ModuleLogicServer_c* server = ModuleLogicServer_c::instance();
    g_core->ui = std::make_unique<game_ui_port_c>();
    SetGameUiExists(true);
    set_army(guard, "archer|5|imp|3");
    set_army(hero, "knight|2");
    lua().push_logic_context(guard);
    lua_context_scope_c scope(lua(), lua_context_e::LOGIC);

    // Without an arena no bonus can be made: nothing is granted.
    luatest::Run(lua(), "Logic.cur_lu_army_fake_win('gold')");
    EXPECT_EQ(server->messages().queued(server->messages().current()), 0u);
    EXPECT_EQ(logic_ui_stat_get("clear_wins"), 0);

    set_logic_battle_port(&arena);
    arena.on_map = false;  // off the adventure map neither
    luatest::Run(lua(), "Logic.cur_lu_army_fake_win('gold')");
    // The refusal comes before the double records anything, so an empty list here doesn't show
    // that the port was not asked; the unchanged counter shows that no win was granted.
    EXPECT_TRUE(arena.made.empty());
    EXPECT_EQ(logic_ui_stat_get("clear_wins"), 0);

    // A map: the guard's ".ehero" actor 7 is hero record 3's.
    arena.on_map = true;
    auto actor = std::make_unique<actor_c>(7);
    session->actor_list.push_back(std::move(actor));
    auto record = std::make_unique<hero_c>();
    record->id = 3;
    record->au = 7;
    session->heroes.push_back(std::move(record));
    auto ehero = std::make_unique<logic_var_c>(servlib::storage_name_t(".ehero"), 4u);
    // Start of a chain of lookups: the guard's variable holds "7", actor 7 is the au of a hero
    // record, and that record's id 3 is what the bonus should receive as enemy hero.
    ehero->set_str(guard, servlib::storage_name_t("7"));
    guard->vars().add(std::move(ehero));
    logic_unit_c* chest = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "chest"));
    // The gold in the retreat text comes from this counter, reached through the reward unit the
    // arena returns.
    set_counter(chest, "money", 300);
    arena.reward = chest;
    auto language = std::make_unique<servlib::servlang_c>();
    // The <exp> mark appears twice to check that each occurrence is replaced, not just the first.
    language->set_label(nullptr, u"spare_message", u"<exp> xp, <money> gold; <exp> again");
    g_core->language = std::move(language);

    luatest::Run(lua(), "Logic.cur_lu_army_fake_win() Logic.cur_lu_army_fake_win('gold', 1)");
    EXPECT_TRUE(arena.made.empty());  // one argument only
    luatest::Run(lua(), "Logic.cur_lu_army_fake_win('gold')");
    ASSERT_EQ(arena.made.size(), 1u);
    // A reference into the arena's vector, valid as long as no further bonus is made. It shows the
    // state before the arena wrote experience and reward.
    const fake_win_s& win = arena.made[0];
    EXPECT_EQ(win.bonus, "gold");
    EXPECT_EQ(win.unit, guard);
    EXPECT_EQ(win.enemy_hero, 3);
    EXPECT_EQ(arena.override_seen, 3);
    // The arena saw 3 during the call and the override is back to -1 afterwards, so it doesn't
    // carry over to a later battle.
    EXPECT_EQ(fake_win_enemy_hero(), -1);
    EXPECT_EQ(win.enemy_start[0].type, "archer");
    EXPECT_EQ(win.enemy_start[1].count, 3);
    // The slot after the last stack has an empty type, which marks it as unused.
    EXPECT_EQ(win.enemy_start[2].type, "");
    EXPECT_EQ(win.hero_start[0].type, "knight");
    // The hero's final army equals the starting one: 2 knights before and after, since no fight
    // takes place.
    EXPECT_EQ(win.hero_end[0].count, 2);
    // 120 and 300 reach the text only if the values the arena wrote into the win are read after
    // the bonus is made.
    EXPECT_EQ(arena.retreat_texts, std::vector<std::u16string>{u"120 xp, 300 gold; 120 again"});
    EXPECT_EQ(logic_ui_stat_get("clear_wins"), 1);

    // ARENA_WIN to the guard from the hero.
    servlib::storage_folder_c queue;
    server->messages().save_queue(server->messages().current(), queue);
    // Exactly one message also proves that the refused and malformed calls earlier queued nothing.
    ASSERT_EQ(queue.count(), 1u);
    const auto* message = static_cast<const servlib::storage_folder_c*>(queue.get(0));
    EXPECT_STREQ(servlib::str_c(message->get_str("msg")).c_str(), "ARENA_WIN");
    EXPECT_STREQ(servlib::str_c(message->get_str("tlu")).c_str(), "guard");
    EXPECT_STREQ(servlib::str_c(message->get_str("slu")).c_str(), "hero");
}
