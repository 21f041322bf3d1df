/*
 * Turns the offsets inside a record's data into native pointers and refuses those that leave it.
 * _onImportMap reads the header through the stream, moving its position, and the optional table
 * straight from the data's base address. ImportAtlas::onImportRecord passes the address it answers
 * to fixUpAtlas and keeps the resulting atlas under the address where the map began, the key that
 * onRelease and atlasAt use too. All these pointers aim into the record data itself, so they are
 * good only while that memory stays in place.
 */
#include "engine/hw3d/import_map.h"

#include "engine/fileadv/binreader.h"
#include "engine/hw3d/texture.h"
#include "engine/zv/log.h"
#include "engine/zv/stream.h"

#include <algorithm>
#include <cstring>

namespace {

// Copying the bytes allows a word at an address that isn't a multiple of 4.
std::uint32_t wordAt(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Reads the next u32 of the stream; false at its end.
bool nextWord(zv::StreamReadMemory& s, std::uint32_t* out) {
    const std::int32_t at = s.tell();
    if (s.data() == nullptr || at < 0 || s.getSize() - at < 4) return false;
    *out = wordAt(s.data() + at);
    s.seek(4, zv::STREAM_FROM_CURRENT);
    return true;
}

// The test of the offset comes first, so the subtraction can't wrap; the byte count is 64 bits
// wide so that a product of count and element size arrives whole. With size 100 and offset 90, 10
// bytes fit and 11 do not.
bool fitsIn(std::uint32_t size, std::uint32_t offset, std::uint64_t bytes) {
    return offset <= size && bytes <= static_cast<std::uint64_t>(size - offset);
}

void mapError(const char16_t* text) {
    ZV_LOG(zv::LOG_ERROR, u"DDL", u"ddl::_onImportMap", text);
}

}  // namespace

namespace ddl {

// Null stands both for a failure and for a data offset of 0, but only a failure logs. On success
// the stream stands after the flags word, or after the table offset when bit 0 is set.
const std::uint8_t* _onImportMap(zv::StreamReadMemory& stream, std::uint32_t objGuid, std::uint32_t expectedSize,
                                 ImportMapTable* table, const char16_t* typeName) {
    std::uint32_t dataOffset = 0, version = 0, structureSize = 0, slot = 0;
    if (!nextWord(stream, &dataOffset) || !nextWord(stream, &version) || !nextWord(stream, &structureSize) ||
        !nextWord(stream, &slot)) {
        mapError(u"Import map cut short");
        return nullptr;
    }
    if (version != kImportMapVersion) {
        mapError(u"Wrong version");
        return nullptr;
    }
    if (structureSize != expectedSize) {
        ZV_LOG(zv::LOG_ERROR, u"DDL", u"ddl::_onImportMap",
               u"Structure size mismatch: Application: " << zv::Dec{expectedSize} << u"; ZVB file: " << zv::Dec{structureSize}
                                                         << u"; objGuid: " << zv::Hex{objGuid});
        if (typeName && *typeName)
            ZV_LOG(zv::LOG_ERROR, u"DDL", u"ddl::_onImportMap",
                   u"Structure size mismatch for datastream: " << typeName);
        return nullptr;
    }
    const std::uint8_t* base = stream.data();
    const auto size = static_cast<std::uint32_t>(stream.getSize());
    // Offset 0 means there is no data, so no bytes have to fit.
    if (!fitsIn(size, dataOffset, dataOffset ? structureSize : 0)) {
        mapError(u"Import map data lies outside the record data");
        return nullptr;
    }
    const std::uint8_t* data = dataOffset ? base + dataOffset : nullptr;
    std::uint32_t flags = 0;
    if (!nextWord(stream, &flags)) {
        mapError(u"Import map cut short");
        return nullptr;
    }
    if (flags & 1u) {
        std::uint32_t tableOffset = 0;
        if (!nextWord(stream, &tableOffset) || tableOffset == 0 || !fitsIn(size, tableOffset, 4)) {
            mapError(u"Import map table lies outside the record data");
            return nullptr;
        }
        // Read as signed, so a word with its top bit set is refused below as a negative count.
        const auto count = static_cast<std::int32_t>(wordAt(base + tableOffset));
        constexpr std::uint32_t kEntryBytes = 20;
        // The four count bytes were checked above, so adding 4 can't wrap. A table at 40 with 3
        // entries needs 60 bytes from 44 on.
        if (count < 0 || !fitsIn(size, tableOffset + 4, static_cast<std::uint64_t>(count) * kEntryBytes)) {
            mapError(u"Import map table lies outside the record data");
            return nullptr;
        }
        // Filled apart from the caller's table, which stays as it was if an entry fails.
        ImportMapTable made;
        made.entries.resize(static_cast<std::size_t>(count));
        for (std::int32_t i = 0; i < count; ++i) {
            const std::uint8_t* entry = base + tableOffset + 4 + static_cast<std::uint32_t>(i) * kEntryBytes;
            made.entries[static_cast<std::size_t>(i)].record = entry;
            for (int k = 0; k < 4; ++k) {
                const std::uint32_t offset = wordAt(entry + 4 * k);
                // Only the start is checked, since the length of what the entry points at isn't
                // known here. An offset equal to size passes and gives the address just past the
                // data.
                if (offset > size) {
                    mapError(u"Import map table entry points outside the record data");
                    return nullptr;
                }
                made.entries[static_cast<std::size_t>(i)].pointers[k] = offset ? base + offset : nullptr;
            }
        }
        if (table) *table = std::move(made);
    }
    return data;
}

}  // namespace ddl

namespace hw3d {

bool fixUpAtlas(const std::uint8_t* base, std::uint32_t size, const std::uint8_t* record,
                const TextureResolver& resolve, Atlas* out) {
    // Comparing with base first keeps the difference below from being negative.
    if (base == nullptr || record == nullptr || record < base) return false;
    const auto at = static_cast<std::uint64_t>(record - base);
    if (at > size || !fitsIn(size, static_cast<std::uint32_t>(at), Atlas::kRecordBytes)) return false;
    const auto count = static_cast<std::int32_t>(wordAt(record + 4));
    const std::uint32_t arrayOffset = wordAt(record + 8);
    if (count < 0) return false;
    Atlas made;
    // With an empty resolver, or one that finds nothing, the texture is null and the fix-up still
    // succeeds.
    made.texture = resolve ? resolve(wordAt(record)) : nullptr;
    if (count > 0) {
        // The array offset counts from base, not from the record, and matters only when there are
        // entries.
        if (arrayOffset == 0 || !fitsIn(size, arrayOffset, static_cast<std::uint64_t>(count) * 4)) return false;
        made.entries.resize(static_cast<std::size_t>(count));
        for (std::int32_t i = 0; i < count; ++i) {
            const std::uint32_t offset = wordAt(base + arrayOffset + 4 * static_cast<std::uint32_t>(i));
            if (offset > size) return false;
            made.entries[static_cast<std::size_t>(i)] = offset ? base + offset : nullptr;
        }
    }
    if (out) *out = std::move(made);
    return true;
}

ImportAtlas::ImportAtlas() : fileadv::IImport(u"ui::Atlas") {}
ImportAtlas::~ImportAtlas() = default;

bool ImportAtlas::onImportRecord(zv::StreamReadMemory& record, zv::StreamReadMemory&) {
    const std::int32_t at = record.tell();
    if (record.data() == nullptr || at < 0 || at >= record.getSize()) return false;
    // The key must be taken before _onImportMap moves the stream on; onRelease finds the atlas
    // again by the address of this same word.
    const std::uint8_t* word = record.data() + at;
    const std::uint8_t* data = ddl::_onImportMap(record, 0, Atlas::kRecordBytes);
    if (data == nullptr) return false;
    // A reader set for the importer wins over the one handing the record.
    const fileadv::BinReader* reader = reader_ ? reader_ : importingReader();
    Atlas atlas;
    if (!fixUpAtlas(record.data(), static_cast<std::uint32_t>(record.getSize()), data,
                    [reader](std::uint32_t guid) -> Texture* { return reader ? textureFromGuid(*reader, guid) : nullptr; },
                    &atlas)) {
        ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::ImportAtlas::onImport", u"Atlas record lies outside the record data");
        return false;
    }
    // Importing again at the same address replaces the earlier atlas.
    atlases_[word] = std::move(atlas);
    return true;
}

// Drops the atlas and leaves the stream just behind its 12-byte record: a first word of 40 ends at
// position 52.
void ImportAtlas::onRelease(zv::StreamReadMemory& record) {
    const std::int32_t at = record.tell();
    if (record.data() == nullptr || at < 0 || record.getSize() - at < 4) return;
    atlases_.erase(record.data() + at);
    const std::uint32_t offset = wordAt(record.data() + at);
    // The stream's seek takes a signed position, so a larger offset is capped instead of turning
    // negative.
    record.seek(static_cast<std::int32_t>(std::min<std::uint32_t>(offset, 0x7FFFFFFFu)), zv::STREAM_FROM_START);
    record.seek(static_cast<std::int32_t>(Atlas::kRecordBytes), zv::STREAM_FROM_CURRENT);
}

// The pointer outlives other imports, because growth of the map doesn't move its elements, but it
// ends with onRelease for this word.
const Atlas* ImportAtlas::atlasAt(const void* word) const {
    const auto it = atlases_.find(word);
    return it != atlases_.end() ? &it->second : nullptr;
}

}  // namespace hw3d
