/*
 * Routes fatal signals, std::terminate and pure virtual calls to installed handlers, and writes
 * minidumps of the running process. A fault enters crashOnSignal, which builds a Windows-style
 * record and context, asks the installed filter, and then resumes, dies by the signal or passes it
 * to the earlier disposition. MiniDumpWriteDump writes the streams through DumpWriter first and
 * fills in the header and directory last, once the offsets are known. Handlers, earlier
 * dispositions, the module table and the command-line buffers are process-wide statics, so two
 * dumps, or two process starts, must not overlap.
 */
#include "platform/crash/crash.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <initializer_list>
#include <link.h>
#include <memory>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

// ---- raw output: through the kernel directly, so that no run-time
// interception reads (or complains about) the memory being dumped.

bool crashPwrite(int fd, const void* data, std::size_t size, std::uint64_t offset) {
    // Loops because a write may be short, and passes an explicit offset so the descriptor's file
    // position plays no part.
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const long n = syscall(SYS_pwrite64, fd, p, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EFAULT) return false;
            // Unreadable memory: zeros in its place, a page at a time.
            static const std::uint8_t zeros[4096] = {};
            // Distance to the next page boundary: an address ending in 0xF00 gives 256 bytes,
            // after which reading resumes on the next page. The recursive call reads from the
            // static zeros, so it does not come back into this branch.
            const std::size_t page = 4096 - (reinterpret_cast<std::uintptr_t>(p) & 4095);
            const std::size_t chunk = size < page ? size : page;
            if (!crashPwrite(fd, zeros, chunk, offset)) return false;
            p += chunk;
            offset += chunk;
            size -= chunk;
            continue;
        }
        // A write that makes no progress counts as failure; otherwise the loop would not end.
        if (n == 0) return false;
        p += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// ---- the fault signals

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};

std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_filter{nullptr};
std::atomic<bool> g_armed{false};
// Indexed by signal number. crashArmSignals fills the slots of the fault signals, and crashPassOn
// reads them to hand a fault on.
struct sigaction g_previousAction[NSIG];
// The handler runs here because the faulting thread's own stack may be what overflowed. Static, so
// it stays valid for as long as the handlers are armed.
alignas(16) std::uint8_t g_altStack[65536];

// Writes only the fields named below, so callers pass a zeroed context. On other architectures the
// registers, Rip among them, keep that zero.
void crashFillContext(CONTEXT& ctx, const ucontext_t* uc) {
    ctx.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS;
#if defined(__x86_64__)
    const greg_t* g = uc->uc_mcontext.gregs;
    ctx.Rax = static_cast<std::uint64_t>(g[REG_RAX]);
    ctx.Rcx = static_cast<std::uint64_t>(g[REG_RCX]);
    ctx.Rdx = static_cast<std::uint64_t>(g[REG_RDX]);
    ctx.Rbx = static_cast<std::uint64_t>(g[REG_RBX]);
    ctx.Rsp = static_cast<std::uint64_t>(g[REG_RSP]);
    ctx.Rbp = static_cast<std::uint64_t>(g[REG_RBP]);
    ctx.Rsi = static_cast<std::uint64_t>(g[REG_RSI]);
    ctx.Rdi = static_cast<std::uint64_t>(g[REG_RDI]);
    ctx.R8 = static_cast<std::uint64_t>(g[REG_R8]);
    ctx.R9 = static_cast<std::uint64_t>(g[REG_R9]);
    ctx.R10 = static_cast<std::uint64_t>(g[REG_R10]);
    ctx.R11 = static_cast<std::uint64_t>(g[REG_R11]);
    ctx.R12 = static_cast<std::uint64_t>(g[REG_R12]);
    ctx.R13 = static_cast<std::uint64_t>(g[REG_R13]);
    ctx.R14 = static_cast<std::uint64_t>(g[REG_R14]);
    ctx.R15 = static_cast<std::uint64_t>(g[REG_R15]);
    ctx.Rip = static_cast<std::uint64_t>(g[REG_RIP]);
    ctx.EFlags = static_cast<DWORD>(g[REG_EFL]);
    // The kernel packs the selectors into one register slot, 16 bits each from the bottom: cs, gs,
    // fs. A value of 0x33 therefore means cs 0x33 with gs and fs zero.
    const auto csgsfs = static_cast<std::uint64_t>(g[REG_CSGSFS]);
    ctx.SegCs = static_cast<WORD>(csgsfs & 0xFFFF);
    ctx.SegGs = static_cast<WORD>((csgsfs >> 16) & 0xFFFF);
    ctx.SegFs = static_cast<WORD>((csgsfs >> 32) & 0xFFFF);
#else
    (void)uc;
#endif
}

// si_code separates the two meanings of SIGFPE and of SIGTRAP; without siginfo the more general
// code is chosen. SIGABRT takes the default branch.
DWORD crashExceptionCode(int sig, const siginfo_t* info) {
    switch (sig) {
    case SIGSEGV:
    case SIGBUS: return EXCEPTION_ACCESS_VIOLATION;
    case SIGILL: return EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
        return info != nullptr && info->si_code == FPE_INTDIV ? EXCEPTION_INT_DIVIDE_BY_ZERO
                                                              : EXCEPTION_FLT_INVALID_OPERATION;
    case SIGTRAP:
        return info != nullptr && info->si_code == TRAP_TRACE ? EXCEPTION_SINGLE_STEP : EXCEPTION_BREAKPOINT;
    default: return STATUS_FATAL_APP_EXIT;
    }
}

// Ends the process as the signal itself would.
void crashDieBySignal(int sig) {
    // The default action has to be back before the raise, or the signal would land in
    // crashOnSignal again.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    // A signal is blocked while its own handler runs, so without the unblocking the raise would
    // only stay pending until the handler returned.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    // A synchronous fault comes back when the instruction runs again.
}

void crashPassOn(int sig, siginfo_t* info, void* uc) {
    const struct sigaction& previous = g_previousAction[sig];
    // SA_SIGINFO tells which of the two handler pointers was stored, as they may share storage;
    // the flag has to be tested before either is called.
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(sig, info, uc);
        return;
    }
    if (previous.sa_handler == SIG_IGN) return;
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != nullptr) {
        previous.sa_handler(sig);
        return;
    }
    crashDieBySignal(sig);
}

void crashOnSignal(int sig, siginfo_t* info, void* uc) {
    // The filter's system calls may change errno, and the interrupted code may be about to read it
    // if execution resumes.
    const int savedErrno = errno;
    EXCEPTION_RECORD record{};
    CONTEXT context{};
    record.ExceptionCode = crashExceptionCode(sig, info);
    crashFillContext(context, static_cast<const ucontext_t*>(uc));
    // The faulting instruction, taken from the saved registers; this has to follow
    // crashFillContext.
    record.ExceptionAddress = reinterpret_cast<void*>(context.Rip);
    // SIGSEGV and SIGBUS both map to this code, and for both si_addr holds the faulting address,
    // which becomes the second parameter.
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && info != nullptr) {
        record.NumberParameters = 2;
        record.ExceptionInformation[0] = 0;  // read or write: the kernel does not say
        record.ExceptionInformation[1] = reinterpret_cast<std::uintptr_t>(info->si_addr);
    }
    EXCEPTION_POINTERS pointers{&record, &context};
    // Loaded once, so the null test and the call see the same pointer even if another thread swaps
    // the filter meanwhile. No filter counts as "continue search" and leads to crashPassOn.
    const LPTOP_LEVEL_EXCEPTION_FILTER filter = g_filter.load();
    const LONG answer = filter != nullptr ? filter(&pointers) : EXCEPTION_CONTINUE_SEARCH;
    errno = savedErrno;
    if (answer == EXCEPTION_CONTINUE_EXECUTION) return;
    if (answer == EXCEPTION_EXECUTE_HANDLER) {
        crashDieBySignal(sig);
        return;
    }
    crashPassOn(sig, info, uc);
}

void crashArmSignals() {
    // Runs once per process. A second pass would store crashOnSignal as its own previous action,
    // and crashPassOn would then call it without end.
    if (g_armed.exchange(true)) return;
    stack_t stack{};
    stack.ss_sp = g_altStack;
    stack.ss_size = sizeof g_altStack;
    sigaltstack(&stack, nullptr);
    for (const int sig : kFaultSignals) {
        struct sigaction action {};
        action.sa_sigaction = crashOnSignal;
        // SA_SIGINFO supplies the siginfo and register context that crashOnSignal reads;
        // SA_ONSTACK moves the handler onto the alternate stack.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, &g_previousAction[sig]);
    }
}

// ---- std::terminate and pure virtual calls

std::atomic<_invalid_parameter_handler> g_invalidParameter{nullptr};
std::terminate_handler g_previousTerminate = nullptr;
std::atomic<bool> g_terminateHooked{false};
std::atomic<_purecall_handler> g_purecall{nullptr};

// The installed handler gets the first turn. If it is null or returns, the terminate handler that
// was replaced runs, and abort covers the case where that one returns too, since a terminate
// handler must not return.
void crashOnTerminate() {
    const _invalid_parameter_handler handler = g_invalidParameter.load();
    if (handler != nullptr) handler(u"std::terminate", u"", u"", 0, 0);
    if (g_previousTerminate != nullptr) g_previousTerminate();
    std::abort();
}

// ---- memory map

bool crashParseHex(const char*& p, const char* end, std::uint64_t& out) {
    out = 0;
    const char* start = p;
    while (p < end) {
        const char c = *p;
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else break;
        out = out * 16 + static_cast<std::uint64_t>(v);
        ++p;
    }
    return p != start;
}

// ---- minidump records, packed as the file format lays them out

#pragma pack(push, 4)
struct MdHeader {
    std::uint32_t signature, version, streamCount, directoryRva, checkSum, timeDateStamp;
    std::uint64_t flags;
};
// A place in the file: length in bytes and offset from the start. Both are 32 bits wide, which
// bounds the size of a usable dump.
struct MdLocation {
    std::uint32_t dataSize, rva;
};
struct MdDirectory {
    std::uint32_t streamType;
    MdLocation location;
};
struct MdMemoryDescriptor {
    std::uint64_t start;
    MdLocation memory;
};
struct MdThread {
    std::uint32_t threadId, suspendCount, priorityClass, priority;
    std::uint64_t teb;
    MdMemoryDescriptor stack;
    MdLocation context;
};
struct MdException {
    std::uint32_t code, flags;
    std::uint64_t record, address;
    std::uint32_t parameterCount, unused;
    std::uint64_t information[15];
};
struct MdExceptionStream {
    std::uint32_t threadId, alignment;
    MdException exception;
    MdLocation context;
};
struct MdSystemInfo {
    std::uint16_t architecture, level, revision;
    std::uint8_t processors, productType;
    std::uint32_t major, minor, build, platformId, csdVersionRva;
    std::uint16_t suiteMask, reserved;
    std::uint32_t cpu[6];
};
struct MdFixedFileInfo {
    // Thirteen words, 52 bytes, left zero by this writer but needed to keep the fields after it in
    // place.
    std::uint32_t words[13];
};
struct MdModule {
    std::uint64_t base;
    std::uint32_t size, checkSum, timeDateStamp, nameRva;
    MdFixedFileInfo version;
    MdLocation cvRecord, miscRecord;
    std::uint64_t reserved0, reserved1;
};
#pragma pack(pop)
// These sizes are the file format, so they must not change. The packing matters for MdModule:
// reserved0 sits at offset 92, and with natural 8-byte alignment it would move to 96 and the
// record would grow from 108 to 112 bytes.
static_assert(sizeof(MdHeader) == 32);
static_assert(sizeof(MdDirectory) == 12);
static_assert(sizeof(MdMemoryDescriptor) == 16);
static_assert(sizeof(MdThread) == 48);
static_assert(sizeof(MdException) == 152);
static_assert(sizeof(MdExceptionStream) == 168);
static_assert(sizeof(MdSystemInfo) == 56);
static_assert(sizeof(MdModule) == 108);

constexpr std::uint32_t kPlatformLinux = 0x8201;  // the id minidump readers use for Linux
constexpr std::size_t kMaxModules = 256;
constexpr std::size_t kMaxRanges = 64;
// Upper bound on the stack bytes copied per dump, so a deep stack does not swell the file.
constexpr std::size_t kMaxStack = 256 * 1024;

struct CrashModule {
    std::uint64_t base;
    std::uint32_t size;
    char name[256];
};
// Static: the fault path allocates nothing, and one dump is written at a time.
CrashModule g_modules[kMaxModules];
std::size_t g_moduleCount = 0;

// Callback of dl_iterate_phdr, called per loaded object; a non-zero answer ends the walk, which
// happens once the table is full. MiniDumpWriteDump resets g_moduleCount before each walk.
int crashCollectModule(dl_phdr_info* info, std::size_t, void*) {
    if (g_moduleCount >= kMaxModules) return 1;
    // Finds the span over the loadable segments. Segments at 0x0 with 0x1000 bytes and at 0x3000
    // with 0x500 bytes give low 0, high 0x3500 and a size of 0x3500, gaps included.
    std::uint64_t low = ~0ull, high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        if (ph.p_vaddr < low) low = ph.p_vaddr;
        if (ph.p_vaddr + ph.p_memsz > high) high = ph.p_vaddr + ph.p_memsz;
    }
    // Nothing loadable was found; skip the object before it takes a slot.
    if (high == 0) return 0;
    CrashModule& m = g_modules[g_moduleCount++];
    m.base = info->dlpi_addr + low;
    m.size = static_cast<std::uint32_t>(high - low);
    const char* name = info->dlpi_name;
    // The main program is reported with an empty name, so its path comes from the /proc link.
    // readlink adds no terminator, hence the byte held back and the explicit zero; a failed call
    // leaves an empty name.
    if (name == nullptr || name[0] == 0) {
        const long n = syscall(SYS_readlink, "/proc/self/exe", m.name, sizeof m.name - 1);
        m.name[n > 0 ? n : 0] = 0;
    } else {
        std::size_t i = 0;
        for (; name[i] != 0 && i + 1 < sizeof m.name; ++i) m.name[i] = name[i];
        m.name[i] = 0;
    }
    return 0;
}

// Appends data at the end of the dump file and hands out its place.
class DumpWriter {
public:
    explicit DumpWriter(int fd) : fd_(fd) {}
    bool ok() const { return ok_; }
    std::uint32_t end() const { return static_cast<std::uint32_t>(end_); }
    // Starts on a 4-byte boundary and returns the place that goes into a directory entry or
    // record. After a failed write nothing more is written, but end_ still advances, so callers
    // can carry on and check ok() once at the end.
    MdLocation append(const void* data, std::size_t size) {
        align();
        MdLocation at{static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(end_)};
        if (ok_ && !crashPwrite(fd_, data, size, end_)) ok_ = false;
        end_ += size;
        return at;
    }
    // Writes at a given offset without moving end_. It is used for areas set aside with reserve(),
    // or paired with a later reserve().
    void put(std::uint64_t offset, const void* data, std::size_t size) {
        if (ok_ && !crashPwrite(fd_, data, size, offset)) ok_ = false;
    }
    void reserve(std::size_t size) { end_ += size; }
    // A minidump string: its byte length, the UTF-16 text, a zero unit.
    std::uint32_t appendString(const char* utf8) {
        char16_t units[300];
        std::size_t n = 0;
        // The bound keeps room for a surrogate pair and the closing zero; longer text is cut off.
        for (const auto* p = reinterpret_cast<const unsigned char*>(utf8); *p != 0 && n + 2 < 300;) {
            char32_t c = *p++;
            int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
            // Strips the length bits from the lead byte, then each continuation byte adds six
            // bits. E2 82 AC gives 0x2, then 0x82, then 0x20AC. A missing continuation byte ends
            // the character early, so the terminator is not skipped.
            if (extra > 0) c &= 0x3Fu >> extra;
            for (; extra > 0 && (*p & 0xC0) == 0x80; --extra) c = (c << 6) | (*p++ & 0x3F);
            if (c >= 0x10000) {
                // Characters beyond 16 bits become a surrogate pair: 0x1F600 leaves 0xF600, which
                // splits into D83D and DE00.
                c -= 0x10000;
                units[n++] = static_cast<char16_t>(0xD800 + (c >> 10));
                units[n++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
            } else {
                units[n++] = static_cast<char16_t>(c);
            }
        }
        units[n] = 0;
        align();
        const auto at = static_cast<std::uint32_t>(end_);
        // The length leaves out the terminator, although the terminator is written and counted in
        // end_.
        const auto bytes = static_cast<std::uint32_t>(n * 2);
        put(end_, &bytes, 4);
        put(end_ + 4, units, (n + 1) * 2);
        end_ += 4 + (n + 1) * 2;
        return at;
    }

private:
    // Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
    void align() { end_ = (end_ + 3) & ~std::uint64_t{3}; }
    int fd_;
    bool ok_ = true;
    std::uint64_t end_ = 0;
};

}  // namespace

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
    // Arming comes before the exchange, so a fault between the two steps finds the old filter, or
    // none, and is passed on.
    if (filter != nullptr) crashArmSignals();
    return g_filter.exchange(filter);
}

_invalid_parameter_handler _set_invalid_parameter_handler(_invalid_parameter_handler handler) {
    // Hooked once only; otherwise g_previousTerminate could become crashOnTerminate itself and
    // recurse. The hook is set even for a null handler, in which case crashOnTerminate goes
    // straight to the replaced one.
    if (!g_terminateHooked.exchange(true)) g_previousTerminate = std::set_terminate(crashOnTerminate);
    return g_invalidParameter.exchange(handler);
}

_purecall_handler _set_purecall_handler(_purecall_handler handler) { return g_purecall.exchange(handler); }

void _invoke_watson(const char16_t*, const char16_t*, const char16_t*, unsigned, std::uintptr_t) {
    // Resets SIGABRT to its default first, so the installed filter is not asked. The _exit is a
    // fallback that keeps the noreturn promise; 134 is 128 plus SIGABRT's number, 6, as a shell
    // reports it.
    crashDieBySignal(SIGABRT);
    _exit(134);
}

void RtlCaptureContext(CONTEXT* context) {
    std::memset(context, 0, sizeof *context);
    ucontext_t uc;
    if (getcontext(&uc) == 0) crashFillContext(*context, &uc);
}

DWORD crashThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

RPC_STATUS UuidCreate(UUID* uuid) {
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted, so the loop continues from
    // what it already has. Other errors give -1 and leave the UUID partly filled.
    while (got < sizeof uuid->bytes) {
        const long n = syscall(SYS_getrandom, uuid->bytes + got, sizeof uuid->bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        got += static_cast<std::size_t>(n);
    }
    // A random (version 4) GUID: the version in the high nibble of the
    // third field, the variant in the fourth.
    uuid->bytes[7] = static_cast<std::uint8_t>((uuid->bytes[7] & 0x0F) | 0x40);
    // Sets the top two bits to binary 10: 0xFF becomes 0xBF.
    uuid->bytes[8] = static_cast<std::uint8_t>((uuid->bytes[8] & 0x3F) | 0x80);
    return RPC_S_OK;
}

// Scans the map line by line until one settles the question. Returns the structure's size for
// mapped and unmapped addresses alike, so callers must check State as well; 0 means bad arguments
// or that the map could not be opened.
std::size_t VirtualQuery(const void* address, MEMORY_BASIC_INFORMATION* info, std::size_t length) {
    if (info == nullptr || length < sizeof *info) return 0;
    const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/proc/self/maps", O_RDONLY | O_CLOEXEC));
    if (fd < 0) return 0;
    const auto target = reinterpret_cast<std::uint64_t>(address);
    char buffer[4096];
    char line[512];
    std::size_t lineLength = 0;
    // End of the last region seen. The kernel lists regions in ascending order, so this is also
    // where a gap begins.
    std::uint64_t previousEnd = 0;
    bool found = false;
    *info = MEMORY_BASIC_INFORMATION{};
    info->State = MEM_FREE;
    auto takeLine = [&](const char* p, const char* end) {
        std::uint64_t start = 0, stop = 0;
        // A line starts with "start-stop" in hex, then the permissions; a line that does not parse
        // is ignored.
        if (!crashParseHex(p, end, start) || p >= end || *p++ != '-' || !crashParseHex(p, end, stop)) return;
        if (target >= start && target < stop) {
            info->BaseAddress = start;
            info->RegionSize = stop - start;
            info->State = MEM_COMMIT;
            while (p < end && *p == ' ') ++p;
            if (p + 3 <= end) {
                info->Protect = (p[0] == 'r' ? 1u : 0u) | (p[1] == 'w' ? 2u : 0u) | (p[2] == 'x' ? 4u : 0u);
            }
            // Stops the scan; the rest of the map is not read.
            found = true;
        } else if (target < start) {
            // The target was passed without a hit, so it lies in the gap before this region. With
            // regions 0x1000-0x2000 and 0x5000-0x6000, address 0x3000 yields base 0x2000, size
            // 0x3000 and State still MEM_FREE.
            info->BaseAddress = previousEnd;
            info->RegionSize = start - previousEnd;
            found = true;
        }
        previousEnd = stop;
    };
    // Lines may straddle two reads, so line and lineLength carry over from one buffer to the next.
    for (;;) {
        const long n = syscall(SYS_read, fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (long i = 0; i < n && !found; ++i) {
            if (buffer[i] == '\n') {
                takeLine(line, line + lineLength);
                lineLength = 0;
            } else if (lineLength < sizeof line) {
                line[lineLength++] = buffer[i];
            }
        }
        if (found) break;
    }
    syscall(SYS_close, fd);
    if (!found) {
        // The target lies above the last region: report the space from there to the top of the
        // address range.
        info->BaseAddress = previousEnd;
        info->RegionSize = ~std::uint64_t{0} - previousEnd;
    }
    return sizeof *info;
}

int CreateDumpFile(const char* path) {
    if (path == nullptr || path[0] == 0) return -1;
    return static_cast<int>(
        syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
}

void CloseDumpFile(int file) {
    // Ignoring negative values lets a caller pass on the result of a failed CreateDumpFile.
    if (file >= 0) syscall(SYS_close, file);
}

BOOL MiniDumpWriteDump(void*, DWORD, int file, MINIDUMP_TYPE type, const MINIDUMP_EXCEPTION_INFORMATION* exception,
                       const MINIDUMP_USER_STREAM_INFORMATION* userStreams,
                       const MINIDUMP_CALLBACK_INFORMATION* callback) {
    if (file < 0) return FALSE;
    const std::uint32_t userCount = userStreams != nullptr ? userStreams->UserStreamCount : 0;
    const bool withException = exception != nullptr && exception->ExceptionPointers != nullptr;
    // Four streams are always present: system information, threads, modules and memory. With an
    // exception and two user streams that makes 7, so the directory takes 84 bytes after the
    // 32-byte header and the data starts at 116.
    const std::uint32_t streamCount = 4 + (withException ? 1 : 0) + userCount;

    DumpWriter out(file);
    out.reserve(sizeof(MdHeader));
    const std::uint32_t directoryRva = out.end();
    out.reserve(sizeof(MdDirectory) * streamCount);
    MdDirectory directory[4 + 1 + 16];
    // The directory array holds 4 + 1 + 16 entries. This refusal comes before the first write, so
    // the file is left untouched.
    if (userCount > 16) return FALSE;
    std::uint32_t entries = 0;

    // System information.
    {
        utsname name{};
        uname(&name);
        char csd[300];
        std::size_t n = 0;
        for (const char* part : std::initializer_list<const char*>{name.sysname, " ", name.release, " ", name.version, " ", name.machine})
            for (std::size_t i = 0; part[i] != 0 && n + 1 < sizeof csd; ++i) csd[n++] = part[i];
        csd[n] = 0;
        MdSystemInfo info{};
#if defined(__x86_64__)
        info.architecture = 9;  // AMD64
#else
        info.architecture = 0xFFFF;
#endif
        const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
        // Clamped to 1..255 because the field is a single byte and sysconf may fail with -1.
        info.processors = static_cast<std::uint8_t>(cpus > 255 ? 255 : cpus < 1 ? 1 : cpus);
        info.productType = 1;
        // Takes the first three runs of digits: "6.8.0-45-generic" gives 6, 8 and 0. Runs that are
        // missing leave zero.
        const char* r = name.release;
        std::uint32_t* fields[] = {&info.major, &info.minor, &info.build};
        for (std::uint32_t* field : fields) {
            while (*r != 0 && (*r < '0' || *r > '9')) ++r;
            while (*r >= '0' && *r <= '9') *field = *field * 10 + static_cast<std::uint32_t>(*r++ - '0');
        }
        info.platformId = kPlatformLinux;
        // The string goes out first, since the record has to carry its offset.
        info.csdVersionRva = out.appendString(csd);
        directory[entries++] = {SystemInfoStream, out.append(&info, sizeof info)};
    }

    // The thread: the faulting one with its context, else the caller.
    CONTEXT captured;
    const CONTEXT* context = nullptr;
    DWORD threadId = crashThreadId();
    if (withException) {
        context = exception->ExceptionPointers->ContextRecord;
        threadId = exception->ThreadId;
    }
    // Also covers an exception whose context pointer is null.
    if (context == nullptr) {
        RtlCaptureContext(&captured);
        context = &captured;
    }
    // Written once; the thread record and the exception stream both point at this copy.
    const MdLocation contextAt = out.append(context, sizeof *context);
    MdMemoryDescriptor stack{};
    {
        // Starts 128 bytes below the stack pointer to include the x86-64 red zone, which leaf
        // functions use without moving rsp, and rounds down to 16. Rsp 0x7ffc1008 gives
        // 0x7ffc0f80. A tiny or zero Rsp yields 0 and no stack is saved.
        const std::uint64_t sp = context->Rsp > 128 ? (context->Rsp - 128) & ~std::uint64_t{15} : 0;
        MEMORY_BASIC_INFORMATION region{};
        if (sp != 0 && VirtualQuery(reinterpret_cast<const void*>(sp), &region, sizeof region) != 0 &&
            region.State == MEM_COMMIT) {
            // The stack grows downwards, so the callers' frames lie between sp and the end of its
            // region; the cap drops the outermost ones.
            std::uint64_t stop = region.BaseAddress + region.RegionSize;
            if (stop - sp > kMaxStack) stop = sp + kMaxStack;
            stack.start = sp;
            stack.memory = out.append(reinterpret_cast<const void*>(sp), static_cast<std::size_t>(stop - sp));
        }
    }
    {
        struct {
            std::uint32_t count;
            MdThread thread;
        } __attribute__((packed)) list{};
        list.count = 1;
        list.thread.threadId = threadId;
        list.thread.stack = stack;
        list.thread.context = contextAt;
        directory[entries++] = {ThreadListStream, out.append(&list, sizeof list)};
    }

    if (withException) {
        // A caller that supplies ExceptionPointers must supply a record with them, while the
        // context may be null.
        const EXCEPTION_RECORD& record = *exception->ExceptionPointers->ExceptionRecord;
        MdExceptionStream stream{};
        stream.threadId = exception->ThreadId;
        stream.exception.code = record.ExceptionCode;
        stream.exception.flags = record.ExceptionFlags;
        stream.exception.address = reinterpret_cast<std::uint64_t>(record.ExceptionAddress);
        // Fifteen is the size of the information array, so a larger count must not reach the loop
        // below.
        stream.exception.parameterCount =
            record.NumberParameters > 15 ? 15u : static_cast<std::uint32_t>(record.NumberParameters);
        for (std::uint32_t i = 0; i < stream.exception.parameterCount; ++i)
            stream.exception.information[i] = record.ExceptionInformation[i];
        stream.context = contextAt;
        directory[entries++] = {ExceptionStream, out.append(&stream, sizeof stream)};
    }

    // Modules.
    {
        g_moduleCount = 0;
        dl_iterate_phdr(crashCollectModule, nullptr);
        std::uint32_t nameRvas[kMaxModules];
        // Names are written before the list because its records must follow the count without a
        // break.
        for (std::size_t i = 0; i < g_moduleCount; ++i) nameRvas[i] = out.appendString(g_modules[i].name);
        const std::uint32_t count = static_cast<std::uint32_t>(g_moduleCount);
        const MdLocation at = out.append(&count, 4);
        for (std::size_t i = 0; i < g_moduleCount; ++i) {
            MdModule module{};
            module.base = g_modules[i].base;
            module.size = g_modules[i].size;
            module.nameRva = nameRvas[i];
            // Records go directly behind the 4-byte count: with the list at 1000, the first lands
            // at 1004 and the second at 1112. The reserve() after the loop then moves the end past
            // them.
            out.put(at.rva + 4 + i * sizeof module, &module, sizeof module);
        }
        out.reserve(g_moduleCount * sizeof(MdModule));
        // Built by hand because the location in `at` covers only the count.
        directory[entries++] = {ModuleListStream, {static_cast<std::uint32_t>(4 + g_moduleCount * sizeof(MdModule)),
                                                   at.rva}};
    }

    // Memory: the stack, then what the callback adds.
    {
        MdMemoryDescriptor ranges[kMaxRanges];
        std::uint32_t count = 0;
        // Refers to the bytes already written for the thread, so the stack is not stored twice.
        if (stack.memory.dataSize != 0) ranges[count++] = stack;
        if (callback != nullptr && callback->CallbackRoutine != nullptr) {
            // These kinds are announced once each, and both answer and output are ignored.
            for (DWORD kind : {ModuleCallback, ThreadCallback, IncludeThreadCallback, IncludeModuleCallback}) {
                MINIDUMP_CALLBACK_INPUT input{GetCurrentProcessId(), kind};
                MINIDUMP_CALLBACK_OUTPUT output{};
                callback->CallbackRoutine(callback->CallbackParam, &input, &output);
            }
            // Asks for one range per call until the answer is not TRUE or the table, stack
            // included, is full.
            while (count < kMaxRanges) {
                MINIDUMP_CALLBACK_INPUT input{GetCurrentProcessId(), MemoryCallback};
                MINIDUMP_CALLBACK_OUTPUT output{};
                if (callback->CallbackRoutine(callback->CallbackParam, &input, &output) != TRUE) break;
                // An empty range takes no slot and the callback is asked again, so it has to move
                // on to another answer by itself.
                if (output.MemorySize == 0) continue;
                MdMemoryDescriptor d{};
                d.start = output.MemoryBase;
                // Pages that cannot be read come out as zeros through crashPwrite instead of
                // faulting.
                d.memory = out.append(reinterpret_cast<const void*>(output.MemoryBase), output.MemorySize);
                ranges[count++] = d;
            }
        }
        struct {
            std::uint32_t count;
        } head{count};
        const MdLocation at = out.append(&head, 4);
        out.put(at.rva + 4, ranges, count * sizeof(MdMemoryDescriptor));
        out.reserve(count * sizeof(MdMemoryDescriptor));
        directory[entries++] = {MemoryListStream,
                                {static_cast<std::uint32_t>(4 + count * sizeof(MdMemoryDescriptor)), at.rva}};
    }

    for (std::uint32_t i = 0; i < userCount; ++i) {
        const MINIDUMP_USER_STREAM& s = userStreams->UserStreamArray[i];
        directory[entries++] = {s.Type, out.append(s.Buffer, s.BufferSize)};
    }

    MdHeader header{};
    header.signature = MINIDUMP_SIGNATURE;
    header.version = MINIDUMP_VERSION;
    header.streamCount = entries;
    header.directoryRva = directoryRva;
    header.timeDateStamp = static_cast<std::uint32_t>(time(nullptr));
    // The type is only recorded here; it does not change which streams are written.
    header.flags = type;
    out.put(0, &header, sizeof header);
    // Fills the area reserved at the start. The offsets were not known earlier, and a dump that
    // broke off before this point has no signature.
    out.put(directoryRva, directory, entries * sizeof(MdDirectory));
    return out.ok() ? TRUE : FALSE;
}

std::size_t crashUtf8Character(const char16_t* p, char* out, std::size_t& n, std::size_t capacity) {
    char32_t c = *p;
    std::size_t used = 1;
    if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
        // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80. A
        // surrogate without its partner is encoded alone in three bytes.
        c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
        used = 2;
    }
    // Asks for the worst case, four bytes and a terminator, whatever the character needs, so a
    // short one may be refused near the end of the buffer.
    if (n + 5 > capacity) return 0;
    if (c < 0x80) {
        out[n++] = static_cast<char>(c);
    } else if (c < 0x800) {
        out[n++] = static_cast<char>(0xC0 | (c >> 6));
        out[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out[n++] = static_cast<char>(0xE0 | (c >> 12));
        out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out[n++] = static_cast<char>(0xF0 | (c >> 18));
        out[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[n++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    return used;
}

BOOL CreateProcessW(const char16_t* commandLine) {
    if (commandLine == nullptr) return FALSE;
    // Split into words, in place in static storage: quotes group, no
    // escapes, no shell.
    static char text[8 * 8200];
    static char* argv[64];
    std::size_t n = 0;
    int argc = 0;
    const char16_t* p = commandLine;
    // Stops at 63 words so that the closing null fits in argv; further words are dropped.
    while (*p != 0 && argc < 63) {
        while (*p == u' ' || *p == u'\t') ++p;
        if (*p == 0) break;
        argv[argc++] = text + n;
        bool quoted = false;
        // Quotes are removed and only switch whether blanks end the word: "/opt/a b/x" -f becomes
        // /opt/a b/x and -f. A quote left open runs to the end of the line.
        for (; *p != 0 && (quoted || (*p != u' ' && *p != u'\t')); ++p) {
            if (*p == u'"') {
                quoted = !quoted;
                continue;
            }
            const std::size_t used = crashUtf8Character(p, text, n, sizeof text);
            if (used == 0) return FALSE;
            // The loop's own ++p takes the last unit, so only a surrogate pair adds one here.
            p += used - 1;
        }
        text[n++] = 0;
    }
    argv[argc] = nullptr;
    if (argc == 0) return FALSE;
    // The child inherits nothing of this process: its standard streams are
    // the null device and every other descriptor is closed.
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return FALSE;
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t child = 0;
    // posix_spawn does no PATH search, so the first word has to be a path. The environment is
    // passed on unchanged.
    const int result = posix_spawn(&child, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return result == 0 ? TRUE : FALSE;
}

// _exit skips atexit handlers, static destructors and stdio flushing, which could hang or fault
// again in a broken process.
void TerminateProcess(unsigned exitCode) { _exit(static_cast<int>(exitCode)); }

// If initialisation fails, release() does nothing and wait() answers false at once, so a caller
// that retries on false must check ok() first.
SignalSemaphore::SignalSemaphore() { ok_ = sem_init(&sem_, 0, 0) == 0; }
SignalSemaphore::~SignalSemaphore() {
    if (ok_) sem_destroy(&sem_);
}
void SignalSemaphore::release() {
    if (ok_) sem_post(&sem_);
}
bool SignalSemaphore::wait() { return ok_ && sem_wait(&sem_) == 0; }

// Not recursive: a thread that already holds the lock would spin here for good. Acquire pairs with
// the release store in unlock(), so the new holder sees the previous holder's writes.
void SignalLock::lock() {
    while (__atomic_exchange_n(&held_, 1, __ATOMIC_ACQUIRE) != 0) sched_yield();
}
void SignalLock::unlock() { __atomic_store_n(&held_, 0, __ATOMIC_RELEASE); }

namespace {
struct CrashThreadStart {
    void (*entry)(void*);
    void* argument;
};
// Takes ownership of the start record and frees it after the entry function returns.
void* crashThreadMain(void* raw) {
    const std::unique_ptr<CrashThreadStart> start(static_cast<CrashThreadStart*>(raw));
    start->entry(start->argument);
    return nullptr;
}
}  // namespace

bool startCrashThread(std::size_t stackSize, void (*entry)(void*), void* argument) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    const long minimum = sysconf(_SC_THREAD_STACK_MIN);
    // pthread_attr_setstacksize refuses sizes below the minimum, which would leave the default
    // size in force.
    if (minimum > 0 && stackSize < static_cast<std::size_t>(minimum)) stackSize = static_cast<std::size_t>(minimum);
    pthread_attr_setstacksize(&attr, stackSize);
    // Detached because no handle is returned, so nobody could join the thread and free its
    // resources.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // On the heap because the new thread may read it after this function has returned. The
    // allocation is also why this must be called before a fault, not from the handler.
    auto start = std::make_unique<CrashThreadStart>(CrashThreadStart{entry, argument});
    pthread_t thread;
    const bool ok = pthread_create(&thread, &attr, crashThreadMain, start.get()) == 0;
    pthread_attr_destroy(&attr);
    // The thread may already have freed the record, so the pointer is only let go and not read.
    // When creation failed, the unique_ptr frees it instead.
    if (ok) (void)start.release();  // the thread owns it now
    return ok;
}

}  // namespace platform

// A call of a pure virtual function reaches the installed handler; without
// one, or when it returns, the process ends as the run-time would end it.
extern "C" void __cxa_pure_virtual() {
    // The abort that follows raises SIGABRT, so once the signals are armed the fault filter is
    // asked as well.
    const platform::_purecall_handler handler = platform::g_purecall.load();
    if (handler != nullptr) handler();
    std::abort();
}
