/*
 * Tests the background reader and writer, which accept a job, carry it out on a thread of their
 * own and report its progress. A caller starts one job, waits or polls until it ends, and then may
 * start the next. The Pieces observer records the size and thread of each transfer at the file
 * layer, showing how a job is split. A pipe holds a job in progress for as long as a test needs,
 * and a device that is full makes one fail.
 */
#include "engine/zv/stream_async.h"

#include "log_capture.h"
#include "temp_folder.h"
#include "test_app.h"

#include "platform/win/handles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace zv;
using zvtest::TempFolder;

namespace {

// The pieces each thread read or wrote, as the file layer saw them.
struct Pieces {
    // The observer runs on the worker thread while the test reads the lists, so both sides take
    // the mutex.
    static std::mutex mutex;
    static std::vector<std::pair<std::uint32_t, platform::DWORD>> reads, writes;

    Pieces() {
        std::lock_guard lock(mutex);
        reads.clear();
        writes.clear();
        // The lambda captures nothing and therefore works on static lists; the constructor clears
        // them to drop the pieces of an earlier test.
        platform::setFileIoObserver([](bool write, platform::DWORD bytes, platform::DWORD thread) {
            std::lock_guard lock(mutex);
            (write ? writes : reads).emplace_back(bytes, thread);
        });
    }
    ~Pieces() { platform::setFileIoObserver(nullptr); }
};
std::mutex Pieces::mutex;
std::vector<std::pair<std::uint32_t, platform::DWORD>> Pieces::reads, Pieces::writes;

}  // namespace

// Polls until the write job is no longer running, giving up after a generous
// number of polls so that a job that never ends fails the test instead of
// hanging it.
static bool leavesRunning(AsyncWrite& writer) {
    // With a sleep of at least 1 ms per poll this gives up after about two minutes or more.
    for (int polls = 0; polls < 120000; ++polls) {
        if (writer.getState() != AsyncWrite::STATE_RUNNING) return true;
        platform::Sleep(1);
    }
    return false;
}

TEST(AsyncRead, ReadsInPiecesOnItsOwnThread) {
    zvtest::TestApp app;
    TempFolder dir;
    // Two full pieces of 10 MiB and a remainder of 3 bytes.
    const std::uint32_t size = 20 * 1024 * 1024 + 3;
    std::string bytes(size, '\0');
    // i * 31 alone repeats every 256 bytes; the added term shifts the pattern every 4096 bytes.
    for (std::uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 + (i >> 12));
    dir.write("Big.bin", bytes);

    AsyncReadWin reader;
    // Without an open file there is no job to wait for, and reads are refused.
    EXPECT_EQ(reader.wait(0), AsyncRead::WAIT_NOT_OPEN);
    EXPECT_FALSE(reader.read(nullptr, 1));
    // A failed open leaves the reader usable, as the next line shows.
    ASSERT_FALSE(reader.open((dir.wide() + u"\\none.bin").c_str()));
    ASSERT_TRUE(reader.open((dir.wide() + u"\\big.BIN").c_str()));
    std::vector<char> out(size);
    {
        Pieces pieces;
        // Seeking is a job as well and has to finish before the read is accepted.
        ASSERT_TRUE(reader.seek(0, 0));
        ASSERT_EQ(reader.wait(platform::INFINITE), AsyncRead::WAIT_FINISHED);
        ASSERT_TRUE(reader.read(out.data(), size));
        ASSERT_EQ(reader.wait(platform::INFINITE), AsyncRead::WAIT_FINISHED);
        std::lock_guard lock(Pieces::mutex);
        ASSERT_EQ(Pieces::reads.size(), 3u);
        EXPECT_EQ(Pieces::reads[0].first, 10u * 1024 * 1024);
        EXPECT_EQ(Pieces::reads[1].first, 10u * 1024 * 1024);
        EXPECT_EQ(Pieces::reads[2].first, 3u);
        EXPECT_NE(Pieces::reads[0].second, platform::GetCurrentThreadId());
    }
    EXPECT_EQ(std::string(out.data(), size), bytes);

    // Reading past the end fails the job and closes the file.
    zvtest::CaptureTracer log;
    // The position is at the end after the full read, so moving back by 2 leaves two bytes for a
    // request of ten.
    ASSERT_TRUE(reader.seek(-2, 1));
    ASSERT_EQ(reader.wait(platform::INFINITE), AsyncRead::WAIT_FINISHED);
    ASSERT_TRUE(reader.read(out.data(), 10));
    EXPECT_EQ(reader.wait(platform::INFINITE), AsyncRead::WAIT_FAILED);
    // 38 is the Windows error code for reaching the end of the file.
    EXPECT_EQ(log.count(u"Asyncreader: failed to load file: code 38"), 1);
    EXPECT_FALSE(reader.read(out.data(), 1));
    reader.close();
    EXPECT_EQ(reader.wait(0), AsyncRead::WAIT_NOT_OPEN);
}

TEST(AsyncRead, OneJobAtATime) {
    zvtest::TestApp app;
    TempFolder dir;
    const std::string fifo = dir.at("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Our end of the pipe is open before the reader's, so its open does not
    // wait; its read waits until we write.
    const int writer = ::open(fifo.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    AsyncReadWin reader;
    ASSERT_TRUE(reader.open((dir.wide() + u"\\pipe").c_str()));
    // The worker fills this buffer directly, so it must stay alive until wait() reports the end of
    // the job.
    char out[8] = {};
    ASSERT_TRUE(reader.read(out, 8));
    // A timeout of 0 merely asks for the state; the empty pipe guarantees that the read is still
    // waiting.
    EXPECT_EQ(reader.wait(0), AsyncRead::WAIT_RUNNING);
    EXPECT_FALSE(reader.read(out, 8));  // still running
    EXPECT_FALSE(reader.seek(0, 0));
    // Supplies exactly the eight bytes asked for, which lets the blocked read finish.
    ASSERT_EQ(::write(writer, "abcdefgh", 8), 8);
    EXPECT_EQ(reader.wait(platform::INFINITE), AsyncRead::WAIT_FINISHED);
    EXPECT_EQ(std::string(out, 8), "abcdefgh");
    ASSERT_TRUE(reader.read(out, 2));  // accepted again
    ASSERT_EQ(::write(writer, "xy", 2), 2);
    EXPECT_EQ(reader.wait(platform::INFINITE), AsyncRead::WAIT_FINISHED);
    EXPECT_EQ(std::string(out, 2), "xy");
    reader.close();
    ::close(writer);
}

TEST(AsyncWrite, WritesInPiecesAndReportsItsState) {
    zvtest::TestApp app;
    TempFolder dir;
    AsyncWriteWin writer;
    EXPECT_EQ(writer.getState(), AsyncWrite::STATE_IDLE);
    const std::string data(25000, 'w');
    // Only an existing file is written.
    EXPECT_FALSE(writer.write((dir.wide() + u"\\out.bin").c_str(), data.data(), 25000));
    dir.write("Out.bin", "");
    // Null data and a length of zero are refused at once and start no job.
    EXPECT_FALSE(writer.write((dir.wide() + u"\\out.bin").c_str(), nullptr, 25000));
    EXPECT_FALSE(writer.write((dir.wide() + u"\\out.bin").c_str(), data.data(), 0));
    {
        Pieces pieces;
        ASSERT_TRUE(writer.write((dir.wide() + u"\\out.bin").c_str(), data.data(), 25000));
        // close() waits for the running job, so all pieces are recorded by the time the lists are
        // checked.
        EXPECT_TRUE(writer.close());
        std::lock_guard lock(Pieces::mutex);
        // 25000 bytes are written as 10000, 10000 and 5000.
        ASSERT_EQ(Pieces::writes.size(), 3u);
        EXPECT_EQ(Pieces::writes[0].first, 10000u);
        EXPECT_EQ(Pieces::writes[1].first, 10000u);
        EXPECT_EQ(Pieces::writes[2].first, 5000u);
        EXPECT_NE(Pieces::writes[0].second, platform::GetCurrentThreadId());
    }
    EXPECT_EQ(writer.getState(), AsyncWrite::STATE_IDLE);
    EXPECT_EQ(dir.read("Out.bin"), data);

    // The string literal outlives the job, which matters because the write goes on after the call
    // returns.
    ASSERT_TRUE(writer.write((dir.wide() + u"\\out.bin").c_str(), "abc", 3));
    ASSERT_TRUE(leavesRunning(writer));
    // A finished job keeps its state until close() returns the writer to idle.
    EXPECT_EQ(writer.getState(), AsyncWrite::STATE_FINISHED);
    writer.close();

    // A device that refuses every write fails the job.
    if (::access("/dev/full", W_OK) == 0) {
        // Opening this device works but each write reports a full disk, so the failure arises
        // inside the job and not in the call that starts it.
        ASSERT_TRUE(writer.write(u"/dev/full", data.data(), 100));
        ASSERT_TRUE(leavesRunning(writer));
        EXPECT_EQ(writer.getState(), AsyncWrite::STATE_FAILED);
        writer.close();
        EXPECT_EQ(writer.getState(), AsyncWrite::STATE_IDLE);
    }
}
