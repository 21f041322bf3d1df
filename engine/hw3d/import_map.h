// Import maps: the header through which the binary database hands a record
// of a described structure to its importer (data offset, version, the
// structure's size, then an optional table of entries whose first four words
// are offsets), and the texture-atlas record read through one. Offsets are
// relative to the record data (0 stays null) and are checked against it; the
// results are native pointers, never written back into the data.
#pragma once

#include "engine/fileadv/import.h"
#include "engine/hw3d/font.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace zv {
class StreamReadMemory;
}  // namespace zv

namespace fileadv {
class BinReader;
}  // namespace fileadv

namespace ddl {

// The version an import map must carry.
constexpr std::uint32_t kImportMapVersion = 0x10002;

// The entries of a map's table (flag bit 0): per entry its address and its
// first four words made absolute.
struct ImportMapTable {
    struct Entry {
        const std::uint8_t* record = nullptr;
        const std::uint8_t* pointers[4] = {};
    };
    std::vector<Entry> entries;
};

// Reads the map at `stream`'s position and answers the address of its data
// (null for offset 0). A version other than kImportMapVersion logs "Wrong
// version", a structure size other than `expectedSize` "Structure size
// mismatch: …" with the object's GUID (and, given `typeName`, a second line
// naming it); both answer null, as does a map whose offsets leave the data.
// `table` (optional) receives the flagged table.
const std::uint8_t* _onImportMap(zv::StreamReadMemory& stream, std::uint32_t objGuid, std::uint32_t expectedSize,
                                 ImportMapTable* table = nullptr, const char16_t* typeName = nullptr);

}  // namespace ddl

namespace hw3d {

// A texture atlas: its texture and the records its array names.
struct Atlas {
    static constexpr std::uint32_t kRecordBytes = 12;
    Texture* texture = nullptr;
    std::vector<const std::uint8_t*> entries;
};

// Fixes up the atlas record at `record` (texture reference, count, offset
// of the array of `count` offsets) within `base[0 … size)`: the texture
// resolved, the array's entries made absolute. False when the record or its
// array leave the data or an entry points past it.
bool fixUpAtlas(const std::uint8_t* base, std::uint32_t size, const std::uint8_t* record,
                const TextureResolver& resolve, Atlas* out);

// The importer of "ui::Atlas" records (version 0x10001); atlases are kept by
// the record word's address. Texture references are GUIDs of the reader
// given by setReader, else of the reader handing the record.
class ImportAtlas : public fileadv::IImport {
public:
    ImportAtlas();
    ~ImportAtlas() override;
    bool onImportRecord(zv::StreamReadMemory& record, zv::StreamReadMemory& second) override;
    std::uint32_t version() const override { return 0x10001; }
    void onRelease(zv::StreamReadMemory& record) override;
    const Atlas* atlasAt(const void* word) const;
    void setReader(const fileadv::BinReader* reader) { reader_ = reader; }

private:
    const fileadv::BinReader* reader_ = nullptr;
    std::unordered_map<const void*, Atlas> atlases_;
};

}  // namespace hw3d
