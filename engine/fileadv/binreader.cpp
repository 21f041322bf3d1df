#include "engine/fileadv/binreader.h"

#include "engine/zv/log.h"

namespace fileadv {

const BinReader::Section* BinReader::getSection(std::uint32_t index) const {
    return index < sections_.size() ? &sections_[index] : nullptr;
}

const std::uint8_t* BinReader::resolveGuid(std::uint32_t guid, std::uint32_t* outWord, const char16_t*) const {
    const std::uint32_t v = guid ^ kGuidMask;
    const bool valid = v != 0 && v % 24 == 0 && v / 24 - 1 < guids_.size();
    if (!valid) {
        ZV_LOG(zv::LOG_ERROR, u"FILEADV", u"fileadv::BinReader::resolveGuid",
               u"Passed GUID " << zv::Hex{guid} << u" is not valid. File: " << fileName_.c_str());
        return nullptr;
    }
    const GuidEntry& entry = guids_[v / 24 - 1];
    const BinReader* owner = this;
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
    if (entry.offset > section->size || section->size - entry.offset < 4) return nullptr;
    if (outWord) *outWord = entry.outWord;
    return section->data + entry.offset;
}

}  // namespace fileadv
