#include "engine/zv/drive.h"

#include "engine/zv/file_manager.h"
#include "engine/zv/log.h"
#include "engine/zv/memory.h"
#include "engine/zv/stream.h"
#include "engine/zv/stream_async.h"
#include "engine/zv/stream_find.h"

#include "platform/win/file_io.h"

namespace zv {

using namespace platform;

namespace {

constexpr DWORD IOCTL_STORAGE_CHECK_VERIFY = 0x002D4800;
constexpr DWORD IOCTL_STORAGE_MEDIA_REMOVAL = 0x002D4804;
constexpr DWORD IOCTL_STORAGE_EJECT_MEDIA = 0x002D4808;
constexpr DWORD IOCTL_STORAGE_LOAD_MEDIA = 0x002D480C;

char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

template <typename S>
std::unique_ptr<S> openedOrNull(std::unique_ptr<S> stream) {
    if (stream && !stream->isOpen()) stream.reset();
    return stream;
}

}  // namespace

// ---- the base drive: nothing supported ------------------------------------------

std::int32_t Drive::mountDrive() { return FILE_UNSUPPORTED; }
std::int32_t Drive::unmountDrive() { return FILE_UNSUPPORTED; }
std::int32_t Drive::getTotalSpace(std::uint64_t&) { return FILE_UNSUPPORTED; }
std::int32_t Drive::getFreeSpace(std::uint64_t&) { return FILE_UNSUPPORTED; }
std::int32_t Drive::sendCommand(std::uint32_t) { return FILE_UNSUPPORTED; }
std::int32_t Drive::moveFile(const char16_t*, const char16_t*) { return FILE_UNSUPPORTED; }
std::int32_t Drive::deleteFile(const char16_t*) { return FILE_UNSUPPORTED; }
std::int32_t Drive::createDirectory(const char16_t*, bool) { return FILE_UNSUPPORTED; }
std::int32_t Drive::removeDirectory(const char16_t*) { return FILE_UNSUPPORTED; }
std::int32_t Drive::getAttributes(const char16_t*, std::uint32_t&) { return FILE_UNSUPPORTED; }
std::int32_t Drive::setAttributes(const char16_t*, std::uint32_t) { return FILE_UNSUPPORTED; }
std::int32_t Drive::getFileSize64(const char16_t*, std::uint64_t&) { return FILE_UNSUPPORTED; }
std::int32_t Drive::setFileSize64(const char16_t*, std::uint64_t) { return FILE_UNSUPPORTED; }
std::int32_t Drive::setFileSize(const char16_t* path, std::int32_t size) {
    return setFileSize64(path, static_cast<std::uint64_t>(static_cast<std::int64_t>(size)));
}
std::int32_t Drive::getFileTime(const char16_t*, std::int32_t, DateTime&) { return FILE_UNSUPPORTED; }
std::int32_t Drive::setFileTime(const char16_t*, std::int32_t, const DateTime&) { return FILE_UNSUPPORTED; }
std::unique_ptr<FindFile> Drive::findFirst(const char16_t*) { return nullptr; }
std::unique_ptr<StreamRead64> Drive::openRead64(const char16_t*, std::uint32_t, std::uint32_t) { return nullptr; }
std::unique_ptr<StreamWrite64> Drive::openWrite64(const char16_t*, std::uint32_t, std::uint32_t) { return nullptr; }
std::unique_ptr<StreamReadWrite64> Drive::openReadWrite64(const char16_t*, std::uint32_t, std::uint32_t) {
    return nullptr;
}

namespace {

// A drive with 64-bit streams opens the file first and measures it from the
// open handle: one look-up of the path instead of one to measure and one to
// open. Null (the size untouched) when the drive has no such streams, the
// file does not open, or the handle cannot tell a size that fits; the caller
// then measures by path, which also gives the failure its usual message.
std::unique_ptr<StreamRead> openMeasuredForLoad(Drive& drive, const char16_t* path, std::uint32_t& size) {
    std::unique_ptr<StreamRead64> stream = drive.openRead64(path, SHARE_READING, OPEN_FLAG_EXISTING);
    if (!stream) return nullptr;
    const std::int64_t measured = stream->getSize64();
    if (measured < 0 || measured >= (std::int64_t{1} << 32)) return nullptr;
    size = static_cast<std::uint32_t>(measured);
    return stream;
}

}  // namespace

void* Drive::loadFileMem(const char16_t* path, std::uint32_t& size) {
    std::uint32_t fileSize = 0;
    std::unique_ptr<StreamRead> stream = openMeasuredForLoad(*this, path, fileSize);
    if (!stream && getFileSize(path, fileSize) != FILE_OK) {
        ZV_LOG(LOG_ERROR, u"ZV", u"zv::Drive::loadFileMem", u"Can't request file information: " << path);
        return nullptr;
    }
    const std::uint32_t bytes = bufferSizeFor(fileSize);
    // The read below fills the first fileSize bytes or the buffer is freed.
    void* buffer = virtualAllocFilled(bytes, fileSize);
    if (buffer == nullptr) {
        ZV_LOG(LOG_ERROR, u"ZV", u"zv::Drive::loadFileMem",
               u"Cannot allocate " << Dec{bytes} << u" bytes for file buffer " << path);
        return nullptr;
    }
    if (!stream) stream = openRead(path, SHARE_READING, OPEN_FLAG_EXISTING);
    if (!stream) {
        ZV_LOG(LOG_ERROR, u"ZV", u"zv::Drive::loadFileMem", u"Error opening file for reading " << path);
        virtualFree(buffer);
        return nullptr;
    }
    // Exactly the size measured: a file that grew since is not read past
    // the buffer, one that shrank fails the read.
    if (fileSize > 0 && !stream->read(buffer, 1, fileSize, nullptr)) {
        ZV_LOG(LOG_ERROR, u"ZV", u"zv::Drive::loadFileMem", u"Error reading file " << path);
        virtualFree(buffer);
        return nullptr;
    }
    size = fileSize;
    return buffer;
}

bool Drive::loadFileMemInto(const char16_t* path, void* buffer, std::uint32_t& size) {
    std::uint32_t fileSize = 0;
    std::unique_ptr<StreamRead> stream = openMeasuredForLoad(*this, path, fileSize);
    if (!stream && getFileSize(path, fileSize) != FILE_OK) {
        ZV_LOG(LOG_ERROR, u"ZV", u"zv::Drive::loadFileMem", u"Can't request file information: " << path);
        return false;
    }
    if (buffer == nullptr || size < bufferSizeFor(fileSize)) {
        ZV_LOG(LOG_ERROR, u"ZV", u"zv::Drive::loadFileMem", u"Buffer size is less than file size " << path);
        return false;
    }
    if (!stream) stream = openRead(path, SHARE_READING, OPEN_FLAG_EXISTING);
    if (!stream) {
        ZV_LOG(LOG_ERROR, u"ZV", u"zv::Drive::loadFileMem", u"Error opening file for reading " << path);
        return false;
    }
    if (fileSize > 0 && !stream->read(buffer, 1, fileSize, nullptr)) {
        ZV_LOG(LOG_ERROR, u"ZV", u"zv::Drive::loadFileMem", u"Error reading file " << path);
        return false;
    }
    size = fileSize;
    return true;
}

// ---- lettered drives ------------------------------------------------------------------

DriveWin32Common::DriveWin32Common(char16_t letter, bool mountNow) : letter_(letter) {
    if (mountNow) mountDrive();
}

FixedString<32> DriveWin32Common::getRootPath() {
    FixedString<32> root;
    root.append(letter_);
    root.append(u":\\");
    return root;
}

std::int32_t DriveWin32Common::mountDrive() {
    const FixedString<32> root = getRootPath();
    const UINT type = GetDriveTypeW(root.c_str());
    type_ = type;
    if (type == DRIVE_UNKNOWN) {
        ZV_LOG(LOG_ERROR, u"ZV", u"zv::DriveWin32Common::mountDrive", u"mountDrive: wrong Drive type " << root.c_str());
    } else if (type == DRIVE_NO_ROOT_DIR) {
        ZV_LOG(LOG_ERROR, u"ZV", u"zv::DriveWin32Common::mountDrive",
               u"mountDrive: no root dir for drive " << root.c_str());
    } else if (type > DRIVE_RAMDISK) {
        ZV_LOG(LOG_ERROR, u"ZV", u"zv::DriveWin32Common::mountDrive",
               u"mountDrive: unexpected return code " << Dec{type} << u" for drive " << root.c_str());
        type_ = DRIVE_NO_ROOT_DIR;
    }
    return FILE_OK;
}

std::int32_t DriveWin32Common::unmountDrive() {
    type_ = DRIVE_UNKNOWN;
    return FILE_OK;
}

std::int32_t DriveWin32Common::spaceOf(std::uint64_t& bytes, bool free) {
    DWORD perCluster = 0, sector = 0, freeClusters = 0, totalClusters = 0;
    const FixedString<32> root = getRootPath();
    if (!GetDiskFreeSpaceW(root.c_str(), &perCluster, &sector, &freeClusters, &totalClusters)) return FILE_REFUSED;
    bytes = std::uint64_t{perCluster} * sector * (free ? freeClusters : totalClusters);
    return FILE_OK;
}

std::int32_t DriveWin32Common::getTotalSpace(std::uint64_t& bytes) { return spaceOf(bytes, false); }
std::int32_t DriveWin32Common::getFreeSpace(std::uint64_t& bytes) { return spaceOf(bytes, true); }

std::int32_t DriveWin32Common::sendCommand(std::uint32_t command) {
    struct Action {
        const char16_t* failure;
        DWORD control;
        bool cdromOnly;
        int input;  // -1: none
    };
    static constexpr Action kActions[] = {
        {u"DRIVE_ACTION_IS_READY: failed with code ", IOCTL_STORAGE_CHECK_VERIFY, false, -1},
        {u"DRIVE_ACTION_EJECT/LOAD: failed with code ", IOCTL_STORAGE_EJECT_MEDIA, true, -1},
        {u"DRIVE_ACTION_EJECT/LOAD: failed with code ", IOCTL_STORAGE_LOAD_MEDIA, true, -1},
        {u"DRIVE_ACTION_LOCK/UNLOCK: failed with code ", IOCTL_STORAGE_MEDIA_REMOVAL, true, 1},
        {u"DRIVE_ACTION_LOCK/UNLOCK: failed with code ", IOCTL_STORAGE_MEDIA_REMOVAL, true, 0},
    };
    if (command > DRIVE_ACTION_UNLOCK) return FILE_UNSUPPORTED;
    const Action& action = kActions[command];
    const bool allowed = type_ == DRIVE_CDROM || (!action.cdromOnly && type_ == DRIVE_REMOVABLE);
    if (!allowed) return FILE_UNSUPPORTED;

    FixedString<32> device(u"\\\\.\\");
    device.append(letter_);
    device.append(u':');
    HANDLE h = CreateFileW(device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           0, nullptr);
    bool ok = false;
    if (h != INVALID_HANDLE_VALUE) {
        unsigned char input = static_cast<unsigned char>(action.input < 0 ? 0 : action.input);
        DWORD returned = 0;
        ok = DeviceIoControl(h, action.control, action.input < 0 ? nullptr : &input, action.input < 0 ? 0 : 1,
                             nullptr, 0, &returned, nullptr) != FALSE;
        const DWORD error = GetLastError();
        CloseHandle(h);
        SetLastError(error);
    }
    if (!ok) {
        ZV_LOG(LOG_ERROR, u"ZV", u"zv::DriveWin32Common::sendCommand", action.failure << Dec{GetLastError()});
        return FILE_REFUSED;
    }
    return FILE_OK;
}

std::int32_t DriveWin32Common::moveFile(const char16_t* from, const char16_t* to) {
    return MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) ? FILE_OK : FILE_REFUSED;
}

std::int32_t DriveWin32Common::deleteFile(const char16_t* path) {
    return DeleteFileW(path) ? FILE_OK : FILE_REFUSED;
}

std::int32_t DriveWin32Common::createDirectory(const char16_t* path, bool recursive) {
    if (CreateDirectoryW(path, nullptr)) return FILE_OK;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        const DWORD a = GetFileAttributesW(path);
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return FILE_OK;
    }
    if (!recursive) return FILE_REFUSED;
    const FilePath parent = parentPath(path);
    // A path whose parent is itself or nothing has no folder left to make.
    if (parent.empty() || parent == FilePath(path)) return FILE_REFUSED;
    const std::int32_t r = createDirectory(parent.c_str(), true);
    if (r != FILE_OK) return r;
    if (CreateDirectoryW(path, nullptr)) return FILE_OK;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        const DWORD a = GetFileAttributesW(path);
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return FILE_OK;
    }
    return FILE_REFUSED;
}

std::int32_t DriveWin32Common::removeDirectory(const char16_t* path) {
    return RemoveDirectoryW(path) ? FILE_OK : FILE_REFUSED;
}

std::int32_t DriveWin32Common::existsOn(const char16_t* path) {
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES ? FILE_OK : FILE_NOT_FOUND;
}

std::int32_t DriveWin32Common::getAttributesOn(const char16_t* path, std::uint32_t& flags) {
    const DWORD a = GetFileAttributesW(path);
    if (a == INVALID_FILE_ATTRIBUTES) return FILE_NOT_FOUND;
    flags = attributesFromWin32(a);
    return FILE_OK;
}

std::int32_t DriveWin32Common::setAttributesOn(const char16_t* path, std::uint32_t flags) {
    return SetFileAttributesW(path, attributesToWin32(flags)) ? FILE_OK : FILE_NOT_FOUND;
}

std::int32_t DriveWin32Common::getFileSize64On(const char16_t* path, std::uint64_t& size, bool folderTest) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return FILE_REFUSED;
    if (folderTest && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return FILE_NOT_FOUND;
    size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    return FILE_OK;
}

std::int32_t DriveWin32Common::setFileSize64On(const char16_t* path, std::uint64_t size) {
    HANDLE h = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FILE_NOT_FOUND;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<std::int64_t>(size);
    const bool ok = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    CloseHandle(h);
    return ok ? FILE_OK : FILE_REFUSED;
}

std::int32_t DriveWin32Common::getFileTimeOn(const char16_t* path, std::int32_t selector, DateTime& time) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return FILE_NOT_FOUND;
    const FILETIME* t = selector == 0 ? &data.ftCreationTime
                        : selector == 1 ? &data.ftLastWriteTime
                        : selector == 2 ? &data.ftLastAccessTime
                                        : nullptr;
    if (t == nullptr || !fileTimeToDateTime(*t, time)) return FILE_REFUSED;
    return FILE_OK;
}

std::int32_t DriveWin32Common::exists(const char16_t* path) { return existsOn(path); }
std::int32_t DriveWin32Common::getAttributes(const char16_t* path, std::uint32_t& flags) {
    return getAttributesOn(path, flags);
}
std::int32_t DriveWin32Common::setAttributes(const char16_t* path, std::uint32_t flags) {
    return setAttributesOn(path, flags);
}
std::int32_t DriveWin32Common::getFileSize64(const char16_t* path, std::uint64_t& size) {
    return getFileSize64On(path, size, true);
}

std::int32_t DriveWin32Common::getFileSize(const char16_t* path, std::uint32_t& size) {
    std::uint64_t big = 0;
    const std::int32_t r = getFileSize64On(path, big, true);
    if (r != FILE_OK) return r;
    if (big >= (std::uint64_t{1} << 32)) return FILE_TOO_LARGE;
    size = static_cast<std::uint32_t>(big);
    return FILE_OK;
}

std::int32_t DriveWin32Common::setFileSize64(const char16_t* path, std::uint64_t size) {
    return setFileSize64On(path, size);
}

std::int32_t DriveWin32Common::getFileTime(const char16_t* path, std::int32_t selector, DateTime& time) {
    return getFileTimeOn(path, selector, time);
}

std::int32_t DriveWin32Common::setFileTime(const char16_t* path, std::int32_t selector, const DateTime& time) {
    FILETIME ft;
    if (!dateTimeToFileTime(time, ft)) return FILE_REFUSED;
    HANDLE h = CreateFileW(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FILE_NOT_FOUND;
    BOOL ok = FALSE;
    if (selector == 0)
        ok = SetFileTime(h, &ft, nullptr, nullptr);
    else if (selector == 1)
        ok = SetFileTime(h, nullptr, nullptr, &ft);
    else if (selector == 2)
        ok = SetFileTime(h, nullptr, &ft, nullptr);
    CloseHandle(h);
    return ok ? FILE_OK : FILE_UNSUPPORTED;
}

std::unique_ptr<FindFile> DriveWin32Common::findFirst(const char16_t* pattern) {
    auto find = std::make_unique<FindFileWin>(pattern);
    if (!find->isValid()) return nullptr;
    return find;
}

std::unique_ptr<StreamRead> DriveWin32Common::openRead(const char16_t* path, std::uint32_t sharing,
                                                       std::uint32_t flags) {
    return openedOrNull<StreamRead>(std::make_unique<StreamReadWin>(path, sharing, flags));
}

std::unique_ptr<StreamWrite> DriveWin32Common::openWrite(const char16_t* path, std::uint32_t sharing,
                                                         std::uint32_t flags) {
    return openedOrNull<StreamWrite>(std::make_unique<StreamWriteWin>(path, sharing, flags));
}

std::unique_ptr<StreamRead64> DriveWin32Common::openRead64(const char16_t* path, std::uint32_t sharing,
                                                           std::uint32_t flags) {
    return openedOrNull<StreamRead64>(std::make_unique<StreamReadWin64>(path, sharing, flags));
}

std::unique_ptr<StreamWrite64> DriveWin32Common::openWrite64(const char16_t* path, std::uint32_t sharing,
                                                             std::uint32_t flags) {
    return openedOrNull<StreamWrite64>(std::make_unique<StreamWriteWin64>(path, sharing, flags));
}

std::unique_ptr<StreamReadWrite64> DriveWin32Common::openReadWrite64(const char16_t* path, std::uint32_t sharing,
                                                                     std::uint32_t flags) {
    return openedOrNull<StreamReadWrite64>(std::make_unique<StreamReadWriteWin64>(path, sharing, flags));
}

bool DriveWin32Common::handlesPath(const char16_t* path) {
    if (type_ == DRIVE_UNKNOWN || path == nullptr || letter_ == 0) return false;
    if (path[0] != 0 && path[1] == u':' && lower(path[0]) == lower(letter_) && isPathSeparator(path[2])) return true;
    return lower(letter_) == lower(kRootDriveLetter) && isPathSeparator(path[0]) && !isPathSeparator(path[1]);
}

std::unique_ptr<AsyncRead> DriveWin32Common::createAsyncRead() { return std::make_unique<AsyncReadWin>(); }
std::unique_ptr<AsyncWrite> DriveWin32Common::createAsyncWrite() { return std::make_unique<AsyncWriteWin>(); }

// ---- network drive --------------------------------------------------------------------

std::int32_t DriveWin32Unc::moveFile(const char16_t* from, const char16_t* to) {
    return MoveFileW(from, to) ? FILE_OK : FILE_REFUSED;
}

std::int32_t DriveWin32Unc::getFileSize(const char16_t* path, std::uint32_t& size) {
    std::uint64_t big = 0;
    const std::int32_t r = getFileSize64On(path, big, false);
    if (r != FILE_OK) return r;
    if (big >= (std::uint64_t{1} << 32)) return FILE_TOO_LARGE;
    size = static_cast<std::uint32_t>(big);
    return FILE_OK;
}

bool DriveWin32Unc::handlesPath(const char16_t* path) {
    if (path == nullptr || path[0] != u'\\' || path[1] != u'\\') return false;
    std::size_t i = 2;
    const std::size_t server = i;
    while (path[i] != 0 && path[i] != u'\\') ++i;
    if (i == server || path[i] != u'\\') return false;
    const std::size_t share = ++i;
    while (path[i] != 0 && path[i] != u'\\') ++i;
    return i > share && path[i] == u'\\';
}

}  // namespace zv
