// Data packs: zip archives (".qpk", ".hfs") registered as loose files of the
// virtual file system, mounted into one pack collection, whose entries are
// registered as files of their own under their lower-case bare names.
//
// Which packs are mounted: within the game's data folder only the game's
// own pack names and packs beginning with "patch_"; elsewhere every pack.
// Priority by name: "patch_" 2, "mod_" 1, others 0; within a priority the
// newest pack file wins. A loose file of the data folder hides the entries
// of the data folder's packs; a pack kept elsewhere replaces such a loose
// file. Entry paths holding ".." or an absolute path are never registered.
//
// (The game calls MountDataPacks PackCollectionMount and ReleaseDataPacks
// PackCollectionFree.)
#pragma once

#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/pack/pack.h"
#include "engine/servlib/text/str.h"

#include <cstdint>
#include <memory>

// A file inside a mounted pack.
class VostrelFile_c : public File_c {
public:
    // entry: the entry's path inside the archive as the collection reports
    // it (parts joined by backslashes).
    VostrelFile_c(std::uint32_t priority, const char* packPath, const char* entry);
    ~VostrelFile_c() override;

    void Reload() override;
    // Reads size bytes from offset; size tells what arrived (the bytes the
    // entry holds from offset on, at most the size asked).
    bool Read(std::uint32_t offset, void* buffer, std::uint32_t& size) override;
    // A stream over the entry's bytes in memory; null when it cannot load.
    FileStored_c* OpenStream() override;
    bool Load(void* buffer = nullptr, std::uint32_t capacity = 0) override;
    void Unload() override;

    std::uint32_t GetPriority() const { return priority_; }
    const servlib::str_template_c<char>& GetPackPath() const { return packPath_; }
    // The entry's folder in the archive with its trailing backslash, or empty.
    const servlib::str_template_c<char>& GetInnerFolder() const { return innerFolder_; }
    // The directory string the entry is registered with (kept by the caller).
    void SetEntryDirectory(const char* directory) { SetDirectory(directory); }

private:
    // Opens the entry in the collection; 0 when it cannot.
    servlib::pack_handle_t OpenEntry() const;

    std::uint32_t priority_;
    servlib::str_template_c<char> packPath_;
    servlib::str_template_c<char> innerFolder_;
    // The entry's path as the archive spells it: the registered name is
    // lower-cased, the archive's names are matched exactly.
    servlib::str_template_c<char> innerPath_;
};

// The registry-ready callback that mounts the packs (again).
void MountDataPacks();
// Mounts one pack and walks its entries with the callback; false when no
// pack was mounted or the walk stopped.
bool MountPackFile(const char* packPath, const servlib::pack_enum_callback& callback, std::uint32_t priority);
// Closes and frees every pack.
void ReleaseDataPacks();
// The per-entry step of the mount: registers the entry unless a file that
// should stay holds its name. Always true.
bool RegisterPackEntry(const char* entry, servlib::pack_file_c* pack);
// The file object of one pack entry, its directory entered in the path
// table as if the archive were unpacked next to the pack file; null for an
// entry path holding ".." or an absolute path, or with no name.
std::unique_ptr<VostrelFile_c> CreatePackEntryFile(const char* entry, servlib::pack_file_c* pack);
// The priority of a pack by its lower-case bare name.
std::uint32_t DataPackPriority(const char* bareName);
// The collection; null before the first mount and after the release.
servlib::pack_collection_c* DataPackCollection();
