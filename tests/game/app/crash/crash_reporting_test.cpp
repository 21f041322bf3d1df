/*
 * Crashes child processes on purpose and checks what the crash handler leaves behind: a minidump,
 * a text file of annotations, the time of the last crash and a started reporter program. The
 * parent prepares a temporary folder, a forked child installs a handler and faults, and the parent
 * then judges the child by its exit status and by the files it finds. Small readers take the dump
 * and the annotation file apart by byte offset. Exit codes and a marker file tell which handler or
 * callback ran last. Whatever the child needs, such as the inaccessible page or the marker path,
 * must be set before the fork.
 */
#include "game/app/crash/crash_reporting.h"

#include "engine/zv/file_manager.h"
#include "engine/zv/log.h"
#include "platform/win/system.h"
#include "platform/win/version.h"
#include "tests/engine/zv/log_capture.h"
#include "tests/engine/zv/test_app.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <stdlib.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison in the caller.
std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::u16string u16(const std::string& s) { return platform::toUtf16(s); }

// A page nothing may touch, mapped before the children fork: writing to it
// is a real fault, at an address the parent knows.
volatile int* guardPage() {
    // Mapped once, on the first call. SetUp makes that call in the parent, so the children inherit
    // the page at the same address and the parent can compare it with the one in the dump.
    static void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return static_cast<volatile int*>(page);
}

[[noreturn]] void crashByGuardWrite() {
    *guardPage() = 1;
    // Reached only if the write did not fault; it keeps the promise not to return and ends the
    // child with a status the tests do not expect from a handled fault.
    std::abort();
}

// Keeps the level and text of records on the QXE channel. Constructing one is all the username
// test does to start collecting, so its lifetime bounds what it sees.
struct CrashLog : zv::ILogTracer {
    std::vector<std::pair<int, std::u16string>> records;
    void write(const zv::LogRecord& r) override {
        // Channel and text may be null, and both are tested before a string is built from them.
        if (r.channel != nullptr && std::u16string_view(r.channel) == u"QXE" && r.text != nullptr)
            records.emplace_back(static_cast<int>(r.level), r.text);
    }
    // Level and whole text must match; part of a message is not enough.
    bool has(int level, std::u16string_view text) const {
        for (const auto& [l, t] : records)
            if (l == level && t == text) return true;
        return false;
    }
};

// A temporary folder with a fake game executable and a fake crash reporter
// beside it that records its arguments.
class CrashFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "crash_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern + "/";
        ASSERT_NE(::getcwd(previous_, sizeof previous_), nullptr);
        // The username file is looked up in the working directory, so the process moves into the
        // temporary folder and TearDown moves it back.
        ASSERT_EQ(::chdir(root_.c_str()), 0);
        // Remembers whether the file manager was already running, so that TearDown shuts down just
        // what this fixture started.
        startedFiles_ = !zv::FileManager::isInitialized();
        ASSERT_TRUE(zv::FileManager::_init());
        zv::setLogLevel(zv::LOG_REPORT, u"QXE");
        app_.exeFolder.assign(u16(root_ + "bin").c_str());
        app_.exePath.assign(u16(root_ + "bin/game").c_str());
        fs::create_directories(root_ + "bin");
        {
            // The inner block closes the stream before the script can be run: the text is then
            // fully written, and Linux refuses to execute a file still open for writing.
            std::ofstream script(root_ + "bin/crashreporter");
            // The script prints its own path and then its arguments, one to a line, into the pipe.
            // The folder name is put between single quotes, so it must not contain one itself.
            script << "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > '" << root_
                   << "argv.fifo'\n";
        }
        fs::permissions(root_ + "bin/crashreporter", fs::perms::owner_all);
        // A pipe rather than a file lets the parent wait for the reporter, which runs on its own
        // after the crashed child has gone.
        ASSERT_EQ(mkfifo((root_ + "argv.fifo").c_str(), 0600), 0);
        // Death tests re-run this binary: forking is enough here.
        GTEST_FLAG_SET(death_test_style, "fast");
        // The first use of the page, made here so that the mapping exists before any test forks.
        ASSERT_NE(static_cast<const volatile void*>(guardPage()), MAP_FAILED);
    }
    // The handler is released while the file manager still runs, and the working directory is
    // restored before the folder it pointed to is deleted.
    void TearDown() override {
        wf::releaseCrashHandler();
        if (startedFiles_) zv::FileManager::_shutdown();
        ASSERT_EQ(::chdir(previous_), 0);
        std::error_code ec;
        // With an error code a failed removal is ignored instead of throwing out of TearDown.
        fs::remove_all(root_, ec);
    }

    // The dump files in the crashes folder, by extension.
    std::map<std::string, std::string> crashFiles() const {
        // The key is the whole file name, extension included, and the value is the full path. If
        // the folder does not exist the error code takes the failure and the map stays empty.
        std::map<std::string, std::string> files;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(root_ + "crashes", ec))
            files[entry.path().filename().string()] = entry.path().string();
        return files;
    }

    zvtest::TestApp app_;
    std::string root_;
    char previous_[4096] = {};
    bool startedFiles_ = false;
};

// ---- reading the dumps back

struct Dump {
    std::string bytes;
    // Reading past the end gives 0 instead of touching foreign memory, so a short dump fails an
    // expectation. The copy also avoids an unaligned read.
    std::uint32_t u32(std::size_t at) const {
        std::uint32_t v = 0;
        if (at + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 4);
        return v;
    }
    std::uint64_t u64(std::size_t at) const {
        std::uint64_t v = 0;
        if (at + 8 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 8);
        return v;
    }
    // The stream of that type: its place and size (0, 0 when absent).
    std::pair<std::uint32_t, std::uint32_t> stream(std::uint32_t type) const {
        // The header holds the number of streams at byte 8 and the place of their directory at
        // byte 12. Directory entries are 12 bytes long: type, size, place.
        const std::uint32_t count = u32(8), directory = u32(12);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t at = directory + i * 12;
            // The pair is turned round from the file's order: place first, then size.
            if (u32(at) == type) return {u32(at + 8), u32(at + 4)};
        }
        return {0, 0};
    }
    std::u16string string(std::uint32_t rva) const {
        // The length in front of the text counts bytes, so 10 means five UTF-16 units. If the text
        // would run past the end of the dump, the result keeps its length but holds zeros.
        const std::uint32_t length = u32(rva);
        std::u16string s(length / 2, u'\0');
        if (rva + 4 + length <= bytes.size()) std::memcpy(s.data(), bytes.data() + rva + 4, length);
        return s;
    }
    std::vector<std::u16string> moduleNames() const {
        std::vector<std::u16string> names;
        const auto [at, size] = stream(4);
        const std::uint32_t count = u32(at);
        // Module records follow the 4-byte count and are 108 bytes long, with the place of the
        // name at byte 20. The second record's name is thus found through at + 4 + 108 + 20 = at +
        // 132.
        for (std::uint32_t i = 0; i < count; ++i) names.push_back(string(u32(at + 4 + i * 108 + 20)));
        return names;
    }
    std::vector<std::pair<std::uint64_t, std::uint32_t>> memoryRanges() const {
        std::vector<std::pair<std::uint64_t, std::uint32_t>> ranges;
        const auto [at, size] = stream(5);
        const std::uint32_t count = u32(at);
        // Entries are 16 bytes: an 8-byte start address, then the 4-byte size at offset 8.
        for (std::uint32_t i = 0; i < count; ++i) ranges.emplace_back(u64(at + 4 + i * 16), u32(at + 4 + i * 16 + 8));
        return ranges;
    }
};

bool isLowerGuidDump(const std::string& name) {
    // 36 characters of GUID and 4 of extension make 40. The length is tested first, which also
    // keeps substr(36) from throwing on a short name.
    if (name.size() != 40 || name.substr(36) != ".dmp") return false;
    for (std::size_t i = 0; i < 36; ++i) {
        const char c = name[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // Dashes are required at the four dash places and refused elsewhere, and capital hex
        // digits are refused too.
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Splits the annotation file, UTF-16 text with lines of the form "key = value", into pairs in file
// order.
std::vector<std::pair<std::u16string, std::u16string>> readExtra(const std::string& path) {
    const std::string bytes = readBytes(path);
    std::u16string text(bytes.size() / 2, u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * 2);
    std::vector<std::pair<std::u16string, std::u16string>> lines;
    std::size_t start = 0;
    // After each line feed the search resumes one unit further, so at the end start equals the
    // text length exactly when the file closes with a line feed.
    for (std::size_t end; (end = text.find(u'\n', start)) != std::u16string::npos; start = end + 1) {
        const std::u16string line = text.substr(start, end - start);
        // A line without the separator becomes a key with an empty value. A value may itself
        // contain " = ", as the first one splits the line.
        const std::size_t eq = line.find(u" = ");
        lines.emplace_back(line.substr(0, eq), eq == std::u16string::npos ? u"" : line.substr(eq + 3));
    }
    EXPECT_EQ(start, text.size()) << "text after the last line feed";
    return lines;
}

// What the reporter (a child of the crashed child) writes into its pipe. The
// wait ends as soon as it has written and closed, and is bounded only so that
// a reporter that never ran fails the test instead of hanging it.
// `fd`: the pipe's reading end, opened before the crash so that the
// reporter's writing end opens at once.
std::string readReporterOutput(int fd) {
    // A failed open gives no output at once instead of a wait.
    if (fd < 0) return {};
    std::string out;
    // Tells the end of the output from a pipe that has not been written to yet, since a read may
    // return 0 in both cases.
    bool writerSeen = false;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The limit is 60 seconds for each wait, not for the whole output. A timeout or a failed
        // poll ends the loop with what has arrived so far.
        if (::poll(&p, 1, 60000) <= 0) break;
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A negative result, such as nothing to read at the moment, matches neither branch and
        // goes round to poll again.
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
            writerSeen = true;
        } else if (n == 0 && (writerSeen || (p.revents & POLLHUP) != 0)) {
            break;
        }
    }
    ::close(fd);
    return out;
}


// ---- annotations, the user name and the version

TEST_F(CrashFixture, StartupAnnotationsInFileOrderAndCutTo63Units) {
    wf::CrashAnnotationList list;
    ASSERT_TRUE(wf::collectCrashAnnotations(list));
    const std::vector<std::u16string> keys = {u"ProductName", u"ProductID",      u"Version",  u"BuildID",
                                              u"StartupTime", u"InstallTime",    u"ReleaseChannel",
                                              u"Username"};
    ASSERT_EQ(list.count(), keys.size());
    // The order is part of the check, because the values below are picked by index and the
    // annotation file is expected to list the same keys in the same order.
    for (std::uint32_t i = 0; i < list.count(); ++i) EXPECT_EQ(list[i].key.c_str(), keys[i]);
    EXPECT_EQ(std::u16string(list[0].value.c_str()), u"QX Morrow");
    EXPECT_EQ(std::u16string(list[2].value.c_str()), u"0.1.0.0");
    // The startup time is a decimal number in text form; it changes from run to run, so only a
    // lower bound can be tested.
    EXPECT_GT(std::stoll(platform::toUtf8(list[4].value.c_str())), 1700000000LL);
    EXPECT_EQ(std::u16string(list[7].value.c_str()), u"");  // no auth.ini

    // Key and value are both 80 units long and both are cut to 63, without an error.
    const std::u16string longText(80, u'k');
    list.append(longText.c_str(), longText.c_str());
    EXPECT_EQ(std::u16string(list[8].key.c_str()), longText.substr(0, 63));
    EXPECT_EQ(std::u16string(list[8].value.c_str()), longText.substr(0, 63));
}

TEST(CrashAnnotationList, GrowsByDoublingAndFillsOnResize) {
    wf::CrashAnnotationList list;
    std::vector<std::uint32_t> capacities;
    for (int i = 0; i < 5; ++i) {
        list.append(u"k", u"v");
        capacities.push_back(list.capacity());
    }
    // The fourth entry fits the capacity of 4 reached by the third, and the fifth doubles it to 8.
    EXPECT_EQ(capacities, (std::vector<std::uint32_t>{1, 2, 4, 4, 8}));
    wf::CrashAnnotation fill;
    fill.key.assign(u"f");
    // Growing from 5 to 7 keeps entries 0 to 4 and fills 5 and 6 with the given annotation.
    list.resize(7, fill);
    EXPECT_EQ(list.count(), 7u);
    EXPECT_EQ(std::u16string(list[4].key.c_str()), u"k");
    EXPECT_EQ(std::u16string(list[6].key.c_str()), u"f");
    const wf::CrashAnnotationList copy = list;
    EXPECT_EQ(copy.count(), 7u);
    EXPECT_EQ(std::u16string(copy[5].key.c_str()), u"f");
}

// An empty file counts as no file. Valid text whose first key is not "username" is refused as
// invalid even though the key follows later, and text that breaks off is reported as a parse
// error. The username is empty in all of these cases.
TEST_F(CrashFixture, UsernameFromAuthIni) {
    struct Case {
        const char* file;  // null: no file
        const char16_t* user;
        // The value -1 goes with a null message: no log record is looked for in that row.
        int level;
        const char16_t* message;
    };
    const Case cases[] = {
        {nullptr, u"", zv::LOG_REPORT, u"username config not found, ignoring"},
        {"", u"", zv::LOG_REPORT, u"username config not found, ignoring"},
        {"{\"username\": \"ada\"}\n", u"ada", -1, nullptr},
        {"{\"username\": \"ada\"}", u"ada", -1, nullptr},  // ends in "}" without a line break
        {"{\"user\": \"x\", \"username\": \"ada\"}", u"", zv::LOG_ERROR, u"invalid username config file"},
        {"{\"username\": ", u"", zv::LOG_ERROR, u"cannot parse  cwd:/auth.ini"},
    };
    for (const Case& c : cases) {
        // Clears the file of the row before, which the rows with a null file rely on.
        fs::remove(root_ + "auth.ini");
        if (c.file != nullptr) std::ofstream(root_ + "auth.ini", std::ios::binary) << c.file;
        // A new log for each row, so a message from an earlier one cannot satisfy this check.
        CrashLog log;
        EXPECT_EQ(wf::_readUsername(), c.user) << (c.file ? c.file : "(none)");
        if (c.message != nullptr) {
            EXPECT_TRUE(log.has(c.level, c.message)) << (c.file ? c.file : "(none)");
        }
    }
}

TEST(CrashVersion, FileVersionThroughTheTranslationOrTheUserLanguage) {
    EXPECT_EQ(std::u16string(wf::getFileVersion()), u"0.1.0.0");
    // Compares the two pointers, not the text.
    EXPECT_EQ(wf::getFileVersion(), wf::getFileVersion());  // one buffer, looked up once

    // Lays the text out as a version resource stores it: UTF-16, low byte first, with a two-byte
    // zero at the end.
    auto text = [](std::u16string_view s) {
        std::vector<std::uint8_t> bytes;
        for (const char16_t c : s) {
            bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>(c >> 8));
        }
        bytes.push_back(0);
        bytes.push_back(0);
        return bytes;
    };
    // A German translation names its own table.
    const auto german = platform::makeVersionBlock({{u"\\VarFileInfo\\Translation", {0x07, 0x04, 0xE4, 0x04}},
                                                    {u"\\StringFileInfo\\040704E4\\FileVersion", text(u"2.5")},
                                                    {u"\\StringFileInfo\\040904B0\\FileVersion", text(u"9")}});
    // The translation bytes are two little-endian words, 0x0407 and 0x04E4, which name the table
    // 040704E4. That is why 2.5 is found and the 9 in the other table is not.
    EXPECT_EQ(std::u16string(wf::_queryVersionValue(german.data(), u"FileVersion")), u"2.5");
    // No translation (or not 4 bytes of it): the user's language, Unicode.
    const auto plain = platform::makeVersionBlock({{u"\\VarFileInfo\\Translation", {0x07, 0x04}},
                                                   {u"\\StringFileInfo\\040904B0\\FileVersion", text(u"3.1")}});
    // Two bytes are too few for a language and code page pair, so the lookup falls back to table
    // 040904B0.
    EXPECT_EQ(std::u16string(wf::_queryVersionValue(plain.data(), u"FileVersion")), u"3.1");
    EXPECT_EQ(wf::_queryVersionValue(plain.data(), u"ProductVersion"), nullptr);
}

// ---- crashes, each in a child process

TEST_F(CrashFixture, ASegmentationFaultLeavesDumpAnnotationsAndStartsTheReporter) {
    // O_NONBLOCK lets the reading end open although nobody writes yet. Without a reader, the
    // script's own open for writing would block.
    const int reporterPipe = ::open((root_ + "argv.fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reporterPipe, 0);
    // The child must end with exit code 1: the handler catches the fault, writes its files and
    // ends the process, so the parent sees a normal exit and not a death by SIGSEGV.
    EXPECT_EXIT(
        {
            wf::CrashAnnotationList annotations;
            wf::collectCrashAnnotations(annotations);
            wf::installCrashHandler(annotations, u16(root_ + "crashes").c_str());
            crashByGuardWrite();
        },
        testing::ExitedWithCode(1), "");

    const auto files = crashFiles();
    std::string dumpName, extraName;
    // The base name is new for each dump, so the files are found by their ending.
    for (const auto& [name, path] : files) {
        if (name.ends_with(".dmp")) dumpName = name;
        if (name.ends_with(".extra")) extraName = name;
    }
    // Stops the test here if no dump was found, since the lookup by that name further down would
    // throw.
    ASSERT_TRUE(isLowerGuidDump(dumpName)) << dumpName;
    EXPECT_EQ(extraName, dumpName.substr(0, 36) + ".extra");

    Dump dump{readBytes(files.at(dumpName))};
    ASSERT_EQ(dump.bytes.substr(0, 4), "MDMP");
    const auto [infoAt, infoSize] = dump.stream(wf::kCrashInfoStreamType);
    ASSERT_EQ(infoSize, 12u);
    EXPECT_EQ(dump.u32(infoAt), 3u);
    EXPECT_NE(dump.u32(infoAt + 4), dump.u32(infoAt + 8));  // written on the writer thread
    // A plain fault carries no assertion, so the stream is absent and its size reads as 0.
    EXPECT_EQ(dump.stream(wf::kCrashAssertionStreamType).second, 0u);
    const auto [exceptionAt, exceptionSize] = dump.stream(6);
    ASSERT_EQ(exceptionSize, 168u);
    EXPECT_EQ(dump.u32(exceptionAt), dump.u32(infoAt + 8));  // the faulting thread
    EXPECT_EQ(dump.u32(exceptionAt + 8), 0xC0000005u);
    // The exception record starts 8 bytes into the stream and its parameters 32 bytes into the
    // record. The second 8-byte parameter is the address accessed, which must be the guard page.
    EXPECT_EQ(dump.u64(exceptionAt + 8 + 32 + 8), reinterpret_cast<std::uintptr_t>(guardPage()));  // written to
    EXPECT_NE(dump.u64(exceptionAt + 8 + 16), 0u);      // where the fault happened
    // The child is a fork of this binary, so the parent's own path is also the name expected among
    // the child's modules.
    const std::u16string self = u16(fs::read_symlink("/proc/self/exe").string());
    bool found = false;
    for (const std::u16string& name : dump.moduleNames()) found = found || name == self;
    EXPECT_TRUE(found) << "the executable among the modules";

    const auto lines = readExtra(files.at(extraName));
    const std::vector<std::u16string> keys = {u"ProductName",    u"ProductID", u"Version",
                                              u"BuildID",        u"StartupTime", u"InstallTime",
                                              u"ReleaseChannel", u"Username",  u"SecondsSinceLastCrash",
                                              u"CrashTime"};
    // The eight startup annotations come first; the handler adds the last two when the crash
    // happens.
    ASSERT_EQ(lines.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(lines[i].first, keys[i]);
    EXPECT_EQ(lines[8].second, u"0");  // the first crash
    // LastCrash holds the crash time as 8 raw bytes, and the annotation file gives the same moment
    // as decimal text, so the two must agree exactly.
    const std::string lastCrash = readBytes(files.at("LastCrash"));
    ASSERT_EQ(lastCrash.size(), 8u);
    std::int64_t crashTime = 0;
    std::memcpy(&crashTime, lastCrash.data(), 8);
    EXPECT_EQ(platform::toUtf8(lines[9].second), std::to_string(crashTime));

    // The reporter saw exactly itself, the dump and the game.
    std::vector<std::string> args;
    std::string line;
    // Cuts the output at line feeds; a rest without one is dropped, though the script ends each
    // argument with a line feed.
    for (const char c : readReporterOutput(reporterPipe)) {
        if (c != '\n') {
            line += c;
            continue;
        }
        args.push_back(line);
        line.clear();
    }
    EXPECT_EQ(args, (std::vector<std::string>{root_ + "bin/crashreporter", root_ + "crashes/" + dumpName,
                                              root_ + "bin/game"}));
}

TEST_F(CrashFixture, ALaterCrashReportsTheTimeSinceThePreviousOne) {
    fs::create_directories(root_ + "crashes");
    const std::int64_t previous = 1000;
    // Written in the raw 8-byte form in which the handler leaves this file, so it stands for an
    // earlier crash at time 1000.
    std::ofstream(root_ + "crashes/LastCrash", std::ios::binary).write(reinterpret_cast<const char*>(&previous), 8);
    fs::remove(root_ + "bin/crashreporter");  // no reporter: the game still ends with 1
    EXPECT_EXIT(
        {
            wf::CrashAnnotationList annotations;
            wf::collectCrashAnnotations(annotations);
            wf::installCrashHandler(annotations, u16(root_ + "crashes").c_str());
            std::raise(SIGFPE);
        },
        testing::ExitedWithCode(1), "");
    std::string extra;
    for (const auto& [name, path] : crashFiles())
        if (name.ends_with(".extra")) extra = path;
    const auto lines = readExtra(extra);
    ASSERT_EQ(lines.size(), 10u);
    // Compares the two lines with each other, so the clock does not matter: a crash at 5000 must
    // report 4000 seconds since the last one.
    EXPECT_EQ(std::stoll(platform::toUtf8(lines[8].second)), std::stoll(platform::toUtf8(lines[9].second)) - 1000);
}

// What the test handlers leave behind, read back in the parent.
std::string g_markerPath;
void writeMarker(const char* text) {
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the callers use _exit, which flushes no streams.
    std::ofstream(g_markerPath) << text;
}

// Stands for a handler installed before the one under test. Exit code 7 proves that the exception
// was passed on to it.
platform::LONG exitSevenFilter(platform::EXCEPTION_POINTERS* p) {
    writeMarker(p->ExceptionRecord->ExceptionCode == platform::EXCEPTION_BREAKPOINT ? "breakpoint" : "other");
    _exit(7);
}

// Exit code 9 proves that the callback ran, and the marker tells whether the dump had been written
// and the exception was a breakpoint.
bool exitNineCallback(const char16_t*, const char16_t*, void*, platform::EXCEPTION_POINTERS* p,
                      wf::CrashAssertionInfo*, bool succeeded) {
    writeMarker(succeeded && p->ExceptionRecord->ExceptionCode == platform::EXCEPTION_BREAKPOINT ? "dumped" : "?");
    _exit(9);
}

// Faults a second time while the first crash is being handled, and so has no value to return.
bool faultingCallback(const char16_t*, const char16_t*, void*, platform::EXCEPTION_POINTERS*,
                      wf::CrashAssertionInfo*, bool) {
    crashByGuardWrite();
}

// Passes the dump's result back as its own answer and notes whether an assertion of kind 1 came
// with it.
bool answerSucceeded(const char16_t*, const char16_t*, void*, platform::EXCEPTION_POINTERS*,
                     wf::CrashAssertionInfo* assertion, bool succeeded) {
    writeMarker(assertion != nullptr && assertion->kind == 1 && succeeded ? "assertion 1" : "no assertion");
    return succeeded;
}

TEST_F(CrashFixture, BreakpointsPassOnUnlessDebugExceptionsAreDumped) {
    g_markerPath = root_ + "marker";
    const std::u16string folder = u16(root_);
    for (const bool debug : {false, true}) {
        // The filter is set before the handler is made, so that the handler finds it as its
        // predecessor. The handler sits in static storage and is not destroyed, so it lasts as
        // long as the child, and each pass forks a child with unused storage. Exit code 3 would
        // mean that the signal went by unnoticed.
        EXPECT_EXIT(
            {
                platform::SetUnhandledExceptionFilter(&exitSevenFilter);
                static wf::CrashDumpHandler* handler = nullptr;
                alignas(wf::CrashDumpHandler) static unsigned char storage[sizeof(wf::CrashDumpHandler)];
                handler = new (storage) wf::CrashDumpHandler(folder, nullptr, &exitNineCallback, nullptr,
                                                             wf::CrashDumpHandler::kUnhandledExceptions, 0,
                                                             nullptr, nullptr);
                handler->setHandleDebugExceptions(debug);
                std::raise(SIGTRAP);
                _exit(3);
            },
            testing::ExitedWithCode(debug ? 9 : 7), "");
        // With debug exceptions off the earlier filter sees the breakpoint and exits with 7; with
        // them on it is dumped and the callback exits with 9.
        EXPECT_EQ(readBytes(g_markerPath), debug ? "dumped" : "breakpoint");
    }
}

TEST_F(CrashFixture, AFaultInsideTheCallbackReachesTheHandlerBeforeIt) {
    g_markerPath = root_ + "marker";
    const std::u16string folder = u16(root_);
    // The first write starts the handler, its callback writes to the page again, and this second
    // fault must reach the earlier filter instead of looping in the handler.
    EXPECT_EXIT(
        {
            platform::SetUnhandledExceptionFilter(&exitSevenFilter);
            alignas(wf::CrashDumpHandler) static unsigned char storage[sizeof(wf::CrashDumpHandler)];
            new (storage) wf::CrashDumpHandler(folder, nullptr, &faultingCallback, nullptr,
                                               wf::CrashDumpHandler::kAllHandlers, 0, nullptr, nullptr);
            crashByGuardWrite();
        },
        testing::ExitedWithCode(7), "");
    // The marker is "other" because an access violation, not a breakpoint, arrived at the filter.
    EXPECT_EQ(readBytes(g_markerPath), "other");
}

TEST_F(CrashFixture, AnEscapedExceptionIsDumpedWithItsAssertionAndEndsWithZero) {
    g_markerPath = root_ + "marker";
    const std::u16string folder = u16(root_);
    // The child has no current exception: terminate is called directly. The callback answers true
    // once the dump is written, and the process then ends with 0.
    EXPECT_EXIT(
        {
            alignas(wf::CrashDumpHandler) static unsigned char storage[sizeof(wf::CrashDumpHandler)];
            new (storage) wf::CrashDumpHandler(folder, nullptr, &answerSucceeded, nullptr,
                                               wf::CrashDumpHandler::kInvalidParameters, 0, nullptr, nullptr);
            std::terminate();
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(readBytes(g_markerPath), "assertion 1");
    std::string dumpPath;
    for (const auto& entry : fs::directory_iterator(root_))
        if (entry.path().extension() == ".dmp") dumpPath = entry.path().string();
    Dump dump{readBytes(dumpPath)};
    const auto [at, size] = dump.stream(wf::kCrashAssertionStreamType);
    // The kind is the last 4-byte field, at offset 772, which makes 776 bytes in all.
    ASSERT_EQ(size, 776u);
    EXPECT_EQ(dump.u32(at + 772), 1u);  // kind: invalid parameter
    EXPECT_EQ(dump.u32(dump.stream(6).first + 8), platform::STATUS_INVALID_PARAMETER);
}

struct PureBase {
    // While this constructor runs the object is still a PureBase, so the virtual call cannot reach
    // the override in PureDerived. Going through a second function keeps the call a virtual one.
    PureBase() { callFromBase(); }
    virtual ~PureBase() = default;
    virtual void pure() = 0;
    void callFromBase() { pure(); }  // reaches the pure function during construction
};
struct PureDerived : PureBase {
    void pure() override {}
};

TEST_F(CrashFixture, APureCallWhoseDumpFailsReturnsToTheRunTime) {
    const std::u16string missing = u16(root_ + "no/such/folder");
    // The folder does not exist, so no dump can be written and the handler gives the call back.
    // The run time then aborts, which the parent sees as SIGABRT; exit code 3 would mean that
    // construction went through.
    EXPECT_EXIT(
        {
            alignas(wf::CrashDumpHandler) static unsigned char storage[sizeof(wf::CrashDumpHandler)];
            new (storage) wf::CrashDumpHandler(missing, nullptr, nullptr, nullptr, wf::CrashDumpHandler::kPureCalls,
                                               0, nullptr, nullptr);
            PureDerived object;
            _exit(3);
        },
        testing::KilledBySignal(SIGABRT), "");
}

TEST_F(CrashFixture, TheFaultingInstructionsNeighbourhoodIsDumpedWhenMapped) {
    const std::u16string folder = u16(root_);
    // One readable page between two inaccessible ones: a region of its own.
    void* pages = mmap(nullptr, 3 * 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    // The middle page of the three. With inaccessible neighbours the readable region starts and
    // ends exactly at its borders.
    const auto base = reinterpret_cast<std::uint64_t>(pages) + 4096;
    ASSERT_EQ(mprotect(reinterpret_cast<void*>(base), 4096, PROT_READ | PROT_WRITE), 0);
    struct Case {
        std::uint64_t ip;
        bool ranged;
    };
    // An address below the lowest the kernel maps is in no region.
    for (const Case c : {Case{base + 100, true}, Case{0x1000, false}}) {
        // Removes the dump of the case before, so that the search below finds the new one.
        for (const auto& entry : fs::directory_iterator(root_))
            if (entry.path().extension() == ".dmp") fs::remove(entry.path());
        // A lambda holds the child's body because the comma inside the braces of "pointers" would
        // split the macro's arguments.
        auto child = [&] {
                alignas(wf::CrashDumpHandler) static unsigned char storage[sizeof(wf::CrashDumpHandler)];
                new (storage) wf::CrashDumpHandler(folder, nullptr, nullptr, nullptr,
                                                   wf::CrashDumpHandler::kUnhandledExceptions, 0, nullptr, nullptr);
                platform::EXCEPTION_RECORD record{};
                record.ExceptionCode = platform::EXCEPTION_ACCESS_VIOLATION;
                platform::CONTEXT context{};
                // Captures the real registers and then replaces just the instruction pointer, so
                // the rest of the context, the stack included, stays valid for the dump.
                platform::RtlCaptureContext(&context);
                context.Rip = c.ip;
                platform::EXCEPTION_POINTERS pointers{&record, &context};
                // Calls the filter directly with the made-up record, so no signal is needed and
                // the instruction pointer can be chosen freely.
                _exit(wf::CrashDumpHandler::_onUnhandledException(&pointers) == platform::EXCEPTION_EXECUTE_HANDLER
                          ? 0
                          : 5);
        };
        EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
        std::string dumpPath;
        for (const auto& entry : fs::directory_iterator(root_))
            if (entry.path().extension() == ".dmp") dumpPath = entry.path().string();
        Dump dump{readBytes(dumpPath)};
        bool found = false;
        // The fault is at base + 100. The range is cut off at the start of the page and reaches
        // 128 bytes past the instruction: 100 + 128 = 228.
        for (const auto& [start, size] : dump.memoryRanges())
            found = found || (start == base && size == 228u);
        EXPECT_EQ(found, c.ranged) << std::hex << c.ip;
    }
    munmap(pages, 3 * 4096);
}

}  // namespace

TEST_F(CrashFixture, ADumpFolderTooLongIsReportedOnceAtStart) {
    // A handler lives for the rest of its process: each one is made in a child.
    struct case_s {
        std::string folder;
        // Also decides the path check: where a report is expected the next dump path must be
        // empty, otherwise it must be set.
        int reports;
    };
    // The second folder is padded to exactly 300 characters, however long the temporary root is,
    // as long as that is shorter.
    const case_s cases[] = {
        {root_ + "crashes", 0},
        {root_ + std::string(300 - root_.size(), 'c'), 1},
    };
    for (const case_s& c : cases) {
        const std::u16string folder = u16(c.folder);
        // The log capture is set up before the handler, because the message comes from the
        // constructor. The child exits with 0 only if both the number of messages and the state of
        // the path are as expected.
        EXPECT_EXIT(
            {
                zvtest::CaptureTracer log;
                alignas(wf::CrashDumpHandler) static unsigned char storage[sizeof(wf::CrashDumpHandler)];
                auto* handler = new (storage) wf::CrashDumpHandler(folder, nullptr, nullptr, nullptr, 0, 0, nullptr,
                                                                   nullptr);
                const std::u16string expected = u"dump path too long, no crash dumps will be written in " + folder;
                const bool cleared = handler->nextDumpPath().empty() == (c.reports != 0);
                _exit(log.count(expected) == c.reports && cleared ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << c.folder.size();
    }
}
