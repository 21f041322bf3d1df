// A worker thread with a queue of jobs. A job is a function and up to 256
// bytes of arguments, copied into the queue; the thread runs jobs in order
// until it takes a job with a null function.
#pragma once

#include "engine/zv/queue.h"
#include "engine/zv/sync.h"

#include "platform/win/handles.h"

#include <cstdint>
#include <memory>

namespace zv {

class Thread {
public:
    using Job = void (*)(void* arguments);
    static constexpr std::uint32_t kMaxArguments = 256;

    // maxJobs below 1 means 64. The flags are not used. On failure the object
    // exists but is not running (and two records say why).
    Thread(std::int32_t maxJobs, std::uint32_t stackSize, std::uint32_t flags);
    // Waits until no job is pending, ends the thread and waits for it.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // False when not running, for more than 256 bytes of arguments, or when
    // the queue is full (the job is then lost). A job without arguments
    // receives a null pointer.
    bool post(Job job, const void* arguments, std::uint32_t size);
    static bool postToAll(Thread* const* threads, std::int32_t count, Job job, const void* arguments,
                          std::uint32_t size);
    // True while jobs are still pending after `milliseconds` (0xFFFFFFFF
    // waits without end); false at once when none is pending.
    bool isBusy(std::uint32_t milliseconds);
    bool setProcessor(std::uint32_t index);
    bool isRunning() const;

private:
    static unsigned run(void* self);

    std::int32_t maxJobs_;
    std::unique_ptr<Qeueue> queue_;
    Semaphore jobsPending_;
    Semaphore finished_;
    platform::HANDLE handle_ = nullptr;
};

}  // namespace zv
