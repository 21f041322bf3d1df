// Arena files from an arbitrary storage tree: the arena's root loader reads
// the board (cells, neighbours, centres, placement rows), its keys and marks
// the border; then paths between cells in every movement mode, the reachable
// cells, a bounded flood and a trace run over whatever board was read. A
// found path starts at its start and ends at its target.
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "fuzz/engine/servlib/storage_fuzz_support.h"
#include "game/arena/arena_location.h"
#include "game/arena/chessboard.h"
#include "game/core/module_core.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct ArenaFuzzFatal {};
void ArenaFuzzUnwind(const char*) { throw ArenaFuzzFatal{}; }
void ArenaFuzzIgnoreDamage(const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        ModuleCore_c::Instance();
        Serializer_c::SetFatalHook(&ArenaFuzzIgnoreDamage);
        FatalErrorHooks hooks;
        hooks.unwind = &ArenaFuzzUnwind;
        SetFatalErrorHooks(hooks);
        return true;
    }();
    (void)ready;
    servlib::storage_folder_c root;
    if (!storagefuzz::load_tree(data, size, root)) return 0;
    auto arena = std::make_unique<game_location_arena_c>(nullptr);
    try {
        if (!arena->load_root(root, LOCATION_LOAD_NO_PROGRESS)) return 0;
    } catch (const ArenaFuzzFatal&) {
        return 0;
    }
    chessboard_c& board = *arena->board;
    const std::size_t n = board.cells.size();
    if (n == 0 || n > 2000) return 0;
    chesscell_c* start = board.cells.front().get();
    chesscell_c* target = board.cells.back().get();
    chessboard_cell_array_c path;
    for (int mode = -2; mode <= 3; ++mode) {
        if (board.find_path(path, start, target, mode, (mode + 3) % 7 - 1)) {
            if (path.empty() || path[0] != start || path.cells.back() != target) std::abort();
            for (chesscell_c* c : path)
                if (c == nullptr) std::abort();
        }
    }
    board.get_reachable_cells(path, target, 1);
    board.reset_path_state();
    start->path_distance = 0;
    start->flood_limited(0, target, 12, 1, true, true);
    std::vector<trace_position_s> trace;
    board.trace_from_cell(start, static_cast<int>(size % 6), trace);
    if (trace.empty() || trace[0].cell != start || trace.size() > 4 * n + 66) std::abort();
    return 0;
}
