// System information and shell folders in the shape of the Win32 calls the
// engine makes: the command line, the executable's path, the computer name,
// the processor count, the system language and the standard folders.
#pragma once

#include "platform/win/win_types.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

using LANGID = WORD;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
struct HWND__;
using HWND = HWND__*;

constexpr DWORD MAX_PATH = 260;
constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;

// The process command line rebuilt from argv (UTF-8 → UTF-16): arguments
// joined by one blank, each holding a blank, a tab or nothing put in double
// quotes. The entry point records argv once, before anything reads it.
void setCommandLine(int argc, const char* const* argv);
const char16_t* GetCommandLineW();

// Full path of the running executable (module must be null). Answers the
// units copied without terminator; when the buffer is too small the text is
// cut, terminated, the size is answered and ERROR_INSUFFICIENT_BUFFER set.
DWORD GetModuleFileNameW(HINSTANCE module, char16_t* buffer, DWORD size);

// Removes the last path element and its separator ('\\' or '/'); a root keeps
// its separator. TRUE when something was removed.
BOOL PathRemoveFileSpecW(char16_t* path);

// The host name. *size holds the buffer's units on entry; on success the
// name's length, on overflow the units needed (ERROR_BUFFER_OVERFLOW).
BOOL GetComputerNameW(char16_t* buffer, DWORD* size);

struct SYSTEM_INFO {
    DWORD dwNumberOfProcessors;
    DWORD dwPageSize;
};
void GetSystemInfo(SYSTEM_INFO* info);
// Test hook: GetSystemInfo answers this processor count (0: the machine's).
void setProcessorCountForTest(DWORD count);

// Physical memory: total = sysinfo's totalram x mem_unit, available likewise
// from freeram. dwLength must be the structure's size (FALSE otherwise).
struct MEMORYSTATUSEX {
    DWORD dwLength;
    DWORD dwMemoryLoad;
    std::uint64_t ullTotalPhys;
    std::uint64_t ullAvailPhys;
    std::uint64_t ullTotalPageFile;
    std::uint64_t ullAvailPageFile;
    std::uint64_t ullTotalVirtual;
    std::uint64_t ullAvailVirtual;
    std::uint64_t ullAvailExtendedVirtual;
};
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status);
// Test hook: the total physical memory answered from now on (0: the machine's).
void setPhysicalMemoryForTest(std::uint64_t bytes);

// The language of the user's locale (LC_ALL, LC_MESSAGES, LANG) as a Windows
// language id with the default sub-language; English for the C locale, 0
// (neutral) for a language Windows has no id for here.
LANGID GetSystemDefaultLangID();
constexpr WORD PRIMARYLANGID(LANGID id) { return static_cast<WORD>(id & 0x3FF); }

// Shell folders, from the XDG base and user directories:
// CSIDL_PERSONAL: XDG_DOCUMENTS_DIR, else user-dirs.dirs, else $HOME/Documents;
// CSIDL_LOCAL_APPDATA: XDG_DATA_HOME, else $HOME/.local/share;
// CSIDL_PROGRAM_FILES: "/opt".
// E_FAIL when the folder cannot be told (no HOME); the path is then empty.
constexpr int CSIDL_PERSONAL = 5;
constexpr int CSIDL_LOCAL_APPDATA = 28;
constexpr int CSIDL_PROGRAM_FILES = 38;
HRESULT SHGetFolderPathW(HWND owner, int csidl, void* token, DWORD flags, char16_t* path);
// With CSIDL_FLAG_CREATE in `csidl` the folder is created when missing.
constexpr int CSIDL_FLAG_CREATE = 0x8000;
// The 8-bit form (UTF-8, as GetCurrentDirectoryA); `path` holds MAX_PATH bytes.
HRESULT SHGetFolderPathA(HWND owner, int csidl, void* token, DWORD flags, char* path);

// The login name (USER, else the password entry of the process's user).
// `size` in: the buffer's size; out: the characters written with the
// terminator, or the size needed when FALSE.
BOOL GetUserNameA(char* buffer, DWORD* size);
// The variable's value; answers its length, or the size needed (terminator
// included) when the buffer is too small, 0 when there is no such variable.
DWORD GetEnvironmentVariableA(const char* name, char* buffer, DWORD size);

// The current directory as 8-bit (UTF-8) text; answers the length, or the
// size needed (terminator included) when the buffer is too small, 0 on error.
DWORD GetCurrentDirectoryA(DWORD size, char* buffer);

// Debugger output: there is no debugger channel here, so the text goes to
// standard error.
void OutputDebugStringW(const char16_t* text);

// UTF-16 ↔ UTF-8 for file names and texts that leave the program.
std::u16string toUtf16(std::string_view utf8);
std::string toUtf8(std::u16string_view utf16);

}  // namespace platform
