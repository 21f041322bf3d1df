// Lock wrappers of the base engine: a recursive critical section and a
// counting semaphore.
#pragma once

#include "platform/win/handles.h"

#include <cstdint>

namespace zv {

class CriticalSection {
public:
    // The debug name is accepted for the reader and not used.
    explicit CriticalSection(const char* name = nullptr);
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void enter() { platform::EnterCriticalSection(&section_); }
    void leave() { platform::LeaveCriticalSection(&section_); }

private:
    platform::CRITICAL_SECTION section_;
};

// Holds a critical section for one scope; a null section is not locked.
class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CriticalSection* cs) : cs_(cs) {
        if (cs_ != nullptr) cs_->enter();
    }
    ~CriticalSectionLock() {
        if (cs_ != nullptr) cs_->leave();
    }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    CriticalSection* cs_;
};

class Semaphore {
public:
    Semaphore(std::int32_t initialCount, std::int32_t maximumCount, const char16_t* name = nullptr);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    static constexpr std::uint32_t kForever = 0xFFFFFFFFu;
    // True when signalled within the time.
    bool wait(std::uint32_t milliseconds);
    // Raises the count by one; false when it is at its maximum.
    bool release();
    bool valid() const { return handle_ != nullptr; }

private:
    platform::HANDLE handle_;
};

}  // namespace zv
