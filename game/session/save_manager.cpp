/*
 * Stores each game save as a folder of four files below the campaign's save folder, or as files of
 * the same names in an optional remote store, and lists, prunes, moves and replaces such saves. A
 * local write fills a temporary folder, syncs it and renames it into place, so a write that breaks
 * off does not leave a half-filled folder under the save's name. Listing first repairs what an
 * interrupted replacement left, then builds entries from folder names, which carry kind and time,
 * and uses the "info" file to decide whether they belong to the campaign. Paths are worked out
 * from the current app configuration at each use, so an entry's location follows the session set
 * at that moment.
 */
#include "game/session/save_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/servlib/pack/stream.h"
#include "engine/servlib/text/number_text.h"
#include "game/core/achtung.h"
#include "game/core/app_state.h"
#include "game/core/settings.h"
#include "platform/win/clock.h"
#include "platform/win/codepage.h"

namespace {

// Null means there is no remote store: remote entries then read as missing and cannot be written
// or removed. The object is not deleted here.
remote_storage_c* g_remote = nullptr;
save_fault_fn g_fault = nullptr;

// The order matters: write() pairs these names by position with its arrays of contents and sizes.
constexpr const char* kSaveFiles[4] = {"name", "data", "crc", "info"};
// The leading dot of both prefixes keeps these folders out of list_saves and count_saves, which
// skip names that start with one.
constexpr const char* kTempPrefix = ".tmp-";
constexpr const char* kAsidePrefix = ".old-";
// Limits one write call, and so sets how often the fault hook is asked during a large file.
constexpr std::uint32_t kWriteChunk = 64u * 1024u;

// A result other than 0 is taken as an errno value, and the step it stands for counts as failed.
// Without a hook the result is 0 and the real call decides.
int savemgr_fault(const char* step, const std::string& path, std::uint64_t offset) {
    return g_fault != nullptr ? g_fault(step, path.c_str(), offset) : 0;
}

std::string savemgr_native(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// The result ends in '/', which callers rely on when they append names and savemgr_make_dirs needs
// to create the last folder. Session "base" without an addition gives "$save/base/" below the
// personal folder.
std::string savemgr_campaign_path(const char* session, const char* sessionadd) {
    std::string root = savemgr_native(personal_folder());
    if (!root.empty() && root.back() != '/') root += '/';
    root += "$save/";
    root += session != nullptr ? session : "";
    root += '/';
    if (sessionadd != nullptr && sessionadd[0] != 0) {
        root += sessionadd;
        root += '/';
    }
    return root;
}

const app_config_c* savemgr_app() { return g_app_config(); }

// stat follows symbolic links, so a link to a folder counts as a folder.
bool savemgr_is_dir(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The names of the sub-folders of path, "." and ".." left out.
std::vector<std::string> savemgr_subfolders(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    // A folder that cannot be opened, such as one not created yet, reads as having no sub-folders.
    if (dir == nullptr) return names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        bool is_dir = e->d_type == DT_DIR;
        // Some file systems do not fill in d_type, and for a link the target decides, so both
        // cases need a stat. The name is appended directly, so path must end in '/'.
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) is_dir = savemgr_is_dir(path + n);
        if (is_dir) names.push_back(n);
    }
    ::closedir(dir);
    return names;
}

bool savemgr_starts(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Deletes a folder and everything in it (the save folders hold only files).
void savemgr_remove_tree(const std::string& path) {
    // Errors are not reported: if a file cannot be deleted, rmdir refuses the folder that still
    // holds it and the folder stays.
    if (DIR* dir = ::opendir(path.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            const std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            const std::string child = path + "/" + n;
            if (savemgr_is_dir(child))
                savemgr_remove_tree(child);
            else
                ::unlink(child.c_str());
        }
        ::closedir(dir);
    }
    ::rmdir(path.c_str());
}

// Puts back a save renamed aside by a write that did not finish, and
// deletes temporaries and asides that are no longer needed.
void savemgr_settle_root(const std::string& root, bool remove_temporaries) {
    // The names are collected before anything is renamed or deleted, so the changes cannot disturb
    // the directory reading.
    for (const std::string& n : savemgr_subfolders(root)) {
        if (savemgr_starts(n, kAsidePrefix)) {
            // ".old-1234" belongs to save "1234". If that folder exists, the replacement arrived
            // and the aside is outdated; if not, the aside is the last whole copy and gets its
            // name back.
            const std::string target = root + n.substr(std::strlen(kAsidePrefix));
            if (!savemgr_is_dir(target))
                ::rename((root + n).c_str(), target.c_str());
            else
                savemgr_remove_tree(root + n);
        } else if (remove_temporaries && savemgr_starts(n, kTempPrefix)) {
            // write() asks for this before it makes its own temporary folder; list_saves does not,
            // so a listing leaves temporaries alone.
            savemgr_remove_tree(root + n);
        }
    }
}

// Creates a folder at each '/', so "/a/b/" makes "/a/" and then "/a/b/", while text after the last
// slash is not created. On failure the caller gets the folder and the errno value.
bool savemgr_make_dirs(const std::string& path, std::string* failed, int* error) {
    std::string part;
    for (std::size_t i = 0; i < path.size(); ++i) {
        part += path[i];
        if (path[i] != '/' || part.size() == 1) continue;
        if (savemgr_is_dir(part)) continue;
        int e = savemgr_fault("mkdir", part, 0);
        // EEXIST is no error, since another process may have made the folder after the check
        // above.
        if (e == 0 && ::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) e = errno;
        if (e != 0) {
            *failed = part;
            *error = e;
            return false;
        }
    }
    return true;
}

// Writes one file whole and syncs it.
int savemgr_write_file(const std::string& path, const void* data, std::uint32_t size) {
    // Returns 0 or an errno value. O_TRUNC below empties a file that already exists, so no old
    // tail remains behind shorter contents.
    int e = savemgr_fault("open", path, 0);
    if (e != 0) return e;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint64_t done = 0;
    while (done < size) {
        // For 150000 bytes the chunks are 65536, 65536 and 18928, if each call writes all it was
        // given; a shorter write simply moves done by less.
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kWriteChunk, size - done));
        e = savemgr_fault("write", path, done);
        if (e != 0) break;
        const ssize_t w = ::write(fd, bytes + done, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            e = errno;
            break;
        }
        // No progress without an error would repeat this loop forever, so it counts as an I/O
        // error.
        if (w == 0) {
            e = EIO;
            break;
        }
        done += static_cast<std::uint64_t>(w);
    }
    if (e == 0) {
        e = savemgr_fault("fsync", path, size);
        if (e == 0 && ::fsync(fd) != 0) e = errno;
    }
    // The file is closed even after a failed write, so the descriptor is not leaked. The earlier
    // error wins over one from close, because it names the real cause.
    int c = savemgr_fault("close", path, size);
    if (::close(fd) != 0 && c == 0) c = errno;
    return e != 0 ? e : c;
}

// Syncing a file does not secure its name; new or renamed entries become durable with a sync of
// the folder that holds them.
int savemgr_sync_dir(const std::string& path) {
    const int e = savemgr_fault("fsyncdir", path, 0);
    if (e != 0) return e;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int r = ::fsync(fd) != 0 ? errno : 0;
    ::close(fd);
    return r;
}

// Moves the finished temporary folder into place, exchanging it with an
// existing save of that name.
int savemgr_publish(const std::string& root, const std::string& temp_name, const std::string& name) {
    const std::string temp = root + temp_name;
    const std::string target = root + name;
    int e = savemgr_fault("rename", target, 0);
    if (e != 0) return e;
    // The simple case first: with RENAME_NOREPLACE the call succeeds only if no save of that name
    // exists, so nothing is overwritten by accident.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    e = errno;
    if (e == EEXIST || e == ENOTEMPTY) {
        // The exchange is a single step, so a whole save stands under the target name at every
        // moment. Afterwards the temporary name holds the old save.
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
            savemgr_remove_tree(temp);  // now the old save
            return 0;
        }
        e = errno;
        // EINVAL and ENOSYS mean that the file system or kernel does not support the flag; those
        // go on to the two plain renames below. Other errors end the attempt with both folders
        // where they were.
        if (e != EINVAL && e != ENOSYS) return e;
    } else if (e != EINVAL && e != ENOSYS) {
        return e;
    }
    // No exchange here: the old save goes aside, comes back at the next
    // listing if the new one does not arrive.
    const std::string aside = root + kAsidePrefix + name;
    if (savemgr_is_dir(target)) {
        // An aside from an earlier attempt has to go first, since rename cannot replace a folder
        // that is not empty.
        savemgr_remove_tree(aside);
        if (::rename(target.c_str(), aside.c_str()) != 0) return errno;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        // The error is kept before the old save is renamed back, because that call may change
        // errno.
        e = errno;
        ::rename(aside.c_str(), target.c_str());
        return e;
    }
    savemgr_remove_tree(aside);
    return 0;
}

// Suits ASCII only: each byte becomes one character without decoding.
std::u16string savemgr_widen_ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

void set_remote_storage(remote_storage_c* storage) { g_remote = storage; }
remote_storage_c* remote_storage() { return g_remote; }
void set_save_fault_hook(save_fault_fn hook) { g_fault = hook; }

// ---- save_entry_c -------------------------------------------------------------------------

save_entry_c::save_entry_c() : time(platform::time64()) {}

save_entry_c::save_entry_c(std::int64_t time_in, bool remote_in, bool quick_in, bool auto_in,
                           const std::string& folder)
    : time(time_in), remote(remote_in), quick(quick_in), is_auto(auto_in) {
    // folder_ is still empty here, so folder_name8() gives the name derived from time and kind.
    // The real name is stored only if it differs: folder "007" with time 7 would otherwise be
    // looked up as "7". The sizes below need the right name, so this comes first.
    if (!folder.empty() && folder != folder_name8()) folder_ = folder;
    data_size = file_size("data");
    crc_size = file_size("crc");
    info_size = file_size("info");
}

// The members are listed by hand, so a new field has to be added here or copies will lose it.
save_entry_c::save_entry_c(const save_entry_c& other)
    : time(other.time),
      name(other.name),
      remote(other.remote),
      quick(other.quick),
      is_auto(other.is_auto),
      data_size(other.data_size),
      crc_size(other.crc_size),
      info_size(other.info_size),
      version(other.version),
      damaged(other.damaged),
      info(other.info),
      location_text(other.location_text),
      title_text(other.title_text),
      folder_(other.folder_) {}

// A stored name takes precedence over the derived one. Time 1700000000 gives "1700000000", or
// "quick1700000000" for a quick save; list_saves parses these names back into time and kind.
std::string save_entry_c::folder_name8() const {
    if (!folder_.empty()) return folder_;
    if (is_auto) return "auto";
    const std::string digits = std::to_string(static_cast<std::uint64_t>(time));
    return quick ? "quick" + digits : digits;
}

std::u16string save_entry_c::folder_name() const { return savemgr_widen_ascii(folder_name8()); }

std::string save_entry_c::local_path() const { return Savemanager::Instance().local_root8() + folder_name8() + "/"; }

std::uint32_t save_entry_c::file_size(const char* file) const {
    if (remote) {
        if (g_remote == nullptr) return kMissing;
        const std::int64_t n =
            g_remote->file_size(Savemanager::Instance().remote_root() + folder_name8() + "/" + file);
        // The cap keeps a very large file from yielding kMissing itself and so passing for an
        // absent one.
        return n < 0 ? kMissing : static_cast<std::uint32_t>(std::min<std::int64_t>(n, kMissing - 1));
    }
    struct stat st{};
    // Anything other than a regular file, such as a folder called "data", counts as missing.
    if (::stat((local_path() + file).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kMissing;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(st.st_size, kMissing - 1));
}

// The two stores report differently: a remote read of 0 bytes gives false, while a local read
// gives true once the file opens. A caller that needs the whole file must compare *read with the
// expected size.
bool save_entry_c::read_file(const char* file, void* buffer, std::uint32_t capacity, std::uint32_t* read) const {
    if (read != nullptr) *read = 0;
    if (remote) {
        if (g_remote == nullptr) return false;
        const std::uint32_t n =
            g_remote->read(Savemanager::Instance().remote_root() + folder_name8() + "/" + file, buffer, capacity);
        if (read != nullptr) *read = n;
        return n > 0;
    }
    const int fd = ::open((local_path() + file).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::uint32_t done = 0;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    // read may deliver less than asked, so the loop goes on until the buffer is full or the file
    // ends. An interrupted call is repeated.
    while (done < capacity) {
        const ssize_t r = ::read(fd, bytes + done, capacity - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<std::uint32_t>(r);
    }
    ::close(fd);
    if (read != nullptr) *read = done;
    return true;
}

bool save_entry_c::read_data(void* buffer, std::uint32_t capacity, std::uint32_t* read) const {
    return read_file("data", buffer, capacity, read);
}
bool save_entry_c::read_crc(void* buffer, std::uint32_t capacity, std::uint32_t* read) const {
    return read_file("crc", buffer, capacity, read);
}
bool save_entry_c::read_info(void* buffer, std::uint32_t capacity, std::uint32_t* read) const {
    return read_file("info", buffer, capacity, read);
}

void save_entry_c::load_name() {
    name.clear();
    const std::uint32_t size = file_size("name");
    if (size == kMissing || size == 0) return;
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t got = 0;
    if (!read_file("name", bytes.data(), size, &got)) return;
    name.reserve(got / 2);
    // The name is stored as 16-bit units, low byte first: bytes 0x41 0x04 give 0x0441. An odd last
    // byte is ignored, so 5 bytes give 2 characters.
    for (std::uint32_t i = 0; i + 1 < got; i += 2)
        name.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
}

// The name comes from the entry itself, the other three files from the caller. It is split into
// bytes by hand, low byte first, so the stored form matches what load_name reads on any machine.
bool save_entry_c::write(std::uint32_t data_bytes, const void* data, std::uint32_t crc_bytes, const void* crc,
                         std::uint32_t info_bytes, const void* info_data) {
    std::vector<std::uint8_t> name_bytes;
    name_bytes.reserve(name.size() * 2);
    for (char16_t c : name) {
        name_bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        name_bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    const void* contents[4] = {name_bytes.data(), data, crc, info_data};
    const std::uint32_t sizes[4] = {static_cast<std::uint32_t>(name_bytes.size()), data_bytes, crc_bytes, info_bytes};

    // Remote files go directly to their final names, without a temporary folder, and the first
    // failure ends the write.
    if (remote) {
        if (g_remote == nullptr) return false;
        const std::string base = Savemanager::Instance().remote_root() + folder_name8() + "/";
        for (int i = 0; i < 4; ++i)
            if (!g_remote->write(base + kSaveFiles[i], contents[i], sizes[i])) {
                DAchtung("save %s%s could not be written to the remote store", base.c_str(), kSaveFiles[i]);
                return false;
            }
        return true;
    }

    const std::string root = Savemanager::Instance().local_root8();
    const std::string folder = folder_name8();
    std::string failed;
    int error = 0;
    // step, failed and error are what fail() reports, so each stage sets them before it can fail.
    const char* step = "create the folder";
    // Stays empty until the temporary folder has been made, so that an earlier failure does not
    // delete a folder this call did not create.
    std::string temp;
    auto fail = [&]() {
        if (!temp.empty()) savemgr_remove_tree(temp);
        DAchtung("save %s%s not written: %s %s: %s", root.c_str(), folder.c_str(), step, failed.c_str(),
                 std::strerror(error));
        return false;
    };
    if (!savemgr_make_dirs(root, &failed, &error)) return fail();
    // This must come before the new temporary folder is created, or it would be deleted too. It
    // also clears a leftover of the same name, which would make the mkdir below fail.
    savemgr_settle_root(root, true);

    // For save "quick1700000000" and process 4321 this gives ".tmp-quick1700000000-4321".
    const std::string temp_name = std::string(kTempPrefix) + folder + "-" + std::to_string(::getpid());
    failed = root + temp_name;
    error = savemgr_fault("mkdir", failed, 0);
    if (error == 0 && ::mkdir(failed.c_str(), 0755) != 0) error = errno;
    if (error != 0) return fail();
    temp = failed;

    step = "write";
    for (int i = 0; i < 4; ++i) {
        failed = temp + "/" + kSaveFiles[i];
        error = savemgr_write_file(failed, contents[i], sizes[i]);
        if (error != 0) return fail();
    }
    step = "sync";
    failed = temp;
    // The four names must be durable before the folder is published; otherwise a crash could leave
    // the final name on a folder that lacks files.
    error = savemgr_sync_dir(temp);
    if (error != 0) return fail();
    step = "move into place";
    failed = root + folder;
    error = savemgr_publish(root, temp_name, folder);
    if (error != 0) return fail();
    temp.clear();  // published: nothing to clean up any more
    step = "sync";
    failed = root;
    // The rename changed the entries of root, so root needs its own sync.
    error = savemgr_sync_dir(root);
    if (error != 0) {
        // The save is in place; only its durability is in doubt.
        DAchtung("save %s%s: %s %s: %s", root.c_str(), folder.c_str(), step, failed.c_str(), std::strerror(error));
        return false;
    }
    data_size = data_bytes;
    crc_size = crc_bytes;
    info_size = info_bytes;
    return true;
}

bool save_entry_c::remove() {
    if (remote) {
        if (g_remote == nullptr) return false;
        const std::string base = Savemanager::Instance().remote_root() + folder_name8() + "/";
        // The results of the remote removals are not looked at, so with a store present this
        // branch reports success.
        for (const char* f : kSaveFiles) g_remote->remove(base + f);
        return true;
    }
    const std::string path = local_path();
    // A file already missing (a damaged save) counts as deleted.
    for (const char* f : kSaveFiles)
        if (::unlink((path + f).c_str()) != 0 && errno != ENOENT) return false;
    // rmdir removes only an empty folder, so the result is false if it holds anything besides the
    // four save files.
    return ::rmdir(path.c_str()) == 0;
}

// Copies the four files and deletes the local folder only after the last one was accepted; any
// failure returns before that and leaves the local save whole. The entry's own remote flag is not
// changed.
bool save_entry_c::move_to_remote() {
    if (remote || g_remote == nullptr) return false;
    const std::string base = Savemanager::Instance().remote_root() + folder_name8() + "/";
    for (const char* f : kSaveFiles) {
        const std::uint32_t size = file_size(f);
        if (size == kMissing) return false;
        std::vector<std::uint8_t> bytes(size);
        std::uint32_t got = 0;
        // A read shorter than the measured size stops the move, so a cut-off file is not taken for
        // the whole one.
        if (!read_file(f, bytes.data(), size, &got) || got != size) return false;
        if (!g_remote->write(base + f, bytes.data(), size)) return false;
    }
    return remove();
}

// Clearing the stored name makes the folder follow the new time; an entry loaded under an odd name
// would otherwise still point to its old folder. An auto save stays "auto".
void save_entry_c::touch() {
    time = platform::time64();
    folder_.clear();
}

// Sorts the newest first and the auto save last. Testing a first makes the result false when both
// are auto saves, as std::sort requires for equal elements.
bool save_entry_c::is_newer(const save_entry_c& a, const save_entry_c& b) {
    if (a.is_auto) return false;
    if (b.is_auto) return true;
    return a.time > b.time;
}

// ---- the listing test ------------------------------------------------------------------------

namespace {

// Splits at the first slash: "base/extra" gives "base" and "extra", "a/b/c" gives "a" and "b/c".
// An empty session counts as "base", so "" and "base" name the same campaign.
void savemgr_split_campaign(const std::string& text, std::string& session, std::string& sessionadd) {
    const std::size_t slash = text.find('/');
    session = text.substr(0, slash);
    sessionadd = slash == std::string::npos ? std::string() : text.substr(slash + 1);
    if (session.empty()) session = "base";
}

}  // namespace

// Besides answering, this fills entry.info, which list_saves reads afterwards. After a failed load
// info is left empty, which tells an unreadable file from one that names another campaign.
bool save_matches_session(save_entry_c& entry, const char* filter) {
    entry.info.clear();
    if (entry.info_size == save_entry_c::kMissing || entry.info_size == 0) return false;
    std::vector<std::uint8_t> bytes(entry.info_size);
    std::uint32_t got = 0;
    if (!entry.read_info(bytes.data(), entry.info_size, &got)) return false;
    servlib::stream_input_memory_c in(bytes.data(), got);
    if (!entry.info.load(in, 0)) {
        entry.info.clear();
        return false;
    }
    std::string session, sessionadd;
    savemgr_split_campaign(entry.info.get_str("session").c_str(), session, sessionadd);
    std::string want_session, want_add;
    if (filter != nullptr) {
        savemgr_split_campaign(filter, want_session, want_add);
    } else {
        const app_config_c* app = savemgr_app();
        // An unset session becomes "base", the same default the splitting applies to the stored
        // text, so the two can match.
        want_session = app != nullptr && app->session[0] != 0 ? app->session : "base";
        want_add = app != nullptr ? app->sessionadd : "";
    }
    return session == want_session && sessionadd == want_add;
}

// ---- Savemanager ----------------------------------------------------------------------------

Savemanager& Savemanager::Instance() {
    static Savemanager manager;
    return manager;
}

std::string Savemanager::local_root8() const {
    const app_config_c* app = savemgr_app();
    return savemgr_campaign_path(app != nullptr ? app->session : "", app != nullptr ? app->sessionadd : "");
}

std::u16string Savemanager::local_root() const {
    // Personal folders outside ASCII are UTF-8 on this platform.
    const std::string narrow = local_root8();
    std::u16string wide;
    for (std::size_t i = 0; i < narrow.size();) {
        char32_t cp = platform::decodeUtf8(narrow, i);
        // Code points beyond 16 bits need a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which
        // gives 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            wide.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            wide.push_back(static_cast<char16_t>(cp));
        }
    }
    return wide;
}

// Remote names are relative, without the personal folder: session "base" with addition "extra"
// gives "base/extra/".
std::string Savemanager::remote_root() const {
    const app_config_c* app = savemgr_app();
    std::string root = app != nullptr ? app->session : "";
    root += '/';
    if (app != nullptr && app->sessionadd[0] != 0) {
        root += app->sessionadd;
        root += '/';
    }
    if (root.size() > 259) root.resize(259);
    return root;
}

void Savemanager::clear_list(save_list_t& list) {
    while (!list.empty()) list.pop_back();
    list.reserve(8);
}

std::uint32_t Savemanager::list_saves(save_list_t& list, const char* filter, bool include_auto, bool include_quick,
                                      bool include_damaged) const {
    clear_list(list);
    auto consider = [&](const std::string& folder, bool remote) {
        // The folder name alone decides the kind: "auto" is the auto save, and "quick1700000000"
        // is a quick save whose time starts after the 5 letters. A name that is no number gets
        // time 0 and sorts behind dated saves, while the entry keeps the real name for its paths.
        const bool is_auto = folder == "auto";
        const bool quick = !is_auto && savemgr_starts(folder, "quick");
        if (is_auto && !include_auto) return;
        if (quick && !include_quick) return;
        std::int64_t time = 0;
        if (!is_auto && !servlib::str_to_int64(folder.c_str() + (quick ? 5 : 0), time)) time = 0;
        auto entry = std::make_unique<save_entry_c>(time, remote, quick, is_auto, folder);
        entry->load_name();
        const bool file_missing = entry->data_size == save_entry_c::kMissing ||
                                  entry->crc_size == save_entry_c::kMissing ||
                                  entry->info_size == save_entry_c::kMissing;
        // This call loads entry->info, so the tests below depend on it having run. An entry whose
        // "info" cannot be loaded is listed, marked as damaged, only if the caller asked for
        // damaged saves.
        if (!save_matches_session(*entry, filter)) {
            // An "info" that read names another campaign: not ours.
            if (!include_damaged || (!file_missing && entry->info.count() != 0)) return;
            entry->damaged = true;
        } else if (include_damaged && file_missing) {
            entry->damaged = true;
        }
        // -1 stands for an "info" without a version.
        entry->version = entry->info.find_item("version") != nullptr ? entry->info.get_int("version", -1) : -1;
        list.push_back(std::move(entry));
    };

    const std::string root = local_root8();
    // Done before the folders are read, so that a save put back from its aside appears in this
    // very listing.
    savemgr_settle_root(root, false);
    for (const std::string& n : savemgr_subfolders(root))
        if (n[0] != '.') consider(n, false);

    if (g_remote != nullptr) {
        const std::string base = remote_root();
        // The store lists files, not folders, so a file ending in "/name" stands for a save. With
        // base "base/", "base/123/name" gives folder "123". The size test keeps the subtraction
        // below from wrapping.
        for (std::uint32_t i = 0; i < g_remote->file_count(); ++i) {
            const std::string file = g_remote->file_name(i);
            if (!savemgr_starts(file, base.c_str()) || file.size() < base.size() + 5) continue;
            if (file.compare(file.size() - 5, 5, "/name") != 0) continue;
            const std::string folder = file.substr(base.size(), file.size() - base.size() - 5);
            // A further slash means a deeper campaign: under "base/", the file
            // "base/extra/123/name" gives "extra/123" and is skipped.
            if (folder.empty() || folder.find('/') != std::string::npos) continue;
            consider(folder, true);
        }
    }

    std::sort(list.begin(), list.end(), [](const std::unique_ptr<save_entry_c>& a, const std::unique_ptr<save_entry_c>& b) {
        return save_entry_c::is_newer(*a, *b);
    });
    // The result leaves out auto saves even when the list contains them, so it can be smaller than
    // list.size().
    std::uint32_t n = 0;
    for (const auto& e : list) n += e->is_auto ? 0 : 1;
    return n;
}

void Savemanager::remove_older_quick_saves(const save_entry_c* kept) const {
    save_list_t list;
    list_saves(list, nullptr, false, true);
    int quick_seen = 0;
    for (const auto& e : list) {
        if (!e->quick) continue;
        // The list holds newly built entries, so the kept save is recognised by store and folder
        // name, not by address. It does not use up one of the two places below.
        if (kept != nullptr && e->remote == kept->remote && e->folder_name8() == kept->folder_name8()) continue;
        // The list runs from newest to oldest, so the two latest quick saves stay and the third
        // and later ones go. Of five, three are removed; with a kept save among them, two.
        if (++quick_seen > 2) e->remove();
    }
}

// Pruning happens before the new save exists, so up to three quick saves remain once the slot is
// written.
std::unique_ptr<save_entry_c> Savemanager::make_quick_slot() const {
    remove_older_quick_saves(nullptr);
    return new_quick_slot();
}

// The constructor sets the time to now, which together with the quick flag gives the folder its
// name. Nothing is deleted here, so a caller can write first and call prune_quick_saves
// afterwards.
std::unique_ptr<save_entry_c> Savemanager::new_quick_slot() const {
    auto slot = std::make_unique<save_entry_c>();
    slot->quick = true;
    slot->name = u"quick";
    return slot;
}

void Savemanager::prune_quick_saves(const save_entry_c& written) const { remove_older_quick_saves(&written); }

std::unique_ptr<save_entry_c> Savemanager::find_quick_slot() const {
    save_list_t list;
    list_saves(list, nullptr, false, true);
    // The first quick save met is the newest. It is copied because the list and its entries are
    // destroyed on return.
    for (const auto& e : list)
        if (e->quick) return std::make_unique<save_entry_c>(*e);
    return nullptr;
}

// Counts by name alone, without opening "info": auto, quick and damaged saves are included, and
// the result can differ from that of list_saves.
std::uint32_t Savemanager::count_saves(const char* session, const char* sessionadd) const {
    std::uint32_t n = 0;
    for (const std::string& f : savemgr_subfolders(savemgr_campaign_path(session, sessionadd)))
        if (f[0] != '.') ++n;
    if (g_remote != nullptr) {
        std::string base = std::string(session != nullptr ? session : "") + "/";
        if (sessionadd != nullptr && sessionadd[0] != 0) base += std::string(sessionadd) + "/";
        for (std::uint32_t i = 0; i < g_remote->file_count(); ++i) {
            const std::string file = g_remote->file_name(i);
            if (savemgr_starts(file, base.c_str()) && file.size() >= base.size() + 4 &&
                file.compare(file.size() - 4, 4, "name") == 0)
                ++n;
        }
    }
    return n;
}

bool Savemanager::overwrite(save_entry_c& old, save_entry_c& copy, std::uint32_t data_size, const void* data,
                            std::uint32_t crc_size, const void* crc, std::uint32_t info_size,
                            const void* info) const {
    // The new time normally gives the copy a folder of its own, so the old save stays untouched
    // until the new one is written, and survives if the write fails.
    copy.touch();
    if (!copy.write(data_size, data, crc_size, crc, info_size, info)) return false;
    // Two auto saves share the folder "auto", and so do saves of one kind with the same time. The
    // write has then already replaced the old save, and removing it would delete the new one.
    if (copy.folder_name8() == old.folder_name8() && copy.remote == old.remote) return true;  // replaced in place
    // False from here means that the old save could not be deleted; the new one has been written
    // by then.
    return old.remove();
}
