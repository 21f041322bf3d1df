#include "game/app/application.h"

#include "game/app/message_loop.h"

#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/files/data_pack.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/kernel/module.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/zv/events.h"
#include "engine/zv/library_log.h"
#include "engine/zv/text.h"

#include "platform/win/codepage.h"
#include "platform/win/system.h"
#include "platform/window/window.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>
#include <unistd.h>

namespace qx {

namespace {

constexpr const char16_t* kVersion = u"0.1.0.0";

platform::HWND g_mainWindow = nullptr;

// One start-up progress line: level 0 on "QXE", so it passes the game's
// threshold.
void logStep(const char16_t* function, std::uint32_t line, const char16_t* a,
             const char16_t* b = nullptr, const char16_t* c = nullptr) {
    if (!zv::isLogEnabled(zv::LOG_FATAL, u"QXE")) return;
    zv::ApplicationBase* app = zv::getApplication();
    zv::LogBuffer* buf = zv::acquireLogBuffer(app);
    if (buf == nullptr) return;
    *buf << a;
    if (b != nullptr) *buf << b;
    if (c != nullptr) *buf << c;
    zv::emitLogRecord(ZV_WFILE, line, function, buf->c_str(), u"QXE", zv::LOG_FATAL);
    zv::releaseLogBuffer(app, buf);
}

#define QX_STEP(function, ...) logStep(function, __LINE__, __VA_ARGS__)

// What went wrong while the game started (Error records and the texts given
// to Warning), kept so that a failed start names its reason on stderr as well
// as in the log.
class StartupReasons : public zv::ILogTracer {
public:
    StartupReasons() {
        active_ = this;
        WarningCallbacks().Add(&onWarning);
    }
    ~StartupReasons() override {
        WarningCallbacks().Remove(&onWarning);
        active_ = nullptr;
    }
    void write(const zv::LogRecord& record) override {
        if (record.level == zv::LOG_ERROR && record.text != nullptr) keep(platform::toUtf8(record.text));
    }
    // Ends the start-up: the reason and what led to it go to stderr and the
    // reason to the log, at level 0 on "QXLOG" so that it passes the threshold.
    int fail(const char16_t* function, const char16_t* reason, int exitCode) {
        ZV_LOG(zv::LOG_FATAL, u"QXLOG", function, u"start-up failed: " << reason);
        std::fprintf(stderr, "ulmgard: start-up failed: %s\n", platform::toUtf8(reason).c_str());
        for (const std::string& line : lines_) std::fprintf(stderr, "ulmgard:   %s\n", line.c_str());
        std::fflush(stderr);
        return exitCode;
    }

private:
    static void onWarning(const char* text) {
        if (active_ != nullptr && text != nullptr) active_->keep(text);
    }
    void keep(std::string line) {
        if (lines_.size() < 32) lines_.push_back(std::move(line));
    }
    static inline StartupReasons* active_ = nullptr;
    std::vector<std::string> lines_;
};

std::string utf8(const char16_t* text) { return platform::toUtf8(text); }

bool hasSwitch(const zv::ArgList* args, const char16_t* name) {
    if (args == nullptr) return false;
    for (std::int32_t i = 0; i < args->count(); ++i)
        if (std::u16string_view(args->get(i)) == name) return true;
    return false;
}

const char16_t* switchValue(const zv::ArgList* args, const char16_t* name) {
    if (args == nullptr) return nullptr;
    for (std::int32_t i = 0; i + 1 < args->count(); ++i)
        if (std::u16string_view(args->get(i)) == name) return args->get(i + 1);
    return nullptr;
}

Module_c* const* rootModules() {
    static Module_c* const roots[] = {ModuleProfiler_c::Instance(), ModuleLog_c::Instance(),
                                      ModuleFile_c::Instance(),     ModuleQvtConfig_c::Instance(),
                                      ModuleSerialize_c::Instance(), nullptr};
    return roots;
}

}  // namespace

platform::HWND mainWindowHandle() { return g_mainWindow; }
void setMainWindowHandle(platform::HWND window) { g_mainWindow = window; }

Application::Application() { std::printf("starting...\n"); }

Application::~Application() = default;

bool Application::assertFailed(const char16_t* file, std::uint32_t line, const char16_t* function,
                               const char16_t* expression, const char16_t* message) {
    return zv::Application::assertFailed(file, line, function, expression, message);
}

int Application::onMainLoop() {
    constexpr const char16_t* fn = u"qx::Application::onMainLoop";
    zv::ArgList* args = getArgs();
    if (args != nullptr)
        for (std::int32_t i = 0; i < args->count(); ++i) {
            const std::u16string_view arg = args->get(i);
            const auto at = arg.find(u"-language=");
            if (at == std::u16string_view::npos) continue;
            language_.assign(std::u16string(arg.substr(at + 10, 31)).c_str());
            languageGiven_ = true;
        }

    // The player folder holds game.log (and later the crash dumps and the
    // browser cache).
    playerFolder_.assign(getDocumentsFolder().c_str());
    playerFolder_.append(u"/My Games/Ulmgard The Morrow/");
    std::error_code ec;
    std::filesystem::create_directories(utf8(playerFolder_.c_str()), ec);
    logFilePath_.assign(playerFolder_.c_str());
    logFilePath_.append(u"game.log");
    logSink_ = std::make_unique<zv::LogTracerFile>(logFilePath_.c_str());
    zv::setLogLevel(zv::LOG_FATAL, nullptr);
    // Platform problems (calls not ported, refused requests) are errors worth
    // reading in the log.
    zv::setLogLevel(zv::LOG_WARNING, u"PLATFORM");
    // So are the kernel's errors and warnings, and what the utility library
    // reports.
    zv::setLogLevel(zv::LOG_WARNING, u"QXE");
    zv::setLogLevel(zv::LOG_REPORT, zv::kLibraryLogChannel);

    QX_STEP(fn, u"starting qx...");
    QX_STEP(fn, u"app folder ", getExeFolder().c_str());
    // Windows-1251 for the whole program: the platform's conversions and the
    // engine's table, byte 0x98 (unassigned) as U+0098.
    zv::installCodePage(platform::CP_1251);
    QX_STEP(fn, u"Application ver. ", kVersion, u" started");

    StartupReasons reasons;
    windowHandler_ = std::make_unique<WindowLoopHelper>(*this);
    const Rect rect{0, 0, 640, 480};
    if (!createMainWindow(u"qx_application", platform::CS_HREDRAW | platform::CS_VREDRAW,
                          platform::LoadIconW(nullptr, platform::IDI_APPLICATION),
                          platform::LoadCursorW(nullptr, platform::IDC_ARROW),
                          reinterpret_cast<platform::HBRUSH>(platform::GetStockObject(platform::BLACK_BRUSH)),
                          nullptr, platform::WS_OVERLAPPEDWINDOW, rect, platform::WS_EX_APPWINDOW)) {
        ZV_LOG(zv::LOG_FATAL, u"QXLOG", fn, u"Failed to initialize one or more of zv subsystems");
        return reasons.fail(fn, u"the main window could not be created", -1);
    }
    setMainWindowHandle(mainWindow);
    platform::ShowWindow(mainWindow, platform::SW_HIDE);
    QX_STEP(fn, u"window created");

    std::size_t size = 0;
    const std::uint8_t* block = dependencyGraphBlock(&size);
    zv::SubscriberList::applyDependencyGraph(block, size);
    QX_STEP(fn, u"dependency graph applied");

    QX_STEP(fn, u"game main ...");
    const int result = gamemain();
    if (result != 0) reasons.fail(fn, startupFailure_, result);

    shutdownGame();
    windowHandler_.reset();
    zv::FixedString<16> frames;
    frames << zv::Dec{framesRun()};
    QX_STEP(fn, u"finished after ", frames.c_str(), u" frames");
    logSink_.reset();
    return result;
}

int Application::gamemain() {
    constexpr const char16_t* fn = u"qx::Application::gamemain";
    zv::ArgList* args = getArgs();
    if (const char16_t* wd = switchValue(args, u"-wd")) {
        if (::chdir(utf8(wd).c_str()) != 0)
            Warning("cannot enter working directory %s", utf8(wd).c_str());
    } else if (::access("data", F_OK) != 0 && ::access(ULM_SAMPLE_DIR "/data", F_OK) == 0) {
        // Given no game folder, run the project's own sample data.
        if (::chdir(ULM_SAMPLE_DIR) != 0) Warning("cannot enter working directory %s", ULM_SAMPLE_DIR);
    }
    std::uint32_t frames = 0;
    if (const char16_t* n = switchValue(args, u"--frames")) frames = zv::wstrToUint32(n, nullptr, 10);
    setFrameLimit(frames);

    createFrameLock();
    FatalErrorHooks hooks;
    hooks.lockFrame = &lockFrame;
    hooks.unlockFrame = &unlockFrame;
    hooks.mainWindow = &mainWindowHandle;
    SetFatalErrorHooks(hooks);
    zv::installLibraryLogHooks();

    idleList().Add(&Module_c::RenderAllModules);
    frameList().Add(&frameCallback);

    // The data root is the working folder's "data"; the packs are mounted
    // each time the file registry is ready, first of all the registry-ready
    // callbacks.
    {
        std::error_code ec;
        const std::filesystem::path root = std::filesystem::current_path(ec) / "data";
        FileSetDataRoot((root.string() + "/").c_str());
    }
    FileRegistryReadyCallbacks().Add(&MountDataPacks);
    ConsoleSetQuitHook([] {
        if (auto* app = dynamic_cast<Application*>(zv::getApplication())) app->requestQuit();
    });
    for (Module_c* const* m = rootModules(); *m != nullptr; ++m) Module_c::RegisterModule(*m);
    QX_STEP(fn, u"modules initialzie ... ");
    const bool modulesStarted = Module_c::InitializeAllModules();
    bool started = modulesStarted;
    if (started) {
        QX_STEP(fn, u"starting");
        started = startGame();
        if (!started) {
            shutdownGame();
            QX_STEP(fn, u"failed");
        }
    }
    if (!started) {
        // A failed start ends the process with exit code 1; onMainLoop names
        // the reason on stderr and in the log.
        startupFailure_ = modulesStarted ? u"the game's modules did not start"
                                         : u"the root modules did not initialise";
        deleteFrameLock();
        if (mainWindowHandle() != nullptr)
            platform::PostMessageW(mainWindowHandle(), platform::WM_CLOSE, 0, 0);
        stopFlag = true;
        setMainWindowHandle(nullptr);
        return 1;
    }
    platform::ShowWindow(mainWindow, platform::SW_SHOW);
    runMessageLoop(*this, *windowHandler_);
    SetFatalErrorHooks(FatalErrorHooks{});
    deleteFrameLock();
    setMainWindowHandle(nullptr);
    return 0;
}

void Application::requestQuit() {
    if (mainWindowHandle() != nullptr)
        platform::PostMessageW(mainWindowHandle(), platform::WM_CLOSE, 0, 0);
    stopFlag = true;
}

bool startGame() {
    auto* app = dynamic_cast<Application*>(zv::getApplication());
    const bool dev = app != nullptr && hasSwitch(app->getArgs(), u"-dev");
    if (!Module_c::InitializeAllModules()) return false;
    if (dev) GAchtungEnable(true);
    return true;
}

void shutdownGame() {
    Module_c::ShutdownAllModules();
    ReleaseDataPacks();
}

}  // namespace qx
