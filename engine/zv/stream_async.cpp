/*
 * Runs file reads and writes on worker threads so that the caller does not block on the disk. The
 * reader creates its thread with each successful open and counts outstanding jobs under a mutex;
 * wait sleeps until that count is zero and then looks at the failure flag. The writer keeps one
 * thread for its whole life and publishes its progress through an atomic state. In both, the job
 * uses the object's file handle, so closing waits for the job before it releases the handle.
 */
#include "engine/zv/stream_async.h"

#include "engine/zv/file_manager.h"
#include "engine/zv/log.h"
#include "engine/zv/stream.h"
#include "engine/zv/thread.h"

#include <algorithm>
#include <chrono>

namespace zv {

using namespace platform;

namespace {

bool valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

// The path with its prefix (such as "exe:") translated, when the file
// manager runs; empty (and reported) when it does not fit.
FilePath translated(const char16_t* path) {
    FilePath p;
    if (!assignPath(p, path)) return p;
    if (FileManager::isInitialized()) FileManager::getDrive(p);
    return p;
}

// INFINITE needs its own branch: passed to wait_for it would be an ordinary limit of 4,294,967,295
// ms, about 49.7 days. Both branches test the condition under the lock, so a spurious wake-up does
// not end the wait.
template <typename Ready>
bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::uint32_t ms, Ready ready) {
    if (ms == INFINITE) {
        cv.wait(lock, ready);
        return true;
    }
    return cv.wait_for(lock, std::chrono::milliseconds(ms), ready);
}

}  // namespace

// ---- reader ------------------------------------------------------------------------------

AsyncReadWin::AsyncReadWin() = default;

// Members are destroyed in reverse order, so without this call the mutex and condition variable
// would go before the thread whose jobs use them.
AsyncReadWin::~AsyncReadWin() { close(); }

bool AsyncReadWin::open(const char16_t* path) {
    close();
    const FilePath p = translated(path);
    handle_ = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (!valid(handle_)) {
        handle_ = INVALID_HANDLE_VALUE;
        return false;
    }
    // Made only after the file has opened, so a null thread_ also means "not open" to post and
    // wait.
    thread_ = std::make_unique<Thread>(kThreadJobs, 0, 0);
    return true;
}

bool AsyncReadWin::idle() {
    std::lock_guard lock(mutex_);
    return outstanding_ == 0;
}

bool AsyncReadWin::post(void (*job)(void*), const void* arguments, std::uint32_t size) {
    if (!thread_ || !thread_->isRunning() || failed_.load() || !idle()) return false;
    {
        // Counted before the thread gets the job. A quick job could otherwise finish first, find a
        // count of 0, and leave the later increment standing, so that wait would never see zero.
        std::lock_guard lock(mutex_);
        ++outstanding_;
    }
    if (thread_->post(job, arguments, size)) return true;
    // The job was not accepted and will never report its end, so its count is taken back here.
    finishJob();
    return false;
}

void AsyncReadWin::finishJob() {
    {
        std::lock_guard lock(mutex_);
        if (outstanding_ > 0) --outstanding_;
    }
    done_.notify_all();
}

// Called on the worker before finishJob, so a waiter released by the count already sees the
// failure. The error code is logged first because CloseHandle may change it. The flag stays set,
// and post refuses jobs, until close clears it.
void AsyncReadWin::failJob() {
    ZV_LOG(LOG_ERROR, u"ZV", u"zv::AsyncReadWin::_threadProc",
           u"Asyncreader: failed to load file: code " << Dec{GetLastError()});
    if (valid(handle_)) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    failed_.store(true);
}

bool AsyncReadWin::seek(std::int64_t offset, std::int32_t origin) {
    const SeekJob job{this, offset, origin};
    return post(&AsyncReadWin::seekJob, &job, sizeof job);
}

bool AsyncReadWin::read(void* buffer, std::uint32_t size) {
    const ReadJob job{this, buffer, size};
    return post(&AsyncReadWin::readJob, &job, sizeof job);
}

void AsyncReadWin::seekJob(void* arguments) {
    const auto* job = static_cast<const SeekJob*>(arguments);
    AsyncReadWin* self = job->self;
    if (seekFileHandle(self->handle_, job->offset, job->origin) < 0) self->failJob();
    self->finishJob();
}

void AsyncReadWin::readJob(void* arguments) {
    const auto* job = static_cast<const ReadJob*>(arguments);
    AsyncReadWin* self = job->self;
    auto* out = static_cast<unsigned char*>(job->buffer);
    // ReadFile reports success at the end of the file and merely returns fewer bytes. Clearing the
    // old error lets the code below recognise that case and put ERROR_HANDLE_EOF in the log.
    SetLastError(ERROR_SUCCESS);
    for (std::uint32_t done = 0; done < job->size;) {
        // A request for 25 MiB is read as 10, 10 and 5 MiB.
        const DWORD piece = std::min(kPieceBytes, job->size - done);
        DWORD n = 0;
        if (out == nullptr || !ReadFile(self->handle_, out + done, piece, &n, nullptr) || n != piece) {
            if (out != nullptr && n != piece && GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_HANDLE_EOF);
            self->failJob();
            break;
        }
        done += n;
    }
    self->finishJob();
}

// A timeout answers WAIT_RUNNING and leaves the job going; 0 ms therefore polls.
std::int32_t AsyncReadWin::wait(std::uint32_t milliseconds) {
    if (!thread_) return WAIT_NOT_OPEN;
    std::unique_lock lock(mutex_);
    if (!waitFor(done_, lock, milliseconds, [this] { return outstanding_ == 0; })) return WAIT_RUNNING;
    return failed_.load() ? WAIT_FAILED : WAIT_FINISHED;
}

void AsyncReadWin::close() {
    // The thread runs out its jobs before it ends; only then is the file
    // closed under them.
    thread_.reset();
    if (valid(handle_)) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    failed_.store(false);
    std::lock_guard lock(mutex_);
    outstanding_ = 0;
}

// ---- writer --------------------------------------------------------------------------------

AsyncWriteWin::AsyncWriteWin() : thread_(std::make_unique<Thread>(0, 0, 0)) {}

AsyncWriteWin::~AsyncWriteWin() { close(); }

bool AsyncWriteWin::write(const char16_t* path, const void* buffer, std::uint32_t size) {
    close();
    if (buffer == nullptr || size == 0) return false;
    const FilePath p = translated(path);
    handle_ = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!valid(handle_)) {
        handle_ = INVALID_HANDLE_VALUE;
        return false;
    }
    buffer_ = static_cast<const unsigned char*>(buffer);
    size_ = size;
    done_ = 0;
    // Set before posting: a fast job could otherwise store its result first and have it
    // overwritten by STATE_RUNNING, and close would wait forever.
    state_.store(STATE_RUNNING);
    // The argument block is the pointer itself, so writeJob receives the address of a pointer and
    // dereferences once more.
    AsyncWriteWin* self = this;
    if (!thread_->post(&AsyncWriteWin::writeJob, &self, sizeof self)) {
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        buffer_ = nullptr;
        size_ = 0;
        state_.store(STATE_IDLE);
        return false;
    }
    return true;
}

void AsyncWriteWin::writeJob(void* arguments) {
    AsyncWriteWin* self = *static_cast<AsyncWriteWin**>(arguments);
    std::int32_t result = STATE_FINISHED;
    while (self->done_ < self->size_) {
        const DWORD piece = std::min(kPieceBytes, self->size_ - self->done_);
        DWORD n = 0;
        if (!WriteFile(self->handle_, self->buffer_ + self->done_, piece, &n, nullptr) || n != piece) {
            result = STATE_FAILED;
            break;
        }
        self->done_ += n;
    }
    {
        // Stored under the mutex so that the change cannot fall between close testing the state
        // and going to sleep, which would lose the wake-up.
        std::lock_guard lock(self->mutex_);
        self->state_.store(result);
    }
    self->ended_.notify_all();
}

// The answer tells whether the thread is idle, not whether the write succeeded. The state is reset
// to STATE_IDLE, so a caller must read getState before closing to learn the result.
bool AsyncWriteWin::close() {
    {
        // The job must end before its file is closed under it.
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [this] { return state_.load() != STATE_RUNNING; });
    }
    const bool idle = thread_ && !thread_->isBusy(INFINITE);
    if (valid(handle_)) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    buffer_ = nullptr;
    size_ = 0;
    done_ = 0;
    state_.store(STATE_IDLE);
    return idle;
}

}  // namespace zv
