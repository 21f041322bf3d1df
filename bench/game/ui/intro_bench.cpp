// The intro's tick with 1,000 pending timeline events (none due) against a
// plain loop taking the same step off 1,000 floats: the cost of the jobs'
// virtual step on top of the arithmetic.
#include "engine/servlib/storage/blockpar.h"
#include "game/ui/forms/form_intro.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace intro_bench {

constexpr int kIntroJobs = 1000;

std::u16string intro_sequence() {
    std::u16string text = u"sequence {\ntimeline {\n";
    for (int i = 0; i < kIntroJobs; ++i) {
        const std::string line = std::to_string(100000 + i) + "=E" + std::to_string(i % 50) + "\n";
        text.append(line.begin(), line.end());
    }
    return text + u"}\n}\n";
}

void BM_IntroTickThousandJobs(benchmark::State& state) {
    const std::u16string text = intro_sequence();
    servlib::block_par_c description;
    description.parse_wide(text.c_str(), static_cast<std::uint32_t>(text.size()), false, false, false, false);
    game_form_intro_c intro(nullptr, "game_intro", "game_intro", "", &description);
    if (intro.jobs().size() != kIntroJobs) return state.SkipWithError("the timeline did not load");
    for (auto _ : state) {
        intro.run_jobs(0.001f);
        benchmark::ClobberMemory();
    }
    if (intro.jobs().size() != kIntroJobs) state.SkipWithError("an event fired");
}
BENCHMARK(BM_IntroTickThousandJobs);

void BM_LoopOverThousandFloats(benchmark::State& state) {
    std::vector<float> remaining(kIntroJobs);
    for (int i = 0; i < kIntroJobs; ++i) remaining[static_cast<std::size_t>(i)] = 100000.0f + static_cast<float>(i);
    for (auto _ : state) {
        for (float& r : remaining) r -= 0.001f;
        benchmark::DoNotOptimize(remaining.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LoopOverThousandFloats);

}  // namespace intro_bench
