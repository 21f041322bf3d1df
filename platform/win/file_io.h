// The Win32 file API in the shape the engine calls it, over POSIX.
//
// Paths. The engine speaks Windows paths; the Linux file system is reached
// through two spellings of them, both accepted everywhere here:
//   - rooted paths: "/home/me/x" or "\home\me\x" (the form the other platform
//     calls such as GetModuleFileNameW and SHGetFolderPathW answer, and the one
//     answered here by GetCurrentDirectoryW, GetTempPathW, GetFullPathNameW);
//   - drive paths on the root drive: "C:\home\me\x" is "/home/me/x". The root
//     drive is the only drive letter that exists; every other letter and every
//     network path ("\\server\share\...") names nothing.
// Relative paths are taken against the process's current directory.
// Backslashes and slashes are both separators; they are turned into '/' here
// and nowhere else.
//
// Names ignore case, as on Windows, because the engine lower-cases the names it
// registers: every existing component of a path is matched against the real
// directory entries without regard to case (ASCII, Latin-1 and Cyrillic
// letters), so a file is always opened by its real on-disk path. An exact
// match wins over a match that differs in case. Components that do not exist
// keep the spelling given (that is the name a new file or folder gets).
//
// What Linux has no counterpart for: sharing modes are accepted and not
// enforced; attributes other than read-only, hidden (a leading '.') and
// directory are reported as archive for files and ignored when set; creation
// time is the last-write time; device control (eject, load, lock) fails with
// ERROR_NOT_SUPPORTED.
#pragma once

#include "platform/win/clock.h"
#include "platform/win/handles.h"
#include "platform/win/win_types.h"

#include <cstdint>
#include <string>

namespace platform {

// ---- handles, access, sharing, dispositions, flags --------------------------

// The invalid value CreateFileW answers on failure. Never pass it to
// CloseHandle: close file handles only when they are valid.
inline const HANDLE INVALID_HANDLE_VALUE =
    reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_LIST_DIRECTORY = 0x0001;
constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x0100;

constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x0001;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x0002;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x0004;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x0010;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x0020;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x0080;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x0100;
constexpr DWORD FILE_ATTRIBUTE_COMPRESSED = 0x0800;
constexpr DWORD FILE_ATTRIBUTE_ENCRYPTED = 0x4000;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;

constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_IO_INCOMPLETE = 996;
constexpr DWORD ERROR_IO_PENDING = 997;

// Every ReadFile and WriteFile on a file is reported here when an observer
// is set: the direction, the bytes asked for and the calling thread. Tests
// use it to see how work is split and where it runs.
using FileIoObserver = void (*)(bool write, DWORD bytes, DWORD threadId);
void setFileIoObserver(FileIoObserver observer);

// ---- times -------------------------------------------------------------------

// 100-nanosecond intervals since 1601-01-01 UTC.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

inline std::uint64_t fileTimeValue(const FILETIME& t) {
    return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
}
inline FILETIME makeFileTime(std::uint64_t value) {
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

// UTC file time ↔ calendar time, and UTC ↔ the local time zone. Years 1601 to
// 30827, as Windows; FALSE with ERROR_INVALID_PARAMETER outside that.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime);
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc);

// ---- opening, reading, writing -------------------------------------------------

struct OVERLAPPED {
    std::uintptr_t Internal = 0;
    std::uintptr_t InternalHigh = 0;
    DWORD Offset = 0;
    DWORD OffsetHigh = 0;
    HANDLE hEvent = nullptr;
};

// Files open with access GENERIC_READ and/or GENERIC_WRITE; a directory opens
// only with FILE_FLAG_BACKUP_SEMANTICS (for times and change notifications).
// Errors: ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_FILE_EXISTS
// (CREATE_NEW), ERROR_ACCESS_DENIED, ERROR_INVALID_PARAMETER.
HANDLE CreateFileW(const char16_t* path, DWORD access, DWORD share, void* security,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile);
// The 8-bit form: the path is in the current ANSI code page (GetACP).
HANDLE CreateFileA(const char* path, DWORD access, DWORD share, void* security,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile);

// Reads until `toRead` bytes arrived or the file ended; *read receives the
// count (0 at the end of the file, which is success). Overlapped requests are
// not supported (the overlapped pointer must be null).
BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written,
               OVERLAPPED* overlapped);

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition,
                      DWORD moveMethod);
// 32-bit form: the high half of the distance in *distanceHigh (or the distance
// sign-extended when null); INVALID_SET_FILE_POINTER with an error on failure.
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod);
// Low 32 bits of the size, the high ones in *sizeHigh when given;
// INVALID_FILE_SIZE with an error on failure.
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
};
// Attributes, times, size and identity of an open file in one query.
BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info);
BOOL FlushFileBuffers(HANDLE file);
// Ends the file at the current position (cutting or extending it).
BOOL SetEndOfFile(HANDLE file);
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);
// A null time is left unchanged. Setting the creation time sets the last-write
// time (they are one time here).
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess,
                 const FILETIME* lastWrite);

// Always FALSE with ERROR_NOT_SUPPORTED: media commands are not sent here.
BOOL DeviceIoControl(HANDLE device, DWORD controlCode, void* in, DWORD inSize, void* out,
                     DWORD outSize, DWORD* returned, OVERLAPPED* overlapped);

// ---- files and folders by path ----------------------------------------------

DWORD GetFileAttributesW(const char16_t* path);
DWORD GetFileAttributesA(const char* path);
// Only FILE_ATTRIBUTE_READONLY has an effect (it removes the write
// permissions; its absence restores the owner's).
BOOL SetFileAttributesW(const char16_t* path, DWORD attributes);

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 };
struct WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
};
BOOL GetFileAttributesExW(const char16_t* path, GET_FILEEX_INFO_LEVELS level, void* info);

BOOL DeleteFileW(const char16_t* path);
BOOL DeleteFileA(const char* path);
BOOL CreateDirectoryW(const char16_t* path, void* security);
BOOL CreateDirectoryA(const char* path, void* security);
BOOL RemoveDirectoryW(const char16_t* path);
// Copies the bytes and the permissions; with failIfExists an existing target
// gives ERROR_FILE_EXISTS.
BOOL CopyFileW(const char16_t* source, const char16_t* target, BOOL failIfExists);
// MoveFileW replaces nothing; a move to another file system copies the file.
BOOL MoveFileW(const char16_t* source, const char16_t* target);
BOOL MoveFileExW(const char16_t* source, const char16_t* target, DWORD flags);

// ---- folders, drives, space ------------------------------------------------------

// The current directory as a rooted path ("/home/me"), without a trailing
// separator. Answers the units written, or the units needed (terminator
// included) when the buffer is too small, 0 on failure.
DWORD GetCurrentDirectoryW(DWORD size, char16_t* buffer);
BOOL SetCurrentDirectoryW(const char16_t* path);
// The folder for temporary files ($TMPDIR, else "/tmp") with a trailing '/'.
DWORD GetTempPathW(DWORD size, char16_t* buffer);
// The absolute rooted form ("/a/b") of a path, "." and ".." resolved
// lexically; the bare root drive ("C:") gives the current directory.
// *filePart (when given) points at the last component.
DWORD GetFullPathNameW(const char16_t* path, DWORD size, char16_t* buffer, char16_t** filePart);

// The letter of the drive that stands for the Linux root.
constexpr char16_t kRootDriveLetter = u'C';

constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;
constexpr UINT DRIVE_RAMDISK = 6;

// Bit n set for each drive letter 'A' + n that exists: only the root drive.
DWORD GetLogicalDrives();
// DRIVE_FIXED for the root drive ("C:\" or "/"), DRIVE_NO_ROOT_DIR otherwise.
UINT GetDriveTypeW(const char16_t* root);
// The file system holding the root path; counts above 32 bits are capped.
BOOL GetDiskFreeSpaceW(const char16_t* root, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                       DWORD* freeClusters, DWORD* totalClusters);

// ---- change notifications -------------------------------------------------------

// Filters; only the kinds of change named here are reported.
constexpr DWORD FILE_NOTIFY_CHANGE_FILE_NAME = 0x001;
constexpr DWORD FILE_NOTIFY_CHANGE_DIR_NAME = 0x002;
constexpr DWORD FILE_NOTIFY_CHANGE_ATTRIBUTES = 0x004;
constexpr DWORD FILE_NOTIFY_CHANGE_SIZE = 0x008;
constexpr DWORD FILE_NOTIFY_CHANGE_LAST_WRITE = 0x010;

constexpr DWORD FILE_ACTION_ADDED = 1;
constexpr DWORD FILE_ACTION_REMOVED = 2;
constexpr DWORD FILE_ACTION_MODIFIED = 3;
constexpr DWORD FILE_ACTION_RENAMED_OLD_NAME = 4;
constexpr DWORD FILE_ACTION_RENAMED_NEW_NAME = 5;

// One change record; records follow each other at NextEntryOffset (0 ends
// the list), each aligned to 4 bytes. FileName holds FileNameLength bytes of
// UTF-16, the path relative to the watched folder with '\\' separators, not
// terminated.
struct FILE_NOTIFY_INFORMATION {
    DWORD NextEntryOffset;
    DWORD Action;
    DWORD FileNameLength;
    char16_t FileName[1];
};

// Watches a folder opened with FILE_LIST_DIRECTORY and
// FILE_FLAG_BACKUP_SEMANTICS (inotify underneath; with watchSubtree every
// folder below, including folders made later). With an OVERLAPPED record the
// call only queues the request and GetOverlappedResult completes it; without
// one it waits for the next changes. Changes that do not fit the buffer wait
// for the next request. The event of the OVERLAPPED record is not used.
BOOL ReadDirectoryChangesW(HANDLE directory, void* buffer, DWORD length, BOOL watchSubtree,
                           DWORD filter, DWORD* returned, OVERLAPPED* overlapped,
                           void* completionRoutine);
// Completes the queued request when changes arrived (TRUE and the bytes
// written); otherwise FALSE with ERROR_IO_INCOMPLETE, or waits when `wait`.
BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait);

// ---- the path convention itself ---------------------------------------------------

// The real on-disk path of a Windows-shaped path (see the top of this file).
// False, with ERROR_PATH_NOT_FOUND set, when the path names nothing on this
// system (another drive letter, a network path, an empty path). A path that
// does not exist still converts: its missing components keep their spelling.
bool resolveOnDisk(const char16_t* path, std::string& out);
// The same for 8-bit text in the current ANSI code page.
bool resolveOnDiskA(const char* path, std::string& out);

}  // namespace platform
