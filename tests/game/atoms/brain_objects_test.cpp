// The idle brains of castles, multistate objects and battle units, and the
// dead, victory and emotion brains: scripts with their context stacks, the
// "idle" fallback, suspension, the battle data's emotion, the factory rows.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/servlib/memory/hook.h"
#include "game/atoms/arena_port.h"
#include "game/atoms/atom.h"
#include "game/atoms/brain_objects.h"
#include "game/atoms/client.h"
#include "game/core/game_ui_port.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/logic/lua_funcset.h"
#include "tests/game/atoms/atom_fixture.h"
#include "tests/game/atoms/client_fixture.h"
#include "tests/game/location/world_fixture.h"

namespace {

// Scripts call the Lua function "probe", which copies the tops of the context stacks into g_probe,
// so a test can see what a brain pushed while its script ran. SetUp puts this session, with its
// Lua state and unit registry, into the core and makes the board double the arena port. make_atom
// then builds a recording atom with a client, set_brain starts a brain on it, and on_event drives
// it further. The tests compare the recorded animations, states and probe values, and check that
// the context stacks are empty again afterwards.
class objects_session_c final : public session_port_c {
public:
    lua_funcset_c* lua_state() override { return &lua; }
    lu_storage_c* units() override { return &registry; }
    lua_funcset_c lua;
    lu_storage_c registry;
};

// An atom that records the animations and states it is asked for.
class objects_atom_c final : public worldtest::test_atom_c {
public:
    using worldtest::test_atom_c::test_atom_c;
    bool is_animated() override { return animated; }
    // The suffix tells a kept animation from a restarted one: plain "idle" means it was asked to
    // begin anew. The answer is true for every name, so a brain never sees a missing animation
    // here.
    bool play_animation(const char* name, bool keep_if_same, bool) override {
        played.push_back(std::string(name) + (keep_if_same ? "(kept)" : ""));
        return true;
    }
    // A "!" marks an instant change, so a plain "default" also proves that the change was not
    // instant.
    void set_state(const char* state, bool instant) override {
        states.push_back(std::string(state) + (instant ? "!" : ""));
    }
    bool animated = true;
    std::vector<std::string> played;
    std::vector<std::string> states;
};

class objects_battle_data_c final : public servlib::hook_target_c {};

class objects_attack_c final : public arena_attack_context_c {
public:
    // The address serves as an identity: the double notes it and the probe compares what it finds
    // on the Attack stack.
    void* record() override { return &word; }
    int word = 0;
};

// A board double: battle data made on demand, emotions answered as told.
class objects_arena_c final : public arena_port_c {
public:
    // Without create the answer is null until something has been made. Once made, the same object
    // is returned until a test resets it, so pointers to it can be compared.
    servlib::hook_target_c* battle_data(game_location_c*, bool create) override {
        if (!data && create) data = std::make_unique<objects_battle_data_c>();
        return data.get();
    }
    // The event is logged before the answer is given, so a refused emotion counts as asked too.
    bool play_pet_emotion(servlib::hook_target_c* on, std::int32_t event) override {
        emotions.push_back(event);
        EXPECT_EQ(on, data.get());
        return emotion_answer;
    }
    // The caller owns the returned context. The double keeps just the record's address, which may
    // outlive the record, so compare it and do not read through it.
    std::unique_ptr<arena_attack_context_c> idle_attack_context(client_c* client,
                                                                servlib::hook_target_c* on) override {
        EXPECT_EQ(on, data.get());
        auto made = std::make_unique<objects_attack_c>();
        last_attack_client = client;
        last_attack_record = made->record();
        return made;
    }
    std::unique_ptr<objects_battle_data_c> data;
    std::vector<std::int32_t> emotions;
    bool emotion_answer = false;
    client_c* last_attack_client = nullptr;
    void* last_attack_record = nullptr;
};

// What the scripts saw: the top records of the Atom, Logic and Attack
// stacks when the probe ran.
struct objects_probe_s {
    int calls = 0;
    atom_c* atom = nullptr;
    // Kept beside the pointer because a null logic could mean an empty stack or a record without a
    // unit; the depth tells the two apart.
    std::size_t logic_depth = 0;
    logic_unit_c* logic = nullptr;
    void* attack = nullptr;
};
// Global because a plain Lua C function gets no fixture pointer. SetUp clears it so that counts do
// not leak from one test into the next.
objects_probe_s g_probe;

// Reads the stacks during the script, the moment when the brain's records are on them. Empty Atom
// and Logic stacks give null instead of a crash, and the 0 returned tells Lua that there are no
// results.
int objects_probe(lua_State* state) {
    lua_funcset_c* set = lua_funcset_c::of(state);
    ++g_probe.calls;
    g_probe.atom = set->top_atom() != nullptr ? set->top_atom()->atom : nullptr;
    g_probe.logic_depth = set->depth(lua_context_e::LOGIC);
    g_probe.logic = set->top_logic() != nullptr ? set->top_logic()->current : nullptr;
    g_probe.attack = set->top_ptr(lua_context_e::ATTACK);
    return 0;
}

class BrainObjectsTest : public worldtest::WorldTest {
protected:
    void SetUp() override {
        worldtest::WorldTest::SetUp();
        g_probe = {};
        brain_objects_install();
        auto made = std::make_unique<objects_session_c>();
        // Taken before the move, which leaves made empty; the core owns the session from then on.
        session = made.get();
        core->session = std::move(made);
        session->lua.init();
        lua_register(session->lua.GetLuaStateMachine(), "probe", &objects_probe);
        // broken_fn probes before it raises its error, so the failure comes after the contexts
        // were pushed and tests whether they are popped on that path too.
        run_lua("function idle_fn() probe() end function broken_fn() probe() error('boom') end");
        set_arena_port(&arena);
    }
    void TearDown() override {
        // The location was given a bare pointer, so the atom has to leave it before it is
        // destroyed.
        if (atom) location.remove_atom(atom.get(), false);
        atom.reset();
        // The arena double is a member of the fixture and dies with it, so the port must not keep
        // pointing there. The UI flag is global as well: left on, it would spoil the test that
        // runs without a UI.
        set_arena_port(nullptr);
        SetGameUiExists(false);
        core->session.reset();
        worldtest::WorldTest::TearDown();
    }
    // An atom with a client; script names the "idle" script ("": none).
    void make_atom(const char* script, std::uint32_t kind) {
        servlib::storage_folder_c* main = nullptr;
        definition = worldtest::make_definition("thing", "castle", &main);
        // A null script leaves the definition without a "scripts" folder, which is the case the
        // fallback tests need.
        if (script != nullptr) {
            auto* scripts = new servlib::storage_folder_c("scripts");
            scripts->add(new servlib::storage_str_c("idle", servlib::str_c(script)));
            definition->add(scripts);
        }
        atom_create_params_s params;
        params.location = &location;
        // The same uid that the tests give to the logic units they bind to this client.
        params.uid = 9;
        params.definition = definition.get();
        // This destroys the atom of an earlier call, so a test calling make_atom twice must first
        // remove the old one from the location.
        atom = std::make_unique<objects_atom_c>(params, kind);
        atom->set_name("thing");
        // A marker: it shows whether a brain cleared the field at its start or left it alone.
        atom->spr = servlib::str_c("left over");
        location.add_atom(atom.get(), nullptr);
        client = new client_c(atom.get());
        // The atom owns the client now; the raw pointer is good until the atom is replaced or
        // reset.
        atom->set_client(std::unique_ptr<client_base_c>(client));
    }
    void run_lua(const char* source) {
        lua_State* state = session->lua.GetLuaStateMachine();
        // A failed ASSERT leaves this helper but not the calling test, which goes on with the
        // function undefined.
        ASSERT_EQ(luaL_loadbuffer(state, source, std::strlen(source), "=test"), 0);
        ASSERT_EQ(lua_pcall(state, 0, 0, 0), 0) << lua_tostring(state, -1);
    }
    void expect_stacks_empty() {
        EXPECT_EQ(session->lua.depth(lua_context_e::ATOM), 0u);
        EXPECT_EQ(session->lua.depth(lua_context_e::LOGIC), 0u);
        EXPECT_EQ(session->lua.depth(lua_context_e::ATTACK), 0u);
    }

    objects_session_c* session = nullptr;
    objects_arena_c arena;
    worldtest::test_location_c location;
    std::unique_ptr<servlib::storage_folder_c> definition;
    std::unique_ptr<objects_atom_c> atom;
    client_c* client = nullptr;
};

TEST_F(BrainObjectsTest, CastleRunsItsIdleScriptWithTheAtomOnly) {
    make_atom("idle_fn", 5);
    // The unit is bound on purpose: without one, a Logic depth of 0 would not show that the castle
    // leaves it out.
    logic_unit_c* unit = clienttest::add_map_unit(session->registry, "castle_unit", "", 9);
    client->bind_unit(unit);
    ASSERT_TRUE(client->set_brain(new brain_castle_c(), false));
    EXPECT_EQ(g_probe.calls, 1);  // started: it acts at once
    EXPECT_EQ(g_probe.atom, atom.get());
    EXPECT_EQ(g_probe.logic_depth, 0u);  // no Logic context for a castle
    EXPECT_EQ(std::string(atom->spr.c_str()), "");
    client->brains->on_event(BRAIN_EVENT_ACT, -1);
    EXPECT_EQ(g_probe.calls, 2);
    // The script took the place of the fallback, so no "idle" animation was asked for.
    EXPECT_TRUE(atom->played.empty());
    expect_stacks_empty();
}

TEST_F(BrainObjectsTest, IdleBrainsWithoutAScriptPlayIdleFromItsStart) {
    struct idle_case_s {
        const char* name;
        // A maker instead of a ready brain, since the client takes over the brain it is given and
        // each row needs its own.
        brain_c* (*make)();
    };
    const idle_case_s cases[] = {
        {"castle", []() -> brain_c* { return new brain_castle_c(); }},
        {"multistate", []() -> brain_c* { return new brain_multistate_c(); }},
    };
    for (const idle_case_s& c : cases) {
        SCOPED_TRACE(c.name);
        // Null in the first round. In the second, the castle's atom must be out of the location
        // before make_atom destroys it.
        if (atom) location.remove_atom(atom.get(), false);
        make_atom(nullptr, 5);
        ASSERT_TRUE(client->set_brain(c.make(), false));
        EXPECT_TRUE(atom->played.empty());  // nothing at the start
        EXPECT_EQ(std::string(atom->spr.c_str()), "left over");
        client->brains->on_event(BRAIN_EVENT_ACT, -1);
        // One play without "(kept)": the act event restarts the animation, and the start added
        // none.
        EXPECT_EQ(atom->played, std::vector<std::string>{"idle"});
        EXPECT_EQ(g_probe.calls, 0);
    }
}

TEST_F(BrainObjectsTest, FailedScriptsAreReportedWithTheBrainsText) {
    make_atom("broken_fn", 5);
    ASSERT_TRUE(client->set_brain(new brain_castle_c(), false));
    // The castle reports under the text "brain_map_actor_idle", not under its class name. A script
    // error does not make set_brain fail.
    EXPECT_TRUE(warned_with("brain_map_actor_idle: LUA function execution failed: broken_fn"));
    expect_stacks_empty();

    location.remove_atom(atom.get(), false);
    make_atom("broken_fn", 7);
    ASSERT_TRUE(client->set_brain(new brain_multistate_c(), false));
    EXPECT_TRUE(warned_with("brain_multistate_c: LUA function execution failed: broken_fn"));
    expect_stacks_empty();
}

TEST_F(BrainObjectsTest, MultistateRunsWithItsUnitAndTakesTheDefaultState) {
    make_atom("idle_fn", 7);
    logic_unit_c* unit = clienttest::add_map_unit(session->registry, "ms_unit", "", 9);
    client->bind_unit(unit);
    ASSERT_TRUE(client->set_brain(new brain_multistate_c(), false));
    EXPECT_EQ(g_probe.calls, 1);
    EXPECT_EQ(g_probe.logic, unit);
    // Asked for once and without the "!" of an instant change.
    EXPECT_EQ(atom->states, std::vector<std::string>{"default"});
    expect_stacks_empty();
}

TEST_F(BrainObjectsTest, SuspendedBattleIdleWaitsForItsResume) {
    // The UI and the arena flag are both set before the brain starts, so suspension is the one
    // thing left to keep the script from running.
    SetGameUiExists(true);
    location.flags |= LOCATION_ARENA;
    make_atom("idle_fn", 12);
    ASSERT_TRUE(client->set_brain(new brain_arena_actor_idle_c(true), false));
    client->brains->on_event(BRAIN_EVENT_ACT, -1);
    EXPECT_EQ(g_probe.calls, 0);
    EXPECT_EQ(std::string(atom->spr.c_str()), "");  // cleared at the start all the same
    client->brains->on_event(BRAIN_EVENT_RESUMED, -1);
    // The resume clears the bit but does not act: the count stays 0 until the next act event makes
    // it 1.
    EXPECT_EQ(client->brains->flags & brain_arena_actor_idle_c::kSuspended, 0u);
    EXPECT_EQ(g_probe.calls, 0);
    client->brains->on_event(BRAIN_EVENT_ACT, -1);
    EXPECT_EQ(g_probe.calls, 1);
    EXPECT_EQ(g_probe.atom, atom.get());
    ASSERT_NE(arena.data, nullptr);  // made for the script
    EXPECT_EQ(arena.last_attack_client, client);
    EXPECT_EQ(g_probe.attack, arena.last_attack_record);
    expect_stacks_empty();
}

TEST_F(BrainObjectsTest, BattleIdleWithoutUiOrScript) {
    location.flags |= LOCATION_ARENA;
    make_atom("idle_fn", 12);
    ASSERT_TRUE(client->set_brain(new brain_arena_actor_idle_c(false), false));
    EXPECT_EQ(g_probe.calls, 0);  // no game UI: it only idles
    // Not suspended, the brain acts inside set_brain, so "idle" is there before any event is sent.
    EXPECT_EQ(atom->played, std::vector<std::string>{"idle"});
    // An atom that is not animated is left alone: the act event adds nothing and the count stays
    // at 1.
    atom->animated = false;
    client->brains->on_event(BRAIN_EVENT_ACT, -1);
    EXPECT_EQ(atom->played.size(), 1u);

    location.remove_atom(atom.get(), false);
    make_atom(nullptr, 12);
    ASSERT_TRUE(client->set_brain(new brain_arena_actor_idle_c(false), false));
    EXPECT_TRUE(warned_with("brain_arena_actor_idle_c: atom <thing> has not idle script"));
}

TEST_F(BrainObjectsTest, VictoryDeadAndEmotion) {
    make_atom(nullptr, 12);
    ASSERT_TRUE(client->set_brain(new brain_arena_actor_dead_c(), false));
    // The dead brain answers none of these events with an animation.
    for (std::int32_t event : {BRAIN_EVENT_ACT, BRAIN_EVENT_RESUMED, BRAIN_EVENT_STOPPED})
        client->brains->on_event(event, -1);
    EXPECT_TRUE(atom->played.empty());

    ASSERT_TRUE(client->set_brain(new brain_arena_actor_victory_c(), false));
    client->brains->on_event(BRAIN_EVENT_ACT, -1);
    // One entry after both the start and the act event, so the start itself plays nothing.
    EXPECT_EQ(atom->played, std::vector<std::string>{"victory"});

    // Emotion: the battle data play it; when they do not, the pet idles;
    // once they are gone nobody is asked.
    atom->played.clear();
    // Made beforehand because the emotion brain is given the data at construction and must notice
    // when they are gone.
    arena.battle_data(&location, true);
    arena.emotion_answer = true;
    ASSERT_TRUE(client->set_brain(new brain_arena_actor_emotion_c(arena.data.get(), 4), false));
    // The start already asks once, with the event number passed to the constructor.
    EXPECT_EQ(arena.emotions, std::vector<std::int32_t>{4});
    EXPECT_TRUE(atom->played.empty());
    arena.emotion_answer = false;
    client->brains->on_event(BRAIN_EVENT_ACT, -1);
    EXPECT_EQ(atom->played, std::vector<std::string>{"idle"});
    arena.data.reset();
    client->brains->on_event(BRAIN_EVENT_ACT, -1);
    // Asked at the start and at the refused act, which makes 2. The third try finds the data gone
    // and goes straight to "idle", so the plays also reach 2.
    EXPECT_EQ(arena.emotions.size(), 2u);
    EXPECT_EQ(atom->played.size(), 2u);
}

TEST_F(BrainObjectsTest, FactoryRebuildsAllButTheEmotionBrain) {
    make_atom("idle_fn", 5);
    struct factory_case_s {
        std::uint32_t type;
        const char* name;
        bool rebuilt;
    };
    const factory_case_s cases[] = {
        {BRAIN_CASTLE, "cas", true},         {BRAIN_MULTISTATE, "mus", true},
        {BRAIN_ARENA_IDLE, "aai", true},     {BRAIN_ARENA_DEAD, "aad", true},
        {BRAIN_ARENA_VICTORY, "aav", true},  {BRAIN_ARENA_EMOTION, "ee", false},
    };
    for (const factory_case_s& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(brain_storage_name(c.type), c.name);
        // The folder's name is what selects the brain class when it is rebuilt.
        servlib::storage_folder_c folder(c.name);
        folder.add(new servlib::storage_uint_c("brf", 8));
        std::unique_ptr<brain_c> brain(brain_c::create_from_storage(client, folder));
        // The emotion brain has a storage name, yet creating it from storage gives null.
        ASSERT_EQ(brain != nullptr, c.rebuilt);
        if (!brain) continue;
        EXPECT_EQ(brain->type, c.type);
        EXPECT_EQ(brain->flags, 8u);  // every bit from the save
        if (auto* castle = dynamic_cast<brain_castle_c*>(brain.get())) {
            // The folder holds no script name, so the rebuilt castle must get it from the client's
            // atom.
            EXPECT_EQ(std::string(castle->idle_script().c_str()), "idle_fn");
        }
    }
}

}  // namespace
