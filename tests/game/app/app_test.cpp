#include "game/app/application.h"
#include "game/app/message_loop.h"

#include "engine/input/window_lists.h"
#include "engine/qvt/kernel/module.h"
#include "engine/servlib/storage/storage.h"
#include "engine/zv/entry.h"
#include "engine/zv/events.h"

#include "platform/win/system.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

TEST(FrameTime, ClampedToOneMillisecondAndOneTenth) {
    EXPECT_DOUBLE_EQ(qx::clampFrameTime(0.0), 0.001);
    EXPECT_DOUBLE_EQ(qx::clampFrameTime(0.001), 0.001);
    EXPECT_DOUBLE_EQ(qx::clampFrameTime(0.016), 0.016);
    EXPECT_DOUBLE_EQ(qx::clampFrameTime(0.1), 0.1);
    EXPECT_DOUBLE_EQ(qx::clampFrameTime(3.0), 0.1);
    EXPECT_DOUBLE_EQ(qx::clampFrameTime(-1.0), 0.001);
}

TEST(BuiltInGraph, ThreeListsInSevenHundredSeventyTwoBytes) {
    std::size_t size = 0;
    const std::uint8_t* block = qx::dependencyGraphBlock(&size);
    EXPECT_EQ(size, 772u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block), 4), "HPGD");
}

struct TimerProbe : zv::ITimer {
    TimerProbe() : zv::ITimer(u"test::TimerProbe") {}
    void onTimer(float clamped, float raw) override {
        clampedValues.push_back(clamped);
        rawValues.push_back(raw);
    }
    std::vector<float> clampedValues, rawValues;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The whole run, headless: start-up, five frames, close, shutdown.
TEST(HeadlessRun, RunsTheFramesAskedAndLeavesAUtf16Log) {
    const std::string home = testing::TempDir() + "ulmgard_home." + std::to_string(::getpid());
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_DOCUMENTS_DIR");
    ::unsetenv("XDG_CONFIG_HOME");
    const char* argv[] = {"ulmgard", "--headless", "--frames", "5"};
    platform::setCommandLine(4, argv);

    TimerProbe probe;
    int result = -100;
    {
        qx::Application app;
        result = zv::WinMain(nullptr, nullptr, platform::GetCommandLineW(), 1);
        EXPECT_EQ(platform::toUtf8(app.logFilePath().c_str()),
                  home + "/Documents/My Games/Ulmgard The Morrow/game.log");
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(qx::framesRun(), 5u);
    ASSERT_FALSE(probe.clampedValues.empty());
    for (std::size_t i = 0; i < probe.clampedValues.size(); ++i) {
        EXPECT_GE(probe.clampedValues[i], 0.001f);
        EXPECT_LE(probe.clampedValues[i], 0.1f);
    }
    EXPECT_FLOAT_EQ(probe.clampedValues.front(), 0.1f);  // the first pass assumes 0.1 s

    const std::string log = home + "/Documents/My Games/Ulmgard The Morrow/game.log";
    const std::string utf8 = log + ".txt";
    ASSERT_EQ(std::system(("iconv -f UTF-16 -t UTF-8 '" + log + "' > '" + utf8 + "'").c_str()), 0);
    const std::string text = readFile(utf8);
    EXPECT_NE(text.find("): Fatal: starting qx...\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("module init <ModuleTimer_c>\r\n"), std::string::npos);
    EXPECT_NE(text.find("window created\r\n"), std::string::npos);
    EXPECT_NE(text.find("dependency graph applied\r\n"), std::string::npos);
    EXPECT_NE(text.find("finished after 5 frames\r\n"), std::string::npos);
    EXPECT_EQ(text.find("Error:"), std::string::npos) << text;
    EXPECT_EQ(text.find("already unloaded"), std::string::npos) << text;
}

// Runs ulmgard headless in a fresh home folder with the arguments given and
// answers the exit code and the text of its game.log (UTF-8, CR LF kept).
struct RunResult {
    int exitCode;
    std::string log;
    std::string stderrText;
};

RunResult runGame(const std::string& name, std::vector<const char*> args) {
    const std::string home = testing::TempDir() + name + "." + std::to_string(::getpid());
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_DOCUMENTS_DIR");
    ::unsetenv("XDG_CONFIG_HOME");
    args.insert(args.begin(), "ulmgard");
    platform::setCommandLine(static_cast<int>(args.size()), args.data());
    RunResult r{};
    testing::internal::CaptureStderr();
    {
        qx::Application app;
        r.exitCode = zv::WinMain(nullptr, nullptr, platform::GetCommandLineW(), 1);
    }
    r.stderrText = testing::internal::GetCapturedStderr();
    const std::string log = home + "/Documents/My Games/Ulmgard The Morrow/game.log";
    const std::string utf8 = log + ".txt";
    if (std::system(("iconv -f UTF-16 -t UTF-8 '" + log + "' > '" + utf8 + "'").c_str()) == 0)
        r.log = readFile(utf8);
    return r;
}

// A module started with the game's own modules that makes the utility library
// report a range error, as any library caller may.
class ReportingModule : public Module_c {
public:
    ReportingModule() : Module_c("ReportingModule") {}
    bool Initialize() override {
        servlib::storage_folder_c folder;
        EXPECT_EQ(folder.get(7), nullptr);
        return Module_c::Initialize();
    }
};

TEST(HeadlessRun, LibraryReportsReachTheLog) {
    ReportingModule reporting;
    Module_c::RegisterModule(&reporting);
    const RunResult r = runGame("ulmgard_reports", {"--headless", "--frames", "2"});
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    EXPECT_NE(r.log.find("): Error: get: out of range of array\r\n"), std::string::npos) << r.log;
}

// A data folder the file module cannot scan fails the start-up: a non-zero
// exit code, and the reason on stderr and in the log.
TEST(HeadlessRun, BrokenDataFailsWithTheReason) {
    const std::string wd = testing::TempDir() + "ulmgard_broken." + std::to_string(::getpid());
    std::filesystem::remove_all(wd);
    std::filesystem::create_directories(wd);
    std::ofstream(wd + "/data") << "a file where the data folder belongs\n";
    const std::string cwd = std::filesystem::current_path().string();
    const RunResult r = runGame("ulmgard_broken_home", {"--headless", "--frames", "2", "-wd", wd.c_str()});
    std::filesystem::current_path(cwd);
    const std::string reason = "Path with GameData not found: " + wd + "/data";
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.stderrText.find("ulmgard: start-up failed: the root modules did not initialise\n"),
              std::string::npos)
        << r.stderrText;
    EXPECT_NE(r.stderrText.find(reason), std::string::npos) << r.stderrText;
    EXPECT_NE(r.log.find("Error: " + reason + "\r\n"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("Fatal: start-up failed: the root modules did not initialise\r\n"), std::string::npos)
        << r.log;
    std::filesystem::remove_all(wd);
}

TEST(WindowLoopHelper, ActivationAndRestartMessages) {
    qx::Application app;
    qx::WindowLoopHelper helper(app);
    zv::WindowMessage m{nullptr, platform::WM_ACTIVATEAPP, 0, 0};
    platform::LRESULT result = 5;
    EXPECT_EQ(helper.onMessage(&m, &result), 0);
    EXPECT_FALSE(helper.active);
    EXPECT_FALSE(zv::IActiveApp::isActive());
    m.wParam = 1;
    helper.onMessage(&m, &result);
    EXPECT_TRUE(helper.active);
    EXPECT_TRUE(zv::IActiveApp::isActive());

    m.message = 0xFFFF;
    EXPECT_EQ(helper.onMessage(&m, &result), 3);
    EXPECT_TRUE(helper.restart);
    EXPECT_TRUE(app.stopFlag);
}

}  // namespace

namespace {

int g_sizes = 0;
std::string g_chars;

TEST(WindowLoopHelper, SizeAndCharacterListsOfTheInputLayer) {
    qx::Application app;
    qx::WindowLoopHelper helper(app);
    input::WindowSizeList().Add([] { ++g_sizes; });
    input::CharacterList().Add([](char c) { g_chars.push_back(c); });
    platform::LRESULT result = 0;
    zv::WindowMessage m{nullptr, platform::WM_SIZE, platform::SIZE_MINIMIZED, 0};
    helper.onMessage(&m, &result);
    EXPECT_EQ(g_sizes, 0);
    m.wParam = platform::SIZE_RESTORED;
    helper.onMessage(&m, &result);
    EXPECT_EQ(g_sizes, 1);
    m = zv::WindowMessage{nullptr, platform::WM_CHAR, u'a', 1};
    helper.onMessage(&m, &result);
    EXPECT_EQ(g_chars, "a");
    ReleaseGlobalCallbackLists();
}

}  // namespace
