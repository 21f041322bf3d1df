/*
 * Gathers facts about the running game, installs the crash handler and, once a fault has been
 * dumped, leaves an annotation file beside the dump and starts the reporter.
 * collectCrashAnnotations fills a list, and installCrashHandler copies it into the global context
 * and makes the handler. _onMinidumpWritten later runs on the handler's writer thread, works from
 * that context and ends the process. The version text comes from a block in the form of a Windows
 * version resource, the user name from a JSON file. Context and handler have separate lifetimes:
 * releasing the first leaves the second in place.
 */
#include "game/app/crash/crash_reporting.h"

#include "engine/fileadv/json.h"
#include "engine/servlib/files/path_fixed.h"
#include "engine/zv/application.h"
#include "engine/zv/file_manager.h"
#include "engine/zv/log.h"
#include "engine/zv/memory.h"
#include "engine/zv/stream.h"
#include "engine/zv/text.h"
#include "platform/win/version.h"

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef ULM_FILE_VERSION
// Used when the build defines no version of its own.
#define ULM_FILE_VERSION "0.0.0.0"
#endif

namespace wf {

namespace {

// Null before installCrashHandler and after releaseCrashHandler; _onMinidumpWritten tests for
// that.
std::unique_ptr<CrashContext> g_crashContext;

// The handler lives until the process ends, in storage of its own: a crash
// during the program's exit still finds it.
alignas(CrashDumpHandler) unsigned char g_handlerStorage[sizeof(CrashDumpHandler)];
bool g_handlerMade = false;

// Lets the writer thread attempt a dump for whatever fault reaches it.
bool crashAlwaysDump(void*, platform::EXCEPTION_POINTERS*, CrashAssertionInfo*) { return true; }

// ---- the crash path: raw descriptors, UTF-8 paths in static buffers, no
// allocation (the fault may have happened inside the allocator).

char g_nativePath[4 * 4096];

// Converts into the one static buffer, so the result holds until the next call. A character for
// which the helper returns 0 ends the path there. The terminator written last relies on the helper
// leaving n below the buffer size.
const char* crashNativePath(const char16_t* path) {
    std::size_t n = 0;
    for (const char16_t* p = path; *p != 0;) {
        const std::size_t used = platform::crashUtf8Character(p, g_nativePath, n, sizeof g_nativePath);
        if (used == 0) break;
        p += used;
    }
    g_nativePath[n] = 0;
    return g_nativePath;
}

// Creates the file anew; -1 when it cannot.
int crashCreateFile(const char16_t* path) {
    // Also catches the empty path that crashJoined returns for one that is too long.
    if (path == nullptr || path[0] == 0) return -1;
    return static_cast<int>(
        syscall(SYS_openat, AT_FDCWD, crashNativePath(path), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
}

// A write may take fewer bytes than asked, so the loop goes on from where it stopped. An error or
// a count of 0 gives up, and the caller is not told.
void crashWriteAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const long n = syscall(SYS_write, fd, p, size);
        if (n <= 0) return;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

void crashWriteUnits(int fd, const char16_t* text) {
    std::size_t n = 0;
    while (text[n] != 0) ++n;
    crashWriteAll(fd, text, n * sizeof(char16_t));  // little-endian, as the machine keeps them
}

std::int64_t crashNow() { return static_cast<std::int64_t>(time(nullptr)); }

// A path of at most 259 units joined from folder and name, with an
// extension; empty when either is too long.
zv::FixedString<4096>& crashJoined(zv::FixedString<4096>& out, const char16_t* folder, const char16_t* id,
                                   const char16_t* extension) {
    // Emptied first, so that both early returns below hand back an empty path.
    out.assign(u"");
    std::size_t folderLength = 0;
    while (folder[folderLength] != 0) ++folderLength;
    if (folderLength > 259) return out;
    const zv::FilePath joined = zv::combinePath(folder, id);
    zv::FixedString<300> withExtension;
    withExtension << joined.c_str() << extension;
    // The extension counts too. As ".extra" is two units longer than ".dmp", a dump path of 258
    // units is accepted while its annotation path of 260 comes back empty.
    if (withExtension.length() > 259) return out;
    out.assign(withExtension.c_str());
    return out;
}

// Does the file reading and path building at install time, so that the crash finds the previous
// crash time and the reporter's path ready.
void crashOpenContext(CrashContext& context, const char16_t* crashFolder) {
    if (zv::FileManager::fileExists(crashFolder) != zv::FILE_OK) zv::FileManager::createDirectory(crashFolder, true);
    context.lastCrashPath.assign(zv::combinePath(crashFolder, u"LastCrash").c_str());
    // The file holds the time as raw bytes, as _onMinidumpWritten writes it. When it is missing or
    // too short, lastCrashTime keeps its initial value.
    if (auto in = zv::FileManager::openFileRead(context.lastCrashPath.c_str(), zv::SHARE_READING,
                                                zv::OPEN_FLAG_EXISTING)) {
        std::int64_t time = 0;
        if (in->read(&time, sizeof time, 1, nullptr)) context.lastCrashTime = time;
    }
    zv::ApplicationBase* app = zv::getApplication();
    const char16_t* exeFolder = app != nullptr ? app->getExeFolder().c_str() : u"";
    context.reporterPath.assign(zv::combinePath(exeFolder, kCrashReporterName).c_str());
}

// The block of version values the build embeds.
const std::vector<std::uint8_t>& crashVersionBlock() {
    // Built on the first call and kept for the life of the process.
    static const std::vector<std::uint8_t> block = [] {
        std::vector<platform::VersionValue> values;
        // One translation: English (United States), Unicode.
        values.push_back({u"\\VarFileInfo\\Translation", {0x09, 0x04, 0xB0, 0x04}});
        // Version resources hold UTF-16LE text, so a zero byte follows each character, which is
        // right for ASCII: "1.2" becomes 31 00 2E 00 32 00, then the two-byte terminator.
        std::vector<std::uint8_t> text;
        for (const char* p = ULM_FILE_VERSION; *p != 0; ++p) {
            text.push_back(static_cast<std::uint8_t>(*p));
            text.push_back(0);
        }
        text.push_back(0);
        text.push_back(0);
        // The hexadecimal part must match the translation above: bytes 09 04 B0 04 read as
        // language 0409 and code page 04B0. _queryVersionValue builds its query from those bytes
        // and would otherwise miss this entry.
        values.push_back({u"\\StringFileInfo\\040904B0\\FileVersion", text});
        return platform::makeVersionBlock(values);
    }();
    return block;
}

}  // namespace

CrashAnnotationList::CrashAnnotationList(const CrashAnnotationList& other) { *this = other; }

CrashAnnotationList& CrashAnnotationList::operator=(const CrashAnnotationList& other) {
    // Without this test, assigning a list to itself would free the records before copying them.
    if (this == &other) return *this;
    records_.reset();
    // The count must be 0 before grow, which copies count_ records out of the array just released.
    count_ = capacity_ = 0;
    if (other.count_ > 0) {
        grow(other.count_);
        for (std::uint32_t i = 0; i < other.count_; ++i) records_[i] = other.records_[i];
        count_ = other.count_;
    }
    return *this;
}

// The new capacity must be at least count_, since all the present records are copied over.
void CrashAnnotationList::grow(std::uint32_t capacity) {
    auto records = std::make_unique<CrashAnnotation[]>(capacity);
    for (std::uint32_t i = 0; i < count_; ++i) records[i] = records_[i];
    records_ = std::move(records);
    capacity_ = capacity;
}

void CrashAnnotationList::reserve(std::uint32_t capacity) {
    if (capacity > capacity_) grow(capacity);
}

void CrashAnnotationList::append(const char16_t* key, const char16_t* value) {
    // Capacity doubles from 1, so an empty list that takes eight records passes through 1, 2, 4
    // and 8. Growing allocates, which is why the crash path depends on an earlier reserve.
    if (count_ == capacity_) grow(capacity_ == 0 ? 1 : capacity_ * 2);
    records_[count_].key.assign(key);
    records_[count_].value.assign(value);
    ++count_;
}

// Making the list shorter just lowers the count; the array keeps its size, and later appends
// overwrite the old records.
void CrashAnnotationList::resize(std::uint32_t count, const CrashAnnotation& fill) {
    if (count > capacity_) grow(count);
    for (std::uint32_t i = count_; i < count; ++i) records_[i] = fill;
    count_ = count;
}

// Adds to what the list already holds, so a second call on the same list repeats the entries.
// StartupTime is the moment of this call, in seconds. Username is empty when the file gives none.
bool collectCrashAnnotations(CrashAnnotationList& list) {
    zv::FixedString<32> startup;
    startup << static_cast<std::int64_t>(crashNow());
    const std::u16string user = _readUsername();
    list.append(u"ProductName", u"QX Morrow");
    list.append(u"ProductID", u"{qxmr.win32}");
    list.append(u"Version", getFileVersion());
    list.append(u"BuildID", u"20130621000005");
    list.append(u"StartupTime", startup.c_str());
    list.append(u"InstallTime", u"0");
    list.append(u"ReleaseChannel", u"Development");
    list.append(u"Username", user.c_str());
    return true;
}

bool installCrashHandler(const CrashAnnotationList& annotations, const char16_t* crashFolder) {
    // While a context exists, a further call changes nothing, neither annotations nor folder.
    if (g_crashContext != nullptr) return true;
    // If this allocation fails the handler is still installed, and a crash then leaves its dump
    // but no annotations and no reporter.
    g_crashContext.reset(new (std::nothrow) CrashContext);
    if (g_crashContext != nullptr) {
        // Assignment allocates just as many records as it copies: eight records give a capacity of
        // eight. The reserve therefore has to follow it.
        g_crashContext->annotations = annotations;
        // The crash appends two; room for them now.
        g_crashContext->annotations.reserve(annotations.count() + 2);
        crashOpenContext(*g_crashContext, crashFolder);
    }
    // The handler outlives releaseCrashHandler, so installing again makes a new context but no
    // second handler, and dumps keep going to the folder of the first call.
    if (!g_handlerMade) {
        auto* handler = new (g_handlerStorage)
            CrashDumpHandler(crashFolder, &crashAlwaysDump, &_onMinidumpWritten, nullptr,
                             CrashDumpHandler::kAllHandlers, 0, nullptr, nullptr);
        // Breakpoints and single steps are dumped as well, where the handler by itself would pass
        // them on.
        handler->setHandleDebugExceptions(true);
        g_handlerMade = true;
    }
    return true;
}

void releaseCrashHandler() { g_crashContext.reset(); }

// The pointer is valid until releaseCrashHandler.
const CrashContext* crashContext() { return g_crashContext.get(); }

// The faulting thread is still waiting for the writer while this runs. succeeded is not tested on
// the way, so the annotations are written and the reporter started after a failed dump too.
bool _onMinidumpWritten(const char16_t* dumpFolder, const char16_t* dumpId, void*, platform::EXCEPTION_POINTERS*,
                        CrashAssertionInfo*, bool succeeded) {
    // 1. Paths, in static buffers.
    static zv::FixedString<4096> dumpPath;
    static zv::FixedString<4096> extraPath;
    crashJoined(dumpPath, dumpFolder, dumpId, u".dmp");
    crashJoined(extraPath, dumpFolder, dumpId, u".extra");

    CrashContext* context = g_crashContext.get();
    if (context != nullptr) {
        // 2.-4. The crash time, kept for the next crash, and two annotations.
        const std::int64_t now = crashNow();
        // A stored time of 0 counts as no earlier crash and gives 0 seconds. With 1000 stored and
        // 1600 now, the result is 600.
        const std::int64_t since = context->lastCrashTime != 0 ? now - context->lastCrashTime : 0;
        const int last = crashCreateFile(context->lastCrashPath.c_str());
        if (last >= 0) {
            crashWriteAll(last, &now, sizeof now);
            syscall(SYS_close, last);
        }
        zv::FixedString<32> sinceText;
        sinceText << since;
        zv::FixedString<32> nowText;
        nowText << now;
        // These two appends fit in the room reserved by installCrashHandler, so the list does not
        // allocate here.
        context->annotations.append(u"SecondsSinceLastCrash", sinceText.c_str());
        context->annotations.append(u"CrashTime", nowText.c_str());

        // 5. The annotation file: UTF-16LE, no byte-order mark, bare line feeds.
        const int extra = crashCreateFile(extraPath.c_str());
        if (extra >= 0) {
            // Writes one line for each record, such as "CrashTime = 1600".
            for (std::uint32_t i = 0; i < context->annotations.count(); ++i) {
                crashWriteUnits(extra, context->annotations[i].key.c_str());
                crashWriteUnits(extra, u" = ");
                crashWriteUnits(extra, context->annotations[i].value.c_str());
                crashWriteUnits(extra, u"\n");
            }
            syscall(SYS_close, extra);
        }

        // 6. The reporter, given the dump and the game.
        zv::ApplicationBase* app = zv::getApplication();
        zv::FixedString<8198> commandLine;
        // Quotes keep a path with spaces in one argument. Without an application the last argument
        // is an empty pair of quotes.
        commandLine << u"\"" << context->reporterPath.c_str() << u"\" \"" << dumpPath.c_str() << u"\" \""
                    << (app != nullptr ? app->getExePath().c_str() : u"") << u"\"";
        platform::CreateProcessW(commandLine.c_str());
    }
    // 7. Whatever happened above, the game ends here. (Without a context —
    // after releaseCrashHandler — the dump is all that is left behind.)
    platform::TerminateProcess(1);
    return succeeded;
}

// Returns a pointer into block, so the block must outlive the use of the text. The query is built
// in a static buffer shared by all calls.
const char16_t* _queryVersionValue(const void* block, const char16_t* name) {
    static zv::FixedString<256> query;
    const void* translation = nullptr;
    platform::UINT size = 0;
    query.assign(u"");
    // Four bytes are one translation: a 16-bit language, then a 16-bit code page, low byte first.
    if (platform::VerQueryValueW(block, u"\\VarFileInfo\\Translation", &translation, &size) && size == 4) {
        const auto* t = static_cast<const std::uint8_t*>(translation);
        const std::uint16_t language = static_cast<std::uint16_t>(t[0] | (t[1] << 8));
        const std::uint16_t codePage = static_cast<std::uint16_t>(t[2] | (t[3] << 8));
        char16_t hex[9];
        // High byte first, as the string table's name is spelled: bytes 09 04 B0 04 give
        // "040904B0".
        const unsigned values[4] = {static_cast<unsigned>(language >> 8), static_cast<unsigned>(language & 0xFF),
                                    static_cast<unsigned>(codePage >> 8), static_cast<unsigned>(codePage & 0xFF)};
        static const char16_t digits[] = u"0123456789ABCDEF";
        for (int i = 0; i < 4; ++i) {
            hex[i * 2] = digits[values[i] >> 4];
            hex[i * 2 + 1] = digits[values[i] & 15];
        }
        hex[8] = 0;
        query << u"\\StringFileInfo\\" << hex << u"\\" << name;
    } else {
        // Without a single translation, the user's own language is tried together with the Unicode
        // code page 04B0.
        const std::uint16_t language = platform::GetUserDefaultLangID();
        char16_t hex[5];
        static const char16_t digits[] = u"0123456789ABCDEF";
        // Takes the digits from the top by shifting 12, 8, 4 and 0 bits: 0x0409 gives "0409".
        for (int i = 0; i < 4; ++i) hex[i] = digits[(language >> (12 - 4 * i)) & 15];
        hex[4] = 0;
        query << u"\\StringFileInfo\\" << hex << u"04B0\\" << name;
    }
    const void* value = nullptr;
    // Fewer than two bytes cannot hold even one UTF-16 unit, so that counts as not found.
    if (!platform::VerQueryValueW(block, query.c_str(), &value, &size) || size < 2) return nullptr;
    return static_cast<const char16_t*>(value);
}

const char16_t* getFileVersion() {
    static char16_t version[32] = {};
    // A non-empty result is kept for later calls; an empty one is looked up again.
    if (version[0] != 0) return version;
    // Must stay alive until the copy below is done, because found points into it.
    const std::vector<std::uint8_t> local = crashVersionBlock();  // the resource, copied
    const char16_t* found = _queryVersionValue(local.data(), u"FileVersion");
    std::size_t n = 0;
    if (found != nullptr)
        for (; found[n] != 0 && n < 31; ++n) version[n] = found[n];
    version[n] = 0;
    return version;
}

std::u16string _readUsername() {
    constexpr const char16_t* fn = u"wf::_readUsername";
    constexpr const char16_t* path = u"cwd:/auth.ini";
    std::u16string result;
    std::uint32_t size = 0;
    void* file = zv::FileManager::loadFileMem(path, &size);
    // A missing and an empty file are treated alike: reported, not logged as an error, with an
    // empty name as the result.
    if (file == nullptr || size == 0) {
        ZV_LOG(zv::LOG_REPORT, u"QXE", fn, u"username config not found, ignoring");
        if (file != nullptr) zv::virtualFree(file);
        return result;
    }
    // The whole text, every byte of it, with a terminator after it.
    std::string text(static_cast<const char*>(file), size);
    zv::virtualFree(file);
    // One unit for each byte of the file, plus the terminator.
    std::unique_ptr<char16_t[]> wide(new (std::nothrow) char16_t[size + 1]);
    if (wide == nullptr) {
        ZV_LOG(zv::LOG_ERROR, u"QXE", fn, u"Failed to convert username config file: " << path);
        return result;
    }
    // ansiToWide stops at a zero byte: the widened text is the file's text.
    zv::ansiToWide(text.c_str(), wide.get(), size + 1, u'\uA125');
    fileadv::JsonEntry root;
    if (!root.parse(wide.get())) {
        ZV_LOG(zv::LOG_ERROR, u"QXE", fn, u"cannot parse  " << path);
        return result;
    }
    // Just the first member is examined: {"username":"x"} gives x, while a file with another
    // member in front of it is logged as invalid.
    const fileadv::JsonEntry* first = root.firstChild();
    // The name is tested for null first, because a string_view must not be made from a null
    // pointer.
    if (first != nullptr && first->name() != nullptr && std::u16string_view(first->name()) == u"username" &&
        first->stringValue() != nullptr) {
        result = first->stringValue();
    } else {
        ZV_LOG(zv::LOG_ERROR, u"QXE", fn, u"invalid username config file");
    }
    return result;
}

}  // namespace wf
