// Waiting on the one clock. A waiter sleeps until a condition of its own
// holds or the clock has run a given time; with the virtual clock the time
// runs only when a test or replay advances it, so a waiter wakes exactly
// when the clock is moved past its deadline, never by the wall clock.
//
// Whoever changes what a waiter's condition reads calls WakeClockWaiters
// after the change; the clock calls it whenever the virtual time moves.
// (WaitForSingleObject and the semaphores keep their real-time timeouts;
// this is the wait for timed pauses that tests must be able to drive.)
#pragma once

#include "platform/win/handles.h"
#include "platform/win/win_types.h"

#include <cstdint>
#include <functional>

namespace platform {

// Waits until done() answers true or `ms` milliseconds of the one clock have
// passed since the call (INFINITE: no deadline). done() is asked with the
// waiters' lock held, first before any sleep: it must only read (atomics or
// state under locks that are never held while calling WakeClockWaiters).
// True when done() ended the wait.
bool WaitOnClock(DWORD ms, const std::function<bool()>& done);
// The one clock's reading `ms` milliseconds from now (nanoseconds), and the
// wait until such a deadline: a loop that takes its deadline before it works
// keeps its pace however long the work took, and a test that advances the
// virtual clock after seeing the work done always passes the deadline.
std::int64_t ClockDeadline(DWORD ms);
bool WaitOnClockUntil(std::int64_t deadline, const std::function<bool()>& done);
// Wakes every waiter to ask its condition again.
void WakeClockWaiters();

}  // namespace platform
