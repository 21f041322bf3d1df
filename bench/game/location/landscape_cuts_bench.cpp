// The landscape's triangle cuts and normal corrections against the floors
// they must stay near: rebuild_triangles on an arena of 4 x 4 tiles with 64
// levels pieces and 8 hole shapes against copying the same tiles' full
// 1,536-index lists; correct_tile_normals on a tile of 64 pieces (half of
// them ramps) against packing its 289 normals.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/alloc_count.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/data/extcon.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/mesh_startup.h"
#include "engine/qvt/scene/scene_mesh_object.h"
#include "engine/qvt/world/tile_geometry.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/atom_hollow.h"
#include "game/atoms/atom_registry.h"
#include "game/core/module_core.h"
#include "game/location/game_location.h"
#include "game/location/landscape.h"
#include "game/location/landscape_cuts.h"
#include "game/location/levels_object.h"
#include "tools/cms/cms_tool.h"

namespace landscape_cuts_bench {

// Loads nothing: it binds no data and load_root accepts a folder without reading it, so the pieces
// and holes come only from the CutsBenchWorld constructor.
class cuts_bench_location_c final : public game_location_c {
public:
    cuts_bench_location_c() : game_location_c(nullptr) {}
    // A derived destructor body runs before the base destructor, so the base teardown already sees
    // LOCATION_DESTROYING.
    ~cuts_bench_location_c() override { flags |= LOCATION_DESTROYING; }
    location_data_c* bind_location_data() override { return nullptr; }
    bool load_root(const servlib::storage_folder_c&, std::uint32_t) override { return true; }
};

// Builds the console, file, mesh and core modules that a landscape needs, then fills one location.
// The modules are process-wide singletons, so two worlds must not be alive at once; each benchmark
// holds its own as a local.
struct CutsBenchWorld {
    // tiles a side; pieces spread over them; cutters (arena only).
    CutsBenchWorld(std::int32_t tiles, std::int32_t cutters) {
        // mkdtemp overwrites the six X's in place, hence the mutable string. The slash added after
        // it lets file names be appended to root directly.
        std::string pattern = (std::filesystem::temp_directory_path() / "cuts_bench_XXXXXX").string();
        root = mkdtemp(pattern.data()) != nullptr ? pattern + "/" : std::string();
        ConsoleResetTables();
        ModuleExtCon_c::ClearCommands();
        ModuleConsole_c::Instance()->Initialize();
        CmsRegisterMaterialClass("k_diffuse");
        CmsOptions_t options;
        options.format = 5;
        options.bones = 9;
        MeshFileBody_t body;
        MeshFileMemory_c data;
        std::string error;
        // Both mesh files get this same single triangle; step and ramp pieces differ by their
        // levtris entry, their shape bits and the correction record.
        CmsBuildFromObj("v -1 0 -1\nv 1 0 -1\nv 1 0 1\nvn 0 1 0\nf 1//1 2//1 3//1\n", options, body, data, error);
        CmsWriteFile(root + "step.cms", kMeshFileVersion, body, data);
        CmsWriteFile(root + "ramp.cms", kMeshFileVersion, body, data);
        FileSetDataRoot(root.c_str());
        ModuleFile_c::Instance()->Initialize();
        MeshStartup();
        SceneClassRegistry().DeleteAll();
        new SceneObjectClass_Mesh_c("lvls");
        core = ModuleCore_c::Instance();
        core->level_shapes = std::make_unique<std::map<std::string, std::string>>();
        // Four byte-sized values packed low byte first: 6, 2, 6, 4 give 0x04060206, and the ramp's
        // 7, 7, 6, 6 give 0x06060707.
        core->levtris["step.cms"] = 6u | (2u << 8) | (6u << 16) | (4u << 24);
        core->levtris["ramp.cms"] = 7u | (7u << 8) | (6u << 16) | (6u << 24);
        auto records = std::make_unique<ramp_corrections_c>();
        servlib::block_par_c file;
        std::u16string text = u"ramp.cms {\nuid=1\n";
        // Fifteen equal vectors, the same triple that BM_PackTileNormals packs.
        for (int k = 0; k < 15; ++k) text += u"v=0.2;0.9;0.4\n";
        text += u"}\n";
        file.parse_wide(text.c_str(), static_cast<std::uint32_t>(text.size()), false, false, false, false);
        records->load(file, "bench");
        core->ramp_corrections = std::move(records);
        atom_hollow_install();

        location = std::make_unique<cuts_bench_location_c>();
        location->flags |= LOCATION_ARENA;
        location->landscape().resize(tiles, tiles);
        const std::int32_t slots = tiles * 8;
        for (std::int32_t k = 0; k < 64; ++k) {
            // Spreads the pieces without two sharing a slot. With one tile (8 slots a side) the 64
            // pieces fill the 64 slots exactly: k = 9 gives x = 63 % 8 = 7 and y = (27 + 1) % 8 =
            // 4. The k / 8 term shifts each run of eight, which would otherwise repeat the same
            // slots. With four tiles the same k lands on 31, 28.
            const std::int32_t x = (k * 7) % slots, y = (k * 3 + k / 8) % slots;
            const bool ramp = (k & 1) != 0;
            // The angle is k % 4 quarter turns, so ramps (odd k) get only one or three of them.
            // Among the steps, those with k divisible by 3 take -1, which makes k = 0, 6, 12 and
            // so on up to 60. The low four bits cycle through 0 to 15.
            levels_object_c* piece = create_levels_object(ramp ? "ramp.cms" : "step.cms", x, y, 1.5707964f * static_cast<float>(k % 4),
                                                          levels_shape_s{ramp ? 1.0f : (k % 3 == 0 ? -1.0f : 1.0f), static_cast<std::uint32_t>(k % 16) | ((ramp ? 1u : 0u) << LEVELS_RAMP_SHIFT)},
                                                          location.get());
            if (piece != nullptr) location->add_scene_object(piece);
        }
        // Kept as a member because the atoms are created from a raw pointer to it; it has to
        // outlive the location.
        definition = std::make_unique<servlib::storage_folder_c>("hole");
        auto* main = new servlib::storage_folder_c("main");
        main->add(new servlib::storage_str_c("class", servlib::str_c("hollow")));
        definition->add(main);
        auto* collisions = new servlib::storage_folder_c("collisions");
        collisions->add(new servlib::storage_str_c("hole", servlib::str_c("2.5")));
        definition->add(collisions);
        for (std::int32_t k = 0; k < cutters; ++k) {
            atom_c* atom = atom_c::create(location.get(), static_cast<std::uint32_t>(k + 1), servlib::str_c("hole"),
                                          definition.get(), nullptr, nullptr, nullptr);
            // The holes run along a slanted line: k = 0 sits at (7, 5), k = 1 at (20, 14). The
            // matrix is an identity with the translation in elements 12 to 14.
            const float x = 7.0f + 13.0f * static_cast<float>(k), z = 5.0f + 9.0f * static_cast<float>(k);
            const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, z, 1};
            location->insert_atom(atom, m);
            atom->update_transform(1.0f, 0.0f);
        }
    }
    // The location goes before the definition and the core its contents were made from, and the
    // scene classes go before the mesh system. The temporary folder is removed last, after the
    // file module has shut down.
    ~CutsBenchWorld() {
        CustomIBArray_ClearTileIndices(-1, -1);
        location.reset();
        definition.reset();
        ModuleCore_c::Destroy();
        SceneClassRegistry().DeleteAll();
        MeshInstanceFreePools();
        MeshShutdown();
        ModuleFile_c::Instance()->Shutdown();
        ModuleConsole_c::Instance()->Shutdown();
        std::filesystem::remove_all(root);
    }
    std::string root;
    // Borrowed from the singleton: ModuleCore_c::Destroy ends it, so it must not be deleted here.
    ModuleCore_c* core = nullptr;
    std::unique_ptr<servlib::storage_folder_c> definition;
    std::unique_ptr<cuts_bench_location_c> location;
};

// Allocations per iteration beside the time: a tile pass must allocate
// nothing once its lists exist.
void count_allocations(benchmark::State& state, std::uint64_t before) {
    // Taken before the counters are touched, since adding a counter can itself allocate.
    const std::uint64_t allocations = BenchAllocationCount().load() - before;
    state.counters["allocs/iter"] = benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    // Tests the total, not the average: one allocation in 1,000 iterations shows as 0.001 but
    // still fails the run.
    if (allocations != 0) state.SkipWithError("a pass allocated memory");
}

void BM_RebuildTriangles(benchmark::State& state) {
    CutsBenchWorld world(4, 8);
    world.location->landscape().rebuild_triangles();  // the first pass makes the lists
    // Read after the warm-up pass, so that making the lists is not counted.
    const std::uint64_t before = BenchAllocationCount().load();
    for (auto _ : state) {
        world.location->landscape().rebuild_triangles();
        benchmark::DoNotOptimize(CustomIBArray_GetListArray(0));
    }
    count_allocations(state, before);
}
BENCHMARK(BM_RebuildTriangles);

void BM_CopyFullTileLists(benchmark::State& state) {
    std::vector<std::uint16_t> full(1536);
    // Keeps the values within 0 to 288, the range of a tile's 289 vertices; the last entry is 1535
    // % 289 = 90.
    for (std::size_t k = 0; k < full.size(); ++k) full[k] = static_cast<std::uint16_t>(k % 289);
    std::vector<std::uint16_t> target(1536);
    for (auto _ : state) {
        // Sixteen copies match the 4 x 4 tiles of BM_RebuildTriangles: 3,072 bytes each, 49,152 an
        // iteration.
        for (int tile = 0; tile < 16; ++tile) {
            std::memcpy(target.data(), full.data(), full.size() * sizeof(std::uint16_t));
            // The copy must happen: the target escapes.
            benchmark::DoNotOptimize(target.data());
            benchmark::ClobberMemory();
        }
    }
}
BENCHMARK(BM_CopyFullTileLists);

void BM_CorrectTileNormals(benchmark::State& state) {
    // A single tile without cutters, so that all 64 pieces, 32 of them ramps, fall on the tile
    // being corrected.
    CutsBenchWorld world(1, 0);
    std::vector<std::uint8_t> vertices(kTileVertexCount * kTileVertexStride);
    // An untimed pass first, so that one-time allocations stay out of the count. The timed passes
    // reuse the same buffer.
    world.location->landscape().correct_tile_normals(0, 0, vertices.data());
    const std::uint64_t before = BenchAllocationCount().load();
    for (auto _ : state) {
        world.location->landscape().correct_tile_normals(0, 0, vertices.data());
        benchmark::ClobberMemory();
    }
    count_allocations(state, before);
}
BENCHMARK(BM_CorrectTileNormals);

void BM_PackTileNormals(benchmark::State& state) {
    std::vector<std::uint8_t> vertices(kTileVertexCount * kTileVertexStride);
    float n[3] = {0.2f, 0.9f, 0.4f};
    for (auto _ : state) {
        for (int k = 0; k < kTileVertexCount; ++k) {
            const std::uint32_t packed = PackNormalColor(n[0], n[1], n[2]);
            // The packed normal takes four bytes at offset 8 of each vertex; memcpy writes them
            // without relying on the byte buffer's alignment.
            std::memcpy(&vertices[k * kTileVertexStride + 8], &packed, 4);
        }
        // Handing over the non-const array makes the compiler assume its values may have changed,
        // so the packing cannot be computed once ahead of the timed loop.
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PackTileNormals);

}  // namespace landscape_cuts_bench
