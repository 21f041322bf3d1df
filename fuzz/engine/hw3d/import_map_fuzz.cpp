// Import maps and atlas records from arbitrary bytes: the map's data offset,
// its table and every entry word, the atlas record and its array are checked
// against the record data; whatever comes back points inside it.
#include "engine/hw3d/import_map.h"
#include "engine/hw3d/manager.h"
#include "engine/zv/stream.h"
#include "fuzz/engine/hw3d/hw3d_fuzz_device.h"

#include <cstddef>
#include <cstdint>

namespace {

bool inside(const std::uint8_t* p, const std::uint8_t* base, std::size_t size) {
    return p == nullptr || (p >= base && p <= base + size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    hw3d::ManagerImpWinDx9* m = hw3d_fuzz::manager();
    // Byte 0: the expected structure size; the record follows.
    const std::uint32_t expected = data[0];
    const std::uint8_t* record = data + 1;
    const std::size_t length = size - 1;
    zv::StreamReadMemory s(record, static_cast<std::int32_t>(length), zv::MEMORY_NOT_OWNED);
    ddl::ImportMapTable table;
    const std::uint8_t* mapped = ddl::_onImportMap(s, 0x1234u, expected, &table, u"fuzz");
    if (!inside(mapped, record, length)) __builtin_trap();
    for (const auto& e : table.entries) {
        if (!inside(e.record, record, length)) __builtin_trap();
        for (const std::uint8_t* p : e.pointers)
            if (!inside(p, record, length)) __builtin_trap();
    }

    auto& atlases = m->atlasImporter();
    zv::StreamReadMemory r(record, static_cast<std::int32_t>(length), zv::MEMORY_NOT_OWNED);
    if (atlases.onImportRecord(r, r)) {
        const hw3d::Atlas* atlas = atlases.atlasAt(record);
        if (atlas == nullptr) __builtin_trap();
        for (const std::uint8_t* p : atlas->entries)
            if (!inside(p, record, length)) __builtin_trap();
    }
    zv::StreamReadMemory again(record, static_cast<std::int32_t>(length), zv::MEMORY_NOT_OWNED);
    atlases.onRelease(again);
    if (atlases.atlasAt(record) != nullptr) __builtin_trap();
    return 0;
}
