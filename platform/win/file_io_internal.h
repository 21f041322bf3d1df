// Pieces shared by the file stand-ins (file_io*.cpp, find_file.cpp); not for
// the engine.
#pragma once

#include "platform/win/file_io.h"

#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace platform::fileio {

// The absolute POSIX spelling of a Windows-shaped path, "." and ".."
// resolved lexically; false when the path names nothing here.
bool absolutePosix(std::u16string_view path, std::string& out);

// How the look-up treats the last component of a path, and what it saw of
// it. A name the folder's cached listing gives is normally confirmed with an
// lstat; a caller about to open the path may let the open confirm it instead
// (`trustListing`) and must then ask again without trust when the open finds
// nothing, so a stale listing is read afresh as before. When the look-up did
// lstat exactly the path it answers, `statted` is set and `st` holds it, so a
// caller that needs the same facts does not ask the file system twice.
struct LastComponent {
    bool trustListing = false;
    bool unconfirmed = false;  // the answer's last name is the listing's, unchecked
    bool statted = false;
    struct stat st {};
};

// The real path of an absolute POSIX path: every existing component matched
// ignoring case (an exact match first), the rest kept as given.
std::string matchCase(const std::string& absolute, LastComponent* last = nullptr);

// Both steps; sets ERROR_PATH_NOT_FOUND when the path names nothing here.
bool resolve(const char16_t* path, std::string& out, LastComponent* last = nullptr);

// A name folded for comparison ignoring case (UTF-8 in and out).
std::string foldName(std::string_view utf8);

// The last component of a POSIX path (empty for the root).
std::string_view baseName(std::string_view path);

// Win32 attributes of a file system object with that bare name.
DWORD attributesOf(const struct stat& st, std::string_view name);
FILETIME toFileTime(const struct timespec& t);
struct timespec toTimespec(const FILETIME& t);

// Attributes, times and size of a file system object into any of the Win32
// records that share those field names.
template <class Info>
void fillFromStat(Info& info, const struct stat& st, std::string_view name) {
    info.dwFileAttributes = attributesOf(st, name);
    info.ftCreationTime = toFileTime(st.st_mtim);
    info.ftLastAccessTime = toFileTime(st.st_atim);
    info.ftLastWriteTime = toFileTime(st.st_mtim);
    const std::uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
    info.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    info.nFileSizeLow = static_cast<DWORD>(size);
}

// Resolves the path and reads what it names (following a final symbolic
// link unless `follow` is false); false with the last error set otherwise.
bool statResolved(const char16_t* path, std::string& real, struct stat& st, bool follow = true);

std::u16string fromAnsi(const char* text);

// The 8-bit forms: the path in the current ANSI code page, converted, then
// the 16-bit call; a null path fails with ERROR_PATH_NOT_FOUND.
template <class R, class F>
R callWide(const char* path, R failure, F&& call) {
    if (path == nullptr) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return failure;
    }
    const std::u16string wide = fromAnsi(path);
    return call(wide.c_str());
}

// Sets the last error from errno; `path` tells a missing file from a missing
// folder when errno is ENOENT.
void setErrorFromErrno(int error, const std::string& path = {});

// State of a directory handle that watches for changes (file_io_watch.cpp).
struct WatchState;
void destroyWatch(WatchState* watch);

// What a HANDLE from CreateFileW points at.
class FileObject final : public KernelObject {
public:
    FileObject(int fd, bool directory, std::string path)
        : fd_(fd), directory_(directory), path_(std::move(path)) {}
    ~FileObject() override;
    bool wait(DWORD) override { return true; }

    int fd() const { return fd_; }
    bool isDirectory() const { return directory_; }
    const std::string& path() const { return path_; }
    WatchState*& watch() { return watch_; }

private:
    int fd_;
    bool directory_;
    std::string path_;
    WatchState* watch_ = nullptr;
};

// The file object of a handle, or null (ERROR_INVALID_HANDLE set) when the
// handle is not an open file.
FileObject* fileOf(HANDLE handle);

constexpr DWORD kErrorInvalidHandle = 6;
constexpr DWORD kErrorNotSameDevice = 17;

}  // namespace platform::fileio
