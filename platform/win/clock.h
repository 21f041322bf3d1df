// The one clock of the program: timeGetTime, the performance counter, the tick
// count, local time and Sleep all read it. It runs on the monotonic system
// clock, or on a virtual clock that tests and replays advance by hand; with the
// virtual clock, Sleep advances it instead of waiting.
#pragma once

#include "platform/win/win_types.h"

namespace platform {

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;  // 1..12
    WORD wDayOfWeek;  // 0 = Sunday
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

union LARGE_INTEGER {
    std::int64_t QuadPart;
};

constexpr UINT TIMERR_NOERROR = 0;
constexpr UINT TIMERR_NOCANDO = 97;

// Milliseconds since an arbitrary start; wraps after 2^32.
DWORD timeGetTime();
// Timer resolution requests: the monotonic clock already has sub-millisecond
// resolution, so these only check the period (1 or more).
UINT timeBeginPeriod(UINT periodMs);
UINT timeEndPeriod(UINT periodMs);
DWORD GetTickCount();
BOOL QueryPerformanceCounter(LARGE_INTEGER* counter);
// Counts per second: 1e9 (nanoseconds).
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
void Sleep(DWORD ms);
void GetLocalTime(SYSTEMTIME* time);
// Coordinated universal time; under the virtual clock the same as local time.
void GetSystemTime(SYSTEMTIME* time);

// The C runtime's 64-bit time: seconds since 1970-01-01 UTC. With the
// virtual clock: the virtual local-time base (taken as UTC) plus the virtual
// time elapsed since it was set.
std::int64_t time64();
// Setting the system clock is not done here: always FALSE with
// ERROR_ACCESS_DENIED, and the clock is left alone.
BOOL SetLocalTime(const SYSTEMTIME* time);

// Virtual clock for tests and replays. While it is on, every reading above
// comes from it; local time is the base set with setVirtualLocalTime plus the
// virtual time elapsed since.
void useVirtualClock(bool on);
bool isVirtualClock();
void advanceVirtualClock(std::uint64_t nanoseconds);
// Moves the virtual clock forward to the next multiple of the granularity
// (nothing when it stands on one). A replay that starts from such a point
// reads the same floating-point times wherever the real clock stood.
void alignVirtualClock(std::uint64_t granularityNs);
void setVirtualLocalTime(const SYSTEMTIME& base);

}  // namespace platform
