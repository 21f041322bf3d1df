// The importer of "Dialog" chunks: each import reads one dialog description
// (parseDialogChunk, from the chunk's start) and adds it to the description
// list; the importer's descriptions leave the list when it is destroyed (its
// chunks unloaded). Nothing in the game looks importers up, so only code that
// holds this object imports through it.
#pragma once

#include "engine/fileadv/import.h"
#include "engine/ui/dialog.h"

#include <cstdint>
#include <memory>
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
    bool onImport(const void* data, unsigned size) override;

private:
    std::vector<std::shared_ptr<const DialogDescription>> imported_;
};

}  // namespace ui
