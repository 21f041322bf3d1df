/*
 * Serves files out of zip archives through minizip. open() walks the central directory and builds
 * a tree of folders and files under root_, leaving out entries it cannot accept and unpacking
 * nothing. open_file() finds the entry and has load_entry() inflate it whole into memory; read()
 * and seek() then work on that memory alone. A handle is the entry's address, so all opens of one
 * entry share its buffer and position, and release_open() frees the buffer with the last of them.
 * open() must succeed before open_file() can.
 */
#include "engine/servlib/pack/zip.h"

#include <minizip/unzip.h>
#include <sys/stat.h>

#include <cstring>

#include "engine/servlib/servlib.h"

namespace servlib {

namespace {

constexpr const char* kZipUnit = "servfile_zip";
// Includes the terminating zero, so the longest name open() accepts is 511 bytes.
constexpr std::uint32_t kZipNameBuffer = 512;
// Deflate cannot expand data by more than about 1032:1; a directory entry that
// claims more than that is lying about its size.
constexpr std::uint64_t kZipMaxDeflateRatio = 1032;

// Hooks are optional: with none set, this text and that of the two helpers below is dropped.
void zip_report_error(const std::string& text) {
    if (error_hook) error_hook(text.c_str());
}
void zip_report_warning(const std::string& text) {
    if (warning_hook) warning_hook(text.c_str());
}
void zip_report_debug(const std::string& text) {
    if (debug_print_hook) debug_print_hook(text.c_str());
}

unzFile as_unz(void* p) { return static_cast<unzFile>(p); }

// Turns a handle back into the entry it is the address of. Only the invalid value and 0 are
// caught; any other value must come from open_file() of a pack that still exists.
zip_file_c::zip_file_entry_c* as_entry(pack_handle_t handle) {
    if (handle == pack_invalid_handle || handle == 0) return nullptr;
    return reinterpret_cast<zip_file_c::zip_file_entry_c*>(handle);
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Splits the next part off a path: the part before the first '\\' of the rest,
// or, when the rest has none, before its first '/'. Returns false when the
// rest is the final (file) part.
bool next_part(std::string_view& rest, std::string_view& part) {
    // A backslash wins even over an earlier slash: "a/b\c.txt" splits into "a/b" and "c.txt",
    // while "a/b/c.txt" gives "a", "b" and "c.txt". On the final part rest is left as it was and
    // part equals it.
    std::size_t cut = rest.find('\\');
    if (cut == std::string_view::npos) cut = rest.find('/');
    if (cut == std::string_view::npos) {
        part = rest;
        return false;
    }
    part = rest.substr(0, cut);
    rest = rest.substr(cut + 1);
    return true;
}

// An entry that would name something outside its pack when extracted or
// mapped onto a folder: a rooted name, a drive prefix, or a ".." part.
bool escapes_pack(std::string_view name) {
    if (!name.empty() && is_separator(name[0])) return true;
    if (name.size() >= 2 && name[1] == ':') return true;
    std::size_t start = 0;
    // Compares whole parts, so "a/../b" is refused while "a..b/c" passes. The end is included
    // because a name that ends in a separator has an empty last part; start then becomes size + 1
    // and the loop stops.
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        if (name.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

// ---- pack_file_c --------------------------------------------------------------

pack_file_c::pack_file_c(const char* name, std::int32_t priority)
    : name_(name ? name : ""), priority_(priority) {}

// ---- index entries ---------------------------------------------------------------

zip_file_c::zip_file_entry_c::~zip_file_entry_c() {
    // Reached when the pack is destroyed with handles still open. The buffer goes with the entry,
    // so those handles must not be used afterwards.
    if (open_count != 0) {
        zip_report_error("File not closed: " + name());
    }
}

// The index maps a name to a position in folders, not to a pointer; this holds as long as folders
// are only appended.
zip_file_c::zip_folder_entry_c* zip_file_c::zip_folder_entry_c::find_folder(std::string_view name) const {
    auto it = folder_index_.find(name);
    return it == folder_index_.end() ? nullptr : folders[it->second].get();
}

zip_file_c::zip_file_entry_c* zip_file_c::zip_folder_entry_c::find_file(std::string_view name) const {
    auto it = file_index_.find(name);
    return it == file_index_.end() ? nullptr : files[it->second].get();
}

// add_path() calls this only after find_folder() found nothing, so a folder gets one entry per
// name.
zip_file_c::zip_folder_entry_c* zip_file_c::zip_folder_entry_c::add_folder(std::string_view name) {
    folders.push_back(std::make_unique<zip_folder_entry_c>(std::string(name)));
    folder_index_.emplace(folders.back()->name(), folders.size() - 1);
    return folders.back().get();
}

// The entry is kept in files even when its name is already indexed, and the result is then false.
// Lookups keep giving the first entry of that name, while enumeration lists both.
bool zip_file_c::zip_folder_entry_c::add_file(std::unique_ptr<zip_file_entry_c> file) {
    files.push_back(std::move(file));
    return file_index_.emplace(files.back()->name(), files.size() - 1).second;
}

// ---- zip_file_c --------------------------------------------------------------------

zip_file_c::zip_file_c(const char* name, std::int32_t priority) : pack_file_c(name, priority) {}

zip_file_c::~zip_file_c() {
    if (reader_) unzClose(as_unz(reader_));
}

void zip_file_c::warn(const std::string& what) const {
    zip_report_warning("zip pack " + name() + ": " + what);
}

bool zip_file_c::open() {
    // Already open: the index is not built a second time.
    if (reader_) return true;
    std::string disk_path;
    if (!platform::resolveOnDiskA(name().c_str(), disk_path)) {
        warn("cannot be found");
        return false;
    }
    struct stat st {};
    // Refuses directories and other non-regular files, and supplies the archive size that the
    // entries' packed sizes are checked against.
    if (::stat(disk_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        warn("cannot be opened");
        return false;
    }
    const std::uint64_t archive_size = static_cast<std::uint64_t>(st.st_size);

    reader_ = unzOpen64(disk_path.c_str());
    if (reader_ == nullptr) {
        warn("is not a readable zip archive (damaged or truncated)");
        return false;
    }
    // Every failure after this point has to close the reader and null reader_, because a non-null
    // reader_ is what marks the pack as open.
    auto fail = [&](const char* why) {
        warn(why);
        unzClose(as_unz(reader_));
        reader_ = nullptr;
        return false;
    };

    unz_global_info64 global{};
    if (unzGetGlobalInfo64(as_unz(reader_), &global) != UNZ_OK) return fail("central directory unreadable");
    entry_count_ = static_cast<std::uint32_t>(global.number_entry);
    comment_size_ = static_cast<std::uint32_t>(global.size_comment);
    // An empty archive opens successfully with an empty tree; there is no first record to read.
    if (global.number_entry < 1) return true;

    char name_buffer[kZipNameBuffer];
    for (std::uint64_t i = 0; i < global.number_entry; ++i) {
        // The reader already stands on the first record after opening, so only later rounds
        // advance. Doing it at the head of the loop lets each continue below move on to the next
        // record.
        if (i > 0 && unzGoToNextFile(as_unz(reader_)) != UNZ_OK)
            return fail("central directory ends before its entry count");
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(as_unz(reader_), &info, name_buffer, sizeof(name_buffer), nullptr, 0,
                                    nullptr, 0) != UNZ_OK)
            return fail("central directory record unreadable");
        // Only stored (0) and deflated entries are indexed; other methods are skipped without a
        // warning.
        if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) continue;
        if (info.size_filename >= kZipNameBuffer) continue;  // cut names would alias others
        std::string_view entry_name(name_buffer, info.size_filename);
        if (entry_name.empty() || is_separator(entry_name.back())) continue;  // folder record
        // Paths are passed in and out as C strings, so a name with a zero inside could not be
        // asked for or reported in full.
        if (entry_name.find('\0') != std::string_view::npos) continue;
        if (escapes_pack(entry_name)) {
            warn("entry \"" + std::string(entry_name) + "\" refused: its path leaves the pack");
            continue;
        }
        // Sizes are checked against the archive before anything is sized by
        // them: the entry is inflated whole into memory when opened.
        const bool stored = info.compression_method == 0;
        // A stored entry must have equal sizes. A deflated one with 100 packed bytes may claim up
        // to 100 * 1032 + 64 = 103264. The 32-bit limit makes the narrowing into entry->size
        // exact.
        if (info.uncompressed_size > 0xFFFFFFFFull || info.compressed_size > archive_size ||
            (stored && info.uncompressed_size != info.compressed_size) ||
            (!stored && info.uncompressed_size > info.compressed_size * kZipMaxDeflateRatio + 64)) {
            warn("entry \"" + std::string(entry_name) + "\" refused: its sizes do not fit the archive");
            continue;
        }
        // The directory position lets load_entry() jump straight to this record instead of walking
        // the directory again.
        unz64_file_pos pos{};
        if (unzGetFilePos64(as_unz(reader_), &pos) != UNZ_OK) return fail("central directory record unreadable");
        zip_file_entry_c* entry = add_path(entry_name);
        entry->size = static_cast<std::uint32_t>(info.uncompressed_size);
        entry->dir_offset = pos.pos_in_zip_directory;
        entry->file_number = pos.num_of_file;
    }
    return true;
}

// Only the reader goes away. The tree stays, and entries that are loaded can still be read, but
// load_entry() fails from now on.
bool zip_file_c::close() {
    if (reader_ == nullptr) return false;
    unzClose(as_unz(reader_));
    reader_ = nullptr;
    return true;
}

zip_file_c::zip_file_entry_c* zip_file_c::add_path(std::string_view path) {
    zip_folder_entry_c* folder = &root_;
    std::string_view rest = path, part;
    while (next_part(rest, part)) {
        zip_folder_entry_c* sub = folder->find_folder(part);
        folder = sub ? sub : folder->add_folder(part);
    }
    // When next_part() returns false it has put the file name in part.
    auto file = std::make_unique<zip_file_entry_c>(std::string(part));
    // Stays valid after the move, since the folder takes over the same object, even for a
    // duplicate path.
    zip_file_entry_c* entry = file.get();
    if (!folder->add_file(std::move(file))) report_assertion(kZipUnit, __LINE__);  // duplicate path
    return entry;
}

// Splits the path just as add_path() did, so an entry stored as "a/b.txt" is also found as
// "a\b.txt". Only a hit updates current_name_ and current_entry_; the two must change together,
// because open_file() trusts the pair.
bool zip_file_c::find(const char* path) {
    if (path == nullptr) return false;
    const zip_folder_entry_c* folder = &root_;
    std::string_view rest = path, part;
    while (next_part(rest, part)) {
        folder = folder->find_folder(part);
        if (folder == nullptr) return false;
    }
    zip_file_entry_c* entry = folder->find_file(part);
    if (entry == nullptr) return false;
    current_name_ = path;
    current_entry_ = entry;
    return true;
}

bool zip_file_c::enum_all(const pack_enum_callback& callback) {
    // Depth-first with an explicit stack: files of a folder first, then its
    // subfolders in index order.
    struct Frame {
        const zip_folder_entry_c* folder;
        // Length of the parent folder's path within prefix.
        std::size_t prefix_length;
    };
    std::string prefix;
    std::vector<Frame> stack{{&root_, 0}};
    std::string path;
    while (!stack.empty()) {
        Frame frame = stack.back();
        stack.pop_back();
        // Cuts prefix back to the parent's path, which is still intact because the walk is
        // depth-first. After "A\B", a root folder C has length 0 and gives "C"; B itself was
        // pushed with length 1, the length of "A".
        prefix.resize(frame.prefix_length);
        if (frame.folder != &root_) {
            if (!prefix.empty()) prefix += '\\';
            prefix += frame.folder->name();
        }
        std::string base = prefix.empty() ? std::string() : prefix + '\\';
        for (const auto& file : frame.folder->files) {
            path = base + file->name();
            if (!callback(path.c_str(), this)) return false;
        }
        // Pushed last to first, so the first subfolder is popped next.
        for (std::size_t i = frame.folder->folders.size(); i-- > 0;)
            stack.push_back({frame.folder->folders[i].get(), prefix.size()});
    }
    return true;
}

// Lists the files directly in one folder, not those of its subfolders. The callback's result is
// not used, so it cannot stop the listing, and an unknown folder calls it for nothing.
void zip_file_c::enum_folder(const char* folder_path, const pack_enum_callback& callback) {
    std::string extended = folder_path ? folder_path : "";
    // With a closing separator, the last folder name is also split off as a part: "data" becomes
    // "data\", giving "data" and an empty rest. A null or empty path ends up at the root.
    if (extended.empty() || !is_separator(extended.back())) extended += '\\';
    const zip_folder_entry_c* folder = &root_;
    std::string_view rest = extended;
    for (;;) {
        if (!rest.empty() && is_separator(rest[0])) rest.remove_prefix(1);
        if (rest.empty()) break;
        std::string_view part;
        if (!next_part(rest, part)) break;  // only separators matter here
        folder = folder->find_folder(part);
        if (folder == nullptr) return;
    }
    for (const auto& file : folder->files) {
        std::string path = extended + file->name();
        callback(path.c_str(), this);
    }
}

bool zip_file_c::load_entry(zip_file_entry_c* entry) {
    // Counted before anything can fail, so open_file() must call release_open() after a failed
    // load as well. Opening an entry again also sends its shared position back to 0 for the
    // handles already out.
    ++entry->open_count;
    entry->position = 0;
    if (entry->open_count > 1)
        zip_report_debug("File <" + entry->name() + "> opened more then one times");
    if (reader_ == nullptr) return false;
    // An empty entry still gets one byte, because read() takes a null buffer to mean nothing is
    // loaded. A buffer left by an earlier open is filled again in place.
    if (!entry->data) entry->data.reset(new (std::nothrow) std::uint8_t[entry->size ? entry->size : 1]);
    if (!entry->data) return false;

    unz64_file_pos pos{entry->dir_offset, entry->file_number};
    unzFile zf = as_unz(reader_);
    // The reader has a single current entry, so this one is closed again below before another can
    // be loaded.
    if (unzGoToFilePos64(zf, &pos) != UNZ_OK) return false;
    if (unzOpenCurrentFile(zf) != UNZ_OK) return false;
    std::uint32_t done = 0;
    bool ok = true;
    while (done < entry->size) {
        int n = unzReadCurrentFile(zf, entry->data.get() + done, entry->size - done);
        // 0 means the data ended before the announced size, a negative value is an error; both
        // make the load fail.
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::uint32_t>(n);
    }
    if (ok) {
        // More data than the directory announced is damage as well.
        std::uint8_t extra;
        if (unzReadCurrentFile(zf, &extra, 1) != 0) ok = false;
    }
    // minizip checks the CRC on close, once everything was read.
    if (unzCloseCurrentFile(zf) != UNZ_OK) ok = false;
    return ok && done == entry->size;
}

// Undoes one load_entry(). After two opens the first close leaves the count at 1 and the data in
// place, the second frees it. One close too many is reported and the count put back to 0, so the
// next open starts right.
void zip_file_c::release_open(zip_file_entry_c* entry) {
    --entry->open_count;
    if (entry->open_count < 0) report_assertion(kZipUnit, __LINE__);
    if (entry->open_count <= 0) {
        entry->open_count = 0;
        entry->data.reset();
    }
}

pack_handle_t zip_file_c::open_file(const char* path) {
    if (path == nullptr) return pack_invalid_handle;
    // Opening the path found last skips the tree walk.
    if (current_entry_ == nullptr || current_name_ != path) {
        if (!find(path)) return pack_invalid_handle;
    }
    zip_file_entry_c* entry = current_entry_;
    if (!load_entry(entry)) {
        warn("entry \"" + std::string(path) + "\" cannot be unpacked (damaged)");
        // Takes back the count load_entry() added; the buffer goes too unless another open still
        // holds it.
        release_open(entry);
        return pack_invalid_handle;
    }
    return reinterpret_cast<pack_handle_t>(entry);
}

void zip_file_c::close_file(pack_handle_t handle) {
    zip_file_entry_c* entry = as_entry(handle);
    if (entry == nullptr) return;
    release_open(entry);
}

bool zip_file_c::read(pack_handle_t handle, void* buffer, std::uint32_t n) {
    zip_file_entry_c* entry = as_entry(handle);
    if (entry == nullptr || entry->open_count < 1 || !entry->data) {
        report_assertion(kZipUnit, __LINE__);
        return false;  // nothing loaded to read from
    }
    // Past the end this gives 0 instead of a wrapped difference.
    const std::uint32_t left = entry->position < entry->size ? entry->size - entry->position : 0;
    const std::uint32_t count = n < left ? n : left;
    if (count) std::memcpy(buffer, entry->data.get() + entry->position, count);
    entry->position += count;
    // A short read still copies what is left but returns false: with size 10 and position 8,
    // asking for 5 copies 2, moves to 10 and fails, while asking for 2 succeeds.
    return n <= left;
}

bool zip_file_c::seek(pack_handle_t handle, std::int32_t offset, int origin) {
    zip_file_entry_c* entry = as_entry(handle);
    if (entry == nullptr || entry->open_count < 1) return false;
    // Origin 0 counts from the start, 1 from the current position, any other value from the end.
    std::uint32_t base = origin == 0 ? 0 : origin == 1 ? entry->position : entry->size;
    // A negative offset works through unsigned wrap-around: base 100 with -20 gives 80, while -120
    // gives 4294967276, which the size check refuses for an ordinary entry. The end itself is a
    // valid target; a refused seek leaves the position alone.
    std::uint32_t target = base + static_cast<std::uint32_t>(offset);
    if (target > entry->size) return false;
    entry->position = target;
    return true;
}

std::uint32_t zip_file_c::tell(pack_handle_t handle) {
    zip_file_entry_c* entry = as_entry(handle);
    return entry ? entry->position : 0;
}

std::uint32_t zip_file_c::size(pack_handle_t handle) {
    zip_file_entry_c* entry = as_entry(handle);
    return entry ? entry->size : 0;
}

bool is_zip_file(platform::HANDLE file, platform::FILETIME* time) {
    using namespace platform;
    // Reads from the start wherever the file pointer stood, and leaves it behind the two bytes
    // read.
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return false;
    char magic[2] = {};
    DWORD got = 0;
    if (!ReadFile(file, magic, 2, &got, nullptr) || got < 2) return false;
    if (magic[0] != 'P' || magic[1] != 'K') return false;
    FILETIME last_write{};
    if (!GetFileTime(file, nullptr, nullptr, &last_write)) return false;
    // Written only on success, so a refused file leaves the caller's value unchanged.
    if (time) *time = last_write;
    return true;
}

}  // namespace servlib
