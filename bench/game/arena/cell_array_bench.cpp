// The computer's approach filters (the attack's cells merged with its last
// cells, less friendly units, undamageable units, cells above the ground,
// occupied cells and boxes) over a list of every cell of the sample's
// arena, against copying that list: BM_ApproachFilterChain is the one pass
// the computer runs, BM_ApproachFilterFivePasses the same cells kept by the
// list operations one after another, BM_FullBoardReadAtoms a bare read of
// each listed cell, BM_FullBoardSumOpenFlags the open flags of both lists
// added up (the pass less its stores).
// Measured (g++ -O2 tree, 8 cores at a load of about 27, pinned, old and
// new binaries run in turn): instructions per call (callgrind), the pass
// 541 -> 492 against 163 for the copy (3.32x -> 3.02x) once the pass took
// sixteen cells a round and the rest after the rounds; CPU medians 42.6-43.4
// -> 41.8-43.1 ns against 9.2-9.7 ns (about 4.4x, unchanged within the
// noise). What is left is three moves per cell (the pointer, its store, its
// open flag added to the count), where the copy moves 32 bytes an
// instruction; the count's additions form one chain, a cycle a cell. A
// four-cell gather of the flags retires fewer instructions but ran several
// times slower here.
// Re-measured (load about 12, pinned, nine repetitions, four runs): the
// pass 43.6-44.6 ns (one run 58.1), the copy 8.9-10.9 ns (about 4.7x),
// the flag sum 24.6-25.6 ns (about 2.7x the copy); instructions per call
// 492, 163 and 371 (the sum of both lists). The flag sum is the floor of any pass that judges each listed cell
// by a flag: two moves a cell (the pointer, then the flag it leads to)
// where the copy moves 32 bytes an instruction, so it alone nearly fills
// three copies, and the pass adds one store a cell. Tried in a standalone
// program with cells of the same size (its copy 15.6-16.8 ns, this pass
// 57.3-59.5 ns): the flags in a table apart from the cells, the table slot
// found from the cell's address, ran as fast with cells padded to 512
// bytes (a shift) and about 1.55x slower at their own size (a multiply);
// the set bits of a board-order table, when the list is the whole board
// in board order (one compare of the list against the board, the open runs
// copied whole), ran as fast, and serves no list the game filters (the
// attacks' filters that build the lists swap cells out of board order);
// two or four counts over parts of the list joined by a move, and eight
// cells judged together and copied whole when all are open, ran slower.

#include "bench/game/arena/bench_arena.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "tools/storage_tree/storage_tree_tool.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

namespace {

[[noreturn]] void cell_array_bench_fail(const char* why) {
    std::fprintf(stderr, "cell array bench: %s\n", why);
    std::abort();
}

struct cell_array_bench_s {
    cell_array_bench_s() {
        if (ModuleCore_c::Instance() == nullptr) cell_array_bench_fail("no core");
        game_config().config_table().set_par(u"resistances", u"physical");
        std::ifstream in(std::string(ULM_SAMPLE_DIR) + "/sessions/base/locations/arena01.loc.txt", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        servlib::storage_folder_c tree;
        std::string error;
        if (!storage_tree_tool::text_to_folder(text, tree, error)) cell_array_bench_fail(error.c_str());
        const servlib::storage_folder_c* root = tree.find_folder("game_location_arena_c");
        if (root == nullptr) root = &tree;
        const servlib::storage_folder_c* board = root->find_folder("chessboard_c");
        if (board == nullptr) cell_array_bench_fail("the sample arena has no board");
        arena = std::make_unique<game_location_arena_c>(nullptr);
        arena->board = std::make_unique<chessboard_c>(arena.get(), board);
        for (const auto& c : arena->board->cells) all.push_back(c.get());
        // The last cells of an attack: a few cells the list already holds.
        for (std::size_t i = 0; i < 6 && i < all.size(); ++i) last.push_back(all[all.size() - 1 - i]);
        if (all.size() < 100) cell_array_bench_fail("the sample board is smaller than expected");
    }
    std::unique_ptr<game_location_arena_c> arena;
    chessboard_cell_array_c all;
    chessboard_cell_array_c last;
};

cell_array_bench_s& cell_array_bench() {
    static cell_array_bench_s bench;
    return bench;
}

void BM_ApproachFilterChain(benchmark::State& state) {
    cell_array_bench_s& b = cell_array_bench();
    chessboard_cell_array_c m;
    for (auto _ : state) {
        m.assign_open_cells(b.all, b.last, ~4u);
        benchmark::DoNotOptimize(m.cells.data());
        benchmark::ClobberMemory();
    }
    state.counters["cells"] = static_cast<double>(m.size());
}
BENCHMARK(BM_ApproachFilterChain);

// The same cells kept by the list operations one after another.
void BM_ApproachFilterFivePasses(benchmark::State& state) {
    cell_array_bench_s& b = cell_array_bench();
    chessboard_cell_array_c m;
    for (auto _ : state) {
        m.assign(b.all);
        m.merge_unique(b.last);
        m.remove_side_units(~4u);
        m.remove_undamageable();
        m.remove_unstandable();
        m.remove_occupied();
        m.remove_boxes();
        benchmark::DoNotOptimize(m.cells.data());
        benchmark::ClobberMemory();
    }
    state.counters["cells"] = static_cast<double>(m.size());
}
BENCHMARK(BM_ApproachFilterFivePasses);

void BM_FullBoardCopy(benchmark::State& state) {
    cell_array_bench_s& b = cell_array_bench();
    chessboard_cell_array_c m;
    for (auto _ : state) {
        m.assign(b.all);
        benchmark::DoNotOptimize(m.cells.data());
        benchmark::ClobberMemory();
    }
    state.counters["cells"] = static_cast<double>(m.size());
}
BENCHMARK(BM_FullBoardCopy);

// Adding up the open flags of the cells of both lists, sixteen a round:
// the two moves a cell (its pointer, then its flag) that any pass judging
// listed cells by a flag they hold makes, without the pass's store of the
// kept cell.
std::size_t cell_array_bench_sum_open(const chessboard_cell_array_c& list) {
    chesscell_c* const* in = list.cells.data();
    const std::size_t size = list.size();
    std::size_t open = 0, i = 0;
    for (; i + 16 <= size; i += 16)
        [&]<std::size_t... K>(std::index_sequence<K...>) {
            ((open += in[i + K]->open_cell), ...);
        }(std::make_index_sequence<16>{});
    for (; i < size; ++i) open += in[i]->open_cell;
    return open;
}

void BM_FullBoardSumOpenFlags(benchmark::State& state) {
    cell_array_bench_s& b = cell_array_bench();
    for (auto _ : state) {
        std::size_t open = cell_array_bench_sum_open(b.all) + cell_array_bench_sum_open(b.last);
        benchmark::DoNotOptimize(open);
    }
}
BENCHMARK(BM_FullBoardSumOpenFlags);

// Reading the standing atom of every cell of the list: the least any pass
// that looks at the cells costs.
void BM_FullBoardReadAtoms(benchmark::State& state) {
    cell_array_bench_s& b = cell_array_bench();
    for (auto _ : state) {
        std::size_t empty = 0;
        for (const chesscell_c* c : b.all) empty += c->atom == nullptr ? 1 : 0;
        benchmark::DoNotOptimize(empty);
    }
}
BENCHMARK(BM_FullBoardReadAtoms);

}  // namespace
