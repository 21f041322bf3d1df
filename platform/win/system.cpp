/*
 * Answers Win32-style questions about the process and the machine from /proc, sysinfo, sysconf,
 * environment variables, the password database and the XDG directories. Text is gathered as UTF-8,
 * widened by toUtf16 for the W calls and placed in the caller's buffer by copyOut; the 8-bit calls
 * copy bytes directly. SHGetFolderPathA runs SHGetFolderPathW and narrows its result. State kept
 * between calls is the command line under its mutex, the two test overrides and the processor
 * count.
 */
#include "platform/win/system.h"

#include "platform/win/codepage.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <pwd.h>
#include <fstream>
#include <mutex>
#include <sys/sysinfo.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>

namespace platform {

namespace {

std::mutex g_commandLineMutex;
std::u16string g_commandLine;

// Copies text with a terminator and answers the units before it. A text that does not fit answers
// size itself, which success never does: with size 4, "abc" answers 3, while "abcd" leaves "abc"
// and answers 4 with the error set.
DWORD copyOut(const std::u16string& text, char16_t* buffer, DWORD size) {
    if (buffer == nullptr || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (text.size() >= size) {
        std::memcpy(buffer, text.data(), (size - 1) * sizeof(char16_t));
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::string(v) : std::string();
}

// XDG_DOCUMENTS_DIR="$HOME/Documents" from the user-dirs.dirs file.
std::string documentsFromUserDirs(const std::string& home) {
    std::string config = env("XDG_CONFIG_HOME");
    if (config.empty() || config[0] != '/') config = home + "/.config";
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // With home /home/u, the quoted value "$HOME/Docs" has lost its quotes above and becomes
        // /home/u/Docs here. A value that is still not absolute is skipped and the search goes on.
        if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
        if (!value.empty() && value[0] == '/') return value;
    }
    return {};
}

}  // namespace

void setCommandLine(int argc, const char* const* argv) {
    std::u16string line;
    for (int i = 0; i < argc; ++i) {
        if (i > 0) line += u' ';
        const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
        const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
        if (quote) line += u'"';
        line += toUtf16(arg);
        if (quote) line += u'"';
    }
    std::lock_guard lock(g_commandLineMutex);
    g_commandLine = std::move(line);
}

// The pointer refers to the stored string itself, not to a copy, so it holds until setCommandLine
// runs again.
const char16_t* GetCommandLineW() {
    std::lock_guard lock(g_commandLineMutex);
    return g_commandLine.c_str();
}

DWORD GetModuleFileNameW(HINSTANCE module, char16_t* buffer, DWORD size) {
    if (module != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    path[n] = 0;
    return copyOut(toUtf16(path), buffer, size);
}

// Cuts the path in place at its last separator: "/a/b" becomes "/a", "c:x" becomes "c:", and
// "/a/b/" loses just the final slash.
BOOL PathRemoveFileSpecW(char16_t* path) {
    if (path == nullptr || path[0] == 0) return FALSE;
    std::size_t len = 0;
    while (path[len] != 0) ++len;
    std::size_t cut = std::u16string::npos;
    for (std::size_t i = 0; i < len; ++i)
        if (path[i] == u'\\' || path[i] == u'/') cut = i;
    if (cut == std::u16string::npos) {
        // A bare name, or a drive such as "c:", loses everything after it.
        if (len >= 2 && path[1] == u':') {
            if (len == 2) return FALSE;
            path[2] = 0;
            return TRUE;
        }
        path[0] = 0;
        return TRUE;
    }
    // Keep the separator of a root: "/x" → "/", "c:\x" → "c:\".
    const bool root = cut == 0 || (cut == 2 && path[1] == u':');
    // For "c:\x" cut is 2 and end is 3, which keeps the backslash; for "c:\x\y" both are 4.
    const std::size_t end = root ? cut + 1 : cut;
    if (end >= len) return FALSE;
    path[end] = 0;
    return TRUE;
}

BOOL GetComputerNameW(char16_t* buffer, DWORD* size) {
    if (size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The zeroed array and the length one short of it keep host terminated even when the name is
    // cut.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    const std::u16string name = toUtf16(host);
    // The terminator needs a unit too: a name of 4 units needs *size to be at least 5. Past this
    // check copyOut cannot cut the name.
    if (buffer == nullptr || name.size() >= *size) {
        *size = static_cast<DWORD>(name.size() + 1);
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    copyOut(name, buffer, *size);
    *size = static_cast<DWORD>(name.size());
    return TRUE;
}

namespace {
// Zero means no override. Being atomic, both can be set while other threads query.
std::atomic<DWORD> g_processorCountForTest{0};
std::atomic<std::uint64_t> g_physicalMemoryForTest{0};
}  // namespace

void setProcessorCountForTest(DWORD count) { g_processorCountForTest = count; }
void setPhysicalMemoryForTest(std::uint64_t bytes) { g_physicalMemoryForTest = bytes; }

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status) {
    if (status == nullptr || status->dwLength != sizeof(MEMORYSTATUSEX)) return FALSE;
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) return FALSE;
    // The sysinfo memory fields count units of mem_unit bytes; a unit of 0 is taken as plain
    // bytes.
    const std::uint64_t unit = info.mem_unit != 0 ? info.mem_unit : 1;
    std::uint64_t total = static_cast<std::uint64_t>(info.totalram) * unit;
    std::uint64_t avail = static_cast<std::uint64_t>(info.freeram) * unit;
    if (const std::uint64_t forced = g_physicalMemoryForTest; forced != 0) {
        total = forced;
        // Available memory must not exceed the forced total, or the unsigned load formula below
        // would wrap.
        avail = std::min(avail, forced);
    }
    status->ullTotalPhys = total;
    status->ullAvailPhys = avail;
    // The used share in percent: with 16 GB in total and 4 GB available, 100 - 25 = 75.
    status->dwMemoryLoad = total != 0 ? static_cast<DWORD>(100 - avail * 100 / total) : 0;
    status->ullTotalPageFile = total + static_cast<std::uint64_t>(info.totalswap) * unit;
    status->ullAvailPageFile = avail + static_cast<std::uint64_t>(info.freeswap) * unit;
    status->ullTotalVirtual = status->ullTotalPageFile;
    status->ullAvailVirtual = status->ullAvailPageFile;
    status->ullAvailExtendedVirtual = 0;
    return TRUE;
}

void GetSystemInfo(SYSTEM_INFO* info) {
    if (info == nullptr) return;
    // Taken once, when the process first asks, as Windows answers the count
    // it took when the process started: the C library reads a system file
    // for it on every call (several microseconds), and callers ask per use.
    static const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf answers -1 when it cannot tell, which becomes 0 here. The override is applied after
    // the cached count, so it can be set or cleared at any time.
    info->dwNumberOfProcessors = n > 0 ? static_cast<DWORD>(n) : 0;
    if (const DWORD forced = g_processorCountForTest; forced != 0) info->dwNumberOfProcessors = forced;
    const long page = ::sysconf(_SC_PAGESIZE);
    info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
}

// Takes the first of the three variables that is not empty, cuts it at the territory, encoding or
// modifier and looks up the lowercase code. "de_DE.UTF-8" gives "de" and then 0x0407. The
// territory is dropped, so pt_BR and pt_PT both give 0x0416.
LANGID GetSystemDefaultLangID() {
    std::string locale = env("LC_ALL");
    if (locale.empty()) locale = env("LC_MESSAGES");
    if (locale.empty()) locale = env("LANG");
    std::string code;
    for (char c : locale) {
        if (c == '_' || c == '.' || c == '@' || c == '-') break;
        code += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (code.empty() || code == "c" || code == "posix") code = "en";
    struct Entry {
        const char* iso;
        WORD primary;
    };
    static constexpr Entry kTable[] = {
        {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05},
        {"da", 0x06}, {"de", 0x07}, {"el", 0x08}, {"en", 0x09}, {"es", 0x0A},
        {"fi", 0x0B}, {"fr", 0x0C}, {"he", 0x0D}, {"hu", 0x0E}, {"is", 0x0F},
        {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12}, {"nl", 0x13}, {"nb", 0x14},
        {"nn", 0x14}, {"no", 0x14}, {"pl", 0x15}, {"pt", 0x16}, {"ro", 0x18},
        {"ru", 0x19}, {"hr", 0x1A}, {"sk", 0x1B}, {"sq", 0x1C}, {"sv", 0x1D},
        {"th", 0x1E}, {"tr", 0x1F}, {"ur", 0x20}, {"id", 0x21}, {"uk", 0x22},
        {"be", 0x23}, {"sl", 0x24}, {"et", 0x25}, {"lv", 0x26}, {"lt", 0x27},
    };
    for (const Entry& e : kTable)
        if (code == e.iso) return static_cast<LANGID>((1u << 10) | e.primary);
    return 0;
}

HRESULT SHGetFolderPathW(HWND, int csidl, void*, DWORD, char16_t* path) {
    if (path == nullptr) return E_INVALIDARG;
    path[0] = 0;
    const std::string home = env("HOME");
    std::string folder;
    // The mask drops the flag bits above the folder number: 0x8005, CSIDL_PERSONAL with
    // CSIDL_FLAG_CREATE, is looked up as 5. This form does not act on that flag.
    switch (csidl & 0xFF) {
        case CSIDL_PERSONAL:
            folder = env("XDG_DOCUMENTS_DIR");
            if (folder.empty() || folder[0] != '/') {
                if (home.empty() || home[0] != '/') return E_FAIL;
                folder = documentsFromUserDirs(home);
                if (folder.empty()) folder = home + "/Documents";
            }
            break;
        case CSIDL_LOCAL_APPDATA:
            folder = env("XDG_DATA_HOME");
            if (folder.empty() || folder[0] != '/') {
                if (home.empty() || home[0] != '/') return E_FAIL;
                folder = home + "/.local/share";
            }
            break;
        case CSIDL_PROGRAM_FILES:
            folder = "/opt";
            break;
        default:
            return E_INVALIDARG;
    }
    const std::u16string wide = toUtf16(folder);
    // The limit includes the terminator, so 259 units is the longest path that passes.
    if (wide.size() >= MAX_PATH) return E_FAIL;
    copyOut(wide, path, MAX_PATH);
    return S_OK;
}

HRESULT SHGetFolderPathA(HWND owner, int csidl, void* token, DWORD flags, char* path) {
    if (path == nullptr) return E_INVALIDARG;
    path[0] = 0;
    char16_t wide[MAX_PATH];
    const HRESULT hr = SHGetFolderPathW(owner, csidl, token, flags, wide);
    if (hr != S_OK) return hr;
    const std::string utf8 = toUtf8(wide);
    // The length is checked again because UTF-8 can be longer: 200 two-byte letters pass the wide
    // limit but take 400 bytes.
    if (utf8.size() >= MAX_PATH) return E_FAIL;
    std::memcpy(path, utf8.c_str(), utf8.size() + 1);
    if ((csidl & CSIDL_FLAG_CREATE) != 0) {
        std::error_code ec;
        std::filesystem::create_directories(utf8, ec);
    }
    return S_OK;
}

// Unlike GetComputerNameW, *size counts the terminator on success too: a name of 4 bytes needs 5
// and reports 5.
BOOL GetUserNameA(char* buffer, DWORD* size) {
    if (size == nullptr) return FALSE;
    std::string name = env("USER");
    if (name.empty())
        if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_name != nullptr) name = pw->pw_name;
    if (name.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    if (buffer == nullptr || name.size() + 1 > *size) {
        *size = static_cast<DWORD>(name.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *size = static_cast<DWORD>(name.size() + 1);
    return TRUE;
}

// A buffer that is too small is left untouched, so with a buffer given, a result of size or more
// means nothing was copied: a 4-byte value answers 5 for size 4 and 4 for size 5. An empty value
// that fits also answers 0, but leaves the last error alone.
DWORD GetEnvironmentVariableA(const char* name, char* buffer, DWORD size) {
    const char* value = name != nullptr ? std::getenv(name) : nullptr;
    if (value == nullptr) {
        SetLastError(203);  // ERROR_ENVVAR_NOT_FOUND
        return 0;
    }
    const std::size_t len = std::strlen(value);
    if (buffer == nullptr || len >= size) return static_cast<DWORD>(len + 1);
    std::memcpy(buffer, value, len + 1);
    return static_cast<DWORD>(len);
}

// Follows the length rule of GetEnvironmentVariableA, with size and buffer in the other order.
DWORD GetCurrentDirectoryA(DWORD size, char* buffer) {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    const std::size_t len = std::strlen(cwd);
    if (buffer == nullptr || len >= size) return static_cast<DWORD>(len + 1);
    std::memcpy(buffer, cwd, len + 1);
    return static_cast<DWORD>(len);
}

void OutputDebugStringW(const char16_t* text) {
    if (text == nullptr) return;
    const std::string utf8 = toUtf8(text);
    std::fputs(utf8.c_str(), stderr);
}

std::u16string toUtf16(std::string_view utf8) {
    if (utf8.empty()) return {};
    // The first call has no output buffer and just measures; the second fills a string of that
    // size. A result of 0 or less gives an empty string.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                      nullptr, 0);
    std::u16string out(static_cast<std::size_t>(n > 0 ? n : 0), u'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string toUtf8(std::u16string_view utf16) {
    if (utf16.empty()) return {};
    // ASCII text (every path the engine builds) is its own UTF-8.
    {
        std::string ascii(utf16.size(), '\0');
        std::size_t i = 0;
        for (; i < utf16.size() && utf16[i] < 0x80; ++i) ascii[i] = static_cast<char>(utf16[i]);
        // The index gets here only if every unit was below 0x80. One other unit abandons the copy,
        // and the whole text goes through the converter.
        if (i == utf16.size()) return ascii;
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(),
                            n, nullptr, nullptr);
    return out;
}

}  // namespace platform
