// The embryo world's own costs. The world pregeneration of an index of n
// army records (half of them placed, with four spawn points each; a third
// in the first round) against calling the same embryos' pregenerate in
// index order: the difference is the drawn order, the per-record seeds and
// the spawn-point choice. 5,000 and 20,000 records show how it grows.
// Finding a record by name against std::lower_bound over the sorted names.
//
// Measured (g++ -O3, a shared 8-core machine under a load average of 26 to
// 44; the least of 5 repetitions): the world pregeneration of 5,000 records
// 21.7 ms against 20.3 ms in index order (1.07x) in one run, 1.35x to 2.5x
// when the two run one after the other; inside the world pregeneration the
// embryos' own pregenerate takes 28.7 M of its 31.6 M instructions (1.10x,
// callgrind). What is left is the drawn order itself: records, embryos and
// their previous rolls are reached out of memory order (cache misses and
// the allocator's free lists). 20,000 records take 5.1x the time of 5,000;
// a find 591 to 964 ns against 598 to 702 ns for std::lower_bound (1.0x to
// 1.37x).
#include "game/army/embryo_army.h"
#include "game/army/embryo_world.h"

#include "game/core/app_state.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/logic/battle_port.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Two unit types with battle data.
class world_bench_port_c final : public logic_battle_port_c {
public:
    bool unit_type_data(const char* type, unit_type_data_s& data) override {
        data = unit_type_data_s{};
        data.level = 1;
        data.leadership = std::strcmp(type, "wolf") == 0 ? 10 : 25;
        data.health = 12;
        return std::strcmp(type, "wolf") == 0 || std::strcmp(type, "bear") == 0;
    }
};

std::string world_bench_name(int i) {
    // Names not in creation order.
    char name[32];
    std::snprintf(name, sizeof name, "g%02d_army%05d", (i * 7919) % 61, i);
    return name;
}

class WorldBench {
public:
    explicit WorldBench(int n) {
        core = ModuleCore_c::Instance();
        core->ui = std::make_unique<game_ui_port_c>();
        SetGameUiExists(true);
        set_logic_battle_port(&port);
        army_install_embryos();
        servlib::storage_folder_c embs("embs");
        for (int i = 0; i < n; ++i) {
            army_embryo_record_s record;
            record.name = world_bench_name(i).c_str();
            record.flags = (i % 2 == 0 ? 0x1u : 0u) | (i % 3 == 0 ? 0x4u : 0u);
            record.rndid = static_cast<std::uint32_t>(i + 1);
            if ((record.flags & 0x1) != 0)
                for (int p = 0; p < 4; ++p) record.instances.push_back(std::make_unique<embryo_instance_s>());
            auto army = std::make_unique<embryo_army_c>(static_cast<std::uint32_t>(i + 1), 0);
            auto slot = std::make_unique<army_choice_s>();
            slot->lead1 = 100;
            slot->lead2 = 200;
            army_troop_s wolves;
            wolves.units.emplace_back("wolf");
            wolves.fillt = 1;
            wolves.kolvo = "3";
            wolves.prob = 10;
            army_troop_s bears;
            bears.units.emplace_back("bear");
            bears.prob = 10;
            slot->troops.push_back(wolves);
            slot->troops.push_back(bears);
            army->choices.push_back(std::move(slot));
            record.embryo = std::move(army);
            auto* child = new servlib::storage_folder_c("");
            embs.add(child);
            record.save(*child);
        }
        world.add_location(embs, "isle", 3);
        for (std::size_t i = 0; i < world.count(); ++i) names.emplace_back(world.at(i).name.c_str());
        rolled.resize(world.count());
    }
    ~WorldBench() {
        set_logic_battle_port(nullptr);
        SetGameUiExists(false);
        ModuleCore_c::Destroy();
    }

    ModuleCore_c* core = nullptr;
    world_bench_port_c port;
    army_embryo_world_c world;
    std::vector<std::string> names;
    std::vector<std::unique_ptr<pregen_c>> rolled;
    servlib::storage_folder_c gd{"gd"};
};

void BM_WorldPregeneration(benchmark::State& state) {
    WorldBench bench(static_cast<int>(state.range(0)));
    std::uint32_t seed = 1;
    for (auto _ : state) {
        std::uint32_t generation = seed++;
        bench.world.pregenerate_world(&generation, 77);
        benchmark::DoNotOptimize(generation);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WorldPregeneration)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_EmbryosPregenerateInIndexOrder(benchmark::State& state) {
    WorldBench bench(static_cast<int>(state.range(0)));
    std::uint32_t seed = 1;
    for (auto _ : state) {
        std::uint32_t generation = seed++;
        for (std::size_t i = 0; i < bench.world.count(); ++i) {
            const army_embryo_record_s& record = bench.world.at(i);
            std::uint32_t flags = 2 | (record.flags & 0x1);
            if ((record.flags & 0x4) != 0) flags |= 4 | 16;
            bench.rolled[i] = record.embryo->pregenerate({&generation, record.difficulty}, bench.gd, flags,
                                                         record.name.c_str());
        }
        benchmark::DoNotOptimize(generation);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EmbryosPregenerateInIndexOrder)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_EmbryoIndexFind(benchmark::State& state) {
    WorldBench bench(5000);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(bench.world.find(bench.names[i].c_str()));
        i = (i + 2654435761u) % bench.names.size();
    }
}
BENCHMARK(BM_EmbryoIndexFind);

void BM_SortedNamesLowerBound(benchmark::State& state) {
    WorldBench bench(5000);
    std::vector<const char*> sorted;
    for (const std::string& name : bench.names) sorted.push_back(name.c_str());
    std::size_t i = 0;
    for (auto _ : state) {
        const char* key = bench.names[i].c_str();
        const auto it = std::lower_bound(sorted.begin(), sorted.end(), key,
                                         [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
        benchmark::DoNotOptimize(it != sorted.end() && std::strcmp(*it, key) == 0 ? *it : nullptr);
        i = (i + 2654435761u) % bench.names.size();
    }
}
BENCHMARK(BM_SortedNamesLowerBound);

}  // namespace
