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

// Hashing by string_view, so that a look-up needs no string of its own.
struct PathViewHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

template <class Value>
using PathTextMap = std::unordered_map<std::string, Value, PathViewHash, std::equal_to<>>;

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
    std::string find(std::string_view dir, std::string_view component, bool fresh) {
        const std::string folded = foldName(component);
        std::lock_guard lock(mutex_);
        auto it = listings_.find(dir);
        if (it == listings_.end() || fresh) {
            if (listings_.size() >= kMaxDirectories) listings_.clear();
            it = listings_.insert_or_assign(std::string(dir), read(std::string(dir))).first;
        }
        const std::vector<std::string>* spellings = pick(it->second, folded);
        return spellings != nullptr ? std::string(choose(*spellings, component)) : std::string();
    }

    // The same answer from a listing read before, appended to `out` after a
    // separator, without reading the directory; false (nothing appended)
    // when the directory was not read yet or its listing lacks the name.
    // `folded` is the component folded. `dir` may view `out`: it is not
    // read once `out` grows.
    bool appendKnown(std::string_view dir, std::string_view component, std::string_view folded, std::string& out) {
        std::lock_guard lock(mutex_);
        const auto it = listings_.find(dir);
        if (it == listings_.end()) return false;
        const std::vector<std::string>* spellings = pick(it->second, folded);
        if (spellings == nullptr) return false;
        const std::string_view name = choose(*spellings, component);
        out += '/';
        out += name;
        return true;
    }

private:
    using Listing = PathTextMap<std::vector<std::string>>;

    static const std::vector<std::string>* pick(const Listing& listing, std::string_view folded) {
        const auto hit = listing.find(folded);
        return hit != listing.end() ? &hit->second : nullptr;
    }
    // The component itself when it is one of the spellings, else the smallest.
    static std::string_view choose(const std::vector<std::string>& spellings, std::string_view component) {
        for (const std::string& spelling : spellings)
            if (spelling == component) return spelling;
        return spellings.front();
    }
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
    PathTextMap<Listing> listings_;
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

namespace {

// Appends the components of a path (either separator) to `out` as "/a/b":
// empty ones and "." are dropped, ".." takes back the component before it.
void appendComponents(std::string_view text, std::string& out) {
    const std::size_t size = text.size();
    for (std::size_t start = 0; start <= size;) {
        std::size_t stop = start;
        while (stop != size && text[stop] != '/' && text[stop] != '\\') ++stop;
        const char* part = text.data() + start;
        const std::size_t n = stop - start;
        if (n == 2 && part[0] == '.' && part[1] == '.') {
            const std::size_t slash = out.rfind('/');
            if (slash != std::string::npos) out.resize(slash);
        } else if (n != 0 && !(n == 1 && part[0] == '.')) {
            out += '/';
            out.append(part, n);
        }
        start = stop + 1;
    }
}

}  // namespace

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
    out.clear();
    if (!rooted) appendComponents(currentDirectory(), out);
    // An ASCII path (every path the engine builds) is its own UTF-8: it is
    // narrowed unit by unit into a buffer the thread keeps.
    thread_local std::string narrow;
    narrow.resize(rest.size());
    char16_t any = 0;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        any |= rest[i];
        narrow[i] = static_cast<char>(rest[i]);
    }
    if (any < 0x80) {
        appendComponents(narrow, out);
    } else {
        appendComponents(toUtf8(rest), out);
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
    bool find(std::string_view asked, std::string& real) {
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
    PathTextMap<std::string> folders_;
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
std::string realEntry(const std::string& real, std::string_view component, LastComponent* last = nullptr) {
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
    const std::string_view folder(absolute.data(), slash);
    const std::string_view last = std::string_view(absolute).substr(slash + 1);
    std::string answer;
    // Room for the answer, which is seldom longer than the path asked.
    answer.reserve(absolute.size() + 16);
    // A folder met before: its entry is looked up at once (its existence
    // confirms the folder too).
    if (!folder.empty() && folderCache().find(folder, answer)) {
        // The common road, a name the folder's listing gives and the caller
        // trusts, is taken with no string made but the answer.
        if (lastFacts != nullptr && lastFacts->trustListing) {
            char buffer[256];
            std::string_view folded;
            std::string wide;
            bool ascii = last.size() <= sizeof buffer;
            for (std::size_t i = 0; ascii && i < last.size(); ++i) {
                const auto c = static_cast<unsigned char>(last[i]);
                ascii = c < 0x80;
                buffer[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);  // foldChar of ASCII
            }
            if (ascii) {
                folded = std::string_view(buffer, last.size());
            } else {
                wide = foldName(last);
                folded = wide;
            }
            if (listingCache().appendKnown(answer, last, folded, answer)) {
                lastFacts->unconfirmed = true;
                return answer;
            }
        }
        const std::string name = realEntry(answer, last, lastFacts);
        if (!name.empty() || isFolder(answer)) {
            answer += '/';
            answer += name.empty() ? last : std::string_view(name);
            return answer;
        }
    }
    if (existsNoting(absolute, lastFacts)) return absolute;
    bool complete = true;
    const std::string asked(folder);
    answer = folder.empty() ? std::string() : walkFromRoot(asked, complete);
    if (complete && !folder.empty()) folderCache().keep(asked, answer);
    const std::string name = complete ? realEntry(answer, last, lastFacts) : std::string();
    answer += '/';
    answer += name.empty() ? last : std::string_view(name);
    return answer;
}

bool resolve(const char16_t* path, std::string& out, LastComponent* last) {
    // The absolute spelling is only a step: one string per thread serves.
    thread_local std::string absolute;
    if (path == nullptr || !absolutePosix(path, absolute)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    out = matchCase(absolute, last);
    return true;
}

std::u16string fromAnsi(const char* text) {
    if (text == nullptr || text[0] == 0) return {};
    // Every code page the stand-ins know keeps ASCII as it is, and nearly
    // every path is ASCII: such a text needs no conversion.
    std::size_t length = 0;
    unsigned char any = 0;
    for (; text[length] != 0; ++length) any |= static_cast<unsigned char>(text[length]);
    if (any < 0x80) return std::u16string(text, text + length);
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
