/*
 * Checks Windows-style system calls on a POSIX host: command line, paths, folders, locale, clock,
 * semaphores, threads, reports, file output and machine data. The tests share no fixture, but much
 * of what they touch belongs to the whole process, such as the environment, the clock, the report
 * hook and the memory and processor overrides. Those settings are changed for a stretch and then
 * put back, by a scope object or by a closing call. Where real values depend on the machine, the
 * tests compare against bounds or set a value of their own through a hook.
 */
#include "platform/win/clock.h"
#include "platform/win/handles.h"
#include "platform/win/output_file.h"
#include "platform/win/report.h"
#include "platform/win/system.h"

#include "tests/platform/win/virtual_clock_scope.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace platform;

// Sets environment variables for one test and restores them after.
class EnvGuard {
public:
    // A null value removes the variable. The old text is copied before the change, because setenv
    // may invalidate the pointer from getenv, and the flag keeps "unset" apart from "set but
    // empty".
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old != nullptr, old ? old : ""});
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvGuard() {
        // Goes backwards so that a name set twice ends at its first saved state. In the folder
        // test XDG_CONFIG_HOME is removed and then set: undoing it in order removes it first and
        // then brings back the original.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->had)
                ::setenv(it->name.c_str(), it->value.c_str(), 1);
            else
                ::unsetenv(it->name.c_str());
        }
    }

private:
    struct Saved {
        std::string name;
        bool had;
        std::string value;
    };
    std::vector<Saved> saved_;
};

// Returns the buffer even when the call fails, so the call has to leave a terminated string there;
// the case without HOME relies on getting an empty one.
std::u16string folder(int csidl, HRESULT* hr = nullptr) {
    char16_t path[MAX_PATH];
    const HRESULT r = SHGetFolderPathW(nullptr, csidl, nullptr, 0, path);
    if (hr != nullptr) *hr = r;
    return path;
}

TEST(CommandLine, QuotesArgumentsWithBlanksAndEmptyOnes) {
    // The last argument is the UTF-8 form of U+0416, two bytes that must become one UTF-16 unit.
    const char* argv[] = {"/bin/ulmgard", "-wd", "my dir", "", "\xD0\x96"};
    setCommandLine(5, argv);
    EXPECT_EQ(std::u16string(GetCommandLineW()), u"/bin/ulmgard -wd \"my dir\" \"\" \u0416");
}

TEST(SystemInfo, ExecutablePathAndItsFolder) {
    char16_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(path[0], u'/');
    // Tied to the name of the test program; renaming that target means changing this text.
    EXPECT_NE(std::u16string(path).find(u"platform_win_tests"), std::u16string::npos);

    char16_t small[4];
    // A path that does not fit is cut to three characters and a zero, and the return value is then
    // the buffer size, not a length.
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 4), 4u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(small[3], 0);
}

TEST(SystemInfo, PathRemoveFileSpec) {
    struct Case {
        std::u16string in, out;
        BOOL removed;
    };
    // A root keeps its slash, with or without a drive letter, and a root alone reports that
    // nothing was removed. A bare name becomes empty and does count as removed.
    const Case cases[] = {
        {u"c:\\game\\app.exe", u"c:\\game", TRUE},
        {u"c:\\app.exe", u"c:\\", TRUE},
        {u"c:\\", u"c:\\", FALSE},
        {u"/usr/bin/ulmgard", u"/usr/bin", TRUE},
        {u"/ulmgard", u"/", TRUE},
        {u"/", u"/", FALSE},
        {u"name", u"", TRUE},
    };
    for (const Case& c : cases) {
        std::u16string buf = c.in;
        buf.push_back(0);
        EXPECT_EQ(PathRemoveFileSpecW(buf.data()), c.removed) << std::string(c.in.begin(), c.in.end());
        // The call cuts the text in place and buf keeps its old length, so the comparison reads
        // only up to the new terminator.
        EXPECT_EQ(std::u16string(buf.c_str()), c.out);
    }
}

TEST(SystemInfo, ComputerNameAndProcessors) {
    char16_t name[32];
    DWORD size = 32;
    ASSERT_EQ(GetComputerNameW(name, &size), TRUE);
    EXPECT_GT(size, 0u);
    DWORD tiny = 1;
    EXPECT_EQ(GetComputerNameW(name, &tiny), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
    // On success the size is the length without the terminator; on failure it is the room needed
    // with it, hence one more.
    EXPECT_EQ(tiny, size + 1);

    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    EXPECT_GE(info.dwNumberOfProcessors, 1u);
}

TEST(SystemInfo, LanguageFromLocale) {
    struct Case {
        const char* lang;
        LANGID id;
    };
    // The part after the dot may be present or absent, "C" counts as US English, and an unknown
    // locale gives 0 instead of falling back to English.
    const Case cases[] = {{"ru_RU.UTF-8", 0x0419}, {"C", 0x0409}, {"de_DE", 0x0407},
                          {"ca_ES.UTF-8", 0x0403}, {"xx_YY", 0}};
    for (const Case& c : cases) {
        // Lives inside the loop, so the environment is restored before the next case.
        EnvGuard env;
        // LC_ALL and LC_MESSAGES take precedence over LANG, so a value from the developer's shell
        // would hide the one under test.
        env.set("LC_ALL", nullptr);
        env.set("LC_MESSAGES", nullptr);
        env.set("LANG", c.lang);
        EXPECT_EQ(GetSystemDefaultLangID(), c.id) << c.lang;
    }
}

TEST(Folders, FromXdgWithFallbacks) {
    // The process number keeps parallel runs apart. The test does not create this folder, so the
    // expected paths do not depend on its existence.
    const std::string tmp = testing::TempDir() + "xdg_home." + std::to_string(::getpid());
    EnvGuard env;
    env.set("HOME", tmp.c_str());
    env.set("XDG_DOCUMENTS_DIR", nullptr);
    env.set("XDG_DATA_HOME", nullptr);
    env.set("XDG_CONFIG_HOME", nullptr);
    const std::u16string home = toUtf16(tmp);
    EXPECT_EQ(folder(CSIDL_PERSONAL), home + u"/Documents");
    EXPECT_EQ(folder(CSIDL_LOCAL_APPDATA), home + u"/.local/share");

    // user-dirs.dirs names another documents folder.
    const std::string cfg = testing::TempDir() + "xdg_cfg." + std::to_string(::getpid());
    ASSERT_TRUE(std::filesystem::create_directories(cfg) || std::filesystem::is_directory(cfg));
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is read. The entry needs $HOME expanded and the comment line skipped.
    std::ofstream(cfg + "/user-dirs.dirs") << "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n";
    env.set("XDG_CONFIG_HOME", cfg.c_str());
    EXPECT_EQ(folder(CSIDL_PERSONAL), home + u"/Docs");

    // user-dirs.dirs is still in place and names Docs, so this shows that the variable wins over
    // the file.
    env.set("XDG_DOCUMENTS_DIR", "/tmp/explicit-docs");
    env.set("XDG_DATA_HOME", "/tmp/explicit-data");
    EXPECT_EQ(folder(CSIDL_PERSONAL), u"/tmp/explicit-docs");
    EXPECT_EQ(folder(CSIDL_LOCAL_APPDATA), u"/tmp/explicit-data");

    env.set("XDG_DOCUMENTS_DIR", nullptr);
    env.set("XDG_DATA_HOME", nullptr);
    // Both ways to the documents folder now lack their base: the default lies under HOME, and the
    // entry in the file starts with $HOME.
    env.set("HOME", nullptr);
    HRESULT hr = S_OK;
    EXPECT_EQ(folder(CSIDL_PERSONAL, &hr), u"");
    EXPECT_TRUE(FAILED(hr));
    EXPECT_TRUE(FAILED(SHGetFolderPathW(nullptr, 12345, nullptr, 0, nullptr)));
    std::filesystem::remove_all(cfg);
}

TEST(Clock, VirtualClockDrivesEveryReading) {
    {
        platform_test::VirtualClockScope virtualClock;
        const DWORD t0 = timeGetTime();
        LARGE_INTEGER c0, c1, f;
        QueryPerformanceCounter(&c0);
        QueryPerformanceFrequency(&f);
        Sleep(250);  // advances instead of waiting
        EXPECT_EQ(timeGetTime() - t0, 250u);
        QueryPerformanceCounter(&c1);
        // 250 ms is a quarter of a second, so the counter must have moved by a quarter of its
        // frequency.
        EXPECT_EQ(c1.QuadPart - c0.QuadPart, f.QuadPart / 4);

        // The third field is the day of the week, given as 0 although this date is a Tuesday. The
        // 3 expected below can therefore only come from the date itself. Adding 200 ms to
        // 23:59:59.900 gives 00:00:00.100 on the next day.
        SYSTEMTIME base{2024, 12, 0, 31, 23, 59, 59, 900};
        setVirtualLocalTime(base);
        advanceVirtualClock(200'000'000);  // 0.2 s: crosses into the new year
        SYSTEMTIME now{};
        GetLocalTime(&now);
        EXPECT_EQ(now.wYear, 2025);
        EXPECT_EQ(now.wMonth, 1);
        EXPECT_EQ(now.wDay, 1);
        EXPECT_EQ(now.wHour, 0);
        EXPECT_EQ(now.wSecond, 0);
        EXPECT_EQ(now.wMilliseconds, 100);
        EXPECT_EQ(now.wDayOfWeek, 3);  // a Wednesday
        // 2025-01-01 00:00:00 UTC, the base taken as UTC.
        EXPECT_EQ(time64(), 1735689600);
        advanceVirtualClock(61'000'000'000ull);
        // The clock stands at 100 ms past the second, and 61 s later the fraction is still
        // dropped.
        EXPECT_EQ(time64(), 1735689661);
    }
    EXPECT_FALSE(isVirtualClock());
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // With the real clock back in use, setting the time is refused.
    EXPECT_EQ(SetLocalTime(&now), FALSE);
}

TEST(Clock, AlignMovesTheVirtualClockForwardToAMultiple) {
    platform_test::VirtualClockScope virtualClock;
    const auto now = [] {
        LARGE_INTEGER c;
        QueryPerformanceCounter(&c);  // nanoseconds
        return static_cast<std::uint64_t>(c.QuadPart);
    };
    constexpr std::uint64_t kGrain = 1'000'000'000ull;
    // Brings the clock to a known multiple first; the remainders in the table count from there.
    alignVirtualClock(kGrain);
    const std::uint64_t start = now();
    EXPECT_EQ(start % kGrain, 0u);
    // The cases run on one clock, each starting where the one before ended, so their order
    // matters. The fourth leaves the clock 7 past a multiple; the fifth adds 5 to reach 12, and 4
    // more make 16.
    const struct {
        std::uint64_t advance, grain, moved;
    } cases[] = {
        {0, kGrain, 0},                   // on a multiple: stays
        {1, kGrain, kGrain - 1},          // one past: the next one
        {kGrain - 1, kGrain, 1},          // one short: the next one
        {7, 0, 0},                        // no granularity: nothing
        {5, 8, 4},                        // 12 past a multiple of 8: 4 more
    };
    for (const auto& c : cases) {
        advanceVirtualClock(c.advance);
        // Read after the advance, so the difference holds only what the alignment added.
        const std::uint64_t before = now();
        alignVirtualClock(c.grain);
        EXPECT_EQ(now() - before, c.moved) << c.advance << " " << c.grain;
        if (c.grain != 0) EXPECT_EQ(now() % c.grain, 0u);
    }
}

TEST(Sync, SemaphoreCountsAndTimesOut) {
    // Starts at 1 of at most 2. The first wait takes it to 0, the second times out after 5 ms, and
    // releasing 2 reports the previous 0 and fills it to 2. One more is refused, and the two waits
    // that follow still succeed.
    HANDLE s = CreateSemaphoreW(1, 2, u"test");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 5), WAIT_TIMEOUT);
    LONG prev = -1;
    EXPECT_EQ(ReleaseSemaphore(s, 2, &prev), TRUE);
    EXPECT_EQ(prev, 0);
    EXPECT_EQ(ReleaseSemaphore(s, 1, nullptr), FALSE);  // past the maximum
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(CloseHandle(s), TRUE);
    // A starting count above the maximum gives no semaphore at all.
    EXPECT_EQ(CreateSemaphoreW(3, 2, nullptr), nullptr);
}

TEST(Sync, ThreadRunsAndSignalsItsHandle) {
    // Static because the thread function captures nothing. seenId needs no atomic: it is read only
    // after the wait for the thread's end has returned.
    static std::atomic<int> value{0};
    static DWORD seenId = 0;
    HANDLE gate = CreateSemaphoreW(0, 1, nullptr);
    // Lives on this test's stack and is used by the thread, so the test must not return before the
    // thread has ended; the endless wait below sees to that.
    struct Args {
        HANDLE gate;
    } args{gate};
    DWORD id = 0;
    HANDLE t = CreateThread(
        64 * 1024,
        [](void* p) -> unsigned {
            WaitForSingleObject(static_cast<Args*>(p)->gate, INFINITE);
            seenId = GetCurrentThreadId();
            value = 42;
            return 0;
        },
        &args, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    // The gate is still at 0, so the thread cannot have finished, and this timeout does not depend
    // on how fast it starts.
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
    EXPECT_GE(GetProcessThreadCount(), 2u);
    ReleaseSemaphore(gate, 1, nullptr);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(value.load(), 42);
    EXPECT_EQ(seenId, id);
    CloseHandle(t);
    CloseHandle(gate);
}

// The owner enters twice without blocking itself; until it has left as often
// as it entered, no other thread gets the section.
TEST(Sync, CriticalSectionIsRecursiveAndExcludesOthers) {
    CRITICAL_SECTION cs;
    // Tries from a new thread because the owner may enter again and would always succeed. try_lock
    // does not wait, so the join cannot hang while the section is taken.
    auto otherThreadGetsIt = [&] {
        bool got = false;
        std::thread([&] {
            got = cs.mutex.try_lock();
            if (got) cs.mutex.unlock();
        }).join();
        return got;
    };
    EXPECT_TRUE(otherThreadGetsIt());
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_FALSE(otherThreadGetsIt());
    LeaveCriticalSection(&cs);
    EXPECT_FALSE(otherThreadGetsIt());
    LeaveCriticalSection(&cs);
    EXPECT_TRUE(otherThreadGetsIt());
}

struct Reported {
    int level;
    std::string text;
};
// Global because the hook is a lambda without captures.
std::vector<Reported> g_reported;

TEST(Report, NotPortedIsReportedOncePerSite) {
    setReportHook([](int level, const char* text, const char*, int, const char*) {
        g_reported.push_back({level, text});
    });
    // Three passes through one source line count as one site; with the line below that makes two
    // reports.
    for (int i = 0; i < 3; ++i) PLATFORM_NOT_PORTED("DoSomethingW");
    PLATFORM_NOT_PORTED("DoSomethingW");  // another source line
    setReportHook(nullptr);
    ASSERT_EQ(g_reported.size(), 2u);
    EXPECT_EQ(g_reported[0].level, 1);
    EXPECT_EQ(g_reported[0].text, "not ported: DoSomethingW");
}

TEST(OutputFile, WritesBytesAndTakesBackslashes) {
    const std::string dir = testing::TempDir() + "out_file." + std::to_string(::getpid()) + "/";
    // The backslashes must become separators. The path then goes through "out" and back up to
    // out.bin, which works only because the folder "out" is created first.
    const std::u16string path = toUtf16(dir) + u"out\\..\\out.bin";
    ASSERT_TRUE(std::filesystem::create_directories(dir + "out") || std::filesystem::is_directory(dir + "out"));
    OutputFile f;
    ASSERT_TRUE(f.open(path.c_str()));
    // These two bytes are not valid UTF-8, so reading them back unchanged shows that no text
    // conversion takes place.
    EXPECT_TRUE(f.write("\xFF\xFE", 2));
    EXPECT_TRUE(f.flush());
    f.close();
    std::ifstream in(dir + "out.bin", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes, "\xFF\xFE");
    EXPECT_FALSE(f.open(u"/nonexistent-dir/x"));
    std::filesystem::remove_all(dir);
}

TEST(SystemInfo, MemoryStatusAndProcessorCountWithTheirTestHooks) {
    MEMORYSTATUSEX status{};
    EXPECT_FALSE(GlobalMemoryStatusEx(&status));  // dwLength not set
    status.dwLength = sizeof status;
    ASSERT_TRUE(GlobalMemoryStatusEx(&status));
    EXPECT_GT(status.ullTotalPhys, 0u);
    EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);
    // 128 MiB replaces the real total, and the available amount must stay within it even though
    // the machine has other figures.
    setPhysicalMemoryForTest(134217728ull);
    ASSERT_TRUE(GlobalMemoryStatusEx(&status));
    EXPECT_EQ(status.ullTotalPhys, 134217728ull);
    EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);
    // Zero ends the override. The check after it takes for granted that the machine does not have
    // exactly 128 MiB.
    setPhysicalMemoryForTest(0);
    ASSERT_TRUE(GlobalMemoryStatusEx(&status));
    EXPECT_NE(status.ullTotalPhys, 134217728ull);

    setProcessorCountForTest(3);
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    EXPECT_EQ(info.dwNumberOfProcessors, 3u);
    setProcessorCountForTest(0);
    GetSystemInfo(&info);
    EXPECT_EQ(info.dwNumberOfProcessors, static_cast<DWORD>(::sysconf(_SC_NPROCESSORS_ONLN)));
}

}  // namespace
