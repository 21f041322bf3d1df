// The game's application object, as far as the engine foundation needs it so
// far: it opens the log, creates the (hidden) main window, applies the
// subscriber dependency graph, starts the modules and runs the message loop.
// The game's later subsystems complete the start-up chain around these steps.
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
    // The application itself never reacts to window messages.
    int onMessage(zv::WindowMessage*, platform::LRESULT*) override { return 0; }

    // The game's main routine: 0 after a normal run, 1 when the modules did
    // not start.
    int gamemain();
    // Posts WM_CLOSE to the main window and raises the quit flag.
    void requestQuit();

    const zv::FixedString<260>& playerFolder() const { return playerFolder_; }
    const zv::FixedString<260>& logFilePath() const { return logFilePath_; }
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

// The "starting" step of gamemain: reads "-dev", initialises the modules
// registered so far and switches GAchtung on for "-dev". False when a module
// failed to start.
bool startGame();
// Shuts the modules down; safe to call more than once.
void shutdownGame();

// The game's built-in subscriber dependency graph (772 bytes).
const std::uint8_t* dependencyGraphBlock(std::size_t* size);

// The global main-window variable: null before the window exists and after
// WM_DESTROY.
platform::HWND mainWindowHandle();
void setMainWindowHandle(platform::HWND window);

}  // namespace qx
