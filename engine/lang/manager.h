// String tables: texts looked up by an identifier in hash tables that arrive
// as binary "Lang" chunks through the importer "Lang", returned plainly or
// with global and per-call substitutions of tags. The service starts only
// when lang::Manager::init is called; the game's own texts come from the
// language labels of the utility library instead.
//
// Chunk layout (little-endian; every offset counts from the chunk's start, 0
// meaning none): at the start the u32 offset of the table record; the record
// is four reserved words, then 256 buckets of {u32 entry count, u32 offset of
// the entry array}; an entry is 12 bytes {u32 identifier offset, u32
// identifier hash, u32 text offset}; strings are zero-terminated UTF-16.
// The identifier hash is zv::crc32Name of the identifier; its low byte picks
// the bucket, and identifiers are compared by hash alone.
//
// Reports go to the log on the channel "LANG".
#pragma once

#include "engine/fileadv/import.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace lang {

// A substitution given by callers: every occurrence of the tag becomes the value.
struct Subst {
    char16_t tag[64] = {};
    std::uint32_t tagLength = 0;
    char16_t value[128] = {};
    std::uint32_t valueLength = 0;
};

// One imported table, parsed out of its chunk.
class StringHash {
public:
    struct Entry {
        std::uint32_t hash;
        std::u16string text;
    };
    // Null when the chunk's record, a bucket, an entry or a string lies
    // outside the chunk.
    static std::unique_ptr<StringHash> parse(const void* data, unsigned size);
    // The text of the first entry with the hash in its bucket, or null.
    const char16_t* find(std::uint32_t hash) const;

private:
    std::vector<Entry> buckets_[256];
};

class ManagerImpl;

// The importer "Lang" (version 0x10002): adds each imported table to the
// manager's list.
class LangImporter : public fileadv::IImport {
public:
    static constexpr std::uint32_t VERSION = 0x10002;
    explicit LangImporter(ManagerImpl* manager) : fileadv::IImport(u"Lang"), manager_(manager) {}
    std::uint32_t version() const override { return VERSION; }
    bool onImport(const void* data, unsigned size) override;

private:
    ManagerImpl* manager_;
};

class ManagerImpl {
public:
    ManagerImpl() : importer_(this) {}

    // The text of the first table holding the identifier's hash, else null.
    const char16_t* find(const char16_t* id) const;
    // The text with substitutions into `buffer` with the sizing protocol:
    // `size` in units; 0 or a null buffer asks for the needed size; a
    // smaller buffer gets nothing and false. The needed size is always
    // stored. An identifier no table holds stands for its own text.
    bool getString(const char16_t* id, const Subst* substs, std::uint32_t count, char16_t* buffer,
                   std::uint32_t* size) const;
    bool addGlobalSubst(const Subst& subst);
    bool removeGlobalSubst(const char16_t* tag);

    void addTable(std::unique_ptr<StringHash> table) { tables_.push_back(std::move(table)); }
    std::size_t tableCount() const { return tables_.size(); }
    LangImporter& importer() { return importer_; }

private:
    std::vector<std::unique_ptr<StringHash>> tables_;
    LangImporter importer_;
    std::list<Subst> globals_;
};

class Manager {
public:
    static bool init();
    static void shutdown();
    static ManagerImpl* get();

    // The text for the identifier; the identifier itself when no table holds
    // it; null without a manager (with an error) or for a null identifier
    // (with a warning).
    static const char16_t* getString(const char16_t* id);
    static bool addGlobalSubst(const Subst& subst);
    static bool removeGlobalSubst(const char16_t* tag);
};

}  // namespace lang
