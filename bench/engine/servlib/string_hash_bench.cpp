// StringHash_T lookups against std::unordered_map<std::string, ...> on the
// same keys (the map is given ready std::string keys, its best case).
#include "engine/servlib/text/string_hash.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Times successful and failing lookups in two containers filled from one generated key list. Both
// tables store the addresses of the strings in that list as values, so the list has to outlive
// them and must not be resized once they are filled. Keys differ only in a number, as in
// atoms/unit_0.atom and atoms/unit_7919.atom. Filling is done before the timed loop, which then
// walks the keys in insertion order.
std::vector<std::string> make_keys(int n) {
    std::vector<std::string> keys;
    for (int i = 0; i < n; ++i) keys.push_back("atoms/unit_" + std::to_string(i * 7919) + ".atom");
    return keys;
}

void BM_string_hash_find(benchmark::State& state) {
    const auto keys = make_keys(static_cast<int>(state.range(0)));
    auto table = std::make_unique<StringHash_T<16384>>();
    // The list is const while insert takes a plain pointer, hence the cast; the stored value is
    // only an address here.
    for (const auto& k : keys) table->insert(const_cast<std::string*>(&k), k.c_str());
    std::size_t i = 0;
    for (auto _ : state) {
        // The result is dereferenced without a test, which relies on each key asked for having
        // been inserted above.
        benchmark::DoNotOptimize(table->find(keys[i].c_str())->value);
        // Wrapping by comparison keeps a division out of the timed loop; with 1000 keys, index 999
        // is followed by 0.
        if (++i == keys.size()) i = 0;
    }
}
BENCHMARK(BM_string_hash_find)->Arg(1000)->Arg(8000);

void BM_unordered_map_find(benchmark::State& state) {
    const auto keys = make_keys(static_cast<int>(state.range(0)));
    std::unordered_map<std::string, const void*> map;
    for (const auto& k : keys) map.emplace(k, &k);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(keys[i])->second);
        if (++i == keys.size()) i = 0;
    }
}
BENCHMARK(BM_unordered_map_find)->Arg(1000)->Arg(8000);

// Keys that are not stored: the probe walk runs to the end of its sequence.
void BM_string_hash_find_missing(benchmark::State& state) {
    const auto keys = make_keys(static_cast<int>(state.range(0)));
    auto table = std::make_unique<StringHash_T<16384>>();
    for (const auto& k : keys) table->insert(const_cast<std::string*>(&k), k.c_str());
    std::vector<std::string> missing;
    // Stored keys end in ".atom", so one ending in ".atomx" cannot match any of them. The strings
    // are built ahead so that no concatenation is timed.
    for (const auto& k : keys) missing.push_back(k + "x");
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(table->find(missing[i].c_str()));
        if (++i == missing.size()) i = 0;
    }
}
BENCHMARK(BM_string_hash_find_missing)->Arg(1000)->Arg(8000);

void BM_unordered_map_find_missing(benchmark::State& state) {
    const auto keys = make_keys(static_cast<int>(state.range(0)));
    std::unordered_map<std::string, const void*> map;
    for (const auto& k : keys) map.emplace(k, &k);
    std::vector<std::string> missing;
    for (const auto& k : keys) missing.push_back(k + "x");
    std::size_t i = 0;
    for (auto _ : state) {
        // A miss yields end(), so the iterator itself is kept and not dereferenced as in the
        // benchmark of stored keys.
        benchmark::DoNotOptimize(map.find(missing[i]));
        if (++i == missing.size()) i = 0;
    }
}
BENCHMARK(BM_unordered_map_find_missing)->Arg(1000)->Arg(8000);

}  // namespace
