// Logic units with the scenario's traps, through the logic server and the
// game session as a running game has them.
#include "game/session/game_session.h"

#include "game/core/module_core.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/logic/msg_inpool.h"
#include "game/logic/unit_traps.h"
#include "game/scenario/expr_var.h"
#include "game/scenario/expression.h"
#include "game/scenario/logic_action.h"
#include "game/scenario/scenario_port.h"
#include "game/scenario/trap.h"

#include "engine/servlib/pack/stream.h"
#include "tests/game/scenario/trap_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <string>
#include <vector>

using servlib::storage_folder_c;

namespace {

// Receives both the lines of the drawing action, which start with "fired", and the message trace.
// One list keeps their relative order, and the tests separate them again by that prefix.
std::vector<std::string> g_traps_log;

void session_traps_trace(const char* line) { g_traps_log.push_back(line); }

// An action (in the "TIMER" row) that draws "rndid + rnd ( 1 , 1000 )" and
// keeps the draw in the owner's variable "draw".
class session_traps_draw_c final : public logic_action_c {
public:
    session_traps_draw_c() : logic_action_c(kind_timer) {}
    void execute(la_execute_params_s& p) override {
        expr_c e;
        storage_folder_c rndid("rndid");
        rndid.add(new servlib::storage_uint_c("ood", 0));
        // The formula is put together by hand as two words: 0 for the variable just added, then
        // the word that add_piece returns for the text.
        e.add_var(expr_var_create(rndid));
        e.add_word(0);
        e.add_word(e.add_piece("+ rnd ( 1 , 1000 )"));
        const std::int32_t draw = e.evaluate(p, scenario_function_table());
        // Writes, for example, "fired gate -7 draw " and the number. The message stores its
        // parameter unsigned, so the cast back to signed is what makes a posted -7 readable again.
        g_traps_log.push_back(std::string("fired ") + (p.self != nullptr ? p.self->name().c_str() : "?") + " " +
                              std::to_string(p.message != nullptr ? static_cast<std::int32_t>(p.message->parameter)
                                                                  : 0) +
                              " draw " + std::to_string(draw));
        // A firing without an owner is logged but has nowhere to keep its draw.
        if (p.self != nullptr) {
            if (p.self->vars().find("draw") == nullptr)
                p.self->vars().add(std::make_unique<logic_var_c>(servlib::storage_name_t("draw"), 0));
            // A later firing overwrites the earlier draw. As a unit variable it should also reach
            // the unit's save, which gives the replay test something random to compare.
            p.self->vars().find("draw")->set_int(p.self, draw);
        }
    }
};

// The session's registry and the location's random words for "rndid".
struct SessionTrapsPort : scenario_port_c {
    // Looked up afresh on each call, because new_game() replaces the session and with it the
    // registry.
    lu_storage_c* session_registry() override {
        return g_core != nullptr && g_core->session ? g_core->session->units() : nullptr;
    }
    // Hands out the addresses of the port's own fields, so an evaluation can advance the state in
    // place and the next draw continues from there.
    bool location_random(std::uint32_t** seed_out, std::uint32_t** state_out) override {
        *seed_out = &seed;
        *state_out = &state;
        return true;
    }
    std::uint32_t seed = 4242;
    std::uint32_t state = 99;
};

// A unit body with the given traps.
storage_folder_c* session_traps_body(const char* name, std::initializer_list<storage_folder_c*> traps,
                                     std::uint32_t flags = 0) {
    // A fresh unit is saved to get a complete body with defaults, so the helper need not know the
    // other entries of the stored form.
    logic_unit_c unit(nullptr, servlib::storage_name_t(name));
    std::unique_ptr<storage_folder_c> body = unit.save(true);
    auto* list = new storage_folder_c("traps");
    for (storage_folder_c* t : traps) list->add(t);
    storage_folder_c rebuilt(body->name());
    // "traps" goes after "pos", as the stored form has it.
    for (std::uint32_t i = 0; i < body->count(); ++i) {
        // The saved flags are replaced by the caller's, and the remaining entries are copied as
        // they are.
        if (body->get(i)->name() == "flags")
            rebuilt.add(new servlib::storage_uint_c("flags", flags));
        else
            rebuilt.add(body->get(i)->clone());
        // The list is slipped in after the first entry: "pos" and the rest become "pos", "traps"
        // and the rest.
        if (i == 0) rebuilt.add(list);
    }
    // The rebuilt folder is a local, so a copy is returned. The caller takes it over, here by
    // adding it to the "lubodies" folder.
    return static_cast<storage_folder_c*>(rebuilt.clone());
}

std::string session_traps_bytes(const storage_folder_c& folder) {
    servlib::stream_output_memory_c<4096> out;
    EXPECT_TRUE(folder.save(out, 0));
    // The length is passed along because the saved form is binary and may hold zero bytes, which
    // would otherwise cut the string short.
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

// A constant seed source, so nothing in the draws depends on the clock or on earlier tests.
std::uint32_t session_traps_seed() { return 1000; }

class SessionTrapsTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_traps_log.clear();
        core = ModuleCore_c::Instance();
        game_session_install();
        // From here on a trap's timer action is the drawing action above. TearDown unregisters it,
        // since the table of kinds is shared by the whole process.
        logic_action_register_kind(logic_action_c::kind_timer,
                                   [] { return std::unique_ptr<logic_action_c>(new session_traps_draw_c); });
        // Sets the trace's output with no unit chosen yet; the tests that want a trace call this
        // again with their unit.
        set_msg_trace(nullptr, &session_traps_trace);
        set_scenario_port(&port);
        set_scenario_seed_source(&session_traps_seed);
    }
    void TearDown() override {
        // A test's library is one of its locals and is already gone when this runs, so the global
        // pointer is dropped before the session and the server are taken down.
        lu_storage_c::set_global(nullptr);
        set_scenario_seed_source(nullptr);
        set_scenario_port(nullptr);
        set_msg_trace(nullptr, nullptr);
        msg_trace_switch(false);
        logic_action_register_kind(logic_action_c::kind_timer, nullptr);
        // The session and its units go first, while the server and core they work with still
        // exist.
        core->session.reset();
        ModuleLogicServer_c::destroy();
        set_unit_traps_port(nullptr);
        set_trap_list_resolver(nullptr);
        set_msg_receiver(nullptr);
        set_msg_has_traps(nullptr);
        ModuleCore_c::Destroy();
    }
    // A new game without locations: the session the server makes.
    lu_storage_c& new_game() {
        // Ends the running session first, so units and references taken from an earlier new_game()
        // must not be used after this call.
        core->session.reset();
        ModuleLogicServer_c* server = ModuleLogicServer_c::instance();
        server->start_server(nullptr, true);
        return *core->session->units();
    }
    void post(logic_unit_c* target, std::int32_t parameter) {
        // The message is handed to the server with its pointer. Posting merely queues it; the
        // delivery happens in the next frame().
        auto* m = new msg_inpool_c(MSG_CUSTOM_EVENT, MSG_TO_TARGET);
        m->parameter = static_cast<std::uint32_t>(parameter);
        m->set_target(target);
        ModuleLogicServer_c::instance()->post_message(m);
    }
    // One frame of the main loop: the server's update, then the session's.
    void frame(double seconds) {
        // The session's update takes no time argument, so the step has to be stored in core before
        // it runs. Messages are delivered by the server's update ahead of it, which is why a
        // trap's delay already counts the frame its message arrives in.
        core->frame_dt = seconds;
        ModuleLogicServer_c::instance()->Update(seconds);
        core->session->update(false);
    }

    ModuleCore_c* core = nullptr;
    SessionTrapsPort port;
};

}  // namespace

TEST_F(SessionTrapsTest, DelayedTrapThroughTheServerAndALocationSwitch) {
    lu_storage_c& units = new_game();
    storage_folder_c lus("lus");
    auto* bodies = new storage_folder_c("lubodies");
    // The trap listens for event 7 and waits 500 ms. Both 7 and -7 set it off in this test.
    bodies->add(session_traps_body("gate", {scenario_event_trap(7, 500, 0, nullptr)}));
    lus.add(bodies);
    units.load_bodies(lus, false);
    logic_unit_c* gate = units.find_by_id("gate", false);
    ASSERT_NE(gate, nullptr);
    set_msg_trace(gate, &session_traps_trace);

    post(gate, -7);
    frame(0.0);  // delivered: the countdown starts
    // The negative form does more than fire the trap: once delivered, it also marks event 7 as
    // cancelled for the unit.
    EXPECT_TRUE(gate->custom_event_canceled(7));
    frame(0.3);
    // The second countdown starts while the first has 0.2 s left, so one trap has two firings
    // waiting, each with its own time.
    post(gate, 7);
    frame(0.25);  // 0.55 s for the first, 0.25 s for the second
    ASSERT_EQ(g_traps_log.size() > 0, true);
    std::vector<std::string> fired;
    for (const std::string& line : g_traps_log)
        if (line.rfind("fired", 0) == 0) fired.push_back(line.substr(0, line.find(" draw")));
    EXPECT_EQ(fired, (std::vector<std::string>{"fired gate -7"}));
    units.flush_delayed_traps();  // leaving the location: the second at once
    // The trace log itself is kept, so the scan below finds the earlier firing again and the
    // expected list holds both.
    fired.clear();
    for (const std::string& line : g_traps_log)
        if (line.rfind("fired", 0) == 0) fired.push_back(line.substr(0, line.find(" draw")));
    EXPECT_EQ(fired, (std::vector<std::string>{"fired gate -7", "fired gate 7"}));
    // The traced unit's delivery and its delayed firing, one trace.
    std::vector<std::string> traced;
    for (const std::string& line : g_traps_log)
        if (line.rfind("fired", 0) != 0) traced.push_back(line);
    ASSERT_GE(traced.size(), 3u);
    EXPECT_EQ(traced[0], ">Begin msg: CUSTOM_EVENT - gate");
    EXPECT_EQ(traced[1], "  DO: num traps 1");
    EXPECT_EQ(traced[2], "  BEGIN: trap 0");
    // Gives the position of a line, or the size of the list if it is missing. In the chain of
    // comparisons below each position must be less than the next and the last less than the size,
    // so a missing line fails one of them.
    const auto at = [&](const std::string& line) {
        return std::find(traced.begin(), traced.end(), line) - traced.begin();
    };
    EXPECT_LT(at("    YES: delay 500"), at("<End msg: CUSTOM_EVENT - gate"));
    EXPECT_LT(at("<End msg: CUSTOM_EVENT - gate"), at("DO: trap after delay: CUSTOM_EVENT"));
    EXPECT_LT(at("DO: trap after delay: CUSTOM_EVENT"), static_cast<std::ptrdiff_t>(traced.size()));
}

TEST_F(SessionTrapsTest, IncludeMarkersExpandAfterLoadingAndSaveAsMarkers) {
    lu_storage_c& units = new_game();
    storage_folder_c lus("lus");
    auto* bodies = new storage_folder_c("lubodies");
    // "model" lends its two traps. "user" has one of its own and a marker, flag 16, that names
    // "model".
    bodies->add(session_traps_body("model", {scenario_event_trap(1, 0, 0, nullptr),
                                             scenario_event_trap(2, 0, 0, nullptr)}));
    bodies->add(session_traps_body("user",
                                   {scenario_event_trap(3, 0, 0, nullptr),
                                    scenario_event_trap(0, 0, 16, "model")},
                                   logic_unit_c::kReferenceTraps));
    lus.add(bodies);
    units.load_bodies(lus, false);
    // One own trap, two copies from "model" and the marker itself make four.
    ASSERT_EQ(scenario_trap_list(units.find_by_id("user", false)->traps())->size(), 4u);
    storage_folder_c saved("lus");
    units.save(saved);  // the markers only (copies keep their places' numbers), and the marker flag

    lu_storage_c again;
    // This registry belongs to no session, and with false the traps are restored during the call,
    // as the flag checked below confirms.
    again.load_bodies(saved, false);
    logic_unit_c* user = again.find_by_id("user", false);
    ASSERT_NE(user, nullptr);
    EXPECT_NE(user->flags() & logic_unit_c::kTrapsRestored, 0u);
    const trap_c::list_t* list = scenario_trap_list(user->traps());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 4u);
    // The own trap comes first, then the two copies, and the marker they came from stays behind
    // them.
    const std::uint32_t expected[] = {0, trap_c::kReferenceCopy, trap_c::kReferenceCopy, trap_c::kReference};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ((*list)[i]->flags(), expected[i]) << i;

    storage_folder_c resaved("lus");
    again.save(resaved);
    // Equal bytes show that the expanded copies do not leak into the save: if they did, the list
    // would grow with each save and load.
    EXPECT_EQ(session_traps_bytes(resaved), session_traps_bytes(saved));
    EXPECT_NE(resaved.find_folder("lubodies")->find_folder("user")->get_uint("flags", 0) &
                  logic_unit_c::kReferenceTraps,
              0u);
}

TEST_F(SessionTrapsTest, ReplayWithOneSeedGivesTheSameTraceAndSave) {
    struct run_s {
        std::vector<std::string> log;
        std::string save;
    };
    auto run = [&]() {
        // The log, the seed, the state and the units are all reset here, since each would
        // otherwise carry something of the first run into the second.
        g_traps_log.clear();
        port.seed = 4242;
        port.state = 99;
        lu_storage_c& units = new_game();
        storage_folder_c lus("lus");
        auto* bodies = new storage_folder_c("lubodies");
        bodies->add(session_traps_body("gate", {scenario_event_trap(7, 250, 0, nullptr)}));
        bodies->add(session_traps_body("well", {scenario_event_trap(7, 0, 0, nullptr)}));
        lus.add(bodies);
        units.load_bodies(lus, false);
        set_msg_trace(units.find_by_id("gate", false), &session_traps_trace);
        // Each pass sets off both units. The well fires at once, while the gate needs more than
        // one frame of 0.2 s to get through its 250 ms.
        for (int i = 0; i < 3; ++i) {
            post(units.find_by_id("gate", false), 7);
            post(units.find_by_id("well", false), 7);
            frame(0.2);
        }
        frame(0.2);
        // Fires whatever is still counting down, so the number of firings does not depend on where
        // the last frame ended.
        units.flush_delayed_traps();
        storage_folder_c saved("lus");
        units.save(saved);
        return run_s{g_traps_log, session_traps_bytes(saved)};
    };
    const run_s first = run();
    const run_s second = run();
    EXPECT_EQ(first.log, second.log);
    EXPECT_EQ(first.save, second.save);
    std::size_t fired = 0;
    for (const std::string& line : first.log) fired += line.rfind("fired", 0) == 0 ? 1 : 0;
    // Three messages to each of two units give six firings.
    EXPECT_EQ(fired, 6u);
    // rndid moves the location's random state: the draws differ within a run.
    std::vector<std::string> draws;
    for (const std::string& line : first.log)
        if (line.rfind("fired well", 0) == 0) draws.push_back(line);
    ASSERT_EQ(draws.size(), 3u);
    // The lines agree in unit and parameter, so a difference between them can come from the draw
    // alone.
    EXPECT_NE(draws[0], draws[1]);
}

TEST_F(SessionTrapsTest, SavedFiringsWaitWithTrapsRestoredLater) {
    // The template lives in the global library, as the game's templates do.
    lu_storage_c library;
    storage_folder_c lus("lulib");
    auto* bodies = new storage_folder_c("lubodies");
    bodies->add(session_traps_body("gate", {scenario_event_trap(7, 500, 0)}, logic_unit_c::kTemplate));
    lus.add(bodies);
    library.load_bodies(lus, false);
    lu_storage_c::set_global(&library);
    lu_storage_c& units = new_game();
    // The unit is made from the library's template but lives in the session's registry.
    logic_unit_c* spawned = units.create_dynamic_unit(*library.find_by_id("gate", false), nullptr, nullptr);
    ASSERT_NE(spawned, nullptr);
    // Copied out as text, because new_game() destroys the unit below and its name is needed to
    // find the loaded one.
    const std::string name = spawned->name().c_str();
    post(spawned, -7);
    frame(0.0);
    frame(0.2);
    post(spawned, 7);
    frame(0.0);  // two countdowns: 0.3 s and 0.5 s left
    storage_folder_c pending("record");
    // The countdowns are written to a record of their own, apart from the units' save, and have to
    // be taken while the spawned unit still exists.
    for (const auto& trap : *scenario_trap_list(spawned->traps())) trap->save_pending(pending);
    storage_folder_c saved("lus");
    units.save(saved);

    // Loading the save: bodies added, so the traps wait (0x8000) and the
    // firings wait with them until the unit's first message.
    lu_storage_c& loaded = new_game();
    loaded.load_bodies(saved, true);
    logic_unit_c* again = loaded.find_by_id(name.c_str(), false);
    ASSERT_NE(again, nullptr);
    ASSERT_NE(again->flags() & logic_unit_c::kTrapsPending, 0u);
    // The record must be loaded after the bodies, since the units that will hold the firings have
    // to be there first.
    trap_c::load_pending_record(*pending.find_folder("traps"));
    EXPECT_EQ(again->kept_firings(), 2u);
    // Drops the lines logged before the save, so what is counted below fired after loading.
    g_traps_log.clear();
    post(again, 99);  // no trap takes it, but it restores the traps
    frame(0.0);
    // Restoring the traps hands the kept firings over to them, which empties the unit's own store.
    EXPECT_EQ(again->kept_firings(), 0u);
    EXPECT_NE(again->flags() & logic_unit_c::kTrapsRestored, 0u);
    // The remaining times survived the save: 0.35 s runs out the first, which had 0.3 s left, and
    // leaves the second 0.15 s for the next frame of 0.2 s.
    frame(0.35);
    frame(0.2);
    std::vector<std::string> fired;
    for (const std::string& line : g_traps_log)
        if (line.rfind("fired", 0) == 0) fired.push_back(line.substr(0, line.find(" draw")));
    EXPECT_EQ(fired, (std::vector<std::string>{"fired " + name + " -7", "fired " + name + " 7"}));
    // TearDown would be too late for this, as the library is a local and ends with the test body.
    core->session.reset();  // its units go before the library they were made from
}
