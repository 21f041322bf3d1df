// The save manager: the save games on disk, one folder per save holding four
// files ("name" raw UTF-16LE, "data", "crc", "info"). It lists the saves of
// the current campaign (newest first, the automatic save last), makes slot
// records for new saves, writes, reads and removes them, keeps at most three
// quick saves and counts a campaign's saves. It knows nothing of what a save
// holds: the game builds the data, its check value and the information
// record and reads them back.
//
// Writing never leaves a half save where a listing can see it: the four
// files go into a temporary sibling folder (its name begins with "."; the
// listing and the count skip such names), each file and the folder are
// synced, and the folder is renamed into place; an existing save of the same
// folder name ("auto", or a second save within one second) is exchanged
// atomically and the old copy deleted afterwards. Where the file system
// cannot exchange, the old copy is renamed aside first and the next listing
// puts it back if the new one never arrived. A failed write removes its
// temporary folder and reports the path and the error.
//
// Remote storage (a cloud store) is used only while one is installed; the
// game installs none, tests install an in-memory one.
//
// (Other places call write Store, read_data/read_crc/read_info Read file,
// move_to_remote move_to_cloud, touch stamp_now.)
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/servlib/storage/storage.h"

// A remote file store (the cloud interface): flat names with "/" inside.
class remote_storage_c {
public:
    virtual ~remote_storage_c() = default;
    virtual std::uint32_t file_count() const = 0;
    virtual std::string file_name(std::uint32_t index) const = 0;
    // The file's size, or -1 when there is none.
    virtual std::int64_t file_size(const std::string& name) const = 0;
    // Reads up to capacity bytes; the count read (0 when none).
    virtual std::uint32_t read(const std::string& name, void* buffer, std::uint32_t capacity) const = 0;
    virtual bool write(const std::string& name, const void* data, std::uint32_t size) = 0;
    virtual bool remove(const std::string& name) = 0;
};
// Installs the remote store (null: none, the default).
void set_remote_storage(remote_storage_c* storage);
remote_storage_c* remote_storage();

// The file layer's fault seam for tests: asked before each step of a local
// write ("mkdir", "open", "write" per chunk with its offset, "fsync",
// "close", "fsyncdir", "rename"); a nonzero answer is taken as that step's
// errno. Null: no faults (the default).
using save_fault_fn = int (*)(const char* step, const char* path, std::uint64_t offset);
void set_save_fault_hook(save_fault_fn hook);

class save_entry_c {
public:
    static constexpr std::uint32_t kMissing = 0xFFFFFFFFu;

    // A new save: time now, "no name", no flags, sizes 0.
    save_entry_c();
    // An existing save: the three sizes are read at once (kMissing for a
    // local file that cannot be opened). folder: the folder it was found in
    // when that is not the one its time names ("quick" without a number).
    save_entry_c(std::int64_t time, bool remote, bool quick, bool is_auto, const std::string& folder = {});
    save_entry_c(const save_entry_c& other);
    save_entry_c& operator=(const save_entry_c&) = delete;

    // "auto", or the time in decimal (behind "quick" for a quick save); a
    // listed save keeps the folder it was found in.
    std::u16string folder_name() const;
    std::string folder_name8() const;
    // The save folder's path on disk (with a trailing "/").
    std::string local_path() const;

    // Reads "name" (the whole file as UTF-16LE; empty when it cannot be read).
    void load_name();
    // Read the whole file into the caller's buffer, never past capacity;
    // *read gets the count. True when the file could be opened (remote: when
    // more than 0 bytes came).
    bool read_data(void* buffer, std::uint32_t capacity, std::uint32_t* read = nullptr) const;
    bool read_crc(void* buffer, std::uint32_t capacity, std::uint32_t* read = nullptr) const;
    bool read_info(void* buffer, std::uint32_t capacity, std::uint32_t* read = nullptr) const;

    // Writes the four files (see above). False naming the path and the error.
    bool write(std::uint32_t data_size, const void* data, std::uint32_t crc_size, const void* crc,
               std::uint32_t info_size, const void* info);
    // Deletes "name", "data", "crc", "info" in this order, stopping at the
    // first that cannot be deleted; the folder goes when all four went.
    bool remove();
    // Copies the four files to the remote store, then deletes the local save
    // (kept when a file is missing or a remote write fails).
    bool move_to_remote();
    // time = now (and a folder of its own).
    void touch();

    // List order: a before b when a is newer; the automatic save is last.
    static bool is_newer(const save_entry_c& a, const save_entry_c& b);

    std::int64_t time = 0;
    std::u16string name = u"no name";
    bool remote = false;
    bool quick = false;
    bool is_auto = false;
    std::uint32_t data_size = 0;
    std::uint32_t crc_size = 0;
    std::uint32_t info_size = 0;
    std::int32_t version = -1;
    // Listed although its "info" does not read or a file is missing.
    bool damaged = false;
    servlib::storage_folder_c info;
    std::u16string location_text;
    std::u16string title_text;

private:
    std::string folder_;  // the listed folder, when it differs from the time's
    bool read_file(const char* file, void* buffer, std::uint32_t capacity, std::uint32_t* read) const;
    std::uint32_t file_size(const char* file) const;
};

using save_list_t = std::vector<std::unique_ptr<save_entry_c>>;

// Reads the entry's "info" into entry.info and accepts it when its "session"
// value ("session/sessionadd", session "base" when empty) names the campaign
// of filter (the same form), or, without a filter, app.ini's "session" and
// "sessionadd". The game's listing test.
//
// (Other places call it UI_Game_c::read_save_info.)
bool save_matches_session(save_entry_c& entry, const char* filter);

class Savemanager {
public:
    static Savemanager& Instance();
    virtual ~Savemanager() = default;

    // Lists the saves of the campaign; answers the number listed that are
    // not the automatic save. With include_damaged a save folder whose
    // "info" does not read, or that lacks "data", "crc" or "info", is listed
    // too, flagged damaged (a readable "info" of another campaign is not).
    std::uint32_t list_saves(save_list_t& list, const char* filter, bool include_auto, bool include_quick,
                             bool include_damaged = false) const;
    static void clear_list(save_list_t& list);
    // Removes every quick save but the two newest and answers the record of
    // the next one (time now, quick, named "quick").
    std::unique_ptr<save_entry_c> make_quick_slot() const;
    // The same record, removing nothing yet: the caller writes it and then
    // calls prune_quick_saves, so that a write that fails loses no quick save.
    std::unique_ptr<save_entry_c> new_quick_slot() const;
    // Removes every quick save but the two newest besides written.
    void prune_quick_saves(const save_entry_c& written) const;
    // A copy of the newest quick save's record, or null.
    std::unique_ptr<save_entry_c> find_quick_slot() const;
    // Every save folder of that campaign, whatever its information says.
    std::uint32_t count_saves(const char* session, const char* sessionadd) const;
    // Writes copy (touched: a new folder) and, only when that succeeded,
    // removes old: a failed write leaves the old save.
    bool overwrite(save_entry_c& old, save_entry_c& copy, std::uint32_t data_size, const void* data,
                   std::uint32_t crc_size, const void* crc, std::uint32_t info_size, const void* info) const;

    // personal folder + "$save/" + session + "/" (+ sessionadd + "/").
    std::u16string local_root() const;
    std::string local_root8() const;
    // session + "/" (+ sessionadd + "/").
    std::string remote_root() const;

private:
    Savemanager() = default;
    // Removes every quick save after the second, newest first, skipping the
    // one that is kept (none when null).
    void remove_older_quick_saves(const save_entry_c* kept) const;
};
