// The board searches on hex boards of 12 x 10 and 24 x 20 cells (15 % of
// layer 1, 10 % with a standing atom, 1 000 seeded starts and targets):
// reachable cells and paths (no preferred direction and each of the six)
// against a plain breadth-first search written here over the same
// neighbour slots, enter and block rules; the bounded flood at limits 10
// and 40 beside it.
#include "bench/game/arena/bench_arena.h"
#include "game/arena/arena_location.h"
#include "game/arena/chessboard.h"
#include "game/atoms/atom.h"
#include "game/core/module_core.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// Builds two seeded boards once and times the board's own searches and a plain one over the same
// list of start and target pairs. The searches leave their distances in the cells themselves, so
// the runs share that state and each search has to begin from a reset. Each benchmark steps
// through the pairs in order and wraps round, so a timing averages over many starts instead of
// one.
struct bench_board_s {
    bench_board_s(int rows, int columns) {
        if (ModuleCore_c::Instance() == nullptr) std::abort();
        // Seeds with 10012 for the small board and 20024 for the large. Layers, atoms and pairs
        // are drawn from this one stream in that order, so an extra draw changes everything after
        // it.
        std::mt19937 rng(static_cast<std::uint32_t>(rows * 1000 + columns));
        servlib::storage_folder_c folder("chessboard_c");
        bench_hex_board_folder(folder, rows, columns, [&rng](int) { return rng() % 100 < 15 ? 0x40000000u : 0u; });
        arena = std::make_unique<game_location_arena_c>(nullptr);
        arena->board = std::make_unique<chessboard_c>(arena.get(), &folder);
        const std::uint32_t kinds[] = {4, 12, 13, 3};
        for (auto& cell : arena->board->cells)
            if (rng() % 100 < 10) {
                atoms.push_back(std::make_unique<bench_board_atom_c>(kinds[rng() % 4], rng() % 4));
                cell->atom = atoms.back().get();
            }
        const auto n = static_cast<std::uint32_t>(arena->board->cells.size());
        for (int i = 0; i < 1000; ++i)
            pairs.emplace_back(arena->board->cells[rng() % n].get(), arena->board->cells[rng() % n].get());
    }
    chessboard_c& board() { return *arena->board; }

    // The plain search: a queue, the same slots, layers and blocking atoms.
    std::size_t plain_bfs(chesscell_c* start, int mode) {
        // -1 marks a cell not yet reached, so distances left by the last search must be wiped
        // first.
        for (auto& cell : board().cells) cell->search_distance = -1;
        queue.clear();
        start->search_distance = 0;
        queue.push_back(start);
        // The sign of mode is dropped for the layer limit: mode 1 or -1 admits layers 0 and 1.
        const std::uint32_t reach = static_cast<std::uint32_t>(std::abs(mode));
        // Walks by index because push_back may move the vector's storage. Nothing is popped, so
        // the final size is the number of reached cells, the start included.
        for (std::size_t head = 0; head < queue.size(); ++head) {
            chesscell_c* c = queue[head];
            for (chesscell_c* n : c->neighbours) {
                if (n == nullptr || n->search_distance != -1 || n->layer() > reach) continue;
                // Each cell's atom is judged against the one on the start cell. A blocked cell
                // keeps -1 and is tested again from its other neighbours.
                if (chesscell_c::blocks(n->atom, start->atom, mode)) continue;
                n->search_distance = c->search_distance + 1;
                queue.push_back(n);
            }
        }
        return queue.size();
    }

    std::unique_ptr<game_location_arena_c> arena;
    std::vector<std::unique_ptr<bench_board_atom_c>> atoms;
    std::vector<std::pair<chesscell_c*, chesscell_c*>> pairs;
    std::vector<chesscell_c*> queue;
};

// The first call builds both boards, whichever is asked for; any value but 10 selects the large
// one.
bench_board_s& bench_board(int rows) {
    static bench_board_s small(10, 12);
    static bench_board_s large(20, 24);
    return rows == 10 ? small : large;
}

void BM_PlainBfs(benchmark::State& state) {
    bench_board_s& b = bench_board(static_cast<int>(state.range(0)));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(b.plain_bfs(b.pairs[i].first, 1));
        i = (i + 1) % b.pairs.size();
    }
}
BENCHMARK(BM_PlainBfs)->Arg(10)->Arg(20);

void BM_ReachableCells(benchmark::State& state) {
    bench_board_s& b = bench_board(static_cast<int>(state.range(0)));
    // Kept outside the loop so that iterations reuse the same array object.
    chessboard_cell_array_c out;
    std::size_t i = 0;
    for (auto _ : state) {
        b.board().get_reachable_cells(out, b.pairs[i].first, 1);
        benchmark::DoNotOptimize(out.size());
        i = (i + 1) % b.pairs.size();
    }
}
BENCHMARK(BM_ReachableCells)->Arg(10)->Arg(20);

void BM_FindPath(benchmark::State& state) {
    bench_board_s& b = bench_board(static_cast<int>(state.range(0)));
    const int prefer = static_cast<int>(state.range(1));
    chessboard_cell_array_c path;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(b.board().find_path(path, b.pairs[i].first, b.pairs[i].second, 1, prefer));
        i = (i + 1) % b.pairs.size();
    }
}
// Two boards by seven directions make fourteen runs, with -1 standing for no preference.
BENCHMARK(BM_FindPath)->ArgsProduct({{10, 20}, {-1, 0, 1, 2, 3, 4, 5}});

void BM_FloodLimited(benchmark::State& state) {
    bench_board_s& b = bench_board(static_cast<int>(state.range(0)));
    const auto limit = static_cast<std::int32_t>(state.range(1));
    std::size_t i = 0;
    for (auto _ : state) {
        // The reset is part of the timed work. It comes before the start's distance is set to 0,
        // so it cannot undo that value, and the result is read from the target cell afterwards.
        b.board().reset_path_state();
        chesscell_c* start = b.pairs[i].first;
        start->path_distance = 0;
        start->flood_limited(0, b.pairs[i].second, limit, 1, false, true);
        benchmark::DoNotOptimize(b.pairs[i].second->path_distance);
        i = (i + 1) % b.pairs.size();
    }
}
BENCHMARK(BM_FloodLimited)->ArgsProduct({{10, 20}, {10, 40}});

}  // namespace
