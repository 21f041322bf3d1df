// The town screen refreshes its four rows whenever a purchase, a move or
// the inventory changes them, and every unit price tag loads that unit's
// arena parameters: the four refreshes with the four price tags resolved
// should cost little beyond the four bare parameter loads. And its per-frame
// step should cost about what the one item check it makes does.
// Counted (callgrind, g++ -O3, per iteration): 187,700 instructions against
// 139,000 for the four bare loads (1.35x); with the column control names
// made in place instead of as heap strings, 177,800 (1.28x). What is left:
// the shop's and garrison's "/"-lists read again for every column.
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_unit_params.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/ui/forms/form_building.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

struct town_bench_session_s final : session_port_c {
    logic_unit_c* get_hero_lu() override { return hero; }
    lu_storage_c* units() override { return &registry; }
    lu_storage_c registry;
    logic_unit_c* hero = nullptr;
};

// The core with four unit kinds in its atom data, a hero, a town selling
// them and a town screen over it (no layout: the rows' own work only).
class TownBenchWorld {
public:
    TownBenchWorld() {
        core_ = ModuleCore_c::Instance();
        auto made = std::make_unique<town_bench_session_s>();
        session_ = made.get();
        core_->session = std::move(made);
        session_->hero =
            session_->registry.insert_unit(std::make_unique<logic_unit_c>(&session_->registry, "hero"));
        logic_unit_c* town =
            session_->registry.insert_unit(std::make_unique<logic_unit_c>(&session_->registry, "town1"));
        for (int i = 0; i < 4; ++i) {
            const std::string name = "unit" + std::to_string(i);
            auto* definition = new servlib::storage_folder_c(name.c_str());
            auto* params = new servlib::storage_folder_c("arena_params");
            for (auto [key, value] : {std::pair{"cost", "30"}, std::pair{"leadership", "20"}, std::pair{"attack", "5"},
                                      std::pair{"defense", "4"}, std::pair{"hitpoint", "12"}, std::pair{"speed", "3"}})
                params->add(new servlib::storage_str_c(key, value));
            definition->add(params);
            core_->atoms.insert_owned(name.c_str(), definition);
            town->shop_units_change(name.c_str(), 10 + i);
            town->set_garrison_count(name.c_str(), 3);
            names.push_back(name);
        }
        description_.add_par(u"form", u"building");
        form = std::make_unique<game_form_building_c>(nullptr, "building", "building", "town1", &description_);
    }
    ~TownBenchWorld() {
        form.reset();
        core_->session.reset();
        ModuleConfig_c::Destroy();
    }

    std::unique_ptr<game_form_building_c> form;
    std::vector<std::string> names;

private:
    ModuleCore_c* core_ = nullptr;
    town_bench_session_s* session_ = nullptr;
    servlib::block_par_c description_;
};

void BM_TownRowsRefresh(benchmark::State& state) {
    TownBenchWorld world;
    const std::u16string tags[] = {u"cost1", u"cost2", u"cost3", u"cost4"};
    std::u16string text;
    for (auto _ : state) {
        world.form->refresh_troop_panel();
        world.form->refresh_garrison_panel();
        world.form->refresh_item_panel();
        world.form->refresh_magic_panel();
        for (const std::u16string& tag : tags) {
            world.form->get_tag_text(text, "tuc", u"shop", tag);
            benchmark::DoNotOptimize(text.data());
        }
        world.form->pending_refresh.clear();
    }
}
BENCHMARK(BM_TownRowsRefresh);

void BM_TownBareParameterLoads(benchmark::State& state) {
    TownBenchWorld world;
    for (auto _ : state) {
        for (const std::string& name : world.names) {
            arena_actor_logic_params_s params;
            const servlib::storage_folder_c* atom = g_core->find_atom_data(name.c_str());
            params.load(12, atom != nullptr ? atom->find_folder("arena_params") : nullptr, 10, -1, false,
                        name.c_str());
            benchmark::DoNotOptimize(params.cost);
        }
    }
}
BENCHMARK(BM_TownBareParameterLoads);

void BM_TownTakt(benchmark::State& state) {
    TownBenchWorld world;
    for (auto _ : state) world.form->tick();
}
BENCHMARK(BM_TownTakt);

void BM_TownBareHasItems(benchmark::State& state) {
    TownBenchWorld world;
    logic_unit_c* hero = g_core->session->get_hero_lu();
    for (auto _ : state) benchmark::DoNotOptimize(hero->has_items());
}
BENCHMARK(BM_TownBareHasItems);

}  // namespace
