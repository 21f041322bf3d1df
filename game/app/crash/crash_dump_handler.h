// The crash-dump handler: turns a fault of the game's process (a signal, an
// escaped exception, a pure virtual call) into a minidump in the dump
// folder, written on a writer thread of its own whose stack is known to be
// healthy, and tells a dump-written callback the outcome.
//
// A handler lives until the process ends. Handlers stack: while one handles
// a fault, the handlers in place before it are reinstated, so a fault inside
// the handling reaches them rather than this one again.
#pragma once

#include "platform/crash/crash.h"

#include <cstdint>
#include <string>

namespace wf {

// An assertion record written into dumps as it is (776 bytes).
struct CrashAssertionInfo {
    char16_t expression[128];
    char16_t function[128];
    char16_t file[128];
    std::uint32_t line;
    std::uint32_t kind;  // 1 invalid parameter, 2 pure virtual call
};
static_assert(sizeof(CrashAssertionInfo) == 776);

// The two dump streams the handler adds.
constexpr std::uint32_t kCrashInfoStreamType = 0x47670001u;
constexpr std::uint32_t kCrashAssertionStreamType = 0x47670002u;

class CrashDumpHandler {
public:
    using FilterCallback = bool (*)(void* context, platform::EXCEPTION_POINTERS* exception,
                                    CrashAssertionInfo* assertion);
    using DumpWrittenCallback = bool (*)(const char16_t* dumpFolder, const char16_t* dumpId, void* context,
                                         platform::EXCEPTION_POINTERS* exception, CrashAssertionInfo* assertion,
                                         bool succeeded);

    enum HandlerKinds : std::uint32_t {
        kUnhandledExceptions = 1,
        kInvalidParameters = 2,
        kPureCalls = 4,
        kAllHandlers = 7,
    };

    // serverPipe: a dump server to ask for the dump instead of writing it
    // here. None exists on this platform: a non-null pipe is refused (logged)
    // and dumps are written in-process.
    CrashDumpHandler(const std::u16string& dumpFolder, FilterCallback filter, DumpWrittenCallback callback,
                     void* callbackContext, std::uint32_t handlerKinds, std::uint32_t dumpType,
                     void* serverPipe, const void* customInfo);
    CrashDumpHandler(const CrashDumpHandler&) = delete;
    CrashDumpHandler& operator=(const CrashDumpHandler&) = delete;

    // Dump breakpoints and single steps too (off: they pass on).
    void setHandleDebugExceptions(bool on) { handleDebugExceptions_ = on; }

    const std::u16string& dumpFolder() const { return dumpFolder_; }
    const std::u16string& nextDumpId() const { return nextDumpId_; }
    const std::u16string& nextDumpPath() const { return nextDumpPath_; }
    bool writerRunning() const { return writerRunning_; }

    // The three fault entry points.
    static platform::LONG _onUnhandledException(platform::EXCEPTION_POINTERS* exception);
    static void _onInvalidParameter(const char16_t* expression, const char16_t* function, const char16_t* file,
                                    unsigned line, std::uintptr_t reserved);
    static void _onPureCall();

private:
    void _initialize(const std::u16string& dumpFolder, void* serverPipe);
    void _updateNextDumpName();
    // A dump of a report that is no fault: the calling thread's context and
    // a record of `code` whose three parameters name the assertion.
    static bool _dumpReport(CrashDumpHandler* self, platform::DWORD code, CrashAssertionInfo& assertion);
    bool _writeDumpOnWriterThread(platform::EXCEPTION_POINTERS* exception, CrashAssertionInfo* assertion);
    bool _writeMinidump(std::uint32_t requestingThreadId, platform::EXCEPTION_POINTERS* exception,
                        CrashAssertionInfo* assertion, bool addInfoStream);
    static void _writerThread(void* self);
    static platform::BOOL _memoryCallback(void* param, const platform::MINIDUMP_CALLBACK_INPUT* input,
                                          platform::MINIDUMP_CALLBACK_OUTPUT* output);
    static CrashDumpHandler* _enterHandler();
    static void _leaveHandler();

    struct ExtraMemory {
        std::uint64_t base;
        std::uint32_t size;
    };
    struct RangeIterator {
        const ExtraMemory* next;
        const ExtraMemory* end;
    };

    FilterCallback filter_ = nullptr;
    DumpWrittenCallback callback_ = nullptr;
    void* callbackContext_ = nullptr;
    std::u16string dumpFolder_;
    std::u16string nextDumpId_;
    std::u16string nextDumpPath_;
    std::string nextDumpPathNative_;  // prepared here: the fault path converts nothing
    platform::MiniDumpWriteDumpFunction writeDump_ = nullptr;
    std::uint32_t dumpType_ = 0;
    platform::UuidCreateFunction createUuid_ = nullptr;
    std::uint32_t handlerKinds_ = 0;
    platform::LPTOP_LEVEL_EXCEPTION_FILTER previousFilter_ = nullptr;
    platform::_invalid_parameter_handler previousInvalidParameterHandler_ = nullptr;
    platform::_purecall_handler previousPureCallHandler_ = nullptr;
    bool writerRunning_ = false;
    bool shuttingDown_ = false;
    platform::SignalLock lock_;
    platform::SignalSemaphore startSemaphore_;
    platform::SignalSemaphore finishSemaphore_;
    std::uint32_t requestThreadId_ = 0;
    platform::EXCEPTION_POINTERS* requestException_ = nullptr;
    CrashAssertionInfo* requestAssertion_ = nullptr;
    bool handlerResult_ = false;
    bool handleDebugExceptions_ = false;
    ExtraMemory extraMemory_[1] = {{0, 0}};
};

}  // namespace wf
