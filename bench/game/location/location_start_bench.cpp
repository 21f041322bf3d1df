// A whole location start on data shaped like a game's: 10,000 files
// registered (2,000 atom files and 50 meshes among them), the 2,000 atoms
// loaded, a location of 2,000 instanced static atoms placed and grouped, and
// 100 decals loaded and activated; against each of those four parts run
// alone on the state the parts before it leave. The whole should cost about
// the sum of its parts: no part may slow down another (a cache one part
// spoils, a table another walks).
// 18 Dec 2026, RelWithDebInfo (g++ -O2), one core pinned at a load of about
// 10-20, CPU medians of five: the whole 41.6 ms against its parts 1.58 ms
// (files) + 30.3 ms (atoms) + 4.36 ms (instances) + 4.80 ms (decals) =
// 41.0 ms, a ratio of 1.01.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/data/extcon.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/texture_load.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/mesh_startup.h"
#include "engine/qvt/scene/scene_mesh_object.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/atom_registry.h"
#include "game/atoms/atom_static.h"
#include "game/core/module_core.h"
#include "game/location/decal_render.h"
#include "game/location/decals.h"
#include "game/location/engine_world.h"
#include "game/location/game_location.h"
#include "game/location/landscape.h"
#include "tools/cms/cms_tool.h"

#include "bench/game/location/location_bench_parts.h"

namespace {

constexpr int kStartAtoms = 2000;
constexpr int kStartModels = 50;
constexpr int kStartFiles = 10000;
constexpr int kStartDecals = 100;

// The data folder (atom files and meshes), the console, the mesh system,
// the scene classes, a current engine world and the decals' texture: what
// stays for the whole process. Each part's state is made and dropped by the
// part functions below.
struct StartBenchWorld {
    StartBenchWorld() {
        std::string pattern = (std::filesystem::temp_directory_path() / "start_bench_XXXXXX").string();
        root = mkdtemp(pattern.data()) != nullptr ? pattern + "/" : std::string();
        std::filesystem::create_directories(root + "data");
        std::filesystem::create_directories(root + "empty");
        ConsoleResetTables();
        ModuleExtCon_c::ClearCommands();
        ModuleConsole_c::Instance()->Initialize();
        CmsRegisterMaterialClass("k_diffuse");
        CmsOptions_t options;
        for (int m = 0; m < kStartModels; ++m) {
            MeshFileBody_t body;
            MeshFileMemory_c data;
            std::string error;
            CmsBuildFromObj("v -1 0 -1\nv 1 0 -1\nv 1 2 1\nvn 0 1 0\nf 1//1 2//1 3//1\n", options, body, data, error);
            const std::string path = root + "data/sm" + std::to_string(m) + ".cms";
            CmsWriteFile(path, kMeshFileVersion, body, data);
            paths.push_back(path);
        }
        for (int i = 0; i < kStartAtoms; ++i) {
            const std::string path = root + "data/rock_" + std::to_string(i) + ".atom";
            std::ofstream(path, std::ios::binary)
                << "main {\nclass=static\nmodel=sm" << i % kStartModels << ".cms\ninstanced=1\n}\n"
                << "arena_params {\nhp=" << 10 + i << "\n}\n";
            paths.push_back(path);
        }
        for (int i = static_cast<int>(paths.size()); i < kStartFiles; ++i)
            fillers.push_back("texture_" + std::to_string(i * 7919 % 1000003) + ".dds");
        FileSetDataRoot((root + "empty/").c_str());
        ModuleFile_c::Instance()->Initialize();
        FileRemoveAll();
        MeshStartup();
        SceneClassRegistry().DeleteAll();
        new DevirObjectClass_LandObject_c();
        new SceneObjectClass_StaticMesh_c("smesh");
        new SceneObjectClass_InstancedMesh_c();
        new decal_frag_object_class_c();
        atom_static_install();
        engine = new engine_world_c(32, 32);
        static const std::uint8_t texels[16] = {};
        texture = new RenderTexture_c(2, 2, platform::D3DFMT_A8R8G8B8, 1, texels, platform::D3DPOOL_MANAGED, 0);
        RenderRegisterTextureName("start_decal.png", texture);
        decal_folder = bench_decal_landscape(kStartDecals, "start_decal.png");
    }
    ~StartBenchWorld() {
        drop_all();
        RenderForgetTexture(nullptr, "start_decal.png");
        RenderReleaseObject(texture);
        engine->ReleaseRef();
        DevirWorld_c::SetCurrent(nullptr);
        SceneClassRegistry().DeleteAll();
        MeshInstanceFreePools();
        MeshShutdown();
        ModuleFile_c::Instance()->Shutdown();
        ModuleConsole_c::Instance()->Shutdown();
        std::filesystem::remove_all(root);
    }

    // ---- the four parts ------------------------------------------------------------------
    void register_files() {
        for (const std::string& path : paths) FileAddOneFile(path.c_str());
        for (const std::string& name : fillers) FileRegister(new FileOnDisk_c(nullptr, name.c_str(), 0, 0));
    }
    void load_atoms() { ModuleCore_c::Instance()->load_atoms(); }
    void place_instances() {
        ModuleCore_c* core = ModuleCore_c::Instance();
        location = std::make_unique<bench_plain_location_c>();
        for (int i = 0; i < kStartAtoms; ++i) {
            const std::string name = "rock_" + std::to_string(i);
            atom_c* atom = atom_c::create(location.get(), static_cast<std::uint32_t>(i + 1), servlib::str_c(name.c_str()),
                                          core->find_atom_data(name.c_str()), nullptr, nullptr, nullptr);
            if (atom == nullptr) continue;
            const int m = i % kStartModels, k = i / kStartModels;
            const float x = 16.0f * static_cast<float>(m % 8) + 1.0f + 0.1f * static_cast<float>(k % 100);
            const float z = 16.0f * static_cast<float>(m / 8) + 1.0f;
            const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, z, 1};
            location->insert_atom(atom, matrix);
        }
        location->instance_layout().rebuild(*location);
    }
    void start_decals() {
        landscape = std::make_unique<location_landscape_c>(nullptr, 32, 32, false, false);
        decals = std::make_unique<decal_mgr_c>(landscape.get());
        decals->load(*decal_folder);
        decals->activate();
    }

    // What the parts made, dropped in reverse order.
    void drop_decals() {
        if (decals != nullptr) decals->deactivate();
        decals.reset();
        landscape.reset();
    }
    void drop_instances() { location.reset(); }
    void drop_atoms() { ModuleCore_c::Destroy(); }
    void drop_files() { FileRemoveAll(); }
    void drop_all() {
        drop_decals();
        drop_instances();
        drop_atoms();
        drop_files();
    }

    std::string root;
    std::vector<std::string> paths;    // the atom files and meshes on disk
    std::vector<std::string> fillers;  // names registered without a file behind them
    engine_world_c* engine = nullptr;
    RenderTexture_c* texture = nullptr;
    std::unique_ptr<servlib::storage_folder_c> decal_folder;
    std::unique_ptr<bench_plain_location_c> location;
    std::unique_ptr<location_landscape_c> landscape;
    std::unique_ptr<decal_mgr_c> decals;
};

void BM_LocationStartWhole(benchmark::State& state) {
    StartBenchWorld world;
    for (auto _ : state) {
        world.register_files();
        world.load_atoms();
        world.place_instances();
        world.start_decals();
        state.PauseTiming();
        world.drop_all();
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(world.location.get());
}
BENCHMARK(BM_LocationStartWhole)->Unit(benchmark::kMillisecond);

// One part timed (0 files, 1 atoms, 2 instances, 3 decals), the parts
// before it run untimed.
void BM_LocationStartPart(benchmark::State& state) {
    const auto part = state.range(0);
    StartBenchWorld world;
    for (auto _ : state) {
        state.PauseTiming();
        if (part > 0) world.register_files();
        if (part > 1) world.load_atoms();
        if (part > 2) world.place_instances();
        state.ResumeTiming();
        switch (part) {
        case 0: world.register_files(); break;
        case 1: world.load_atoms(); break;
        case 2: world.place_instances(); break;
        default: world.start_decals(); break;
        }
        state.PauseTiming();
        world.drop_all();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LocationStartPart)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
