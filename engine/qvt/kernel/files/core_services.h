// What the file system's pack mounting asks of the game's core data module:
// which folder is the game's data folder (and its session folder), whether a
// pack entry may be registered, and how to drop a file from the game's file
// cache. The engine sits below the game, so it asks through this interface;
// the game's core module installs its own object at start-up.
//
// Without one the default answers: the data folder is "data" inside the
// file registry's data root, the session folder is "sessions" there,
// every entry is allowed, and there is no cache to drop from.
//
// (Other places name is_file_allowed "pack_entry_allowed", and
// drop_cached_file "uncache_file" or "release_cached_file".)
#pragma once

#include <string>

class File_c;

class ModuleCoreServices_c {
public:
    // Folder kinds: the current session's folder and the data folder; any
    // other kind means the data folder too.
    static constexpr int kSessionFolder = 16;
    static constexpr int kDataFolder = 18;

    virtual ~ModuleCoreServices_c() = default;

    // The folder of a kind, as the game names it (relative to the data root
    // or absolute), with a trailing backslash when asked.
    virtual std::string folder_path(int kind, bool trailing_separator) const;
    // True when the path (made absolute, lower-cased, '/' read as '\\') lies
    // inside the folder of the kind.
    virtual bool path_in_folder(const char* path, int kind) const;
    // The same test for a registered file's directory.
    virtual bool file_in_folder(const File_c* file, int kind) const;
    // False to skip a pack entry: the folder is the pack's path, the name the
    // entry's lower-case path inside it.
    virtual bool is_file_allowed(const char* folder, const char* name) const;
    // Takes the file registered under the name out of the file cache.
    virtual void drop_cached_file(const char* name);
};

// The installed services, or the default object. Installing null restores
// the default; the caller keeps ownership and uninstalls before destroying.
ModuleCoreServices_c& CoreServices();
void SetCoreServices(ModuleCoreServices_c* services);
