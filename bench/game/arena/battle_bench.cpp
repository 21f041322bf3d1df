// The sample battle (data/sample) as the game enters it: both armies' lines,
// battle seed 1234, the sample's atoms and battle scripts, the computer on
// both sides, fixed 16 ms steps of the one clock until the arena is left.
// The same battle the arena tests keep as their recorded digest
// (tests/game/arena/golden/sample_entry_battle.txt); the aim is under 50 ms
// of CPU a battle. Counters: the rounds fought, the digest's lines.
#include "tests/game/arena/sample_battle_rig.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

void BM_WholeSampleBattle(benchmark::State& state) {
    battlerig::sample_entry_rig_c rig;
    rig.set_up();
    std::int32_t rounds = 0;
    std::size_t lines = 0;
    std::uint32_t n = 0;
    for (auto _ : state) {
        const std::string name = "bench" + std::to_string(n++);
        const std::vector<std::string> digest = rig.entered_battle(name.c_str(), 1234, 0.016, 0, rounds);
        lines = digest.size();
        benchmark::DoNotOptimize(digest.data());
        // The warning collector keeps every text: one battle's at a time.
        worldtest::warnings().clear();
    }
    state.counters["rounds"] = static_cast<double>(rounds);
    state.counters["lines"] = static_cast<double>(lines);
    if (rig.store->record) state.SkipWithError("the battle did not end");
    rig.tear_down();
}
BENCHMARK(BM_WholeSampleBattle)->Unit(benchmark::kMillisecond);

}  // namespace
