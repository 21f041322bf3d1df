// The instancing rebuild of a location with 600 and 6,000 static atoms of 50
// models (12 and 120 atoms a model on one tile: one and ten groups of 12
// each) against sorting as many uids: the rebuild dissolves every group, regroups and joins each
// atom to its group's mesh; the sort is the floor any ordered rebuild pays.
// Measured (RelWithDebInfo, one pinned core of a loaded machine, CPU medians
// of 5, the old and new binaries taking turns): at a load of 12-13 the
// 6,000 rebuild took 4.67-5.69 ms against 0.209-0.262 ms for the sort
// (about 22x) before box transforms shared the corners' sums, mesh locks
// stopped formatting the name and the rebuild kept its working lists, and
// 2.25-3.27 ms against 0.210-0.280 ms after (11-12x); at a load of 9-11,
// 1.99-2.91 ms against 0.160-0.227 ms before (11-16x) and 0.86-2.97 ms
// against 0.165-0.220 ms after (5-13x); at a load of 5, 2.63-2.98 ms
// against 0.186-0.205 ms before (13-16x) and 1.42-2.27 ms against
// 0.191-0.205 ms after (7.4-11.5x, median pass 7.5x). Instructions
// (callgrind, one rebuild): a repeated 6,000 rebuild 10.1 M before and 8.34 M after, a
// first one 17.3 M and 16.0 M, a repeated 600 rebuild 0.83 M after; one
// sort of 6,000 (copy included) 0.56 M, so 15x in instructions (18x
// before). What is left of a repeated rebuild: each atom joining its
// group's new mesh (its copy's matrix and box, about a quarter), each
// record dropped as its atom leaves the old mesh (about a fifth), making
// and destroying each group's mesh and mesh instance (about a fifth: their
// allocations and the mesh look-up by name), and putting the records into
// the uid array as if one by one (a radix sort and a Fenwick tree over the
// order given, about 14%). The CPU time moves with the machine's load far
// more than the sort's does: the atoms, meshes and copies a rebuild walks
// are spread over memory that other work evicts.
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
