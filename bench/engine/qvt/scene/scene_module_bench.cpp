// Per-camera visibility over 10,000 boxed objects against culling every
// object's box against the same view volume; queue submission of 2000
// mesh instances against the same culling tests in a plain loop. Both
// report the allocations made per iteration (must stay 0).
#include "bench/alloc_count.h"
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/mesh_queue.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/scene/spotlit.h"
#include "engine/servlib/maths/random.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {


// Times camera visibility and mesh queue submission, each beside a plain loop of box tests on the
// same data. Two scenes feed the four benchmarks: a world of boxed things with a camera, and a set
// of instances of one hand-built mesh with a view volume. Each is built on first use and kept
// until the process ends, so setup stays out of the timed loops. Fixed random seeds give the same
// layout in every run, which keeps the visible and queued counts comparable.
class SceneBenchClass_c : public SceneSpotlitClass_c {
public:
    // The registry supplies the index and is where SceneBenchThing looks the class up by name, so
    // an object of this class must exist before the first thing is made.
    SceneBenchClass_c() : SceneSpotlitClass_c("benchthing", SceneClassRegistry().NextClassIndex(), &SceneClassRegistry()) {
        flags_ = 0x2;
    }
};

class SceneBenchWorld : public SceneLightWorld_c {
public:
    SceneBenchWorld() : SceneLightWorld_c(16, 16, 16, 65536, 4096) {}
    // Tiles come from new here and go back through delete in DeleteTile; the two must change
    // together.
    SceneTile_c* NewTile(std::int32_t x, std::int32_t y, std::int32_t z) override { return new SceneTile_c(x, y, z); }
    void DeleteTile(SceneTile_c* tile) override { delete tile; }
};

class SceneBenchThing : public SceneSpotlitObject_c {
public:
    // box points into the object itself, so a thing must not be copied or moved in memory. The
    // scene allocates each one separately and keeps pointers.
    SceneBenchThing(Vec4_t lo, Vec4_t hi) : SceneSpotlitObject_c(SceneClassRegistry().GetClass("benchthing")) {
        ownBox = BoundingBox_t{lo, hi};
        box = &ownBox;
    }
    // Nothing to do: the box is given in world space at construction and the things stay put.
    void UpdatePlacement() override {}
    BoundingBox_t ownBox;
};

struct SceneBenchScene {
    SceneBenchWorld* world = nullptr;
    std::vector<SceneBenchThing*> things;
    SceneCameraInfo_t info;
    std::int32_t classIndex = 0;
};

SceneBenchScene& SceneBenchGet() {
    static SceneBenchScene* s = [] {
        auto* scene = new SceneBenchScene;
        // Empties the registry before the class below takes its index from it.
        SceneClassRegistry().DeleteAll();
        auto* cls = new SceneBenchClass_c;
        scene->classIndex = cls->GetIndex();
        scene->world = new SceneBenchWorld;
        scene->world->Setup(64, 1, 64);
        // Neither SetMatrices nor CollectVisible is passed a world, so it is made current here,
        // before the camera is set up.
        g_currentSceneWorld = scene->world;
        servlib::crt_random_c random;
        random.seed(7);
        for (int i = 0; i < 10000; ++i) {
            const float x = float(random.next() % 1000), z = float(random.next() % 1000);
            // Boxes are 2 units a side with corners at whole numbers from 0 to 999 in x and z, so
            // they may overlap.
            auto* t = new SceneBenchThing(Vec4_t{x, 0, z, 1}, Vec4_t{x + 2, 2, z + 2, 1});
            scene->world->AddObject(t);
            scene->things.push_back(t);
        }
        D3DXMATRIX projection, view;
        // The camera stands at z = 200 looking towards larger z with a far plane at 400. Things
        // near z = 0 are behind it and those near z = 999 too far off, so there is something to
        // reject at both ends.
        const platform::D3DXVECTOR3 eye{500, 50, 200}, at{500, 0, 400}, up{0, 1, 0};
        platform::D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        platform::D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 1.33f, 1.0f, 400.0f);
        scene->info.SetMatrices(0, &projection, &view);
        return scene;
    }();
    return *s;
}

void BM_CollectVisible(benchmark::State& state) {
    SceneBenchScene& s = SceneBenchGet();
    std::vector<SceneObject_c*> out;
    // Room for more than the 10,000 things, and clear() keeps it, so growth of the result vector
    // doesn't show up as an allocation of CollectVisible.
    out.reserve(16384);
    std::int64_t allocations = 0;
    for (auto _ : state) {
        out.clear();
        const std::int64_t before = static_cast<std::int64_t>(BenchAllocationCount().load());
        // The mask has one bit for each class index, which therefore has to be below 32.
        s.info.CollectVisible(1u << s.classIndex, &out, nullptr);
        allocations += static_cast<std::int64_t>(BenchAllocationCount().load()) - before;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["visible"] = double(out.size());
    state.counters["allocations_per_frame"] = double(allocations) / double(state.iterations());
    if (allocations != 0) state.SkipWithError("CollectVisible allocated");
}
BENCHMARK(BM_CollectVisible);

// Every object's box against every plane: the work visibility saves.
void BM_CullEveryObject(benchmark::State& state) {
    SceneBenchScene& s = SceneBenchGet();
    std::vector<SceneObject_c*> out;
    out.reserve(16384);
    // The boxes are already in world space, so the test's matrix must leave them where they are.
    D3DXMATRIX identity;
    platform::D3DXMatrixIdentity(&identity);
    for (auto _ : state) {
        out.clear();
        for (SceneBenchThing* t : s.things)
            if (!MeshQueueBoxOutsideVolume(&t->ownBox, &s.info.volume, &identity)) out.push_back(t);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["visible"] = double(out.size());
}
BENCHMARK(BM_CullEveryObject);

class SceneBenchMaterial_c : public FXMaterial_c {
public:
    const char* GetClassName() const override { return "k_scenebench"; }
    FXMaterial_c* Clone() const override { return new SceneBenchMaterial_c; }
};

// 2000 instances of a four-fragment mesh spread over the view.
struct SceneBenchInstances {
    std::vector<MeshInstance_c*> instances;
    Frustum_t volume;
};

SceneBenchInstances& SceneBenchInstancesGet() {
    static SceneBenchInstances* s = [] {
        auto* r = new SceneBenchInstances;
        auto* mesh = new Mesh_c;
        // The sphere shares the box's centre; its radius of 1.8 just covers the half diagonal, the
        // square root of 3 or about 1.73.
        mesh->box = BoundingBox_t{{0, 0, 0, 1}, {2, 2, 2, 1}};
        mesh->sphere = BoundSphere_t{{1, 1, 1, 1}, 1.8f};
        // Static, because the materials are handed these addresses and are used long after this
        // function has returned.
        static FXTexture_t textures[4] = {{1, 0}, {2, 0}, {3, 0}, {4, 0}};
        for (std::uint32_t f = 0; f < 4; ++f) {
            auto* m = new SceneBenchMaterial_c;
            m->SetTextureParam(0, &textures[f]);
            // Three solid fragments and one half transparent, so that submission meets both kinds
            // of material.
            m->alpha = f == 3 ? 128 : 255;
            mesh->body.materials.push_back(m);
            MeshFragment_t frag;
            frag.material = f;
            // The counts of a cube, 12 triangles on 8 vertices. No vertex or index data stands
            // behind them, which is enough as long as nothing here flushes the queues.
            frag.indexCount = 36;
            frag.vertexEnd = 8;
            frag.box = mesh->box;
            mesh->body.fragments.push_back(frag);
        }
        servlib::crt_random_c random;
        random.seed(11);
        for (int i = 0; i < 2000; ++i) {
            auto* instance = new MeshInstance_c(mesh, false);
            instance->partsMask = 1;
            D3DXMATRIX m;
            platform::D3DXMatrixTranslation(&m, float(random.next() % 400) - 200.0f, 0.0f, float(random.next() % 400));
            instance->SetTransform(&m, nullptr);
            r->instances.push_back(instance);
        }
        // Gives up the creator's reference once the instances exist. They keep the mesh alive, so
        // releasing it before the loop would be too early.
        mesh->Release();
        D3DXMATRIX projection, view, viewProj;
        const platform::D3DXVECTOR3 eye{0, 30, -10}, at{0, 0, 100}, up{0, 1, 0};
        platform::D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        platform::D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 1.33f, 1.0f, 300.0f);
        platform::D3DXMatrixMultiply(&viewProj, &view, &projection);
        r->volume.FromMatrix(&viewProj);
        return r;
    }();
    return *s;
}

void BM_MeshQueueSubmit2000(benchmark::State& state) {
    SceneBenchInstances& s = SceneBenchInstancesGet();
    g_meshGlobalOpacity = 1.0f;
    std::int64_t allocations = 0;
    for (auto _ : state) {
        const std::int64_t before = static_cast<std::int64_t>(BenchAllocationCount().load());
        // Starts a new frame each time round, so the counts read after the loop are those of one
        // frame and not a running total.
        MeshQueueBeginFrame(false);
        MeshQueueSetCullVolume(&s.volume, false, nullptr);
        for (MeshInstance_c* i : s.instances) i->Draw(0, 0);
        allocations += static_cast<std::int64_t>(BenchAllocationCount().load()) - before;
    }
    const MeshQueueCounts_t n = MeshQueueGetCounts();
    state.counters["opaque"] = n.opaque;
    state.counters["blended"] = n.blended;
    state.counters["allocations_per_frame"] = double(allocations) / double(state.iterations());
    if (allocations != 0) state.SkipWithError("queue submission allocated");
}
BENCHMARK(BM_MeshQueueSubmit2000);

// The same culling tests per instance and fragment, without queueing.
void BM_CullInstancesPlain2000(benchmark::State& state) {
    SceneBenchInstances& s = SceneBenchInstancesGet();
    for (auto _ : state) {
        std::int32_t kept = 0;
        for (MeshInstance_c* i : s.instances)
            for (const MeshFragment_t& f : i->mesh->body.fragments)
                kept += !MeshQueueBoxOutsideVolume(&f.box, &s.volume, &i->palette[0]);
        // Without a use of kept the compiler could remove the whole loop.
        benchmark::DoNotOptimize(kept);
    }
}
BENCHMARK(BM_CullInstancesPlain2000);

}  // namespace

