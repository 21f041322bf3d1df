// "meshparts.rpg" rows from arbitrary bytes: the comma table reader and the
// part rows built from it (names, "colparts" words and their warnings).
#include "engine/qvt/kernel/data/warehouse.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/scene/mesh_parts.h"

#include <cstddef>
#include <cstdint>

namespace {
void MeshPartsFuzzQuiet(const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        WarningCallbacks().Add(&MeshPartsFuzzQuiet);
        return true;
    }();
    (void)ready;
    Warehouse_c table;
    if (table.OpenMemory("meshparts.rpg", data, static_cast<std::uint32_t>(size), Warehouse_c::kModeComma))
        MeshPartsBuildFrom(table);
    // Every part's flags stay within the seven words.
    if (MeshPartsGetFlags(0xFFFFFFFFu) & ~0x7Fu) __builtin_trap();
    MeshPartsRelease();
    return 0;
}
