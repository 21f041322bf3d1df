// The scene tile world's per-frame work: sphere queries among 10,000 objects
// (against a loop over all of them) and object moves, which must not
// allocate.
#include "engine/qvt/geom/frustum.h"
#include "engine/qvt/geom/overlap.h"

#include "bench/alloc_count.h"
#include "tests/engine/qvt/scene/test_world.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <vector>

using namespace scene_test;

namespace {

// Times a tile world's sphere queries, object moves and visible-tile gathering over 10,000
// randomly placed objects. Each benchmark builds its own Scene from a fixed seed, so the tile
// query and the plain loop meet the same objects and the same probes, and their "found per query"
// figures should agree closely. The queries go through the world, while the plain loop and the
// moves use the scene's flat list of the same objects. The move benchmark also reports an error if
// anything was allocated while it ran.
constexpr int kObjects = 10000;
constexpr float kSide = 800.0f;  // 100 x 100 tiles of 8

struct Scene {
    Scene() {
        RegisterTestClasses();
        world = std::make_unique<TestWorld>(8, kObjects * 8, 20000);
        world->Setup(100, 4, 100);
        CurrentWorld() = world.get();
        std::mt19937 rng(7);
        // Centres keep 2 units from the border and sizes stay below 2, so each volume lies inside
        // the world's 800 units.
        std::uniform_real_distribution<float> pos(2.0f, kSide - 2.0f), size(0.3f, 2.0f);
        for (int i = 0; i < kObjects; ++i) {
            const float x = pos(rng), z = pos(rng), s = size(rng);
            Mesh* m = new Mesh;
            if (i % 2 == 0)
                m->UseBox(BoundingBox_t{{x - s, 1, z - s, 1}, {x + s, 1 + 2 * s, z + s, 1}});
            else
                m->UseSphere(BoundSphere_t{{x, 2, z, 1}, s});
            m->SetPosition(Vec4_t{x, 0, z, 1});
            world->AddObject(m);
            m->inWorld = true;
            objects.push_back(m);
        }
    }
    // The object list holds plain pointers and deletes nothing. The classes go last, after the
    // world whose objects were made from them.
    ~Scene() {
        world.reset();
        CurrentWorld() = nullptr;
        SceneClassRegistry().DeleteAll();
    }
    std::unique_ptr<TestWorld> world;
    std::vector<Mesh*> objects;
};

// Spheres of radius 12 are 24 units wide, three tiles of 8, so a probe reaches over three or four
// tiles along each axis. Near the border part of it hangs outside the world.
std::vector<BoundSphere_t> Probes() {
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> pos(0.0f, kSide);
    std::vector<BoundSphere_t> out(256);
    for (auto& s : out) s = BoundSphere_t{{pos(rng), 2, pos(rng), 1}, 12};
    return out;
}

void BM_QueryObjectsInSphere(benchmark::State& state) {
    Scene scene;
    const auto probes = Probes();
    SceneObject_c* out[512];
    std::size_t i = 0;
    std::int64_t found = 0;
    for (auto _ : state) {
        found += scene.world->QueryObjectsInSphere(&probes[i & 255], out, 512, ~0u);
        ++i;
    }
    state.counters["found per query"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_QueryObjectsInSphere);

void BM_BruteForceSphereQuery(benchmark::State& state) {
    Scene scene;
    const auto probes = Probes();
    SceneObject_c* out[512];
    std::size_t i = 0;
    std::int64_t found = 0;
    for (auto _ : state) {
        const BoundSphere_t& probe = probes[i & 255];
        int n = 0;
        for (Mesh* m : scene.objects) {
            Contact_t c;
            // An object carries either a box or a sphere; a null box means that the sphere is the
            // one to test.
            const bool hit = m->box != nullptr ? Frustum_t::IntersectsBounds(&c, &probe, m->box)
                                               : BoundSphere_Overlap(&c, &probe, m->sphere);
            // Capped at 512 like the tile query, so that both fill the same size of array.
            if (hit && n < 512) out[n++] = m;
        }
        benchmark::DoNotOptimize(out);
        found += n;
        ++i;
    }
    state.counters["found per query"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BruteForceSphereQuery);

// 10,000 moves per iteration, within and across tiles.
void BM_PlaceObjectMoves(benchmark::State& state) {
    Scene scene;
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> step(-3.0f, 3.0f);
    // Drawn before the timing starts, so the moves are measured without the random generator.
    std::vector<Vec4_t> steps(kObjects);
    for (auto& s : steps) s = Vec4_t{step(rng), 0, step(rng), 0};
    const std::uint64_t before = BenchAllocationCount().load();
    // The sign turns after each pass, so an object moved by +2.5 goes back by 2.5 in the next one.
    // Without this the objects would drift further from their places with each iteration.
    int flip = 1;
    for (auto _ : state) {
        for (int k = 0; k < kObjects; ++k) {
            Mesh* m = scene.objects[k];
            m->MoveTo(m->world._41 + flip * steps[k].x, 0, m->world._43 + flip * steps[k].z);
        }
        flip = -flip;
    }
    const std::uint64_t allocations = BenchAllocationCount().load() - before;
    state.counters["allocations"] = static_cast<double>(allocations);
    if (allocations != 0) state.SkipWithError("moves allocated memory");
}
BENCHMARK(BM_PlaceObjectMoves);

void BM_CollectVisibleTiles(benchmark::State& state) {
    Scene scene;
    platform::D3DXMATRIX view, proj, vp;
    const platform::D3DXVECTOR3 eye{400, 60, 100}, at{400, 0, 300}, up{0, 1, 0};
    platform::D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    platform::D3DXMatrixPerspectiveFovLH(&proj, 1.0f, 1.5f, 1.0f, 300.0f);
    // View first, then projection: D3DX matrices act on row vectors.
    platform::D3DXMatrixMultiply(&vp, &view, &proj);
    Frustum_t f;
    f.FromMatrix(&vp);
    for (auto _ : state) benchmark::DoNotOptimize(scene.world->CollectVisibleTiles(&f));
}
BENCHMARK(BM_CollectVisibleTiles);

}  // namespace
