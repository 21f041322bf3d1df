// The adventure map's object kinds, frame by frame:
// - one frame (takt and update_info) of 1,000 armies, 500 characters, 300
//   boxes and 200 watched dynamic atoms around a walking hero, against the
//   same frame with every staggered timer beyond the run (the periodic
//   checks never come due): the checks should cost little beside the step;
// - the watch check of a dynamic atom over 2,000 characters and armies (none
//   within its radius) against a bare loop over their positions.
#include "engine/qvt/scene/scene_mesh_object.h"
#include "game/atoms/atom_army.h"
#include "game/atoms/atom_box.h"
#include "game/atoms/atom_dynamic.h"
#include "game/atoms/atom_npc.h"
#include "game/atoms/client_hero.h"
#include "game/core/module_core.h"
#include "game/location/location_map.h"

#include "bench/alloc_count.h"
#include "tests/game/atoms/atom_fixture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// A definition of the class with a logic shape of radius 10 on the
// visual-contact layer and, for dynamic atoms, one hero watch.
std::unique_ptr<servlib::storage_folder_c> map_bench_definition(const char* class_text) {
    servlib::storage_folder_c* main = nullptr;
    auto def = worldtest::make_definition(class_text, class_text, &main);
    auto* collisions = new servlib::storage_folder_c("collisions");
    collisions->add(new servlib::storage_str_c("test3", servlib::str_c("10")));
    def->add(collisions);
    if (std::string(class_text) == "dynamic") {
        auto* dynamic = new servlib::storage_folder_c("dynamic");
        auto* watch = new servlib::storage_folder_c("0");
        watch->add(new servlib::storage_float_c("radius", 3.0f));
        watch->add(new servlib::storage_str_c("in", servlib::str_c("open,idle")));
        watch->add(new servlib::storage_str_c("out", servlib::str_c("close,idle")));
        dynamic->add(watch);
        def->add(dynamic);
    }
    return def;
}

struct MapObjectWorld {
    MapObjectWorld(std::uint32_t armies, std::uint32_t npcs, std::uint32_t boxes, std::uint32_t dynamics) {
        core = worldtest::world_test_begin();
        core->frame_dt = 1.0 / 60.0;
        // The classes the models would take (the atoms here stay modelless).
        new SceneObjectClass_Mesh_c("amesh");
        new SceneObjectClass_Mesh_c("acamcoll");
        map = std::make_unique<game_location_map_c>(nullptr);
        for (const char* name : {"army", "npc", "box", "dynamic"}) definitions.push_back(map_bench_definition(name));
        std::mt19937 random(6213);
        std::uniform_real_distribution<float> around(-60.0f, 60.0f);
        std::uint32_t uid = 0;
        const auto add = [&](atom_c* atom) {
            const float spot[3] = {around(random), 0.0f, around(random)};
            atom->set_transform_parts(1, spot, 1.0f, 0.0f, 0.0f, 0.0f);
            map->add_atom(atom, nullptr);
            atom->start(0);
            atoms.push_back(atom);
        };
        const auto params = [&](std::size_t definition) {
            atom_create_params_s p;
            p.location = map.get();
            p.definition = definitions[definition].get();
            p.uid = ++uid;
            return p;
        };
        for (std::uint32_t i = 0; i < armies; ++i) add(new atom_army_c(params(0)));
        for (std::uint32_t i = 0; i < npcs; ++i) add(new atom_npc_c(params(1)));
        for (std::uint32_t i = 0; i < boxes; ++i) add(new atom_box_c(params(2)));
        for (std::uint32_t i = 0; i < dynamics; ++i) {
            auto* dynamic = new atom_dynamic_c(params(3));
            add(dynamic);
            dynamics_list.push_back(dynamic);
        }
        // A walking hero in the middle of them.
        hero = std::make_unique<worldtest::test_atom_c>(params(0), ATOM_KIND_HERO);
        hero->set_client(std::make_unique<client_hero_c>(hero.get()));
        core->hero_atom = hero.get();
        core->hero_spot[0] = core->hero_spot[1] = core->hero_spot[2] = 0.0f;
    }
    ~MapObjectWorld() {
        core->hero_atom = nullptr;
        hero.reset();
        map.reset();
        worldtest::world_test_end();
        SceneClassRegistry().DeleteAll();
    }
    // Puts every staggered timer beyond any run.
    void timers_beyond() {
        for (atom_c* atom : atoms) {
            if (auto* actor = dynamic_cast<atom_map_actor_c*>(atom)) actor->phase = 1e12;
        }
        for (atom_dynamic_c* dynamic : dynamics_list)
            for (auto& watch : dynamic->watches)
                static_cast<atom_dynamic_c::watch_hero_in_radius_s&>(*watch).timer = 1e12;
    }
    void frame() {
        // As the location's takt does at the start of every frame: the
        // characters and armies may have moved.
        map->watch_grid().invalidate();
        for (atom_c* atom : atoms) {
            atom->takt(static_cast<float>(core->frame_dt), true);
            atom->update_info();
            benchmark::DoNotOptimize(atom->get_relation());
        }
    }

    ModuleCore_c* core = nullptr;
    std::vector<std::unique_ptr<servlib::storage_folder_c>> definitions;
    std::unique_ptr<game_location_map_c> map;
    std::vector<atom_c*> atoms;
    std::vector<atom_dynamic_c*> dynamics_list;
    std::unique_ptr<worldtest::test_atom_c> hero;
};

// The frames of a run: allocations per frame beside the time (a frame must
// allocate nothing once the atoms have started).
void run_frames(benchmark::State& state, MapObjectWorld& world) {
    // The first frames may settle what the atoms and the location keep:
    // 0.2 s of frames, so that every watch has checked once.
    for (int i = 0; i < 12; ++i) world.frame();
    const std::uint64_t before = BenchAllocationCount().load();
    const atom_watch_grid_c& grid = world.map->watch_grid();
    const std::uint64_t builds = grid.builds(), walks = grid.walks();
    for (auto _ : state) world.frame();
    const std::uint64_t allocations = BenchAllocationCount().load() - before;
    const double frames = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["allocs/frame"] = static_cast<double>(allocations) / frames;
    // Position snapshots taken and checks answered by a walk, per frame.
    state.counters["grids/frame"] = static_cast<double>(grid.builds() - builds) / frames;
    state.counters["walks/frame"] = static_cast<double>(grid.walks() - walks) / frames;
    state.SetItemsProcessed(state.iterations() * 2000);
    if (allocations != 0) state.SkipWithError("a frame allocated memory");
}

void BM_MapObjectsFrame(benchmark::State& state) {
    MapObjectWorld world(1000, 500, 300, 200);
    run_frames(state, world);
}
BENCHMARK(BM_MapObjectsFrame)->Unit(benchmark::kMicrosecond);

void BM_MapObjectsFrameTimersBeyond(benchmark::State& state) {
    MapObjectWorld world(1000, 500, 300, 200);
    world.timers_beyond();
    run_frames(state, world);
}
BENCHMARK(BM_MapObjectsFrameTimersBeyond)->Unit(benchmark::kMicrosecond);

// The dynamic atom moved far from everybody, with its radius watch
// (3 units) over the active characters.
atom_dynamic_c::watch_hero_in_radius_s& far_watch(MapObjectWorld& world, atom_dynamic_c* watcher) {
    const float far[3] = {500.0f, 0.0f, 500.0f};
    watcher->set_transform_parts(1, far, 1.0f, 0.0f, 0.0f, 0.0f);
    for (atom_c* atom : world.atoms)
        if (atom->kind() == 6) atom->flags |= COLSHAPE_ACTIVE;
    auto& watch = static_cast<atom_dynamic_c::watch_hero_in_radius_s&>(*watcher->watches.front());
    watch.hero_dist_sq = 1e9f;
    return watch;
}

// The dynamic atom far from everybody: its watch looks at every character
// and army and finds nobody within 3 units. Every check here is the first
// of its frame, so it walks both lists (a second check would take the grid).
void BM_WatchCheck(benchmark::State& state) {
    MapObjectWorld world(1000, 1000, 0, 1);
    atom_dynamic_c* watcher = world.dynamics_list.front();
    auto& watch = far_watch(world, watcher);
    for (auto _ : state) {
        world.map->watch_grid().invalidate();
        watch.check(*watcher);
        benchmark::DoNotOptimize(watch.inside);
    }
    state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_WatchCheck)->Unit(benchmark::kMicrosecond);

// The same check once two checks of the frame have taken the positions.
void BM_WatchCheckSameFrame(benchmark::State& state) {
    MapObjectWorld world(1000, 1000, 0, 1);
    atom_dynamic_c* watcher = world.dynamics_list.front();
    auto& watch = far_watch(world, watcher);
    watch.check(*watcher);
    watch.check(*watcher);
    for (auto _ : state) {
        watch.check(*watcher);
        benchmark::DoNotOptimize(watch.inside);
    }
    state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_WatchCheckSameFrame)->Unit(benchmark::kMicrosecond);

// The same distances over the same atoms' positions, without the watch.
void BM_WatchCheckBareLoop(benchmark::State& state) {
    MapObjectWorld world(1000, 1000, 0, 1);
    const float here[3] = {500.0f, 0.0f, 500.0f};
    std::vector<atom_c*> others;
    for (atom_c* atom : world.atoms)
        if (atom->kind() == 6 || atom->kind() == 3) others.push_back(atom);
    for (auto _ : state) {
        bool someone = false;
        for (atom_c* other : others) {
            float there[4];
            other->get_position(there);
            const float dx = there[0] - here[0];
            const float dy = there[1] - here[1];
            const float dz = there[2] - here[2];
            someone = someone || dx * dx + dy * dy + dz * dz < 9.0f;
        }
        benchmark::DoNotOptimize(someone);
    }
    state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_WatchCheckBareLoop)->Unit(benchmark::kMicrosecond);

}  // namespace
