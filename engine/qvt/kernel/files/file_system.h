// The 3D layer's virtual file system: one flat registry of files keyed by
// their lower-case bare names (no folder), filled by the file module's scan
// of the data root, by the data packs and by the game. A name is found
// whatever folder or pack holds it, and whatever case the caller writes;
// the first registration of a name wins.
//
// A file's bytes are read whole on its first open and kept while its open
// count is above 0. Everything here runs on the main thread, without locks.
//
// On this platform the registry's lower-case directories are opened through
// the file stand-ins, which find the real, mixed-case folders and files on
// disk (platform/win/file_io.h).
#pragma once

#include "engine/qvt/kernel/module.h"
#include "engine/zv/callbacker.h"

#include "platform/win/file_io.h"

#include <cstdint>
#include <vector>

class FileStored_c;

// A registered file.
class File_c {
public:
    static constexpr std::uint32_t kNameSize = 64;  // 63 characters and the terminator

    File_c() = default;
    File_c(const File_c&) = delete;
    File_c& operator=(const File_c&) = delete;

    // When loaded: Unload, then Load without buffer.
    virtual void Reload() = 0;
    // Directory followed by name (the name alone without a directory), cut
    // to 255 characters.
    virtual void GetFullPath(char (&out)[256]) const;
    // `size` bytes from `offset` straight from the source; `size` tells what
    // arrived. A size of 0 succeeds at once.
    virtual bool Read(std::uint32_t offset, void* buffer, std::uint32_t& size) = 0;
    // A sequential stream on the file, opened; null when it cannot open.
    virtual FileStored_c* OpenStream() = 0;
    // Runs the released callbacks with the file.
    virtual ~File_c();
    // Reads the whole file: into the caller's buffer of `capacity` bytes, or
    // (without a buffer) into content the file keeps. Answers whether the file
    // now holds its content, so a read into a caller's buffer answers false.
    // A file larger than the caller's buffer fails: the buffer is never
    // written past its capacity.
    virtual bool Load(void* buffer = nullptr, std::uint32_t capacity = 0) = 0;
    virtual void Unload() = 0;
    // The whole file into `out` (resized to its size), leaving the file's
    // own content as it was: what Load, a copy and Unload give, where a file
    // kind can read straight into the caller's buffer (reused from one file
    // to the next) without content of its own. False when it cannot be read.
    virtual bool ReadWhole(std::vector<std::uint8_t>& out);

    const void* GetData() const { return content_; }
    std::uint32_t GetSize() const { return size_; }
    const char* GetName() const { return name_; }
    // The folder as a path-table string (lower case, ending with a
    // separator), or null.
    const char* GetDirectory() const { return directory_; }
    std::uint64_t GetTime() const { return time_; }
    std::uint32_t GetAccessCount() const { return accessCount_; }
    std::int32_t GetOpenCount() const { return openCount_; }
    bool IsLoaded() const { return content_ != nullptr; }

    // Kept for the game's file-data cache, which owns these two: the file's
    // place in the cache (-1 when not cached) and its last open (timeGetTime).
    std::int32_t cache_index = -1;
    std::uint32_t last_use = 0;

protected:
    friend class FileStored_c;
    friend struct FileRegistryAccess;  // the registry's own code

    // Lower-cases and cuts the name into the name field.
    void SetName(const char* name);
    void SetDirectory(const char* directory) { directory_ = directory; }
    // The content, owned by the file (16-byte aligned engine allocation).
    void FreeContent();
    void* AllocateContent(std::uint32_t size);

    void* content_ = nullptr;
    std::uint32_t size_ = 0;
    char name_[kNameSize] = {};
    const char* directory_ = nullptr;
    std::uint64_t time_ = 0;
    std::uint32_t accessCount_ = 0;
    std::int32_t openCount_ = 0;
};

// A loose file on disk.
class FileOnDisk_c : public File_c {
public:
    // The directory is a path-table string (or null); size and time as the
    // directory scan saw them (0 when unknown).
    FileOnDisk_c(const char* directory, const char* name, std::uint32_t size, std::uint64_t time);
    ~FileOnDisk_c() override;

    void Reload() override;
    bool Read(std::uint32_t offset, void* buffer, std::uint32_t& size) override;
    FileStored_c* OpenStream() override;
    bool Load(void* buffer = nullptr, std::uint32_t capacity = 0) override;
    void Unload() override;
    bool ReadWhole(std::vector<std::uint8_t>& out) override;

private:
    template <class Target, class Release>
    bool ReadMeasured(Target&& target, Release&& release);
};

// A sequential read stream over one file; it holds one open of the file
// while it exists. Close destroys the stream.
class FileStored_c {
public:
    explicit FileStored_c(File_c* file);
    virtual ~FileStored_c();
    FileStored_c(const FileStored_c&) = delete;
    FileStored_c& operator=(const FileStored_c&) = delete;

    // Origin 0 from the start, 1 from the current position, 2 from the end,
    // any other from the start.
    virtual bool Seek(std::int64_t offset, std::int32_t origin);
    virtual std::int64_t Tell();
    // Answers the bytes read; 0 when the read fails.
    virtual std::uint32_t Read(void* buffer, std::uint32_t size, std::uint32_t count);
    virtual bool Open();
    // Closes the file handle, counts an access and destroys the stream.
    virtual void Close();
    bool AtEnd();

    File_c* GetFile() const { return file_; }

private:
    File_c* file_;
    platform::HANDLE handle_ = nullptr;
};

// The file module: scans the data root at start-up and polls the change
// tracker every frame.
class ModuleFile_c : public Module_c {
public:
    ModuleFile_c();
    static ModuleFile_c* Instance();

    // Fails with the box "Path with GameData not found" when the data root
    // is not a folder.
    bool Initialize() override;
    void Shutdown() override;
    void Render() override;
    Module_c* const* Dependencies() override;

private:
    bool scanDataRoot_ = true;
};

// ---- look-up and opening -------------------------------------------------------

File_c* FileOpenByName(const char* name);
bool FileOpen(File_c* file);
void FileClose(File_c* file);
FileStored_c* FileOpenStreamByName(const char* name);
File_c* FileFind(const char* name);
// Where the registry holds a file a look-up found: handed to FileReplace, it
// spares the replacement a second look-up of the same name.
struct FileRegistryPlace {
    const void* slot = nullptr;
};
// FileFind that also tells where the file found is held (nothing when none is).
File_c* FileFind(const char* name, FileRegistryPlace* place);
// The registered file's whole content for a reader that takes the bytes at
// once, as FileOpen, a copy of the content and FileClose give it (the
// opened callbacks run, a failed open is logged as FileOpenByName logs it).
// When nothing keeps the content (the file is not loaded nor held open and
// no opened callback is listed) the file reads straight into the buffer
// instead. Answers whether the bytes are there: false (the buffer empty)
// when the file cannot be opened or, held open by a stream, has no content.
bool FileReadWhole(File_c* file, std::vector<std::uint8_t>& out);
bool FileExists(const char* name);
// The directory of the file registered under the name (at most 63
// characters, lower-cased, no bare-name step).
const char* FileGetDirectory(const char* name);
bool FileGetDirectoryW(const char16_t* name, char16_t (&out)[260]);

// ---- registration ----------------------------------------------------------------

using FileAddCallback = bool (*)(File_c* file);
// Registers a folder tree once: false when it is not a folder or was scanned
// before.
bool FileScanDirectory(const char* folder, bool recurse, bool relativeNames, FileAddCallback add);
// Inserts the file under its name; false (with the name emptied) when the
// name is taken or the table is full: the caller then destroys the file.
bool FileRegister(File_c* file);
// What the game shell does with a further folder (its session folder) at its
// start: scans it recursively with FileRegister, then runs the registry-ready
// callbacks again (whatever the scan found), so the packs are mounted anew.
// Answers the scan's result.
bool FileRegisterFolder(const char* folder);
bool FileAddOneFile(const char* path);
bool FileAddOneFileW(const char16_t* path);
void FileRemove(File_c* file);
// FileRemove(registered), then FileRegister(replacement), answering the
// latter: when the replacement bears the registered file's name it takes
// over that file's slot with one look-up, wherever the two steps would
// have put it.
bool FileReplace(File_c* registered, File_c* replacement);
// The same for a file FileFind found with its place; the place is checked
// again, so the registry may have changed since the look-up.
bool FileReplace(File_c* registered, File_c* replacement, const FileRegistryPlace& place);
// Empties the file's slot in the registry without destroying the file: for
// an owner that takes the file over (a language overlay built on it).
void FileUnregister(File_c* file);
void FileRemoveAll();
bool FileRemovePath(const char* prefix);
std::uint32_t FileFindInDirectory(const char* prefix, File_c** out, std::uint32_t capacity);
void FileSetDataRoot(const char* path);
void FileGetDataRoot(char (&out)[256]);
bool FileIsDirectory(const char* path);
void fsExcludePath(const char16_t* folder);
void fsExcludeFile(const char* name);

// ---- prefetching, change tracking, digest ------------------------------------------

void FilePrefetch(const char* extension);
void FileUnfetch(const char* extension);
void FileTrackChanges(const char* folder);
void FileTrackerSetIgnored(const char* extensions);
void FileTrackerPoll();
void FileTrackerStop();
void FileDeclarationsDigest(bool allTables);
const std::uint8_t* FileGetDeclarationsDigest();
void FileDumpAccessCounts();

// ---- callback lists -------------------------------------------------------------------

Callbacker_T<File_c*>& FileOpenedCallbacks();
Callbacker_T<File_c*>& FileReleasedCallbacks();
Callbacker_T<const char*>& FileReadErrorCallbacks();
Callbacker_T<const char*>& FileChangedCallbacks();
Callbacker_T<void>& FileRegistryReadyCallbacks();

// ---- for the registry's extensions and tests --------------------------------------------

// The path-table string for a folder (lower case, as given), added when
// absent; null when the table is full.
const char* FilePathTableString(const char* folder);
// Slots of the file table in order, for walks over every registered file
// (null for an empty slot).
std::uint32_t FileTableSlotCount();
File_c* FileTableSlot(std::uint32_t index);
// The first slot at or after `index` that may hold a file (the slots
// between hold none), or FileTableSlotCount() past the last: a walk in slot
// order that skips the table's empty stretches.
std::uint32_t FileTableNextSlot(std::uint32_t index);
