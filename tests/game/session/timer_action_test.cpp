// The TIMER action against the session's logic timers on the game-time
// queue: what reaches the unit, countdown by countdown.
#include "game/actions/actions_install.h"
#include "game/actions/teleport_timer_actions.h"
#include "game/session/game_session.h"

#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/logic/msg_inpool.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The receiver hook is a plain function that cannot see the fixture, so it records here; run()
// takes the lines out again.
std::vector<std::string> g_timer_action_log;

bool timer_action_has_traps(const logic_unit_c&) { return true; }

bool timer_action_receive(logic_unit_c& unit, msg_inpool_c& message) {
    g_timer_action_log.push_back(std::string(unit.name().c_str()) + " " + msg_name(message.id) + " " +
                                 std::to_string(message.parameter));
    return true;
}

class TimerActionTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_timer_action_log.clear();
        actions_install();
        core = ModuleCore_c::Instance();
        core->ui = std::make_unique<game_ui_port_c>();
        SetGameUiExists(true);
        set_msg_has_traps(&timer_action_has_traps);
        set_msg_receiver(&timer_action_receive);
        // The session is a fixture member, yet the core's smart pointer now holds it as its own,
        // so TearDown has to release it.
        core->session.reset(&session);
        auto made = std::make_unique<logic_unit_c>(session.units(), servlib::storage_name_t("guard"));
        guard = session.units()->insert_unit(std::move(made));
    }
    void TearDown() override {
        set_msg_has_traps(nullptr);
        set_msg_receiver(nullptr);
        SetGameUiExists(false);
        // The session outlives TearDown, so its timers are cleared while the core and its
        // log_timers queue still exist.
        session.timers().clear();
        // Gives the pointer up without deleting; otherwise the core's end would delete a fixture
        // member.
        core->session.release();
        ModuleLogicServer_c::destroy();
        ModuleCore_c::Destroy();
    }
    // td picks the command: 0 starts a repeating timer, 2 a one-shot, 1 stops it. per is the
    // countdown in seconds; idx identifies the timer and comes back as the message parameter.
    void timer(std::uint32_t td, float per, std::uint32_t idx) {
        logic_action_timer_c action;
        action.td = td;
        action.per = per;
        action.idx = idx;
        la_execute_params_s params;
        params.self = guard;
        action.execute(params);
    }
    // Runs the game-time queue by dt and answers what reached the units.
    std::vector<std::string> run(double dt) {
        core->log_timers.update(dt);
        // Cleared after the update, so the result holds just what dispatch_messages delivers.
        g_timer_action_log.clear();
        ModuleLogicServer_c::instance()->dispatch_messages();
        std::vector<std::string> log;
        log.swap(g_timer_action_log);
        return log;
    }

    ModuleCore_c* core = nullptr;
    game_session_c session;
    logic_unit_c* guard = nullptr;
};

}  // namespace

TEST_F(TimerActionTest, RepeatingTwiceKeepsOneTimerWithTheNewPeriodFromTheNextCountdown) {
    timer(0, 4.0f, 7);
    EXPECT_TRUE(run(3.0).empty());
    timer(0, 1.0f, 7);
    EXPECT_EQ(session.timers().count(), 1u);
    // The running countdown of 4 s goes on unchanged...
    EXPECT_TRUE(run(0.9).empty());
    // 3.0 + 0.9 = 3.9 s falls short of the first 4 s; this step reaches 4.1 s.
    EXPECT_EQ(run(0.2), std::vector<std::string>{"guard TIMER 7"});
    // ...then the countdowns are 1 s long.
    for (int i = 0; i < 2; ++i) {
        // A countdown starts at the update that fired the last one, and the overshoot is not
        // carried over: fired at 4.1 s, due at 5.1, fired at 5.3, due at 6.3. With fixed 1 s marks
        // the second pass would already fire at 6.1.
        EXPECT_TRUE(run(0.8).empty()) << i;
        EXPECT_EQ(run(0.4), std::vector<std::string>{"guard TIMER 7"}) << i;
    }
}

TEST_F(TimerActionTest, OneShotSendsOnceAndStaysUntilStopped) {
    timer(2, 1.0f, 4);
    EXPECT_EQ(run(1.5), std::vector<std::string>{"guard TIMER 4"});
    EXPECT_TRUE(run(5.0).empty());
    // The timer stays without a countdown: starting it again sends nothing.
    timer(0, 1.0f, 4);
    timer(2, 1.0f, 4);
    EXPECT_TRUE(run(5.0).empty());
    // Stopped, it can start again.
    timer(1, 0.0f, 4);
    EXPECT_EQ(session.timers().count(), 0u);
    timer(2, 1.0f, 4);
    EXPECT_EQ(run(1.5), std::vector<std::string>{"guard TIMER 4"});
}
