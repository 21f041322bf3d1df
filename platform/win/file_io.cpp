// File handles, attributes, folders and drives over POSIX.
#include "platform/win/file_io_internal.h"

#include "platform/win/system.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <typeinfo>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

namespace fileio {

// The object owns its descriptor and closes it here; a negative value means there is none to
// close. The watch is ended first, while the descriptor is still open.
FileObject::~FileObject() {
    destroyWatch(watch_);
    if (fd_ >= 0) ::close(fd_);
}

// The handle functions start here. A null result comes with the last error already set, so they
// simply return FALSE. Looking at the type reads the object itself, so the handle must point to a
// live one.
FileObject* fileOf(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        SetLastError(kErrorInvalidHandle);
        return nullptr;
    }
    // The class is final: its objects are exactly those of its type, which
    // is told without a cast's walk of the class tree.
    auto* file = typeid(*handle) == typeid(FileObject) ? static_cast<FileObject*>(handle) : nullptr;
    if (file == nullptr) SetLastError(kErrorInvalidHandle);
    return file;
}

namespace {

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochDifference = 116444736000000000LL;

}  // namespace

// A path without a slash comes back whole, and one that ends in a slash gives an empty name.
std::string_view baseName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Read-only is judged by the owner's write bit alone, whoever runs the program, and is not
// reported for folders. A leading dot makes a name hidden, except for "." (ruled out by its size)
// and "..".
DWORD attributesOf(const struct stat& st, std::string_view name) {
    DWORD a = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if (!S_ISDIR(st.st_mode) && (st.st_mode & S_IWUSR) == 0) a |= FILE_ATTRIBUTE_READONLY;
    if (name.size() > 1 && name[0] == '.' && name != "..") a |= FILE_ATTRIBUTE_HIDDEN;
    return a;
}

// Second 0 of 1970 becomes 116444736000000000. Nanoseconds are cut to whole 100 ns steps, so 250
// ns count as 2, and times before 1601 become 0 because a FILETIME has no sign.
FILETIME toFileTime(const struct timespec& t) {
    const std::int64_t v = static_cast<std::int64_t>(t.tv_sec) * 10000000 + t.tv_nsec / 100 + kEpochDifference;
    return makeFileTime(v < 0 ? 0 : static_cast<std::uint64_t>(v));
}

// Gives both the resolved path and its status. With follow false, a symbolic link is described
// itself instead of its target, which deleting and moving depend on.
bool statResolved(const char16_t* path, std::string& real, struct stat& st, bool follow) {
    LastComponent last;
    if (!resolve(path, real, &last)) return false;
    // The look-up's own lstat of the answer serves unless a link is to be followed.
    if (last.statted && (!follow || !S_ISLNK(last.st.st_mode))) {
        st = last.st;
        return true;
    }
    if ((follow ? ::stat(real.c_str(), &st) : ::lstat(real.c_str(), &st)) != 0) {
        setErrorFromErrno(errno, real);
        return false;
    }
    return true;
}

struct timespec toTimespec(const FILETIME& t) {
    const std::int64_t v = static_cast<std::int64_t>(fileTimeValue(t)) - kEpochDifference;
    std::int64_t sec = v / 10000000;
    std::int64_t rem = v % 10000000;
    // Division rounds toward zero, so a time before 1970 can leave a negative remainder, but
    // tv_nsec must not be negative. For v = -1 the second becomes -1 and the remainder 9999999,
    // which gives 999999900 ns.
    if (rem < 0) {
        rem += 10000000;
        --sec;
    }
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(sec);
    ts.tv_nsec = static_cast<long>(rem * 100);
    return ts;
}

}  // namespace fileio

using fileio::FileObject;
using fileio::fileOf;
using fileio::resolve;
using fileio::setErrorFromErrno;
using fileio::statResolved;

// ---- times ---------------------------------------------------------------------

namespace {

// 86400 seconds of 10,000,000 steps of 100 ns each.
constexpr std::uint64_t kTicksPerDay = 864000000000ULL;

// Days since 1601-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so January and February belong to the year before and the
    // leap day falls at the very end, where it shifts no other month.
    y -= m <= 2;
    // The calendar repeats every 400 years, or 146097 days. The adjustment by 399 rounds down for
    // negative years too, so yoe stays within 0..399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // (153 * month + 2) / 5 gives the days before a month counted from March: 0 for March, 31 for
    // April, 61 for May.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 1970-01-01 itself era is 4
    // and doe 135080, so the sum is 584388 + 135080 - 719468 = 0.
    const std::int64_t days1970 = era * 146097 + static_cast<std::int64_t>(doe) - 719468;
    return days1970 + 134774;  // 1601-01-01 is 134774 days before 1970-01-01
}

// The inverse of daysFromCivil, with the same 400-year eras and the same years that start in
// March.
void civilFromDays(std::int64_t days1601, std::int64_t& y, unsigned& m, unsigned& d) {
    const std::int64_t z = days1601 - 134774 + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // The corrections take the leap days out of doe, so that dividing by 365 gives the right year
    // even on the last day of a leap year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // Months 10 and 11 counted from March are January and February, which already belong to the
    // next civil year; hence the 1 added to y when m <= 2.
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Needs m in 1..12, as it indexes the table directly; SystemTimeToFileTime tests the month before
// it calls this.
unsigned daysInMonth(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Offset of local time from UTC, in seconds, at a UTC instant.
std::int64_t utcOffsetAt(std::int64_t unixSeconds) {
    const time_t t = static_cast<time_t>(unixSeconds);
    struct tm local;
    // When the local time cannot be worked out, the offset is 0, so local time is then treated as
    // UTC.
    if (::localtime_r(&t, &local) == nullptr) return 0;
    // The offset is positive east of Greenwich and includes daylight saving as it applies at that
    // instant: two hours ahead of UTC gives 7200.
    return local.tm_gmtoff;
}

// The largest value that still fits a signed 64-bit number; FileTimeToSystemTime refuses anything
// above it.
constexpr std::uint64_t kMaxFileTime = 0x7FFFFFFFFFFFFFFFULL;

}  // namespace

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) {
    if (fileTime == nullptr || systemTime == nullptr || fileTimeValue(*fileTime) > kMaxFileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::uint64_t v = fileTimeValue(*fileTime);
    const auto days = static_cast<std::int64_t>(v / kTicksPerDay);
    const std::uint64_t inDay = v % kTicksPerDay;
    std::int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    systemTime->wYear = static_cast<WORD>(y);
    systemTime->wMonth = static_cast<WORD>(m);
    systemTime->wDay = static_cast<WORD>(d);
    systemTime->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
    // The hour needs no remainder because inDay is less than one day. With inDay = 452967890000
    // the four divisions give 12 hours, 34 minutes, 56 seconds and 789 milliseconds.
    systemTime->wHour = static_cast<WORD>(inDay / 36000000000ULL);
    systemTime->wMinute = static_cast<WORD>(inDay / 600000000ULL % 60);
    systemTime->wSecond = static_cast<WORD>(inDay / 10000000ULL % 60);
    systemTime->wMilliseconds = static_cast<WORD>(inDay / 10000ULL % 1000);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* fileTime) {
    // The order of the tests matters: the month must be known to be 1..12 before daysInMonth uses
    // it. The lower limit of 1601 keeps the day count from going negative, which the unsigned
    // arithmetic below relies on. wDayOfWeek is not looked at.
    if (st == nullptr || fileTime == nullptr || st->wYear < 1601 || st->wYear > 30827 ||
        st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
        st->wDay > daysInMonth(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 ||
        st->wSecond > 59 || st->wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::int64_t days = daysFromCivil(st->wYear, st->wMonth, st->wDay);
    const std::uint64_t v = static_cast<std::uint64_t>(days) * kTicksPerDay +
                            st->wHour * 36000000000ULL + st->wMinute * 600000000ULL +
                            st->wSecond * 10000000ULL + st->wMilliseconds * 10000ULL;
    *fileTime = makeFileTime(v);
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
    if (utc == nullptr || local == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto v = static_cast<std::int64_t>(fileTimeValue(*utc));
    // The offset is taken at the converted instant, not at the present moment, so a summer time
    // stamp keeps its summer offset when it is converted in winter.
    const std::int64_t offset = utcOffsetAt((v - fileio::kEpochDifference) / 10000000);
    const std::int64_t r = v + offset * 10000000;
    if (r < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *local = makeFileTime(static_cast<std::uint64_t>(r));
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc) {
    if (local == nullptr || utc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto v = static_cast<std::int64_t>(fileTimeValue(*local));
    const std::int64_t asUnix = (v - fileio::kEpochDifference) / 10000000;
    // The offset that applies at the UTC instant the local time stands for.
    std::int64_t offset = utcOffsetAt(asUnix);
    // The first offset treats the local time as if it were UTC, which can fall on the wrong side
    // of a clock change. Say the offset goes from 2 to 3 hours at 01:00 UTC: local 02:30 first
    // finds 3 hours, the corrected instant 23:30 of the day before finds 2, and the result is
    // 00:30 UTC.
    offset = utcOffsetAt(asUnix - offset);
    const std::int64_t r = v - offset * 10000000;
    if (r < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *utc = makeFileTime(static_cast<std::uint64_t>(r));
    return TRUE;
}

// ---- opening, reading, writing -------------------------------------------------

namespace {
std::atomic<FileIoObserver> g_observer{nullptr};

// Files up to this size gain nothing from a read-ahead hint.
constexpr off_t kSmallFileBytes = 64 * 1024;

void observe(bool write, DWORD bytes) {
    // The pointer is loaded once into a local, so an observer removed by another thread between
    // the test and the call cannot leave a null call. A call already begun may still reach the old
    // observer after setFileIoObserver has returned.
    if (FileIoObserver o = g_observer.load(std::memory_order_relaxed)) o(write, bytes, GetCurrentThreadId());
}
}  // namespace

// Null turns the reports off.
void setFileIoObserver(FileIoObserver observer) { g_observer.store(observer); }

// The share mode, the security attributes and the template handle are ignored. Failure gives
// INVALID_HANDLE_VALUE, not null, with the last error set; on success the last error is written
// too, since it tells whether the file was there before.
HANDLE CreateFileW(const char16_t* path, DWORD access, DWORD, void*, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE) {
    std::string real;
    // The common case, an existing file opened for reading, goes straight to
    // open(): the descriptor tells whether it is a folder, and the open
    // itself confirms the name the folder's cached listing gives (a miss
    // looks the name up again with a fresh listing and opens once more).
    if (disposition == OPEN_EXISTING && (access & GENERIC_WRITE) == 0 &&
        (flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) == 0) {
        fileio::LastComponent last;
        last.trustListing = true;
        if (!resolve(path, real, &last)) return INVALID_HANDLE_VALUE;
        int fd;
        // Runs at most twice: a second attempt is made only when the file was not found and its
        // name came from an unconfirmed listing, and the loop step then clears the flag.
        for (bool unconfirmed = last.unconfirmed;; unconfirmed = false) {
            do {
                fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
            } while (fd < 0 && errno == EINTR);
            if (fd >= 0 || errno != ENOENT || !unconfirmed) break;
            if (!resolve(path, real)) return INVALID_HANDLE_VALUE;
        }
        if (fd < 0) {
            setErrorFromErrno(errno, real);
            return INVALID_HANDLE_VALUE;
        }
        struct stat st;
        // open() for reading succeeds on a folder too, so only the descriptor's status tells them
        // apart. The descriptor has to be closed here because no FileObject owns it yet.
        if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            ::close(fd);
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        // The hint widens the read-ahead; a small file is read whole by the
        // first read anyway, so it is not worth its system call there.
        if ((flagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN) && st.st_size > kSmallFileBytes)
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        SetLastError(ERROR_SUCCESS);
        return new FileObject(fd, false, std::move(real));
    }

    // Everything else comes this way: opening for writing, each disposition that may create or
    // truncate, and opening with backup semantics.
    if (!resolve(path, real)) return INVALID_HANDLE_VALUE;
    struct stat st;
    // Must be known before the open, which may itself create the file; the final
    // ERROR_ALREADY_EXISTS depends on it.
    const bool existed = ::stat(real.c_str(), &st) == 0;
    if (existed && S_ISDIR(st.st_mode)) {
        // A folder opens only with backup semantics and a disposition that neither insists on a
        // new file nor truncates. Its descriptor is read-only whatever access was asked for.
        if ((flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) == 0 || disposition == CREATE_NEW ||
            disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        const int fd = ::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            setErrorFromErrno(errno, real);
            return INVALID_HANDLE_VALUE;
        }
        SetLastError(ERROR_SUCCESS);
        return new FileObject(fd, true, real);
    }

    int flags = O_CLOEXEC;
    const bool read = (access & GENERIC_READ) != 0;
    const bool write = (access & GENERIC_WRITE) != 0;
    // With neither read nor write access requested, the file is opened for reading, as open() has
    // no mode for "no access".
    flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    switch (disposition) {
        // O_EXCL makes the existence test and the creation one step, so a file that appears after
        // the stat above is still refused, with EEXIST.
        case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
        case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
        case OPEN_EXISTING: break;
        case OPEN_ALWAYS: flags |= O_CREAT; break;
        case TRUNCATE_EXISTING:
            if (!write) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return INVALID_HANDLE_VALUE;
            }
            flags |= O_TRUNC;
            break;
        default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
    // Windows refuses to replace a read-only file.
    if (existed && write && (st.st_mode & S_IWUSR) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // The mode counts only when the open creates the file, and the process's umask still applies
    // to it. A new file with mode 0444 can be written through this descriptor all the same.
    const mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    int fd;
    do {
        fd = ::open(real.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == EEXIST)
            SetLastError(ERROR_FILE_EXISTS);
        else
            setErrorFromErrno(errno, real);
        return INVALID_HANDLE_VALUE;
    }
    if (flagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // As Windows: opening an existing file with CREATE_ALWAYS or OPEN_ALWAYS
    // succeeds and says so.
    SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    return new FileObject(fd, false, std::move(real));
}

HANDLE CreateFileA(const char* path, DWORD access, DWORD share, void* security, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE templateFile) {
    return fileio::callWide(path, INVALID_HANDLE_VALUE, [&](const char16_t* w) {
        return CreateFileW(w, access, share, security, disposition, flagsAndAttributes, templateFile);
    });
}

// Reads until the request is filled or the file ends, as one read() may return less. Reaching the
// end is a success: *read is then smaller than toRead, or 0. Overlapped requests and folders are
// refused.
BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped) {
    if (read != nullptr) *read = 0;
    FileObject* f = fileOf(file);
    if (f == nullptr) return FALSE;
    if (overlapped != nullptr || f->isDirectory() || (buffer == nullptr && toRead > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Reports the size asked for, before the transfer, so the observer's figure can exceed the
    // bytes actually read.
    observe(false, toRead);
    auto* out = static_cast<unsigned char*>(buffer);
    DWORD done = 0;
    while (done < toRead) {
        const ssize_t n = ::read(f->fd(), out + done, toRead - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Bytes read before the error are still reported, because the file position has
            // already moved past them.
            if (read != nullptr) *read = done;
            setErrorFromErrno(errno);
            return FALSE;
        }
        if (n == 0) break;
        done += static_cast<DWORD>(n);
    }
    if (read != nullptr) *read = done;
    return TRUE;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written,
               OVERLAPPED* overlapped) {
    if (written != nullptr) *written = 0;
    FileObject* f = fileOf(file);
    if (f == nullptr) return FALSE;
    if (overlapped != nullptr || f->isDirectory() || (buffer == nullptr && toWrite > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    observe(true, toWrite);
    const auto* in = static_cast<const unsigned char*>(buffer);
    DWORD done = 0;
    // One write() may take only part of the data. If it takes 60 of 100 bytes, the next round
    // writes the remaining 40 from offset 60.
    while (done < toWrite) {
        const ssize_t n = ::write(f->fd(), in + done, toWrite - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (written != nullptr) *written = done;
            setErrorFromErrno(errno);
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    if (written != nullptr) *written = done;
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition,
                      DWORD moveMethod) {
    FileObject* f = fileOf(file);
    if (f == nullptr) return FALSE;
    int whence;
    switch (moveMethod) {
        case FILE_BEGIN: whence = SEEK_SET; break;
        case FILE_CURRENT: whence = SEEK_CUR; break;
        case FILE_END: whence = SEEK_END; break;
        default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }
    const off_t r = ::lseek(f->fd(), static_cast<off_t>(distance.QuadPart), whence);
    if (r < 0) {
        // whence is valid at this point, so EINVAL stands for a position before the start of the
        // file. A position past the end is accepted and does not change the file's size.
        SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (newPosition != nullptr) newPosition->QuadPart = r;
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod) {
    LARGE_INTEGER d;
    // With a high half given, both halves form one signed 64-bit distance. The low half is made
    // unsigned first, or its top bit would spread over the high half: high 1 and low 0x80000000
    // must give 0x180000000. Without a high half the distance is a signed 32-bit number.
    d.QuadPart = distanceHigh != nullptr
                     ? static_cast<std::int64_t>((std::uint64_t{static_cast<DWORD>(*distanceHigh)} << 32) |
                                                 static_cast<DWORD>(distance))
                     : distance;
    LARGE_INTEGER pos;
    if (!SetFilePointerEx(file, d, &pos, moveMethod)) return INVALID_SET_FILE_POINTER;
    if (distanceHigh != nullptr) *distanceHigh = static_cast<LONG>(pos.QuadPart >> 32);
    // The low half of a valid position can equal INVALID_SET_FILE_POINTER. Clearing the last error
    // lets the caller tell that case from a failure.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(pos.QuadPart);
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
    FileObject* f = fileOf(file);
    if (f == nullptr) return FALSE;
    struct stat st;
    if (::fstat(f->fd(), &st) != 0) {
        setErrorFromErrno(errno);
        return FALSE;
    }
    // POSIX gives folders a size of their own; it is reported as 0 here.
    if (size != nullptr) size->QuadPart = f->isDirectory() ? 0 : st.st_size;
    return TRUE;
}

DWORD GetFileSize(HANDLE file, DWORD* sizeHigh) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) return INVALID_FILE_SIZE;
    if (sizeHigh != nullptr) *sizeHigh = static_cast<DWORD>(static_cast<std::uint64_t>(size.QuadPart) >> 32);
    // As in SetFilePointer, a cleared last error tells a size whose low half equals
    // INVALID_FILE_SIZE from a failure.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size.QuadPart);
}

BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
    FileObject* f = fileOf(file);
    if (f == nullptr) return FALSE;
    struct stat st;
    if (info == nullptr || ::fstat(f->fd(), &st) != 0) {
        SetLastError(info == nullptr ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    fileio::fillFromStat(*info, st, fileio::baseName(f->path()));
    // The volume number and the file index come from the device and inode numbers, so two handles
    // to one file report the same values even when it was opened under different names.
    info->dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
    info->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
    info->nFileIndexHigh = static_cast<DWORD>(static_cast<std::uint64_t>(st.st_ino) >> 32);
    info->nFileIndexLow = static_cast<DWORD>(st.st_ino);
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
    FileObject* f = fileOf(file);
    if (f == nullptr) return FALSE;
    // fsync answers EINVAL for objects that cannot be synchronised, such as pipes; that counts as
    // success because there is nothing to flush.
    if (::fsync(f->fd()) != 0 && errno != EINVAL) {
        setErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

BOOL SetEndOfFile(HANDLE file) {
    FileObject* f = fileOf(file);
    if (f == nullptr) return FALSE;
    // The current position becomes the file's size: a shorter file is extended with zeros, a
    // longer one is cut.
    const off_t pos = ::lseek(f->fd(), 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(f->fd(), pos) != 0) {
        setErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
    FileObject* f = fileOf(file);
    if (f == nullptr) return FALSE;
    struct stat st;
    if (::fstat(f->fd(), &st) != 0) {
        setErrorFromErrno(errno);
        return FALSE;
    }
    // The POSIX status has no creation time, so the time of the last modification stands in for
    // it.
    if (creation != nullptr) *creation = fileio::toFileTime(st.st_mtim);
    if (lastAccess != nullptr) *lastAccess = fileio::toFileTime(st.st_atim);
    if (lastWrite != nullptr) *lastWrite = fileio::toFileTime(st.st_mtim);
    return TRUE;
}

BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess,
                 const FILETIME* lastWrite) {
    FileObject* f = fileOf(file);
    if (f == nullptr) return FALSE;
    struct timespec times[2];
    // UTIME_OMIT leaves a time as it is, and the seconds beside it are then ignored, so they need
    // no value.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_nsec = UTIME_OMIT;
    if (lastAccess != nullptr) times[0] = fileio::toTimespec(*lastAccess);
    // The creation time is stored as the modification time, matching what GetFileTime reports, but
    // only when no write time is given, since both share one slot.
    if (lastWrite != nullptr)
        times[1] = fileio::toTimespec(*lastWrite);
    else if (creation != nullptr)
        times[1] = fileio::toTimespec(*creation);
    if (::futimens(f->fd(), times) != 0) {
        setErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

BOOL DeviceIoControl(HANDLE, DWORD, void*, DWORD, void*, DWORD, DWORD* returned, OVERLAPPED*) {
    // Cleared even though the call fails, so the caller does not read an old count.
    if (returned != nullptr) *returned = 0;
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

// ---- files and folders by path ------------------------------------------------

DWORD GetFileAttributesW(const char16_t* path) {
    std::string real;
    struct stat st;
    if (!statResolved(path, real, st)) return INVALID_FILE_ATTRIBUTES;
    // The name comes from the resolved path, so the hidden attribute follows the entry found on
    // disk, not the caller's spelling.
    return fileio::attributesOf(st, fileio::baseName(real));
}

DWORD GetFileAttributesA(const char* path) {
    return fileio::callWide(path, INVALID_FILE_ATTRIBUTES, [](const char16_t* w) { return GetFileAttributesW(w); });
}

// Read-only is the one attribute that is stored; the others are accepted and ignored, and for a
// folder the call succeeds without changing anything. Setting and then clearing it on a file of
// mode 0664 gives 0444 and then 0644, because only the owner's write bit returns.
BOOL SetFileAttributesW(const char16_t* path, DWORD attributes) {
    std::string real;
    struct stat st;
    if (!statResolved(path, real, st)) return FALSE;
    if (S_ISDIR(st.st_mode)) return TRUE;
    mode_t mode = st.st_mode & 07777;
    if (attributes & FILE_ATTRIBUTE_READONLY)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else if ((mode & S_IWUSR) == 0)
        mode |= S_IWUSR;
    // Without a change chmod is not called, so a request that alters nothing succeeds even on a
    // file whose mode this process may not set.
    if (mode != (st.st_mode & 07777) && ::chmod(real.c_str(), mode) != 0) {
        setErrorFromErrno(errno, real);
        return FALSE;
    }
    return TRUE;
}

BOOL GetFileAttributesExW(const char16_t* path, GET_FILEEX_INFO_LEVELS level, void* info) {
    if (level != GetFileExInfoStandard || info == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string real;
    struct stat st;
    if (!statResolved(path, real, st)) return FALSE;
    fileio::fillFromStat(*static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info), st, fileio::baseName(real));
    return TRUE;
}

// The final false makes the look-up describe a symbolic link itself, so the link is removed and
// not its target. The read-only test is needed because unlink asks for write permission on the
// folder, not on the file.
BOOL DeleteFileW(const char16_t* path) {
    std::string real;
    struct stat st;
    if (!statResolved(path, real, st, false)) return FALSE;
    // Windows deletes neither folders nor read-only files here.
    if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (::unlink(real.c_str()) != 0) {
        setErrorFromErrno(errno, real);
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFileA(const char* path) {
    return fileio::callWide(path, FALSE, [](const char16_t* w) { return DeleteFileW(w); });
}

BOOL CreateDirectoryA(const char* path, void* security) {
    return fileio::callWide(path, FALSE, [security](const char16_t* w) { return CreateDirectoryW(w, security); });
}

BOOL CreateDirectoryW(const char16_t* path, void*) {
    std::string real;
    if (!resolve(path, real)) return FALSE;
    if (::mkdir(real.c_str(), 0777) != 0) {
        // For mkdir, ENOENT means that a parent folder is missing, which Windows reports as a path
        // not found, not as a file not found.
        if (errno == ENOENT)
            SetLastError(ERROR_PATH_NOT_FOUND);
        else
            setErrorFromErrno(errno, real);
        return FALSE;
    }
    return TRUE;
}

BOOL RemoveDirectoryW(const char16_t* path) {
    std::string real;
    if (!resolve(path, real)) return FALSE;
    if (::rmdir(real.c_str()) != 0) {
        setErrorFromErrno(errno == ENOTDIR ? EINVAL : errno, real);
        return FALSE;
    }
    return TRUE;
}

namespace {

// Copies the bytes of one regular file to a new or truncated target, with
// the source's permissions and times.
bool copyContents(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        setErrorFromErrno(errno, from);
        return false;
    }
    struct stat st;
    if (::fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(in);
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // The target starts with the source's permissions less the umask. Even when these forbid
    // writing, the descriptor that creates the file may write to it.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        setErrorFromErrno(errno, to);
        ::close(in);
        return false;
    }
    std::vector<unsigned char> buffer(1 << 16);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        // 0 marks the end of the source and a finished copy; a negative value is an error and
        // leaves ok false.
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    if (!ok) setErrorFromErrno(errno == 0 ? EIO : errno, to);
    // The times are set after the last write, because each write would move the modification time
    // again.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    ::fchmod(out, st.st_mode & 07777);
    // close() can be the first to report a delayed write error. It is looked at only when all went
    // well so far, so an earlier error is not replaced.
    if (::close(out) != 0 && ok) {
        setErrorFromErrno(errno, to);
        ok = false;
    }
    ::close(in);
    return ok;
}

}  // namespace

BOOL CopyFileW(const char16_t* source, const char16_t* target, BOOL failIfExists) {
    std::string from, to;
    struct stat st;
    if (!statResolved(source, from, st) || !resolve(target, to)) return FALSE;
    struct stat tst;
    // Each check of an existing target must come before copyContents, which truncates the target
    // as it opens it.
    if (::stat(to.c_str(), &tst) == 0) {
        if (failIfExists) {
            SetLastError(ERROR_FILE_EXISTS);
            return FALSE;
        }
        if (S_ISDIR(tst.st_mode) || (tst.st_mode & S_IWUSR) == 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // Equal device and inode numbers mean one file under two names, by a link for instance.
        // Truncating the target would then empty the source before it was read.
        if (tst.st_dev == st.st_dev && tst.st_ino == st.st_ino) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return FALSE;
        }
    }
    return copyContents(from, to) ? TRUE : FALSE;
}

BOOL MoveFileExW(const char16_t* source, const char16_t* target, DWORD flags) {
    std::string from, to;
    struct stat st;
    if (!statResolved(source, from, st, false) || !resolve(target, to)) return FALSE;
    struct stat tst;
    // A target that is the same file as the source is no clash, so it needs no replace flag. lstat
    // looks at a link in the target's place, not at what it points to.
    if (::lstat(to.c_str(), &tst) == 0 && !(tst.st_dev == st.st_dev && tst.st_ino == st.st_ino)) {
        if ((flags & MOVEFILE_REPLACE_EXISTING) == 0) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
        if (S_ISDIR(tst.st_mode)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    if (::rename(from.c_str(), to.c_str()) == 0) return TRUE;
    // rename cannot cross file systems and fails with EXDEV. With the caller's leave a regular
    // file is then copied, and the source is removed only after the copy has fully succeeded.
    if (errno == EXDEV && (flags & MOVEFILE_COPY_ALLOWED) && S_ISREG(st.st_mode)) {
        if (!copyContents(from, to)) return FALSE;
        if (::unlink(from.c_str()) != 0) {
            setErrorFromErrno(errno, from);
            return FALSE;
        }
        return TRUE;
    }
    setErrorFromErrno(errno, to);
    return FALSE;
}

BOOL MoveFileW(const char16_t* source, const char16_t* target) {
    // Without the replace flag, a different file that already has the target's name makes the move
    // fail with ERROR_ALREADY_EXISTS.
    return MoveFileExW(source, target, MOVEFILE_COPY_ALLOWED);
}

// ---- folders, drives, space ---------------------------------------------------------

namespace {

// On success the result leaves out the terminator; when the buffer is null or too small it is the
// size needed, terminator included, and nothing is written. "/tmp/" returns 5 with room for 6, but
// 6 with room for 5.
DWORD copyPathOut(const std::u16string& text, DWORD size, char16_t* buffer) {
    if (buffer == nullptr || text.size() >= size) return static_cast<DWORD>(text.size() + 1);
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
}

}  // namespace

DWORD GetCurrentDirectoryW(DWORD size, char16_t* buffer) {
    std::string cwd;
    if (!fileio::absolutePosix(u".", cwd)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    return copyPathOut(toUtf16(cwd), size, buffer);
}

BOOL SetCurrentDirectoryW(const char16_t* path) {
    std::string real;
    if (!resolve(path, real)) return FALSE;
    // The current folder belongs to the whole process, so this changes how relative paths are
    // resolved in every thread.
    if (::chdir(real.c_str()) != 0) {
        setErrorFromErrno(errno == ENOENT ? ENOTDIR : errno, real);
        return FALSE;
    }
    return TRUE;
}

DWORD GetTempPathW(DWORD size, char16_t* buffer) {
    const char* env = std::getenv("TMPDIR");
    // A TMPDIR that is not an absolute path is ignored. The text therefore starts with a slash and
    // is never empty, which back() below needs. The slash added at the end lets callers append a
    // file name directly.
    std::string dir = env != nullptr && env[0] == '/' ? env : "/tmp";
    if (dir.back() != '/') dir += '/';
    return copyPathOut(toUtf16(dir), size, buffer);
}

DWORD GetFullPathNameW(const char16_t* path, DWORD size, char16_t* buffer, char16_t** filePart) {
    std::string absolute;
    if (path == nullptr || !fileio::absolutePosix(path, absolute)) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    const std::u16string text = toUtf16(absolute);
    const DWORD r = copyPathOut(text, size, buffer);
    if (filePart != nullptr) {
        *filePart = nullptr;
        // The full length is returned only when the path was written; a buffer that is too small
        // gives one more. *filePart points into the caller's buffer, and it stays null when the
        // path ends in a slash.
        if (r == text.size() && buffer != nullptr) {
            const std::size_t slash = text.rfind(u'/');
            if (slash + 1 < text.size()) *filePart = buffer + slash + 1;
        }
    }
    return r;
}

namespace {

// Accepts null, a lone slash or backslash, or the root drive's letter in either case with a colon
// and at most one separator after it. The tests run from left to right and stop at the terminator,
// so nothing past it is read.
bool isRootDrive(const char16_t* root) {
    if (root == nullptr) return true;
    const auto sep = [](char16_t c) { return c == u'/' || c == u'\\'; };
    if (sep(root[0])) return root[1] == 0;
    const char16_t letter = root[0] >= u'a' && root[0] <= u'z' ? root[0] - 32 : root[0];
    return letter == kRootDriveLetter && root[1] == u':' &&
           (root[2] == 0 || (sep(root[2]) && root[3] == 0));
}

}  // namespace

// Bit 0 stands for drive A, so a root letter of C would give the value 4. Only the one bit is set.
DWORD GetLogicalDrives() { return DWORD{1} << (kRootDriveLetter - u'A'); }

UINT GetDriveTypeW(const char16_t* root) { return isRootDrive(root) ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR; }

BOOL GetDiskFreeSpaceW(const char16_t* root, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                       DWORD* freeClusters, DWORD* totalClusters) {
    if (!isRootDrive(root)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    struct statvfs vfs;
    if (::statvfs("/", &vfs) != 0) {
        setErrorFromErrno(errno);
        return FALSE;
    }
    // The block counts of statvfs are in units of f_frsize; f_bsize serves only when that field is
    // 0.
    const std::uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
    const DWORD sector = 512;
    // The cluster is expressed in sectors of 512 bytes: a unit of 4096 gives 8. The lower limit of
    // 1 prevents a division by zero when the unit is smaller than a sector.
    const DWORD perCluster = static_cast<DWORD>(std::max<std::uint64_t>(1, unit / sector));
    const std::uint64_t clusterBytes = std::uint64_t{perCluster} * sector;
    // Counts that do not fit 32 bits stop at the maximum instead of wrapping to a small number;
    // with clusters of 4096 bytes this begins at 16 TiB.
    const auto cap = [](std::uint64_t v) { return static_cast<DWORD>(std::min<std::uint64_t>(v, 0xFFFFFFFFu)); };
    if (sectorsPerCluster != nullptr) *sectorsPerCluster = perCluster;
    if (bytesPerSector != nullptr) *bytesPerSector = sector;
    // f_bavail counts the space open to ordinary users, leaving out blocks reserved for the
    // superuser.
    if (freeClusters != nullptr) *freeClusters = cap(vfs.f_bavail * unit / clusterBytes);
    if (totalClusters != nullptr) *totalClusters = cap(vfs.f_blocks * unit / clusterBytes);
    return TRUE;
}

}  // namespace platform
