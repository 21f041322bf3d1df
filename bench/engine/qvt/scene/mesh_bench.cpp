// A cached mesh lock against a bare look-up in a fixed string table; moving
// lit objects among lights in the light world against testing every light
// against every object.
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/scene_light.h"
#include "engine/qvt/scene/spotlit.h"
#include "engine/servlib/maths/random.h"
#include "engine/servlib/text/string_hash.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Times two unrelated things, each against a simple yardstick: finding a loaded mesh by name, and
// moving boxes among lights. MeshBenchHeld writes a tiny mesh file, points the file module at its
// folder and keeps the mesh held, so that the timed calls find it loaded. The light benchmarks
// share one scene, whose classes and current world must be set up before its first box is made.
// Moving a box refreshes its bounds and then tells the world, while the yardstick only reads the
// bounds and spheres as they stand.
class MeshBenchMat_c : public FXMaterial_c {
public:
    const char* GetClassName() const override { return "k_bench"; }
    FXMaterial_c* Clone() const override { return new MeshBenchMat_c; }
};
FXMaterial_c* MeshBenchMatCreate() { return new MeshBenchMat_c; }

// One quad mesh "rock.cms" in a data root of its own, held once.
Mesh_c* MeshBenchHeld() {
    // Runs once, at the first call. The reference it gets is kept for good, so the Release in the
    // timed loop is never the last one.
    static Mesh_c* held = [] {
        // Registered before the file is read back, so that its k_bench material can be made by
        // name.
        FXMaterialRegisterClass("k_bench", &MeshBenchMatCreate);
        // The process id keeps two runs at the same time out of each other's folder.
        const std::string root =
            (std::filesystem::temp_directory_path() / ("mesh_bench_" + std::to_string(::getpid()))).string() + "/";
        std::filesystem::create_directories(root);
        MeshFileBody_t body;
        MeshFileMemory_c data;
        body.materials.push_back(new MeshBenchMat_c);
        MeshFragment_t f;
        f.indexCount = 6;
        body.fragments.push_back(f);
        body.vertexCount = 4;
        body.indexCount = 6;
        data.vertexBlocks.emplace_back(64, 0);
        // Two triangles sharing the edge 1-2. Six indices of two bytes make the 12 bytes copied
        // below.
        const std::uint16_t idx[6] = {0, 1, 2, 1, 3, 2};
        data.indices.resize(12);
        std::memcpy(data.indices.data(), idx, 12);
        {
            Writeable_c out((root + "rock.cms").c_str(), kMeshFileVersion);
            out.Open();
            MeshFileSerialize(out, body, data);
            // The file has to be complete before MeshAcquire reads it.
            out.Close();
        }
        FileSetDataRoot(root.c_str());
        ModuleFile_c::Instance()->Initialize();
        return MeshAcquire("rock.cms", 0);
    }();
    return held;
}

void BM_MeshAcquireCached(benchmark::State& state) {
    // No return is needed: after SkipWithError the loop below runs no iteration, so a null mesh is
    // never used.
    if (MeshBenchHeld() == nullptr) state.SkipWithError("no mesh");
    for (auto _ : state) {
        // Spelt with a capital, unlike the held name, so the look-up must ignore case to find the
        // same mesh.
        Mesh_c* m = MeshAcquire("Rock.cms", 0);
        benchmark::DoNotOptimize(m);
        m->Release();
    }
}
BENCHMARK(BM_MeshAcquireCached);

void BM_StringHashFind(benchmark::State& state) {
    static StringHash_T<4096, void*> table;
    static std::vector<std::string> keys;
    // The library may call this function several times; the table is filled only on the first
    // call.
    if (keys.empty()) {
        for (int i = 0; i < 300; ++i) keys.push_back("mesh" + std::to_string(i) + ".cms");
        keys.push_back("rock.cms");
        // A separate loop, since the stored pointers lead into the strings: a push_back that grew
        // the vector would move the strings and leave earlier pointers dangling.
        for (const std::string& k : keys) table.insert(const_cast<char*>(k.c_str()), k.c_str());
    }
    for (auto _ : state) benchmark::DoNotOptimize(table.find("rock.cms"));
}
BENCHMARK(BM_StringHashFind);

class LightBenchClass_c : public SceneSpotlitClass_c {
public:
    LightBenchClass_c(const char* name, std::uint32_t flags)
        : SceneSpotlitClass_c(name, SceneClassRegistry().NextClassIndex(), &SceneClassRegistry()) {
        flags_ = flags;
    }
};

class LightBenchWorld_c : public SceneLightWorld_c {
public:
    LightBenchWorld_c() : SceneLightWorld_c(16, 16, 16, 65536, 200000) {}
    // Emptied here and not left to the base: once this destructor has ended, a virtual call no
    // longer reaches the DeleteTile below.
    ~LightBenchWorld_c() override {
        Clear();
        DeleteAllTiles();
    }
    SceneTile_c* NewTile(std::int32_t x, std::int32_t y, std::int32_t z) override { return new SceneTile_c(x, y, z); }
    void DeleteTile(SceneTile_c* tile) override { delete tile; }
};

class LightBenchBox_c : public SceneSpotlitObject_c {
public:
    // Looks its class up by name, so "benchlit" must be registered before the first box is made.
    LightBenchBox_c() : SceneSpotlitObject_c(SceneClassRegistry().GetClass("benchlit")) { box = &ownBox; }
    void UpdatePlacement() override {
        // A box two units wide, deep and high, standing on the position: (10, 1, 20) gives (9, 1,
        // 19) to (11, 3, 21).
        ownBox = BoundingBox_t{{world._41 - 1, world._42, world._43 - 1, 1}, {world._41 + 1, world._42 + 2, world._43 + 1, 1}};
        SceneSpotlitObject_c::UpdatePlacement();
        // Comes last, so the world sees the new box. The flag holds back updates made before
        // AddObject, when the world doesn't have the object yet.
        if (inWorld) g_currentSceneWorld->MoveObject(this);
    }
    BoundingBox_t ownBox{};
    bool inWorld = false;
};

struct LightBenchScene {
    LightBenchScene() {
        SceneClassRegistry().DeleteAll();
        new SceneObjectClass_Light_c(SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
        new LightBenchClass_c("benchlit", 0x4E);
        SceneUpdateLightClassMasks();
        world = new LightBenchWorld_c;
        world->Setup(64, 1, 64);
        // UpdatePlacement reaches the world through this global, so it is set before any object
        // exists.
        g_currentSceneWorld = world;
        std::uint32_t seed = 7;
        for (int i = 0; i < 1000; ++i) {
            auto* o = new LightBenchBox_c;
            // Inside braces the arguments are evaluated left to right, so x is always drawn before
            // z and the fixed seed gives the same layout each run.
            o->SetPosition(Vec4_t{servlib::rand_range_f(&seed, 0, 1000), 1, servlib::rand_range_f(&seed, 0, 1000), 1});
            world->AddObject(o);
            o->inWorld = true;
            objects.push_back(o);
        }
        for (int i = 0; i < 100; ++i) {
            auto* l = new SceneLight_c(
                Vec4_t{servlib::rand_range_f(&seed, 0, 1000), 2, servlib::rand_range_f(&seed, 0, 1000), 1}, 40.0f);
            world->AddObject(l);
            lights.push_back(l);
        }
    }
    LightBenchWorld_c* world;
    std::vector<LightBenchBox_c*> objects;
    std::vector<SceneLight_c*> lights;
};

LightBenchScene& LightBenchSceneGet() {
    static LightBenchScene scene;
    return scene;
}

void BM_LightWorldMoveObjects(benchmark::State& state) {
    LightBenchScene& s = LightBenchSceneGet();
    float step = 0.5f;
    for (auto _ : state) {
        for (LightBenchBox_c* o : s.objects) o->Translate(Vec4_t{step, 0, 0, 0});
        // Turning the step round sends the boxes back, so they stay within half a unit of their
        // places however long the run.
        step = -step;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(s.objects.size()));
}
BENCHMARK(BM_LightWorldMoveObjects);

void BM_BruteForceSphereBoxes(benchmark::State& state) {
    LightBenchScene& s = LightBenchSceneGet();
    for (auto _ : state) {
        // Each iteration makes 1000 * 100 = 100000 tests. The sum is handed to DoNotOptimize so
        // that they can't be dropped.
        int reached = 0;
        for (const LightBenchBox_c* o : s.objects)
            for (const SceneLight_c* l : s.lights) reached += SceneSphereReachesBox(l->ownSphere, o->ownBox);
        benchmark::DoNotOptimize(reached);
    }
    // Counts boxes and not pairs, so the rate compares directly with that of the moves.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(s.objects.size()));
}
BENCHMARK(BM_BruteForceSphereBoxes);

}  // namespace
