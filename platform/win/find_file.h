// Directory enumeration in the shape of FindFirstFileW / FindNextFileW.
//
// A pattern is a folder (found ignoring case, as every path of the file
// stand-ins, see file_io.h) and a last component that may hold the wildcards
// '*' (any run) and '?' (any one character); the component is matched ignoring
// case, and "*.*" matches every name, as on Windows. The entries "." and ".."
// are listed for every folder but the root. The folder is read whole when the
// search starts; entries come in a fixed order ("." and "..", then by name
// ignoring case), so two runs over the same folder agree.
#pragma once

#include "platform/win/file_io.h"

namespace platform {

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    char16_t cFileName[260];
    char16_t cAlternateFileName[14];
};

// The 8-bit form: names in the current ANSI code page (GetACP); characters it
// lacks become '?'.
struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    char cFileName[260];
    char cAlternateFileName[14];
};

// The first matching entry, or INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND
// (nothing matched) or ERROR_PATH_NOT_FOUND (no such folder).
HANDLE FindFirstFileW(const char16_t* pattern, WIN32_FIND_DATAW* data);
HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* data);
// The next entry; FALSE with ERROR_NO_MORE_FILES after the last.
BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* data);
BOOL FindNextFileA(HANDLE search, WIN32_FIND_DATAA* data);
BOOL FindClose(HANDLE search);

}  // namespace platform
