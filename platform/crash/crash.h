// Faults turned into minidumps: the unhandled-exception filter, the run-time
// library's invalid-parameter and pure-virtual-call handlers, a minidump
// writer and the few process calls a crash path needs, in the shape the
// game's crash handling calls them.
//
// Linux has no structured exceptions: the filter is driven by a signal
// handler on an alternate stack (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT,
// and SIGTRAP as the breakpoint), the invalid-parameter report by
// std::terminate and the pure-virtual call by the C++ run-time's hook. Each
// installation keeps what it replaced, and a filter that passes a fault on
// hands it to the signal's previous disposition.
//
// Everything a fault reaches is async-signal-safe or runs on a thread that
// was prepared before the fault: no allocation, no locks of the program's,
// raw descriptors for files.
#pragma once

#include "platform/win/win_types.h"

#include <cstddef>
#include <cstdint>
#include <semaphore.h>

namespace platform {

// Exception codes, as the filter sees them.
constexpr DWORD EXCEPTION_ACCESS_VIOLATION = 0xC0000005u;
constexpr DWORD EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001Du;
constexpr DWORD EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094u;
constexpr DWORD EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090u;
constexpr DWORD EXCEPTION_BREAKPOINT = 0x80000003u;
constexpr DWORD EXCEPTION_SINGLE_STEP = 0x80000004u;
constexpr DWORD STATUS_INVALID_PARAMETER = 0xC000000Du;
constexpr DWORD EXCEPTION_NONCONTINUABLE_EXCEPTION = 0xC0000025u;
constexpr DWORD STATUS_FATAL_APP_EXIT = 0x40000015u;  // abort()

constexpr LONG EXCEPTION_EXECUTE_HANDLER = 1;
constexpr LONG EXCEPTION_CONTINUE_SEARCH = 0;
constexpr LONG EXCEPTION_CONTINUE_EXECUTION = -1;

constexpr int EXCEPTION_MAXIMUM_PARAMETERS = 15;

struct EXCEPTION_RECORD {
    DWORD ExceptionCode;
    DWORD ExceptionFlags;
    EXCEPTION_RECORD* ExceptionRecord;
    void* ExceptionAddress;
    DWORD NumberParameters;
    std::uintptr_t ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};

// The x86-64 thread context in the layout minidump readers expect (1232
// bytes); only the integer registers, flags and segments are filled.
struct alignas(16) CONTEXT {
    std::uint64_t P1Home, P2Home, P3Home, P4Home, P5Home, P6Home;
    DWORD ContextFlags;
    DWORD MxCsr;
    WORD SegCs, SegDs, SegEs, SegFs, SegGs, SegSs;
    DWORD EFlags;
    std::uint64_t Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
    std::uint64_t Rax, Rcx, Rdx, Rbx, Rsp, Rbp, Rsi, Rdi;
    std::uint64_t R8, R9, R10, R11, R12, R13, R14, R15;
    std::uint64_t Rip;
    std::uint8_t FltSave[512];
    std::uint8_t VectorRegister[26 * 16];
    std::uint64_t VectorControl;
    std::uint64_t DebugControl;
    std::uint64_t LastBranchToRip, LastBranchFromRip, LastExceptionToRip, LastExceptionFromRip;
};
static_assert(sizeof(CONTEXT) == 1232);
static_assert(offsetof(CONTEXT, Rip) == 248);

constexpr DWORD CONTEXT_AMD64 = 0x00100000u;
constexpr DWORD CONTEXT_CONTROL = CONTEXT_AMD64 | 0x1u;
constexpr DWORD CONTEXT_INTEGER = CONTEXT_AMD64 | 0x2u;
constexpr DWORD CONTEXT_SEGMENTS = CONTEXT_AMD64 | 0x4u;

struct EXCEPTION_POINTERS {
    EXCEPTION_RECORD* ExceptionRecord;
    CONTEXT* ContextRecord;
};

using LPTOP_LEVEL_EXCEPTION_FILTER = LONG (*)(EXCEPTION_POINTERS* pointers);
using _invalid_parameter_handler = void (*)(const char16_t* expression, const char16_t* function,
                                            const char16_t* file, unsigned line, std::uintptr_t reserved);
using _purecall_handler = void (*)();

// Installs the process's filter for faults and answers the one it replaces.
// The first non-null filter arms the signal handlers (and an alternate stack
// for the calling thread); a null filter leaves them armed and passes every
// fault on.
LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);
// The handler std::terminate reaches (an escaped exception, a noexcept
// violation); null restores the run-time's own behaviour.
_invalid_parameter_handler _set_invalid_parameter_handler(_invalid_parameter_handler handler);
// The handler a call of a pure virtual function reaches.
_purecall_handler _set_purecall_handler(_purecall_handler handler);
// The run-time's default invalid-parameter report: ends the process.
[[noreturn]] void _invoke_watson(const char16_t* expression, const char16_t* function, const char16_t* file,
                                 unsigned line, std::uintptr_t reserved);

// Fills the integer registers, the stack and instruction pointers of the
// calling thread (at the caller).
void RtlCaptureContext(CONTEXT* context);

// A kernel thread id (the one minidumps and the fault carry).
DWORD crashThreadId();
DWORD GetCurrentProcessId();

// A GUID of random bytes (getrandom); RPC_S_OK is 0.
struct UUID {
    std::uint8_t bytes[16];
};
using RPC_STATUS = LONG;
constexpr RPC_STATUS RPC_S_OK = 0;
RPC_STATUS UuidCreate(UUID* uuid);

// A memory region as the kernel maps it, read from /proc/self/maps with raw
// calls. State MEM_COMMIT for a mapped region, MEM_FREE otherwise.
constexpr DWORD MEM_COMMIT = 0x1000u;
constexpr DWORD MEM_FREE = 0x10000u;
struct MEMORY_BASIC_INFORMATION {
    std::uint64_t BaseAddress;
    std::uint64_t RegionSize;
    DWORD State;
    DWORD Protect;  // 1 readable, 2 writable, 4 executable
};
std::size_t VirtualQuery(const void* address, MEMORY_BASIC_INFORMATION* info, std::size_t length);

// Dump files: created new (an existing file is refused), written with raw
// calls. Answers the descriptor or -1.
int CreateDumpFile(const char* path);
void CloseDumpFile(int file);

// Minidump writing, in the minidump file format.
using MINIDUMP_TYPE = DWORD;
constexpr DWORD MINIDUMP_SIGNATURE = 0x504D444Du;  // "MDMP"
constexpr DWORD MINIDUMP_VERSION = 42899;
enum MINIDUMP_STREAM_TYPE : DWORD {
    ThreadListStream = 3,
    ModuleListStream = 4,
    MemoryListStream = 5,
    ExceptionStream = 6,
    SystemInfoStream = 7,
};

struct MINIDUMP_EXCEPTION_INFORMATION {
    DWORD ThreadId;
    EXCEPTION_POINTERS* ExceptionPointers;
    BOOL ClientPointers;
};
struct MINIDUMP_USER_STREAM {
    DWORD Type;
    DWORD BufferSize;
    const void* Buffer;
};
struct MINIDUMP_USER_STREAM_INFORMATION {
    DWORD UserStreamCount;
    const MINIDUMP_USER_STREAM* UserStreamArray;
};

// The dump writer asks its callback which memory to add: type MemoryCallback
// (5) until it answers FALSE, the others as the file format defines them.
enum MINIDUMP_CALLBACK_TYPE : DWORD {
    ModuleCallback = 0,
    ThreadCallback = 1,
    ThreadExCallback = 2,
    IncludeThreadCallback = 3,
    IncludeModuleCallback = 4,
    MemoryCallback = 5,
    CancelCallback = 6,
};
struct MINIDUMP_CALLBACK_INPUT {
    DWORD ProcessId;
    DWORD CallbackType;
};
struct MINIDUMP_CALLBACK_OUTPUT {
    std::uint64_t MemoryBase;
    DWORD MemorySize;
    BOOL Cancel;
    BOOL CheckCancel;
};
using MINIDUMP_CALLBACK_ROUTINE = BOOL (*)(void* param, const MINIDUMP_CALLBACK_INPUT* input,
                                           MINIDUMP_CALLBACK_OUTPUT* output);
struct MINIDUMP_CALLBACK_INFORMATION {
    MINIDUMP_CALLBACK_ROUTINE CallbackRoutine;
    void* CallbackParam;
};

// Writes a dump of this process into `file`: system information, the
// exception with its context, the faulting thread with its stack, the
// loaded modules, the memory the callback adds and the user streams.
// `process` is ignored (only the current process can be dumped).
BOOL MiniDumpWriteDump(void* process, DWORD processId, int file, MINIDUMP_TYPE type,
                       const MINIDUMP_EXCEPTION_INFORMATION* exception,
                       const MINIDUMP_USER_STREAM_INFORMATION* userStreams,
                       const MINIDUMP_CALLBACK_INFORMATION* callback);
using MiniDumpWriteDumpFunction = decltype(&MiniDumpWriteDump);
using UuidCreateFunction = decltype(&UuidCreate);

// Appends the UTF-8 form of the character at p (a surrogate pair is one)
// at out[n] when it and a terminator still fit in `capacity` bytes; answers
// the UTF-16 units it took, 0 when there was no room. Allocates nothing.
std::size_t crashUtf8Character(const char16_t* p, char* out, std::size_t& n, std::size_t capacity);

// Starts the program a command line names: quoted or blank-separated words,
// no shell. Answers TRUE when it started; the child is not waited for.
BOOL CreateProcessW(const char16_t* commandLine);
// Ends this process at once with the exit code.
[[noreturn]] void TerminateProcess(unsigned exitCode);

// A counting semaphore a signal handler may release and wait on (the one
// kind of waiting the fault path does).
class SignalSemaphore {
public:
    SignalSemaphore();
    ~SignalSemaphore();
    SignalSemaphore(const SignalSemaphore&) = delete;
    SignalSemaphore& operator=(const SignalSemaphore&) = delete;
    bool ok() const { return ok_; }
    void release();
    // Waits; false when the wait was interrupted.
    bool wait();

private:
    sem_t sem_{};
    bool ok_ = false;
};

// A lock the fault path may take: a spinning flag, since a fault never
// waits long for another.
class SignalLock {
public:
    void lock();
    void unlock();

private:
    volatile int held_ = 0;
};

// Starts a thread with exactly `stackSize` bytes of stack (rounded up to the
// system's minimum). Answers false when it could not start.
bool startCrashThread(std::size_t stackSize, void (*entry)(void*), void* argument);

}  // namespace platform
