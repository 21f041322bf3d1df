// Quest pool look-ups in both modes against the plain standard containers,
// the per-update pass over quests with nothing due against a loop reading one
// flag word each, and marking quest changes over a subscription table
// against a loop comparing (quest id, node name).
#include "game/scenario/quest_pool.h"

#include "game/logic/lu_storage.h"

#include "engine/servlib/storage/storage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times quest operations on data prepared before the timed loop, each next to a plain loop or
// container doing comparable work. Both look-up pairs use this count and one key sequence, so a
// pool's time and its baseline's can be set side by side. The pools come from one helper that
// describes the quests in a storage folder and loads it. Where measured code yields a value, it
// goes through DoNotOptimize so the compiler can't drop the work.
constexpr std::uint32_t kQuestBenchUids = 2000;

// A pool of n quests with uids 7, 14, 21, ...; with n2s the sorted form.
std::unique_ptr<quest_pool_c> quest_bench_pool(std::uint32_t n, bool n2s) {
    servlib::storage_folder_c folder("quest");
    if (n2s) folder.add(new servlib::storage_uint_c("n2s", 1));
    for (std::uint32_t i = 0; i < n; ++i) {
        auto* q = new servlib::storage_folder_c();
        // Uids rise with i, so the folder is already in ascending order when the sorted form is
        // asked for: i = 0 gives 7, and i = 1999 gives 14000.
        q->add(new servlib::storage_uint_c("uid", (i + 1) * 7));
        q->add(new servlib::storage_int_c("sta", 0));
        folder.add(q);
    }
    auto pool = std::make_unique<quest_pool_c>();
    pool->load(folder, true);
    return pool;
}

void BM_QuestFindSorted(benchmark::State& state) {
    auto pool = quest_bench_pool(kQuestBenchUids, true);
    std::uint32_t key = 0;
    for (auto _ : state) {
        // The step 4291 and the modulus 14000 are both multiples of 7, so key + 7 is always a
        // stored uid and no look-up misses. From 0 the look-ups ask for 4298, 8589, 12880, then
        // 3171. As 613 shares no factor with 2000, all 2000 uids are visited before one repeats.
        key = (key + 7 * 613) % (kQuestBenchUids * 7);
        benchmark::DoNotOptimize(pool->find(key + 7));
    }
}
BENCHMARK(BM_QuestFindSorted);

void BM_QuestFindSortedBaseline(benchmark::State& state) {
    std::vector<std::uint32_t> uids;
    for (std::uint32_t i = 0; i < kQuestBenchUids; ++i) uids.push_back((i + 1) * 7);
    std::uint32_t key = 0;
    for (auto _ : state) {
        key = (key + 7 * 613) % (kQuestBenchUids * 7);
        const auto it = std::lower_bound(uids.begin(), uids.end(), key + 7);
        // lower_bound gives the first uid not below the key, so equality must still be tested, and
        // the end check must come before the dereference.
        benchmark::DoNotOptimize(it != uids.end() && *it == key + 7);
    }
}
BENCHMARK(BM_QuestFindSortedBaseline);

void BM_QuestFindIndexed(benchmark::State& state) {
    auto pool = quest_bench_pool(kQuestBenchUids, false);
    std::uint32_t key = 0;
    for (auto _ : state) {
        key = (key + 7 * 613) % (kQuestBenchUids * 7);
        benchmark::DoNotOptimize(pool->find(key + 7));
    }
}
BENCHMARK(BM_QuestFindIndexed);

void BM_QuestFindIndexedBaseline(benchmark::State& state) {
    std::map<std::uint32_t, std::size_t> index;
    for (std::uint32_t i = 0; i < kQuestBenchUids; ++i) index[(i + 1) * 7] = i;
    std::uint32_t key = 0;
    for (auto _ : state) {
        key = (key + 7 * 613) % (kQuestBenchUids * 7);
        benchmark::DoNotOptimize(index.find(key + 7));
    }
}
BENCHMARK(BM_QuestFindIndexedBaseline);

// 1,000 active quests, none changed, updated or periodic.
void BM_QuestUpdateAllIdle(benchmark::State& state) {
    auto pool = quest_bench_pool(1000, false);
    for (auto _ : state) pool->update_all();
}
BENCHMARK(BM_QuestUpdateAllIdle);

void BM_QuestUpdateAllIdleBaseline(benchmark::State& state) {
    std::vector<std::unique_ptr<std::uint32_t>> flags;
    // Each word has its own allocation, so the loop follows one pointer per quest. The value 1 has
    // no bit of 0x30000 set, so any stays 0.
    for (int i = 0; i < 1000; ++i) flags.push_back(std::make_unique<std::uint32_t>(1u));
    for (auto _ : state) {
        std::uint32_t any = 0;
        for (const auto& f : flags) {
            benchmark::DoNotOptimize(*f);
            any |= *f & 0x30000u;
        }
        benchmark::DoNotOptimize(any);
    }
}
BENCHMARK(BM_QuestUpdateAllIdleBaseline);

// 1,000 subscriptions (quest i, node "node<i % 10>"), none with entries.
void BM_QuestMarkChanged(benchmark::State& state) {
    lu_storage_c registry;
    servlib::storage_folder_c subs("subs");
    for (std::uint32_t i = 0; i < 1000; ++i) {
        auto* child = new servlib::storage_folder_c();
        child->add(new servlib::storage_str_c("n", ("node" + std::to_string(i % 10)).c_str()));
        child->add(new servlib::storage_uint_c("u", i));
        subs.add(child);
    }
    registry.load_subscriptions(subs);
    // Only subscription 999 has this quest id, and 999 % 10 = 9 gives it the node name too, so one
    // of 1,000 matches, the last one added.
    for (auto _ : state) registry.mark_quest_changed(999, "node9", true);
}
BENCHMARK(BM_QuestMarkChanged);

void BM_QuestMarkChangedBaseline(benchmark::State& state) {
    struct pair_s {
        std::uint32_t quest;
        std::string node;
        std::uint8_t changed = 0;
    };
    std::vector<std::unique_ptr<pair_s>> pairs;
    for (std::uint32_t i = 0; i < 1000; ++i)
        pairs.push_back(std::make_unique<pair_s>(pair_s{i, "node" + std::to_string(i % 10)}));
    for (auto _ : state) {
        const char* node = "node9";
        const std::size_t length = std::strlen(node);
        // The id is compared first, so the name's length and bytes are checked for just one pair
        // in each pass.
        for (const auto& p : pairs)
            if (p->quest == 999 && p->node.size() == length && std::memcmp(p->node.data(), node, length) == 0)
                p->changed = 1;
        benchmark::DoNotOptimize(pairs.back()->changed);
    }
}
BENCHMARK(BM_QuestMarkChangedBaseline);

}  // namespace
