#include "game/app/application.h"
#include "game/app/message_loop.h"

#include "engine/input/window_lists.h"
#include "engine/zv/entry.h"
#include "engine/zv/events.h"

#include "platform/win/system.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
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
