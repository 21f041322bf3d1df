// The game's application object: the engine entry point hands control to it
// through onMainLoop, which brings up the platform layers and runs gamemain;
// gamemain brings up the game (personal folder, utility library, working
// folder, modules, the "starting" step) and runs the message loop; both tear
// everything down again in a fixed order. Each step logs one line at level 0
// on "QXE".
#pragma once

#include "engine/zv/application.h"
#include "engine/zv/log.h"

#include <cstdint>
#include <memory>

namespace qx {

class WindowLoopHelper;

class Application : public zv::Application, public zv::IWindowMsg {
public:
    // Prints "starting..." to standard output.
    Application();
    ~Application() override;

    // The whole run: 0 after a normal run, -1 when the main window could not
    // be created, gamemain's code when the game failed to start; a failed
    // start names its reason on stderr and in the log.
    int onMainLoop() override;
    bool assertFailed(const char16_t* file, std::uint32_t line, const char16_t* function,
                      const char16_t* expression, const char16_t* message) override;
    // Codes 12 (global with a complex constructor) and 17 (delete on another
    // thread) are logged here (true); others are left to the engine.
    bool onMemoryError(const char16_t* file, std::uint32_t line, const char16_t* function, const void* address,
                       std::int32_t code) override;
    // The application itself never reacts to window messages.
    int onMessage(zv::WindowMessage*, platform::LRESULT*) override { return 0; }

    // The game's main routine: 0 after a normal run, 1 when the modules did
    // not start.
    int gamemain();
    // Posts WM_CLOSE to the main window and raises the loop's quit flag (the
    // "exit" console command).
    void requestQuit();

    const zv::FixedString<260>& playerFolder() const { return playerFolder_; }
    const zv::FixedString<260>& logFilePath() const { return logFilePath_; }
    bool languageGiven() const { return languageGiven_; }
    const zv::FixedString<32>& language() const { return language_; }
    WindowLoopHelper* windowHandler() const { return windowHandler_.get(); }
    // Leaves the message loop at the top of its next pass.
    bool stopFlag = false;

private:
    zv::FixedString<260> logFilePath_;
    std::unique_ptr<zv::LogTracerFile> logSink_;
    zv::FixedString<260> playerFolder_;
    std::unique_ptr<WindowLoopHelper> windowHandler_;
    bool languageGiven_ = false;
    const char16_t* startupFailure_ = u"";
    zv::FixedString<32> language_;
};

// The "starting" step of gamemain: subclasses the main window, reads the
// command-line switches, detects the display mode on a first run, installs
// the resolution hook and initialises the modules registered since. False
// when a module failed to start.
bool startGame();
// The game teardown: modules shut down, the configuration module deleted,
// the idle list released, the packs freed, the utility library shut down,
// the window procedure restored. Safe to call more than once.
void shutdownGame();

// Adds the folder to the "?"-separated "Paths" value under the game's
// registry key unless it is listed; false when the key cannot be opened.
bool addInstallPath(const char* folder);

// The game's built-in subscriber dependency graph (772 bytes).
const std::uint8_t* dependencyGraphBlock(std::size_t* size);

// The global main-window variable: null before the window exists and after
// WM_DESTROY.
platform::HWND mainWindowHandle();
void setMainWindowHandle(platform::HWND window);

}  // namespace qx
