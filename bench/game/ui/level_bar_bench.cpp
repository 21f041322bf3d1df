// The result dialogs' experience bar: a gain crossing 50 levels of a
// 1002-entry threshold table, run at 1/60 s frames, with the fill bar moved
// at every step shown, against the same fill-bar calls replayed alone. The
// run's own work should stay within 1.5 times the bar's.
//
// Counted (callgrind, g++ -O3 Release, per run of 4593 frames and 4592
// calls of 95 instructions each, 436,000 together): the frames' own work
// was 295,000 and the 50 threshold look-ups 5,900 (1.69 times the bar's
// calls, 1.56 times the replay bench's 473,000); the step then worked out
// each shown value with a 64-bit product and a signed division, wrote the
// bar's span and a step count at every step and was asked for a step by
// comparing that count. Now the span is written when a level starts, the
// step keeps span * step by adding the span and divides it unsigned (the
// span is negative only on a falling table), the step counter is derived
// from that sum when asked, and the frame answers whether it showed a
// step: 226,000 and 6,300 (1.53 times the bar's calls, 1.41 times the
// replay bench's 475,000). CPU medians of 7 in the same load (~25): 83.0
// against 42.4 us before (1.96), 38.4 against 32.2 us after (1.19). Tried
// and dropped: a remainder kept beside a quotient instead of the division
// (both live in memory around the bar's call, so no fewer instructions),
// and a step loop of its own on local copies for the steps below the next
// threshold (272,000: the copies in and out cost more than one or two
// steps a frame save).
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
        if (run.tick(kLevelBarFrame, target).stepped) {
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
