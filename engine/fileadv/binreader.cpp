/*
 * Turns masked GUIDs into pointers to section data and passes records to importers chosen by type
 * name. A GUID is unmasked to a table index, and its entry gives the section and offset, which are
 * checked before a pointer is returned. Import and release look the importer up by name and mark
 * it with this reader during the call.
 */
#include "engine/fileadv/binreader.h"

#include "engine/zv/log.h"
#include "engine/zv/stream.h"

#include <string_view>

namespace fileadv {

const BinReader::Section* BinReader::getSection(std::uint32_t index) const {
    return index < sections_.size() ? &sections_[index] : nullptr;
}

const std::uint8_t* BinReader::resolveGuid(std::uint32_t guid, std::uint32_t* outWord, const char16_t*) const {
    const std::uint32_t v = guid ^ kGuidMask;
    // makeGuid(1) masks 48, which unmasks to 48 and gives index 1. Zero would pass the remainder
    // test, but its index would wrap around.
    const bool valid = v != 0 && v % 24 == 0 && v / 24 - 1 < guids_.size();
    if (!valid) {
        ZV_LOG(zv::LOG_ERROR, u"FILEADV", u"fileadv::BinReader::resolveGuid",
               u"Passed GUID " << zv::Hex{guid} << u" is not valid. File: " << fileName_.c_str());
        return nullptr;
    }
    const GuidEntry& entry = guids_[v / 24 - 1];
    const BinReader* owner = this;
    // An external entry's section index counts in the other reader's table, and its state is not
    // consulted.
    if (entry.external) {
        if (entry.other == nullptr) return nullptr;
        owner = entry.other;
    } else if (entry.state != kSectionLoaded) {
        ZV_LOG(zv::LOG_WARNING, u"FILEADV", u"fileadv::BinReader::resolveGuid",
               u"Can't resolve guid: section was not load");
        return nullptr;
    }
    const Section* section = owner->getSection(entry.section);
    if (section == nullptr || section->data == nullptr) return nullptr;
    // The offset is compared first so that the subtraction cannot wrap. With a size of 16, offset
    // 12 passes and 13 does not.
    if (entry.offset > section->size || section->size - entry.offset < 4) return nullptr;
    if (outWord) *outWord = entry.outWord;
    return section->data + entry.offset;
}

IImport* BinReader::findImporter(const char16_t* typeName) {
    if (typeName == nullptr) return nullptr;
    IImport* found = nullptr;
    IImport::forEach([&](IImport* importer) {
        if (found == nullptr && std::u16string_view(importer->typeName()) == std::u16string_view(typeName))
            found = importer;
    });
    return found;
}

std::uint32_t BinReader::importerVersion(const char16_t* typeName) {
    const IImport* importer = findImporter(typeName);
    return importer ? importer->version() : 0;
}

namespace {

// Marks the importer as working for a reader for the length of one call.
class Importing {
public:
    // The earlier reader is kept, so a nested call on the same importer gives the outer call its
    // reader back.
    Importing(const BinReader*& slot, const BinReader* reader) : slot_(slot), previous_(slot) { slot = reader; }
    ~Importing() { slot_ = previous_; }
    Importing(const Importing&) = delete;
    Importing& operator=(const Importing&) = delete;

private:
    const BinReader*& slot_;
    const BinReader* previous_;
};

}  // namespace

bool BinReader::importRecord(const char16_t* typeName, zv::StreamReadMemory& record,
                             zv::StreamReadMemory& second) const {
    IImport* importer = findImporter(typeName);
    if (importer == nullptr) return false;
    Importing during(importer->importing_, this);
    return importer->onImportRecord(record, second);
}

void BinReader::releaseRecord(const char16_t* typeName, zv::StreamReadMemory& record) const {
    IImport* importer = findImporter(typeName);
    if (importer == nullptr) return;
    Importing during(importer->importing_, this);
    importer->onRelease(record);
}

}  // namespace fileadv
