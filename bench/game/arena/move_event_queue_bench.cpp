// The arena's move-event queue: 10, 100 and 1,000 seeded events (starts
// spread over one second) queued and run to empty by the arena's frame at
// 1/60 s, against a std::priority_queue on (start, arrival) stepping the
// same clock and running the same events. The queue's own work on top of
// the frame is the order check of each pass and the sort when it is broken.
#include "bench/game/arena/bench_arena.h"
#include "game/core/module_core.h"
#include "game/location/game_location.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <queue>
#include <random>
#include <tuple>
#include <vector>

namespace {

struct queue_bench_event_s final : move_event_s {
    queue_bench_event_s(float start_time, std::uint64_t* sum_in, std::uint64_t id_in) : sum(sum_in), id(id_in) {
        start = start_time;
    }
    void execute(game_location_c*) override { *sum += id; }
    const char* class_name() const override { return "queue_bench_event_s"; }
    std::uint64_t* sum;
    std::uint64_t id;
};

std::vector<float> queue_bench_starts(std::int64_t n) {
    std::mt19937 rng(static_cast<std::uint32_t>(n));
    std::uniform_real_distribution<float> spread(0.0f, 1.0f);
    std::vector<float> starts(static_cast<std::size_t>(n));
    for (float& s : starts) s = spread(rng);
    return starts;
}

constexpr double kQueueBenchFrame = 1.0 / 60.0;

void BM_ArenaQueueTakt(benchmark::State& state) {
    ModuleCore_c* core = ModuleCore_c::Instance();
    if (core == nullptr) std::abort();
    auto arena = std::make_unique<game_location_arena_c>(nullptr);
    arena->flags |= LOCATION_NO_STREAMING;
    const std::vector<float> starts = queue_bench_starts(state.range(0));
    std::uint64_t sum = 0;
    for (auto _ : state) {
        core->frame_dt = 0.0;
        for (std::size_t i = 0; i < starts.size(); ++i)
            arena->add_move_event(std::make_unique<queue_bench_event_s>(starts[i], &sum, i));
        core->frame_dt = kQueueBenchFrame;
        while (!arena->running_events.empty()) arena->takt(true, true);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ArenaQueueTakt)->Arg(10)->Arg(100)->Arg(1000);

void BM_PriorityQueueBaseline(benchmark::State& state) {
    const std::vector<float> starts = queue_bench_starts(state.range(0));
    using entry_t = std::tuple<float, std::size_t, move_event_s*>;
    std::uint64_t sum = 0;
    for (auto _ : state) {
        std::priority_queue<entry_t, std::vector<entry_t>, std::greater<>> queue;
        std::vector<std::unique_ptr<move_event_s>> held;
        held.reserve(starts.size());
        for (std::size_t i = 0; i < starts.size(); ++i) {
            held.push_back(std::make_unique<queue_bench_event_s>(starts[i], &sum, i));
            queue.emplace(starts[i], i, held.back().get());
        }
        float clock = 0.0f;
        while (!queue.empty()) {
            while (!queue.empty() && std::get<0>(queue.top()) <= clock) {
                std::get<2>(queue.top())->execute(nullptr);
                queue.pop();
            }
            clock += static_cast<float>(kQueueBenchFrame);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PriorityQueueBaseline)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace
