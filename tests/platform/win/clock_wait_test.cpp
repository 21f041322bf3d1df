// Waiting on the one clock: a waiter on the virtual clock wakes when the
// clock is advanced past its deadline or its condition holds, never before.
#include "platform/win/clock.h"
#include "platform/win/clock_wait.h"
#include "platform/win/handles.h"

#include "tests/platform/win/virtual_clock_scope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// A waiter on another thread; `entered` turns true once its deadline is
// fixed (inside its first look at the condition).
struct clock_waiter_s {
    std::atomic<bool> entered{false};
    std::atomic<bool> stop{false};
    std::atomic<int> result{-1};
    std::thread thread;

    // Waits `ms` from when it starts, or until the given deadline.
    explicit clock_waiter_s(platform::DWORD ms, std::int64_t deadline = 0) {
        thread = std::thread([this, ms, deadline] {
            const auto condition = [this] {
                entered = true;
                return stop.load();
            };
            const bool done = deadline != 0 ? platform::WaitOnClockUntil(deadline, condition)
                                            : platform::WaitOnClock(ms, condition);
            result = done ? 1 : 0;
        });
        // Spinning on the flag (no clock involved) until the deadline is set.
        while (!entered.load()) std::this_thread::yield();
    }
    int finish() {
        thread.join();
        return result.load();
    }
};

TEST(ClockWait, VirtualDeadlinePassesOnlyWhenTheClockIsAdvanced) {
    platform_test::VirtualClockScope clock;
    struct wait_case_s {
        const char* what;
        platform::DWORD ms;
        std::uint64_t advance_ms;  // in total, before the condition is set
        int result;                // 0 timed out, 1 the condition ended it
    };
    const wait_case_s cases[] = {
        {"deadline reached", 500, 500, 0},
        {"deadline passed", 500, 900, 0},
        {"short of the deadline: only the condition ends it", 500, 499, 1},
        {"no deadline", platform::INFINITE, 100000, 1},
    };
    for (const wait_case_s& c : cases) {
        SCOPED_TRACE(c.what);
        clock_waiter_s waiter(c.ms);
        platform::advanceVirtualClock(c.advance_ms * 1'000'000ull);
        if (c.result == 1) {
            // Had the advance woken it for good, it would already have
            // answered 0; the condition is the only way out now.
            waiter.stop = true;
            platform::WakeClockWaiters();
        }
        EXPECT_EQ(waiter.finish(), c.result);
    }
}

TEST(ClockWait, SleepOnTheVirtualClockWakesWaiters) {
    platform_test::VirtualClockScope clock;
    clock_waiter_s waiter(300);
    platform::Sleep(300);
    EXPECT_EQ(waiter.finish(), 0);
}

TEST(ClockWait, DeadlineTakenBeforeWorkHoldsItsPace) {
    platform_test::VirtualClockScope clock;
    const std::int64_t deadline = platform::ClockDeadline(500);
    platform::advanceVirtualClock(200'000'000ull);  // the work took 200 ms
    clock_waiter_s waiter(0, deadline);
    platform::advanceVirtualClock(300'000'000ull);  // the pause's remaining 300 ms end it
    EXPECT_EQ(waiter.finish(), 0);
}

TEST(ClockWait, ConditionAlreadyTrueNeverSleeps) {
    platform_test::VirtualClockScope clock;
    EXPECT_TRUE(platform::WaitOnClock(platform::INFINITE, [] { return true; }));
    EXPECT_TRUE(platform::WaitOnClock(0, [] { return true; }));
    EXPECT_FALSE(platform::WaitOnClock(0, [] { return false; }));
}

}  // namespace
