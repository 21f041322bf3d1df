#include "engine/ui/dialog_importer.h"

#include "engine/ui/ui_log.h"

namespace ui {

DialogImporter::~DialogImporter() {
    for (const auto& d : imported_) unregisterDialogDescription(d.get());
}

bool DialogImporter::onImport(const void* data, unsigned size) {
    if (!data || size < 4) return false;
    const std::span<const std::uint8_t> chunk(static_cast<const std::uint8_t*>(data), size);
    if (chunk[0] == 0 && chunk[1] == 0 && chunk[2] == 0 && chunk[3] == 0) return true;  // no description
    auto description = parseDialogChunk(chunk, 0);
    if (!description) {
        logError(u"ui::DialogImporter::onImport", u"Dialog chunk damaged: its description does not fit in it");
        return false;
    }
    registerDialogDescription(description);
    imported_.push_back(std::move(description));
    return true;
}

}  // namespace ui
