/*
 * Supplies the program's clocks from one of two sources: the system's clocks, or a virtual count
 * of nanoseconds that stands still between the calls that move it. nowNs picks the source for the
 * tick counters, while the calendar functions build virtual time from a base date plus the virtual
 * nanoseconds passed since it was set. Sleep, advanceVirtualClock and alignVirtualClock move the
 * count and then call WakeClockWaiters. Set the base after switching the virtual clock on, because
 * the switch reloads the count.
 */
#include "platform/win/clock.h"
#include "platform/win/clock_wait.h"

#include <atomic>
#include <ctime>
#include <mutex>
#include <thread>

namespace platform {

namespace {

std::atomic<bool> g_virtual{false};
std::atomic<std::uint64_t> g_virtualNs{0};
// Guards g_localBase and g_localBaseNs, which must change as a pair.
std::mutex g_localBaseMutex;
SYSTEMTIME g_localBase{2000, 1, 6, 1, 0, 0, 0, 0};
std::uint64_t g_localBaseNs = 0;

std::uint64_t nowNs() {
    if (g_virtual.load(std::memory_order_relaxed)) return g_virtualNs.load();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

// tm counts years from 1900 and months from 0; SYSTEMTIME wants the full year and months from 1.
void fromTm(const std::tm& tm, WORD ms, SYSTEMTIME* out) {
    out->wYear = static_cast<WORD>(tm.tm_year + 1900);
    out->wMonth = static_cast<WORD>(tm.tm_mon + 1);
    out->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    out->wDay = static_cast<WORD>(tm.tm_mday);
    out->wHour = static_cast<WORD>(tm.tm_hour);
    out->wMinute = static_cast<WORD>(tm.tm_min);
    out->wSecond = static_cast<WORD>(tm.tm_sec);
    out->wMilliseconds = ms;
}

}  // namespace

// The cast wraps to 0 after 2^32 ms, about 49.7 days, so compare two readings by unsigned
// subtraction.
DWORD timeGetTime() { return static_cast<DWORD>(nowNs() / 1'000'000u); }
DWORD GetTickCount() { return timeGetTime(); }

UINT timeBeginPeriod(UINT periodMs) { return periodMs >= 1 ? TIMERR_NOERROR : TIMERR_NOCANDO; }
UINT timeEndPeriod(UINT periodMs) { return periodMs >= 1 ? TIMERR_NOERROR : TIMERR_NOCANDO; }

BOOL QueryPerformanceCounter(LARGE_INTEGER* counter) {
    if (counter == nullptr) return FALSE;
    counter->QuadPart = static_cast<std::int64_t>(nowNs());
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (frequency == nullptr) return FALSE;
    // One tick per nanosecond, matching the unit of QueryPerformanceCounter.
    frequency->QuadPart = 1'000'000'000;
    return TRUE;
}

void Sleep(DWORD ms) {
    if (g_virtual.load()) {
        // A virtual sleep returns without waiting and moves time for every thread. The widening
        // matters: 5000 ms is 5'000'000'000 ns, past 32 bits.
        g_virtualNs.fetch_add(std::uint64_t{ms} * 1'000'000u);
        WakeClockWaiters();
        return;
    }
    if (ms == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

namespace {

// The system's calendar time, local or universal.
void realTime(bool utc, SYSTEMTIME* time) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    if (utc)
        gmtime_r(&ts.tv_sec, &tm);
    else
        localtime_r(&ts.tv_sec, &tm);
    fromTm(tm, static_cast<WORD>(ts.tv_nsec / 1'000'000), time);
}

}  // namespace

// The virtual local time in seconds (base read as UTC) and the milliseconds
// past that second.
static std::time_t virtualLocalSeconds(WORD* ms) {
    std::lock_guard lock(g_localBaseMutex);
    std::tm tm{};
    tm.tm_year = g_localBase.wYear - 1900;
    tm.tm_mon = g_localBase.wMonth - 1;
    tm.tm_mday = g_localBase.wDay;
    tm.tm_hour = g_localBase.wHour;
    tm.tm_min = g_localBase.wMinute;
    tm.tm_sec = g_localBase.wSecond;
    // A base at 900 ms with 250 ms passed gives 1150: one second to carry and 150 ms left.
    const std::uint64_t elapsedMs = (g_virtualNs.load() - g_localBaseNs) / 1'000'000u + g_localBase.wMilliseconds;
    tm.tm_sec += static_cast<int>(elapsedMs / 1000u);
    if (ms != nullptr) *ms = static_cast<WORD>(elapsedMs % 1000u);
    // timegm accepts tm_sec beyond 59 and carries it into minutes, hours and days.
    return timegm(&tm);
}

std::int64_t time64() {
    if (g_virtual.load()) return static_cast<std::int64_t>(virtualLocalSeconds(nullptr));
    return static_cast<std::int64_t>(std::time(nullptr));
}

void GetLocalTime(SYSTEMTIME* time) {
    if (time == nullptr) return;
    if (g_virtual.load()) {
        WORD ms = 0;
        // timegm/gmtime normalise without any time-zone shift: the base is
        // already local time.
        const std::time_t t = virtualLocalSeconds(&ms);
        std::tm norm{};
        gmtime_r(&t, &norm);
        fromTm(norm, ms, time);
        return;
    }
    realTime(false, time);
}

void GetSystemTime(SYSTEMTIME* time) {
    if (time == nullptr) return;
    if (g_virtual.load()) {
        // The virtual clock has no time zone: its base serves as both.
        GetLocalTime(time);
        return;
    }
    realTime(true, time);
}

BOOL SetLocalTime(const SYSTEMTIME*) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

void useVirtualClock(bool on) {
    // Only the change from off to on loads the count; a repeated call must not make time jump.
    if (on && !g_virtual.load()) {
        // Start the virtual clock where the real one stands, so readings taken
        // just before stay in the past.
        g_virtualNs.store(nowNs());
    }
    g_virtual.store(on);
    WakeClockWaiters();
}

bool isVirtualClock() { return g_virtual.load(); }

void advanceVirtualClock(std::uint64_t nanoseconds) {
    g_virtualNs.fetch_add(nanoseconds);
    WakeClockWaiters();
}

void alignVirtualClock(std::uint64_t granularityNs) {
    if (granularityNs == 0) return;
    std::uint64_t now = g_virtualNs.load();
    for (;;) {
        // With now = 23 and a granularity of 10, rest is 3 and the clock moves to 30. A failed
        // exchange reloads now, so the step is worked out anew.
        const std::uint64_t rest = now % granularityNs;
        if (rest == 0) break;
        if (g_virtualNs.compare_exchange_weak(now, now + (granularityNs - rest))) break;
    }
    WakeClockWaiters();
}

void setVirtualLocalTime(const SYSTEMTIME& base) {
    std::lock_guard lock(g_localBaseMutex);
    // The weekday given here is not used; GetLocalTime gets it from the computed date.
    g_localBase = base;
    g_localBaseNs = g_virtualNs.load();
}

}  // namespace platform
