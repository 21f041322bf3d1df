/*
 * Turns an offset word inside a chunk into a registered dialog description and remembers the
 * word's address, so that onRelease can later find the same description. Both import paths meet in
 * importAt; the key is the chunk's start for onImport and the stream's position for
 * onImportRecord.
 */
#include "engine/ui/dialog_importer.h"

#include "engine/ui/ui_log.h"

#include <algorithm>

namespace ui {

DialogImporter::~DialogImporter() {
    for (const auto& [key, d] : imported_) unregisterDialogDescription(d.get());
}

bool DialogImporter::importAt(std::span<const std::uint8_t> chunk, std::size_t position, const void* key) {
    if (position > chunk.size() || chunk.size() - position < 4) return false;
    if (chunk[position] == 0 && chunk[position + 1] == 0 && chunk[position + 2] == 0 && chunk[position + 3] == 0)
        return true;  // no description
    auto description = parseDialogChunk(chunk, position);
    if (!description) {
        logError(u"ui::DialogImporter::onImport", u"Dialog chunk damaged: its description does not fit in it");
        return false;
    }
    // Registered before the move below, which empties description.
    registerDialogDescription(description);
    imported_.emplace_back(key, std::move(description));
    return true;
}

bool DialogImporter::onImport(const void* data, unsigned size) {
    if (!data) return false;
    return importAt(std::span(static_cast<const std::uint8_t*>(data), size), 0, data);
}

bool DialogImporter::onImportRecord(zv::StreamReadMemory& record, zv::StreamReadMemory&) {
    const std::int32_t at = record.tell();
    if (!record.data() || at < 0 || at > record.getSize()) return false;
    const std::span chunk(record.data(), static_cast<std::size_t>(record.getSize()));
    const bool ok = importAt(chunk, static_cast<std::size_t>(at), record.data() + at);
    // The stream advances only on success, including for an offset of 0; a release must come with
    // the stream back at the word itself, or the key differs.
    if (ok) record.seek(4, zv::STREAM_FROM_CURRENT);
    return ok;
}

void DialogImporter::onRelease(zv::StreamReadMemory& record) {
    const std::int32_t at = record.tell();
    if (!record.data() || at < 0 || at > record.getSize()) return;
    const void* key = record.data() + at;
    const auto found = std::find_if(imported_.begin(), imported_.end(), [&](const auto& e) { return e.first == key; });
    // Nothing is stored for an offset of 0, so finding no entry is normal.
    if (found == imported_.end()) return;
    unregisterDialogDescription(found->second.get());
    imported_.erase(found);
}

}  // namespace ui
