// The hit-matrix reader over arbitrary bytes; every stored cell is looked up
// again.
#include "game/core/module_core.h"

#include <cstddef>
#include <cstdint>

// Parses the input into one core kept for the whole process, then walks the rows and their cells,
// trapping when hit_cell disagrees with a stored value.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ModuleCore_c* core = ModuleCore_c::Instance();
    core->parse_hit_matrix(data, size);
    for (std::uint32_t i = 0; i < core->hit_matrix.slot_count; ++i) {
        const auto& row = core->hit_matrix.slot(i);
        // Slots are visited by raw index, so unused and removed ones are skipped before row.value
        // is followed.
        if (row.key == nullptr || row.removed || row.value == nullptr) continue;
        for (std::uint32_t j = 0; j < row.value->cells.slot_count; ++j) {
            const auto& cell = row.value->cells.slot(j);
            if (cell.key != nullptr && !cell.removed && cell.value != nullptr &&
                core->hit_cell(row.key, cell.key) != cell.value)
                __builtin_trap();
        }
    }
    return 0;
}
