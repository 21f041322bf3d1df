#include "platform/win/clock_wait.h"

#include "platform/win/clock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

namespace {

std::mutex& clockWaitMutex() {
    static std::mutex m;
    return m;
}

std::condition_variable& clockWaitCondition() {
    static std::condition_variable c;
    return c;
}

std::int64_t clockWaitNowNs() {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

}  // namespace

std::int64_t ClockDeadline(DWORD ms) { return clockWaitNowNs() + static_cast<std::int64_t>(ms) * 1'000'000; }

bool WaitOnClock(DWORD ms, const std::function<bool()>& done) {
    return WaitOnClockUntil(ms == INFINITE ? INT64_MAX : ClockDeadline(ms), done);
}

bool WaitOnClockUntil(std::int64_t deadline, const std::function<bool()>& done) {
    const bool forever = deadline == INT64_MAX;
    std::unique_lock lock(clockWaitMutex());
    for (;;) {
        if (done()) return true;
        const std::int64_t now = clockWaitNowNs();
        if (!forever && now >= deadline) return false;
        if (forever || isVirtualClock()) {
            // The virtual clock moves only through advanceVirtualClock or
            // Sleep, which wake every waiter.
            clockWaitCondition().wait(lock);
        } else {
            clockWaitCondition().wait_for(lock, std::chrono::nanoseconds(deadline - now));
        }
    }
}

void WakeClockWaiters() {
    // Taking the lock orders the caller's change before any waiter's next
    // look at its condition, so no wake-up is lost between the two.
    { std::lock_guard lock(clockWaitMutex()); }
    clockWaitCondition().notify_all();
}

}  // namespace platform
