// Look-ups of the logic side against plain standard-library searches of the
// same keys, and the variable setters with and without a change.
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Names such as "army@3", "army@10" and "army@17" serve as keys for two container look-ups and for
// std::lower_bound over the same strings. Each look-up benchmark and its counterpart build the
// same list and step through it in the same order, so they search for the same keys. The last two
// benchmarks use no names: they set one integer variable, either to the value it holds or to a new
// one.
std::vector<std::string> MakeNames(int count, const char* stem) {
    std::vector<std::string> names;
    char text[32];
    for (int i = 0; i < count; ++i) {
        std::snprintf(text, sizeof text, "%s@%d", stem, i * 7 + 3);
        names.emplace_back(text);
    }
    return names;
}

void BM_RegistryFindById(benchmark::State& state) {
    const std::vector<std::string> names = MakeNames(10000, "army");
    lu_storage_c registry;
    for (const std::string& name : names) registry.insert_unit(std::make_unique<logic_unit_c>(&registry, name.c_str()));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(registry.find_by_id(names[i].c_str(), true));
        // 7919 and 10000 share no factor, so the index goes 0, 7919, 5838 and on through all the
        // names before it repeats. Neighbouring look-ups land far apart.
        i = (i + 7919) % names.size();
    }
}
BENCHMARK(BM_RegistryFindById);

void BM_SortedStringsLowerBound(benchmark::State& state) {
    std::vector<std::string> names = MakeNames(10000, "army");
    // The search runs over a sorted copy, while names keeps its order and supplies the keys. Text
    // order differs from creation order: "army@10" sorts before "army@3".
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::lower_bound(sorted.begin(), sorted.end(), names[i]));
        i = (i + 7919) % names.size();
    }
}
BENCHMARK(BM_SortedStringsLowerBound);

void BM_VarTableFind(benchmark::State& state) {
    const std::vector<std::string> names = MakeNames(64, ".var");
    logic_var_table_c table;
    for (const std::string& name : names) table.add(std::make_unique<logic_var_c>(name.c_str(), 0));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.find(names[i].c_str()));
        // 13 and 64 share no factor, so all 64 names come up: 0, 13, 26, 39, 52, then 1.
        i = (i + 13) % names.size();
    }
}
BENCHMARK(BM_VarTableFind);

void BM_SortedStringsLowerBound64(benchmark::State& state) {
    std::vector<std::string> names = MakeNames(64, ".var");
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::lower_bound(sorted.begin(), sorted.end(), names[i]));
        i = (i + 13) % names.size();
    }
}
BENCHMARK(BM_SortedStringsLowerBound64);

void BM_SetIntSameValue(benchmark::State& state) {
    logic_var_c var("gold", 0);
    // Stores 5 ahead of the timing, so that even the first timed call finds the value unchanged.
    var.set_int(nullptr, 5);
    for (auto _ : state) var.set_int(nullptr, 5);
}
BENCHMARK(BM_SetIntSameValue);

void BM_SetIntChanging(benchmark::State& state) {
    logic_var_c var("gold", 0);
    std::int32_t value = 0;
    // Counting up before the call gives 1, 2, 3 and so on, so each value differs from the one
    // before, the first from the initial 0.
    for (auto _ : state) var.set_int(nullptr, ++value);
}
BENCHMARK(BM_SetIntChanging);

}  // namespace
