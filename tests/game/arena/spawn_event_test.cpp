/*
 * Runs the arena's spawn, box-taking and throw events one at a time in a started battle and checks
 * what they leave in the arena, on the cells, in the Lua contexts and in the server's messages. A
 * test registers a class definition, builds an atom from it, hands the atom to an event and calls
 * execute on the arena. Spawn and throw events own their atom until it is placed, so the tests
 * take a raw pointer before the move and check through it afterwards. Cells hold plain pointers,
 * so an occupant set by hand has to be cleared before the test frees it.
 */
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/qvt/lua/lua_api.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_attack_events.h"
#include "game/arena/arena_spawn_event.h"
#include "game/arena/arena_walk_events.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom_animated.h"
#include "game/atoms/atom_box.h"
#include "game/atoms/atom_throwable.h"
#include "game/atoms/client_map_objects.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/logic/lua_funcset.h"
#include "game/core/achtung.h"
#include "tests/game/arena/attack_fixture.h"
#include "tests/game/arena/battle_fixture.h"
#include "tests/engine/qvt/kernel/expect_fatal.h"

namespace {

// A spawned figure of any kind that tells when it is destroyed and started.
class spawnev_figure_c final : public atom_animated_c {
public:
    spawnev_figure_c(const atom_create_params_s& params, std::uint32_t kind, bool* gone_in)
        : atom_animated_c(params, false), gone(gone_in) {
        // The kind is set after the base is built, since the base constructor does not take it.
        // The tests use 0 for a plain figure and 13 for one that the spawn event treats as a pawn.
        kind_ = kind;
    }
    // Reports through the caller's bool, which must therefore outlive the figure; null means
    // nobody is listening.
    ~spawnev_figure_c() override {
        if (gone != nullptr) *gone = true;
    }
    void takt(float, bool) override {}
    void update_info() override {}
    // The flags are stored plus one so that 0 can mean "not started": start(0) leaves 1, and
    // start(4) would leave 5.
    void start(std::uint32_t flags_in) override { started = static_cast<int>(flags_in) + 1; }
    bool play_animation(const char*, bool, bool) override { return false; }
    bool* gone = nullptr;
    int started = 0;
};

class SpawnEvent : public battletest::battle_test_c {
protected:
    // Calls the board set-up by its qualified name and then starts the battle itself, so that the
    // battle gets this effects port and the script name given here.
    void SetUp() override {
        board_test_c::SetUp();
        start_battle(arena_effects_port(), "s0");
        GAchtungEnable(true);
        // Both report lists are emptied after the battle has started, so a later contains() can
        // match only what the test itself provoked.
        DAchtungRecentTexts().clear();
        GAchtungRecentTexts().clear();
    }
    void TearDown() override { end_battle(placed_); }

    // A class registered under the name: "scripts" and "arena_params" keys.
    servlib::storage_folder_c* define(const char* name, std::vector<std::pair<const char*, const char*>> scripts,
                                      std::vector<std::pair<const char*, const char*>> params) {
        // The unique_ptr holds the definition while it is filled; the folders added to it with
        // plain new belong to it from then on.
        auto definition = std::make_unique<servlib::storage_folder_c>(name);
        // An empty "main" is given to all classes made here. The throw test adds its speed and
        // scale to this folder, or removes it to provoke the fatal error.
        definition->add(new servlib::storage_folder_c("main"));
        auto* s = new servlib::storage_folder_c("scripts");
        for (const auto& [k, v] : scripts) s->add(new servlib::storage_str_c(k, v));
        definition->add(s);
        // Added even when there are no params, because spawning a pawn whose class lacks this
        // folder is fatal.
        auto* p = new servlib::storage_folder_c("arena_params");
        for (const auto& [k, v] : params) p->add(new servlib::storage_str_c(k, v));
        definition->add(p);
        // Taken before release() hands the definition to core->atoms. The caller may still read or
        // extend the folder through this pointer but must not delete it.
        servlib::storage_folder_c* out = definition.get();
        core->atoms.insert_owned(name, definition.release());
        return out;
    }
    // A figure of the class, not yet anywhere; a pawn with a pawn client.
    std::unique_ptr<spawnev_figure_c> figure(const char* name, servlib::storage_folder_c* definition,
                                             std::uint32_t kind, bool with_client, bool* gone) {
        // The definition is passed on its own, apart from the name, so a test can give an atom a
        // name that differs from its class.
        atom_create_params_s p;
        p.uid = next_uid_++;
        p.definition = definition;
        auto made = std::make_unique<spawnev_figure_c>(p, kind, gone);
        made->set_name(servlib::str_c(name));
        // The client is built with a plain pointer back to the figure and is then owned by that
        // same figure. Leaving it out gives the pawn that the server cannot take.
        if (with_client) made->set_client(std::make_unique<client_pawn_c>(made.get()));
        return made;
    }
    // A transform standing at the cell's centre.
    static void at_cell(float out[16], const chesscell_c* c) {
        // No rotation and a scale of 1, with the position in elements 12 to 14. The first test
        // reads element 12 back to compare it with the x of the cell's centre.
        const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, c->centre[0], c->centre[1], c->centre[2], 1};
        std::memcpy(out, m, sizeof m);
    }
    // A box of the class and name, not yet anywhere.
    std::unique_ptr<atom_box_c> box_of(servlib::storage_folder_c* definition, const char* name) {
        // Unlike figure(), this sets no client; the box tests rely on the box having one once it
        // is constructed.
        atom_create_params_s p;
        p.uid = next_uid_++;
        p.definition = definition;
        auto made = std::make_unique<atom_box_c>(p);
        made->set_name(servlib::str_c(name));
        return made;
    }

    std::unique_ptr<lu_storage_c> units_ = std::make_unique<lu_storage_c>();  // outlives the arena's atoms
    std::vector<std::unique_ptr<atom_c>> placed_;  // atoms the test keeps (none placed by events)
    // Figures, boxes and missiles all draw from this counter, so atoms of one test have different
    // uids and find_atom cannot mix them up.
    std::uint32_t next_uid_ = 300;
};

}  // namespace

// The last argument of the spawn event asks for placing only where the cell is occupied. The test
// covers the flag on an empty cell, the flag on a held cell, no flag on an empty cell, and an
// event destroyed without being run.
TEST_F(SpawnEvent, OccupiedOnlyDeletesTheAtomOnAnEmptyCellAndPlacesItOnAHeldOne) {
    servlib::storage_folder_c* def = define("stone", {}, {});
    float m[16];
    at_cell(m, cell(2));
    bool gone = false;
    auto stone = figure("stone", def, 0, false, &gone);
    // Copied now because the figure is destroyed inside execute, and the lookup below still needs
    // its uid.
    const std::uint32_t uid = stone->uid();
    move_event_spawnatom_s empty(0.0f, m, std::move(stone), true);
    empty.execute(arena.get());
    EXPECT_TRUE(gone);
    EXPECT_EQ(empty.atom, nullptr);
    EXPECT_EQ(arena->find_atom(uid), nullptr);
    EXPECT_TRUE(arena->spawned_atoms.empty());

    // The same on a held cell (and without the flag on an empty one): placed,
    // listed and started with 0; the event lets go of it.
    auto holder = figure("stone", def, 0, false, nullptr);
    // The cell gets a bare pointer while holder keeps ownership, which is why the cell is reset
    // after the loop.
    cell(2)->atom = holder.get();
    // The first pass uses the flag on cell 2, which holder occupies; the second drops the flag and
    // uses cell 5, where nothing stands.
    for (bool only : {true, false}) {
        bool placed_gone = false;
        auto other = figure("stone", def, 0, false, &placed_gone);
        // The unique_ptr is moved into the event below, so the checks need this second pointer. It
        // stays valid because the arena keeps a placed figure.
        spawnev_figure_c* seen = other.get();
        at_cell(m, cell(only ? 2 : 5));
        move_event_spawnatom_s event(0.0f, m, std::move(other), only);
        event.execute(arena.get());
        EXPECT_FALSE(placed_gone) << only;
        EXPECT_EQ(event.atom, nullptr) << only;
        EXPECT_EQ(arena->find_atom(seen->uid()), seen) << only;
        EXPECT_EQ(seen->location(), arena.get()) << only;
        // 1 means start was called with flags 0, since the figure stores the flags plus one.
        EXPECT_EQ(seen->started, 1) << only;
        ASSERT_FALSE(arena->spawned_atoms.empty());
        EXPECT_EQ(arena->spawned_atoms.back(), seen) << only;
        EXPECT_EQ(seen->get_matrix()[12], cell(only ? 2 : 5)->centre[0]) << only;
    }
    // The holder is freed when the test body ends, before TearDown runs, so the cell must not
    // still point to it.
    cell(2)->atom = nullptr;
    // An event never run deletes its atom.
    bool unrun_gone = false;
    {
        // The inner scope destroys the event without execute having been called, and the figure it
        // owns has to go with it.
        move_event_spawnatom_s unrun(0.0f, m, figure("stone", def, 0, false, &unrun_gone), false);
    }
    EXPECT_TRUE(unrun_gone);
}

TEST_F(SpawnEvent, APawnSpawnRunsItsSpawnHookAndAnAlignedOneTakesItsCell) {
    // The hook counts its calls in a Lua global that is read back after the event, so a result of
    // 1 proves that it ran exactly once.
    ASSERT_EQ(luaL_dostring(session->lua.GetLuaStateMachine(), "spawned = 0 function trap_spawn() spawned = spawned + 1 return true end"), 0);
    servlib::storage_folder_c* def = define("trap", {{"pl_onspawn", "trap_spawn"}}, {{"chessboard_aligned", "1"}});
    // A plain figure that only serves as the cell's occupant. It is reused on cell 4 in the second
    // half, so the aligned spawn must not destroy it.
    auto corpse_free = figure("stone", def, 0, false, nullptr);
    cell(3)->atom = corpse_free.get();  // the aligned pawn takes the cell from it
    float m[16];
    at_cell(m, cell(3));
    auto trap = figure("trap", def, 13, true, nullptr);
    spawnev_figure_c* seen = trap.get();
    move_event_spawnatom_s event(0.0f, m, std::move(trap), false);
    event.execute(arena.get());
    EXPECT_EQ(lua_int("spawned"), 1);
    EXPECT_NE(seen->flags & ATOM_ON_BOARD, 0u);
    // The former occupant is dropped from the cell, and the pawn is not stored in its place; that
    // the pawn is aligned shows in ATOM_ON_BOARD.
    EXPECT_EQ(cell(3)->atom, nullptr);
    EXPECT_EQ(arena->find_atom(seen->uid()), seen);
    EXPECT_EQ(seen->started, 1);
    ASSERT_EQ(arena->spawned_atoms.size(), 1u);
    EXPECT_EQ(arena->spawned_atoms[0], seen);

    // Not aligned: the cell's atom stays, the pawn is not board-aligned; a
    // failing hook is reported and the pawn stays.
    ASSERT_EQ(luaL_dostring(session->lua.GetLuaStateMachine(), "function trap_spawn() error('no') end"), 0);
    // Names the same hook function, which has just been redefined to raise an error, but has no
    // "chessboard_aligned" key. One spawn thus covers both the unaligned pawn and the failing
    // hook.
    servlib::storage_folder_c* loose = define("loose", {{"pl_onspawn", "trap_spawn"}}, {});
    cell(4)->atom = corpse_free.get();
    at_cell(m, cell(4));
    auto free_pawn = figure("loose", loose, 13, true, nullptr);
    spawnev_figure_c* free_seen = free_pawn.get();
    move_event_spawnatom_s unaligned(0.0f, m, std::move(free_pawn), false);
    unaligned.execute(arena.get());
    EXPECT_EQ(cell(4)->atom, corpse_free.get());
    EXPECT_EQ(free_seen->flags & ATOM_ON_BOARD, 0u);
    EXPECT_TRUE(GAchtungRecentTexts().contains("[pl_onspawn] LUA function execution failed: trap_spawn"));
    // The earlier trap and this pawn: the failed hook does not keep the pawn off the list.
    EXPECT_EQ(arena->spawned_atoms.size(), 2u);
    // Cleared before corpse_free goes out of scope and frees the figure.
    cell(4)->atom = nullptr;
}

// A pawn of kind 13 without a client cannot be added to the server. The event reports it by name,
// takes it out of the arena again and neither starts nor lists it.
TEST_F(SpawnEvent, APawnTheServerCannotTakeIsReportedAndRemoved) {
    servlib::storage_folder_c* def = define("ghost", {}, {});
    float m[16];
    at_cell(m, cell(1));
    auto ghost = figure("ghost", def, 13, false, nullptr);  // no client to add
    spawnev_figure_c* seen = ghost.get();
    move_event_spawnatom_s event(0.0f, m, std::move(ghost), false);
    event.execute(arena.get());
    EXPECT_TRUE(DAchtungRecentTexts().contains("pawn not added to server: ghost"));
    // The removed figure can still be read here because dead atoms stay in memory until they are
    // flushed; the checks through seen must therefore come before flush_dead_atoms.
    EXPECT_NE(seen->flags & ATOM_REMOVED, 0u);
    EXPECT_EQ(seen->location(), nullptr);
    EXPECT_EQ(seen->started, 0);
    EXPECT_TRUE(arena->spawned_atoms.empty());
    arena->flush_dead_atoms();
}

TEST_F(SpawnEvent, APawnClassWithoutArenaParamsIsFatal) {
    // Built by hand because define() adds "arena_params" to whatever it makes.
    auto definition = std::make_unique<servlib::storage_folder_c>("bare");
    definition->add(new servlib::storage_folder_c("main"));
    servlib::storage_folder_c* def = definition.get();
    core->atoms.insert_owned("bare", definition.release());
    float m[16];
    at_cell(m, cell(0));
    move_event_spawnatom_s event(0.0f, m, figure("bare", def, 13, true, nullptr), false);
    fataltest::expect_fatal("a pawn class without arena_params", [&] { event.execute(arena.get()); },
                            "Folder not found: arena_params");
}

namespace {

// What the pretaken script saw of the contexts.
struct spawnev_seen_s {
    int calls = 0;
    atom_c* atom = nullptr;
    void* attack = nullptr;
};
// Kept at namespace scope because a function registered with Lua is a plain function pointer and
// cannot capture the test's locals.
spawnev_seen_s g_spawnev_seen;
lua_funcset_c* g_spawnev_lua = nullptr;

// Called from inside the script, which is the one moment when the contexts are filled. It copies
// the tops of the atom and attack contexts for the test to check after the event has emptied them;
// returning 0 tells Lua that there are no results.
int spawnev_probe(lua_State*) {
    ++g_spawnev_seen.calls;
    lua_atom_record_s* top = g_spawnev_lua->top_atom();
    g_spawnev_seen.atom = top != nullptr ? top->atom : nullptr;
    g_spawnev_seen.attack = g_spawnev_lua->top_ptr(lua_context_e::ATTACK);
    return 0;
}

}  // namespace

// Three takes cover the choices: a self-destroying pseudobox taken by the computer, a lasting one
// taken by the hero, and an ordinary chest taken by the computer, for which the script must not
// run.
TEST_F(SpawnEvent, TakingABoxRunsThePseudoboxScriptAndOpensOrHandsItOver) {
    lua_State* L = session->lua.GetLuaStateMachine();
    // Must be set before the event runs, because the probe uses this pointer without checking it.
    g_spawnev_lua = &session->lua;
    g_spawnev_seen = {};
    lua_register(L, "spawnev_probe", &spawnev_probe);
    ASSERT_EQ(luaL_dostring(L, "function pseudobox_pretaken(u) spawnev_probe() return true end"), 0);
    servlib::storage_folder_c* def = define("pseudobox_gold", {}, {});
    // The test keeps this figure, and the figure owns the client that taker points to, so it has
    // to live through all the cases.
    auto taker_atom = figure("trap", def, 13, true, nullptr);
    auto* taker = static_cast<client_arena_actor_c*>(taker_atom->client());
    taker->side = 1;

    struct case_s {
        const char* name;
        bool context_bit;
        bool by_hero;
        bool self_destruct;
    };
    for (const case_s& c : {case_s{"pseudobox_gold", true, false, true}, case_s{"pseudobox_gold", false, true, false},
                            case_s{"chest", true, false, false}}) {
        SCOPED_TRACE(std::string(c.name) + (c.by_hero ? " hero" : " computer"));
        // Reset for each case, so the expected call count is 1 or 0 and not a running total.
        g_spawnev_seen = {};
        auto box_made = box_of(def, c.name);
        atom_box_c* box = box_made.get();
        // Bit 0x8 decides whether the script sees the box as the current atom: with it the probe
        // finds the box, without it the atom context is empty.
        box->flags = c.context_bit ? box->flags | 0x8u : box->flags & ~0x8u;
        auto* box_client = dynamic_cast<client_box_c*>(box->client());
        ASSERT_NE(box_client, nullptr);
        // Set or cleared explicitly so that the case does not depend on the flags a new box client
        // starts with.
        if (c.self_destruct) box_client->flags |= CLIENT_BOX_SELF_DESTRUCT;
        else box_client->flags &= ~CLIENT_BOX_SELF_DESTRUCT;
        // The arena takes over the box here, and the event is given only a plain pointer to it.
        arena->insert_atom(box_made.release(), nullptr);
        cell(5)->atom = box;
        move_event_takebox_s take(0.0f, box, c.by_hero, taker);
        take.execute(arena.get());
        // The box's name decides, not its class: all three boxes share the "pseudobox_gold"
        // definition, yet "chest" fails this comparison of the first nine characters and its
        // script is not run.
        const bool pseudo = std::strncmp(c.name, "pseudobox", 9) == 0;
        EXPECT_EQ(g_spawnev_seen.calls, pseudo ? 1 : 0);
        if (pseudo) {
            EXPECT_EQ(g_spawnev_seen.atom, c.context_bit ? box : nullptr);
            EXPECT_NE(g_spawnev_seen.attack, nullptr);
        }
        // Whatever the event pushed for the script must be popped again, also when no script ran;
        // a leftover entry would be seen by the next script.
        EXPECT_EQ(session->lua.depth(lua_context_e::ATOM), 0u);
        EXPECT_EQ(session->lua.depth(lua_context_e::ATTACK), 0u);
        // The computer's take opens the box and marks it; the hero's does not.
        EXPECT_EQ((box->flags & ATOM_BOX_TAKEN_ON_ARENA) != 0, !c.by_hero);
        // A self-destroying box leaves the board; any other stays on it.
        EXPECT_EQ(cell(5)->atom, c.self_destruct ? nullptr : box);
        // Cleared before the box is removed and flushed, so the next case does not find a freed
        // box on cell 5.
        cell(5)->atom = nullptr;
        arena->remove_atom(box, true);
        arena->flush_dead_atoms();
    }
    // The global is set to nil before the pointer is dropped, so no later script can reach the
    // probe while it has no funcset to read.
    lua_pushnil(L);
    lua_setglobal(L, "spawnev_probe");
    g_spawnev_lua = nullptr;
}

TEST_F(SpawnEvent, ASpawnedBoxGetsAUnitOfItsTemplateWhenThereIsOne) {
    lu_storage_c& units = *units_;
    // The session borrows the fixture's store; the pointer is taken back at the end of the test,
    // before the store is destroyed.
    session->unit_store = &units;
    servlib::storage_folder_c* def = define("chest", {}, {});
    auto made_of_template = [&] {
        int n = 0;
        // Counts the units whose name begins with the template's name and an "@". The template
        // itself has no "@" and is left out, so one spawned box gives exactly 1.
        for (std::uint32_t i = 0; i < units.count(); ++i)
            n += std::string(units.at(i)->name().c_str()).rfind("box_temp_arena11@", 0) == 0;
        return n;
    };
    float m[16];
    // The case without a template has to come first, because the template stays in the store once
    // inserted.
    for (bool with_template : {false, true}) {
        SCOPED_TRACE(with_template ? "template" : "none");
        if (with_template) {
            auto model = std::make_unique<logic_unit_c>(&units, "box_temp_arena11");
            model->set_flags(logic_unit_c::kTemplate);
            units.insert_unit(std::move(model));
        }
        auto box_made = box_of(def, "chest");
        atom_box_c* box = box_made.get();
        // Each pass uses its own cell, as the first box is still on the board during the second.
        at_cell(m, cell(with_template ? 4 : 3));
        move_event_spawnatom_s event(0.0f, m, std::move(box_made), false);
        event.execute(arena.get());
        EXPECT_EQ(event.atom, nullptr);
        EXPECT_NE(box->flags & ATOM_ON_BOARD, 0u);
        EXPECT_EQ(arena->find_atom(box->uid()), box);
        ASSERT_FALSE(arena->spawned_atoms.empty());
        EXPECT_EQ(arena->spawned_atoms.back(), box);
        EXPECT_EQ(made_of_template(), with_template ? 1 : 0);
    }
    session->unit_store = nullptr;
}

TEST_F(SpawnEvent, ABoxTakenByTheHeroTellsItsUnitTaken) {
    // Both units live on the stack, so the session and the box client must let go of them before
    // the test ends.
    logic_unit_c hero_unit(units_.get(), "hero");
    logic_unit_c box_unit(units_.get(), "box7");
    servlib::storage_folder_c* def = define("chest", {}, {});
    auto taker_atom = figure("trap", def, 13, true, nullptr);
    auto* taker = static_cast<client_arena_actor_c*>(taker_atom->client());
    ModuleLogicServer_c* server = ModuleLogicServer_c::instance();
    server->clear_messages();
    for (bool has_hero : {false, true}) {
        SCOPED_TRACE(has_hero ? "hero" : "no hero");
        session->hero = has_hero ? &hero_unit : nullptr;
        auto box_made = box_of(def, "chest");
        atom_box_c* box = box_made.get();
        static_cast<client_c*>(box->client())->unit = &box_unit;
        arena->insert_atom(box_made.release(), nullptr);
        // Messages are counted as a difference, because those of an earlier pass may still be
        // queued.
        const std::uint32_t before = server->messages().queued(server->messages().current());
        move_event_takebox_s take(0.0f, box, true, taker);
        take.execute(arena.get());
        EXPECT_EQ(server->messages().queued(server->messages().current()), before + (has_hero ? 1u : 0u));
        if (has_hero) {
            // "TAKEN" to the box's unit, from the hero's.
            servlib::storage_folder_c queue("q");
            // The queue is written out as a folder with one child folder per message. New messages
            // come last, so the last child is the one this take sent.
            server->messages().save_queue(server->messages().current(), queue);
            ASSERT_GT(queue.count(), 0u);
            const auto* message = static_cast<const servlib::storage_folder_c*>(queue.get(queue.count() - 1));
            EXPECT_STREQ(message->get_str("msg").c_str(), "TAKEN");
            EXPECT_STREQ(message->get_str("tlu").c_str(), "box7");
            EXPECT_STREQ(message->get_str("slu").c_str(), "hero");
        }
        EXPECT_EQ(box->flags & ATOM_BOX_TAKEN_ON_ARENA, 0u);  // the hero's take leaves the box to its unit
        // The unit belongs to the test, so it is unhooked before the box and its client are
        // destroyed.
        static_cast<client_c*>(box->client())->unit = nullptr;
        arena->remove_atom(box, true);
        arena->flush_dead_atoms();
    }
    server->clear_messages();
    session->hero = nullptr;
}

// A thrown missile flies from its start with its class's "spawnscale" (1
// without one) and joins the arena; a class without "main" stops the game
// and the missile goes with the event (the sanitizer sees a leak).
TEST_F(SpawnEvent, AThrowFliesWithTheClasssSpawnScaleAndAClassWithoutMainIsFatal) {
    struct case_s {
        const char* name;
        bool main;
        float spawnscale;  // 0: none given
        float scale;
    } cases[] = {
        {"axe", true, 2.5f, 2.5f},
        {"stone", true, 0.0f, 1.0f},
    };
    // The two points differ only in x, so the distance is 7 - 1 = 6. That is the expected
    // remaining flight right after the event, when the missile has not moved yet.
    const float from[4] = {1.0f, 2.0f, 3.0f, 1.0f};
    const float to[4] = {7.0f, 2.0f, 3.0f, 1.0f};
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        servlib::storage_folder_c* def = define(c.name, {}, {});
        def->find_folder("main")->add(new servlib::storage_float_c("speed", 4.0f));
        // A value of 0 leaves the key out altogether, which is how the "stone" row reaches the
        // default scale of 1.
        if (c.spawnscale > 0.0f) def->find_folder("main")->add(new servlib::storage_float_c("spawnscale", c.spawnscale));
        atom_create_params_s p;
        p.uid = next_uid_++;
        p.definition = def;
        auto missile = std::make_unique<atom_throwable_c>(p);
        atom_throwable_c* flying = missile.get();
        move_event_throw_s event(0.0f, std::move(missile), 1.5f, from, to);
        event.execute(arena.get());
        EXPECT_EQ(event.missile, nullptr);
        EXPECT_EQ(arena->find_atom(p.uid), flying);
        EXPECT_EQ(flying->location(), arena.get());
        EXPECT_TRUE(flying->flying());
        EXPECT_FLOAT_EQ(flying->scale(), c.scale);
        EXPECT_FLOAT_EQ(flying->arc, 1.5f);
        EXPECT_FLOAT_EQ(flying->remaining, 6.0f);
        float at[4];
        flying->get_position(at);
        EXPECT_FLOAT_EQ(at[0], 1.0f);
        EXPECT_FLOAT_EQ(at[2], 3.0f);
    }

    servlib::storage_folder_c* bare = define("pebble", {}, {});
    // define() adds "main" to the classes it makes, so it has to be taken out again to get the
    // faulty class.
    bare->remove("main");
    atom_create_params_s p;
    p.uid = next_uid_++;
    p.definition = bare;
    move_event_throw_s event(0.0f, std::make_unique<atom_throwable_c>(p), 1.0f, from, to);
    fataltest::expect_fatal("no main", [&] { event.execute(arena.get()); }, "Folder not found: main");
    EXPECT_NE(event.missile, nullptr);  // never placed
    EXPECT_EQ(arena->find_atom(p.uid), nullptr);
}
