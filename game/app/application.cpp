#include "game/app/application.h"

#include "game/app/app_log.h"
#include "game/app/command_line.h"
#include "game/ui/ui_forwarder.h"
#include "game/app/crash/crash_reporting.h"
#include "game/app/arena_engine_install.h"
#include "game/app/daytime_install.h"
#include "game/app/debug_draw_install.h"
#include "game/app/display_mode.h"
#include "game/app/frame.h"
#include "game/app/manager_browser.h"
#include "game/app/game_set.h"
#include "game/app/message_loop.h"
#include "game/app/cef_client.h"
#include "game/app/module_steam.h"
#include "game/app/profile_manager.h"
#include "game/app/title_screen.h"
#include "game/app/personal_path.h"
#include "game/app/screen_capture.h"
#include "game/app/splash.h"

#include "game/camera/game_camera_install.h"
#include "game/core/achtung.h"
#include "game/core/app_state.h"
#include "game/core/core_hooks.h"
#include "game/core/game_ui_port.h"
#include "game/core/key_state.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/window_hooks.h"
#include "game/core/my_file.h"
#include "game/location/game_render_classes.h"
#include "game/logic/logic_hooks.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_server.h"
#include "game/session/game_session.h"
#include "game/ui/ui_game.h"
#include "game/sound/music_manager.h"

#include "engine/display/render_mode.h"
#include "engine/gui/gui_module.h"
#include "engine/qvt/camera/camera_registry.h"
#include "engine/qvt/particles/scenefx/scene_particles.h"
#include "engine/hw3d/manager.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/world/devir_module.h"
#include "engine/qvt/world/water.h"
#include "engine/qvt/world/water_draw.h"
#include "game/core/settings.h"
#include "engine/qvt/render/font.h"
#include "engine/qvt/render/render_module.h"
#include "engine/qvt/render/render_port.h"
#include "engine/qvt/render/state_cache.h"
#include "engine/av/manager.h"
#include "engine/sound/manager.h"
#include "engine/sound/sound_manager.h"
#include "engine/sound/sound_tables.h"
#include "engine/qvt/scene/mesh_startup.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/input/manager.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/files/data_pack.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/kernel/module.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/servlib/maths/random.h"
#include "engine/servlib/storage/registry.h"
#include "engine/servlib/memory/servheap.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/storage.h"
#include "engine/ui/manager.h"
#include "engine/zv/events.h"
#include "engine/zv/library_log.h"
#include "engine/zv/mathlib.h"
#include "engine/zv/text.h"

#include "platform/win/codepage.h"
#include "platform/win/handles.h"
#include "platform/win/registry.h"
#include "platform/win/system.h"
#include "platform/window/backend.h"
#include "platform/window/input_view.h"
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

constexpr const char* kRegistryKey = "Software\\Vostrel\\UlmgardAshlund\\Common";

platform::HWND g_mainWindow = nullptr;
platform::HINSTANCE g_instance = nullptr;
// "--frame-tree": the open forms' frames are printed when the run ends.
bool g_printFrameTree = false;

// The rule side's key-state source: the platform's asynchronous key state
// (Shift, Control and Alt count on either side).
bool heldOnPlatform(int virtualKey) { return (platform::GetAsyncKeyState(virtualKey) & 0x8000) != 0; }

// One start-up progress line: level 0 on "QXE", so it passes the game's
// threshold.
void logStep(const char16_t* function, std::uint32_t line, const char16_t* a,
             const char16_t* b = nullptr, const char16_t* c = nullptr) {
    logRecord(zv::LOG_FATAL, ZV_WFILE, line, function, a, b, c);
}

#define QX_STEP(function, ...) logStep(function, __LINE__, __VA_ARGS__)

// What the screens ask of the program: the title screen's layers, the
// Steam user and its cloud quota, embedded pages.
class AppServices final : public app_services_port_c {
public:
    std::string steam_user_id() const override {
        std::string id;
        if (ModuleSteam_c* steam = ModuleSteam_c::Instance()) steam->getUserIdText(id);
        return id;
    }
    bool steam_available() const override {
        ModuleSteam_c* steam = ModuleSteam_c::Instance();
        return steam != nullptr && steam->available;
    }
    bool profile_flag(std::uint32_t index) const override { return ProfileManager::Instance().get_flag(index) != 0; }
    std::unique_ptr<embedded_page_c> create_page(embedded_page_events_c& events) override {
        return webui::EmbeddedPage::create(events);
    }
    void set_title_main_hero(std::int32_t heroClass) override {
        if (TitleScreenManager* title = TitleScreenManager::instance()) title->setMainHero(heroClass);
    }
    std::vector<std::string> visible_title_layers() const override {
        std::vector<std::string> layers;
        TitleScreenManager* title = TitleScreenManager::instance();
        const TitleScreenManager::LayerSetup* setup = title != nullptr ? title->setup() : nullptr;
        if (setup == nullptr) return layers;
        for (std::uint32_t i = 0; i < setup->layers.size(); ++i) {
            if (!title->isLayerVisible(i)) continue;
            char path[64] = {};
            zv::wideToAnsi(title->getLayerImage(i), path, sizeof path);
            layers.emplace_back(path);
        }
        return layers;
    }
    void submit_final_score(std::int32_t score) override {
        if (ModuleSteam_c* steam = ModuleSteam_c::Instance()) steam->submitFinalGameScore(score);
    }
    // Only while the Steam module reports cloud storage.
    bool cloud_quota(std::int64_t& total, std::int64_t& available) const override {
        ModuleSteam_c* steam = ModuleSteam_c::Instance();
        if (steam == nullptr || !steam->cloudEnabled) return false;
        total = steam->getCloudTotal();
        available = steam->getCloudAvailable();
        return true;
    }
};

// Whether the start installed the game UI (and its end takes it away).
bool g_installedGameUi = false;

AppServices& appServices() {
    static AppServices services;
    return services;
}

// The Steam client's game language for the settings, null without its apps
// interface.
const char* steamGameLanguage() {
    platform::ISteamApps* apps = platform::SteamApps();
    return apps != nullptr ? apps->GetCurrentGameLanguage() : nullptr;
}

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

std::u16string wide(const std::string& text) {
    std::u16string out(text.size() + 1, u'\0');
    out.resize(zv::ansiToWide(text.c_str(), out.data(), static_cast<std::uint32_t>(out.size())));
    return out;
}

const char16_t* switchValue(const zv::ArgList* args, const char16_t* name) {
    if (args == nullptr) return nullptr;
    for (std::int32_t i = 0; i + 1 < args->count(); ++i)
        if (std::u16string_view(args->get(i)) == name) return args->get(i + 1);
    return nullptr;
}

// The modules the engine foundation runs; the configuration module needs the
// console and file modules (and the engine's settings) and pulls them in.
Module_c* const* rootModules() {
    static Module_c* const roots[] = {ModuleProfiler_c::Instance(), ModuleLog_c::Instance(),
                                      ModuleFile_c::Instance(),     ModuleQvtConfig_c::Instance(),
                                      ModuleSerialize_c::Instance(), nullptr};
    return roots;
}

// Blocks per chunk of the utility library's heaps, bins 0..17.
constexpr std::uint32_t kStrChunks[18] = {131072, 87392, 157312, 29152, 30848, 15904, 8096, 4064, 2048,
                                          1024,   256,   128,    64,    32,    31,    15,   7,    5};
constexpr std::uint32_t kMapChunks[18] = {131072, 87392, 52448, 29152, 15424, 7968, 4032, 2048, 1024,
                                          512,    16,    8,     4,     2,     1,    1,    1,    1};
constexpr std::uint32_t kArrChunks[18] = {65536, 43712, 52448, 29152, 46272, 15904, 8096, 4064, 2048,
                                          512,   256,   128,   64,    32,    31,    15,   7,    5};
constexpr std::uint32_t kStrgChunks[18] = {32768, 43712, 209728, 87392, 7712, 4000, 4032, 4064, 1024,
                                           512,   256,   128,    128,   64,   31,   15,   11,   5};

// The utility library's reports: debug text becomes a warning, an "Achtung"
// box a game error message.
void servlibDebugHook(const char* text) { Warning("%s", text); }
void servlibAchtungHook(const char* text) { DAchtung("%s", text); }

void renderModulesIdle() { Module_c::RenderAllModules(); }

bool g_servlibStarted = false;

}  // namespace

platform::HWND mainWindowHandle() { return g_mainWindow; }
void setMainWindowHandle(platform::HWND window) { g_mainWindow = window; }

Application::Application() {
    std::printf("starting...\n");
    registerAppResources();
}

Application::~Application() = default;

bool Application::assertFailed(const char16_t* file, std::uint32_t line, const char16_t* function,
                               const char16_t* expression, const char16_t* message) {
    return zv::Application::assertFailed(file, line, function, expression, message);
}

bool Application::onMemoryError(const char16_t* file, std::uint32_t line, const char16_t* function,
                                const void* address, std::int32_t code) {
    if (code != 12 && code != 17) return zv::Application::onMemoryError(file, line, function, address, code);
    zv::FixedString<16> number;
    number << zv::Dec{line};
    const char16_t* where = file != nullptr ? file : (code == 12 ? u"<unknown>" : u"unknown_file");
    const char16_t* what = function != nullptr ? function : u"unknown_func";
    ZV_LOG(zv::LOG_ERROR, u"QXE", u"qx::Application::onMemoryError",
           (code == 12 ? u"global variable with complex constructor in file(" : u"mixed thread delete in file(")
               << where << u":" << number.c_str() << u":" << what << u")");
    return true;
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
    if (languageGiven_) {
        char narrow[32];
        zv::wideToAnsi(language_.c_str(), narrow, sizeof narrow);
        set_command_line_language(narrow);
    } else {
        set_command_line_language(nullptr);
    }

    // The player folder holds game.log (and later the crash dumps and the
    // browser cache).
    playerFolder_.assign(getDocumentsFolder().c_str());
    playerFolder_.append(u"/My Games/Ulmgard The Morrow/");
    std::error_code ec;
    std::filesystem::create_directories(utf8(playerFolder_.c_str()), ec);
    {
        wf::CrashAnnotationList annotations;
        wf::collectCrashAnnotations(annotations);
        zv::FixedString<260> crashes(playerFolder_.c_str());
        crashes.append(u"crashes");
        wf::installCrashHandler(annotations, crashes.c_str());
    }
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
    QX_STEP(fn, u"Application ver. ", wf::getFileVersion(), u" started");
    // What the start left out (a headless run's window, devices and output),
    // said once here rather than by each part on the console.
    if (const char* note = platform::windowBackendNote(); *note != '\0')
        ZV_LOG(zv::LOG_WARNING, u"PLATFORM", fn, wide(note).c_str());

    StartupReasons reasons;
    windowHandler_ = std::make_unique<WindowLoopHelper>(*this);
    g_instance = instance;
    showSplash();
    // The splash windows and their class go with the run, whichever way it
    // ends (a later run in the same process shows its own).
    struct SplashEnd {
        ~SplashEnd() { destroySplash(); }
    } splashEnd;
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

    // The platform layers, each only while every earlier one started.
    bool ok = true;
    QX_STEP(fn, u"initialize mathlib ...");
    ok = zv::initMathlib();
    if (ok) {
        QX_STEP(fn, u"initialize input ...");
        ok = input::Manager::init();
    }
    if (ok) {
        QX_STEP(fn, u"initialize uimanager ...");
        ok = ui::Manager::init();
    }
    // The browser starts even after an earlier failure; its failure too
    // fails the start.
    QX_STEP(fn, u"initialize browser ...");
    zv::FixedString<260> cache(playerFolder_.c_str());
    cache.append(u"cache");
    std::filesystem::create_directories(utf8(cache.c_str()), ec);
    const bool browserOk = webui::BrowserManager::init(cache.c_str());
    if (!ok || !browserOk) {
        ZV_LOG(zv::LOG_FATAL, u"QXLOG", fn, u"Failed to initialize one or more of zv subsystems");
        if (webui::BrowserManager::isRunning()) webui::BrowserManager::term();
        ui::Manager::shutdown();
        input::Manager::shutdown();
        zv::shutdownMathlib();
        windowHandler_.reset();
        return reasons.fail(fn, ok ? u"the browser did not start" : u"the input or window-manager layer did not start",
                            -1);
    }

    // Input for the browser-page screens: the action manager, and the
    // forwarder dialog, which the dialog list owns from here on (it goes
    // with the window layer's first dialog at ui::Manager::shutdown).
    QX_STEP(fn, u"initialize gameui manager ...");
    gameui::UIManager::create();
    new gameui::UIForwarder();

    // The sound library runs as a silent stub without a device.
    QX_STEP(fn, u"initialize soundmanager...");
    sound::Manager::init();
    // Music and movies stream through the media manager.
    av::Manager::create();
    QX_STEP(fn, u"initialize music manager ...");
    MusicManager::create();

    RenderResetTextureMemoryCounter();
    QX_STEP(fn, u"water init ...");
    WaterAppInit();
    // The option screen's water quality rebuilds the engine's water surface.
    game_config_set_water_quality_hook(&WaterSetQuality);
    QX_STEP(fn, u"game main ...");
    const int result = gamemain();
    if (result != 0) reasons.fail(fn, startupFailure_, result);

    shutdownGame();
    game_config_set_water_quality_hook(nullptr);
    WaterAppShutdown();
    SoundTables::destroy();
    MusicManager::destroy();
    av::Manager::destroy();
    sound::Manager::shutdown();
    ui::Manager::shutdown();
    gameui::UIManager::destroy();
    webui::BrowserManager::term();
    if (hw3d::Manager::isInitialized()) hw3d::Manager::term();
    input::Manager::shutdown();
    zv::shutdownMathlib();
    windowHandler_.reset();
    zv::FixedString<16> frames;
    frames << zv::Dec{framesRun()};
    QX_STEP(fn, u"finished after ", frames.c_str(), u" frames");
    wf::releaseCrashHandler();
    logSink_.reset();
    return result;
}

int Application::gamemain() {
    constexpr const char16_t* fn = u"qx::Application::gamemain";
    zv::ArgList* args = getArgs();
    if (const char16_t* wd = switchValue(args, u"-wd")) {
        if (::chdir(utf8(wd).c_str()) != 0) Warning("cannot enter working directory %s", utf8(wd).c_str());
    } else if (::access("data", F_OK) != 0 && ::access(ULM_SAMPLE_DIR "/data", F_OK) == 0) {
        // Given no game folder, run the project's own sample data.
        if (::chdir(ULM_SAMPLE_DIR) != 0) Warning("cannot enter working directory %s", ULM_SAMPLE_DIR);
    }
    std::uint32_t frames = 0;
    if (const char16_t* n = switchValue(args, u"--frames")) frames = zv::wstrToUint32(n, nullptr, 10);
    g_printFrameTree = false;
    for (std::int32_t i = 0; args != nullptr && i < args->count(); ++i)
        g_printFrameTree = g_printFrameTree || std::u16string_view(args->get(i)) == u"--frame-tree";
    setFrameLimit(frames);
    // Without the switch the loop follows the clock as it runs (a run before
    // in the same process leaves no step behind).
    const char16_t* step = switchValue(args, u"--fixed-step");
    setFixedStep(step != nullptr ? zv::wstrToUint32(step, nullptr, 10) : 0);

    RenderWindowedEvent().Add(&onRenderModeChanged);

    QX_STEP(fn, u"init personal path ...");
    initPersonalPath();

    createFrameLock();
    // The main thread runs on the first processor (a refusal is harmless).
    platform::SetThreadAffinityMask(nullptr, 1);
    servlib::crt_random().seed(1);

    QX_STEP(fn, u"steam initialize ...");
    ModuleSteam_c::Instance()->start();
    set_steam_language_query(&steamGameLanguage);
    set_achievement_reporter([](const char* name) { ModuleSteam_c::Instance()->setAchievement(name); });
    set_title_picture_hook([](const char* picture, bool shown) {
        TitleScreenManager* title = TitleScreenManager::instance();
        if (title == nullptr) return;
        char16_t wide[256];
        zv::ansiToWide(picture, wide, 256);
        if (shown)
            title->showLayerImage(wide);
        else
            title->hideLayerImage(wide);
    });
    FatalErrorHooks hooks;
    hooks.lockFrame = &lockFrame;
    hooks.unlockFrame = &unlockFrame;
    hooks.mainWindow = &mainWindowHandle;
    SetFatalErrorHooks(hooks);

    // The render device asks the game whether it keeps running while its
    // window is inactive; it starts from a 1024 x 768 windowed request until
    // startGame fills in the player's.
    RenderPort port = RenderGetPort();
    port.isRunInBackground = &isRunInBackground;
    port.mainLoopFrameCallbacks = &runFrameCallbacksOnce;
    RenderSetPort(port);
    installDebugDraw();
    installDaytimeSources();
    // The render module starts and stops the mesh system.
    MeshInstallRenderPort();
    {
        RenderModeRequest_t request;
        request.width = 1024;
        request.height = 768;
        request.windowed = 1;
        RenderSetModeRequest(&request);
    }

    QX_STEP(fn, u"servlib initialize ...");
    servlib::init(mainWindow, g_instance);
    g_servlibStarted = true;
    servlib::str_heap().set_chunk_counts(kStrChunks);
    servlib::map_heap().set_chunk_counts(kMapChunks);
    servlib::arr_heap().set_chunk_counts(kArrChunks);
    servlib::strg_heap().set_chunk_counts(kStrgChunks);
    idleList().Add(&renderModulesIdle);
    servlib::set_file_provider(std::make_unique<my_file_c>());
    // The library's errors (range and assertion failures) go to the log
    // rather than nowhere; its debug text becomes a warning and its "Achtung"
    // boxes the game's error message, both of which log as well.
    zv::installLibraryLogHooks();
    servlib::debug_print_hook = &servlibDebugHook;
    servlib::warning_hook = &servlibAchtungHook;

    QX_STEP(fn, u"setting working dir ...");
    const std::string cwd = currentDirectoryBackslashed();
    addInstallPath(cwd.c_str());
    {
        // The data root is the working folder's "data".
        const std::string media = (cwd + "data").substr(0, 255);
        FileSetDataRoot((media + "\\").c_str());
        QX_STEP(fn, u"media path : ", wide(media).c_str());
    }
    // The sound tables read the working folder's declarations; they exist
    // before any sound is made.
    QX_STEP(fn, u"initialize sound tables ...");
    SoundTables::create();

    // The game UI puts the frame on the frame list when it starts and takes
    // it off when it ends.
    SetGameUiFrameCallback(&frameList(), &frameCallback);
    g_discard_pending_messages = &requestDiscardPending;
    FileRegistryReadyCallbacks().Add(&MountDataPacks);
    ConsoleSetQuitHook([] {
        if (auto* app = dynamic_cast<Application*>(zv::getApplication())) app->requestQuit();
    });
    for (Module_c* const* m = rootModules(); *m != nullptr; ++m) Module_c::RegisterModule(*m);
    Module_c::RegisterModule(ModuleConfig_c::Instance());
    QX_STEP(fn, u"modules initialzie ... ");
    if (!Module_c::InitializeAllModules()) {
        // A failed start ends the process with exit code 1; onMainLoop names
        // the reason on stderr and in the log.
        startupFailure_ = u"the root modules did not initialise";
        SetFatalErrorHooks(FatalErrorHooks{});
        deleteFrameLock();
        if (mainWindowHandle() != nullptr) platform::PostMessageW(mainWindowHandle(), platform::WM_CLOSE, 0, 0);
        setQuitRequested(true);
        setMainWindowHandle(nullptr);
        return 1;
    }

    TitleScreenManager::init();

    QX_STEP(fn, u"starting");
    if (!startGame()) {
        shutdownGame();
        TitleScreenManager::term();
        QX_STEP(fn, u"failed");
        startupFailure_ = u"the game's modules did not start";
        SetFatalErrorHooks(FatalErrorHooks{});
        deleteFrameLock();
        setMainWindowHandle(nullptr);
        return 1;
    }
    {
        // A first run keeps the mode the device took as the player's size.
        game_config_c& game = ModuleConfig_c::Instance()->game;
        if (game.FirstRun != 0) {
            if (const RenderMode_t* mode = RenderGetVideoMode()) {
                game.ScreenResoultionX = mode->width;
                game.ScreenResoultionY = mode->height;
            }
            game.FirstRun = 0;
        }
    }
    save_game_ini();
    hideSplash();
    // After the modules: the configuration holds the start volumes.
    QX_STEP(fn, u"sound manager init ... ");
    SoundManager::create();
    QX_STEP(fn, u"starting ... ");

    WindowLoopHelper& handler = *windowHandler_;
    for (;;) {
        if (mainWindowHandle() != nullptr) {
            platform::ShowWindow(mainWindowHandle(), platform::SW_SHOWNORMAL);
            platform::SetFocus(mainWindowHandle());
        }
        runMessageLoop(*this, handler);
        if (!handler.restart) break;
        // A restart keeps every module and object: the loop runs again.
        stopFlag = false;
        handler.restart = false;
    }

    SoundManager::destroy();
    TitleScreenManager::term();
    SetFatalErrorHooks(FatalErrorHooks{});
    deleteFrameLock();
    if (mainWindowHandle() != nullptr) {
        platform::PostMessageW(mainWindowHandle(), platform::WM_CLOSE, 0, 0);
        setQuitRequested(true);
    }
    setMainWindowHandle(nullptr);
    return 0;
}

void Application::requestQuit() {
    if (mainWindowHandle() != nullptr) platform::PostMessageW(mainWindowHandle(), platform::WM_CLOSE, 0, 0);
    setQuitRequested(true);
}

bool addInstallPath(const char* folder) {
    using namespace platform;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kRegistryKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    servlib::storage_folder_c tree;
    servlib::storage_read_registry_tree(tree, key);
    const std::string paths = tree.get_str("Paths").c_str();
    bool listed = false;
    for (std::size_t at = 0; at <= paths.size();) {
        const std::size_t end = std::min(paths.find('?', at), paths.size());
        if (paths.compare(at, end - at, folder) == 0 && std::string(folder).size() == end - at) listed = true;
        at = end + 1;
    }
    if (!listed) {
        const std::string value = paths.empty() ? std::string(folder) : paths + "?" + folder;
        tree.put(new servlib::storage_str_c("Paths", servlib::storage_name_t(value.c_str())));
        servlib::storage_write_registry(tree, key);
    }
    RegCloseKey(key);
    return true;
}

bool startGame() {
    using namespace platform;
    if (mainWindowHandle() != nullptr)
        setPreviousWindowProc(reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
            mainWindowHandle(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&mainWindowSubclassProc))));

    // The request starts from the device's default (640 x 480, windowed,
    // adapter 0); the player's configuration fills it in below.
    RenderModeRequest_t request;
    request.adapter = 0;
    ModuleConfig_c* config = ModuleConfig_c::Instance();
    game_config_c& game = config->game;
    applyCommandLine(parseCommandLine(processCommandLine()), &config->app, &game);
    // The device leaves the window where start-up put it.
    RenderSetWindowPlacementLock(true);
    // No screen size yet: the first start, whose settings are recommended
    // once every module runs.
    const bool firstConfigurationDue = game.ScreenResoultionX == 0 || game.ScreenResoultionY == 0;
    if (firstConfigurationDue) detectDisplayMode(game);

    request.width = game.ScreenResoultionX;
    request.height = game.ScreenResoultionY;
    request.windowed = game.windowed ? 1 : 0;
    request.refreshRate = game.r_refresh_rate;
    request.adapter = game.r_use_adapter;
    request.vsync = game.r_vsync ? 1 : 0;
    request.multisample = game.r_fsaa ? 1 : 0;
    Render_SetViewSizeHook(&adjustResolution);
    RenderSetModeRequest(&request);

    // The render device, the logic side and the core's game data start with
    // the second module pass; the logic side's hooks are in place before the
    // core loads its data.
    game_session_install();
    game_camera_install();
    installArenaEnginePort();
    installGameSet();
    // The game UI is what the core module makes (unless a stand-in was set
    // before the start); its screens ask the title screen for its layers.
    g_installedGameUi = !HasGameUiFactory();
    if (g_installedGameUi) UI_Game_c::install();
    set_app_services_port(&appServices());
    logic_install_core_hooks();
    set_key_state_source(&heldOnPlatform);
    set_screen_port(&renderScreenPort());
    // Each mode the device sets reaches the game UI's display-mode callback,
    // after the engine's own listeners (these go on the event as their
    // modules start, ahead of this one).
    installDisplayModeLink();
    Module_c::RegisterModule(ModuleRender_c::Instance());
    Module_c::RegisterModule(ModuleFont_c::Instance());
    // The core waits for the render device (game_core links no render
    // library, so the module reaches it through the core's hook).
    CoreHooks().render_module = [] { return static_cast<Module_c*>(ModuleRender_c::Instance()); };
    Module_c::RegisterModule(ModuleCamera_c::Instance());
    // The scene module starts after the cameras (a module above the scene),
    // and makes and empties the particle objects' pool with its start and
    // stop.
    ScenePort_t scenePort = SceneGetPort();
    scenePort.cameraModule = ModuleCamera_c::Instance();
    SceneSetPort(scenePort);
    SceneParticlesInstallScenePort();
    Module_c::RegisterModule(ModuleScene_c::Instance());
    // The engine world starts after the scene and before the core; its start
    // makes the game's object classes in place of its standard ones.
    DevirSetObjectClassHook([] { ModuleCore_c::Instance()->register_scene_classes(); });
    Module_c::RegisterModule(ModuleDevir_c::Instance());
    CoreHooks().world_module = [] { return static_cast<Module_c*>(ModuleDevir_c::Instance()); };
    // The gui module's description commands build the screens the core's
    // game UI opens: the core waits for it.
    Module_c::RegisterModule(gui_module_c::get());
    CoreHooks().gui_module = [] { return static_cast<Module_c*>(gui_module_c::get()); };
    Module_c::RegisterModule(ModuleCore_c::Instance());
    Module_c::RegisterModule(ModuleSteam_c::Instance());
    if (!Module_c::InitializeAllModules()) return false;
    if (firstConfigurationDue && GameUiExists())
        if (game_ui_port_c* ui = ModuleCore_c::Instance()->ui.get()) ui->run_first_configuration();

    // The perspective projections take the aspect ratio of the fitted size.
    std::int32_t width = request.width;
    std::int32_t height = request.height;
    Render_AdjustDisplaySize(&width, &height);
    if (width > 0 && height > 0) g_r_aspect = static_cast<float>(width) / static_cast<float>(height);
    return true;
}

void shutdownGame() {
    using namespace platform;
    releaseStereoTarget();
    // The modules stop in the order they started, the render device before
    // the core: the game UI's screens (and the device objects their frames
    // hold) go first.
    if (UI_Game_c* ui = game_ui()) {
        if (g_printFrameTree) {
            std::fputs(ui->describe_forms().c_str(), stdout);
            std::fflush(stdout);
        }
        ui->close_forms_except(nullptr);
        ui->delete_marked_frames();
    }
    // The session's locations hold their atoms' models, meshes on the render
    // device: the core's data goes before the device too (the core's own
    // shutdown then finds nothing left to delete).
    if (g_core != nullptr) g_core->delete_core_data();
    // The gui's textures live on the render device: the gui stops first.
    if (gui_module_c* gui = gui_module_c::instance()) gui->Shutdown();
    // So do the engine world's tile buffers, flat normal texture and
    // landscape materials.
    ModuleDevir_c::Instance()->Shutdown();
    Module_c::ShutdownAllModules();
    game_scene_classes_unregister();
    ModuleCore_c::Destroy();
    if (g_installedGameUi) UI_Game_c::uninstall();
    g_installedGameUi = false;
    set_app_services_port(nullptr);
    CoreHooks().render_module = nullptr;
    CoreHooks().gui_module = nullptr;
    CoreHooks().world_module = nullptr;
    DevirSetObjectClassHook(nullptr);
    ModuleLogicServer_c::destroy();
    ModuleConfig_c::Destroy();
    idleList().ReleaseList();
    set_screen_port(nullptr);
    game_camera_uninstall();
    uninstallArenaEnginePort();
    ReleaseDataPacks();
    Render_SetViewSizeHook(nullptr);
    uninstallDisplayModeLink();
    if (g_servlibStarted) {
        servlib::shutdown();
        g_servlibStarted = false;
    }
    if (previousWindowProc() != nullptr) {
        if (mainWindowHandle() != nullptr)
            SetWindowLongPtrW(mainWindowHandle(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previousWindowProc()));
        setPreviousWindowProc(nullptr);
    }
}

}  // namespace qx
