/*
 * Gives the header's semaphore its platform calls. A failed creation leaves a null handle, and
 * wait and release then answer false without reaching the platform.
 */
#include "engine/zv/sync.h"

namespace zv {

CriticalSection::CriticalSection(const char*) {}
CriticalSection::~CriticalSection() = default;

Semaphore::Semaphore(std::int32_t initialCount, std::int32_t maximumCount, const char16_t* name)
    : handle_(platform::CreateSemaphoreW(initialCount, maximumCount, name)) {}

Semaphore::~Semaphore() {
    if (handle_ != nullptr) platform::CloseHandle(handle_);
}

bool Semaphore::wait(std::uint32_t milliseconds) {
    // A timeout and a failed wait both give false.
    return handle_ != nullptr &&
           platform::WaitForSingleObject(handle_, milliseconds) == platform::WAIT_OBJECT_0;
}

bool Semaphore::release() {
    return handle_ != nullptr && platform::ReleaseSemaphore(handle_, 1, nullptr) != 0;
}

}  // namespace zv
