// A small battle for the computer player's tests: a board of rows x columns
// cells, the battle data with the player's side (1) and the enemy's (4),
// units standing on cells with probe attacks whose cells the test names, a
// Lua state for the scripts, and a game UI that records the turn calls
// ("defense(cell)", "pass(cell)"), its message boxes and the screen's
// logic event. Warnings and error records are collected as text.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_api.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_belligerent.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/arena_port.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_hollow.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/actor.h"
#include "game/logic/lua_funcset.h"
#include "tests/game/arena/attack_fixture.h"
#include "tests/game/arena/board_fixture.h"

namespace aitest {

using attacktest::probe_attack_c;

// The function-local static in an inline function gives every test file in the program the same
// list, and it grows until flush_reports clears it.
inline std::vector<std::string>& reports() {
    static std::vector<std::string> texts;
    return texts;
}
// Copies the text into a string, so the caller's buffer need not outlive the call. SetUp registers
// this as a warning callback and TearDown removes it.
inline void keep_report(const char* text) { reports().emplace_back(text); }
inline bool reported(const std::string& text) {
    for (const std::string& r : reports())
        if (r == text) return true;
    return false;
}
// Used when a report ends in variable text such as a Lua error message. A report shorter than the
// prefix does not match, and an empty prefix matches as soon as one report exists.
inline bool reported_prefix(const std::string& text) {
    for (const std::string& r : reports())
        if (r.compare(0, text.size(), text) == 0) return true;
    return false;
}

// The Lua state is a member, so replacing the session in make_battle also discards every global
// that earlier scripts defined.
class AiSession final : public session_port_c {
public:
    lua_funcset_c* lua_state() override { return &lua; }
    game_location_c* current_location() const override { return location; }
    const hero_list_c* hero_list() const override { return &heroes; }
    lua_funcset_c lua;
    // Borrowed from the fixture's arena, which make_battle stores here before it hands the session
    // to the core.
    game_location_c* location = nullptr;
    hero_list_c heroes;
};

// A menu ability the test form hands out: its parameters folder holds the
// one integer given (none for an empty key).
// An atom holding a battle client, as a spirit menu hands over its spirit.
inline std::unique_ptr<atom_c> atom_holding(std::unique_ptr<client_base_c> client) {
    std::unique_ptr<atom_c> atom = std::make_unique<atom_hollow_c>(atom_create_params_s{});
    atom->set_client(std::move(client));
    return atom;
}

struct ai_menu_entry_s {
    std::string name;
    std::string key;
    std::int32_t value = 0;
    bool unavailable = false;
};

// Answers from fields the test presets and records what it was asked, so a test can steer the code
// through the form and then check the calls.
class AiForm final : public arena_form_port_c {
public:
    void set_info_hint(const char16_t*) override {}
    float spirit_rest(const char*) override { return 0.0f; }
    void clear_action_mode() override { ++cleared; }
    // The code is recorded whatever event_sent says, so refused events can be checked too.
    bool send_logic_event(std::int32_t code, bool) override {
        events.push_back(code);
        return event_sent;
    }
    // Returns the preset cursor without limiting it to count; a test that needs a valid step must
    // set cursor itself.
    std::int32_t next_target_step(std::int32_t count) override {
        step_counts.push_back(count);
        return cursor;
    }
    void rebuild_spell_list() override { ++spell_list_rebuilds; }
    bool spirit_menu_abilities(const char* spirit, bool use_ui_definitions, std::vector<arena_menu_ability_s>& out,
                               std::unique_ptr<atom_c>* atom) override {
        // Logged before the lookup, so a request for an unknown spirit also leaves a trace: "wolf"
        // with UI definitions becomes "wolf/1", without them "wolf/0".
        menu_calls.push_back(std::string(spirit) + (use_ui_definitions ? "/1" : "/0"));
        const auto it = spirit_menus.find(spirit);
        if (it == spirit_menus.end()) return false;
        copy_menu(it->second, out);
        // Ownership moves to the caller, so one preset atom serves one successful call; a second
        // call hands out null unless the test sets spirit_atom again.
        if (atom != nullptr) *atom = std::move(spirit_atom);
        return true;
    }
    bool pet_menu_abilities(std::vector<arena_menu_ability_s>& out) override {
        if (!has_pet_menu) return false;
        copy_menu(pet_menu, out);
        return true;
    }
    void show_cast_effect(const char* control) override { cast_effects.emplace_back(control); }
    // Appends to out without clearing it, so entries the caller already holds stay in front.
    static void copy_menu(const std::vector<ai_menu_entry_s>& from, std::vector<arena_menu_ability_s>& out) {
        for (const ai_menu_entry_s& e : from) {
            arena_menu_ability_s a;
            a.name = e.name;
            a.params = std::make_unique<servlib::storage_folder_c>("params");
            if (!e.key.empty()) a.params->add(new servlib::storage_int_c(e.key.c_str(), e.value));
            a.unavailable = e.unavailable;
            out.push_back(std::move(a));
        }
    }
    int spell_list_rebuilds = 0;
    std::map<std::string, std::vector<ai_menu_entry_s>> spirit_menus;
    std::unique_ptr<atom_c> spirit_atom;  // the spirit menu's atom, its client the spirit
    std::vector<std::string> menu_calls;
    bool has_pet_menu = false;
    std::vector<ai_menu_entry_s> pet_menu;
    std::vector<std::string> cast_effects;
    int cleared = 0;
    bool event_sent = false;
    std::vector<std::int32_t> events;
    std::vector<std::int32_t> step_counts;
    std::int32_t cursor = 77;
};

class AiUi final : public game_ui_port_c {
public:
    arena_form_port_c* get_arena_form() override { return &form; }
    std::span<const std::string> resistance_names() const override { return types; }
    // Only the two calls that end a unit's turn are kept: gcall("defense", "2") adds "defense(2)".
    // Other events are dropped, and every call returns an empty string.
    std::string gcall(const char* event, const char* text) override {
        const std::string name(event);
        if (name == "defense" || name == "pass") calls.push_back(name + "(" + text + ")");
        return {};
    }
    // The listeners are taken by value and destroyed on return without being called, so no button
    // press is ever simulated. A box is stored as kind|text|flags.
    void message_box(const char* kind, const char16_t* text, std::uint32_t pause_flags,
                     std::unique_ptr<gui_listener_c>, std::unique_ptr<gui_listener_c>, const char*, bool,
                     bool) override {
        std::string narrow;
        // A null text yields an empty string. Each UTF-16 unit is cut to one char, so only ASCII
        // texts compare reliably.
        for (const char16_t* p = text; p != nullptr && *p != 0; ++p) narrow += static_cast<char>(*p);
        boxes.push_back(std::string(kind) + "|" + narrow + "|" + std::to_string(pause_flags));
    }
    AiForm form;
    // The same single name that SetUp writes to the "resistances" setting and add_attack uses for
    // its damage; keep the three in step.
    std::vector<std::string> types{"physical"};
    std::vector<std::string> calls;
    std::vector<std::string> boxes;
};

// Every "arenaselect" entry exists: marks are kept by name.
class AiPort final : public arena_port_c {
public:
    bool get_arenaselect_entry(const char* name, servlib::str_c& effect, float& height) override {
        effect = servlib::str_c(name);
        height = 0.0f;
        return true;
    }
    void* spawn_scene_fx(const char*, const float*, bool, bool) override {
        // The handle is just a counter dressed as a pointer: the first is 1, so it is never null
        // and successive effects differ. It must not be dereferenced.
        return reinterpret_cast<void*>(static_cast<std::uintptr_t>(++next));
    }
    void stop_scene_fx(void*) override { ++stopped; }
    int next = 0;
    int stopped = 0;
};

// Plain borrowed pointers to one unit's parts. They are valid until the next make_battle or
// drop_battle, so units must be added again after either.
struct ai_unit_s {
    atom_c* atom = nullptr;
    client_chesspiece_c* client = nullptr;
    arena_actor_logic_params_s* block = nullptr;
};

class AiTest : public boardtest::board_test_c {
public:
    using board_test_c::cell;

protected:
    void SetUp() override {
        board_test_c::SetUp();
        game_config().config_table().set_par(u"resistances", u"physical");
        GAchtungEnable(true);
        flush_reports();
        // Registered after the flush, so the filler texts sent there do not reach the list during
        // set-up.
        WarningCallbacks().Add(&keep_report);
        arena_screen_state() = arena_screen_state_s{};
        arena_turn_effect_unit() = nullptr;
        set_arena_port(&port);
        auto made_ui = std::make_unique<AiUi>();
        // The raw pointer is taken before ownership moves to the core, so tests can still read the
        // recorded calls.
        ui = made_ui.get();
        core->ui = std::move(made_ui);
        SetGameUiExists(true);
    }
    // Undoes SetUp while the core still exists: the callback goes first, the battle is dropped
    // before the session, and the port is unset because it is a member of this fixture.
    void TearDown() override {
        WarningCallbacks().Remove(&keep_report);
        arena_screen_state() = arena_screen_state_s{};
        arena_turn_effect_unit() = nullptr;
        drop_battle();
        core->session.reset();
        SetGameUiExists(false);
        core->ui.reset();
        set_arena_port(nullptr);
        game_config().config_table().clear();
        board_test_c::TearDown();
    }
    // Takes the battle apart from its users down to what they use: units leave the arena before it
    // is destroyed, the lists of executed attacks and running events are emptied before blocks_
    // frees the attacks, and the blocks go before the atoms whose clients they were built on. The
    // null checks let it run before the first battle is made.
    void drop_battle() {
        for (atom_c* a : placed_) a->set_location(nullptr);
        placed_.clear();
        if (data) data->executed_attacks.clear();
        if (arena) arena->running_events.clear();
        blocks_.clear();
        atoms.clear();
        arena.reset();
        data.reset();
    }

public:
    // GAchtung and DAchtung drop a text among their last 16: distinct ones
    // go first, then the collected texts are forgotten.
    static void flush_reports() {
        // The counter runs on across tests, so filler texts never repeat: the first flush sends 1
        // to 16, the second 17 to 32. A repeated text could be dropped and would then push nothing
        // out.
        static int flushes = 0;
        for (int i = 0; i < 16; ++i) GAchtung("computer player test %d", ++flushes);
        DAchtungRecentTexts().clear();
        // Comes last because the filler texts are themselves collected once keep_report is
        // registered.
        reports().clear();
    }
    // A fresh battle on a board of that size.
    void make_battle(int rows, int columns) {
        // Everything from the previous battle goes, Lua state included, so add units, attacks and
        // scripts after this call, not before. build must set up a new arena, since drop_battle
        // released the old one and the lines below use it.
        drop_battle();
        core->session.reset();
        boardtest::grid_s g;
        g.rows = rows;
        g.columns = columns;
        build(g);
        data = std::make_unique<location_arena_data_c>(nullptr, "ai0");
        arena->location_data = data.get();
        data->location = arena.get();
        arena->adscript = "apply_damage";
        for (std::uint32_t id : {1u, 4u}) data->add_belligerent(id, side_hostility_mask(id))->data = data.get();
        auto made = std::make_unique<AiSession>();
        session = made.get();
        session->location = arena.get();
        core->session = std::move(made);
        // Scripts use library functions such as tostring, table.concat and error. A failed
        // assertion here leaves only make_battle; the test itself goes on.
        ASSERT_TRUE(session->lua.OpenStdLibs());
    }

    // A stack of the side standing on the cell (none for a negative id), of
    // pass level 0 or 3 (a level-3 unit blocks every walk).
    ai_unit_s add_unit(const char* name, std::uint32_t side, int cell_id, std::uint32_t level = 0) {
        ai_unit_s u;
        u.atom = atoms.make(CELL_ATOM_CHESSPIECE, level, side);
        u.atom->set_location(arena.get());
        u.atom->set_name(servlib::str_c(name));
        placed_.push_back(u.atom);
        u.client = static_cast<client_chesspiece_c*>(u.atom->client());
        u.client->set_belligerent(side);
        auto block = std::make_unique<arena_actor_logic_params_s>(u.client);
        // Parameters start at zero, so a test only sets those it is about, as TablesOfTheSituation
        // does with PARAM_DISSPEC.
        for (std::int32_t i = 0; i < PARAM_COUNT; ++i) block->params[i].base = 0;
        block->params[PARAM_HEALTH].base = 10;
        block->params[PARAM_SPEED].base = 3;
        block->top_health = 10;
        block->count = 5;
        block->initial_count = 5;
        block->movement_left = 3;
        // The raw pointers stay valid after the block moves into blocks_, because growing the
        // vector moves the owning pointers and not the block itself.
        u.block = block.get();
        u.client->logic_params = block.get();
        u.client->count = 5;
        blocks_.push_back(std::move(block));
        // With a negative id the unit is still listed in the battle and its side, but no cell
        // refers to it.
        if (cell_id >= 0) cell(cell_id)->atom = u.atom;
        data->units.push_back(u.client);
        data->get_belligerent(side)->add_unit(u.client);
        return u;
    }

    // A probe attack of the unit offering the cells (ids), with flags added
    // and removed; a new attack leads its group and is a base attack until
    // told otherwise.
    probe_attack_c* add_attack(const ai_unit_s& u, const char* name, std::vector<int> cells, std::uint32_t add = 0,
                               std::uint32_t remove = 0) {
        auto folder = attacktest::folder(name, {});
        attacktest::add_damage(*folder, {{"physical", "1"}});
        auto attack = std::make_unique<probe_attack_c>(u.client, folder.get());
        attack->name = name;
        attack->cells = std::move(cells);
        attack->acts = true;
        // Removal is applied last, so a flag in both add and remove ends up cleared. Passing
        // ATTACK_BASE_ATTACK as remove makes an attack that is not a base one.
        attack->flags = (attack->flags | ATTACK_CHAIN_HEAD | add) & ~remove;
        probe_attack_c* raw = attack.get();
        // The order of add_attack calls fixes the index: the first attack added is index 0, which
        // the ChosenAttack cases rely on.
        u.block->attacks.push_back(std::move(attack));
        return raw;
    }
    // The unit acts now (head of the round queue, the others after it).
    void make_current(const ai_unit_s& u, std::vector<ai_unit_s> others = {}) {
        // The queue is rebuilt from scratch, so units not passed here are not in it. In
        // SolverAnswers, queueing another unit behind the current one is what makes passing
        // possible.
        data->round_queue.clear();
        data->round_queue.push_back(u.client);
        for (const ai_unit_s& o : others) data->round_queue.push_back(o.client);
    }

    void script(const std::string& source) {
        lua_State* L = session->lua.GetLuaStateMachine();
        const int failed = luaL_dostring(L, source.c_str());
        // The message is copied before the pop, since Lua may free the string once it leaves the
        // stack. Popping before the assertion keeps the stack balanced on failure as well.
        const std::string message = failed != 0 && lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
        if (failed != 0) lua_pop(L, 1);
        ASSERT_EQ(failed, 0) << message;
    }
    double lua_number(const char* global) {
        lua_State* L = session->lua.GetLuaStateMachine();
        lua_getglobal(L, global);
        // A missing or non-numeric global gives NaN, which equals nothing, so an EXPECT_EQ on it
        // fails instead of matching a default. Numeric strings count as numbers in Lua's check.
        const double v = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : std::nan("");
        lua_pop(L, 1);
        return v;
    }
    // An unset global reads as "nil", a number as its text, and a table or function as an empty
    // string. Booleans and nil need their own branches because lua_isstring accepts only strings
    // and numbers.
    std::string lua_text(const char* global) {
        lua_State* L = session->lua.GetLuaStateMachine();
        lua_getglobal(L, global);
        std::string v;
        if (lua_isboolean(L, -1))
            v = lua_toboolean(L, -1) ? "true" : "false";
        else if (lua_isnil(L, -1))
            v = "nil";
        else if (lua_isstring(L, -1))
            v = lua_tostring(L, -1);
        lua_pop(L, 1);
        return v;
    }

    AiPort port;
    // Borrowed from the core, which owns both objects: ui lasts for the whole test, while session
    // is replaced by each make_battle.
    AiUi* ui = nullptr;
    AiSession* session = nullptr;
    std::unique_ptr<location_arena_data_c> data;
    // Owns the units' parameter blocks and, through them, their attacks; the clients hold only raw
    // pointers to the blocks.
    std::vector<std::unique_ptr<arena_actor_logic_params_s>> blocks_;
    // Atoms that add_unit put into the arena, kept so that drop_battle can detach each one before
    // the arena goes.
    std::vector<atom_c*> placed_;
};

}  // namespace aitest
