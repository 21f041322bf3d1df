// Drives: the objects that carry out every file operation of the base engine
// for the paths they serve. The file manager creates one DriveWin32Common per
// letter A to Z and one DriveWin32Unc for network paths, and routes each
// request to the first drive (in creation order) that accepts the path.
//
// Result codes and attribute flags are those of file_manager.h. Times are
// local DateTime records; selectors 0 creation, 1 last write, 2 last access.
#pragma once

#include "engine/servlib/text/fixed_string.h"
#include "engine/zv/application.h"
#include "engine/zv/auto_list.h"

#include <cstdint>
#include <memory>

namespace zv {

class FindFile;
class StreamRead;
class StreamWrite;
class StreamRead64;
class StreamWrite64;
class StreamReadWrite64;
class AsyncRead;
class AsyncWrite;

// Drive commands of sendCommand.
enum DriveCommand : std::uint32_t {
    DRIVE_ACTION_IS_READY = 0,
    DRIVE_ACTION_EJECT = 1,
    DRIVE_ACTION_LOAD = 2,
    DRIVE_ACTION_LOCK = 3,
    DRIVE_ACTION_UNLOCK = 4,
};

// The base drive supports nothing beyond what every drive must answer.
// Constructing a drive registers it with the file manager's list; destroying
// it leaves the list.
class Drive : public AutoListNodeOf<Drive> {
public:
    ~Drive() override = default;

    virtual FixedString<32> getRootPath() { return {}; }
    virtual std::int32_t mountDrive();
    virtual std::int32_t unmountDrive();
    virtual std::uint32_t maxPathLength() = 0;
    // The buffer a whole-file load needs for a file of that size.
    virtual std::uint32_t bufferSizeFor(std::uint32_t fileSize) { return fileSize; }
    virtual std::int32_t getTotalSpace(std::uint64_t& bytes);
    virtual std::int32_t getFreeSpace(std::uint64_t& bytes);
    virtual std::int32_t sendCommand(std::uint32_t command);
    virtual std::int32_t moveFile(const char16_t* from, const char16_t* to);
    virtual std::int32_t deleteFile(const char16_t* path);
    virtual std::int32_t createDirectory(const char16_t* path, bool recursive);
    virtual std::int32_t removeDirectory(const char16_t* path);
    virtual std::int32_t exists(const char16_t* path) = 0;
    virtual std::int32_t getAttributes(const char16_t* path, std::uint32_t& flags);
    virtual std::int32_t setAttributes(const char16_t* path, std::uint32_t flags);
    virtual std::int32_t getFileSize64(const char16_t* path, std::uint64_t& size);
    virtual std::int32_t getFileSize(const char16_t* path, std::uint32_t& size) = 0;
    virtual std::int32_t setFileSize64(const char16_t* path, std::uint64_t size);
    // setFileSize64 with the size sign-extended.
    virtual std::int32_t setFileSize(const char16_t* path, std::int32_t size);
    virtual std::int32_t getFileTime(const char16_t* path, std::int32_t selector, DateTime& time);
    virtual std::int32_t setFileTime(const char16_t* path, std::int32_t selector, const DateTime& time);
    // An enumerator when the pattern matched at least one entry.
    virtual std::unique_ptr<FindFile> findFirst(const char16_t* pattern);
    // Streams that did not open are deleted and answered as null.
    virtual std::unique_ptr<StreamRead> openRead(const char16_t* path, std::uint32_t sharing,
                                                 std::uint32_t flags) = 0;
    virtual std::unique_ptr<StreamWrite> openWrite(const char16_t* path, std::uint32_t sharing,
                                                   std::uint32_t flags) = 0;
    virtual std::unique_ptr<StreamRead64> openRead64(const char16_t* path, std::uint32_t sharing,
                                                     std::uint32_t flags);
    virtual std::unique_ptr<StreamWrite64> openWrite64(const char16_t* path, std::uint32_t sharing,
                                                       std::uint32_t flags);
    virtual std::unique_ptr<StreamReadWrite64> openReadWrite64(const char16_t* path, std::uint32_t sharing,
                                                               std::uint32_t flags);
    // The whole file in committed pages the caller releases with
    // zv::virtualFree; null (with a log record) on failure. At most the size
    // measured first is read, whatever the file does meanwhile.
    virtual void* loadFileMem(const char16_t* path, std::uint32_t& size);
    // The whole file into the caller's buffer of `size` bytes; `size`
    // becomes the file's size. False when the buffer is smaller than the file.
    virtual bool loadFileMemInto(const char16_t* path, void* buffer, std::uint32_t& size);
    virtual bool handlesPath(const char16_t* path) = 0;
    virtual std::unique_ptr<AsyncRead> createAsyncRead() = 0;
    virtual std::unique_ptr<AsyncWrite> createAsyncWrite() = 0;
};

// A lettered drive. Mounted means its type is not 0 (unknown).
class DriveWin32Common : public Drive {
public:
    DriveWin32Common(char16_t letter, bool mountNow);

    char16_t letter() const { return letter_; }
    std::uint32_t type() const { return type_; }

    FixedString<32> getRootPath() override;
    std::int32_t mountDrive() override;
    std::int32_t unmountDrive() override;
    std::uint32_t maxPathLength() override { return 260; }
    std::int32_t getTotalSpace(std::uint64_t& bytes) override;
    std::int32_t getFreeSpace(std::uint64_t& bytes) override;
    std::int32_t sendCommand(std::uint32_t command) override;
    std::int32_t moveFile(const char16_t* from, const char16_t* to) override;
    std::int32_t deleteFile(const char16_t* path) override;
    std::int32_t createDirectory(const char16_t* path, bool recursive) override;
    std::int32_t removeDirectory(const char16_t* path) override;
    std::int32_t exists(const char16_t* path) override;
    std::int32_t getAttributes(const char16_t* path, std::uint32_t& flags) override;
    std::int32_t setAttributes(const char16_t* path, std::uint32_t flags) override;
    std::int32_t getFileSize64(const char16_t* path, std::uint64_t& size) override;
    std::int32_t getFileSize(const char16_t* path, std::uint32_t& size) override;
    std::int32_t setFileSize64(const char16_t* path, std::uint64_t size) override;
    std::int32_t getFileTime(const char16_t* path, std::int32_t selector, DateTime& time) override;
    std::int32_t setFileTime(const char16_t* path, std::int32_t selector, const DateTime& time) override;
    std::unique_ptr<FindFile> findFirst(const char16_t* pattern) override;
    std::unique_ptr<StreamRead> openRead(const char16_t* path, std::uint32_t sharing,
                                         std::uint32_t flags) override;
    std::unique_ptr<StreamWrite> openWrite(const char16_t* path, std::uint32_t sharing,
                                           std::uint32_t flags) override;
    std::unique_ptr<StreamRead64> openRead64(const char16_t* path, std::uint32_t sharing,
                                             std::uint32_t flags) override;
    std::unique_ptr<StreamWrite64> openWrite64(const char16_t* path, std::uint32_t sharing,
                                               std::uint32_t flags) override;
    std::unique_ptr<StreamReadWrite64> openReadWrite64(const char16_t* path, std::uint32_t sharing,
                                                       std::uint32_t flags) override;
    // "X:\" or "X:/" on a mounted drive of this letter (ignoring case). The
    // drive of the Linux root also takes paths rooted at one separator.
    bool handlesPath(const char16_t* path) override;
    std::unique_ptr<AsyncRead> createAsyncRead() override;
    std::unique_ptr<AsyncWrite> createAsyncWrite() override;

protected:
    // Operations shared with the network drive.
    static std::int32_t existsOn(const char16_t* path);
    static std::int32_t getAttributesOn(const char16_t* path, std::uint32_t& flags);
    static std::int32_t setAttributesOn(const char16_t* path, std::uint32_t flags);
    static std::int32_t getFileSize64On(const char16_t* path, std::uint64_t& size, bool folderTest);
    static std::int32_t setFileSize64On(const char16_t* path, std::uint64_t size);
    static std::int32_t getFileTimeOn(const char16_t* path, std::int32_t selector, DateTime& time);

private:
    std::int32_t spaceOf(std::uint64_t& bytes, bool free);

    char16_t letter_;
    std::uint32_t type_ = 0;
};

// "\\server\share\rest": the same file operations as a lettered drive,
// without mounting, folders or time changes. Nothing is reachable on such a
// path here (see platform/win/file_io.h), so every operation fails as a
// missing file would.
class DriveWin32Unc final : public DriveWin32Common {
public:
    DriveWin32Unc() : DriveWin32Common(0, false) {}

    FixedString<32> getRootPath() override { return {}; }
    std::int32_t mountDrive() override { return 1; }
    std::int32_t unmountDrive() override { return 1; }
    std::int32_t getTotalSpace(std::uint64_t&) override { return 1; }
    std::int32_t getFreeSpace(std::uint64_t&) override { return 1; }
    std::int32_t sendCommand(std::uint32_t) override { return 1; }
    std::int32_t moveFile(const char16_t* from, const char16_t* to) override;
    std::int32_t createDirectory(const char16_t*, bool) override { return 1; }
    std::int32_t removeDirectory(const char16_t*) override { return 1; }
    std::int32_t getFileSize(const char16_t* path, std::uint32_t& size) override;
    std::int32_t setFileTime(const char16_t*, std::int32_t, const DateTime&) override { return 1; }
    bool handlesPath(const char16_t* path) override;
};

}  // namespace zv
