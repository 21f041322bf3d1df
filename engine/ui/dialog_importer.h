// The importer of "Dialog" chunks: each import reads one dialog description
// (parseDialogChunk) and adds it to the description list. A database record
// names its description by the offset at the record stream's position (from
// the stream's start); its release takes that description off the list. The
// importer's descriptions leave the list when it is destroyed (its chunks
// unloaded). Nothing in the game looks importers up, so only code that holds
// this object imports through it.
#pragma once

#include "engine/fileadv/import.h"
#include "engine/ui/dialog.h"
#include "engine/zv/stream.h"

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace ui {

class DialogImporter : public fileadv::IImport {
public:
    static constexpr std::uint32_t VERSION = 0x10002;

    DialogImporter() : fileadv::IImport(u"Dialog") {}
    ~DialogImporter() override;

    std::uint32_t version() const override { return VERSION; }
    // True for a description read whole or for the offset 0 (no
    // description); false for a chunk whose record does not fit in it.
    // A whole chunk whose first word is the offset.
    bool onImport(const void* data, unsigned size) override;
    // The same for a database record (the stream moves past the offset);
    // `second` is not read.
    bool onImportRecord(zv::StreamReadMemory& record, zv::StreamReadMemory& second) override;
    void onRelease(zv::StreamReadMemory& record) override;

private:
    bool importAt(std::span<const std::uint8_t> chunk, std::size_t position, const void* key);

    // Each description with the record word that named it.
    std::vector<std::pair<const void*, std::shared_ptr<const DialogDescription>>> imported_;
};

}  // namespace ui
