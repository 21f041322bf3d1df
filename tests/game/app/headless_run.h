// Runs of the whole game in the test process, headless: each in a fresh
// player home under the test's temporary folder (removed once every test
// has looked at its files), with the game's exit code and log text.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/zv/entry.h"
#include "game/app/application.h"
#include "platform/win/clock.h"
#include "platform/win/system.h"
#include "platform/window/window.h"

namespace apptest {

// The player homes the runs made: kept until every test has looked at its
// files, then removed, so repeated runs leave nothing in the temporary folder.
class RunHomes : public testing::Environment {
public:
    static RunHomes& instance() {
        static RunHomes* homes = [] {
            auto* made = new RunHomes;  // gtest owns registered environments
            testing::AddGlobalTestEnvironment(made);
            return made;
        }();
        return *homes;
    }
    void add(const std::string& home) {
        if (std::find(homes_.begin(), homes_.end(), home) == homes_.end()) homes_.push_back(home);
    }
    void TearDown() override {
        std::error_code ignored;
        for (const std::string& home : homes_) std::filesystem::remove_all(home, ignored);
    }

private:
    std::vector<std::string> homes_;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Runs ulmgard headless in a fresh home folder with the arguments given and
// answers the exit code and the text of its game.log (UTF-8, CR LF kept).
// Inside a death test's child, whose standard error gtest already captures,
// the run leaves standard error alone.
struct RunResult {
    int exitCode;
    std::string log;
    std::string stderrText;
};

// What an earlier run in this process leaves behind and a new process would
// not have: each run starts on the real clock (an earlier "--fixed-step" run
// leaves the one clock virtual), and with an empty message queue (a run that
// ended on its stop flag may leave its WM_QUIT queued: the thread's queue
// outlives the window).
inline void startAsAFreshProcess() {
    platform::useVirtualClock(false);
    platform::MSG stale{};
    while (platform::PeekMessageW(&stale, nullptr, 0, 0, platform::PM_REMOVE)) {
    }
}

inline RunResult runGame(const std::string& name, std::vector<const char*> args, bool captureStderr = true) {
    startAsAFreshProcess();
    const std::string home = testing::TempDir() + name + "." + std::to_string(::getpid());
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    RunHomes::instance().add(home);
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_DOCUMENTS_DIR");
    ::unsetenv("XDG_CONFIG_HOME");
    args.insert(args.begin(), "ulmgard");
    platform::setCommandLine(static_cast<int>(args.size()), args.data());
    RunResult r{};
    if (captureStderr) testing::internal::CaptureStderr();
    {
        qx::Application app;
        r.exitCode = zv::WinMain(nullptr, nullptr, platform::GetCommandLineW(), 1);
    }
    if (captureStderr) r.stderrText = testing::internal::GetCapturedStderr();
    const std::string log = home + "/Documents/My Games/Ulmgard The Morrow/game.log";
    const std::string utf8 = log + ".txt";
    if (std::system(("iconv -f UTF-16 -t UTF-8 '" + log + "' > '" + utf8 + "'").c_str()) == 0)
        r.log = readFile(utf8);
    return r;
}

}  // namespace apptest
