// DAchtung of a text it drops as a repeat, against formatting the same text
// alone: the table look-up should cost little beside the formatting.
#include "game/core/achtung.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

void BM_DAchtungDroppedRepeat(benchmark::State& state) {
    DAchtungRecentTexts().clear();
    for (int i = 0; i < 15; ++i) DAchtung("atom %d has no animation %s", i, "idle");
    DAchtung("atom %d has no animation %s", 99, "idle");  // the newest: compared last
    for (auto _ : state) DAchtung("atom %d has no animation %s", 99, "idle");
}
BENCHMARK(BM_DAchtungDroppedRepeat);

void BM_VsnprintfOfTheSameText(benchmark::State& state) {
    char text[1024];
    for (auto _ : state) {
        std::snprintf(text, sizeof text, "atom %d has no animation %s", 99, "idle");
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_VsnprintfOfTheSameText);

}  // namespace
