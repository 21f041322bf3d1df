// The base engine's file manager: one process-wide set of static operations
// over one implementation object, which owns the drives (drive.h). A path is
// served by the first drive that declares it handles it; before that, a path
// beginning with a three-letter prefix and a colon ("exe:", "cwd:", "doc:",
// "set:", "tmp:") is rewritten by its prefix translator into a real path.
// Prefixes are case-sensitive.
//
// On this platform the drive of the Linux root (platform::kRootDriveLetter)
// also serves paths rooted at a separator ("/home/me/x"), the form the
// system's folders come in; see platform/win/file_io.h.
#pragma once

#include "engine/servlib/text/fixed_string.h"
#include "engine/zv/application.h"
#include "engine/zv/auto_list.h"
#include "engine/servlib/files/path_fixed.h"

#include "platform/win/file_io.h"

#include <cstdint>
#include <memory>

namespace zv {

class Drive;
class StreamRead;
class StreamWrite;
class AsyncRead;

// Result codes of the file manager and the drives.
enum FileResult : std::int32_t {
    FILE_OK = 0,
    FILE_UNSUPPORTED = 1,   // the drive does not support the operation
    FILE_NOT_FOUND = 3,     // the file or folder does not exist or cannot be opened
    FILE_NO_DRIVE = 4,      // no drive serves the path
    FILE_TOO_LARGE = 7,     // 4 GiB or more where a 32-bit size was asked
    FILE_IS_FOLDER = 8,     // the target is a folder
    FILE_REFUSED = 10,      // the system refused the operation
};

// Engine file attribute flags.
enum FileAttributes : std::uint32_t {
    FILE_ATTR_READONLY = 0x01,
    FILE_ATTR_SYSTEM = 0x02,
    FILE_ATTR_HIDDEN = 0x04,
    FILE_ATTR_ARCHIVE = 0x08,
    FILE_ATTR_COMPRESSED = 0x10,
    FILE_ATTR_ENCRYPTED = 0x20,
    FILE_ATTR_TEMPORARY = 0x40,
    FILE_ATTR_DIRECTORY = 0x80,
};
std::uint32_t attributesFromWin32(platform::DWORD win32);
platform::DWORD attributesToWin32(std::uint32_t flags);

// UTC file time ↔ local DateTime.
bool fileTimeToDateTime(const platform::FILETIME& time, DateTime& out);
bool dateTimeToFileTime(const DateTime& time, platform::FILETIME& out);

// Volume arrival and removal as Windows tells the main window of them.
constexpr platform::UINT WM_DEVICECHANGE = 0x0219;
constexpr platform::WPARAM DBT_DEVICEARRIVAL = 0x8000;
constexpr platform::WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;
constexpr platform::DWORD DBT_DEVTYP_VOLUME = 2;
constexpr platform::WORD DBTF_MEDIA = 0x0001;
constexpr platform::WORD DBTF_NET = 0x0002;
struct DEV_BROADCAST_VOLUME {
    platform::DWORD dbcv_size;
    platform::DWORD dbcv_devicetype;
    platform::DWORD dbcv_reserved;
    platform::DWORD dbcv_unitmask;  // bit 0 = A
    platform::WORD dbcv_flags;
};

// A prefix translator: walked in creation order before the drives.
class DriveTranslate : public AutoListNodeOf<DriveTranslate> {
public:
    ~DriveTranslate() override = default;
    virtual bool matches(const FilePath& path) = 0;
    // Rewrites the path; answers the drive that serves the result (or null).
    virtual Drive* translate(FilePath& path) = 0;
};

// "pfx:" → a folder on disk.
class DriveTranslateDisk final : public DriveTranslate {
public:
    DriveTranslateDisk(const char16_t* prefix, const char16_t* folder);
    bool matches(const FilePath& path) override;
    Drive* translate(FilePath& path) override;

    const FixedString<32>& prefix() const { return prefix_; }
    const FilePath& folder() const { return folder_; }
    Drive* drive() const { return drive_; }

private:
    FixedString<32> prefix_;
    FilePath folder_;
    Drive* drive_;
};

// "cwd:" → the current directory.
class DriveTranslateCwd final : public DriveTranslate {
public:
    bool matches(const FilePath& path) override;
    Drive* translate(FilePath& path) override;
};

struct FileAlias {
    FixedString<32> name;
    FilePath folder;
};

// The implementation behind FileManager. It owns the drives: destroying it
// deletes every drive still registered.
class FileManagerImpl : public ICommandHandler {
public:
    FileManagerImpl();
    ~FileManagerImpl() override;

    virtual bool registerAllDrives() = 0;
    virtual std::int32_t copyFile(const char16_t* source, const char16_t* target, bool createFolders) = 0;
    // The path made absolute against the current directory; false when the
    // current directory cannot be read.
    virtual bool makeAbsolute(FilePath& path) = 0;

    // "FSAlias <name> <folder>" (the command name compared ignoring case):
    // answers whether the command is this one, and runs it when it has
    // exactly its two arguments.
    bool command(const ArgList& args) override;
    void reserved2() override {}

    // Names of 32 units or more are cut to 31 (with a warning); the folder is
    // resolved first. The aliases are kept for their readers; paths are not
    // resolved through them.
    void addAlias(const char16_t* name, const char16_t* folder);
    std::uint32_t aliasCount() const { return aliasCount_; }
    const FileAlias* alias(std::uint32_t i) const { return i < aliasCount_ ? &aliases_[i] : nullptr; }

    bool created() const { return created_; }

protected:
    bool created_ = false;

private:
    std::unique_ptr<FileAlias[]> aliases_;
    std::uint32_t aliasCount_ = 0;
    std::uint32_t aliasCapacity_ = 0;
};

// The Win32 implementation: 26 letter drives and one network drive, the
// standard folder prefixes, and volume arrival and removal through the main
// window's messages (WM_DEVICECHANGE). Linux sends no volume broadcasts, so
// those messages arrive only when something posts them.
class FileManagerImplWin final : public FileManagerImpl, public IWindowMsg {
public:
    FileManagerImplWin();

    bool registerAllDrives() override;
    std::int32_t copyFile(const char16_t* source, const char16_t* target, bool createFolders) override;
    bool makeAbsolute(FilePath& path) override;
    int onMessage(WindowMessage* message, platform::LRESULT* result) override;

private:
    bool notificationsRegistered_ = false;
};

class FileManager {
public:
    static bool _init();
    // Deletes every translator, every drive, then the implementation.
    static void _shutdown();
    static bool isInitialized();
    static FileManagerImpl* impl();

    // Prefix translation (which rewrites the path), then the first drive
    // whose handlesPath accepts it; null when none.
    static Drive* getDrive(FilePath& path);
    // False for an empty path; true when a drive serves it, else after it
    // was made absolute against the current directory and a drive serves that.
    static bool resolvePath(FilePath& path);
    // A prefix of 32 units or more is stored empty.
    static bool addTranslation(const char16_t* prefix, const char16_t* folder);
    static bool isSeparator(char16_t c) { return isPathSeparator(c); }

    // The operations below copy the path, translate it and hand it to its
    // drive; without a drive they answer FILE_NO_DRIVE or null.
    static std::int32_t fileExists(const char16_t* path);
    // The whole file in committed pages (release with zv::virtualFree).
    static void* loadFileMem(const char16_t* path, std::uint32_t* size);
    static std::int32_t createDirectory(const char16_t* path, bool recursive);
    static std::unique_ptr<StreamRead> openFileRead(const char16_t* path, std::uint32_t sharing,
                                                    std::uint32_t flags);
    static std::unique_ptr<StreamWrite> openFileWrite(const char16_t* path, std::uint32_t sharing,
                                                      std::uint32_t flags);
    // Not yet opened: the caller opens it.
    static std::unique_ptr<AsyncRead> createAsyncRead(const char16_t* path);
    static std::int32_t copyFile(const char16_t* source, const char16_t* target, bool createFolders);
};

}  // namespace zv
