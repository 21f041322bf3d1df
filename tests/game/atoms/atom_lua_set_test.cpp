// The Atom Lua set: the guard, dir_delta, the script parameter, uid and
// "main" values, battle-piece directions, multistate states, animations and
// the scenario brains' wait mode.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "game/atoms/arena_port.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_lua_set.h"
#include "game/atoms/brain_scenario.h"
#include "game/atoms/client.h"
#include "game/core/session_port.h"
#include "game/logic/lua_funcset.h"
#include "platform/win/report.h"
#include "tests/game/atoms/atom_fixture.h"
#include "tests/game/location/world_fixture.h"

namespace {

// Calls the script functions of the Atom set from real Lua chunks and checks what they return and
// what they do to the atom. Each test adds atom doubles to a location, puts one on the Atom stack,
// runs a chunk that stores results in Lua globals, and reads these back as text. Calls without an
// atom end in a message box, which the report hook collects in this list. The hook is a plain
// function, so the list is global and is emptied before each test.
std::vector<std::string> g_atom_set_boxes;
void atom_set_collect_report(int, const char* text, const char*, int, const char*) {
    // 13 is the length of "message box: ". Only reports with this prefix are kept, and without it,
    // so a test compares the bare message.
    if (std::strncmp(text, "message box: ", 13) == 0) g_atom_set_boxes.emplace_back(text + 13);
}

class atomset_session_c final : public session_port_c {
public:
    lua_funcset_c* lua_state() override { return &lua; }
    // Held by value, so the Lua state lives exactly as long as the session.
    lua_funcset_c lua;
};

class atomset_atom_c final : public worldtest::test_atom_c {
public:
    using worldtest::test_atom_c::test_atom_c;
    bool is_animated() override { return animated; }
    // Records every request and answers false only for the name "missing". A "+" after the name
    // shows that one of the two options was set, so the plain names expected below also prove that
    // scripts set neither.
    bool play_animation(const char* name, bool keep_if_same, bool option) override {
        played.push_back(std::string(name) + (keep_if_same || option ? "+" : ""));
        return std::string(name) != "missing";
    }
    // An instant switch would be recorded with a "!" after the state name.
    void set_state(const char* state, bool instant) override {
        states.push_back(std::string(state) + (instant ? "!" : ""));
    }
    bool animated = false;
    std::vector<std::string> played;
    std::vector<std::string> states;
};

class AtomSetTest : public worldtest::WorldTest {
protected:
    void SetUp() override {
        worldtest::WorldTest::SetUp();
        g_atom_set_boxes.clear();
        platform::setReportHook(&atom_set_collect_report);
        // The set is installed before the session initialises its Lua state, so that the Atom
        // functions are there when the first chunk runs.
        install_atom_lua_set();
        auto made = std::make_unique<atomset_session_c>();
        // The raw pointer is taken before ownership moves to the core. It is valid until TearDown
        // resets the session.
        session = made.get();
        core->session = std::move(made);
        session->lua.init();
    }
    void TearDown() override {
        // The atoms are owned by the list here, so the location lets go of them with false before
        // the list frees them. In the other order it would hold dangling pointers.
        for (auto& atom : atoms) location.remove_atom(atom.get(), false);
        atoms.clear();
        platform::setReportHook(nullptr);
        core->session.reset();
        worldtest::WorldTest::TearDown();
    }
    atomset_atom_c* add_atom(std::uint32_t kind, std::uint32_t uid) {
        servlib::storage_folder_c* main = nullptr;
        definitions.push_back(worldtest::make_definition("thing", "dynamic", &main));
        main->add(new servlib::storage_str_c("colour", servlib::str_c("blue")));
        atom_create_params_s params;
        params.location = &location;
        params.uid = uid;
        // The list holds pointers, so this address stays valid when more definitions are added and
        // the list grows.
        params.definition = definitions.back().get();
        atoms.push_back(std::make_unique<atomset_atom_c>(params, kind));
        atomset_atom_c* atom = atoms.back().get();
        location.add_atom(atom, nullptr);
        // The direction and wait mode functions work on the client, so each atom gets one.
        atom->set_client(std::make_unique<client_c>(atom));
        return atom;
    }
    // Runs the chunk with the atom on the Atom stack.
    void run_on(atom_c* atom, const std::string& chunk) {
        session->lua.push_atom_context(atom);
        // The scope is declared before the chunk runs and ends when run_on returns, so it covers
        // the whole chunk.
        lua_context_scope_c scope(session->lua, lua_context_e::ATOM);
        run(chunk);
    }
    void run(const std::string& chunk) {
        lua_State* state = session->lua.GetLuaStateMachine();
        ASSERT_EQ(luaL_loadbuffer(state, chunk.c_str(), chunk.size(), "=test"), 0);
        // A fatal assertion leaves only this helper. The calling test goes on, and the Lua error
        // text is in the failure message.
        ASSERT_EQ(lua_pcall(state, 0, 0, 0), 0) << lua_tostring(state, -1);
    }
    std::string text(const char* global) {
        // Lua's own tostring turns nil, booleans and numbers into text, so a missing result reads
        // "nil" and can be told from an empty string.
        run(std::string("shown_ = tostring(") + global + ")");
        lua_State* state = session->lua.GetLuaStateMachine();
        lua_getglobal(state, "shown_");
        // The text is copied before the pop, because Lua may free the string once it is off the
        // stack.
        std::string value = lua_tostring(state, -1);
        lua_pop(state, 1);
        return value;
    }

    atomset_session_c* session = nullptr;
    worldtest::test_location_c location;
    std::vector<std::unique_ptr<servlib::storage_folder_c>> definitions;
    std::vector<std::unique_ptr<atomset_atom_c>> atoms;
};

TEST_F(AtomSetTest, DirDeltaTurnsTheShortWay) {
    struct delta_case_s {
        int a, b, expected;
    };
    // Directions form a ring of six. From 0 to 5 the plain difference 5 is shortened to 5 - 6 =
    // -1, and from 5 to 0 it is -5 + 6 = 1. A half turn is equally long both ways and keeps the
    // sign of b - a: 1 to 4 gives 3, 4 to 1 gives -3.
    const delta_case_s cases[] = {{0, 5, -1}, {5, 0, 1}, {1, 4, 3}, {4, 1, -3}, {2, 2, 0}, {3, 0, -3}, {0, 3, 3}};
    for (const delta_case_s& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + "->" + std::to_string(c.b));
        EXPECT_EQ(atom_dir_delta(c.a, c.b), c.expected);
        // From Lua, without any atom on the stack.
        run("r = Atom.dir_delta(" + std::to_string(c.a) + ", " + std::to_string(c.b) + ")");
        EXPECT_EQ(text("r"), std::to_string(c.expected));
    }
    // A missing argument gives 0 and no message box.
    run("r = Atom.dir_delta(4)");
    EXPECT_EQ(text("r"), "0");
    EXPECT_TRUE(g_atom_set_boxes.empty());
}

TEST_F(AtomSetTest, EmptyStackShowsTheBoxAndReturnsNothing) {
    run("r = Atom.uid() p = Atom.getparam() a = Atom.animate('idle')");
    EXPECT_EQ(text("r"), "nil");
    EXPECT_EQ(text("p"), "nil");
    EXPECT_EQ(text("a"), "nil");
    // One box for each of the three calls. The chunk itself goes on after each of them, so all
    // three globals are set to nil.
    EXPECT_EQ(g_atom_set_boxes.size(), 3u);
    EXPECT_EQ(g_atom_set_boxes[0], "Error: Can't use \"Atom\" function set");
}

TEST_F(AtomSetTest, ParameterUidAndMainValues) {
    // This uid is larger than 2147483647, so it would come out negative if it passed through a
    // signed 32-bit number on its way to the script.
    atomset_atom_c* atom = add_atom(1, 4000000000u);
    run_on(atom, "Atom.setparam('go') p1 = Atom.getparam() Atom.setparam('') p2 = Atom.getparam()"
                 " u = Atom.uid() c = Atom.mainval('colour') m = Atom.mainval('none') x = Atom.mainval()");
    EXPECT_EQ(text("p1"), "go");
    EXPECT_EQ(text("p2"), "");
    EXPECT_EQ(text("u"), "4000000000");
    EXPECT_EQ(text("c"), "blue");
    EXPECT_EQ(text("m"), "");
    EXPECT_EQ(text("x"), "nil");
}

TEST_F(AtomSetTest, BattlePieceDirections) {
    atomset_atom_c* other = add_atom(1, 1);
    // Kind 1 is not a battle piece, so the call answers -1.
    run_on(other, "r = Atom.cpdirection(2)");
    EXPECT_EQ(text("r"), "-1");
    atomset_atom_c* piece = add_atom(12, 2);
    auto* client = dynamic_cast<client_c*>(piece->client());
    // Adding the atom may already have refreshed it, so the count is taken just before the chunk
    // and only growth is checked.
    const int refreshes = piece->refreshes;
    // With an argument the function turns the piece and answers the new direction; without one it
    // only reads it.
    run_on(piece, "r = Atom.cpdirection(2) d = Atom.cpdirection()");
    EXPECT_EQ(text("r"), "2");
    EXPECT_EQ(text("d"), "2");
    EXPECT_FLOAT_EQ(client->angle, board_direction_to_angle(2));
    EXPECT_GT(piece->refreshes, refreshes);
}

TEST_F(AtomSetTest, AnimationsStatesAndWaitMode) {
    atomset_atom_c* still = add_atom(0, 1);
    run_on(still, "a = Atom.animate('idle')");
    EXPECT_EQ(text("a"), "false");
    // For an atom that is not animated the script function answers false by itself and never
    // reaches play_animation.
    EXPECT_TRUE(still->played.empty());

    atomset_atom_c* moving = add_atom(1, 2);
    moving->animated = true;
    run_on(moving, "a = Atom.animate('wave') b = Atom.animate('missing')");
    EXPECT_EQ(text("a"), "true");
    EXPECT_EQ(text("b"), "false");
    // The unknown name was passed on as well, so the false in b is the atom's own answer.
    EXPECT_EQ(moving->played, (std::vector<std::string>{"wave", "missing"}));

    // Only a multistate atom switches, and only with a name.
    atomset_atom_c* multi = add_atom(7, 3);
    run_on(multi, "Atom.swstate('open') Atom.swstate()");
    run_on(moving, "Atom.swstate('open')");
    EXPECT_EQ(multi->states, std::vector<std::string>{"open"});
    EXPECT_TRUE(moving->states.empty());

    auto* client = dynamic_cast<client_c*>(multi->client());
    // The wait mode is a flag of the scenario brain, so the client must have that brain before the
    // call.
    client->set_brain(brain_client_scenario_create(false), false);
    run_on(multi, "Atom.waitmode()");
    ASSERT_NE(client->brains, nullptr);
    EXPECT_NE(client->brains->flags & brain_client_scenario_c::kWaitMode, 0u);
}

}  // namespace
