/*
 * Takes the process from its command line to its exit code. runEntryPoint prepares the platform
 * layer and calls WinMain, which brings up the memory manager, the arguments, the log locks, the
 * system settings and the file manager, then runs the application's main loop. The stages pass
 * their results on through fields of the one application object, and shutdownStages releases them
 * from there. Shutdown begins with the file manager, the last stage to come up, and takes down the
 * memory manager after the owned objects are deleted.
 */
#include "engine/zv/entry.h"
#include "engine/zv/file_manager.h"

#include "engine/zv/application.h"
#include "engine/zv/memory.h"

#include "platform/win/report.h"
#include "platform/win/system.h"
#include "platform/window/backend.h"

#include <cstdlib>
#include <cstring>

namespace zv {

namespace {

// Either pointer may be null: a null init counts as success and a null shutdown is skipped.
StageInit g_fileManagerInit = &FileManager::_init;
StageShutdown g_fileManagerShutdown = &FileManager::_shutdown;

struct EntryArgs {
    platform::HINSTANCE instance;
    platform::HINSTANCE previous;
    const char16_t* commandLine;
    int showMode;
};

// Sets the flag once both log locks exist; shutdownStages clears it before deleting them.
bool initBaseServicesStage1(ApplicationBase& app) {
    app.logBufferLock = new CriticalSection("zv::Application::logBufferLock");
    createLogReentrancyLock();
    app.initialised = true;
    return true;
}

// An empty path counts as a failure too, so a call that succeeds without giving a folder still
// yields the fallback.
void copyFolder(int csidl, const char16_t* fallback, FixedString<260>& out) {
    char16_t path[platform::MAX_PATH];
    if (platform::SUCCEEDED(platform::SHGetFolderPathW(nullptr, csidl, nullptr, 0, path)) &&
        path[0] != 0)
        out.assign(path);
    else
        out.assign(fallback);
}

// Every step has a fallback: this stage never fails.
bool initWinServices(Application& app) {
    char16_t path[520];
    if (platform::GetModuleFileNameW(nullptr, path, 520) != 0 && path[0] != 0)
        app.exePath.assign(path);
    else
        app.exePath.assign(u"c:\\app.exe");
    // Copied back from exePath so that the fallback name is cut the same way. PathRemoveFileSpecW
    // edits its buffer in place, and the copy keeps exePath whole; the + 1 brings the terminator
    // along.
    std::memcpy(path, app.exePath.c_str(), (app.exePath.length() + 1) * sizeof(char16_t));
    if (platform::PathRemoveFileSpecW(path))
        app.exeFolder.assign(path);
    else
        app.exeFolder.assign(u"c:\\");

    copyFolder(platform::CSIDL_LOCAL_APPDATA, u"C:\\Local Settings", app.localAppDataFolder);
    copyFolder(platform::CSIDL_PERSONAL, u"C:\\My Documents", app.documentsFolder);
    copyFolder(platform::CSIDL_PROGRAM_FILES, u"C:\\Program Files", app.programFilesFolder);

    char16_t name[32];
    // In and out: the buffer's capacity in characters going in, the name's length coming back.
    platform::DWORD size = 32;
    if (platform::GetComputerNameW(name, &size))
        app.computerName.assign(name);
    else
        app.computerName.assign(u"IBMPC");

    app.waitCursor = platform::LoadCursorW(nullptr, platform::IDC_WAIT);

    platform::LOGFONTW iconFont{};
    platform::SystemParametersInfoW(platform::SPI_GETICONTITLELOGFONT, sizeof iconFont, &iconFont, 0);
    app.normalFont = platform::CreateFontIndirectW(&iconFont);
    platform::NONCLIENTMETRICSW metrics{};
    // SystemParametersInfoW reads the structure's size from here, so it must be set before the
    // call.
    metrics.cbSize = sizeof metrics;
    if (platform::SystemParametersInfoW(platform::SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0) &&
        metrics.lfCaptionFont.lfFaceName[0] != 0) {
        app.boldFont = platform::CreateFontIndirectW(&metrics.lfCaptionFont);
    } else {
        // Without a usable caption font, the icon font at weight 700 (bold) takes its place.
        platform::LOGFONTW bold = iconFont;
        bold.lfWeight = 700;
        app.boldFont = platform::CreateFontIndirectW(&bold);
    }

    platform::INITCOMMONCONTROLSEX controls{sizeof(platform::INITCOMMONCONTROLSEX), 0};
    platform::InitCommonControlsEx(&controls);

    platform::SYSTEM_INFO info{};
    platform::GetSystemInfo(&info);
    // A count of zero leaves the value the application already had.
    if (info.dwNumberOfProcessors != 0) app.processorCount = info.dwNumberOfProcessors;
    return true;
}

bool initBaseServicesStage2() { return g_fileManagerInit == nullptr || g_fileManagerInit(); }

// Does not run shutdownStages, so stages that already succeeded are not undone. The _Exit below
// also skips static destructors and atexit handlers.
[[noreturn]] void failStage(ApplicationBase& app, const char16_t* stage) {
    FixedString<256> text;
    text << u"Application initialization failed (" << stage << u")";
    app.onFatalError(text.c_str());
    // onFatalError ends the process; should an override return, end it here.
    std::_Exit(-1);
}

// Expects the stages to have completed. The application object itself is not deleted, as onExit is
// still called on it at the end.
void shutdownStages(ApplicationBase& app) {
    if (g_fileManagerShutdown != nullptr) g_fileManagerShutdown();

    if (auto* win = dynamic_cast<Application*>(&app)) {
        if (win->windowClassName != nullptr) {
            if (win->mainWindow != nullptr) {
                platform::ShowWindow(win->mainWindow, platform::SW_HIDE);
                platform::DestroyWindow(win->mainWindow);
                win->mainWindow = nullptr;
            }
            // The window is destroyed first because a class cannot be unregistered while a window
            // of it exists.
            platform::UnregisterClassW(win->windowClassName, win->instance);
            win->windowClassName = nullptr;
        }
        platform::DeleteObject(win->normalFont);
        platform::DeleteObject(win->boldFont);
        win->normalFont = win->boldFont = nullptr;
    }

    app.initialised = false;
    delete app.logBufferLock;
    app.logBufferLock = nullptr;
    delete app.arguments;
    app.arguments = nullptr;
    deleteLogReentrancyLock();
    shutdownMemoryManager();
    app.onExit(0);
}

// The platform layer's report hook. It widens the narrow strings and logs the reporter's own file,
// line and function instead of this one's. A report is dropped when its level is disabled or no
// buffer can be had.
void reportToLog(int level, const char* text, const char* file, int line, const char* function) {
    if (!isLogEnabled(level, u"PLATFORM")) return;
    ApplicationBase* app = getApplication();
    LogBuffer* buf = acquireLogBuffer(app);
    if (buf == nullptr) return;
    *buf << Ansi{text};
    FixedString<260> wfile;
    wfile << Ansi{file};
    FixedString<128> wfunction;
    wfunction << Ansi{function};
    emitLogRecord(wfile.c_str(), static_cast<std::uint32_t>(line), wfunction.c_str(), buf->c_str(),
                  u"PLATFORM", level);
    // Released only after emitLogRecord, which reads the text straight from the buffer.
    releaseLogBuffer(app, buf);
}

}  // namespace

void setFileManagerStage(StageInit init, StageShutdown shutdown) {
    g_fileManagerInit = init;
    g_fileManagerShutdown = shutdown;
}

int WinMain(platform::HINSTANCE instance, platform::HINSTANCE previous, const char16_t* commandLine,
            int showMode) {
    ApplicationBase* app = getApplication();
    if (app == nullptr) return 1;
    if (auto* win = dynamic_cast<Application*>(app)) win->instance = instance;
    // Lives in this stack frame, so the pointer handed to onWinMainArgs is good only until WinMain
    // returns.
    EntryArgs args{instance, previous, commandLine, showMode};
    app->onWinMainArgs(&args);

    if (!initMemoryManager()) {
        // This failure returns 1 to the caller, while the stages below end the process through
        // failStage.
        platform::MessageBoxW(nullptr, u"Application initialization failed (initMemoryManager())",
                              nullptr, platform::MB_ICONERROR);
        return 1;
    }

    auto* arguments = new ArgList(platform::GetCommandLineW(), 1);

    app->arguments = arguments;
    if (!initBaseServicesStage1(*app)) failStage(*app, u"_initBaseServicesStage1()");
    if (auto* win = dynamic_cast<Application*>(app))
        if (!initWinServices(*win)) failStage(*app, u"_initWinServices()");
    if (!initBaseServicesStage2()) failStage(*app, u"_initBaseServicesStage2()");

    // The loop's result becomes the exit code; onExit receives 0 whatever it is.
    const int result = app->onMainLoop();
    shutdownStages(*app);
    return result;
}

int runEntryPoint(int argc, char** argv) {
    platform::setCommandLine(argc, argv);
    bool headless = false;
    // Starts at 1 to skip the program name. The match is exact, so "--Headless" has no effect.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--headless") == 0) headless = true;
    platform::setReportHook(&reportToLog);
    platform::selectWindowBackend(headless);
    // The instance handle stands for the executable image, as on Windows.
    auto* instance = reinterpret_cast<platform::HINSTANCE>(std::uintptr_t{0x400000});
    const int result = WinMain(instance, nullptr, platform::GetCommandLineW(), platform::SW_SHOWNORMAL);
    // WinMain has deleted the log locks by now, so the hook goes before the backend's shutdown can
    // report anything.
    platform::setReportHook(nullptr);
    platform::shutdownWindowBackend();
    return result;
}

}  // namespace zv
