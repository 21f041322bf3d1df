// Asynchronous file reading and writing: each object runs its jobs on a
// worker thread of its own (zv::Thread). The caller starts one job at a
// time and learns of its end through wait or getState; the buffer of a job
// belongs to the job until then.
#pragma once

#include "platform/win/file_io.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace zv {

class Thread;

class AsyncRead {
public:
    // Answers of wait.
    enum WaitResult : std::int32_t {
        WAIT_FINISHED = 0,
        WAIT_RUNNING = 1,
        WAIT_FAILED = 2,    // a job failed and closed the file
        WAIT_NOT_OPEN = 3,
    };

    AsyncRead() = default;
    AsyncRead(const AsyncRead&) = delete;
    AsyncRead& operator=(const AsyncRead&) = delete;
    virtual ~AsyncRead() = default;

    virtual bool open(const char16_t* path) = 0;
    // Queued; false without a thread or while a job runs.
    virtual bool seek(std::int64_t offset, std::int32_t origin) = 0;
    virtual bool read(void* buffer, std::uint32_t size) = 0;
    virtual std::int32_t wait(std::uint32_t milliseconds) = 0;
    virtual void close() = 0;
};

class AsyncReadWin final : public AsyncRead {
public:
    static constexpr std::uint32_t kPieceBytes = 10 * 1024 * 1024;
    static constexpr std::int32_t kThreadJobs = 10;

    AsyncReadWin();
    ~AsyncReadWin() override;

    // Closes what was open, opens the file (shared reading, existing only;
    // prefixes such as "exe:" are translated) and starts the worker thread.
    bool open(const char16_t* path) override;
    bool seek(std::int64_t offset, std::int32_t origin) override;
    // Reads `size` bytes in pieces of at most 10 MiB; a failed or short
    // piece logs, closes the file, and wait answers WAIT_FAILED.
    bool read(void* buffer, std::uint32_t size) override;
    std::int32_t wait(std::uint32_t milliseconds) override;
    void close() override;

private:
    struct SeekJob {
        AsyncReadWin* self;
        std::int64_t offset;
        std::int32_t origin;
    };
    struct ReadJob {
        AsyncReadWin* self;
        void* buffer;
        std::uint32_t size;
    };
    static void seekJob(void* arguments);
    static void readJob(void* arguments);
    bool post(void (*job)(void*), const void* arguments, std::uint32_t size);
    void finishJob();
    void failJob();
    bool idle();

    platform::HANDLE handle_ = platform::INVALID_HANDLE_VALUE;
    std::unique_ptr<Thread> thread_;
    // Jobs posted and not yet finished: the object is busy until a job has
    // run to its end, not only until the thread has taken it.
    std::mutex mutex_;
    std::condition_variable done_;
    std::uint32_t outstanding_ = 0;
    std::atomic<bool> failed_{false};
};

class AsyncWrite {
public:
    // States of the writer.
    enum State : std::int32_t {
        STATE_FINISHED = 0,
        STATE_RUNNING = 1,
        STATE_FAILED = 2,
        STATE_IDLE = 3,
    };

    AsyncWrite() = default;
    AsyncWrite(const AsyncWrite&) = delete;
    AsyncWrite& operator=(const AsyncWrite&) = delete;
    virtual ~AsyncWrite() = default;

    virtual bool write(const char16_t* path, const void* buffer, std::uint32_t size) = 0;
    virtual std::int32_t getState() = 0;
    virtual bool close() = 0;
};

class AsyncWriteWin final : public AsyncWrite {
public:
    static constexpr std::uint32_t kPieceBytes = 10000;

    AsyncWriteWin();
    ~AsyncWriteWin() override;

    // Closes any earlier job; opens the existing file for writing and starts
    // writing the buffer from its start. False for a null buffer, a size of
    // 0, or a file that does not open.
    bool write(const char16_t* path, const void* buffer, std::uint32_t size) override;
    std::int32_t getState() override { return state_.load(); }
    // Waits for the job to end, closes the file, clears the job; idle again.
    bool close() override;

private:
    static void writeJob(void* arguments);

    platform::HANDLE handle_ = platform::INVALID_HANDLE_VALUE;
    std::unique_ptr<Thread> thread_;
    const unsigned char* buffer_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t done_ = 0;
    std::atomic<std::int32_t> state_{STATE_IDLE};
    std::mutex mutex_;
    std::condition_variable ended_;
};

}  // namespace zv
