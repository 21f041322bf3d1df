// The session's item templates by name: a look-up of every one of 1,365
// templates (the table's probe limit) against std::unordered_map::find over
// the same names.
//
// Measured (RelWithDebInfo, loaded machine, CPU medians of 5): 14.5 us
// against 25.3 us for the map (0.57x).
#include "game/army/item_table.h"

#include "engine/servlib/storage/blockpar.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kItemTableBenchNames = 1365;

std::vector<std::string> ItemTableBenchNames() {
    std::vector<std::string> names;
    for (int i = 0; i < kItemTableBenchNames; ++i) names.push_back("item_" + std::to_string(i * 7919 % 100000));
    return names;
}

void BM_ItemTableFind1365(benchmark::State& state) {
    const std::vector<std::string> names = ItemTableBenchNames();
    std::string text;
    for (const std::string& name : names) text += name + " {\ncount=1\n}\n";
    servlib::block_par_c block;
    block.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false);
    item_table_c table;
    table.load(&block, item_table_c::load_context_s{});
    int found = 0;
    for (const std::string& name : names) found += table.find(name.c_str()) != nullptr ? 1 : 0;
    if (found != kItemTableBenchNames) state.SkipWithError("not every template was found");
    for (auto _ : state)
        for (const std::string& name : names) benchmark::DoNotOptimize(table.find(name.c_str()));
    state.SetItemsProcessed(state.iterations() * kItemTableBenchNames);
}
BENCHMARK(BM_ItemTableFind1365);

void BM_UnorderedMapFind1365(benchmark::State& state) {
    const std::vector<std::string> names = ItemTableBenchNames();
    std::unordered_map<std::string, const void*> map;
    for (const std::string& name : names) map.emplace(name, &name);
    for (auto _ : state)
        for (const std::string& name : names) benchmark::DoNotOptimize(map.find(name));
    state.SetItemsProcessed(state.iterations() * kItemTableBenchNames);
}
BENCHMARK(BM_UnorderedMapFind1365);

}  // namespace
