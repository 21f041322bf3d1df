/*
 * Checks how a blow is computed through a Lua function, applied to a stack of units and followed
 * by an event, and how arena commands and two Lua hooks for paths and cells behave. The fixture
 * puts an attacker and a defender on a small board and installs recording doubles for session, UI
 * and event port. Tests script the Lua answers, then call calc_damage, which fills a
 * damage_result_s but leaves the stack's numbers alone, or apply_damage, which writes such a
 * result into the target. The session and the arena port are shared state, so TearDown has to undo
 * them in order.
 */
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/qvt/lua/lua_api.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_commands.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_spawn.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/condition_filter.h"
#include "game/atoms/brain_run_anim_seq.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/core/achtung.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_server.h"
#include "game/logic/lua_funcset.h"
#include "tests/game/arena/attack_fixture.h"
#include "tests/game/arena/board_fixture.h"

namespace {

using attacktest::probe_attack_c;

// Owns the Lua function set by value, so core->session.reset() destroys it too. A lua_State taken
// from it must not be used after that point.
class DamageSession final : public session_port_c {
public:
    lua_funcset_c* lua_state() override { return &lua; }
    game_location_c* current_location() const override { return location; }
    lua_funcset_c lua;
    game_location_c* location = nullptr;
};

// The arena form: floating numbers and log entries as text.
class DamageForm final : public arena_form_port_c {
public:
    void set_info_hint(const char16_t*) override {}
    float spirit_rest(const char*) override { return 0.0f; }
    void add_floating_number(client_c*, std::int32_t number, std::uint32_t flags) override {
        // Number and flags are kept as one text, "17/1" for number 17 with flags 1, so a test can
        // compare a whole sequence, order included, with one vector. The client isn't recorded.
        numbers.push_back(std::to_string(number) + "/" + std::to_string(flags));
    }
    void log_action(std::int32_t kind, const void*, client_c*, void*) override { log.push_back(kind); }
    std::vector<std::string> numbers;
    std::vector<std::int32_t> log;
};

class DamageUi final : public game_ui_port_c {
public:
    arena_form_port_c* get_arena_form() override { return &form; }
    std::int32_t damage_number_setting() const override { return setting; }
    std::span<const std::string> resistance_names() const override { return types; }
    std::string gcall(const char* event, const char* text) override {
        // Kept as "event(text)", for example "beforeatk(6)". The empty string returned means no
        // test gets an answer from this hook.
        calls.push_back(std::string(event) + "(" + text + ")");
        return {};
    }
    DamageForm form;
    std::int32_t setting = 0;
    std::vector<std::string> types{"physical"};
    std::vector<std::string> calls;
};

// Queues events in a list; the damage waits go to the arena's own port.
class DamagePort final : public arena_port_c {
public:
    float battle_time(const game_location_c*) const override { return now; }
    void add_move_event(game_location_c*, std::unique_ptr<move_event_s> event) override {
        // The port takes ownership and never runs the event. A queued retaliation therefore stays
        // a pending command that a test can open, and the list grows until the test clears it.
        events.push_back(std::move(event));
    }
    void add_damage_wait(servlib::hook_target_c* record, float seconds) override {
        arena_effects_port().add_damage_wait(record, seconds);
    }
    // The battle clock stands still at this value unless a test changes it, which makes event
    // starts exact sums: 2.0 plus a delay of 0.001 is 2.001.
    float now = 2.0f;
    std::vector<std::unique_ptr<move_event_s>> events;
};

// The block is filled only while add_unit builds the unit. By the time the struct is returned the
// block has moved to units_ and this pointer is null, so use DamageTest::block() to reach the
// parameters.
struct unit_s {
    atom_c* atom = nullptr;
    client_arena_actor_c* client = nullptr;
    std::unique_ptr<arena_actor_logic_params_s> block;
};

class DamageTest : public boardtest::board_test_c {
protected:
    void SetUp() override {
        board_test_c::SetUp();
        // The same name appears in the attack's damage entry below and in DamageUi::types, so the
        // three must be changed together.
        game_config().config_table().set_par(u"resistances", u"physical");
        boardtest::grid_s g;
        g.rows = 4;
        g.columns = 5;
        build(g);
        // Names the Lua function that calc_damage calls. It doesn't exist until a test defines it
        // through answer() or script().
        arena->adscript = "apply_damage";
        data = std::make_unique<location_arena_data_c>(nullptr, "a0");
        arena->location_data = data.get();
        // Hostility is entered once for each direction, 1 against 2 and 2 against 1, so that both
        // the blow and the strike back have an enemy.
        data->add_belligerent(1, 2);
        data->add_belligerent(2, 1);
        auto made = std::make_unique<DamageSession>();
        // The core owns the session and the UI from here on. The raw pointers are only a way in
        // for the tests and go stale as soon as the core's object is replaced.
        session = made.get();
        session->location = arena.get();
        core->session = std::move(made);
        ASSERT_TRUE(session->lua.OpenStdLibs());
        auto ui_made = std::make_unique<DamageUi>();
        ui = ui_made.get();
        core->ui = std::move(ui_made);
        SetGameUiExists(true);
        set_arena_port(&port);
        // The starting position the expected numbers rest on: "unit6" is 10 creatures of 10 health
        // on cell 6, "unit7" is 3 creatures of 10 health on cell 7, so the defender has 30 health
        // in total.
        attacker = add_unit(CELL_ATOM_CHESSPIECE, 1, 6, 10, 10);
        defender = add_unit(CELL_ATOM_CHESSPIECE, 2, 7, 3, 10);
        auto f = attacktest::folder("hit", {});
        attacktest::add_damage(*f, {{"physical", "1"}});
        attack = std::make_unique<probe_attack_c>(attacker.client, f.get());
        // Part of what lets a target strike back. Without this flag the strike-back wish is
        // dropped from the result, which would change most expected flags below.
        attack->flags |= ATTACK_MOVEATTACK;
    }
    void TearDown() override {
        // The attack was built on the attacker's client, so it goes first, while that unit and the
        // board still exist.
        attack.reset();
        // Atoms made by add_unit are taken off the arena before arena.reset(). They are held
        // elsewhere and outlive it, so they must not keep pointing at it.
        for (atom_c* a : placed_) a->set_location(nullptr);
        // The installed port is a member of this fixture. The arena's own port has to be back
        // before the fixture is destroyed, or the global pointer would dangle.
        set_arena_port(&arena_effects_port());
        SetGameUiExists(false);
        core->session.reset();
        units_.clear();
        arena.reset();
        data.reset();
        game_config().config_table().clear();
        board_test_c::TearDown();
    }
    unit_s add_unit(std::uint32_t kind, std::uint32_t side, int cell_id, std::int32_t count, std::int32_t health) {
        unit_s u;
        u.atom = atoms.make(kind, 0, side);
        u.atom->set_location(arena.get());
        placed_.push_back(u.atom);
        servlib::str_c name("unit");
        name += std::to_string(cell_id).c_str();
        // The name is "unit" plus the cell id, so cell 7 gives "unit7". Statistics keys,
        // conditions and warnings in the tests are written against these names.
        u.atom->set_name(name);
        u.client = static_cast<client_arena_actor_c*>(u.atom->client());
        u.block = std::make_unique<arena_actor_logic_params_s>(u.client);
        u.block->params[PARAM_HEALTH].base = health;
        u.block->params[PARAM_HITBACK].base = 1;
        u.block->params[PARAM_HITBACKPROTECT].base = 0;
        u.block->params[PARAM_KRIT].base = 0;
        u.block->count = count;
        u.block->top_health = health;
        // The client only borrows the block. units_ keeps it alive until TearDown, long after the
        // local unit_s is gone.
        u.client->logic_params = u.block.get();
        u.client->count = count;
        // A negative cell_id makes a unit that belongs to the arena but stands on no cell.
        if (cell_id >= 0) cell(cell_id)->atom = u.atom;
        units_.push_back(std::move(u.block));
        u.block = nullptr;
        return u;
    }
    arena_actor_logic_params_s& block(const unit_s& u) { return *u.client->logic_params; }
    void script(const std::string& source) {
        // In a helper, a failed ASSERT leaves only the helper. The calling test runs on with the
        // script not loaded, so look for this failure first when later expectations fail too.
        ASSERT_EQ(luaL_dostring(session->lua.GetLuaStateMachine(), source.c_str()), 0) << source;
    }
    // The damage function answers dmg, rage, anim and death.
    void answer(const std::string& dmg, const std::string& rage = "0", const char* anim = "''", const char* death = "''") {
        // The arguments are pasted in as Lua source, not as values. That allows expressions such
        // as "0/0", and it means names need their own quotes: "'hurt'". The default '' is an empty
        // name, for which calc_damage falls back to "damage" and "death".
        script("function apply_damage(a, t, h, mode, cf, cc, flag) return " + dmg + ", " + rage + ", " + anim + ", " +
               death + " end");
    }

    DamageSession* session = nullptr;
    DamageUi* ui = nullptr;
    DamagePort port;
    std::unique_ptr<location_arena_data_c> data;
    unit_s attacker;
    unit_s defender;
    std::unique_ptr<probe_attack_c> attack;
    // Owns the parameter blocks the clients point to, including those of units a test adds later.
    std::vector<std::unique_ptr<arena_actor_logic_params_s>> units_;
    // Not owned; kept only so that TearDown can detach the atoms. An atom that a test builds by
    // itself isn't in here and must be detached by that test.
    std::vector<atom_c*> placed_;
};

TEST_F(DamageTest, ResultCodesOfTheDamageFunction) {
    // The defender becomes 2 creatures of 10 and one of 5.
    block(defender).top_health = 5;  // total health 25
    struct case_s {
        const char* dmg;
        std::int32_t damage;
        std::uint32_t flags;  // 0x40 was asked for
    };
    // Small answers are plain damage, rounded with halves going to the even neighbour: 2.5 gives 2
    // but 3.5 gives 4, and 0.4 is lifted to 1. A negative answer becomes positive damage with mark
    // 0x2. Answers in the millions are codes: 6000050 deals 50 and drops the strike-back wish,
    // while 1000000, 2000000 and 3000000 deal nothing and differ only in the flags they set.
    const case_s cases[] = {
        {"0.4", 1, 0x40},         {"-12", 12, 0x40 | 0x2},    {"6000050", 50, 0},
        {"1000000", 0, 0x40 | 0x4}, {"2000000", 0, 0x40 | 0x6}, {"3000000", 0, 0x40 | 0x8},
        {"4000000", 12, 0x40 | 0x10}, {"2.5", 2, 0x40},         {"3.5", 4, 0x40},
        {"0/0", 1, 0x40},  // NaN through the float bridge is 0: at least 1
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.dmg);
        answer(c.dmg);
        damage_result_s r;
        // The flags are input as well as output. The strike-back bit is a wish that calc_damage
        // may keep or drop, so it has to be set before the call.
        r.flags = DAMAGE_STRIKE_BACK | DAMAGE_HEALING;  // an old healing mark is cleared
        attack->calc_damage(r, defender.client, 1.0f, 0, 0, 1, false, false);
        EXPECT_EQ(r.damage, c.damage);
        EXPECT_EQ(r.flags, c.flags);
        EXPECT_EQ(r.target, defender.client);
        // answer() left both names empty here, so these are the defaults.
        EXPECT_EQ(r.damage_animation, "damage");
        EXPECT_EQ(r.death_animation, "death");
    }
    // A failing or ill-typed function: reported, damage 1, the factor not
    // applied.
    for (const char* source : {"function apply_damage() error('boom') end", "function apply_damage() return 5, 1, 2 end",
                               "apply_damage = nil"}) {
        SCOPED_TRACE(source);
        // Replaces the function for this round. The three sources fail in different ways: an error
        // is raised, too few results come back, and there is no function at all.
        script(source);
        worldtest::warnings().clear();
        DAchtungRecentTexts().clear();
        damage_result_s r;
        // The factor of 3 is there to be ignored: a result of 3 instead of 1 would show that the
        // fallback damage had been multiplied.
        attack->calc_damage(r, defender.client, 3.0f, 0, 0, 1, false, false);
        EXPECT_EQ(r.damage, 1);
        EXPECT_TRUE(warned_with("LUA function execution failed: apply_damage"));
        // Even after an error, nothing may stay on the Lua stack, since the same state serves the
        // next blow.
        EXPECT_EQ(lua_gettop(session->lua.GetLuaStateMachine()), 0);
    }
    // The factor and the names.
    answer("2", "1.5", "'hurt'", "'fall'");
    damage_result_s r;
    // 2 times the factor 1.5 is 3. The rage of 1.5 comes out as the whole number 2.
    attack->calc_damage(r, defender.client, 1.5f, 0, 0, 1, false, false);
    EXPECT_EQ(r.damage, 3);
    EXPECT_EQ(r.rage, 2);
    EXPECT_EQ(r.damage_animation, "hurt");
    EXPECT_EQ(r.death_animation, "fall");
}

// Item templates that hand out a marker use context and record its life.
class DamageItemTemplates final : public item_template_if_c {
public:
    // Registers itself as the global templates object and unregisters on destruction, so a local
    // instance covers exactly one test. Only one may be alive at a time, because the destructor
    // sets the pointer to null and doesn't restore an earlier one.
    DamageItemTemplates() { set_item_templates(this); }
    ~DamageItemTemplates() override { set_item_templates(nullptr); }
    item_use_ctx_s* make_use_context(void* item, logic_unit_c* owner, std::uint32_t value) override {
        made.push_back({item, owner, value});
        // The address of marker stands for a context. It is only compared, so nothing may read
        // through it as an item_use_ctx_s.
        return reinterpret_cast<item_use_ctx_s*>(&marker);
    }
    void free_use_context(item_use_ctx_s* context) override { freed.push_back(context); }
    struct made_s {
        void* item;
        logic_unit_c* owner;
        std::uint32_t value;
    };
    std::vector<made_s> made;
    std::vector<item_use_ctx_s*> freed;
    char marker = 0;
};

// The use context on top while the damage function runs.
void* g_damage_seen_use = nullptr;
int damage_probe_use(lua_State* L) {
    // Runs inside apply_damage, the one moment when the context can be seen: by the time
    // calc_damage returns it has been released again.
    g_damage_seen_use = lua_funcset_c::of(L)->top_ptr(lua_context_e::OBJ);
    return 0;
}

TEST_F(DamageTest, AnItemsBlowRunsTheDamageFunctionInTheItemsUseContext) {
    DamageItemTemplates templates;
    lua_register(session->lua.GetLuaStateMachine(), "probe_use", &damage_probe_use);
    // The probe has to be called from within the damage function. The fixed answer of 4 shows that
    // the blow itself is the same with and without an item.
    script("function apply_damage(a, t, h, mode, cf, cc, flag) probe_use() return 4, 0, '', '' end");
    // Any address serves as the item: the templates only hand it back.
    const auto* item = reinterpret_cast<const item_builder_c*>(&templates.marker + 1);
    struct case_s {
        const char* name;
        const item_builder_c* item;
        std::int32_t level;
        bool context;
    } cases[] = {{"a spell of level 3", item, 3, true}, {"no item", nullptr, 3, false}};
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        // The records and the global are emptied for each case. Otherwise the case without an item
        // would still see the context of the spell before it.
        templates.made.clear();
        templates.freed.clear();
        g_damage_seen_use = nullptr;
        damage_result_s r;
        attack->calc_damage(r, defender.client, 1.0f, c.item, c.level, 1, false, false);
        EXPECT_EQ(r.damage, 4);
        ASSERT_EQ(templates.made.size(), c.context ? 1u : 0u);
        if (!c.context) {
            EXPECT_EQ(g_damage_seen_use, nullptr);
            continue;
        }
        EXPECT_EQ(templates.made[0].item, static_cast<const void*>(item));
        // The level passed to calc_damage arrives as the value of the use context.
        EXPECT_EQ(templates.made[0].value, 3u);
        EXPECT_NE(templates.made[0].owner, nullptr);  // the hero, or a unit standing in for none
        EXPECT_EQ(g_damage_seen_use, static_cast<void*>(&templates.marker));
        // Released with the hero's context, once.
        ASSERT_EQ(templates.freed.size(), 1u);
        EXPECT_EQ(templates.freed[0], reinterpret_cast<item_use_ctx_s*>(&templates.marker));
    }
    EXPECT_EQ(lua_gettop(session->lua.GetLuaStateMachine()), 0);
}

TEST_F(DamageTest, PostHitScriptsOfBothUnitsShapeTheBlow) {
    block(defender).top_health = 50;
    answer("10");
    // Each function adds a letter to the global order, and "double" and "minus" also add n, the
    // mode given to calc_damage. With mode 2 the attacker's entry leaves "m2" and the target's
    // "s2".
    script("order = '' "
           "function double(d, s, a, t, n) order = order .. 'm' .. n return d * 2 end "
           "function minus(d, s, a, t, n) order = order .. 's' .. n return d - 3 end "
           "function quiet(d) order = order .. 'q' return 3000000 end");
    block(attacker).master_hits.push_back(posthit_entry_s{-100, "double", {}, 0});
    block(defender).slave_hits.push_back(posthit_entry_s{-100, "minus", {}, 0});
    // Copies the text into a std::string before the pop, because the pointer from lua_tostring is
    // only good while the value is on the stack. It also empties order, so each case starts
    // afresh.
    const auto order = [this] {
        lua_State* L = session->lua.GetLuaStateMachine();
        lua_getglobal(L, "order");
        std::string out = lua_tostring(L, -1);
        lua_pop(L, 1);
        script("order = ''");
        return out;
    };
    // The script answers 10. With both entries that is 10 * 2 - 3 = 17; without the attacker's it
    // is 10 - 3 = 7. In the last row "quiet" answers the code 3000000, which leaves 0 and hides
    // the number, and "minus" then makes -3 of it, which ends as 3.
    struct case_s {
        bool skip_attacker;
        bool quiet;
        std::int32_t damage;
        const char* order;
        bool number;
    } cases[] = {
        {false, false, 17, "m2s2", true},  // the attacker's first, then the target's
        {true, false, 7, "s2", true},      // the attacker's skipped
        {true, true, 3, "qs2", false},     // the last entry first: hidden, then -3 turned positive
    };
    for (const case_s& c : cases) {
        // The entry stays in the list afterwards, so the quiet case has to be the last row. Being
        // added last, it runs before "minus".
        if (c.quiet) block(defender).slave_hits.push_back(posthit_entry_s{-100, "quiet", {}, 0});
        damage_result_s r;
        attack->calc_damage(r, defender.client, 1.0f, 0, 0, 2, c.skip_attacker, false);
        EXPECT_EQ(r.damage, c.damage) << c.order;
        EXPECT_EQ(order(), c.order);
        EXPECT_EQ((r.flags & DAMAGE_NO_NUMBER) == 0, c.number) << c.order;
    }
    EXPECT_EQ(lua_gettop(session->lua.GetLuaStateMachine()), 0);
}

TEST_F(DamageTest, TheStrikeBackWishNeedsAProvokingAttack) {
    answer("3");
    struct case_s {
        const char* what;
        std::int32_t hitback, counter, protect;
        bool moveattack;
        std::uint32_t input;
        bool strikes;
    };
    // A hitback of 1 allows one answer, so a counter of 1 already refuses it, whereas 2 still
    // answers at a counter of 5. The wish also falls when the attacker is protected, when the
    // attack lacks ATTACK_MOVEATTACK or when nobody asked. Input 0x41 is the wish 0x40 together
    // with the no-follow-up bit 0x1.
    const case_s cases[] = {
        {"hitback 1, counter 0", 1, 0, 0, true, 0x40, true},
        {"hitback 1, counter 1", 1, 1, 0, true, 0x40, false},
        {"hitback 2, counter 5", 2, 5, 0, true, 0x40, true},
        {"hitbackprotect", 2, 0, 1, true, 0x40, false},
        {"not a move-attack", 2, 0, 0, false, 0x40, false},
        {"not asked", 2, 0, 0, true, 0, false},
        {"no follow-up", 2, 0, 0, true, 0x41, false},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        block(defender).params[PARAM_HITBACK].base = c.hitback;
        block(defender).hit_counter = c.counter;
        block(attacker).params[PARAM_HITBACKPROTECT].base = c.protect;
        // Both branches are needed because the same attack object serves all cases and keeps the
        // flag from the case before.
        if (c.moveattack) attack->flags |= ATTACK_MOVEATTACK;
        else attack->flags &= ~ATTACK_MOVEATTACK;
        damage_result_s r;
        r.flags = c.input;
        attack->calc_damage(r, defender.client, 1.0f, 0, 0, 1, false, false);
        EXPECT_EQ((r.flags & DAMAGE_STRIKE_BACK) != 0, c.strikes);
    }
}

TEST_F(DamageTest, LossesOfTheStack) {
    // 25 on 3 x 10 with 10 on top: 2 die, 1 is left with 5.
    answer("25", "3");
    damage_result_s r;
    // Mode 0, the last number here, is the mode that records "last_dmg" on the attacker. 30 - 25
    // leaves 5 health, which is one creature that is not whole.
    attack->calc_damage(r, defender.client, 1.0f, 0, 0, 0, false, false);
    EXPECT_EQ(r.killed, 2);
    EXPECT_EQ(r.new_count, 1);
    EXPECT_EQ(r.new_health, 5);
    EXPECT_EQ(r.rage, 3);
    EXPECT_EQ(attacker.client->values.get_int("last_dmg"), 25);

    // The whole stack: the rage doubles, "last_dmg" is the stack's health.
    answer("100", "3");
    // The defender is still at 30 health, since calc_damage only reports losses. The blow of 100
    // is therefore measured against the full stack, and "last_dmg" is capped at 30 while the rage
    // goes from 3 to 6.
    attack->calc_damage(r, defender.client, 1.0f, 0, 0, 0, false, false);
    EXPECT_EQ(r.killed, 3);
    EXPECT_EQ(r.new_count, 0);
    EXPECT_EQ(r.rage, 6);
    EXPECT_EQ(data->last_rage, 6);
    EXPECT_EQ(attacker.client->values.get_int("last_dmg"), 30);

    // Mode other than 0 leaves "last_dmg".
    answer("7");
    attack->calc_damage(r, defender.client, 1.0f, 0, 0, 2, false, false);
    EXPECT_EQ(attacker.client->values.get_int("last_dmg"), 30);

    // A huge blow on a huge stack of weak creatures is computed, not counted
    // down (codes apply before the factor).
    block(defender).count = 2000000000;
    // With 1 health per creature, damage and deaths are the same number, and a loop over the dead
    // would run for up to two billion rounds.
    block(defender).params[PARAM_HEALTH].base = 1;
    block(defender).top_health = 1;
    // The large blow has to come from the factor: an answer of 1000000 or more would be read as a
    // code. 4000 * 1000000 is 4000000000, above the largest int32, so the damage stops at
    // 2147483647.
    answer("4000");
    attack->calc_damage(r, defender.client, 1000000.0f, 0, 0, 0, false, false);
    EXPECT_EQ(r.damage, 2147483647);  // saturated
    EXPECT_EQ(r.killed, 2000000000);
    EXPECT_EQ(r.new_count, 0);
    EXPECT_EQ(attacker.client->values.get_int("last_dmg"), 2000000000);
    answer("1000");
    // 1000 * 1000000 fits, so exactly half of the 2000000000 creatures die and the top one keeps
    // its full 1 health.
    attack->calc_damage(r, defender.client, 1000000.0f, 0, 0, 0, false, false);
    EXPECT_EQ(r.killed, 1000000000);
    EXPECT_EQ(r.new_count, 1000000000);
    EXPECT_EQ(r.new_health, 1);
}

TEST_F(DamageTest, StatisticsCountPerDealer) {
    unit_s pet = add_unit(CELL_ATOM_CHESSPIECE, 1, 11, 1, 10);
    unit_s spirit = add_unit(CELL_ATOM_CHESSPIECE, 1, 12, 1, 10);
    spirit.client->spirit = true;
    unit_s magic_pawn = add_unit(CELL_ATOM_PAWN, 1, 13, 1, 10);
    magic_pawn.client->values.put(new servlib::storage_str_c("creator", "magic"));
    unit_s pawn = add_unit(CELL_ATOM_PAWN, 1, 14, 1, 10);
    unit_s enemy = add_unit(CELL_ATOM_CHESSPIECE, 2, 15, 5, 10);
    // Being the pet is a matter of this pointer, not of the unit: the same kind of atom counts as
    // army without it.
    data->pet = pet.client;
    struct case_s {
        const char* what;
        client_arena_actor_c* owner;
        client_arena_actor_c* current;
        std::vector<std::pair<std::string, std::int32_t>> stats;  // "group/name" or "name"
    };
    // Zero rows are as important as the others: they show that a pet or spirit isn't counted as
    // army too. An attack without an owner counts as magic if there is a current unit, and counts
    // nothing if there is none. Side 2 has statistics of its own.
    const case_s cases[] = {
        {"army unit", attacker.client, nullptr,
         {{"ma_enemy_of_all_life", 4}, {"damage_army", 4}, {"units_stats/unit6", 4},
          {"latest_battle_units_damage/unit6", 4}, {"latest_battle/total_damage", 4}}},
        {"pet", pet.client, nullptr, {{"damage_pet", 4}, {"latest_battle/pet_damage", 4}, {"damage_army", 0}}},
        {"spirit", spirit.client, nullptr, {{"damage_spirits", 4}, {"damage_army", 0}}},
        {"pawn", pawn.client, nullptr, {{"ma_enemy_of_all_life", 4}, {"damage_army", 0}, {"damage_magic", 0}}},
        {"magic pawn", magic_pawn.client, nullptr, {{"damage_magic", 4}, {"latest_battle/magic_damage", 4}}},
        {"no owner", nullptr, attacker.client, {{"damage_magic", 4}, {"latest_battle/total_damage", 4}}},
        {"no dealer", nullptr, nullptr, {{"latest_battle/total_damage", 0}, {"damage_magic", 0}}},
        {"side 2", enemy.client, nullptr, {{"ma_troubleseeker", 4}, {"ma_heartless", 0}, {"ma_enemy_of_all_life", 0}}},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        core->ui = std::make_unique<DamageUi>();
        // A fresh UI per case starts the counters at zero. The old object is destroyed by the
        // assignment, so the raw pointer must be fetched again before it is used.
        ui = static_cast<DamageUi*>(core->ui.get());
        data->current_unit = c.current;
        auto f = attacktest::folder("x", {});
        probe_attack_c a(c.owner, f.get());
        damage_result_s r;
        r.target = defender.client;
        r.damage = 4;
        r.new_count = 3;
        r.new_health = 6;
        // Keeps the blow to its statistics: no event is queued, whoever the dealer is.
        r.flags = DAMAGE_NO_FOLLOWUP;
        a.apply_damage(r, false, false);
        for (const auto& [key, value] : c.stats) {
            // A key with a slash is read from a group, so "units_stats/unit6" is "unit6" within
            // "units_stats"; a key without one is read at the top level.
            const std::size_t slash = key.find('/');
            const std::int32_t got = slash == std::string::npos
                                         ? ui->stat_get(key.c_str())
                                         : ui->stat_get_in(key.substr(0, slash).c_str(), key.substr(slash + 1).c_str());
            EXPECT_EQ(got, value) << key;
        }
    }
    // A killing blow counts the stack's remaining health; side 2 counts the
    // dead.
    core->ui = std::make_unique<DamageUi>();
    ui = static_cast<DamageUi*>(core->ui.get());
    // The cases above left the defender at 3 creatures, so the stack holds 24 health. The blow of
    // 500 must be counted as 24.
    block(defender).top_health = 4;  // 2 x 10 + 4
    damage_result_s r;
    r.target = defender.client;
    r.damage = 500;
    r.killed = 3;
    r.new_count = 0;
    r.flags = DAMAGE_NO_FOLLOWUP;
    probe_attack_c by_enemy(enemy.client, nullptr);
    by_enemy.apply_damage(r, false, false);
    EXPECT_EQ(ui->stat_get("ma_troubleseeker"), 24);
    EXPECT_EQ(ui->stat_get("ma_heartless"), 3);
    // The count is kept in the parameter block and in the client, and apply_damage must set both.
    EXPECT_EQ(block(defender).count, 0);
    EXPECT_EQ(defender.client->count, 0);
}

TEST_F(DamageTest, FloatingNumbersFollowTheSetting) {
    struct case_s {
        std::int32_t setting;
        std::uint32_t flags;
        std::vector<std::string> numbers;
    };
    // In the expected texts 17 is the damage and 3 the number killed. Setting 0 shows the damage,
    // 1 the dead, 2 both with the damage first, and an unlisted value such as 5 acts like 0.
    // DAMAGE_NO_NUMBER silences even setting 2.
    const case_s cases[] = {
        // (0x1 keeps the follow-up away.)
        {0, 0x0, {"17/1"}},          {1, 0x2, {"3/3"}},  {2, 0x0, {"17/1", "3/33"}},
        {2, DAMAGE_NO_NUMBER, {}}, {5, 0x0, {"17/1"}},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.setting);
        ui->form.numbers.clear();
        ui->setting = c.setting;
        damage_result_s r;
        r.target = defender.client;
        r.damage = 17;
        r.killed = 3;
        r.new_count = 1;
        r.new_health = 5;
        r.flags = c.flags | DAMAGE_NO_FOLLOWUP;
        attack->apply_damage(r, false, false);
        EXPECT_EQ(ui->form.numbers, c.numbers);
    }
}

TEST_F(DamageTest, FollowUpEvents) {
    // Stays usable after the move into the defender's list, because moving a unique_ptr doesn't
    // move the object it owns.
    probe_attack_c* answer_attack = nullptr;
    {
        auto f = attacktest::folder("answer", {});
        auto a = std::make_unique<probe_attack_c>(defender.client, f.get());
        answer_attack = a.get();
        block(defender).attacks.push_back(std::move(a));
        // No attack is selected, so a strike back first has to pick one. The expected index 0
        // below shows that it did.
        block(defender).current_attack = -1;
    }
    auto blow = [&](bool lives, std::uint32_t flags) {
        damage_result_s r;
        r.target = defender.client;
        r.damage = 3;
        r.new_count = lives ? 2 : 0;
        r.new_health = 4;
        r.flags = flags;
        return r;
    };
    struct case_s {
        const char* what;
        std::int32_t hitback, hit_counter, protect;
        bool lives, retaliate, counter;
        std::uint32_t flags;
        const char* event;  // null: none
        float start;
        std::int32_t counter_after;
    };
    // The clock is at 2.0. A strike back is queued as a command at 2.001. When a retaliation was
    // wanted but is refused, by a used-up hitback or by protection, the end of the move waits
    // until 2.1; a dead target or no wish gives 2.001. An ordinary answer raises the hit counter,
    // 4 to 5 for example, while a counter strike leaves it at 3 and ignores both hitback and
    // protection.
    const case_s cases[] = {
        {"strike back", 1, 0, 0, true, true, false, 0, "move_event_command_s", 2.001f, 1},
        {"hitback 1 used", 1, 1, 0, true, true, false, 0, "move_event_move_done_s", 2.1f, 1},
        {"hitback 2", 2, 4, 0, true, true, false, 0, "move_event_command_s", 2.001f, 5},
        {"protected", 2, 0, 1, true, true, false, 0, "move_event_move_done_s", 2.1f, 0},
        {"counter ignores protection", 0, 3, 1, true, true, true, 0, "move_event_command_s", 2.001f, 3},
        {"dead", 2, 0, 0, false, true, false, 0, "move_event_move_done_s", 2.001f, 0},
        {"no retaliation wish", 2, 0, 0, true, false, false, 0, "move_event_move_done_s", 2.001f, 0},
        {"no follow-up", 2, 0, 0, true, true, false, DAMAGE_NO_FOLLOWUP, nullptr, 0.0f, 0},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        port.events.clear();
        block(defender).params[PARAM_HITBACK].base = c.hitback;
        block(defender).hit_counter = c.hit_counter;
        block(attacker).params[PARAM_HITBACKPROTECT].base = c.protect;
        attack->apply_damage(blow(c.lives, c.flags), c.retaliate, c.counter);
        if (c.event == nullptr) {
            EXPECT_TRUE(port.events.empty());
            // Ends the case here, so counter_after has no effect in a row without an event.
            continue;
        }
        ASSERT_EQ(port.events.size(), 1u);
        EXPECT_STREQ(port.events[0]->class_name(), c.event);
        EXPECT_FLOAT_EQ(port.events[0]->start, c.start);
        EXPECT_EQ(block(defender).hit_counter, c.counter_after);
        if (auto* e = dynamic_cast<move_event_command_s*>(port.events[0].get())) {
            auto* move = dynamic_cast<cmd_server_arena_actor_move_c*>(e->command.get());
            ASSERT_NE(move, nullptr);
            // The roles are swapped: the defender now acts, for side 2, against the unit that hit
            // it.
            EXPECT_EQ(move->unit, defender.client);
            EXPECT_EQ(move->target, attacker.client);
            EXPECT_EQ(move->params.is_retaliation, 1);
            // A retaliation may not be answered in turn, or two units could go on striking each
            // other without end.
            EXPECT_EQ(move->params.allow_retaliation, 0);
            EXPECT_EQ(move->params.side, 2u);
            EXPECT_EQ(block(defender).current_attack, 0);  // the default attack was selected
            EXPECT_EQ(block(defender).current_attack_record(), answer_attack);
        }
    }
    // A later event pushes the follow-up behind it.
    port.events.clear();
    // An event already running until 5.0 is later than the clock, so the follow-up is placed 0.001
    // after it and not at 2.001.
    arena->running_events.push_back(std::make_unique<move_event_move_done_s>(5.0f, nullptr, nullptr));
    attack->apply_damage(blow(true, 0), false, false);
    ASSERT_EQ(port.events.size(), 1u);
    EXPECT_FLOAT_EQ(port.events[0]->start, 5.001f);
    arena->running_events.clear();
}

TEST_F(DamageTest, AnAnimationSequenceHoldsTheEventFiveSeconds) {
    port.events.clear();
    brain_run_anim_seq_c brain;
    // The sequence is recognised by the brain the target currently has, so it must be in place
    // before the blow.
    defender.client->brains = &brain;
    damage_result_s r;
    r.target = defender.client;
    r.damage = 3;
    r.new_count = 0;
    attack->apply_damage(r, false, false);
    ASSERT_EQ(port.events.size(), 1u);
    // 2.0 on the clock, plus 5 seconds for the sequence, plus the usual 0.001.
    EXPECT_FLOAT_EQ(port.events[0]->start, 7.001f);
    EXPECT_FLOAT_EQ(static_cast<arena_timed_event_s*>(port.events[0].get())->second_time, 7.001f);
    // The event goes first: the brain gives nothing back to a gone record.
    port.events.clear();
    // The brain is a local and ends with this test, while the client lives on into TearDown.
    defender.client->brains = nullptr;
}

// The pawn is built by hand, not with add_unit, because its hook comes from a definition handed
// over when the atom is created.
TEST_F(DamageTest, APawnAnswersThroughItsHitbackHook) {
    // The hook is the function its definition's "scripts" name.
    script("hits = 0 function trap_hitback() hits = hits + 1 return false end");
    servlib::storage_folder_c definition("def");
    auto* scripts = new servlib::storage_folder_c("scripts");
    scripts->add(new servlib::storage_str_c("pl_hitback", "trap_hitback"));
    definition.add(scripts);
    atom_create_params_s params;
    params.uid = 60;
    params.definition = &definition;
    worldtest::test_atom_c atom(params, CELL_ATOM_PAWN);
    atom.set_location(arena.get());
    client_pawn_c pawn(&atom);
    arena_actor_logic_params_s pawn_block(&pawn);
    // A hitback of 2 makes the pawn willing to answer, so the hook is reached. Its side must
    // differ from the attacker's as well.
    pawn_block.params[PARAM_HITBACK].base = 2;
    pawn_block.count = 1;
    pawn.logic_params = &pawn_block;
    pawn.side = 2;
    cell(8)->atom = &atom;
    damage_result_s r;
    r.target = &pawn;
    r.damage = 1;
    r.new_count = 1;
    r.new_health = 9;
    attack->apply_damage(r, true, false);
    ASSERT_EQ(port.events.size(), 1u);
    EXPECT_STREQ(port.events[0]->class_name(), "move_event_command_s");
    lua_State* state = session->lua.GetLuaStateMachine();
    lua_getglobal(state, "hits");
    // The hook ran exactly once, and the command above was queued although it returned false.
    EXPECT_EQ(lua_tointeger(state, -1), 1);
    lua_pop(state, 1);
    // Whatever the hook answers, the pawn has acted.
    EXPECT_NE(pawn.flags & CLIENT_FLAG_ACTED, 0u);
    // Cell and arena would otherwise keep pointers to locals that are about to be destroyed.
    // TearDown doesn't know this atom.
    cell(8)->atom = nullptr;
    atom.set_location(nullptr);
}

TEST_F(DamageTest, AKnockOutTellsTheDealerAndTheBlockDropsWhatDamageEnds) {
    script("kos = 0 last = -1 function on_knockout(n, t, time) kos = kos + 1 last = n end");
    const auto global = [&](const char* name) {
        lua_State* state = session->lua.GetLuaStateMachine();
        lua_getglobal(state, name);
        const auto n = lua_tonumber(state, -1);
        lua_pop(state, 1);
        return n;
    };
    // The counts are running totals, because kos isn't reset between rows: a surviving stack adds
    // nothing, and each of the two kills adds one.
    struct case_s {
        std::int32_t new_count;
        double knockouts;  // "on_knockout" calls so far
    } cases[] = {{2, 0}, {0, 1}, {0, 2}};
    for (const case_s& c : cases) {
        posthit_entry_s marked;
        marked.function = "gone";
        // The mark is what makes apply_damage drop the entry, and a blow that leaves survivors is
        // enough. The list is filled anew for each row so that this is tested every time.
        marked.removal_mark = 1;
        posthit_entry_s kept;
        kept.function = "kept";
        block(defender).slave_hits = {marked, kept};
        damage_result_s r;
        r.target = defender.client;
        r.damage = 3;
        r.new_count = c.new_count;
        r.new_health = c.new_count > 0 ? 4 : 0;
        r.flags = DAMAGE_NO_FOLLOWUP;
        attack->apply_damage(r, false, false);
        EXPECT_EQ(global("kos"), c.knockouts) << c.new_count;
        ASSERT_EQ(block(defender).slave_hits.size(), 1u);  // the marked entry ends with the blow
        EXPECT_EQ(block(defender).slave_hits[0].function, "kept");
    }
    EXPECT_EQ(global("last"), 2);  // the dealer's count of knock-outs
    EXPECT_EQ(block(attacker).knockouts, 2);
    // A blow without a dealer knocks out in nobody's name.
    auto f = attacktest::folder("ownerless", {});
    probe_attack_c ownerless(nullptr, f.get());
    damage_result_s r;
    r.target = defender.client;
    r.flags = DAMAGE_NO_FOLLOWUP;
    ownerless.apply_damage(r, false, false);
    // Still 2: without an owner there is no unit to count the knock-out for, and the script isn't
    // called.
    EXPECT_EQ(global("kos"), 2);
}

TEST_F(DamageTest, InstantKillReportsImmortalUnits) {
    // A cleared 0x20 bit marks the unit as immortal here. That only leads to a report: the result
    // is still filled as a full kill, 3 * 10 = 30 damage.
    block(defender).unit_flags &= ~0x20u;
    damage_result_s r;
    attack->fill_instant_kill(r, defender.client);
    EXPECT_TRUE(warned_with("Instant kill of immortal arena actor: unit7"));
    EXPECT_EQ(r.damage, 30);
    EXPECT_EQ(r.killed, 3);
    EXPECT_EQ(r.new_count, 0);
    EXPECT_EQ(r.new_health, 0);
    // The first report has to be removed, or the check for silence below would find it.
    worldtest::warnings().clear();
    block(defender).unit_flags |= 0x20u;
    attack->fill_instant_kill(r, defender.client);
    EXPECT_FALSE(warned_with("Instant kill"));
}

// ---- commands -----------------------------------------------------------------------------------

class CommandTest : public DamageTest {
protected:
    // A chain of probes on the attacker, acting only for cells that name them.
    std::vector<probe_attack_c*> attacker_chain(int n) {
        std::vector<probe_attack_c*> out;
        for (int i = 0; i < n; ++i) {
            auto f = attacktest::folder(("c" + std::to_string(i)).c_str(), {});
            auto a = std::make_unique<probe_attack_c>(attacker.client, f.get());
            // A probe acts only where the cell's cell_attack is that probe, so executed tells
            // which attack the command chose.
            a->acts_only_for_own_cells = true;
            out.push_back(a.get());
            // The unit owns the attacks. The pointers returned are valid until its list is cleared
            // or the block is destroyed.
            block(attacker).attacks.push_back(std::move(a));
        }
        // Links each attack to the one after it, so a chain of 3 gets two links and the last has
        // no successor. Index 0 is selected and serves as the head.
        for (int i = 0; i + 1 < n; ++i) out[static_cast<std::size_t>(i)]->set_next(out[static_cast<std::size_t>(i) + 1]);
        block(attacker).current_attack = 0;
        return out;
    }
    static void set_bits(servlib::buf_granula_c& bits, std::uint8_t value) {
        bits.clear();
        bits.append(&value, 1);
    }
};

TEST_F(CommandTest, ARetaliationAimsAtItsTargetWithTheFirstAcceptingAttack) {
    std::vector<probe_attack_c*> c = attacker_chain(3);
    set_bits(block(defender).features, 0x1);
    set_bits(c[0]->nfeatures, 0x1);  // excludes the defender
    set_bits(c[1]->features, 0x2);   // asks for a feature it lacks
    attack_selection_s none;
    // The selection is empty and only the target is given, so the command itself must turn the
    // defender into cell 7. The first two attacks refuse its features, which leaves the third.
    cmd_server_arena_actor_move_c move(attacker.client, 1, none, false, true, false, defender.client);
    EXPECT_EQ(ModuleLogicServer_c::instance()->execute_command(&move), 0);
    EXPECT_EQ(move.params.selection.count, 1);
    EXPECT_EQ(move.params.selection.cells[0], cell(7));
    EXPECT_EQ(cell(7)->cell_attack, c[2]);
    EXPECT_EQ(c[2]->executed, 1);
    EXPECT_EQ(move.params.arena, arena.get());
    // The hook gets the id of the acting unit's cell, 6, not that of the target.
    EXPECT_EQ(ui->calls, (std::vector<std::string>{"beforeatk(6)"}));
    EXPECT_EQ(ui->form.log, (std::vector<std::int32_t>{0}));

    // An empty cell keeps the head.
    attack_selection_s empty_cell;
    empty_cell.cells[0] = cell(9);
    empty_cell.count = 1;
    // A wrong attack is entered on purpose: finding c[0] afterwards proves that the command wrote
    // the cell and didn't merely leave it.
    cell(9)->cell_attack = c[2];
    cmd_server_arena_actor_move_c at_nothing(attacker.client, 1, empty_cell, false, true, false, nullptr);
    at_nothing.execute();
    EXPECT_EQ(cell(9)->cell_attack, c[0]);
    EXPECT_EQ(at_nothing.result, 0);  // the head acts for its cell
}

TEST_F(CommandTest, ARetaliationPassesOverAttacksWhoseConditionsRefuseTheTarget) {
    // The defender is "unit7". A first attack that accepts "somebody" is passed over, and the
    // second answers if it accepts "unit7". If it wants "nobody", the third answers, as it has no
    // conditions. An attack without conditions accepts at once, so the last row stops at index 0.
    struct case_s {
        const char* first;   // the unit names the first attack's conditions accept (null: none)
        const char* second;
        int answering;       // index of the attack that answers
    } cases[] = {{"somebody", "unit7", 1}, {"somebody", "nobody", 2}, {"unit7", nullptr, 0}, {nullptr, nullptr, 0}};
    for (const case_s& k : cases) {
        // Destroys the previous chain together with its conditions. Pointers from the last round
        // are invalid from here.
        block(attacker).attacks.clear();
        std::vector<probe_attack_c*> c = attacker_chain(3);
        const char* accepted[] = {k.first, k.second};
        for (int i = 0; i < 2; ++i) {
            if (accepted[i] == nullptr) continue;
            auto f = attacktest::folder("conditions", {{"unit", accepted[i]}});
            c[static_cast<std::size_t>(i)]->conditions = std::make_unique<cl_filter_c>();
            c[static_cast<std::size_t>(i)]->conditions->load(*f);
        }
        attack_selection_s none;
        cmd_server_arena_actor_move_c move(attacker.client, 1, none, false, true, false, defender.client);
        move.execute();
        EXPECT_EQ(cell(7)->cell_attack, c[static_cast<std::size_t>(k.answering)])
            << (k.first ? k.first : "-") << " " << (k.second ? k.second : "-");
    }
}

TEST_F(CommandTest, AMoveThatDoesNotActLeavesOnlyTheActionMark) {
    std::vector<probe_attack_c*> c = attacker_chain(2);
    attack_selection_s sel;
    sel.cells[0] = cell(9);
    sel.count = 1;
    // With no attack named on the cell, neither probe will act, which is how the test gets a move
    // without effect.
    cell(9)->cell_attack = nullptr;
    cmd_server_arena_actor_move_c move(attacker.client, 1, sel, true, false, false, nullptr);
    move.execute();
    // 4 is the result when nothing acted; a move that acted gives 0.
    EXPECT_EQ(move.result, 4);
    EXPECT_EQ(attacker.client->values.get_int("was_action"), 1);
    EXPECT_TRUE(ui->form.log.empty());
    // The second attack was still asked, so the head declining doesn't end the walk along the
    // chain.
    EXPECT_EQ(c[1]->executed, 1);
}

TEST_F(CommandTest, TheAfterActionScriptSkipsTheUnitsOwnCell) {
    script("after = 0 function after_act() after = after + 1 return true end");
    attacker.client->after_action_script = "after_act";
    std::vector<probe_attack_c*> c = attacker_chain(1);
    auto runs = [&] {
        lua_State* state = session->lua.GetLuaStateMachine();
        lua_getglobal(state, "after");
        const auto n = lua_tointeger(state, -1);
        lua_pop(state, 1);
        return n;
    };
    // Cell 6 is the attacker's own and 7 the defender's. Both moves act and give 0, so the single
    // script run can't be explained by a move that failed.
    for (int id : {6, 7}) {
        attack_selection_s sel;
        sel.cells[0] = cell(id);
        sel.count = 1;
        cell(id)->cell_attack = c[0];
        cmd_server_arena_actor_move_c move(attacker.client, 1, sel, true, false, false, nullptr);
        move.execute();
        EXPECT_EQ(move.result, 0);
    }
    EXPECT_EQ(runs(), 1);  // only for the defender's cell
}

TEST_F(CommandTest, MagicLogsAndCallsItsHookOnlyWhenItActed) {
    script("used = 0 function on_use_arena_magic() used = used + 1 end");
    auto f = attacktest::folder("spell", {});
    probe_attack_c spell(nullptr, f.get(), "spell");
    spell.acts_only_for_own_cells = true;
    attack_execute_params_s params;
    params.arena = arena.get();
    params.selection.cells[0] = cell(3);
    params.selection.count = 1;
    // Starts without an attack so that the command has to enter the spell itself. As the probe
    // acts only for its own cells, a result of 0 proves that this happened before it ran.
    cell(3)->cell_attack = nullptr;
    cmd_server_run_arena_magic_c magic(attacker.client, &spell, params);
    magic.execute();  // every selected cell names the spell first
    EXPECT_EQ(magic.result, 0);
    EXPECT_EQ(ui->form.log, (std::vector<std::int32_t>{1}));
    // Lifts the limit to own cells, so that the refusal below comes from acts alone.
    spell.acts_only_for_own_cells = false;
    spell.acts = false;
    cmd_server_run_arena_magic_c idle(attacker.client, &spell, params);
    idle.execute();
    EXPECT_EQ(idle.result, 4);
    // Unchanged from the first cast: the idle one added neither a log entry nor, as checked below,
    // a hook call.
    EXPECT_EQ(ui->form.log, (std::vector<std::int32_t>{1}));
    lua_State* state = session->lua.GetLuaStateMachine();
    lua_getglobal(state, "used");
    EXPECT_EQ(lua_tointeger(state, -1), 1);
    lua_pop(state, 1);

    cmd_server_run_arena_spirit_c by_spirit(attacker.client, &spell, params);
    spell.acts = true;
    by_spirit.execute();
    // The spirit command logs kind 2 where magic logs kind 1, with the same spell and parameters.
    EXPECT_EQ(ui->form.log, (std::vector<std::int32_t>{1, 2}));
}

TEST_F(CommandTest, ADamageCommandForAGoneTargetStillEndsTheMove) {
    damage_result_s r;
    r.target = defender.client;
    r.damage = 2;
    r.new_count = 3;
    r.new_health = 8;
    auto command = std::make_unique<cmd_server_arena_actor_damage_c>(attack.get(), r, false, false, false);
    move_event_command_s event(1.0f, std::move(command));
    // Runs the command, which sets the stack's health to 8 and queues one follow-up on the port.
    event.execute(arena.get());
    EXPECT_EQ(block(defender).top_health, 8);
    ASSERT_EQ(port.events.size(), 1u);
    port.events.clear();
    EXPECT_EQ(event.command, nullptr);  // run once and deleted
    event.execute(arena.get());
    // The command is gone after the first run, so a second run only warns and deals no second
    // blow.
    EXPECT_TRUE(warned_with("something bad"));

    // The attack is gone before the blow lands.
    block(defender).top_health = 10;
    auto gone = std::make_unique<probe_attack_c>(attacker.client, nullptr);
    // The command is made while the attack still exists and must notice its end by itself. The
    // blow is then skipped, so health stays at 10, but the move is still closed; otherwise the
    // battle would wait for it.
    cmd_server_arena_actor_damage_c late(gone.get(), r, false, false, false);
    gone.reset();
    late.execute();
    EXPECT_EQ(block(defender).top_health, 10);
    ASSERT_EQ(port.events.size(), 1u);
    EXPECT_STREQ(port.events[0]->class_name(), "move_event_move_done_s");
    port.events.clear();
    r.flags = DAMAGE_NO_FOLLOWUP;
    // Not even the end of the move is queued when the result asks for no follow-up.
    cmd_server_arena_actor_damage_c quiet(nullptr, r, false, false, false);
    quiet.execute();
    EXPECT_TRUE(port.events.empty());
}

// ---- Lua hand-overs ---------------------------------------------------------------------------

class AttackLuaTest : public DamageTest {
protected:
    chessboard_cell_array_c path_of(std::initializer_list<int> ids) {
        chessboard_cell_array_c out;
        for (int id : ids) out.push_back(cell(id));
        return out;
    }
    static std::vector<int> ids(const chessboard_cell_array_c& list) {
        std::vector<int> out;
        for (chesscell_c* c : list) out.push_back(c->id);
        return out;
    }
    attack_execute_params_s params() {
        attack_execute_params_s p;
        p.arena = arena.get();
        p.side = 1;
        return p;
    }
};

TEST_F(AttackLuaTest, FixpathReplacesThePathWithTheIdsItAnswers) {
    // The script sees the path as {cell, id, dir} and the two flags.
    script(R"(
        function seen(path, a, b)
          local out = {}
          for i, e in ipairs(path) do
            out[#out + 1] = e.id .. ':' .. tostring(e.dir) .. ':' .. type(e.cell)
          end
          last = table.concat(out, ' ') .. ' ' .. tostring(a) .. tostring(b)
          return {9, 8}
        end
        function one() return {4} end
        function text() return '3,4' end
        function unknown() return {1, 2, 999, 3} end
        function mixed() return {'2', true, 3} end
        function broken() error('bad path') end)");
    // Cells 6 and 7 are neighbours, 7 and 19 are not. That gives the three forms of dir the script
    // can see.
    chessboard_cell_array_c path = path_of({6, 7, 19});
    EXPECT_TRUE(attack->run_fixpath("seen", params(), path, true, false));
    EXPECT_EQ(ids(path), (std::vector<int>{9, 8}));
    lua_State* state = session->lua.GetLuaStateMachine();
    lua_getglobal(state, "last");
    // The direction is looked up on the board, so the test doesn't depend on how neighbours are
    // numbered.
    const int to_7 = [&] {
        for (int d = 0; d < 6; ++d)
            if (cell(6)->neighbour(d) == cell(7)) return d;
        return -1;
    }();
    // dir leads to the next cell of the path: a direction for 6 to 7, -1 where the next cell isn't
    // adjacent, and nil for the last cell, which has no next.
    EXPECT_EQ(std::string(lua_tostring(state, -1)),
              "6:" + std::to_string(to_7) + ":userdata 7:-1:userdata 19:nil:userdata truefalse");
    lua_pop(state, 1);

    struct case_s {
        const char* script;
        bool replaced;
        std::vector<int> path;
    };
    // A single id or a text isn't accepted as a path, and a missing or empty name leaves it as it
    // was. Reading stops at the first unknown id, so {1, 2, 999, 3} becomes {1, 2}. Elements are
    // converted to numbers: '2' counts as 2 and true as 1.
    const case_s cases[] = {
        {"one", false, {6, 7}},          {"text", false, {6, 7}},   {"unknown", true, {1, 2}},
        {"mixed", true, {2, 1, 3}},      {"missing", false, {6, 7}}, {"", false, {6, 7}},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.script);
        chessboard_cell_array_c p = path_of({6, 7});
        EXPECT_EQ(attack->run_fixpath(c.script, params(), p, false, true), c.replaced);
        EXPECT_EQ(ids(p), c.path);
        EXPECT_EQ(lua_gettop(state), 0);
    }
    worldtest::warnings().clear();
    chessboard_cell_array_c p = path_of({6, 7});
    EXPECT_FALSE(attack->run_fixpath("broken", params(), p, false, false));
    EXPECT_TRUE(warned_with("Error executing lua function 'broken':"));
    EXPECT_TRUE(warned_with("bad path"));
    EXPECT_EQ(lua_gettop(state), 0);
    // The attack is pushed as context for the script and has to be popped after an error too, or
    // later scripts would find a stale one on top.
    EXPECT_EQ(session->lua.depth(lua_context_e::ATTACK), 0u);
}

TEST_F(AttackLuaTest, FixavcellsReportsAFailedScript) {
    script("calls = 0 function good() calls = calls + 1 return true end "
           "function nobool() return 1 end function bad() error('x') end");
    attack_cell_query_s query;
    chessboard_cell_array_c available;
    query.available = &available;
    query.battle_data = data.get();
    attack->run_fixavcells("good", query, nullptr);
    EXPECT_FALSE(warned_with("tragical"));
    attack->run_fixavcells("", query, nullptr);
    // A result that isn't a boolean, an error and a missing function all lead to the same report,
    // which names the owner and the script.
    for (const char* name : {"nobool", "bad", "absent"}) {
        worldtest::warnings().clear();
        DAchtungRecentTexts().clear();
        attack->run_fixavcells(name, query, nullptr);
        EXPECT_TRUE(warned_with(std::string("script execution tragical error: unit6, ") + name)) << name;
    }
    // Without an owner, the report has no unit name and goes straight to the script's name.
    probe_attack_c spell(nullptr, nullptr, "spell");
    spell.run_fixavcells("bad", query, nullptr);
    EXPECT_TRUE(warned_with("script execution tragical error: bad"));
    EXPECT_EQ(session->lua.depth(lua_context_e::ATTACK), 0u);
    EXPECT_EQ(session->lua.depth(lua_context_e::LOGIC), 0u);
    lua_State* state = session->lua.GetLuaStateMachine();
    lua_getglobal(state, "calls");
    // Just the one call made by name: the empty name reached no function.
    EXPECT_EQ(lua_tointeger(state, -1), 1);
    lua_pop(state, 1);
}

}  // namespace
