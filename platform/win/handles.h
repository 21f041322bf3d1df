// Kernel object handles in the shape the engine calls them: one opaque HANDLE
// for threads and semaphores, waited on with WaitForSingleObject and closed
// with CloseHandle.
#pragma once

#include "platform/win/win_types.h"

#include <cstddef>
#include <mutex>

namespace platform {

// Every kernel object of this layer derives from KernelObject; HANDLE is a
// pointer to one. Waiting is the object's own business.
class KernelObject {
public:
    virtual ~KernelObject() = default;
    // Blocks up to `ms` milliseconds (INFINITE waits forever); true when the
    // object was signalled (and, for a semaphore, its count taken).
    virtual bool wait(DWORD ms) = 0;
};

using HANDLE = KernelObject*;

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

DWORD WaitForSingleObject(HANDLE handle, DWORD ms);
BOOL CloseHandle(HANDLE handle);

// Counting semaphore with a maximum, as CreateSemaphoreW. The name is kept for
// the reader only; named semaphores are not shared between processes here.
HANDLE CreateSemaphoreW(LONG initialCount, LONG maximumCount, const char16_t* name);
// Raises the count by `releaseCount`; false (count unchanged) when that would
// pass the maximum. `previousCount` receives the count before the release.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);

// A thread running `start(argument)`; the handle is signalled when the
// function has returned. A stackSize of 0 takes the system default.
using ThreadStart = unsigned (*)(void* argument);
HANDLE CreateThread(std::size_t stackSize, ThreadStart start, void* argument,
                    DWORD* threadId);
// The identifier of the calling thread (the kernel thread id).
DWORD GetCurrentThreadId();
// Restricts a thread (null: the calling one) to the processors of the mask;
// answers the previous mask, 0 on failure with GetLastError() set.
std::uintptr_t SetThreadAffinityMask(HANDLE thread, std::uintptr_t mask);
// Number of threads of this process; 0 when it cannot be told.
DWORD GetProcessThreadCount();

// Win32 critical section: a recursive lock owned by one thread at a time.
// Constructing it is InitializeCriticalSection, destroying it DeleteCriticalSection.
struct CRITICAL_SECTION {
    std::recursive_mutex mutex;
};
inline void EnterCriticalSection(CRITICAL_SECTION* section) { section->mutex.lock(); }
inline void LeaveCriticalSection(CRITICAL_SECTION* section) { section->mutex.unlock(); }

}  // namespace platform
