// Small blocks from a named heap against malloc/free: one block at a time,
// batches of 64 freed in allocation order, and bulk runs (n blocks made,
// then all freed, as a storage tree's load and release do) at three sizes.
#include "engine/servlib/memory/servheap.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

// Runs each allocation pattern twice, once on servheap_c and once on malloc, with the same sizes
// and the same order of frees, so that paired results differ only by allocator. The heap object
// and the pointer arrays are set up before the timed loop. Every block is freed within the
// iteration that made it, so no blocks pile up from one iteration to the next.
void BM_servheap_alloc_free(benchmark::State& state) {
    servlib::servheap_c heap(u"bench");
    const auto size = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        void* p = heap.alloc(size);
        benchmark::DoNotOptimize(p);
        heap.free(p);
    }
}
BENCHMARK(BM_servheap_alloc_free)->Arg(24)->Arg(200);

void BM_malloc_free(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        void* p = std::malloc(size);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}
BENCHMARK(BM_malloc_free)->Arg(24)->Arg(200);

void BM_servheap_batch(benchmark::State& state) {
    servlib::servheap_c heap(u"bench");
    void* blocks[64];
    for (auto _ : state) {
        // Sizes cycle through 16, 24 and so on up to 72 bytes: i = 9 gives 16 + 1 * 8 = 24.
        // BM_malloc_batch must use the same formula to remain a fair baseline.
        for (int i = 0; i < 64; ++i) blocks[i] = heap.alloc(static_cast<std::uint32_t>(16 + (i & 7) * 8));
        for (void* p : blocks) heap.free(p);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_servheap_batch);

void BM_malloc_batch(benchmark::State& state) {
    void* blocks[64];
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i) blocks[i] = std::malloc(static_cast<std::size_t>(16 + (i & 7) * 8));
        for (void* p : blocks) std::free(p);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_malloc_batch);

// Sizes of a storage tree's names and short strings.
std::uint32_t bulk_size(std::size_t i) { return static_cast<std::uint32_t>(12 + (i % 5) * 6); }

void BM_servheap_bulk(benchmark::State& state) {
    servlib::servheap_c heap(u"bench");
    std::vector<void*> blocks(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // All blocks are live at once before the first free, up to 100000 of them. bulk_size
        // cycles through 12, 18, 24, 30 and 36 bytes.
        for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i] = heap.alloc(bulk_size(i));
        for (void* p : blocks) heap.free(p);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_servheap_bulk)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_malloc_bulk(benchmark::State& state) {
    std::vector<void*> blocks(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i] = std::malloc(bulk_size(i));
        for (void* p : blocks) std::free(p);
        benchmark::ClobberMemory();
    }
    // One item is an allocation together with its free, so the time per item shows how cost grows
    // with the number of live blocks.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_malloc_bulk)->Arg(1000)->Arg(10000)->Arg(100000);

}  // namespace
