// The instancing rebuild of a location with 600 and 6,000 static atoms of 50
// models (12 and 120 atoms a model on one tile: one and ten groups of 12
// each) against sorting as many uids: the rebuild dissolves every group, regroups and joins each
// atom to its group's mesh; the sort is the floor any ordered rebuild pays.
// Measured (RelWithDebInfo, one pinned core of a loaded machine, CPU medians
// of 5): with the records' keys radix-sorted the 6,000 rebuild takes 3.30 ms
// against 0.217 ms for the sort (15x; 18x with a comparison sort: 3.75 ms
// against 0.207 ms), 0.082 ms at 600. Instructions grow tenfold from 600
// to 6,000 (1.74 M to 17.3 M for a first rebuild); a repeated 6,000 rebuild
// runs 10.2 M (10.4 M with the comparison sort) against 0.84 M for the
// sort: 12x. The CPU time grows about 40-fold from 600 to 6,000, more than
// the instructions do: the larger set of atoms, meshes and copies is slower
// to reach in memory. Most of a repeated rebuild is each atom leaving its
// old mesh and joining its group's new one (its copy's matrix and box), not
// the ordering of the records.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/data/extcon.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/mesh_startup.h"
#include "engine/qvt/scene/scene_mesh_object.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/atom_registry.h"
#include "game/atoms/atom_static.h"
#include "game/location/game_location.h"
#include "tools/cms/cms_tool.h"

#include "bench/game/location/location_bench_parts.h"

namespace {

// The meshes in a folder of their own, the file module over it, the mesh
// system, the scene classes, and the location with its atoms.
struct InstanceBenchWorld {
    explicit InstanceBenchWorld(int per_model = 120) {
        std::string pattern = (std::filesystem::temp_directory_path() / "instance_bench_XXXXXX").string();
        root = mkdtemp(pattern.data()) != nullptr ? pattern + "/" : std::string();
        ConsoleResetTables();
        ModuleExtCon_c::ClearCommands();
        ModuleConsole_c::Instance()->Initialize();
        CmsRegisterMaterialClass("k_diffuse");
        CmsOptions_t options;
        for (int m = 0; m < 50; ++m) {
            MeshFileBody_t body;
            MeshFileMemory_c data;
            std::string error;
            CmsBuildFromObj("v -1 0 -1\nv 1 0 -1\nv 1 2 1\nvn 0 1 0\nf 1//1 2//1 3//1\n", options, body, data, error);
            CmsWriteFile(root + "m" + std::to_string(m) + ".cms", kMeshFileVersion, body, data);
        }
        FileSetDataRoot(root.c_str());
        ModuleFile_c::Instance()->Initialize();
        MeshStartup();
        SceneClassRegistry().DeleteAll();
        new SceneObjectClass_StaticMesh_c("smesh");
        new SceneObjectClass_InstancedMesh_c();
        atom_static_install();
        location = std::make_unique<bench_plain_location_c>();
        for (int m = 0; m < 50; ++m) {
            auto def = std::make_unique<servlib::storage_folder_c>(("rock" + std::to_string(m)).c_str());
            auto* main = new servlib::storage_folder_c("main");
            main->add(new servlib::storage_str_c("class", servlib::str_c("static")));
            main->add(new servlib::storage_str_c("model", servlib::str_c(("m" + std::to_string(m) + ".cms").c_str())));
            main->add(new servlib::storage_int_c("instanced", 1));
            def->add(main);
            definitions.push_back(std::move(def));
        }
        std::uint32_t uid = 1;
        for (int k = 0; k < per_model; ++k)
            for (int m = 0; m < 50; ++m) {
                servlib::storage_folder_c* def = definitions[m].get();
                atom_c* atom =
                    atom_c::create(location.get(), uid++, servlib::str_c(def->name().c_str()), def, nullptr, nullptr, nullptr);
                const float x = 16.0f * static_cast<float>(m % 8) + 1.0f + 0.1f * static_cast<float>(k % 100);
                const float z = 16.0f * static_cast<float>(m / 8) + 1.0f;
                const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, z, 1};
                location->insert_atom(atom, matrix);
            }
    }
    ~InstanceBenchWorld() {
        location.reset();
        definitions.clear();
        SceneClassRegistry().DeleteAll();
        MeshInstanceFreePools();
        MeshShutdown();
        ModuleFile_c::Instance()->Shutdown();
        ModuleConsole_c::Instance()->Shutdown();
        std::filesystem::remove_all(root);
    }
    std::string root;
    std::vector<std::unique_ptr<servlib::storage_folder_c>> definitions;
    std::unique_ptr<bench_plain_location_c> location;
};

// 600 and 6,000 atoms (12 and 120 a model) show how the cost grows.
void BM_InstancingRebuild(benchmark::State& state) {
    InstanceBenchWorld world(static_cast<int>(state.range(0) / 50));
    for (auto _ : state) {
        world.location->instance_layout().rebuild(*world.location);
        benchmark::DoNotOptimize(world.location->instance_layout().record_count());
    }
}
BENCHMARK(BM_InstancingRebuild)->Arg(600)->Arg(6000)->Unit(benchmark::kMillisecond);

void BM_SortUids(benchmark::State& state) {
    std::mt19937 random(7112);
    std::vector<std::uint32_t> uids(static_cast<std::size_t>(state.range(0)));
    for (std::uint32_t& u : uids) u = random();
    for (auto _ : state) {
        std::vector<std::uint32_t> copy = uids;
        std::sort(copy.begin(), copy.end());
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_SortUids)->Arg(600)->Arg(6000)->Unit(benchmark::kMillisecond);

}  // namespace
