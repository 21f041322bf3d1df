// The process's application object. The game derives its own class from
// zv::Application, constructs exactly one static instance of it before the
// entry point runs, and receives control in onMainLoop (slot 1). The engine
// reaches the game only through these virtual slots.
#pragma once

#include "engine/servlib/text/fixed_string.h"
#include "engine/zv/arg_list.h"
#include "engine/zv/auto_list.h"
#include "engine/zv/log.h"
#include "engine/zv/sync.h"

#include "platform/win/clock.h"
#include "platform/window/window.h"

#include <cstddef>
#include <cstdint>

namespace zv {

struct DateTime {
    std::uint16_t milliseconds;
    std::uint8_t second;
    std::uint8_t minute;
    std::uint8_t hour;
    std::uint8_t day;
    std::uint8_t month;
    std::uint16_t year;
};

// The system's local time, without the day of the week.
void readLocalTime(DateTime& out);
// The same fields from a Windows time record.
DateTime toDateTime(const platform::SYSTEMTIME& time);

// The platform-independent base: slots 0 to 23.
class ApplicationBase {
public:
    ApplicationBase();
    ApplicationBase(const ApplicationBase&) = delete;
    ApplicationBase& operator=(const ApplicationBase&) = delete;

    virtual void onWinMainArgs(void* entryArgs);                                        // 0
    virtual int onMainLoop() = 0;                                                       // 1
    virtual void onExit(int code);                                                      // 2
    virtual ArgList* getArgs();                                                         // 3
    virtual const FixedString<260>& getExeFolder() = 0;                                 // 4
    virtual const FixedString<260>& getExePath() = 0;                                   // 5
    virtual const FixedString<64>& getComputerName() = 0;                               // 6
    virtual std::uint32_t getTarget() = 0;                                              // 7
    virtual FixedString<32> getCurrentLanguage() = 0;                                   // 8
    virtual bool getLocalTime(DateTime& out) = 0;                                       // 9
    virtual bool setLocalTime(const DateTime& time) = 0;                                // 10
    virtual bool assertFailed(const char16_t* file, std::uint32_t line, const char16_t* function,
                              const char16_t* expression, const char16_t* message) = 0;  // 11
    virtual void debugOutput(const char16_t* file, std::uint32_t line, const char16_t* function,
                             const char16_t* text) = 0;                                 // 12
    virtual bool onMemoryError(const char16_t* file, std::uint32_t line, const char16_t* function,
                               const void* address, std::int32_t code) = 0;             // 13
    virtual void onAllocFailed(const char16_t* file, std::uint32_t line, const char16_t* function,
                               std::size_t size);                                       // 14
    virtual void onFatalError(const char16_t* text) = 0;                                // 15
    virtual void reserved16(void*);                                                     // 16
    virtual void reserved17(void*, void*);                                              // 17
    virtual bool reserved18(void*) = 0;                                                 // 18
    virtual std::uint32_t getProcessorCount();                                          // 19
    // What the log's %r shows: the process id.
    virtual std::uint32_t getProcessId() = 0;                                           // 20
    virtual std::uint32_t getCurrentThreadId() = 0;                                     // 21
    virtual std::int32_t getThreadCount() = 0;                                          // 22
    virtual ~ApplicationBase();                                                         // 23

    ArgList* arguments = nullptr;            // owned; null until start-up
    bool initialised = false;                // set by base stage 1
    CriticalSection* logBufferLock = nullptr;  // owned; guards the log buffer pool
};

// The Windows part: the main window, system names, folders and fonts.
class Application : public ApplicationBase {
public:
    Application();
    ~Application() override;

    int onMainLoop() override = 0;
    const FixedString<260>& getExeFolder() override { return exeFolder; }
    const FixedString<260>& getExePath() override { return exePath; }
    const FixedString<64>& getComputerName() override { return computerName; }
    std::uint32_t getTarget() override { return 0; }
    FixedString<32> getCurrentLanguage() override;
    bool getLocalTime(DateTime& out) override;
    // Setting the system clock is not done on this platform: always false.
    bool setLocalTime(const DateTime& time) override;
    bool assertFailed(const char16_t* file, std::uint32_t line, const char16_t* function,
                      const char16_t* expression, const char16_t* message) override;
    void debugOutput(const char16_t* file, std::uint32_t line, const char16_t* function,
                     const char16_t* text) override;
    bool onMemoryError(const char16_t* file, std::uint32_t line, const char16_t* function,
                       const void* address, std::int32_t code) override;
    void onAllocFailed(const char16_t* file, std::uint32_t line, const char16_t* function,
                       std::size_t size) override;
    // Box with the text and "Check log for details", then the process ends
    // with code -1 (without a box for a null text).
    [[noreturn]] void onFatalError(const char16_t* text) override;
    bool reserved18(void*) override { return false; }
    std::uint32_t getProcessorCount() override { return processorCount; }
    std::uint32_t getProcessId() override;
    std::uint32_t getCurrentThreadId() override;
    std::int32_t getThreadCount() override;
    virtual bool reserved24() { return true; }  // 24
    virtual void reserved25() {}                 // 25
    virtual bool reserved26() { return true; }  // 26
    virtual void reserved27() {}                 // 27

    // Registers a window class whose procedure is the IWindowMsg chain and
    // creates the main window (empty title, no parent, no menu).
    struct Rect {
        int x, y, width, height;
    };
    bool createMainWindow(const char16_t* className, platform::UINT classStyle, platform::HICON icon,
                          platform::HCURSOR cursor, platform::HBRUSH background,
                          const char16_t* menuName, platform::DWORD style, const Rect& rect,
                          platform::DWORD exStyle);

    const FixedString<260>& getDocumentsFolder() const { return documentsFolder; }
    const FixedString<260>& getLocalAppDataFolder() const { return localAppDataFolder; }
    const FixedString<260>& getProgramFilesFolder() const { return programFilesFolder; }
    std::uint32_t getStartTime() const { return startTime; }

    platform::HWND mainWindow = nullptr;
    platform::HINSTANCE instance = nullptr;
    const char16_t* windowClassName = nullptr;
    platform::HFONT normalFont = nullptr;
    platform::HFONT boldFont = nullptr;
    platform::HCURSOR waitCursor = nullptr;
    std::uint32_t processorCount = 1;
    FixedString<260> exeFolder;
    FixedString<260> exePath;
    FixedString<64> computerName;
    FixedString<260> programFilesFolder;
    FixedString<260> documentsFolder;
    FixedString<260> localAppDataFolder;

private:
    std::uint32_t startTime = 0;
    FixedString<260> className_;
};

// The global application pointers (null when none exists).
ApplicationBase* getApplication();
Application* getWinApplication();

// Milliseconds and seconds since the application started.
std::uint32_t getMillisecondsSinceStart();
float getSecondsSinceStart();
void sleep(std::uint32_t milliseconds);

// The allocation-failure record, shared by both application classes and by
// the memory manager when no application exists.
void logAllocFailed(const char16_t* file, std::uint32_t line, const char16_t* function,
                    std::size_t size, const char16_t* ownFile, std::uint32_t ownLine);

// The window procedure of the main window: offers every message to the
// IWindowMsg chain.
platform::LRESULT windowProc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                             platform::LPARAM lParam);

struct WindowMessage {
    platform::HWND window;
    platform::UINT message;
    platform::WPARAM wParam;
    platform::LPARAM lParam;
};

// A window-message listener. Answers of onMessage: 1 handled (the walk goes
// on), 2 stop and let default processing run, 3 stop as handled; anything
// else goes on to the next listener.
class IWindowMsg : public AutoListNodeOf<IWindowMsg> {
public:
    ~IWindowMsg() override = default;
    virtual int onMessage(WindowMessage* message, platform::LRESULT* result) = 0;
    virtual bool reserved2(void*) { return false; }

    // Walks every listener from head to tail: 2 or 3 from a listener is the
    // answer at once; otherwise 1 when any listener answered 1, else 0.
    static int dispatch(WindowMessage* message, platform::LRESULT* result);
};

// A text-command handler. The engine keeps the list and no dispatcher: code
// that wants the handlers walks the list itself.
class ICommandHandler : public AutoListNodeOf<ICommandHandler> {
public:
    ~ICommandHandler() override = default;
    virtual bool command(const ArgList& args) = 0;
    virtual void reserved2() = 0;
};

}  // namespace zv
