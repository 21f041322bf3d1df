// The path convention of the file stand-ins: Windows-shaped paths to POSIX
// paths, and the case-insensitive match of each component against the real
// directory entries.
#include "platform/win/file_io_internal.h"

#include "platform/win/codepage.h"
#include "platform/win/system.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <mutex>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace platform::fileio {

namespace {

bool isSep(char16_t c) { return c == u'/' || c == u'\\'; }

std::string currentDirectory() {
    std::string buf(256, '\0');
    for (;;) {
        if (::getcwd(buf.data(), buf.size()) != nullptr) {
            buf.resize(std::char_traits<char>::length(buf.c_str()));
            return buf;
        }
        if (errno != ERANGE) return "/";
        buf.resize(buf.size() * 2);
    }
}

// Lower case of the letters Windows folds that the engine's texts use: ASCII,
// Latin-1 and Cyrillic.
char32_t foldChar(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + 32;
    if (c < 0x80) return c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    if (c == 0x490) return 0x491;
    return c;
}

// Directory listings keyed by real directory path: folded name → the real
// spellings of that name (usually one), in byte order. An answer is trusted
// only as far as the following lstat confirms it; a miss or a stale answer
// reads the directory again, so the cache never needs the directory's time
// stamp (whose granularity could hide a fresh entry).
class ListingCache {
public:
    // The real name in `dir` for `component`: the component itself when it
    // is one of the spellings, else the smallest spelling; empty when none.
    std::string find(const std::string& dir, const std::string& component, bool fresh) {
        const std::string folded = foldName(component);
        std::lock_guard lock(mutex_);
        auto it = listings_.find(dir);
        if (it == listings_.end() || fresh) {
            if (listings_.size() >= kMaxDirectories) listings_.clear();
            it = listings_.insert_or_assign(dir, read(dir)).first;
        }
        const auto hit = it->second.find(folded);
        if (hit == it->second.end()) return {};
        for (const std::string& spelling : hit->second)
            if (spelling == component) return spelling;
        return hit->second.front();
    }

private:
    using Listing = std::unordered_map<std::string, std::vector<std::string>>;
    static constexpr std::size_t kMaxDirectories = 4096;

    static Listing read(const std::string& dir) {
        Listing listing;
        DIR* d = ::opendir(dir.empty() ? "/" : dir.c_str());
        if (d == nullptr) return listing;
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::vector<std::string>& spellings = listing[foldName(name)];
            // Sorted, so the choice does not depend on the order the
            // directory lists its entries.
            spellings.insert(std::lower_bound(spellings.begin(), spellings.end(), name), name);
        }
        ::closedir(d);
        return listing;
    }

    std::mutex mutex_;
    std::unordered_map<std::string, Listing> listings_;
};

ListingCache& listingCache() {
    static ListingCache cache;
    return cache;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The lstat of a path the look-up answers, kept for the caller when it asks.
bool existsNoting(const std::string& path, LastComponent* last) {
    if (last == nullptr) return exists(path);
    last->statted = ::lstat(path.c_str(), &last->st) == 0;
    return last->statted;
}

}  // namespace

std::string foldName(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto byte = static_cast<unsigned char>(s[i]);
        if (byte < 0x80) {  // ASCII: one byte, folded in place
            out.push_back(static_cast<char>(foldChar(byte)));
            ++i;
            continue;
        }
        const std::size_t start = i;
        bool valid = true;
        const char32_t c = decodeUtf8(s, i, &valid);
        if (valid)
            appendUtf8(out, foldChar(c));
        else
            out.append(s.substr(start, i - start));  // a name's malformed bytes are kept as they are
    }
    return out;
}

bool absolutePosix(std::u16string_view path, std::string& out) {
    if (path.empty()) return false;
    std::u16string_view rest = path;
    bool rooted = false;
    if (path.size() >= 2 && path[1] == u':') {
        const char16_t letter = path[0] >= u'a' && path[0] <= u'z' ? path[0] - 32 : path[0];
        if (letter != kRootDriveLetter) return false;
        rest = path.substr(2);
        rooted = !rest.empty() && isSep(rest[0]);
    } else if (isSep(path[0])) {
        // Two separators begin a network or device path, which names nothing.
        if (path.size() >= 2 && isSep(path[1])) return false;
        rooted = true;
    }
    std::string text = toUtf8(rest);
    if (!rooted) text = currentDirectory() + "/" + text;

    std::vector<std::string_view> parts;
    std::string_view all = text;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= all.size(); ++i) {
        if (i < all.size() && all[i] != '/' && all[i] != '\\') continue;
        const std::string_view part = all.substr(start, i - start);
        start = i + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    out.clear();
    for (const std::string_view part : parts) {
        out += '/';
        out += part;
    }
    if (out.empty()) out = "/";
    return true;
}

namespace {

// Real folders of folders asked for in another spelling, so that a file in
// a known folder costs a few system calls rather than one per component. An
// entry is used only while its real folder still is a folder.
class FolderCache {
public:
    bool find(const std::string& asked, std::string& real) {
        std::lock_guard lock(mutex_);
        const auto it = folders_.find(asked);
        if (it == folders_.end()) return false;
        real = it->second;
        return true;
    }
    void keep(const std::string& asked, const std::string& real) {
        std::lock_guard lock(mutex_);
        if (folders_.size() >= kMaxFolders) folders_.clear();
        folders_.insert_or_assign(asked, real);
    }

private:
    static constexpr std::size_t kMaxFolders = 4096;
    std::mutex mutex_;
    std::unordered_map<std::string, std::string> folders_;
};

FolderCache& folderCache() {
    static FolderCache cache;
    return cache;
}

bool isFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The real spelling of `component` inside the real folder `real`, or empty.
// An exact spelling wins over one that differs in case. `last` is given for
// the path's last component only.
std::string realEntry(const std::string& real, const std::string& component, LastComponent* last = nullptr) {
    std::string name = listingCache().find(real, component, false);
    if (!name.empty() && last != nullptr && last->trustListing) {
        last->unconfirmed = true;
        return name;
    }
    if (name.empty() || !existsNoting(real + "/" + name, last)) {
        if (last != nullptr) last->statted = false;
        name = listingCache().find(real, component, true);
    }
    return name;
}

// Matches component by component from the root. `complete` tells whether
// every component exists.
std::string walkFromRoot(const std::string& absolute, bool& complete) {
    std::string real;
    std::size_t pos = 1;
    complete = true;
    while (pos <= absolute.size()) {
        std::size_t end = absolute.find('/', pos);
        if (end == std::string::npos) end = absolute.size();
        const std::string name = realEntry(real, absolute.substr(pos, end - pos));
        if (name.empty()) {
            // Nothing of that name: the rest keeps its spelling.
            complete = false;
            return real + absolute.substr(pos - 1);
        }
        real += "/" + name;
        pos = end + 1;
    }
    return real;
}

}  // namespace

std::string matchCase(const std::string& absolute, LastComponent* lastFacts) {
    if (lastFacts != nullptr) lastFacts->statted = lastFacts->unconfirmed = false;
    if (absolute == "/") return absolute;
    const std::size_t slash = absolute.rfind('/');
    const std::string folder = absolute.substr(0, slash);
    const std::string last = absolute.substr(slash + 1);
    std::string realFolder;
    // A folder met before: its entry is looked up at once (its existence
    // confirms the folder too).
    if (!folder.empty() && folderCache().find(folder, realFolder)) {
        const std::string name = realEntry(realFolder, last, lastFacts);
        if (!name.empty()) return realFolder + "/" + name;
        if (isFolder(realFolder)) return realFolder + "/" + last;
    }
    if (existsNoting(absolute, lastFacts)) return absolute;
    bool complete = true;
    realFolder = folder.empty() ? std::string() : walkFromRoot(folder, complete);
    if (!complete) return realFolder + "/" + last;
    if (!folder.empty()) folderCache().keep(folder, realFolder);
    const std::string name = realEntry(realFolder, last, lastFacts);
    return realFolder + "/" + (name.empty() ? last : name);
}

bool resolve(const char16_t* path, std::string& out, LastComponent* last) {
    std::string absolute;
    if (path == nullptr || !absolutePosix(path, absolute)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    out = matchCase(absolute, last);
    return true;
}

std::u16string fromAnsi(const char* text) {
    if (text == nullptr || text[0] == 0) return {};
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0) return {};
    std::u16string out(static_cast<std::size_t>(n), u'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
    out.resize(static_cast<std::size_t>(n - 1));
    return out;
}

void setErrorFromErrno(int error, const std::string& path) {
    DWORD code = ERROR_ACCESS_DENIED;
    switch (error) {
        case ENOENT: {
            code = ERROR_FILE_NOT_FOUND;
            const std::size_t slash = path.rfind('/');
            if (slash != std::string::npos && slash > 0 && !exists(path.substr(0, slash)))
                code = ERROR_PATH_NOT_FOUND;
            break;
        }
        case ENOTDIR: code = ERROR_PATH_NOT_FOUND; break;
        case EEXIST: code = ERROR_ALREADY_EXISTS; break;
        case ENOTEMPTY: code = ERROR_DIR_NOT_EMPTY; break;
        case ENOSPC: code = ERROR_DISK_FULL; break;
        case ENAMETOOLONG: code = ERROR_FILENAME_EXCED_RANGE; break;
        case EBADF: code = kErrorInvalidHandle; break;
        case EINVAL: code = ERROR_INVALID_PARAMETER; break;
        case ENOMEM: code = ERROR_NOT_ENOUGH_MEMORY; break;
        case EXDEV: code = kErrorNotSameDevice; break;
        case EBUSY:
        case ETXTBSY: code = ERROR_SHARING_VIOLATION; break;
        default: code = ERROR_ACCESS_DENIED; break;
    }
    SetLastError(code);
}

}  // namespace platform::fileio

namespace platform {

bool resolveOnDisk(const char16_t* path, std::string& out) { return fileio::resolve(path, out); }

bool resolveOnDiskA(const char* path, std::string& out) {
    return fileio::callWide(path, false, [&](const char16_t* w) { return fileio::resolve(w, out); });
}

}  // namespace platform
