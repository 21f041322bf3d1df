// fileadv::BinReader: what the binary database reader keeps for resolving
// references between its objects: the file name shown in messages, the
// GUID table and the section table. A GUID is 24 × (index + 1) of a GUID
// table entry, exclusive-or'ed with kGuidMask (writers use makeGuid). It
// hands records to the importers by type name.
#pragma once

#include "engine/fileadv/import.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fileadv {

class BinReader {
public:
    static constexpr std::uint32_t kGuidMask = 0x5EC7A1D3u;
    static constexpr std::uint8_t kSectionLoaded = 4;

    struct Section {
        const std::uint8_t* data = nullptr;  // base of the section's loaded data
        std::uint32_t size = 0;
    };
    struct GuidEntry {
        std::uint32_t outWord = 0;
        std::uint32_t offset = 0;           // byte offset in the section
        const BinReader* other = nullptr;   // the reader of an external entry
        std::uint32_t section = 0;
        std::uint8_t state = 0;             // kSectionLoaded once loaded
        std::uint8_t external = 0;
    };

    explicit BinReader(std::u16string fileName = {}) : fileName_(std::move(fileName)) {}

    static constexpr std::uint32_t makeGuid(std::uint32_t index) { return (24u * (index + 1u)) ^ kGuidMask; }

    const std::u16string& fileName() const { return fileName_; }
    std::vector<GuidEntry>& guids() { return guids_; }
    std::vector<Section>& sections() { return sections_; }

    // The record data a GUID refers to, or null: an invalid GUID or one past
    // the table logs "Passed GUID 0x… is not valid. File: …", an entry of a
    // section not loaded "Can't resolve guid: section was not load"; a
    // section index past the table, or an offset without four bytes of the
    // section after it, gives null. `outWord` gets the entry's output word.
    // (`typeName` names what the caller expects; the table does not keep it.)
    const std::uint8_t* resolveGuid(std::uint32_t guid, std::uint32_t* outWord, const char16_t* typeName) const;
    // The section record, or null when the index is not below the count.
    const Section* getSection(std::uint32_t index) const;

    // The importer listed first under the type name (exact comparison), or
    // null.
    static IImport* findImporter(const char16_t* typeName);
    // The version word of that importer; 0 when none is listed.
    static std::uint32_t importerVersion(const char16_t* typeName);
    // Hands the record at `record`'s position, with `second`, to the importer
    // of its type; the importer resolves its references through this reader
    // meanwhile. False when no importer is listed or it refuses the record.
    bool importRecord(const char16_t* typeName, zv::StreamReadMemory& record, zv::StreamReadMemory& second) const;
    // Has that importer release what it made of the record at `record`'s
    // position; nothing when none is listed.
    void releaseRecord(const char16_t* typeName, zv::StreamReadMemory& record) const;

private:
    std::u16string fileName_;
    std::vector<GuidEntry> guids_;
    std::vector<Section> sections_;
};

}  // namespace fileadv
