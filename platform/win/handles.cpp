/*
 * Puts the Win32 handle calls on top of pthreads and condition variables. Waiting and closing go
 * through the virtual methods of the object behind the handle, while calls meant for one kind find
 * it with dynamic_cast and refuse the others. Semaphores and threads guard their changing state
 * with a mutex and announce changes through a condition variable. A running thread and its handle
 * share one state block, so either may end first, and CreateThread returns only after the new
 * thread has published its id.
 */
#include "platform/win/handles.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <dirent.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#include <sys/syscall.h>

namespace platform {

namespace {

// The caller holds the lock, and holds it again on return, so it can act on the condition before
// anyone else changes it. INFINITE needs its own branch: as a plain number it would end after
// about 49.7 days.
bool waitOn(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, DWORD ms,
            auto ready) {
    if (ms == INFINITE) {
        cv.wait(lock, ready);
        return true;
    }
    return cv.wait_for(lock, std::chrono::milliseconds(ms), ready);
}

class Semaphore final : public KernelObject {
public:
    Semaphore(LONG initial, LONG maximum) : count_(initial), maximum_(maximum) {}

    bool wait(DWORD ms) override {
        std::unique_lock lock(mutex_);
        if (!waitOn(cv_, lock, ms, [this] { return count_ > 0; })) return false;
        // Taken under the lock that covered the test, so two waiters cannot take the same count.
        --count_;
        return true;
    }

    bool release(LONG n, LONG* previous) {
        std::lock_guard lock(mutex_);
        if (previous != nullptr) *previous = count_;
        // Compares with the room left, because count_ + n could overflow. With a maximum of 10 and
        // a count of 8, a release of 3 is refused since 3 > 2.
        if (n <= 0 || n > maximum_ - count_) return false;
        count_ += n;
        // One new count can serve one waiter. Several may serve several, so all are woken and
        // those that find nothing left wait again.
        if (n == 1)
            cv_.notify_one();
        else
            cv_.notify_all();
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    LONG count_;
    LONG maximum_;
};

// What a running thread and its handle share: the thread keeps its own
// reference until it has finished, so closing the handle early is safe.
struct ThreadState {
    ThreadStart start;
    void* argument;
    std::mutex mutex;
    std::condition_variable cv;
    // Zero until the thread runs; launch waits for it to change.
    DWORD tid = 0;
    bool finished = false;
};

void* threadTrampoline(void* param) {
    // Takes over the heap reference made by launch and frees it on return, which keeps the state
    // alive through the last notify even if the handle is closed.
    std::unique_ptr<std::shared_ptr<ThreadState>> hold(
        static_cast<std::shared_ptr<ThreadState>*>(param));
    ThreadState& s = **hold;
    {
        std::lock_guard lock(s.mutex);
        s.tid = GetCurrentThreadId();
    }
    s.cv.notify_all();
    // Runs without the lock, so others can wait on the handle meanwhile. The function's result is
    // dropped.
    s.start(s.argument);
    {
        std::lock_guard lock(s.mutex);
        s.finished = true;
    }
    s.cv.notify_all();
    return nullptr;
}

class Thread final : public KernelObject {
public:
    Thread(ThreadStart start, void* argument) : state_(std::make_shared<ThreadState>()) {
        state_->start = start;
        state_->argument = argument;
    }

    // A handle closed while its thread still runs leaves the thread running on
    // its own, as on Windows.
    ~Thread() override {
        // Nothing joins these threads, so detaching is what lets the system reclaim one, finished
        // or not. Without a started thread, thread_ names nothing.
        if (started_) pthread_detach(thread_);
    }

    bool launch(std::size_t stackSize) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        if (stackSize != 0) {
            // pthread_attr_setstacksize refuses a size below this minimum, so a smaller request is
            // raised to it.
            if (stackSize < static_cast<std::size_t>(PTHREAD_STACK_MIN))
                stackSize = static_cast<std::size_t>(PTHREAD_STACK_MIN);
            pthread_attr_setstacksize(&attr, stackSize);
        }
        // The new thread owns this reference once pthread_create succeeds; on failure it must be
        // freed here.
        auto* ref = new std::shared_ptr<ThreadState>(state_);
        const int rc = pthread_create(&thread_, &attr, &threadTrampoline, ref);
        pthread_attr_destroy(&attr);
        if (rc != 0) {
            delete ref;
            return false;
        }
        started_ = true;
        std::unique_lock lock(state_->mutex);
        // Once this wait is over the id no longer changes, so id() can read it without the lock.
        state_->cv.wait(lock, [this] { return state_->tid != 0; });
        return true;
    }

    bool wait(DWORD ms) override {
        std::unique_lock lock(state_->mutex);
        // finished is never reset, so every wait after the thread's end succeeds at once.
        return waitOn(state_->cv, lock, ms, [this] { return state_->finished; });
    }

    DWORD id() const { return state_->tid; }
    pthread_t native() const { return thread_; }

private:
    std::shared_ptr<ThreadState> state_;
    pthread_t thread_{};
    bool started_ = false;
};

}  // namespace

DWORD WaitForSingleObject(HANDLE handle, DWORD ms) {
    if (handle == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    return handle->wait(ms) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL CloseHandle(HANDLE handle) {
    if (handle == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The virtual destructor does what each kind needs, such as detaching a thread. No thread may
    // still be waiting on the handle.
    delete handle;
    return TRUE;
}

HANDLE CreateSemaphoreW(LONG initialCount, LONG maximumCount, const char16_t*) {
    // Sets up the rule 0 <= count <= maximum, on which the subtraction in release depends.
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return new Semaphore(initialCount, maximumCount);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount) {
    // A null handle also casts to null and ends in the same error.
    auto* s = dynamic_cast<Semaphore*>(semaphore);
    if (s == nullptr || !s->release(releaseCount, previousCount)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

HANDLE CreateThread(std::size_t stackSize, ThreadStart start, void* argument,
                    DWORD* threadId) {
    if (start == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* t = new Thread(start, argument);
    if (!t->launch(stackSize)) {
        delete t;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId != nullptr) *threadId = t->id();
    return t;
}

namespace {
// A thread's id never changes, so it is asked of the kernel once a thread
// (every log record reads it). A forked child runs on a new thread: it
// forgets the id its parent's thread had.
thread_local DWORD t_current_thread_id = 0;
void forget_current_thread_id() { t_current_thread_id = 0; }
}  // namespace

DWORD GetCurrentThreadId() {
    // Registered once, on the first call and so before an id is stored below; the third argument
    // is the handler run in the child.
    static const int forget_on_fork = pthread_atfork(nullptr, nullptr, &forget_current_thread_id);
    (void)forget_on_fork;
    if (t_current_thread_id == 0) t_current_thread_id = static_cast<DWORD>(::syscall(SYS_gettid));
    return t_current_thread_id;
}

std::uintptr_t SetThreadAffinityMask(HANDLE thread, std::uintptr_t mask) {
    pthread_t target = pthread_self();
    if (thread != nullptr) {
        auto* t = dynamic_cast<Thread*>(thread);
        if (t == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        target = t->native();
    }
    cpu_set_t old;
    CPU_ZERO(&old);
    // The old set is read before the change, since it is the answer on success.
    if (pthread_getaffinity_np(target, sizeof old, &old) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    cpu_set_t wanted;
    CPU_ZERO(&wanted);
    // Bit i stands for processor i: the mask 0x5 allows processors 0 and 2.
    for (unsigned i = 0; i < sizeof(mask) * 8; ++i)
        if ((mask >> i) & 1u) CPU_SET(i, &wanted);
    if (mask == 0 || pthread_setaffinity_np(target, sizeof wanted, &wanted) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::uintptr_t previous = 0;
    for (unsigned i = 0; i < sizeof(previous) * 8; ++i)
        if (CPU_ISSET(i, &old)) previous |= std::uintptr_t{1} << i;
    return previous;
}

DWORD GetProcessThreadCount() {
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) return 0;
    DWORD count = 0;
    // The folder has one entry for each thread, named by its id; the test leaves out "." and "..".
    while (const dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.') ++count;
    ::closedir(dir);
    return count;
}

}  // namespace platform
