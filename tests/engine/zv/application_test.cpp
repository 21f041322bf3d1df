/*
 * Exercises the application layer from its small parts up to a whole run of the entry point.
 * Listeners and applications are plain objects on the stack, and the free functions take no
 * pointer to them: constructing one is what makes it take part, and its scope decides for how
 * long. CaptureTracer collects the log records that the checks read back. The log level, the
 * environment and the command line outlive a single test, so some tests restore what they changed.
 * Cases that end the process run in a child through EXPECT_EXIT.
 */
#include "engine/zv/application.h"
#include "engine/zv/entry.h"
#include "engine/zv/memory.h"

#include "log_capture.h"
#include "test_app.h"

#include "platform/win/clock.h"
#include "platform/win/system.h"

#include "tests/platform/win/virtual_clock_scope.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

// Huge requests answer null instead of aborting under AddressSanitizer, as
// the C runtime heap does.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using zvtest::CaptureTracer;
using zvtest::TestApp;

// The second constructor argument is how many leading arguments to leave out: 1 drops the program
// name, 0 keeps it. Quotes group words and are stripped, and an index outside the list gives null.
TEST(ArgList, SplitsQuotedAndPlainArguments) {
    zv::ArgList a(u"prog \"a b\" c", 1);
    ASSERT_EQ(a.count(), 2);
    EXPECT_EQ(std::u16string(a.get(0)), u"a b");
    EXPECT_EQ(std::u16string(a.get(1)), u"c");
    EXPECT_FALSE(a.unterminatedQuote());
    EXPECT_EQ(a.get(-1), nullptr);
    EXPECT_EQ(a.get(2), nullptr);

    // A quote that is never closed takes the rest of the line, spaces included, as one argument,
    // and the flag tells the caller so.
    zv::ArgList open(u"prog -x \"rest of it", 1);
    ASSERT_EQ(open.count(), 2);
    EXPECT_EQ(std::u16string(open.get(1)), u"rest of it");
    EXPECT_TRUE(open.unterminatedQuote());

    // Only a quote at the start of an argument groups: the one inside a"b stays as text. Tab,
    // carriage return and line feed separate like a space, and a bare pair of quotes is an
    // argument of length zero. That makes p, a"b, c and the empty one.
    zv::ArgList inner(u"p a\"b\tc\r\n\"\"", 0);
    ASSERT_EQ(inner.count(), 4);
    EXPECT_EQ(std::u16string(inner.get(1)), u"a\"b");
    EXPECT_EQ(std::u16string(inner.get(2)), u"c");
    EXPECT_EQ(std::u16string(inner.get(3)), u"");

    zv::ArgList none(u"   ", 0);
    EXPECT_EQ(none.count(), 0);
}

// Joins the chain just by being constructed. It writes 100 + answer, so the result left behind
// tells which listener wrote last.
struct Answering : zv::IWindowMsg {
    explicit Answering(int a) : answer(a) {}
    int onMessage(zv::WindowMessage*, platform::LRESULT* result) override {
        ++calls;
        *result = 100 + answer;
        return answer;
    }
    int answer;
    int calls = 0;
};

TEST(WindowMessages, ChainAnswers) {
    zv::WindowMessage m{nullptr, platform::WM_USER, 0, 0};
    platform::LRESULT result = 0;
    {
        // An answer of 2 ends the walk and replaces the 1 given before it, so c is not asked.
        Answering a(1), b(2), c(1);
        EXPECT_EQ(zv::IWindowMsg::dispatch(&m, &result), 2);
        EXPECT_EQ(c.calls, 0);
    }
    {
        // An answer of 1 does not end the walk: c still runs and overwrites the result, but its 7
        // does not replace the 1 that dispatch returns.
        Answering a(0), b(1), c(7);
        EXPECT_EQ(zv::IWindowMsg::dispatch(&m, &result), 1);
        EXPECT_EQ(result, 107);  // the last listener wrote last
        EXPECT_EQ(c.calls, 1);
    }
    {
        // An answer of 3 ends the walk too. Had c run, the result would be 101 and not 103.
        Answering a(0), b(3), c(1);
        EXPECT_EQ(zv::IWindowMsg::dispatch(&m, &result), 3);
        EXPECT_EQ(result, 103);
    }
    Answering lone(0);
    EXPECT_EQ(zv::IWindowMsg::dispatch(&m, &result), 0);
}

TEST(WindowMessages, ProcedureReturnsListenerResultOrDefault) {
    Answering closeHandled(3);
    // Handled: the default procedure (which would destroy) does not run.
    EXPECT_EQ(zv::windowProc(nullptr, platform::WM_CLOSE, 0, 0), 103);
    // With 2 the listener still writes 102, but the procedure does not pass it on; only the answer
    // 3 above made the written result the return value.
    closeHandled.answer = 2;
    EXPECT_EQ(zv::windowProc(nullptr, platform::WM_USER, 0, 0), 0);
}

TEST(Application, LanguageTableAndOneWarningForUnknownIds) {
    const char* old = std::getenv("LANG");
    // The text is copied at once because the setenv calls below may invalidate the pointer from
    // getenv. From here on, old only tells whether the variable existed, so that it can be unset
    // again if it did not.
    const std::string saved = old ? old : "";
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    TestApp app;
    CaptureTracer sink;
    ::setenv("LANG", "ru_RU.UTF-8", 1);
    EXPECT_EQ(std::u16string(app.getCurrentLanguage().c_str()), u"russian");
    ::setenv("LANG", "be_BY", 1);
    EXPECT_EQ(std::u16string(app.getCurrentLanguage().c_str()), u"belarussian");
    ::setenv("LANG", "ca_ES.UTF-8", 1);  // Catalan: not in the table
    // Each lookup gives an empty name, but the three together log a single warning.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(app.getCurrentLanguage().empty());
    EXPECT_EQ(sink.count(u"getCurrentLanguage() return unknown language ID: 3"), 1);
    EXPECT_EQ(sink.records.back().level, zv::LOG_WARNING);
    EXPECT_EQ(sink.records.back().channel, u"ZV");
    if (old) ::setenv("LANG", saved.c_str(), 1); else ::unsetenv("LANG");
}

TEST(Application, ClocksAndLocalTime) {
    // With the virtual clock, sleep moves the time on without waiting, so the readings can be
    // compared exactly: 1500 ms is 1.5 s.
    platform_test::VirtualClockScope virtualClock;
    TestApp app;
    EXPECT_EQ(zv::getMillisecondsSinceStart(), 0u);
    zv::sleep(1500);
    EXPECT_EQ(zv::getMillisecondsSinceStart(), 1500u);
    EXPECT_FLOAT_EQ(zv::getSecondsSinceStart(), 1.5f);
    // The fields follow SYSTEMTIME, where the day of the week stands between month and day. That
    // is why 14, the fourth value, comes back as the day.
    platform::setVirtualLocalTime({2025, 3, 0, 14, 9, 26, 53, 589});
    zv::DateTime t{};
    ASSERT_TRUE(app.getLocalTime(t));
    EXPECT_EQ(t.year, 2025);
    EXPECT_EQ(t.month, 3);
    EXPECT_EQ(t.day, 14);
    EXPECT_EQ(t.hour, 9);
    EXPECT_EQ(t.minute, 26);
    EXPECT_EQ(t.second, 53);
    EXPECT_EQ(t.milliseconds, 589);
    EXPECT_FALSE(app.setLocalTime(t));  // the system clock is not set here
}

TEST(Application, AssertAndMemoryErrorRecords) {
    TestApp app;
    CaptureTracer sink;
    zv::setLogLevel(zv::LOG_REPORT, nullptr);
    // A failed assertion is logged as a warning, not as fatal, and the call returns true. The
    // expression and the message are joined into one text, while the function name travels in its
    // own field.
    EXPECT_TRUE(app.assertFailed(u"a.cpp", 3, u"f", u"x > 0", u"x was -1"));
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0].text, u"Assert(x > 0) failed: x was -1");
    EXPECT_EQ(sink.records[0].function, u"f");
    EXPECT_EQ(sink.records[0].level, zv::LOG_WARNING);

    EXPECT_TRUE(app.onMemoryError(u"a.cpp", 1, u"f", reinterpret_cast<void*>(0x1F0), 5));
    EXPECT_EQ(sink.records.size(), 1u);  // silent before start-up
    // No start-up runs in this test, so the flag is set by hand. It alone decides whether the same
    // call logs.
    app.initialised = true;
    app.onMemoryError(u"a.cpp", 1, u"f", reinterpret_cast<void*>(0x1F0), 5);
    EXPECT_EQ(sink.records.back().text, u"Memory error(5) at address: 0x1F0");
    EXPECT_EQ(sink.records.back().level, zv::LOG_FATAL);
}

TEST(Memory, EntryPoints) {
    TestApp app;
    CaptureTracer sink;
    // Only fatal records matter here, and allocation failures are logged at that level, so they
    // still reach the sink.
    zv::setLogLevel(zv::LOG_FATAL, nullptr);
    void* p = zv::allocAligned(16, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) & 15u, 0u);
    zv::freeAligned(p);
    void* big = zv::allocAligned(4096, 10);
    // The alignment may be far larger than the request: 10 bytes on a 4096 boundary, so the low 12
    // bits of the address are zero.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(big) & 4095u, 0u);
    zv::freeAligned(big);

    void* r = zv::realloc(nullptr, 32);
    ASSERT_NE(r, nullptr);
    r = zv::realloc(r, 64);
    // A size of zero returns null and ends the block's life, so r is not freed afterwards.
    EXPECT_EQ(zv::realloc(r, 0), nullptr);

    // A request for zero bytes still gives memory that can be written.
    auto* page = static_cast<unsigned char*>(zv::virtualAlloc(0));
    ASSERT_NE(page, nullptr);
    page[0] = 1;
    zv::virtualFree(page);

    zv::free(nullptr);
    zv::freeAligned(nullptr);
    zv::virtualFree(nullptr);
    EXPECT_TRUE(sink.records.empty());

    // 24 is not a power of two, so the request is refused. The record names the size, 77, and not
    // the alignment.
    EXPECT_EQ(zv::allocAligned(24, 77), nullptr);
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0].text, u"Allocation failed. Function: <Unknown>; size: 77");
    EXPECT_EQ(sink.records[0].level, zv::LOG_FATAL);
    EXPECT_EQ(sink.records[0].channel, u"ZV");

    EXPECT_EQ(zv::alloc(SIZE_MAX - 64), nullptr);
    EXPECT_EQ(zv::global_operator_new(SIZE_MAX - 64), nullptr);  // null, no exception
    // One record for the bad alignment and one for each of the two huge requests.
    EXPECT_EQ(sink.records.size(), 3u);

    // Called directly, the handler puts the caller's name in the text, but the record's function
    // is the handler itself and its channel is empty, unlike the failures above.
    app.onAllocFailed(u"caller.cpp", 9, u"Mesh::load", 4096);
    EXPECT_EQ(sink.records.back().text, u"Allocation failed. Function: Mesh::load; size: 4096");
    EXPECT_EQ(sink.records.back().channel, u"");
    EXPECT_EQ(sink.records.back().function, u"zv::Application::onAllocFailed");
    zv::setLogLevel(zv::LOG_REPORT, nullptr);
}

// Released pages come back for later requests (warm, no new mapping), and
// still read as zero wherever the caller does not say it overwrites them.
TEST(Memory, ReusedPagesReadAsZero) {
    // filled is the length of the prefix the caller promises to overwrite; bytes before it may
    // hold old contents and are not checked.
    struct case_s {
        std::size_t first, second, filled;
    };
    const case_s cases[] = {
        {10000, 10000, 0},       // the same size again
        {60000, 40000, 0},       // a smaller request takes the larger kept region
        {65536, 65536, 30000},   // a load: only the bytes past the file are cleared
        {1 << 20, 1 << 20, 5},   // the largest kept size
        {3 << 20, 3 << 20, 0},   // too large to keep: unmapped, mapped afresh
    };
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    for (const case_s& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
        auto* a = static_cast<unsigned char*>(zv::virtualAlloc(c.first));
        ASSERT_NE(a, nullptr);
        // Dirties whole pages, not just the requested bytes: with 4096-byte pages, 10000 becomes
        // 12288. Old contents left in the tail past the request would then show up below.
        std::memset(a, 0xAB, (c.first + page - 1) / page * page);
        zv::virtualFree(a);
        auto* b = static_cast<unsigned char*>(zv::virtualAllocFilled(c.second, c.filled));
        ASSERT_NE(b, nullptr);
        const std::size_t usable = (c.second + page - 1) / page * page;
        std::size_t dirty = 0;
        // Runs to the end of the last page, and counts instead of checking each byte, so a bad
        // case gives one failure and not thousands.
        for (std::size_t i = c.filled; i < usable; ++i) dirty += b[i] != 0 ? 1 : 0;
        EXPECT_EQ(dirty, 0u);
        std::memset(b, 0x5A, usable);
        zv::virtualFree(b);
    }
    zv::shutdownMemoryManager();
}

TEST(ApplicationDeathTest, FatalErrorWithoutTextExitsMinusOne) {
    // An exit status keeps only its low eight bits, so -1 is seen as 255.
    EXPECT_EXIT(
        {
            TestApp app;
            app.onFatalError(nullptr);
        },
        testing::ExitedWithCode(255), "");
}

TEST(ApplicationDeathTest, FatalErrorShowsTextAndHint) {
    EXPECT_EXIT(
        {
            TestApp app;
            app.onFatalError(u"Out of cheese");
        },
        testing::ExitedWithCode(255), "Error: Out of cheese\nCheck log for details");
}

int g_loopRuns = 0;
// Stands in for the game. The main loop checks what start-up has prepared and returns at once, and
// exitCode starts at -5 so that a call of onExit can be told from none.
class EntryApp : public zv::Application {
public:
    int onMainLoop() override {
        ++g_loopRuns;
        // Start-up has run: arguments split, folders and names filled.
        EXPECT_TRUE(initialised);
        // The command line holds three words; the program name is left out of the count.
        EXPECT_EQ(getArgs()->count(), 2);
        EXPECT_EQ(std::u16string(getArgs()->get(0)), u"--frames");
        EXPECT_FALSE(exeFolder.empty());
        EXPECT_FALSE(documentsFolder.empty());
        EXPECT_NE(normalFont, nullptr);
        EXPECT_GE(getProcessorCount(), 1u);
        return 17;
    }
    void onExit(int code) override { exitCode = code; }
    int exitCode = -5;
};

TEST(Entry, RunsStagesMainLoopAndShutdown) {
    const char* argv[] = {"ulmgard", "--frames", "3"};
    platform::setCommandLine(3, argv);
    EntryApp app;
    // The 17 returned by onMainLoop comes out of WinMain, while onExit is given 0: the two codes
    // are separate.
    EXPECT_EQ(zv::WinMain(nullptr, nullptr, platform::GetCommandLineW(), platform::SW_SHOWNORMAL), 17);
    EXPECT_EQ(g_loopRuns, 1);
    // The application object outlives WinMain, so its fields can show that shutdown released the
    // arguments and the lock.
    EXPECT_FALSE(app.initialised);
    EXPECT_EQ(app.arguments, nullptr);
    EXPECT_EQ(app.logBufferLock, nullptr);
    EXPECT_EQ(app.exitCode, 0);
}

TEST(EntryDeathTest, FailedStageShowsItsName) {
    EXPECT_EXIT(
        {
            zv::setFileManagerStage([] { return false; }, nullptr);
            EntryApp app;
            zv::WinMain(nullptr, nullptr, u"ulmgard", platform::SW_SHOWNORMAL);
        },
        testing::ExitedWithCode(255),
        "Application initialization failed \\(_initBaseServicesStage2\\(\\)\\)");
}

}  // namespace
