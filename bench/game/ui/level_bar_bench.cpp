// The result dialogs' experience bar: a gain crossing 50 levels of a
// 1002-entry threshold table, run at 1/60 s frames (each crossing looks the
// next threshold up from the table's start), with the fill bar moved at
// every step shown, against the same fill-bar calls replayed alone. The
// run's own work should stay within 1.5 times the bar's. Measured (Release,
// a shared 8-core machine under a load of 27-33, medians of 9): 63-84 us
// against 29-49 us for 4593 frames and 4592 calls, 1.7-2.2 times; counted in
// instructions (callgrind, one run) 291,000 for the steps and the loop
// against 436,000 for the bar's calls, 1.67 times (1.78 while the step was
// called out of line). The step no longer works out the bar's fill (asked
// for only when read), the threshold look-up at a crossing sits outside the
// step's loop, and the step is inline. What is left is the step itself: the
// run's fields live in memory around the bar's call, and each step stores
// the bar's span and value and the percent's 64-bit product. Counted again
// (callgrind, one run, g++ Release): 291,000 for the loop and 56,000 for
// the 50 look-ups against 436,000 for the bar (1.80 times with the
// look-ups). Tried and dropped: the frame's steps on local copies of the
// fields written back once (355,000 plus the look-ups: the copies in and
// out cost more than a frame's one or two steps save), and the look-up
// inline beside the step (409,000 together). Then (callgrind, g++ -O3,
// per run): the step tests one bound (the lower of the next threshold and
// the target) before anything else, the run leaves the loop at the target
// instead of stepping past it, and a table that never falls finds the next
// threshold by halving: 294,000 for the loop and 6,000 for the 50 look-ups
// against 436,000 for the bar (1.69 times, was 1.73 on the same build).
#include "bench/engine/qvt/render/bench_device.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_slider.h"
#include "engine/gui/gui_space.h"
#include "game/ui/forms/level_bar_run.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kLevelBarEntries = 1002;
constexpr std::size_t kLevelBarFrom = 100;
constexpr std::size_t kLevelBarLevels = 50;
constexpr double kLevelBarFrame = 1.0 / 60.0;

// Strictly rising thresholds, the span growing with the level.
std::vector<std::int32_t> level_bar_table() {
    std::vector<std::int32_t> table;
    table.reserve(kLevelBarEntries);
    for (std::size_t k = 0; k < kLevelBarEntries; ++k) {
        const auto i = static_cast<std::int32_t>(k);
        table.push_back(100 * i + 10 * i * i);
    }
    return table;
}

level_bar_run_s level_bar_prepared() {
    level_bar_run_s run;
    run.thresholds = level_bar_table();
    run.start(run.thresholds[kLevelBarFrom] + 1);
    run.animation_delay = 0.0;
    return run;
}

std::int32_t level_bar_target(const level_bar_run_s& run) {
    const std::int32_t low = run.thresholds[kLevelBarFrom + kLevelBarLevels];
    const std::int32_t high = run.thresholds[kLevelBarFrom + kLevelBarLevels + 1];
    return low + (high - low) / 2;
}

// One whole run; `out` (when given) records the fill-bar calls.
std::int64_t level_bar_drive(level_bar_run_s run, gui_filler_c& bar, std::vector<std::pair<std::int32_t, std::int32_t>>* out) {
    const std::int32_t target = level_bar_target(run);
    std::int64_t frames = 0;
    while (!run.at_top) {
        const std::int32_t steps = run.steps_shown;
        run.tick(kLevelBarFrame, target);
        if (run.steps_shown != steps) {
            bar.set_progress(run.bar_span, run.bar_value);
            if (out != nullptr) out->emplace_back(run.bar_span, run.bar_value);
        }
        ++frames;
    }
    benchmark::DoNotOptimize(run.level_ups);
    return frames;
}

// The null device and a fill bar on a frame, as the dialogs make it.
struct level_bar_world_s {
    render_bench::BenchDevice device;
    bool resolution_set = (gui_set_virtual_resolution(1024, 768), true);
    gui_frame_c frame;
    gui_filler_c bar{10.0f, 10.0f, &frame, 2, "lvl_progressbar02y.png", "lvl_progressbar02y.png", 1.0f, 0.0f};
};

void BM_LevelBarTakt(benchmark::State& state) {
    level_bar_world_s world;
    if (!world.device.ok) return state.SkipWithError("no device");
    gui_filler_c& bar = world.bar;
    const level_bar_run_s prepared = level_bar_prepared();
    std::int64_t frames = 0;
    for (auto _ : state) frames = level_bar_drive(prepared, bar, nullptr);
    state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_LevelBarTakt)->Unit(benchmark::kMicrosecond);

void BM_LevelBarSetProgressAlone(benchmark::State& state) {
    level_bar_world_s world;
    if (!world.device.ok) return state.SkipWithError("no device");
    gui_filler_c& bar = world.bar;
    std::vector<std::pair<std::int32_t, std::int32_t>> calls;
    level_bar_drive(level_bar_prepared(), bar, &calls);
    for (auto _ : state)
        for (const auto& [span, value] : calls) bar.set_progress(span, value);
    state.counters["calls"] = static_cast<double>(calls.size());
}
BENCHMARK(BM_LevelBarSetProgressAlone)->Unit(benchmark::kMicrosecond);

}  // namespace
