/*
 * Keeps a Win32-style registry as a tree of keys in memory and saves it whole to one checksummed
 * file. Calls that work on a key take one lock and resolve the handle to a tree node, which loads
 * the file on first use. Changes only set a dirty flag; the file is written when a key is closed
 * or flushed, when another file is chosen, or when the registry object is destroyed. Handles share
 * ownership of their nodes, and a flag on the node refuses work on deleted keys. The processor's
 * description is a detached key built from /proc/cpuinfo.
 */
#include "platform/win/registry.h"

#include "platform/win/report.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <zlib.h>

namespace platform {

namespace {

// The data is kept as the raw bytes the caller gave; the type is stored beside it and not checked
// against it. The empty name is the one a null name stands for.
struct Value {
    std::string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// Subkey names are unique ignoring case, and the binary searches in findSub and addSub depend on
// their order.
struct Key {
    std::string name;
    std::vector<Value> values;                 // creation order
    std::vector<std::shared_ptr<Key>> subkeys;  // name order, ignoring case
    // Set by markDeleted and never cleared; a key created again under the same name is a new node.
    bool deleted = false;
};

}  // namespace
}  // namespace platform

// An open key handle: a shared reference to the key node, so that a key
// deleted while open stays valid memory and answers ERROR_KEY_DELETED.
struct platform::HKEY__ {
    std::shared_ptr<platform::Key> key;
};

namespace platform {

namespace {

constexpr char kMagic[4] = {'U', 'L', 'R', 'G'};
constexpr std::uint32_t kVersion = 1;
// Magic, version, payload size and checksum, four bytes each.
constexpr std::size_t kHeaderSize = 16;
// Deeper trees than this are refused when reading (no real registry nests so
// deep, and a damaged file must not exhaust the stack).
constexpr int kMaxDepth = 256;

// Only A to Z are folded, so other bytes compare as they are and the locale has no say.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Case-insensitive ASCII order, as the registry compares names.
int compareNames(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned, so that bytes above 0x7F sort behind ASCII whether or not char is signed.
        const auto ca = static_cast<unsigned char>(lowerAscii(a[i]));
        const auto cb = static_cast<unsigned char>(lowerAscii(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    // When one name begins the other, the shorter comes first: "Run" before "RunOnce".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The file's checksum: plain CRC-32, as zlib computes it.
std::uint32_t crc32(const BYTE* data, std::size_t size) {
    // The inner call, with a null buffer, gives zlib's starting value.
    return static_cast<std::uint32_t>(::crc32_z(::crc32_z(0L, Z_NULL, 0), data, size));
}

// ---- serialisation ----

void putU32(std::vector<BYTE>& out, std::uint32_t v) {
    // Lowest byte first on any machine: 0x0102 is written as 02 01 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

void putBytes(std::vector<BYTE>& out, const void* p, std::size_t n) {
    const auto* b = static_cast<const BYTE*>(p);
    out.insert(out.end(), b, b + n);
}

// Writes the name, the values and then the subkeys by recursion, with a length or count ahead of
// each variable part. readKey reads in exactly this order, so a change of layout must be made in
// both and told apart by kVersion.
void writeKey(std::vector<BYTE>& out, const Key& key) {
    putU32(out, static_cast<std::uint32_t>(key.name.size()));
    putBytes(out, key.name.data(), key.name.size());
    putU32(out, static_cast<std::uint32_t>(key.values.size()));
    for (const Value& v : key.values) {
        putU32(out, static_cast<std::uint32_t>(v.name.size()));
        putBytes(out, v.name.data(), v.name.size());
        putU32(out, v.type);
        putU32(out, static_cast<std::uint32_t>(v.data.size()));
        putBytes(out, v.data.data(), v.data.size());
    }
    putU32(out, static_cast<std::uint32_t>(key.subkeys.size()));
    for (const auto& sub : key.subkeys) writeKey(out, *sub);
}

// Reads numbers and blocks in turn, checking each against the bytes left. pos_ never passes size_,
// so the subtraction size_ - pos_ cannot wrap.
class Reader {
public:
    Reader(const BYTE* data, std::size_t size) : data_(data), size_(size) {}

    bool u32(std::uint32_t& v) {
        if (size_ - pos_ < 4) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t{data_[pos_ + i]} << (8 * i);
        pos_ += 4;
        return true;
    }
    bool bytes(std::size_t n, const BYTE*& p) {
        if (size_ - pos_ < n) return false;
        // Points into the reader's own buffer, so the bytes must be copied before that buffer goes
        // away.
        p = data_ + pos_;
        pos_ += n;
        return true;
    }
    bool string(std::string& s) {
        std::uint32_t n = 0;
        const BYTE* p = nullptr;
        if (!u32(n) || !bytes(n, p)) return false;
        s.assign(reinterpret_cast<const char*>(p), n);
        return true;
    }
    bool atEnd() const { return pos_ == size_; }

private:
    const BYTE* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Reads what writeKey wrote. On false the key is left half filled, and parse drops the whole tree.
bool readKey(Reader& in, Key& key, int depth) {
    if (depth > kMaxDepth) return false;
    std::uint32_t count = 0;
    if (!in.string(key.name) || !in.u32(count)) return false;
    // The count is not used to reserve memory: a wrong one runs into the end of the data and fails
    // there.
    for (std::uint32_t i = 0; i < count; ++i) {
        Value v;
        std::uint32_t size = 0;
        const BYTE* p = nullptr;
        if (!in.string(v.name) || !in.u32(v.type) || !in.u32(size) || !in.bytes(size, p))
            return false;
        v.data.assign(p, p + size);
        key.values.push_back(std::move(v));
    }
    if (!in.u32(count)) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto sub = std::make_shared<Key>();
        if (!readKey(in, *sub, depth + 1)) return false;
        // Keep the sorted order even if the file was written otherwise.
        auto at = std::lower_bound(key.subkeys.begin(), key.subkeys.end(), sub->name,
                                   [](const std::shared_ptr<Key>& k, const std::string& n) {
                                       return compareNames(k->name, n) < 0;
                                   });
        // Lookups ignore case and could reach only one of two such names, so the file counts as
        // damaged.
        if (at != key.subkeys.end() && compareNames((*at)->name, sub->name) == 0) return false;
        key.subkeys.insert(at, std::move(sub));
    }
    return true;
}

// ---- the registry state ----

struct Registry {
    // Guards the tree, the nodes behind open handles and the processor text set for tests. report
    // is called while it is held; being recursive, it can be taken again by the same thread.
    std::recursive_mutex lock;
    // Stands above the predefined keys, which are its direct subkeys.
    std::shared_ptr<Key> root = std::make_shared<Key>();
    // An empty path means a registry in memory only: load reads nothing, and flush succeeds
    // without writing.
    std::string file;
    bool fileChosen = false;  // false until the first use picks the default
    bool dirty = false;
    bool setAsideBadFile = false;  // the file on disk did not check out
    bool setAsideFailureReported = false;
    // Negative for normal work; otherwise the next flush that gets to writing stops after this
    // many bytes.
    long long crashAfterBytes = -1;

    // The last chance to save pending changes; no caller is left to hear of a failure.
    ~Registry() { flush(); }

    void ensureLoaded() {
        // setRegistryFile sets the flag too, so a path chosen there is not replaced by the
        // default.
        if (fileChosen) return;
        fileChosen = true;
        file = defaultFile();
        load();
    }

    static std::string defaultFile() {
        const char* xdg = std::getenv("XDG_CONFIG_HOME");
        std::string base;
        // A relative XDG_CONFIG_HOME is ignored, as the XDG Base Directory rules ask, and the
        // folder under HOME is used.
        if (xdg != nullptr && xdg[0] == '/') {
            base = xdg;
        } else {
            const char* home = std::getenv("HOME");
            if (home == nullptr || home[0] == 0) return {};
            base = std::string(home) + "/.config";
        }
        return base + "/ulmgard/registry.dat";
    }

    void load() {
        // Unsaved changes go with the old tree, though open handles can keep its nodes alive. That
        // is why setRegistryFile and reloadRegistry mark the old root deleted before they call
        // this.
        root = std::make_shared<Key>();
        dirty = false;
        setAsideBadFile = false;
        setAsideFailureReported = false;
        if (file.empty()) return;
        FILE* f = std::fopen(file.c_str(), "rb");
        // A file that does not exist yet is the normal first start and leaves the registry empty
        // without a report.
        if (f == nullptr) return;
        std::vector<BYTE> bytes;
        BYTE chunk[65536];
        std::size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
        std::fclose(f);
        auto parsed = parse(bytes);
        if (parsed) {
            root = std::move(parsed);
        } else {
            const std::string text = "registry file " + file +
                                     " is damaged; it is kept as .bad and the registry starts empty";
            report(1, text.c_str(), __FILE__, __LINE__, __func__);
            // The file is not moved yet. flush does that just before its first write, so a run
            // that changes nothing leaves the damaged file in place.
            setAsideBadFile = true;
        }
    }

    static std::shared_ptr<Key> parse(const std::vector<BYTE>& bytes) {
        if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, 4) != 0) return nullptr;
        // The size test above guarantees these twelve bytes, so the three reads cannot fail and
        // their results are not checked.
        Reader header(bytes.data() + 4, 12);
        std::uint32_t version = 0, size = 0, crc = 0;
        header.u32(version);
        header.u32(size);
        header.u32(crc);
        // The size must match exactly, so a file cut short or with bytes added is refused before
        // the checksum is worked out.
        if (version != kVersion || size != bytes.size() - kHeaderSize) return nullptr;
        const BYTE* payload = bytes.data() + kHeaderSize;
        if (crc32(payload, size) != crc) return nullptr;
        Reader in(payload, size);
        auto key = std::make_shared<Key>();
        // A matching checksum does not prove the layout: the tree must also parse and use up the
        // whole payload.
        if (!readKey(in, *key, 0) || !in.atEnd()) return nullptr;
        return key;
    }

    // Writes the whole registry to a temporary file beside the target and
    // renames it over the target. False (and still dirty) on failure.
    bool flush() {
        // Having nothing to save counts as success, which keeps closing an unchanged key cheap.
        if (!dirty || file.empty()) return true;
        std::vector<BYTE> payload;
        writeKey(payload, *root);
        std::vector<BYTE> bytes;
        putBytes(bytes, kMagic, 4);
        putU32(bytes, kVersion);
        putU32(bytes, static_cast<std::uint32_t>(payload.size()));
        putU32(bytes, crc32(payload.data(), payload.size()));
        bytes.insert(bytes.end(), payload.begin(), payload.end());

        makeParentFolders(file);
        if (setAsideBadFile) {
            // The damaged file is only replaced once it is safe beside it:
            // a failed rename keeps it and writes nothing (the changes stay
            // dirty, in memory).
            if (std::rename(file.c_str(), (file + ".bad").c_str()) != 0) {
                // Every later close of a key tries again, so the report is made once for a loaded
                // file instead of each time.
                if (!setAsideFailureReported) {
                    const std::string text = "registry file " + file + " could not be kept as " + file + ".bad (" +
                                             std::strerror(errno) +
                                             "); it is left as it was and changes are not saved";
                    report(1, text.c_str(), __FILE__, __LINE__, __func__);
                    setAsideFailureReported = true;
                }
                return false;
            }
            // Cleared once the file has moved, so a later flush does not push a good file over the
            // .bad one.
            setAsideBadFile = false;
        }
        const std::string temp = file + ".tmp";
        // Mode 0600 keeps the file to its owner, and O_TRUNC drops what an interrupted run left
        // under this name.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        std::size_t limit = bytes.size();
        const bool crash = crashAfterBytes >= 0;
        if (crash) {
            limit = std::min<std::size_t>(limit, static_cast<std::size_t>(crashAfterBytes));
            // Reset before writing, so only this one flush is cut short.
            crashAfterBytes = -1;
        }
        std::size_t done = 0;
        while (done < limit) {
            const ssize_t n = ::write(fd, bytes.data() + done, limit - done);
            // A signal before any byte was written is no failure. A short write is none either;
            // the loop goes on from done.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        if (crash) {
            // The process "dies" here: the temporary file stays half-written
            // and the registry file is untouched.
            ::close(fd);
            return false;
        }
        // The data must reach the disk before the rename, or a power cut could leave the
        // registry's name on an incomplete file.
        const bool ok = done == bytes.size() && ::fsync(fd) == 0;
        // close comes first in the test, so the descriptor is released even when writing failed.
        // The rename is reached only if all went well, and it replaces the old file in one step.
        if (::close(fd) != 0 || !ok || std::rename(temp.c_str(), file.c_str()) != 0) {
            ::unlink(temp.c_str());
            return false;
        }
        dirty = false;
        return true;
    }

    static void makeParentFolders(const std::string& path) {
        // For "/a/b/c.dat" this tries "/a" and then "/a/b"; starting at 1 passes over the leading
        // slash. mkdir's result is ignored because it also fails for a folder that exists, and a
        // real problem shows when the file is opened.
        for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
            ::mkdir(path.substr(0, at).c_str(), 0700);
    }
};

Registry& registry() {
    // Made on the first call and destroyed at normal exit, when the destructor saves.
    static Registry r;
    return r;
}

// Predefined handles are fixed numbers and not pointers to an HKEY__, so code must ask here before
// it dereferences or deletes a handle.
const char* hiveName(HKEY key) {
    switch (reinterpret_cast<std::uintptr_t>(key)) {
        case 0x80000000u: return "HKEY_CLASSES_ROOT";
        case 0x80000001u: return "HKEY_CURRENT_USER";
        case 0x80000002u: return "HKEY_LOCAL_MACHINE";
        case 0x80000003u: return "HKEY_USERS";
        default: return nullptr;
    }
}

// The pointer returned leads into the subkeys vector and holds only until that vector changes.
// deleteKey uses it to work out the element's index.
std::shared_ptr<Key>* findSub(Key& key, std::string_view name) {
    auto at = std::lower_bound(key.subkeys.begin(), key.subkeys.end(), name,
                               [](const std::shared_ptr<Key>& k, std::string_view n) {
                                   return compareNames(k->name, n) < 0;
                               });
    if (at != key.subkeys.end() && compareNames((*at)->name, name) == 0) return &*at;
    return nullptr;
}

// The name must not be there yet, so callers try findSub first. Inserting at the lower bound keeps
// the order, and the returned reference is good only until the next change of the vector.
std::shared_ptr<Key>& addSub(Key& key, std::string_view name) {
    auto at = std::lower_bound(key.subkeys.begin(), key.subkeys.end(), name,
                               [](const std::shared_ptr<Key>& k, std::string_view n) {
                                   return compareNames(k->name, n) < 0;
                               });
    auto sub = std::make_shared<Key>();
    sub->name = std::string(name);
    return *key.subkeys.insert(at, std::move(sub));
}

// The key a handle stands for; null for an invalid handle. Predefined keys
// come into being on first use.
std::shared_ptr<Key> resolve(Registry& r, HKEY handle, DWORD& status) {
    status = ERROR_SUCCESS;
    if (handle == nullptr) {
        status = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    // Must come before the lookup, or a predefined key would be created empty instead of being
    // found in the file.
    r.ensureLoaded();
    if (const char* hive = hiveName(handle)) {
        if (auto* found = findSub(*r.root, hive)) return *found;
        // dirty stays as it was: an empty predefined key is not worth a write, and opening keys
        // for reading leaves the file alone.
        return addSub(*r.root, hive);
    }
    // Any other handle must come from openOrCreate and still be open, since it is dereferenced
    // here.
    std::shared_ptr<Key> key = handle->key;
    if (key->deleted) {
        status = ERROR_KEY_DELETED;
        return nullptr;
    }
    return key;
}

// Empty parts are dropped, so "\Software\\Run\" gives "Software" and "Run". A null or empty path
// gives no parts, and walk then answers the key it started from. The parts are views into the path
// and must not outlive it.
std::vector<std::string_view> splitPath(const char* path) {
    std::vector<std::string_view> parts;
    if (path == nullptr) return parts;
    std::string_view rest(path);
    while (!rest.empty()) {
        const std::size_t at = rest.find('\\');
        const std::string_view part = rest.substr(0, at);
        if (!part.empty()) parts.push_back(part);
        if (at == std::string_view::npos) break;
        rest.remove_prefix(at + 1);
    }
    return parts;
}

// Walks `path` below `key`; creates missing levels when `create` is set.
std::shared_ptr<Key> walk(Registry& r, std::shared_ptr<Key> key, const char* path, bool create,
                          bool& created) {
    created = false;
    // With only A present, the path "A\B\C" creates B and C and sets created; without create the
    // walk ends in null at B.
    for (std::string_view part : splitPath(path)) {
        if (auto* sub = findSub(*key, part)) {
            key = *sub;
        } else if (create) {
            key = addSub(*key, part);
            created = true;
            r.dirty = true;
        } else {
            return nullptr;
        }
    }
    return key;
}

// The key `path` names below a handle, created when asked; null with the
// status when the handle is bad or a level is missing.
std::shared_ptr<Key> resolvePath(Registry& r, HKEY handle, const char* path, bool create,
                                 DWORD& status, bool& created) {
    created = false;
    auto key = resolve(r, handle, status);
    if (!key) return nullptr;
    key = walk(r, key, path, create, created);
    // walk gives null only when it may not create, so this status means a missing level.
    if (!key) status = ERROR_FILE_NOT_FOUND;
    return key;
}

Value* findValue(Key& key, const char* name) {
    // A null name is looked up as the empty one. The search is linear because values stay in
    // creation order, and the pointer found holds until the values change.
    const std::string_view n = name != nullptr ? std::string_view(name) : std::string_view();
    for (Value& v : key.values)
        if (compareNames(v.name, n) == 0) return &v;
    return nullptr;
}

void markDeleted(Key& key) {
    key.deleted = true;
    // Handles may be open on any level below, and each of those nodes must refuse work too;
    // otherwise changes would go into a node that is no longer saved.
    for (auto& sub : key.subkeys) markDeleted(*sub);
}

// Copies data out in the Win32 way: `data` null asks for the size only.
DWORD copyOut(const std::vector<BYTE>& src, BYTE* data, DWORD* size) {
    // Without a place for the size, only a call that wants no data is accepted.
    if (size == nullptr) return data == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    const auto need = static_cast<DWORD>(src.size());
    // With ten bytes stored and room for four, the size becomes ten and nothing is copied, so the
    // caller can retry with a larger buffer.
    if (data != nullptr && *size < need) {
        *size = need;
        return ERROR_MORE_DATA;
    }
    // An empty vector may have a null data pointer, which memcpy must not be given even for no
    // bytes.
    if (data != nullptr && need > 0) std::memcpy(data, src.data(), need);
    *size = need;
    return ERROR_SUCCESS;
}

DWORD copyName(const std::string& src, char* name, DWORD* length) {
    if (name == nullptr || length == nullptr) return ERROR_INVALID_PARAMETER;
    // The length counts the ending zero on the way in but not on the way out: "Run" needs room for
    // 4 and gives back 3. When the room is too small, the length is left unchanged.
    if (*length <= src.size()) return ERROR_MORE_DATA;
    std::memcpy(name, src.data(), src.size());
    name[src.size()] = 0;
    *length = static_cast<DWORD>(src.size());
    return ERROR_SUCCESS;
}

// While set, it is read in place of /proc/cpuinfo; the registry lock guards it.
std::optional<std::string> g_processorInfoForTest;

// The first processor's "name : value" lines of the cpuinfo text.
std::string cpuinfoField(const std::string& text, std::string_view field) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + at, end - at);
        if (line.empty() || line == "\r") return {};  // the first processor's block ends here
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string_view name = line.substr(0, colon);
            while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
            // The whole name must match, so asking for "model" passes over "model name". Blanks
            // around the colon are trimmed: "model", two tabs and ": 85" give "85".
            if (name == field) {
                std::string_view value = line.substr(colon + 1);
                while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
                while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.remove_suffix(1);
                return std::string(value);
            }
        }
        at = end + 1;
    }
    return {};
}

// Matches the one full path from HKEY_LOCAL_MACHINE, part by part and ignoring case; doubled or
// trailing backslashes make no difference, as splitPath drops them.
bool isProcessorKey(HKEY handle, const char* subKey) {
    if (handle != HKEY_LOCAL_MACHINE) return false;
    static constexpr std::string_view kPath[] = {"Hardware", "Description", "System", "CentralProcessor", "0"};
    const std::vector<std::string_view> parts = splitPath(subKey);
    if (parts.size() != std::size(kPath)) return false;
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (compareNames(parts[i], kPath[i]) != 0) return false;
    return true;
}

std::shared_ptr<Key> processorKey() {
    // The processor's description is fixed for the life of the process (as
    // the hardware description a system writes at boot), so the system's
    // text is read once: formatting it costs the kernel far more than the
    // callers' own work.
    static const std::string machineText = [] {
        std::ifstream in("/proc/cpuinfo", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    const std::string& text = g_processorInfoForTest ? *g_processorInfoForTest : machineText;
    auto key = std::make_shared<Key>();
    key->name = "0";
    auto addValue = [&](const char* name, DWORD type, const void* data, std::size_t size) {
        Value& v = key->values.emplace_back();
        v.name = name;
        v.type = type;
        const auto* bytes = static_cast<const BYTE*>(data);
        v.data.assign(bytes, bytes + size);
    };
    const std::string mhz = cpuinfoField(text, "cpu MHz");
    if (!mhz.empty()) {
        const double value = std::strtod(mhz.c_str(), nullptr);
        // Rounds to the nearest whole number: 2893.202 gives 2893 and 2893.5 gives 2894. Values
        // outside the range are stored as 0, because casting a double that a DWORD cannot hold is
        // undefined.
        const DWORD whole = value > 0.0 && value < 4.0e9 ? static_cast<DWORD>(value + 0.5) : 0;
        addValue("~Mhz", REG_DWORD, &whole, sizeof whole);
    }
    const std::string name = cpuinfoField(text, "model name");
    // The ending zero is stored as part of the data, as is usual for REG_SZ, so a caller gets a
    // complete C string.
    if (!name.empty()) addValue("ProcessorNameString", REG_SZ, name.c_str(), name.size() + 1);
    const std::string family = cpuinfoField(text, "cpu family");
    const std::string model = cpuinfoField(text, "model");
    const std::string stepping = cpuinfoField(text, "stepping");
    // Written only when all three numbers are known, for example "x86 Family 6 Model 85 Stepping
    // 7".
    if (!family.empty() && !model.empty() && !stepping.empty()) {
        const std::string id = "x86 Family " + family + " Model " + model + " Stepping " + stepping;
        addValue("Identifier", REG_SZ, id.c_str(), id.size() + 1);
    }
    return key;
}

LSTATUS openOrCreate(HKEY handle, const char* subKey, bool create, HKEY* result,
                     DWORD* disposition) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    // Only opening is diverted; creating the same path works on the tree like any other.
    if (!create && isProcessorKey(handle, subKey)) {
        // A detached node: changes to it reach neither the tree nor the file.
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        *result = new HKEY__{processorKey()};
        return ERROR_SUCCESS;
    }
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    DWORD status = 0;
    bool created = false;
    auto key = resolvePath(r, handle, subKey, create, status, created);
    if (!key) return status;
    // One newly made level anywhere on the path is enough to report the key as new.
    if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = new HKEY__{std::move(key)};
    return ERROR_SUCCESS;
}

}  // namespace

// The unnamed parameters are ignored, so every handle can both read and write.
LSTATUS RegCreateKeyExA(HKEY key, const char* subKey, DWORD, char*, DWORD, REGSAM, const void*,
                        HKEY* result, DWORD* disposition) {
    return openOrCreate(key, subKey, true, result, disposition);
}

LSTATUS RegOpenKeyExA(HKEY key, const char* subKey, DWORD, REGSAM, HKEY* result) {
    return openOrCreate(key, subKey, false, result, nullptr);
}

LSTATUS RegCloseKey(HKEY key) {
    if (key == nullptr) return ERROR_INVALID_HANDLE;
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    // A predefined handle is a number and not a heap object, so it must not be deleted; closing it
    // still saves.
    if (hiveName(key) == nullptr) delete key;
    // The handle is gone even when the write fails, so it must not be closed again. The changes
    // stay dirty, and the next flush tries once more.
    return r.flush() ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

LSTATUS RegFlushKey(HKEY key) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    DWORD status = 0;
    if (!resolve(r, key, status)) return status;
    // Writes the whole registry, not just this key.
    return r.flush() ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

LSTATUS RegEnumKeyExA(HKEY handle, DWORD index, char* name, DWORD* nameLength, DWORD*, char*,
                      DWORD*, void*) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    DWORD status = 0;
    auto key = resolve(r, handle, status);
    if (!key) return status;
    // The index counts in name order at the time of the call. Deleting subkey 0 moves the former
    // subkey 1 to index 0, so a loop that deletes while counting up would skip keys.
    if (index >= key->subkeys.size()) return ERROR_NO_MORE_ITEMS;
    return copyName(key->subkeys[index]->name, name, nameLength);
}

LSTATUS RegEnumValueA(HKEY handle, DWORD index, char* name, DWORD* nameLength, DWORD*,
                      DWORD* type, BYTE* data, DWORD* dataSize) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    DWORD status = 0;
    auto key = resolve(r, handle, status);
    if (!key) return status;
    if (index >= key->values.size()) return ERROR_NO_MORE_ITEMS;
    const Value& v = key->values[index];
    // The name goes first: if it does not fit, type and data are left untouched. If only the data
    // does not fit, name and type have already been written.
    if (DWORD s = copyName(v.name, name, nameLength); s != ERROR_SUCCESS) return s;
    if (type != nullptr) *type = v.type;
    return copyOut(v.data, data, dataSize);
}

LSTATUS RegQueryValueExA(HKEY handle, const char* name, DWORD*, DWORD* type, BYTE* data,
                         DWORD* dataSize) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    DWORD status = 0;
    auto key = resolve(r, handle, status);
    if (!key) return status;
    const Value* v = findValue(*key, name);
    if (v == nullptr) return ERROR_FILE_NOT_FOUND;
    // Set before the copy, so a call with null data, or with too small a buffer, still learns the
    // type along with the size.
    if (type != nullptr) *type = v->type;
    return copyOut(v->data, data, dataSize);
}

LSTATUS RegSetValueExA(HKEY handle, const char* name, DWORD, DWORD type, const BYTE* data,
                       DWORD size) {
    if (data == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    DWORD status = 0;
    auto key = resolve(r, handle, status);
    if (!key) return status;
    Value* v = findValue(*key, name);
    // A value that exists is overwritten in place and keeps its position and the spelling of its
    // name; a new one goes to the end.
    if (v == nullptr) {
        v = &key->values.emplace_back();
        v->name = name != nullptr ? name : "";
    }
    v->type = type;
    v->data.assign(data, data + size);
    // Nothing is written yet; the next close or flush saves it.
    r.dirty = true;
    return ERROR_SUCCESS;
}

LSTATUS RegDeleteValueA(HKEY handle, const char* name) {
    // The null path makes SHDeleteValueA work on the key of the handle itself.
    return SHDeleteValueA(handle, nullptr, name);
}

namespace {

LSTATUS deleteKey(HKEY handle, const char* subKey, bool recursive) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    DWORD status = 0;
    auto parent = resolve(r, handle, status);
    if (!parent) return status;
    auto parts = splitPath(subKey);
    if (parts.empty()) return ERROR_INVALID_PARAMETER;  // a key cannot delete itself here
    // Stops one level above the last part, because the node has to be taken out of its parent's
    // list.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        auto* sub = findSub(*parent, parts[i]);
        if (sub == nullptr) return ERROR_FILE_NOT_FOUND;
        parent = *sub;
    }
    auto* target = findSub(*parent, parts.back());
    if (target == nullptr) return ERROR_FILE_NOT_FOUND;
    // A plain delete refuses a key that still has subkeys; only the recursive form takes the whole
    // branch.
    if (!recursive && !(*target)->subkeys.empty()) return ERROR_ACCESS_DENIED;
    // Must come before the erase, after which target no longer points to this key. Open handles
    // keep the node itself alive.
    markDeleted(**target);
    // target points into the vector, so its distance from the first element is its index.
    parent->subkeys.erase(parent->subkeys.begin() + (target - parent->subkeys.data()));
    r.dirty = true;
    return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegDeleteKeyA(HKEY key, const char* subKey) { return deleteKey(key, subKey, false); }

LSTATUS SHDeleteKeyA(HKEY key, const char* subKey) { return deleteKey(key, subKey, true); }

LSTATUS SHDeleteValueA(HKEY handle, const char* subKey, const char* name) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    DWORD status = 0;
    bool created = false;
    auto key = resolvePath(r, handle, subKey, false, status, created);
    if (!key) return status;
    const Value* v = findValue(*key, name);
    if (v == nullptr) return ERROR_FILE_NOT_FOUND;
    // v points into the values vector, so the difference gives the index to erase.
    key->values.erase(key->values.begin() + (v - key->values.data()));
    r.dirty = true;
    return ERROR_SUCCESS;
}

// Affects processor keys opened from now on, while those already open keep their values. Null goes
// back to the machine's own text.
void setProcessorInfoForTest(const std::string* cpuinfoText) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    if (cpuinfoText != nullptr)
        g_processorInfoForTest = *cpuinfoText;
    else
        g_processorInfoForTest.reset();
}

void setRegistryFile(const std::string& path) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    // Flushed while file still holds the old path, so pending changes go to the file they belong
    // to.
    if (r.fileChosen) r.flush();
    r.fileChosen = true;
    r.file = path;
    // Handles opened before now lead into the old tree. Marking it makes them answer
    // ERROR_KEY_DELETED, and it has to happen before load replaces the root.
    markDeleted(*r.root);
    r.load();
}

std::string registryFile() {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    // Picks the default path if none is chosen yet, which also reads the file; the answer is empty
    // for a registry in memory only.
    r.ensureLoaded();
    return r.file;
}

void reloadRegistry() {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.ensureLoaded();
    // There is no flush before this, so changes not yet saved are dropped in favour of what the
    // file holds.
    markDeleted(*r.root);
    r.load();
}

void setRegistryCrashAfterBytesForTest(long long bytes) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    // Stays set until a flush gets as far as writing; a flush with nothing to save does not use it
    // up.
    r.crashAfterBytes = bytes;
}

}  // namespace platform
