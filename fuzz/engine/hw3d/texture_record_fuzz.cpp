// "texture" records from arbitrary bytes: the first two bytes split the
// input into the record and the image that goes with it; the block offset,
// name offset and image are checked against what is there, and the record's
// release takes back whatever the import made.
#include "engine/hw3d/manager.h"
#include "engine/zv/stream.h"
#include "fuzz/engine/hw3d/hw3d_fuzz_device.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > (1u << 20)) return 0;
    hw3d::ManagerImpWinDx9* m = hw3d_fuzz::manager();
    const std::size_t split = std::min<std::size_t>(size - 2, static_cast<std::size_t>(data[0] | (data[1] << 8)));
    const std::uint8_t* record = data + 2;
    zv::StreamReadMemory r(record, static_cast<std::int32_t>(split), zv::MEMORY_NOT_OWNED);
    zv::StreamReadMemory image(record + split, static_cast<std::int32_t>(size - 2 - split), zv::MEMORY_NOT_OWNED);
    auto& importer = m->textureImporter();
    importer.onImportRecord(r, image);
    zv::StreamReadMemory again(record, static_cast<std::int32_t>(split), zv::MEMORY_NOT_OWNED);
    importer.onRelease(again);
    if (split > 0 && importer.textureAt(record) != nullptr) __builtin_trap();
    return 0;
}
