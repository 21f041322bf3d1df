#include "game/session/game_session.h"

#include "game/actions/teleport_timer_actions.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/logic/msg_inpool.h"
#include "game/scenario/logic_action.h"

#include "engine/servlib/pack/stream.h"
#include "engine/servlib/storage/storage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Filled by timer_test_receive, which is a plain function and so has no fixture to write to.
std::vector<std::string> g_timer_log;

bool timer_test_has_traps(const logic_unit_c&) { return true; }

// Logs a line such as "guard TIMER 7": owner, message name, parameter. For a timer message the
// parameter is the timer's index.
bool timer_test_receive(logic_unit_c& unit, msg_inpool_c& message) {
    g_timer_log.push_back(std::string(unit.name().c_str()) + " " + msg_name(message.id) + " " +
                          std::to_string(message.parameter));
    return true;
}

// Serializes a folder so that two of them can be compared byte for byte. The buffer holds 1024
// bytes, so the folders compared here have to stay small.
std::string timer_test_bytes(const servlib::storage_folder_c& folder) {
    servlib::stream_output_memory_c<1024> out;
    EXPECT_TRUE(folder.save(out, 0));
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

class LogicTimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_timer_log.clear();
        core = ModuleCore_c::Instance();
        set_msg_has_traps(&timer_test_has_traps);
        set_msg_receiver(&timer_test_receive);
    }
    void TearDown() override {
        SetGameUiExists(false);
        set_msg_has_traps(nullptr);
        set_msg_receiver(nullptr);
        // The session is a fixture member and outlives this function, so its timers are cleared
        // while the core and its queues still exist.
        session.timers().clear();
        ModuleLogicServer_c::destroy();
        // The session belongs to the fixture; release() detaches it without deleting, so that
        // destroying the core cannot free it.
        core->session.release();
        ModuleCore_c::Destroy();
    }
    // The unit list takes ownership, and the raw pointer returned is valid until the unit is
    // removed. An empty location means the unit belongs to no location.
    logic_unit_c* add(const char* name, const char* location = "") {
        auto unit = std::make_unique<logic_unit_c>(session.units(), servlib::storage_name_t(name));
        unit->set_location(location);
        return session.units()->insert_unit(std::move(unit));
    }
    // Runs the game-time queue by dt and answers what reached the units.
    std::vector<std::string> run(double dt) {
        // Expired timers only post here; the units get their messages in the dispatch below, so
        // time has to move first.
        core->log_timers.update(dt);
        g_timer_log.clear();
        // Lent for the dispatch alone and released right after it, since the core must not delete
        // a fixture member.
        core->session.reset(&session);
        ModuleLogicServer_c::instance()->dispatch_messages();
        core->session.release();
        std::vector<std::string> log;
        log.swap(g_timer_log);
        return log;
    }
    double left(const logic_timer_c* timer) const {
        // Stays at -1 if the timer is not armed, so a failed query cannot pass for a real time
        // left.
        double seconds = -1.0;
        EXPECT_TRUE(timer->remaining(seconds));
        return seconds;
    }

    ModuleCore_c* core = nullptr;
    game_session_c session;
};

}  // namespace

TEST_F(LogicTimerTest, SettingAPairTwiceKeepsOneTimerAndItsCountdown) {
    logic_unit_c* guard = add("guard");
    session.set_timer(guard, 5.0f, 7, false);
    run(2.0);
    // Two of the five seconds are gone. Setting the same owner and index again replaces the period
    // and the once flag but leaves the running countdown at 3 seconds.
    session.set_timer(guard, 1.0f, 7, true);
    ASSERT_EQ(session.timers().count(), 1u);
    const logic_timer_c* timer = session.timers().at(0);
    EXPECT_EQ(timer->period(), 1.0f);
    EXPECT_TRUE(timer->once());
    EXPECT_DOUBLE_EQ(left(timer), 3.0);
    // 2.9 seconds fall just short of the 3 left; the next 0.2 carry the clock past them.
    EXPECT_TRUE(run(2.9).empty());
    EXPECT_EQ(run(0.2), std::vector<std::string>{"guard TIMER 7"});
    // The new once flag holds: no second firing.
    double seconds = 0.0;
    // A spent one-shot stays in the list, so the pointer is still usable, but it has no countdown
    // to report.
    EXPECT_FALSE(timer->remaining(seconds));
    EXPECT_TRUE(run(10.0).empty());
}

TEST_F(LogicTimerTest, RepeatingTimerFiresEveryPeriodWithItsIndex) {
    logic_unit_c* a = add("a");
    logic_unit_c* b = add("b");
    session.set_timer(a, 1.0f, 3, false);
    session.set_timer(b, 1.5f, -2, false);
    EXPECT_EQ(run(1.25), std::vector<std::string>{"a TIMER 3"});
    // The full period, not 0.75: the timer was due at 1.0 but starts again from the update that
    // fired it, at 1.25. It is next due at 2.25, which the last run reaches at 2.35.
    EXPECT_DOUBLE_EQ(left(session.timers().find(a, 3)), 1.0);
    // The signed index travels as an unsigned 32-bit parameter, so -2 arrives as 4294967294.
    EXPECT_EQ(run(0.5), std::vector<std::string>{"b TIMER 4294967294"});
    EXPECT_EQ(run(0.6), std::vector<std::string>{"a TIMER 3"});
}

TEST_F(LogicTimerTest, KillMovesTheLastTimerIntoTheGap) {
    logic_unit_c* a = add("a");
    logic_unit_c* b = add("b");
    session.set_timer(a, 1.0f, 1, false);
    session.set_timer(a, 1.0f, 2, false);
    session.set_timer(b, 1.0f, 1, false);
    session.set_timer(a, 1.0f, 3, false);
    // The list is a1, a2, b1, a3. Removing slot 0 moves a3 into it, giving a3, a2, b1, so list
    // order is not the order of setting once a timer has been killed.
    session.kill_timer(a, 1);
    ASSERT_EQ(session.timers().count(), 3u);
    EXPECT_EQ(session.timers().at(0)->index(), 3);
    EXPECT_EQ(session.timers().at(1)->index(), 2);
    EXPECT_EQ(session.timers().at(2)->owner(), b);
    session.kill_timer(b, 9);  // no such timer
    EXPECT_EQ(session.timers().count(), 3u);
    session.kill_unit_timers(a);
    ASSERT_EQ(session.timers().count(), 1u);
    EXPECT_EQ(session.timers().at(0)->owner(), b);
    // A killed timer's countdown is gone with it.
    EXPECT_EQ(run(1.5), std::vector<std::string>{"b TIMER 1"});
}

TEST_F(LogicTimerTest, InactiveOwnerStopsTheTimerAndADeadOwnerIsSwept) {
    logic_unit_c* away = add("away", "fort");  // not in the active location
    logic_unit_c* doomed = add("doomed");
    session.set_timer(away, 1.0f, 1, false);
    session.set_timer(doomed, 1.0f, 2, false);
    // Removing a unit does not touch its timers; the entry stays in the list until the sweep.
    session.units()->remove_unit(doomed);
    EXPECT_TRUE(run(1.5).empty());
    ASSERT_EQ(session.timers().count(), 2u);
    double seconds = 0.0;
    // The timer ran out while its owner was inactive. Nothing was sent and it was not armed again,
    // although it repeats.
    EXPECT_FALSE(session.timers().find(away, 1)->remaining(seconds));
    // The sweep runs at the next tick of the real-time queue and keeps the
    // inactive unit's timer.
    core->realtime_timers.update(0.01);
    ASSERT_EQ(session.timers().count(), 1u);
    EXPECT_EQ(session.timers().at(0)->owner(), away);
    // Being kept by the sweep does not restart it: five more seconds stay silent.
    EXPECT_TRUE(run(5.0).empty());
}

TEST_F(LogicTimerTest, DeactivationKillsTheTimersOfUnitsThatStay) {
    logic_unit_c* guard = add("guard", "fort");
    logic_unit_c* outside = add("outside", "camp");
    session.set_units_active("fort", true, false);
    session.set_timer(guard, 1.0f, 1, false);
    session.set_timer(outside, 1.0f, 1, false);
    // Both units still exist afterwards; the timers go by the owner's location, so the one in
    // "camp" keeps its own.
    session.set_units_active("fort", false, false);
    ASSERT_EQ(session.timers().count(), 1u);
    EXPECT_EQ(session.timers().at(0)->owner(), outside);
}

TEST_F(LogicTimerTest, SaveSelectsByTheOwnersLocation) {
    logic_unit_c* free_unit = add("free");
    logic_unit_c* fort = add("keeper", "fort");
    logic_unit_c* forte = add("other", "forte");
    logic_unit_c* doomed = add("doomed");
    session.set_timer(free_unit, 2.0f, 1, false);
    session.set_timer(fort, 3.0f, 2, true);
    session.set_timer(forte, 4.0f, 3, false);
    session.set_timer(doomed, 4.0f, 4, false);
    // With no location, this unit would match the null case below; being removed, its timer must
    // be left out of the save.
    session.units()->remove_unit(doomed);
    run(0.5);

    struct {
        const char* location;
        std::vector<std::string> names;
    } cases[] = {{nullptr, {"free"}}, {"fort", {"keeper"}}, {"forte", {"other"}}, {"fo", {}}};
    for (const auto& c : cases) {
        servlib::storage_folder_c folder("timers");
        // An item already in the folder has to disappear, since saving replaces the contents
        // instead of adding to them.
        folder.add(new servlib::storage_int_c("stale", 1));
        EXPECT_TRUE(session.save_timers(folder, c.location));
        std::vector<std::string> names;
        for (std::uint32_t i = 0; i < folder.count(); ++i) names.push_back(folder.get(i)->name().c_str());
        EXPECT_EQ(names, c.names) << (c.location ? c.location : "(none)");
    }
    servlib::storage_folder_c folder("timers");
    session.save_timers(folder, "fort");
    const servlib::storage_folder_c* saved = folder.find_folder("keeper");
    ASSERT_NE(saved, nullptr);
    // Order and kind of the four items are both checked, because they are part of the stored form.
    ASSERT_EQ(saved->count(), 4u);
    EXPECT_STREQ(saved->get(0)->name().c_str(), "period");
    EXPECT_EQ(saved->get(0)->kind(), servlib::storage_kind_float);
    EXPECT_EQ(saved->get_float("period", 0.0f), 3.0f);
    EXPECT_EQ(saved->get(1)->kind(), servlib::storage_kind_int);
    EXPECT_EQ(saved->get_int("index"), 2);
    EXPECT_EQ(saved->get(2)->kind(), servlib::storage_kind_uint);
    EXPECT_EQ(saved->get_uint("once"), 1u);
    EXPECT_EQ(saved->get(3)->kind(), servlib::storage_kind_double);
    // 3.0 seconds less the 0.5 already run. The countdown goes on although the owner's location is
    // not active; activity counts when it expires.
    EXPECT_DOUBLE_EQ(saved->find_item("ttl")->get_double(), 2.5);
}

TEST_F(LogicTimerTest, LoadingRearmsFromTheSavedForm) {
    add("a");
    add("b");
    add("c");
    add("model")->set_flags(logic_unit_c::kTemplate);
    servlib::storage_folder_c folder("timers");
    // Each saved timer is a child folder named after its owner; the pointer returned lets the test
    // fill in the items.
    auto timer = [&](const char* owner) {
        auto* t = new servlib::storage_folder_c(owner);
        folder.add(t);
        return t;
    };
    servlib::storage_folder_c* a = timer("a");  // no "ttl", no "period": fires at once, repeats with 0
    a->add(new servlib::storage_int_c("index", 4));
    servlib::storage_folder_c* b = timer("b");
    b->add(new servlib::storage_float_c("period", 2.0f));
    b->add(new servlib::storage_int_c("index", 5));
    b->add(new servlib::storage_uint_c("once", 1));
    b->add(new servlib::storage_double_c("ttl", 0.75));
    servlib::storage_folder_c* c = timer("c");  // a one-shot that has posted: stays unarmed
    c->add(new servlib::storage_float_c("period", 1.0f));
    c->add(new servlib::storage_int_c("index", 6));
    c->add(new servlib::storage_uint_c("once", logic_timer_c::kOnceFired));
    timer("ghost")->add(new servlib::storage_int_c("index", 7));  // unknown owner
    timer("model")->add(new servlib::storage_int_c("index", 8));  // a template is no owner

    session.load_timers(folder);
    // The entries for "ghost" and "model" are dropped; the other three keep the order of the
    // folder.
    ASSERT_EQ(session.timers().count(), 3u);
    EXPECT_EQ(session.timers().at(0)->period(), 0.0f);
    EXPECT_FALSE(session.timers().at(0)->once());
    // A period of 0 fires once per update, not endlessly within one.
    EXPECT_EQ(run(0.01), std::vector<std::string>{"a TIMER 4"});
    EXPECT_EQ(run(0.01), std::vector<std::string>{"a TIMER 4"});
    // Without this, the zero-period timer would add its line to the runs below.
    session.kill_timer(session.units()->find_by_id("a", true), 4);
    // b had 0.75 seconds left and 1.02 have now passed. c, with a period of 1.0, would show up
    // here too if loading had armed it.
    EXPECT_EQ(run(1.0), std::vector<std::string>{"b TIMER 5"});
    EXPECT_TRUE(run(10.0).empty());
}

TEST_F(LogicTimerTest, SaveLoadSaveIsIdentical) {
    logic_unit_c* a = add("a");
    logic_unit_c* b = add("b");
    logic_unit_c* c = add("c");
    session.set_timer(a, 2.5f, 1, false);
    session.set_timer(b, 1.0f, 2, true);
    session.set_timer(c, 9.0f, 3, true);
    run(1.5);  // b has fired once and stays unarmed
    servlib::storage_folder_c first("timers");
    session.save_timers(first, nullptr);
    // The flag alone records that the one-shot is spent; no time left is written, so loading knows
    // not to arm it.
    EXPECT_EQ(first.find_folder("b")->get_uint("once"), logic_timer_c::kOnceFired);
    EXPECT_EQ(first.find_folder("b")->find_item("ttl"), nullptr);

    // Emptied first, so that the second save can only contain what loading rebuilt.
    session.timers().clear();
    session.load_timers(first);
    servlib::storage_folder_c second("timers");
    session.save_timers(second, nullptr);
    EXPECT_EQ(timer_test_bytes(first), timer_test_bytes(second));
}

// The TIMER action on the session's timers, as the game-time queue runs:
// mode 0 repeats, mode 2 fires once, mode 1 stops; a pair that fired once
// stays silent through new modes 0 and 2 until a mode 1 lets it go.
TEST_F(LogicTimerTest, TimerActionModesOnTheVirtualClock) {
    logic_unit_c* guard = add("guard");
    core->ui = std::make_unique<game_ui_port_c>();
    SetGameUiExists(true);
    // Runs one TIMER action for index 5, with td as the mode and "$self" resolving to the guard.
    // The session is lent to the core just for the call.
    const auto act = [&](std::uint32_t td, float period) {
        logic_action_timer_c action;
        action.td = td;
        action.idx = 5;
        action.per = period;
        action.lu.text = "$self";
        la_execute_params_s params;
        params.self = guard;
        core->session.reset(&session);
        action.execute(params);
        core->session.release();
    };
    // Mode 0 twice: one timer; the running countdown keeps its length, the
    // new period counts from the next one.
    act(0, 2.0f);
    EXPECT_TRUE(run(0.5).empty());
    act(0, 1.0f);
    ASSERT_EQ(session.timers().count(), 1u);
    // 1.5 of the first 2 seconds were left when the period changed, so 1.4 is silent and 0.2 more
    // fires. The new period of 1.0 then counts from that update: 0.9 is silent, the next 0.2
    // fires.
    EXPECT_TRUE(run(1.4).empty());
    EXPECT_EQ(run(0.2), std::vector<std::string>{"guard TIMER 5"});
    EXPECT_TRUE(run(0.9).empty());
    EXPECT_EQ(run(0.2), std::vector<std::string>{"guard TIMER 5"});

    // Mode 1 stops it; mode 2 then fires exactly once.
    act(1, 0.0f);
    EXPECT_EQ(session.timers().count(), 0u);
    EXPECT_TRUE(run(5.0).empty());
    act(2, 1.0f);
    EXPECT_EQ(run(1.1), std::vector<std::string>{"guard TIMER 5"});
    EXPECT_TRUE(run(5.0).empty());

    // The spent pair: modes 0 and 2 send nothing until a mode 1.
    act(0, 1.0f);
    EXPECT_TRUE(run(5.0).empty());
    act(2, 1.0f);
    EXPECT_TRUE(run(5.0).empty());
    // Mode 1 drops the spent entry, so the next mode 0 creates a fresh timer, and the two firings
    // below show that it repeats.
    act(1, 0.0f);
    act(0, 1.0f);
    EXPECT_EQ(run(1.1), std::vector<std::string>{"guard TIMER 5"});
    EXPECT_EQ(run(1.2), std::vector<std::string>{"guard TIMER 5"});
}
