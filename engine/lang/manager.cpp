/*
 * Looks up texts by the hash of their id and fills in tag substitutions. LangImporter checks a
 * binary chunk, has StringHash::parse turn it into a table and hands that to the ManagerImpl,
 * which searches its tables in order. The static Manager functions guard the single instance and
 * log when it is absent. Manager::getString returns the stored text untouched; only
 * ManagerImpl::getString applies substitutions, first the caller's and then the global ones.
 */
#include "engine/lang/manager.h"

#include "engine/zv/log.h"
#include "engine/zv/text.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace lang {

namespace {

ManagerImpl* g_manager = nullptr;

void logLang(std::int32_t level, const char16_t* function, const std::u16string& text) {
    ZV_LOG(level, u"LANG", function, text.c_str());
}

// Reads little-endian byte by byte, so the address needs no alignment.
std::uint32_t readU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A zero-terminated UTF-16 string at an offset, which must end inside the chunk.
bool readString(const std::uint8_t* data, unsigned size, std::uint32_t offset, std::u16string& out) {
    out.clear();
    // Offset 0 stands for an empty string and is valid.
    if (offset == 0) return true;
    // The 64-bit position cannot wrap when the offset is close to the 32-bit limit.
    for (std::uint64_t at = offset; at + 2 <= size; at += 2) {
        const char16_t unit = static_cast<char16_t>(data[at] | data[at + 1] << 8);
        if (unit == 0) return true;
        out.push_back(unit);
    }
    return false;
}

// The view ends at the first zero, at length or at capacity, whichever comes first, so an overlong
// length cannot reach past the array.
std::u16string_view view(const char16_t* text, std::uint32_t length, std::uint32_t capacity) {
    const char16_t* end = text + std::min(length, capacity);
    return {text, static_cast<std::size_t>(std::find(text, end, u'\0') - text)};
}

// Occurrences of the tag, searching again one unit after each match's start.
std::size_t countOverlapping(const std::u16string& text, std::u16string_view tag) {
    std::size_t n = 0;
    // "aa" is counted twice in "aaa", although replaceAll changes it once; with a longer value the
    // size derived from this can exceed what the result takes.
    for (std::size_t at = text.find(tag); at != std::u16string::npos; at = text.find(tag, at + 1)) ++n;
    return n;
}

// Replaces every occurrence, searching again right after each inserted value.
void replaceAll(std::u16string& text, std::u16string_view tag, std::u16string_view value) {
    // Going on behind the inserted value keeps a value that contains its own tag from being
    // replaced forever. The tag must not be empty, since an empty one matches at every position.
    for (std::size_t at = text.find(tag); at != std::u16string::npos; at = text.find(tag, at + value.size()))
        text.replace(at, tag.size(), value);
}

}  // namespace

// ---- tables ----

std::unique_ptr<StringHash> StringHash::parse(const void* data, unsigned size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (!bytes || size < 4) return nullptr;
    constexpr std::uint64_t kRecordSize = 16 + 256 * 8;
    // The first four bytes give the offset of a record of 2064 bytes: 16 that are skipped, then
    // 256 buckets of entry count and entry offset. With the record at 4, the chunk needs at least
    // 2068 bytes.
    const std::uint32_t record = readU32(bytes);
    if (record == 0 || record + kRecordSize > size) return nullptr;
    auto table = std::make_unique<StringHash>();
    for (unsigned b = 0; b < 256; ++b) {
        const std::uint8_t* bucket = bytes + record + 16 + b * 8;
        const std::uint32_t count = readU32(bucket);
        const std::uint32_t offset = readU32(bucket + 4);
        if (count == 0) continue;
        // The product is taken in 64 bits, since a large count times 12 would wrap in 32 and pass
        // the check. It also limits what reserve may ask for.
        if (offset == 0 || offset + static_cast<std::uint64_t>(count) * 12 > size) return nullptr;
        auto& entries = table->buckets_[b];
        entries.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* e = bytes + offset + i * 12;
            // An entry is 12 bytes: id offset, hash, text offset. The id is read only to check
            // that it ends inside the chunk; lookups use the hash alone.
            Entry entry{readU32(e + 4), {}};
            std::u16string id;
            if (!readString(bytes, size, readU32(e), id) || !readString(bytes, size, readU32(e + 8), entry.text))
                return nullptr;
            entries.push_back(std::move(entry));
        }
    }
    return table;
}

const char16_t* StringHash::find(std::uint32_t hash) const {
    // The low byte selects the bucket, so hash 0x12345678 is looked up in bucket 0x78. Among equal
    // hashes the first entry wins.
    for (const auto& e : buckets_[hash & 0xFF])
        if (e.hash == hash) return e.text.c_str();
    return nullptr;
}

bool LangImporter::onImport(const void* data, unsigned size) {
    if (!manager_) {
        logLang(zv::LOG_ERROR, u"lang::LangImporter::onImport", u"_hashList isn't set");
        return false;
    }
    auto table = StringHash::parse(data, size);
    if (!table) {
        logLang(zv::LOG_ERROR, u"lang::LangImporter::onImport",
                u"Lang chunk damaged: its table does not fit in it");
        return false;
    }
    // Reached only with a completely parsed table, so a damaged chunk leaves the manager as it
    // was.
    manager_->addTable(std::move(table));
    return true;
}

// ---- manager ----

const char16_t* ManagerImpl::find(const char16_t* id) const {
    if (!id) return nullptr;
    const std::uint32_t hash = zv::crc32Name(id);
    for (const auto& t : tables_)
        if (const char16_t* text = t->find(hash)) return text;
    return nullptr;
}

// Call it with a null buffer or a size of 0 to learn the size in UTF-16 units, zero included, then
// again with a buffer that large.
bool ManagerImpl::getString(const char16_t* id, const Subst* substs, std::uint32_t count, char16_t* buffer,
                            std::uint32_t* size) const {
    if (!size) {
        logLang(zv::LOG_ERROR, u"lang::ManagerImpl::getString", u"size can't be NULL");
        return false;
    }
    const char16_t* found = find(id);
    // An unknown id becomes the text itself, and substitutions apply to it as well.
    const std::u16string text = found ? found : (id ? id : u"");
    if (!substs) count = 0;

    std::u16string result = text;
    std::uint64_t needed = text.size() + 1;
    if (count > 0 || !globals_.empty()) {
        auto apply = [&](const Subst& s) {
            const auto tag = view(s.tag, s.tagLength, 64);
            const auto value = view(s.value, s.valueLength, 128);
            if (tag.empty()) return;  // an empty tag matches nowhere
            // For "Hi <N>" with "<N>" replaced by "Bob12", needed goes from 7 to 7 + 1 * (5 - 3) =
            // 9, the 8 units of the result plus the zero.
            needed += countOverlapping(text, tag) * (static_cast<std::int64_t>(value.size()) -
                                                     static_cast<std::int64_t>(tag.size()));
            replaceAll(result, tag, value);
        };
        for (std::uint32_t i = 0; i < count; ++i) apply(substs[i]);
        // Globals run last, so they also replace tags that the caller's values brought in.
        for (const auto& s : globals_) apply(s);
        // A later substitution can find its tag inside an earlier value: the
        // size counted on the original text is then too small for the result.
        needed = std::max<std::uint64_t>(needed, result.size() + 1);
    }
    // The given size is saved first, because the required one overwrites it on success and failure
    // alike.
    const std::uint32_t given = *size;
    *size = static_cast<std::uint32_t>(needed);
    if (!buffer || given == 0) return true;
    // The buffer is left untouched, and the caller finds the required size in *size.
    if (given < needed) return false;
    std::memcpy(buffer, result.c_str(), (result.size() + 1) * sizeof(char16_t));
    return true;
}

bool ManagerImpl::addGlobalSubst(const Subst& subst) {
    globals_.push_back(subst);
    return true;
}

bool ManagerImpl::removeGlobalSubst(const char16_t* tag) {
    const std::u16string_view wanted = tag ? std::u16string_view(tag) : std::u16string_view();
    // Only the first match goes, so a tag added twice has to be removed twice.
    for (auto it = globals_.begin(); it != globals_.end(); ++it)
        if (view(it->tag, 64, 64) == wanted) {
            globals_.erase(it);
            return true;
        }
    logLang(zv::LOG_WARNING, u"lang::Manager::removeGlobalSubst",
            u"Tag with name - " + std::u16string(wanted) + u" - is not found in global substs list");
    return false;
}

bool Manager::init() {
    if (g_manager) {
        logLang(zv::LOG_WARNING, u"lang::Manager::init", u"Lang libarary already initialized");
        // A repeated init counts as success and keeps the existing instance with its tables.
        return true;
    }
    g_manager = new (std::nothrow) ManagerImpl;
    if (!g_manager) {
        logLang(zv::LOG_ERROR, u"lang::Manager::init", u"Can't allocate memory for internal implementation");
        return false;
    }
    return true;
}

void Manager::shutdown() {
    delete g_manager;
    g_manager = nullptr;
}

ManagerImpl* Manager::get() { return g_manager; }

const char16_t* Manager::getString(const char16_t* id) {
    if (!g_manager) {
        logLang(zv::LOG_ERROR, u"lang::Manager::getString", u"Lang library is not initialized");
        return nullptr;
    }
    if (!id) {
        logLang(zv::LOG_WARNING, u"lang::Manager::getString", u"You try to get string with id == NULL");
        return nullptr;
    }
    const char16_t* text = g_manager->find(id);
    // The fallback is the caller's own pointer, so the result may live only as long as the id
    // passed in.
    return text ? text : id;
}

bool Manager::addGlobalSubst(const Subst& subst) {
    if (!g_manager) {
        logLang(zv::LOG_ERROR, u"lang::Manager::addGlobalSubst", u"Lang library is not initialized");
        return false;
    }
    return g_manager->addGlobalSubst(subst);
}

bool Manager::removeGlobalSubst(const char16_t* tag) {
    if (!g_manager) {
        logLang(zv::LOG_ERROR, u"lang::Manager::removeGlobalSubst", u"Lang library is not initialized");
        return false;
    }
    return g_manager->removeGlobalSubst(tag);
}

}  // namespace lang
