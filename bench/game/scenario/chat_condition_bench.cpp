// A VAR "nm" condition against the look-up and two number readings it is
// made of, and chat_list_find over 2,000 trees against std::lower_bound on
// their bare ids. The condition shows what it allocates per check (none
// is the aim).
#include "bench/alloc_count.h"

#include "game/scenario/chat.h"
#include "game/scenario/condition_kinds.h"

#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

// Two comparisons share this file. The first puts a unit with five variables, each set to "10",
// before a condition on "v", and before the same look-up and comparison written out by hand. The
// second searches chat trees by id, and the bare ids with std::lower_bound, once with even spacing
// and once with uneven gaps. All searches are for ids that are present, and each pair uses the
// same ids in the same order.
struct var_bench_s {
    lu_storage_c registry;
    logic_unit_c* unit = nullptr;
    var_bench_s() {
        unit = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, servlib::storage_name_t("u")));
        for (const char* name : {"a", "gold", "level", "v", "zz"}) {
            unit->vars().put(std::make_unique<logic_var_c>(servlib::storage_name_t(name), 0u),
                             servlib::storage_name_t(name));
            unit->vars().find(name)->set_str(unit, servlib::storage_name_t("10"));
        }
    }
};

void BM_VarConditionNumberMore(benchmark::State& state) {
    var_bench_s bench;
    cs_var_c condition;
    condition.var = servlib::storage_name_t("v");
    // The values tell a number comparison from a text one: 10 is more than 9.5, but "10" sorts
    // before "9.5".
    condition.val = servlib::storage_name_t("9.5");
    condition.op = cs_var_c::op_nm;
    condition_ctx_s ctx;
    ctx.self = bench.unit;
    // Read after the setup, so that the difference below holds only what is allocated from here
    // on.
    const std::uint64_t before = BenchAllocationCount().load();
    for (auto _ : state) benchmark::DoNotOptimize(condition.check(ctx));
    state.counters["allocations_per_check"] =
        double(BenchAllocationCount().load() - before) / double(state.iterations());
}
BENCHMARK(BM_VarConditionNumberMore);

void BM_VarLookupAndTwoNumbers(benchmark::State& state) {
    var_bench_s bench;
    const servlib::storage_name_t right("9.5");
    for (auto _ : state) {
        // The constructor of var_bench_s put "v" in the table, so the result can be used without a
        // null check.
        const logic_var_c* v = bench.unit->vars().find("v");
        const servlib::storage_name_t left = v->get_str_value();
        benchmark::DoNotOptimize(cs_var_c::to_float(left.c_str()) > cs_var_c::to_float(right.c_str()));
    }
}
BENCHMARK(BM_VarLookupAndTwoNumbers);

constexpr std::uint32_t kTrees = 2000;

void BM_ChatListFind(benchmark::State& state) {
    chat_list_c list;
    for (std::uint32_t i = 0; i < kTrees; ++i) {
        auto tree = std::make_unique<chat_c>();
        // Ids run 1, 4, 7 up to 1999 * 3 + 1 = 5998 and go in ascending, the same sequence as in
        // BM_IdsLowerBound.
        tree->id = i * 3 + 1;
        list.push_back(std::move(tree));
    }
    std::uint32_t key = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(chat_list_find(list, key * 3 + 1));
        // 7 and 2000 share no factor, so every tree is searched for before the sequence repeats:
        // 0, 7 up to 1995, then 2.
        key = (key + 7) % kTrees;
    }
}
BENCHMARK(BM_ChatListFind);

void BM_IdsLowerBound(benchmark::State& state) {
    std::vector<std::uint32_t> ids;
    for (std::uint32_t i = 0; i < kTrees; ++i) ids.push_back(i * 3 + 1);
    std::uint32_t key = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::lower_bound(ids.begin(), ids.end(), key * 3 + 1));
        key = (key + 7) % kTrees;
    }
}
BENCHMARK(BM_IdsLowerBound);

// Ids with uneven gaps (1 to 64, from a fixed linear congruential sequence):
// the guesses land less well than on evenly spaced ids.
std::vector<std::uint32_t> uneven_ids() {
    std::vector<std::uint32_t> ids;
    std::uint32_t x = 12345;
    std::uint32_t id = 0;
    for (std::uint32_t i = 0; i < kTrees; ++i) {
        // Unsigned arithmetic wraps at 32 bits by definition, so the sequence is the same on each
        // run and both uneven benchmarks get the same ids.
        x = x * 1664525u + 1013904223u;
        // Takes bits 16 to 21, since the lowest bits of such a generator repeat after a few steps.
        // The added 1 keeps the ids strictly ascending without duplicates, and 2,000 gaps of at
        // most 64 end no higher than 128000.
        id += 1 + ((x >> 16) & 63u);
        ids.push_back(id);
    }
    return ids;
}

void BM_ChatListFindUneven(benchmark::State& state) {
    const std::vector<std::uint32_t> ids = uneven_ids();
    chat_list_c list;
    for (std::uint32_t id : ids) {
        auto tree = std::make_unique<chat_c>();
        tree->id = id;
        list.push_back(std::move(tree));
    }
    std::uint32_t key = 0;
    for (auto _ : state) {
        // With uneven gaps the id cannot be computed from the position, so it is read from the
        // list of ids.
        benchmark::DoNotOptimize(chat_list_find(list, ids[key]));
        key = (key + 7) % kTrees;
    }
}
BENCHMARK(BM_ChatListFindUneven);

void BM_IdsLowerBoundUneven(benchmark::State& state) {
    const std::vector<std::uint32_t> ids = uneven_ids();
    std::uint32_t key = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::lower_bound(ids.begin(), ids.end(), ids[key]));
        key = (key + 7) % kTrees;
    }
}
BENCHMARK(BM_IdsLowerBoundUneven);

}  // namespace
