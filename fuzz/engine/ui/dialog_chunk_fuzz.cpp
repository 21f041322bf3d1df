// Dialog descriptions from arbitrary chunk bytes: the record offset, item
// offsets, the item array and the name must all stay inside the chunk. The
// first byte picks the reader's position.
#include "engine/ui/dialog.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::span<const std::uint8_t> chunk(data + 1, size - 1);
    if (auto d = ui::parseDialogChunk(chunk, data[0] % 16)) {
        // Items may share a record, but each name and the item array came
        // from inside the chunk.
        if (d->name.size() * 2 > chunk.size() || d->items.size() * 4 > chunk.size()) __builtin_trap();
        for (const auto& item : d->items)
            if (item.className.size() > 32 || item.fontName.size() > 32) __builtin_trap();
    }
    return 0;
}
