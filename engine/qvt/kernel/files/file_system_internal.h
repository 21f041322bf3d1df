// The registry's tables, shared by the file system's sources; not for other
// code (file_system.h is the interface).
#pragma once

#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/files/path_fixed.h"
#include "engine/servlib/text/string_hash.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// What the registry's code changes in a file besides its virtual operations.
struct FileRegistryAccess {
    static std::int32_t& openCount(File_c* f) { return f->openCount_; }
    static std::uint32_t& accessCount(File_c* f) { return f->accessCount_; }
    static char* name(File_c* f) { return f->name_; }
};

namespace filesys {

constexpr std::uint32_t kFileSlots = 196608;
constexpr std::uint32_t kPathSlots = 4096;
constexpr std::uint32_t kExcludedFileSlots = 4096;
constexpr std::uint32_t kExcludedDirectories = 64;
constexpr std::uint32_t kPathSize = 256;

struct Registry {
    // Keys point into the files' own name fields.
    StringHash_T<kFileSlots, File_c*> files;
    // 256-byte lower-case directory strings, each its own key and value; the
    // registry owns them.
    StringHash_T<kPathSlots, char*> paths;
    // Lower-case file names, each its own key and value.
    StringHash_T<kExcludedFileSlots, char*> excludedFiles;
    zv::FilePath excludedDirectories[kExcludedDirectories];
    std::uint32_t excludedDirectoryCount = 0;
    // Directory strings taken out of the path table while files that were
    // still held open point at them: kept to the end of the process.
    std::vector<std::unique_ptr<char[]>> retiredPaths;
    // Files taken out of the registry while held open: destroyed when their
    // last holder closes them.
    std::vector<File_c*> orphans;
    char dataRoot[kPathSize] = {};
    bool overflowReported = false;
    // FileRegistryStamp: one step per change of the registered files.
    std::uint64_t stamp = 0;
    std::uint8_t digest[20] = {};
};

// The registry, made on first use.
Registry& registryInstance();
// Inlined on the look-up roads: the call would cost as much as the rest of a
// short step.
inline Registry& registry() {
    static Registry& instance = registryInstance();
    return instance;
}

using FileSlot = StringHash_T<kFileSlots, File_c*>::slot_s;

// ASCII lower case of a text into a buffer of `size` bytes (cut to fit).
void lowerInto(char* out, std::uint32_t size, const char* text);
// The file registered under exactly this key, or null.
File_c* findExact(const char* key);
// The same for a key of known length (strlen(key)).
File_c* findExact(const char* key, std::size_t length);
// The slot of the file table holding exactly this key of known length
// (strlen(key)), or null; a slot without a value when the key is absent.
inline const FileSlot* findSlot(const char* key, std::size_t length) {
    if (length == 0) return nullptr;
    // The read-only look-up: no slot is handed out for writing.
    return std::as_const(registry().files).find(key, length);
}
// One holder less: the content goes with the last one, and an orphaned file
// with it.
void releaseOpen(File_c* file);
// Runs the read-error callbacks with the file's name.
void reportReadError(const File_c* file);

// Empties every slot of a table.
template <std::uint32_t N, class V>
void clearTable(StringHash_T<N, V>& table) {
    table.clear_slots();
}

// One change of the registered files (or of a tracked file's content).
inline void touchRegistry() { ++registry().stamp; }

// Frees the tracker's handle and ignore list (file_tracker.cpp).
void stopTracker();

}  // namespace filesys
