/*
 * Keeps the application object reachable through two global pointers and gives it its clock,
 * language lookup, failure reports and main window. The constructors register the object and take
 * the start time, from which the elapsed-time functions count. Allocation and assertion reports
 * check the log level, borrow a log buffer, emit the record and hand the buffer back. Window
 * messages enter at windowProc, pass through the listeners in IWindowMsg::dispatch and end either
 * with a listener's result or in default processing.
 */
#include "engine/zv/application.h"

#include "engine/zv/text.h"

#include "platform/win/clock.h"
#include "platform/win/system.h"

#include <atomic>
#include <cstdlib>
#include <unistd.h>

namespace zv {

namespace {

// Neither pointer owns its object. The base constructor sets the first before the derived one sets
// the second, and destruction clears them in reverse, so g_application can be set while
// g_winApplication is null.
ApplicationBase* g_application = nullptr;
Application* g_winApplication = nullptr;

}  // namespace

ApplicationBase* getApplication() { return g_application; }
Application* getWinApplication() { return g_winApplication; }

// The narrowing casts lose nothing for a valid time, whose largest values are 59, 23, 31 and 12;
// milliseconds and year need their 16 bits.
DateTime toDateTime(const platform::SYSTEMTIME& st) {
    DateTime out{};
    out.milliseconds = st.wMilliseconds;
    out.second = static_cast<std::uint8_t>(st.wSecond);
    out.minute = static_cast<std::uint8_t>(st.wMinute);
    out.hour = static_cast<std::uint8_t>(st.wHour);
    out.day = static_cast<std::uint8_t>(st.wDay);
    out.month = static_cast<std::uint8_t>(st.wMonth);
    out.year = st.wYear;
    return out;
}

void readLocalTime(DateTime& out) {
    platform::SYSTEMTIME st{};
    platform::GetLocalTime(&st);
    out = toDateTime(st);
}

std::uint32_t getMillisecondsSinceStart() {
    // With no application the start counts as 0 and the raw clock value comes back. Unsigned
    // subtraction survives a wrap of the clock: start 0xFFFFFF00 and now 0x100 give 0x200, or 512
    // ms.
    const std::uint32_t start = g_winApplication != nullptr ? g_winApplication->getStartTime() : 0;
    return platform::timeGetTime() - start;
}

float getSecondsSinceStart() { return static_cast<float>(getMillisecondsSinceStart()) / 1000.0f; }

void sleep(std::uint32_t milliseconds) { platform::Sleep(milliseconds); }

void logAllocFailed(const char16_t* file, std::uint32_t line, const char16_t* function,
                    std::size_t size, const char16_t* ownFile, std::uint32_t ownLine) {
    // A null file means the caller's place is unknown: the record then goes to channel ZV and
    // carries ownFile and ownLine, the position of the handler that ran. With a file, the channel
    // is null and the caller's own file and line are used.
    const char16_t* channel = file != nullptr ? nullptr : u"ZV";
    if (!isLogEnabled(LOG_FATAL, channel)) return;
    ApplicationBase* app = getApplication();
    LogBuffer* buf = acquireLogBuffer(app);
    if (buf == nullptr) return;
    *buf << u"Allocation failed. Function: " << (function != nullptr ? function : u"<Unknown>")
         << u"; size: " << Dec{size};
    emitLogRecord(file != nullptr ? file : ownFile, file != nullptr ? line : ownLine,
                  u"zv::Application::onAllocFailed", buf->c_str(), channel, LOG_FATAL);
    releaseLogBuffer(app, buf);
}

// ---- ApplicationBase ----

ApplicationBase::ApplicationBase() { g_application = this; }

ApplicationBase::~ApplicationBase() {
    // The check keeps a newer instance registered when an older one is destroyed after it.
    if (g_application == this) g_application = nullptr;
}

void ApplicationBase::onWinMainArgs(void*) {}
void ApplicationBase::onExit(int) {}
ArgList* ApplicationBase::getArgs() { return arguments; }
void ApplicationBase::onAllocFailed(const char16_t* file, std::uint32_t line,
                                    const char16_t* function, std::size_t size) {
    logAllocFailed(file, line, function, size, ZV_WFILE, __LINE__);
}
void ApplicationBase::reserved16(void*) {}
void ApplicationBase::reserved17(void*, void*) {}
std::uint32_t ApplicationBase::getProcessorCount() { return 1; }

// ---- Application ----

Application::Application() {
    g_winApplication = this;
    // Asks for a 1 ms timer period before the start time is read; the destructor must end it with
    // the same value.
    platform::timeBeginPeriod(1);
    startTime = platform::timeGetTime();
}

Application::~Application() {
    platform::timeEndPeriod(1);
    if (g_winApplication == this) g_winApplication = nullptr;
}

FixedString<32> Application::getCurrentLanguage() {
    struct Entry {
        std::uint16_t id;
        const char16_t* name;
    };
    static constexpr Entry kLanguages[] = {
        {2, u"bulgarian"}, {5, u"czech"},       {6, u"danish"},     {7, u"german"},
        {9, u"english"},   {10, u"spanish"},    {12, u"french"},    {14, u"hungarian"},
        {16, u"italian"},  {17, u"japanese"},   {19, u"dutch"},     {21, u"polish"},
        {22, u"portuguese"}, {25, u"russian"},  {27, u"slovak"},    {29, u"swedish"},
        {34, u"ukrainian"}, {35, u"belarussian"}, {36, u"slovenian"}, {37, u"estonian"},
    };
    // Only the primary language counts, so the regional variants 0x0409 and 0x0809 both reduce to
    // 9 and give "english".
    const std::uint16_t id = platform::PRIMARYLANGID(platform::GetSystemDefaultLangID());
    for (const Entry& e : kLanguages)
        if (e.id == id) return FixedString<32>(e.name);
    static std::atomic<bool> warned{false};
    // The atomic exchange lets just one caller see false, so an unlisted language is logged once
    // per process even when threads race. Every such call still returns an empty string.
    if (!warned.exchange(true))
        ZV_LOG(LOG_WARNING, u"ZV", u"zv::Application::getCurrentLanguage",
               u"getCurrentLanguage() return unknown language ID: " << Dec{id});
    return FixedString<32>();
}

bool Application::getLocalTime(DateTime& out) {
    readLocalTime(out);
    return true;
}

bool Application::setLocalTime(const DateTime& time) {
    // The 0 stands in the day-of-week field, which DateTime does not carry.
    platform::SYSTEMTIME st{time.year, time.month, 0, time.day, time.hour, time.minute,
                            time.second, time.milliseconds};
    return platform::SetLocalTime(&st) != 0;
}

bool Application::assertFailed(const char16_t* file, std::uint32_t line, const char16_t* function,
                               const char16_t* expression, const char16_t* message) {
    // The answer is true on every path, so a caller cannot tell from it whether the failure was
    // logged.
    if (!isLogEnabled(LOG_WARNING, u"ZV")) return true;
    LogBuffer* buf = acquireLogBuffer(this);
    if (buf == nullptr) return true;
    *buf << u"Assert(" << expression << u") failed: " << message;
    emitLogRecord(file, line, function, buf->c_str(), u"ZV", LOG_WARNING);
    releaseLogBuffer(this, buf);
    return true;
}

void Application::debugOutput(const char16_t* file, std::uint32_t line, const char16_t* function,
                              const char16_t* text) {
    FixedString<1024> out;
    out << file << u"(" << Dec{line} << u"): " << function << u": " << text << u"\n";
    platform::OutputDebugStringW(out.c_str());
}

bool Application::onMemoryError(const char16_t*, std::uint32_t, const char16_t*,
                                const void* address, std::int32_t code) {
    // Errors that come before base stage 1 has set the flag are not logged, yet the answer is
    // still true.
    if (initialised)
        ZV_LOG(LOG_FATAL, u"ZV", u"zv::Application::onMemoryError",
               u"Memory error(" << code << u") at address: "
                                << Hex{reinterpret_cast<std::uintptr_t>(address)});
    return true;
}

void Application::onAllocFailed(const char16_t* file, std::uint32_t line, const char16_t* function,
                                std::size_t size) {
    logAllocFailed(file, line, function, size, ZV_WFILE, __LINE__);
}

void Application::onFatalError(const char16_t* text) {
    if (text != nullptr) {
        FixedString<512> box;
        box << text << u"\n" << u"Check log for details";
        platform::MessageBoxW(nullptr, box.c_str(), u"Error", platform::MB_ICONERROR);
    }
    // std::_Exit runs no destructors and no atexit handlers, so the tracers have to be flushed by
    // hand first.
    flushLogTracers();
    std::_Exit(-1);
}

std::uint32_t Application::getProcessId() { return static_cast<std::uint32_t>(::getpid()); }

std::uint32_t Application::getCurrentThreadId() { return platform::GetCurrentThreadId(); }

std::int32_t Application::getThreadCount() {
    const platform::DWORD n = platform::GetProcessThreadCount();
    // No snapshot answers 1.
    return n == 0 ? 1 : static_cast<std::int32_t>(n);
}

bool Application::createMainWindow(const char16_t* className, platform::UINT classStyle,
                                   platform::HICON icon, platform::HCURSOR cursor,
                                   platform::HBRUSH background, const char16_t* menuName,
                                   platform::DWORD style, const Rect& rect,
                                   platform::DWORD exStyle) {
    platform::WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = classStyle;
    wc.lpfnWndProc = &windowProc;
    wc.hInstance = instance;
    wc.hIcon = icon;
    wc.hCursor = cursor;
    wc.hbrBackground = background;
    wc.lpszMenuName = menuName;
    wc.lpszClassName = className;
    wc.hIconSm = icon;
    if (platform::RegisterClassExW(&wc) == 0) {
        // Second attempt with the older structure, which has no small icon; the two zeros are the
        // extra class and window bytes. If this fails too, the method returns before it changes
        // any member.
        platform::WNDCLASSW w{classStyle, &windowProc, 0,          0,        instance,
                              icon,       cursor,      background, menuName, className};
        if (platform::RegisterClassW(&w) == 0) return false;
    }
    // windowClassName points into this object's own copy, so it stays valid after the caller's
    // string is gone.
    className_.assign(className);
    windowClassName = className_.c_str();
    // The member is assigned only after the call returns, so a listener that gets a message during
    // creation must use the handle in the message, not mainWindow.
    mainWindow = platform::CreateWindowExW(exStyle, className, u"", style, rect.x, rect.y,
                                           rect.width, rect.height, nullptr, nullptr, instance,
                                           nullptr);
    return mainWindow != nullptr;
}

// ---- window messages ----

platform::LRESULT windowProc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                             platform::LPARAM lParam) {
    WindowMessage m{hwnd, message, wParam, lParam};
    platform::LRESULT result = 0;
    const int answer = IWindowMsg::dispatch(&m, &result);
    // Answers 0 and 2 fall through to default processing, and whatever a listener stored in result
    // is dropped. If one listener answers 1 and a later one 2, dispatch returns 2, so the default
    // still runs.
    if (answer == 1 || answer == 3) return result;
    return platform::DefWindowProcW(hwnd, message, wParam, lParam);
}

int IWindowMsg::dispatch(WindowMessage* message, platform::LRESULT* result) {
    bool handled = false;
    for (AutoListNode* n = list().head(); n != nullptr;) {
        // The successor is read before the call, so a listener may leave the list or delete itself
        // inside onMessage. It must not delete the successor, which the walk visits next.
        AutoListNode* next = n->nextNode();
        const int answer = static_cast<IWindowMsg*>(n)->onMessage(message, result);
        if (answer == 2 || answer == 3) return answer;
        if (answer == 1) handled = true;
        n = next;
    }
    return handled ? 1 : 0;
}

}  // namespace zv
