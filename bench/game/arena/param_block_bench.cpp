// A unit's parameter block: the effective value of a parameter whose chain
// holds 0, 3 or 12 modificators in 3 groups, and a round (start_round and
// end_turn) of 20 units with a few timed modificators each, against loops
// summing the same values straight from arrays.
#include "game/arena/arena_unit_params.h"
#include "game/core/module_config.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Measures a block's modificator arithmetic and round bookkeeping, each next to a loop over plain
// vectors. Both sides of a pair take their descriptions from the same generator, so they work on
// equal numbers: index 4 gives flat 5, percent_base 5, percent_current 10 and group 1. The
// benchmarks that build real blocks first set the resistances entry of the global config table;
// the baselines skip that, since they create no block.
param_modificator_desc_s param_bench_desc(std::int32_t i, std::int32_t duration) {
    param_modificator_desc_s d;
    d.flat = i + 1;
    d.percent_base = 5;
    d.percent_current = i % 2 == 0 ? 10 : 0;
    d.group = i % 3;
    d.duration = duration;
    return d;
}

void BM_EffectiveChain(benchmark::State& state) {
    game_config().config_table().set_par(u"resistances", u"physical");
    arena_actor_logic_params_s block;
    block.params[PARAM_ATTACK].base = 10;
    for (std::int32_t i = 0; i < state.range(0); ++i) block.add_modificator(PARAM_ATTACK, param_bench_desc(i, -100));
    for (auto _ : state) benchmark::DoNotOptimize(block.params[PARAM_ATTACK].effective());
}
BENCHMARK(BM_EffectiveChain)->Arg(0)->Arg(3)->Arg(12);

// The same values in three arrays, one group after the other.
void BM_EffectiveChainBaseline(benchmark::State& state) {
    std::vector<param_modificator_desc_s> groups[3];
    for (std::int32_t i = 0; i < state.range(0); ++i) {
        const param_modificator_desc_s d = param_bench_desc(i, -100);
        // The modulo by 3 in the generator keeps d.group within 0 to 2, which this unchecked index
        // relies on.
        groups[d.group].push_back(d);
    }
    for (auto _ : state) {
        std::int64_t value = 10;
        for (const auto& group : groups) {
            std::int64_t flat = 0, percent = 0;
            // value stays fixed while a group is summed, so its entries share one percent basis,
            // and the division by 100 truncates. With three modificators 10 becomes 10 + 1 + 150 /
            // 100 = 12, then 12 + 2 + 50 / 100 = 14, then 14 + 3 + 190 / 100 = 18.
            for (const auto& d : group) flat += d.flat, percent += d.percent_base * 10 + d.percent_current * value;
            value += flat + percent / 100;
        }
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_EffectiveChainBaseline)->Arg(0)->Arg(3)->Arg(12);

void BM_RoundOfTwentyUnits(benchmark::State& state) {
    game_config().config_table().set_par(u"resistances", u"physical");
    std::vector<std::unique_ptr<arena_actor_logic_params_s>> blocks;
    for (int u = 0; u < 20; ++u) {
        blocks.push_back(std::make_unique<arena_actor_logic_params_s>());
        // Index i picks both the parameter and the group, so each of three neighbouring parameters
        // gets one modificator.
        for (std::int32_t i = 0; i < 3; ++i) blocks.back()->add_modificator(PARAM_ATTACK + i, param_bench_desc(i, -100));
    }
    for (auto _ : state) {
        std::int32_t moves = 0;
        for (auto& b : blocks) {
            // The blocks are not rebuilt between iterations, so each round starts from the state
            // the previous one left.
            moves += b->start_round();
            b->end_turn(false, false, true);
        }
        benchmark::DoNotOptimize(moves);
    }
}
BENCHMARK(BM_RoundOfTwentyUnits);

void BM_RoundOfTwentyUnitsBaseline(benchmark::State& state) {
    std::vector<std::vector<param_modificator_desc_s>> units(20);
    for (auto& u : units)
        for (std::int32_t i = 0; i < 3; ++i) u.push_back(param_bench_desc(i, -100));
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (auto& u : units)
            for (auto& d : u) sum += d.flat + d.percent_base + d.percent_current + d.duration;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_RoundOfTwentyUnitsBaseline);

}  // namespace
