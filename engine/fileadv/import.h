// fileadv::IImport: the base of importers, objects that import one kind of
// data and register under a type name in one process-wide list. The list
// serves the check for duplicate names and the binary database reader, which
// hands each record to the importer listed under the record's type name.
#pragma once

#include "engine/zv/auto_list.h"

#include <cstdint>

namespace zv {
class StreamReadMemory;
}  // namespace zv

namespace fileadv {

class BinReader;

class IImport : public zv::AutoListNodeOf<IImport> {
public:
    static constexpr unsigned kTypeNameUnits = 128;

    // Links the importer into the list; a name already listed (exact
    // comparison) logs "Importer "<name>" already exist", and both stay.
    explicit IImport(const char16_t* typeName);
    ~IImport() override = default;

    const char16_t* typeName() const { return typeName_; }

    // Imports a record held in memory (importers of whole blocks).
    virtual bool onImport(const void*, unsigned) { return false; }
    // Imports one record of the binary database: `record` is positioned at
    // the record, `second` is the stream handed with it (an image, say).
    // (Its own name, so that importers of blocks do not hide it.)
    virtual bool onImportRecord(zv::StreamReadMemory& record, zv::StreamReadMemory& second) {
        (void)record;
        (void)second;
        return false;
    }
    // The importer's version word.
    virtual std::uint32_t version() const { return 0; }
    // Releases what onImport made for the record at `record`'s position.
    virtual void onRelease(zv::StreamReadMemory& record) { (void)record; }

    // The database reader whose record is being imported or released (its
    // references resolve through it); null outside its calls.
    const BinReader* importingReader() const { return importing_; }

private:
    friend class BinReader;
    char16_t typeName_[kTypeNameUnits] = {};
    const BinReader* importing_ = nullptr;
};

}  // namespace fileadv
