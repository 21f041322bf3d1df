// The scenario brain: the scenario text and its parameters, the Lua
// protocol and its answers, queueing, countdowns and their save, the game
// UI's lock, SCENARIO_END.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "game/atoms/atom.h"
#include "game/atoms/brain_scenario.h"
#include "game/atoms/client.h"
#include "game/core/game_ui_port.h"
#include "game/location/escape_handler.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/msg_inpool.h"
#include "tests/game/atoms/client_fixture.h"
#include "tests/game/location/world_fixture.h"

namespace {

// Holds a real Lua state and unit registry for the brain to work on, and logs dispatched messages
// instead of handling them. An entry is the message's name, a space and its text, such as
// "SCENARIO_END posted".
class scenario_session_c final : public session_port_c {
public:
    lua_funcset_c* lua_state() override { return &lua; }
    lu_storage_c* units() override { return &registry; }
    game_location_c* current_location() const override { return location; }
    void dispatch_message(msg_inpool_c* message) override {
        delivered.push_back(std::string(msg_name(message->id)) + " " + message->text.c_str());
    }
    lua_funcset_c lua;
    lu_storage_c registry;
    game_location_c* location = nullptr;
    std::vector<std::string> delivered;
};

// The function logs its call before it acts on the answer, so a raised error still leaves an
// entry. The callback name goes through tostring because it is nil on a plain run. The parameter
// is joined as it is, and Lua cannot join nil, so the brain has to pass a string even when there
// is no parameter.
const char* const kScenarioScript =
    "calls = {}\n"
    "answer = false\n"
    "function scen(s, c, p)\n"
    "  table.insert(calls, s .. '|' .. tostring(c) .. '|' .. p)\n"
    "  if answer == 'error' then error('boom') end\n"
    "  return answer\n"
    "end\n";

class ScenarioBrainTest : public worldtest::WorldTest {
protected:
    void SetUp() override {
        worldtest::WorldTest::SetUp();
        auto made = std::make_unique<scenario_session_c>();
        // The core owns the session. The raw pointer is kept for the tests and is valid until
        // TearDown resets core->session.
        session = made.get();
        core->session = std::move(made);
        SetGameUiExists(true);
        install_scenario_lua_set();
        session->lua.init();
        run_lua(kScenarioScript);
        servlib::storage_folder_c* main = nullptr;
        definition = worldtest::make_definition("npc", "npc", &main);
        // The definition names "scen" as its scenario function. That is why the brain calls scen
        // for every scenario text and passes the text's name as the first argument.
        auto* scripts = new servlib::storage_folder_c("scripts");
        scripts->add(new servlib::storage_str_c("scenario", servlib::str_c("scen")));
        definition->add(scripts);
        atom_create_params_s params;
        params.location = &location;
        // The same uid, 7, is given to the map unit below, which is then bound to the client.
        params.uid = 7;
        params.definition = definition.get();
        atom = std::make_unique<worldtest::test_atom_c>(params, 6);
        atom->set_name("npc");
        location.add_atom(atom.get(), nullptr);
        session->location = &location;
        client = new client_c(atom.get());
        atom->set_client(std::unique_ptr<client_base_c>(client));
        unit = clienttest::add_map_unit(session->registry, "npc_unit", "", 7);
        client->bind_unit(unit);
    }
    void TearDown() override {
        // A test may already have destroyed the atom itself, hence the check. Otherwise it leaves
        // the location before it is freed, and it goes ahead of the session, so its brain ends
        // while the Lua state and the registry still exist.
        if (atom) location.remove_atom(atom.get(), false);
        atom.reset();
        ModuleLogicServer_c::destroy();
        SetGameUiExists(false);
        core->session.reset();
        worldtest::WorldTest::TearDown();
    }
    // A failed ASSERT leaves this helper only, and the calling test runs on. The chunk asks for no
    // results, so a successful run leaves the Lua stack as it was.
    void run_lua(const char* source) {
        lua_State* state = session->lua.GetLuaStateMachine();
        ASSERT_EQ(luaL_loadbuffer(state, source, std::strlen(source), "=test"), 0);
        ASSERT_EQ(lua_pcall(state, 0, 0, 0), 0) << lua_tostring(state, -1);
    }
    // Returns the calls logged since the last time, joined with ';', and empties the log. Tests
    // also call it just to throw away earlier entries.
    std::string calls() {
        run_lua("joined = table.concat(calls, ';')");
        lua_State* state = session->lua.GetLuaStateMachine();
        lua_getglobal(state, "joined");
        // Copied before the pop, since Lua may free the string once it is off the stack.
        std::string text = lua_tostring(state, -1);
        lua_pop(state, 1);
        run_lua("calls = {}");
        return text;
    }
    // Null when the chain is empty or when its head is another kind of brain.
    brain_client_scenario_c* scenario() { return dynamic_cast<brain_client_scenario_c*>(client->brains); }

    scenario_session_c* session = nullptr;
    worldtest::test_location_c location;
    std::unique_ptr<servlib::storage_folder_c> definition;
    std::unique_ptr<worldtest::test_atom_c> atom;
    client_c* client = nullptr;
    logic_unit_c* unit = nullptr;
};

TEST_F(ScenarioBrainTest, TextSplitsIntoNameAndParameterOnlyWhenWellFormed) {
    struct case_s {
        const char* text;
        const char* call;
    };
    // The text splits at its first '(' if a name comes before it and the text ends in ')'. The
    // parameter is everything between, so "g(a)(b)" gives "a)(b". Without a name, as in "(x)", or
    // without the closing bracket, as in "a(b", the whole text is the name.
    const case_s cases[] = {
        {"npc_walk(3,left)", "npc_walk|nil|3,left"},
        {"(x)", "(x)|nil|"},
        {"a(b", "a(b|nil|"},
        {"plain", "plain|nil|"},
        {"f()", "f|nil|"},
        {"g(a)(b)", "g|nil|a)(b"},
    };
    for (const case_s& c : cases) {
        client->run_scenario_brain(nullptr, c.text, false);
        EXPECT_EQ(calls(), c.call) << c.text;
        ASSERT_NE(scenario(), nullptr) << "false keeps it running: " << c.text;
        // Ends the brain so that the next case starts on an empty chain.
        scenario()->finish();
        EXPECT_EQ(client->brains, nullptr);
    }
}

TEST_F(ScenarioBrainTest, AnswersDecideWhetherItEnds) {
    struct case_s {
        const char* answer;
        bool ends;
    };
    // This is not Lua's own truth rule, under which 0 and '' count as true. Here nil, false, 0,
    // the empty string and a function keep the scenario running, while true, 2, a non-empty string
    // and a table end it. The answer 'error' makes scen raise.
    const case_s cases[] = {
        {"nil", false},   {"false", false}, {"true", true},      {"0", false},   {"2", true},
        {"''", false},    {"'x'", true},    {"function() end", false}, {"{}", true}, {"'error'", true},
    };
    for (const case_s& c : cases) {
        // Texts from earlier cases must not satisfy the warning check below.
        DAchtungRecentTexts().clear();
        worldtest::warnings().clear();
        run_lua((std::string("answer = ") + c.answer).c_str());
        client->run_scenario_brain(nullptr, "s", false);
        EXPECT_EQ(client->brains == nullptr, c.ends) << c.answer;
        if (std::strcmp(c.answer, "'error'") == 0) {
            EXPECT_TRUE(warned_with("Error executing lua function 'scen':")) << "an error is logged and ends it";
        }
        if (client->brains != nullptr) scenario()->finish();
    }
}

TEST_F(ScenarioBrainTest, QueuedBehindAnUninterruptibleHeadItRunsOnceHead) {
    auto* head = new clienttest::recording_brain_c();
    head->flags |= BRAIN_UNINTERRUPTIBLE;
    ASSERT_TRUE(client->set_brain(head, false));
    client->run_scenario_brain(nullptr, "later(1)", false);
    EXPECT_EQ(calls(), "") << "queued: stored, not run";
    ASSERT_NE(head->next, nullptr);
    EXPECT_NE(head->next->flags & BRAIN_QUEUED, 0u);
    // Marks the head as done by hand. The update then drops it and moves the scenario up, which
    // clears the queued bit and makes the first call. The head pointer is not used after that.
    head->flags |= BRAIN_FINISHED;
    client->update(0.0f);
    EXPECT_EQ(calls(), "later|nil|1");
    ASSERT_NE(scenario(), nullptr);
    EXPECT_EQ(scenario()->flags & BRAIN_QUEUED, 0u);
}

TEST_F(ScenarioBrainTest, ASecondScenarioCommandReleasesTheFirstRecord) {
    client->run_scenario_brain(nullptr, "first", false);
    ASSERT_NE(scenario(), nullptr);
    auto* one = new msg_inpool_c(MSG_CUSTOM_EVENT, MSG_TO_TARGET);
    auto* two = new msg_inpool_c(MSG_CUSTOM_EVENT, MSG_TO_TARGET);
    // The completion is written as a lambda without captures, so its counter has to be static. It
    // is set to 0 again below in case the test runs more than once in a process.
    static int released = 0;
    released = 0;
    one->completion = [] { ++released; };
    brain_scenario_params_s first_params;
    first_params.message = one;
    first_params.self = unit;
    brain_scenario_params_s second_params;
    second_params.message = two;
    for (auto* params : {&first_params, &second_params}) {
        brain_msg_s msg;
        msg.code = BRAIN_MSG_SCENARIO;
        msg.text = params == &first_params ? "again(1)" : "again(2)";
        msg.param = params;
        // The command goes straight to the running brain, which runs the new text at once and
        // holds the message that came with it.
        scenario()->command(msg);
        ASSERT_NE(scenario(), nullptr);
    }
    EXPECT_EQ(calls(), "first|nil|;again|nil|1;again|nil|2");
    // The brain held the first message until the second command: ours is
    // now the last reference.
    EXPECT_EQ(one->references(), 1u);
    // One reference is the test's own, the other the brain's. finish() gives the brain's back,
    // which leaves 1.
    EXPECT_EQ(two->references(), 2u);
    one->release();
    EXPECT_EQ(released, 1);
    scenario()->finish();
    EXPECT_EQ(two->references(), 1u);
    two->release();
}

TEST_F(ScenarioBrainTest, DelayReplacesItsCountdownAndSavesTheRemainingSeconds) {
    client->run_scenario_brain(nullptr, "wait", false);
    brain_client_scenario_c* brain = scenario();
    ASSERT_NE(brain, nullptr);
    // The delay callback and the countdown share number 1: the name is saved in "tags" under "1",
    // and callback(1) returns it.
    brain->set_callback(brain_client_scenario_c::CB_DELAY, "tick");
    brain->set_countdown(1, 5.0);
    brain->set_countdown(1, 2.0);
    // 2.0 - 0.5 leaves 1.5 seconds. Had the first countdown survived, it would stand at 4.5.
    core->log_timers.update(0.5);
    std::unique_ptr<servlib::storage_folder_c> saved = brain->save();
    const servlib::storage_folder_c* sctm = saved->find_folder("sctm");
    ASSERT_NE(sctm, nullptr);
    ASSERT_EQ(sctm->count(), 1u) << "one countdown: the second replaced the first";
    EXPECT_STREQ(sctm->get(0)->name().c_str(), "1");
    EXPECT_DOUBLE_EQ(sctm->get(0)->get_double(), 1.5);
    EXPECT_STREQ(saved->find_folder("tags")->get_str("1").c_str(), "tick");
    EXPECT_STREQ(saved->get_str("scn").c_str(), "wait");
    // Drops the entry of the first run, so that the next read shows just what the countdown did.
    calls();
    // 2.0 seconds is more than the 1.5 left, so the countdown runs out within this update.
    core->log_timers.update(2.0);
    EXPECT_EQ(calls(), "wait|tick|") << "the countdown runs its callback";

    // A reloaded brain counts down again from the saved seconds.
    brain->finish();
    client_c other(atom.get());
    std::unique_ptr<brain_c> back(brain_c::create_from_storage(&other, *saved));
    ASSERT_NE(back, nullptr);
    double left = 0.0;
    // Countdowns are looked up by brain and id together, so the reloaded brain is asked for its
    // own number 1.
    EXPECT_TRUE(core->log_timers.get_remaining(dynamic_cast<brain_client_scenario_c*>(back.get()), 1, left));
    EXPECT_DOUBLE_EQ(left, 1.5);
    EXPECT_STREQ(dynamic_cast<brain_client_scenario_c*>(back.get())->callback(1), "tick");

    // Hostile saves: countdowns and callbacks named outside "0"-"4" are ignored.
    servlib::storage_folder_c hostile(*saved);
    // "7" and "-1" lie outside the range, while "01" would read as 1. If it were accepted, its 3.0
    // seconds and "odd" would show up in slot 1 in place of 1.5 and "tick".
    for (const char* name : {"7", "-1", "01"}) {
        hostile.find_folder("sctm")->add(new servlib::storage_double_c(name, 3.0));
        hostile.find_folder("tags")->add(new servlib::storage_str_c(name, "odd"));
    }
    client_c third(atom.get());
    std::unique_ptr<brain_c> read(brain_c::create_from_storage(&third, hostile));
    auto* scenario_read = dynamic_cast<brain_client_scenario_c*>(read.get());
    ASSERT_NE(scenario_read, nullptr);
    // 0xFFFFFFFF is what -1 becomes as an unsigned id. 0 and 2 are valid ids for which nothing was
    // saved.
    for (std::uint32_t id : {7u, 0xFFFFFFFFu, 0u, 2u}) {
        EXPECT_FALSE(core->log_timers.get_remaining(scenario_read, id, left)) << id;
    }
    EXPECT_TRUE(core->log_timers.get_remaining(scenario_read, 1, left));
    EXPECT_DOUBLE_EQ(left, 1.5);
    for (int i : {0, 2, 3, 4}) EXPECT_EQ(scenario_read->callback(i), nullptr) << i;
    EXPECT_STREQ(scenario_read->callback(1), "tick");
}

TEST_F(ScenarioBrainTest, UiLockGoesUpOnceAndBackAndTheEndMessageWaitsForTheMessageFlag) {
    // The last argument asks for the game UI's lock, which the brain holds until it finishes.
    client->run_scenario_brain(nullptr, "locked(p)", true);
    EXPECT_EQ(core->ui->scenario_locks, 1);
    scenario()->on_event(BRAIN_EVENT_RESUMED, -1);  // a second run takes no second lock
    EXPECT_EQ(core->ui->scenario_locks, 1);
    scenario()->finish();
    EXPECT_EQ(core->ui->scenario_locks, 0);
    ModuleLogicServer_c::instance()->dispatch_messages();
    EXPECT_TRUE(session->delivered.empty()) << "parked while the message flag is clear, then released";

    core->ui->set_flag_bits(game_ui_port_c::kMessageFlag, true);
    client->run_scenario_brain(nullptr, "posted(p)", false);
    scenario()->finish();
    ModuleLogicServer_c::instance()->dispatch_messages();
    // Exactly one entry: the end message of "locked" was not kept back for later. The text is the
    // scenario's name without its parameter.
    EXPECT_EQ(session->delivered, (std::vector<std::string>{"SCENARIO_END posted"}));
}

TEST_F(ScenarioBrainTest, DestroyedBrainsCountdownsNeverFire) {
    client->run_scenario_brain(nullptr, "gone", false);
    scenario()->set_callback(brain_client_scenario_c::CB_DELAY, "late");
    scenario()->set_countdown(1, 0.5);
    // The atom leaves the location before it is freed. TearDown finds the pointer empty and skips
    // both steps.
    location.remove_atom(atom.get(), false);
    atom.reset();  // client and brain go
    calls();
    // Goes past the 0.5 seconds that were set, so a countdown left behind would run its callback
    // here.
    core->log_timers.update(1.0);
    EXPECT_EQ(calls(), "");
}

TEST_F(ScenarioBrainTest, ScenarioSetActsOnTheRunningBrain) {
    // Replaces scen for this test. The plain run sets up a delay, the breakable state and an
    // escape callback, and "bad" calls delay with an argument short. Of all calls only "esc"
    // answers true and ends the scenario.
    run_lua(
        "function scen(s, c, p)\n"
        "  table.insert(calls, s .. '|' .. tostring(c))\n"
        "  if c == nil then Scenario.delay(2, 'tick'); Scenario.breakable(); Scenario.onescape('esc') end\n"
        "  if c == 'bad' then Scenario.delay(1) end\n"
        "  return c == 'esc'\n"
        "end\n");
    client->run_scenario_brain(nullptr, "set", false);
    brain_client_scenario_c* brain = scenario();
    ASSERT_NE(brain, nullptr);
    EXPECT_EQ(brain->flags & BRAIN_UNINTERRUPTIBLE, 0u) << "breakable";
    double left = 0.0;
    EXPECT_TRUE(core->log_timers.get_remaining(brain, 1, left));
    EXPECT_DOUBLE_EQ(left, 2.0);
    ASSERT_NE(location.find_escape_handler(ESCAPE_SCENARIO), nullptr);

    worldtest::warnings().clear();
    // The animation callback runs on the ACT event. The wrong call logs a warning but raises no
    // error: an error would end the scenario, and the escape callback below would have nothing
    // left to run.
    brain->set_callback(brain_client_scenario_c::CB_ANIMATION, "bad");
    brain->on_event(BRAIN_EVENT_ACT, -1);
    EXPECT_TRUE(warned_with("Scenario.delay: incorrect number of params"));

    calls();
    EXPECT_TRUE(location.run_escape_handlers());
    EXPECT_EQ(calls(), "set|esc");
    EXPECT_EQ(client->brains, nullptr) << "the escape callback answered true";
    EXPECT_EQ(location.find_escape_handler(ESCAPE_SCENARIO), nullptr);
}

TEST_F(ScenarioBrainTest, ScenarioSetOnAnotherHeadIsTheScriptsError) {
    ASSERT_TRUE(client->set_brain(new clienttest::recording_brain_c(), false));
    lua_funcset_c& lua = session->lua;
    // The Scenario functions act on the atom whose context is on top. No brain is making this
    // call, so the test pushes the context itself and pops it afterwards.
    lua.push_atom_context(atom.get());
    lua_State* state = lua.GetLuaStateMachine();
    const char* source = "Scenario.breakable()";
    ASSERT_EQ(luaL_loadbuffer(state, source, std::strlen(source), "=test"), 0);
    // Called directly and not through run_lua, which would count the expected error as a failure.
    ASSERT_NE(lua_pcall(state, 0, 0, 0), 0);
    const std::string error = lua_tostring(state, -1);
    lua_pop(state, 1);
    lua.pop_atom_context();
    EXPECT_NE(error.find("Scenario.breakable: atom [npc] is not running a scenario"), std::string::npos) << error;
}

}  // namespace
