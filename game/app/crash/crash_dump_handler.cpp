/*
 * Catches faults through three process-wide hooks and has a waiting thread write the minidump. An
 * entry point calls _enterHandler, which takes the global lock and picks a handler from the stack,
 * then hands the fault over through the request fields and two semaphores. The writer thread asks
 * the filter, writes the file, lets the callback judge the outcome and wakes the faulting thread.
 * On failure the entry point turns to the hook that was installed before. Paths and names are
 * prepared at construction, so that little is left to do during a fault.
 */
#include "game/app/crash/crash_dump_handler.h"

#include "engine/fileadv/chunk.h"
#include "engine/zv/log.h"
#include "platform/win/system.h"

#include <cstring>

namespace wf {

namespace {

// Process-wide: every handler ever made, the newest last; how deep the
// current fault has nested; the lock held from entering a fault to leaving
// it. Fixed storage: the fault path allocates nothing.
constexpr std::uint32_t kMaxHandlers = 16;
CrashDumpHandler* g_handlerStack[kMaxHandlers];
std::uint32_t g_handlerCount = 0;
std::uint32_t g_nestingDepth = 0;
platform::SignalLock g_handlerLock;

// The 0x47670001 stream: both thread ids are present.
struct CrashInfoStream {
    std::uint32_t validity;
    std::uint32_t writerThreadId;
    std::uint32_t requestingThreadId;
};
// The structure goes into the dump as raw bytes, so its size and field order are part of the
// stream's format.
static_assert(sizeof(CrashInfoStream) == 12);

// Keeps at most 127 units and ends with a terminator; a null text gives an empty one.
void crashCopyText(char16_t (&out)[128], const char16_t* text) {
    std::size_t n = 0;
    if (text != nullptr)
        for (; text[n] != 0 && n + 1 < 128; ++n) out[n] = text[n];
    out[n] = 0;
}

}  // namespace

// The callbacks and the dump type are set before _initialize runs, because a fault can arrive as
// soon as the hooks are in place.
CrashDumpHandler::CrashDumpHandler(const std::u16string& dumpFolder, FilterCallback filter,
                                   DumpWrittenCallback callback, void* callbackContext, std::uint32_t handlerKinds,
                                   std::uint32_t dumpType, void* serverPipe, const void* /*customInfo*/)
    : filter_(filter), callback_(callback), callbackContext_(callbackContext), dumpType_(dumpType),
      handlerKinds_(handlerKinds) {
    _initialize(dumpFolder, serverPipe);
}

void CrashDumpHandler::_initialize(const std::u16string& dumpFolder, void* serverPipe) {
    if (serverPipe != nullptr) {
        // No dump server exists on this platform; dumps are written here.
        ZV_LOG(zv::LOG_ERROR, u"QXE", u"CrashDumpHandler::_initialize",
               u"no dump server on this platform: writing dumps in-process");
    }
    // Without both semaphores no thread is started and writerRunning_ stays false;
    // _writeDumpOnWriterThread then refuses requests instead of waiting for an answer that cannot
    // come.
    if (startSemaphore_.ok() && finishSemaphore_.ok())
        writerRunning_ = platform::startCrashThread(0x10000, &CrashDumpHandler::_writerThread, this);
    writeDump_ = &platform::MiniDumpWriteDump;
    // Must be set before _updateNextDumpName, which skips making a fresh id while this pointer is
    // null.
    createUuid_ = &platform::UuidCreate;
    dumpFolder_ = dumpFolder;
    _updateNextDumpName();
    // Said once here: a dump path that does not fit leaves every later
    // crash without its dump.
    if (nextDumpPath_.empty())
        ZV_LOG(zv::LOG_ERROR, u"QXE", u"CrashDumpHandler::_initialize",
               u"dump path too long, no crash dumps will be written in " << dumpFolder.c_str());
    // A base of 0 means that no extra memory range has been recorded; _writeMinidump tests for it.
    extraMemory_[0] = {0, 0};

    // With no kinds asked for, the handler stays off the stack and no process hook is changed.
    if (handlerKinds_ == 0) return;
    // Held until the hooks are set, so a fault on another thread waits in _enterHandler and finds
    // the stack entry and the previous hooks complete.
    g_handlerLock.lock();
    if (g_handlerCount < kMaxHandlers) g_handlerStack[g_handlerCount++] = this;
    if ((handlerKinds_ & kUnhandledExceptions) != 0)
        previousFilter_ = platform::SetUnhandledExceptionFilter(&CrashDumpHandler::_onUnhandledException);
    if ((handlerKinds_ & kInvalidParameters) != 0)
        previousInvalidParameterHandler_ =
            platform::_set_invalid_parameter_handler(&CrashDumpHandler::_onInvalidParameter);
    if ((handlerKinds_ & kPureCalls) != 0)
        previousPureCallHandler_ = platform::_set_purecall_handler(&CrashDumpHandler::_onPureCall);
    g_handlerLock.unlock();
}

// Builds the id and path of the dump ahead of time, so that the fault path has just to open the
// file.
void CrashDumpHandler::_updateNextDumpName() {
    platform::UUID id{};
    if (createUuid_ != nullptr && createUuid_(&id) != platform::RPC_S_OK) id = platform::UUID{};
    char16_t text[37];
    fileadv::guidToText(id.bytes, text);
    nextDumpId_ = text;
    nextDumpPath_ = dumpFolder_;
    // A separator is added where the folder lacks one: "dumps" and "dumps/" lead to the same path.
    // An empty folder gets none, which leaves the bare file name.
    if (!nextDumpPath_.empty() && nextDumpPath_.back() != u'/' && nextDumpPath_.back() != u'\\')
        nextDumpPath_ += u'/';
    nextDumpPath_ += nextDumpId_;
    nextDumpPath_ += u".dmp";
    // The limit counts the whole path. With 36 units of id, 4 of extension and an added separator,
    // a folder of 218 units just fits: 218 + 1 + 36 + 4 = 259.
    if (nextDumpPath_.size() > 259) nextDumpPath_.clear();
    nextDumpPathNative_ = platform::toUtf8(nextDumpPath_);
}

// Returns with the global lock held, also when the result is null; the caller must go on to
// _leaveHandler or end the process.
CrashDumpHandler* CrashDumpHandler::_enterHandler() {
    g_handlerLock.lock();
    ++g_nestingDepth;
    // Depth counts back from the newest handler. With two on the stack, the first fault takes
    // index 1, a fault nested in it index 0, and a third gets null.
    CrashDumpHandler* handler =
        g_nestingDepth <= g_handlerCount ? g_handlerStack[g_handlerCount - g_nestingDepth] : nullptr;
    if (handler != nullptr) {
        platform::SetUnhandledExceptionFilter(handler->previousFilter_);
        platform::_set_invalid_parameter_handler(handler->previousInvalidParameterHandler_);
        platform::_set_purecall_handler(handler->previousPureCallHandler_);
    }
    return handler;
}

// Puts this class's hooks back and lowers the depth before unlocking, since both are shared state
// that the next thread to enter relies on.
void CrashDumpHandler::_leaveHandler() {
    platform::SetUnhandledExceptionFilter(&CrashDumpHandler::_onUnhandledException);
    platform::_set_invalid_parameter_handler(&CrashDumpHandler::_onInvalidParameter);
    platform::_set_purecall_handler(&CrashDumpHandler::_onPureCall);
    --g_nestingDepth;
    g_handlerLock.unlock();
}

platform::LONG CrashDumpHandler::_onUnhandledException(platform::EXCEPTION_POINTERS* exception) {
    CrashDumpHandler* self = _enterHandler();
    platform::LPTOP_LEVEL_EXCEPTION_FILTER previous = nullptr;
    if (self != nullptr) {
        previous = self->previousFilter_;
        const platform::DWORD code = exception->ExceptionRecord->ExceptionCode;
        // Breakpoints and single steps go on to the previous filter unless
        // setHandleDebugExceptions turned them on.
        const bool debugException = code == platform::EXCEPTION_BREAKPOINT || code == platform::EXCEPTION_SINGLE_STEP;
        if (!debugException || self->handleDebugExceptions_) {
            // A true result ends the search for a handler. A false one, from a failed dump, the
            // filter or the callback, falls through to the previous filter.
            if (self->_writeDumpOnWriterThread(exception, nullptr)) {
                _leaveHandler();
                return platform::EXCEPTION_EXECUTE_HANDLER;
            }
        }
    }
    _leaveHandler();
    // Called after _leaveHandler, so the previous filter runs without the global lock.
    return previous != nullptr ? previous(exception) : platform::EXCEPTION_CONTINUE_SEARCH;
}

void CrashDumpHandler::_onInvalidParameter(const char16_t* expression, const char16_t* function,
                                           const char16_t* file, unsigned line, std::uintptr_t reserved) {
    CrashDumpHandler* self = _enterHandler();
    // Zeroed because the whole record is copied into the dump, including the units behind short
    // texts.
    CrashAssertionInfo assertion{};
    crashCopyText(assertion.expression, expression);
    crashCopyText(assertion.function, function);
    crashCopyText(assertion.file, file);
    assertion.line = line;
    assertion.kind = 1;
    const bool dumped = _dumpReport(self, platform::STATUS_INVALID_PARAMETER, assertion);
    if (!dumped) {
        const platform::_invalid_parameter_handler previous =
            self != nullptr ? self->previousInvalidParameterHandler_ : nullptr;
        if (previous != nullptr) previous(expression, function, file, line, reserved);
        else platform::_invoke_watson(expression, function, file, line, reserved);
    }
    // Reached after a dump and also when the previous handler returns. The process ends here, so
    // _leaveHandler is not called and the global lock stays held.
    platform::TerminateProcess(0);
}

void CrashDumpHandler::_onPureCall() {
    CrashDumpHandler* self = _enterHandler();
    CrashAssertionInfo assertion{};
    assertion.kind = 2;
    const bool dumped = _dumpReport(self, platform::EXCEPTION_NONCONTINUABLE_EXCEPTION, assertion);
    if (!dumped) {
        const platform::_purecall_handler previous = self != nullptr ? self->previousPureCallHandler_ : nullptr;
        if (previous == nullptr) {
            // The run-time's own handling of the call goes on.
            _leaveHandler();
            return;
        }
        previous();
    }
    platform::TerminateProcess(0);
}

bool CrashDumpHandler::_dumpReport(CrashDumpHandler* self, platform::DWORD code, CrashAssertionInfo& assertion) {
    // No handler is left at this nesting depth; the caller falls back as it does after a failed
    // dump.
    if (self == nullptr) return false;
    platform::CONTEXT context;
    // No exception supplied registers, so the context is taken here and its instruction pointer
    // lies in this function.
    platform::RtlCaptureContext(&context);
    platform::EXCEPTION_RECORD record{};
    record.ExceptionCode = code;
    record.NumberParameters = 3;
    record.ExceptionInformation[0] = reinterpret_cast<std::uintptr_t>(assertion.expression);
    record.ExceptionInformation[1] = reinterpret_cast<std::uintptr_t>(assertion.file);
    record.ExceptionInformation[2] = assertion.line;
    // Pointing at locals works because the call below returns only after the writer thread has
    // finished with them, or at once when there is no writer.
    platform::EXCEPTION_POINTERS pointers{&record, &context};
    return self->_writeDumpOnWriterThread(&pointers, &assertion);
}

bool CrashDumpHandler::_writeDumpOnWriterThread(platform::EXCEPTION_POINTERS* exception,
                                                CrashAssertionInfo* assertion) {
    // One request at a time: the request fields and the result are single slots shared with the
    // writer thread.
    lock_.lock();
    if (!writerRunning_) {
        lock_.unlock();
        return false;
    }
    // Taken on the faulting thread; the writer would get its own id.
    requestThreadId_ = platform::crashThreadId();
    requestException_ = exception;
    requestAssertion_ = assertion;
    // The request must be complete before this release, which lets the writer thread read it.
    startSemaphore_.release();
    // A wait that reports failure is repeated, because leaving early would take the request away
    // while the writer still uses it.
    while (!finishSemaphore_.wait()) {
    }
    const bool result = handlerResult_;
    requestThreadId_ = 0;
    requestException_ = nullptr;
    requestAssertion_ = nullptr;
    lock_.unlock();
    return result;
}

void CrashDumpHandler::_writerThread(void* raw) {
    auto* self = static_cast<CrashDumpHandler*>(raw);
    for (;;) {
        if (!self->startSemaphore_.wait()) continue;
        if (self->shuttingDown_) return;
        bool result = false;
        // Without a filter the dump is always attempted. A refusal leaves result false, yet the
        // finish semaphore is still released so that the faulting thread wakes.
        if (self->filter_ == nullptr ||
            self->filter_(self->callbackContext_, self->requestException_, self->requestAssertion_)) {
            const bool outcome = self->_writeMinidump(self->requestThreadId_, self->requestException_,
                                                      self->requestAssertion_, true);
            // The callback's answer replaces the outcome of the write, so it decides whether the
            // fault counts as handled.
            result = self->callback_ != nullptr
                         ? self->callback_(self->dumpFolder_.c_str(), self->nextDumpId_.c_str(),
                                           self->callbackContext_, self->requestException_,
                                           self->requestAssertion_, outcome)
                         : outcome;
        }
        self->handlerResult_ = result;
        self->finishSemaphore_.release();
    }
}

bool CrashDumpHandler::_writeMinidump(std::uint32_t requestingThreadId, platform::EXCEPTION_POINTERS* exception,
                                      CrashAssertionInfo* assertion, bool addInfoStream) {
    if (writeDump_ == nullptr) return false;
    const int file = platform::CreateDumpFile(nextDumpPathNative_.c_str());
    if (file < 0) return false;

    // FALSE says that the exception pointers are addresses in this process.
    platform::MINIDUMP_EXCEPTION_INFORMATION info{requestingThreadId, exception, platform::FALSE};
    CrashInfoStream stream{3, platform::crashThreadId(), requestingThreadId};
    platform::MINIDUMP_USER_STREAM streams[2];
    platform::DWORD streamCount = 0;
    if (addInfoStream) streams[streamCount++] = {kCrashInfoStreamType, sizeof stream, &stream};
    if (assertion != nullptr) streams[streamCount++] = {kCrashAssertionStreamType, sizeof *assertion, assertion};
    const platform::MINIDUMP_USER_STREAM_INFORMATION userStreams{streamCount, streams};

    if (exception != nullptr && exception->ContextRecord != nullptr) {
        const std::uint64_t ip = exception->ContextRecord->Rip;
        platform::MEMORY_BASIC_INFORMATION region{};
        if (platform::VirtualQuery(reinterpret_cast<const void*>(ip), &region, sizeof region) != 0 &&
            region.State == platform::MEM_COMMIT) {
            // Takes up to 128 bytes on both sides of the instruction pointer, cut to its committed
            // region. For 0x1010 in a region from 0x1000 to 0x2000, low is 0xF90, so base becomes
            // 0x1000, high 0x1090 and the size 0x90. The test against 128 prevents wrapping below
            // zero.
            const std::uint64_t low = ip >= 128 ? ip - 128 : 0;
            const std::uint64_t base = low > region.BaseAddress ? low : region.BaseAddress;
            const std::uint64_t regionEnd = region.BaseAddress + region.RegionSize;
            const std::uint64_t high = ip + 128 < regionEnd ? ip + 128 : regionEnd;
            extraMemory_[0] = {base, static_cast<std::uint32_t>(high - base)};
        }
    }
    // Starts at the end when no range was recorded, so _memoryCallback has nothing to offer.
    RangeIterator ranges{extraMemory_[0].base != 0 ? extraMemory_ : extraMemory_ + 1, extraMemory_ + 1};
    const platform::MINIDUMP_CALLBACK_INFORMATION callback{&CrashDumpHandler::_memoryCallback, &ranges};

    const bool ok = writeDump_(nullptr, platform::GetCurrentProcessId(), file, dumpType_,
                               exception != nullptr ? &info : nullptr, &userStreams, &callback) == platform::TRUE;
    platform::CloseDumpFile(file);
    return ok;
}

platform::BOOL CrashDumpHandler::_memoryCallback(void* param, const platform::MINIDUMP_CALLBACK_INPUT* input,
                                                 platform::MINIDUMP_CALLBACK_OUTPUT* output) {
    auto* ranges = static_cast<RangeIterator*>(param);
    switch (input->CallbackType) {
    case platform::ModuleCallback:
    case platform::ThreadCallback:
    case platform::IncludeThreadCallback:
    case platform::IncludeModuleCallback: return platform::TRUE;
    case platform::MemoryCallback:
        // FALSE tells the dump writer that there are no more ranges; before that, a call hands out
        // one range and advances.
        if (ranges->next == ranges->end) return platform::FALSE;
        output->MemoryBase = ranges->next->base;
        output->MemorySize = ranges->next->size;
        ++ranges->next;
        return platform::TRUE;
    case platform::CancelCallback:
        // The dump is not cancelled, and clearing CheckCancel asks for no further cancel calls.
        output->Cancel = platform::FALSE;
        output->CheckCancel = platform::FALSE;
        return platform::TRUE;
    default: return platform::FALSE;
    }
}

}  // namespace wf
