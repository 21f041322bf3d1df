/*
 * Runs posted jobs one after another on a separate thread. post copies function and arguments into
 * the queue and then raises jobsPending_; the loop in run waits on that semaphore, pops one record
 * and calls the function. The record must be queued before the semaphore is raised, or the loop
 * could wake to nothing. Destruction waits for pending jobs to be taken, queues a null function to
 * end the loop, then waits on finished_ and the thread handle.
 */
#include "engine/zv/thread.h"

#include "engine/zv/application.h"
#include "engine/zv/log.h"

#include <cstring>

namespace zv {

namespace {

std::int32_t jobCount(std::int32_t maxJobs) { return maxJobs < 1 ? 64 : maxJobs; }

// A job record: the function, then the argument bytes.
constexpr std::uint32_t kJobRecord = sizeof(Thread::Job) + Thread::kMaxArguments;

// maxJobs × 8 + 8 bytes, but never too small for one full job: the queue takes
// records of at most a third of its capacity.
std::uint32_t queueCapacity(std::int32_t maxJobs) {
    // With 8-byte function pointers a record is 264 bytes and the lower limit 804: 64 jobs ask for
    // 520 and get 804, 100 jobs get 808.
    const std::uint32_t asked = static_cast<std::uint32_t>(maxJobs) * 8u + 8u;
    const std::uint32_t least = 3u * (4u + kJobRecord);
    return asked < least ? least : asked;
}

}  // namespace

Thread::Thread(std::int32_t maxJobs, std::uint32_t stackSize, std::uint32_t)
    : maxJobs_(jobCount(maxJobs)),
      queue_(std::make_unique<Qeueue>(queueCapacity(maxJobs_), Qeueue::kRefuse)),
      jobsPending_(0, maxJobs_ + 1),
      finished_(0, 1) {
    // Started last, because the new thread uses the queue and semaphores at once.
    handle_ = platform::CreateThread(stackSize, &Thread::run, this, nullptr);
    if (handle_ == nullptr) {
        ZV_LOG(LOG_WARNING, u"ZV", u"zv::Thread::Thread",
               u"Can't create thread, error code: " << Dec{platform::GetLastError()});
        ZV_LOG(LOG_FATAL, u"ZV", u"zv::Thread::Thread", u"Can't create new thread");
    }
}

// Must not run inside one of this thread's own jobs, as it would wait for itself.
Thread::~Thread() {
    isBusy(0xFFFFFFFFu);
    if (isRunning()) {
        // The end-of-loop job; the semaphore's maximum leaves room for it.
        const Job none = nullptr;
        queue_->push(&none, sizeof none);
        jobsPending_.release();
        finished_.wait(Semaphore::kForever);
        platform::WaitForSingleObject(handle_, platform::INFINITE);
    }
    if (handle_ != nullptr) platform::CloseHandle(handle_);
}

unsigned Thread::run(void* self) {
    auto* t = static_cast<Thread*>(self);
    alignas(16) std::uint8_t record[kJobRecord];
    for (;;) {
        t->jobsPending_.wait(Semaphore::kForever);
        std::uint32_t size = sizeof record;
        if (!t->queue_->pop(record, &size) || size < sizeof(Job)) continue;
        Job job;
        std::memcpy(&job, record, sizeof job);
        if (job == nullptr) break;
        // The arguments lie in the record, which later pops overwrite, so a job must not keep the
        // pointer.
        job(size > sizeof(Job) ? record + sizeof(Job) : nullptr);
    }
    t->finished_.release();
    return 0;
}

bool Thread::isRunning() const {
    // A thread handle is signalled once the thread has ended, so a timeout means it still runs.
    return handle_ != nullptr &&
           platform::WaitForSingleObject(handle_, 0) == platform::WAIT_TIMEOUT;
}

bool Thread::post(Job job, const void* arguments, std::uint32_t size) {
    if (!isRunning() || size > kMaxArguments) return false;
    std::uint8_t record[kJobRecord];
    std::memcpy(record, &job, sizeof job);
    if (size != 0) {
        if (arguments == nullptr) return false;
        std::memcpy(record + sizeof job, arguments, size);
    }
    if (!queue_->push(record, static_cast<std::uint32_t>(sizeof job) + size)) return false;
    jobsPending_.release();
    return true;
}

bool Thread::postToAll(Thread* const* threads, std::int32_t count, Job job, const void* arguments,
                       std::uint32_t size) {
    bool all = true;
    for (std::int32_t i = 0; i < count; ++i)
        if (threads[i] == nullptr || !threads[i]->post(job, arguments, size)) all = false;
    return all;
}

bool Thread::isBusy(std::uint32_t milliseconds) {
    if (!isRunning()) return false;
    for (std::uint32_t waited = 0;; ++waited) {
        // The running job has already taken its signal, so false does not mean the thread is idle.
        if (!jobsPending_.wait(0)) return false;
        jobsPending_.release();  // give the signal back: it was only a look
        // Counts passes, not clock time: a limit of 5 allows six looks and five sleeps.
        if (milliseconds != 0xFFFFFFFFu && waited >= milliseconds) return true;
        sleep(1);
    }
}

bool Thread::setProcessor(std::uint32_t index) {
    // The index becomes one mask bit, 3 giving 8.
    if (index > 31 || handle_ == nullptr ||
        platform::SetThreadAffinityMask(handle_, std::uintptr_t{1} << index) == 0) {
        ZV_LOG(LOG_WARNING, u"ZV", u"zv::Thread::setProcessor",
               u"Can't set thread to processor, error code: " << Dec{platform::GetLastError()});
        return false;
    }
    return true;
}

}  // namespace zv
