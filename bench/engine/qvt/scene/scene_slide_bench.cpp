// A sphere slid through a landscape of the collision world holding 200
// rocks with collision meshes (three slide and four push-out iterations),
// against one sweep of the collision world along the same motion.
#include "bench/alloc_count.h"
#include "engine/qvt/geom/colmesh_queries.h"
#include "engine/qvt/scene/col_world.h"
#include "engine/qvt/scene/scene_slide.h"
#include "tests/engine/qvt/geom/colmesh_fixture.h"
#include "tests/engine/qvt/scene/land_grid.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

// A rock: a collision object holding its own mesh, built at its place.
class SlideBenchRock : public ColObject_c {
public:
    // The base's box pointer is aimed at this object's own bounds, so a rock must stay where it
    // was built. No reference is added for the mesh: the rock takes over the caller's and gives it
    // back in the destructor.
    SlideBenchRock(ColObjectClass_c* cls, SceneObject_c* owner, ColMesh_t* m, const BoundingBox_t& b)
        : ColObject_c(cls, owner, 1), mesh(m), bounds(b) {
        box = &bounds;
    }
    ~SlideBenchRock() override { mesh->ReleaseRef(); }
    // Nothing to move: the mesh's vertices and the bounds are already in world coordinates.
    void UpdatePlacement() override {}
    ColMesh_t* mesh;
    BoundingBox_t bounds;
};

// Sweeps and push-outs against the rocks' meshes (world coordinates).
class SlideBenchRockClass : public ColObjectClass_c {
public:
    SlideBenchRockClass() : ColObjectClass_c("slidecolrock", scene_test::kMesh) {}
    bool TraceSegment(ScenePlacementCell_t*, const ColFilter_t*, Vec4_t, Vec4_t) override { return false; }
    // Walks the tile's whole list even after a hit, passing each struck mesh to AcceptMeshHit, and
    // answers from hit.owner once the walk is over. OverlapSphere below instead stops at the first
    // rock that pushes.
    bool SweepSphere(ScenePlacementCell_t* first, const ColFilter_t* filter, const BoundSphere_t* sphere,
                     Vec4_t motion) override {
        BeginQuery(sphere->centre);
        for (ScenePlacementCell_t* c = first; c != nullptr; c = c->tileNext) {
            auto* rock = static_cast<SlideBenchRock*>(c->object);
            if (!Admit(rock, filter)) continue;
            ColMeshHit_t h;
            if (ColMeshSweepSphere(&h, sphere, motion, rock->mesh, filter->partMask)) AcceptMeshHit(h, rock, rock->mesh);
        }
        return hit.owner != nullptr;
    }
    bool OverlapBox(ScenePlacementCell_t*, const ColFilter_t*, const BoundingBox_t*) override { return false; }
    // Reports the first admitted rock in list order that pushes the sphere, not the deepest one. A
    // caller that needs only yes or no may pass a null out.
    bool OverlapSphere(ScenePlacementCell_t* first, const ColFilter_t* filter, const BoundSphere_t* sphere,
                       ColPush_t* out) override {
        for (ScenePlacementCell_t* c = first; c != nullptr; c = c->tileNext) {
            auto* rock = static_cast<SlideBenchRock*>(c->object);
            if (!Admit(rock, filter)) continue;
            Vec4_t push{0, 0, 0, 0};
            if (!ColMeshPushSphere(sphere, rock->mesh, filter->partMask, &push)) continue;
            if (out != nullptr) {
                out->push = push;
                out->object = rock;
            }
            return true;
        }
        return false;
    }
};

struct SlideBenchMotion {
    BoundSphere_t sphere;
    Vec4_t motion;
};

// A landscape of 16 x 16 tiles (256 x 256 units) with rolling heights and 200
// rocks of 48 triangles standing on it; walkers of radius 0.5 just above the
// ground, each with a motion of about 2 units along it.
struct SlideBench {
    std::unique_ptr<scene_test::LandScape> land;
    scene_test::Mesh* owner = nullptr;
    std::vector<SlideBenchRock*> rocks;
    std::vector<SlideBenchMotion> motions;

    static float Ground(float x, float z) { return 6.0f + 4.0f * std::sin(x * 0.11f) * std::cos(z * 0.07f); }

    SlideBench() {
        scene_test::LandScape::Register();
        new scene_test::TestClass(scene_test::kMesh, 0x4E);
        auto* rockClass = new SlideBenchRockClass;
        land = std::make_unique<scene_test::LandScape>(16, 16, 0, false);
        // One sample a unit, stored in sixteenths: a ground of 6.0 becomes 96, and the cast drops
        // any remaining fraction.
        for (std::int32_t z = 0; z < 256; ++z)
            for (std::int32_t x = 0; x < 256; ++x)
                land->Set(x, z, static_cast<std::int16_t>(Ground(float(x), float(z)) * 16.0f));
        land->Refresh();
        owner = new scene_test::Mesh;
        for (int i = 0; i < 200; ++i) {
            // 53 and 97 share no factor with 240, so no two rocks have the same x or the same z: i
            // = 5 gives x = 8 + 25 and z = 8 + 5. Centres lie within 8 to 247, which leaves room
            // for the radius of 3, and the foot is sunk one unit into the ground.
            const float x = 8.0f + float((i * 53) % 240), z = 8.0f + float((i * 97) % 240), y = Ground(x, z) - 1.0f;
            colmesh_test::PartSpec p;
            p.slot = 2;
            // Vertex 0 is the foot and vertex 1 the tip; 2 to 25 form a ring of radius 3 between
            // them, one every 15 degrees.
            p.vertices.push_back({x, y, z});
            p.vertices.push_back({x, y + 6.0f, z});
            for (int k = 0; k < 24; ++k) {
                const float a = float(k) * 0.2618f;
                p.vertices.push_back({x + 3.0f * std::cos(a), y + 2.5f, z + 3.0f * std::sin(a)});
            }
            for (int k = 0; k < 24; ++k) {
                // The modulo closes the ring: k = 23 joins vertex 25 to vertex 2.
                const auto v = static_cast<std::uint16_t>(2 + k), w = static_cast<std::uint16_t>(2 + (k + 1) % 24);
                // The upper and the lower face run along their shared edge in opposite directions,
                // so both wind the same way seen from outside.
                p.triangles.push_back({1, w, v});
                p.triangles.push_back({0, v, w});
            }
            ColMesh_t* mesh = colmesh_test::MakeMesh({p}, true);
            const BoundingBox_t b{Vec4_t{x - 3, y, z - 3, 1}, Vec4_t{x + 3, y + 6, z + 3, 1}};
            auto* rock = new SlideBenchRock(rockClass, owner, mesh, b);
            land->world->AddObject(rock);
            rocks.push_back(rock);
        }
        // The fixed seed gives both benchmarks the same 256 motions.
        std::mt19937 rng(209);
        std::uniform_real_distribution<float> across(4.0f, 252.0f), turn(0.0f, 6.2832f);
        for (int i = 0; i < 256; ++i) {
            const float x = across(rng), z = across(rng), a = turn(rng);
            // With a radius of 0.5 the sphere starts 0.1 above the ground straight below it; the
            // fall of 0.3 in the motion uses that up on level ground. Starts are not checked
            // against the rocks, so one may begin inside a rock.
            const Vec4_t at{x, Ground(x, z) + 0.6f, z, 1};
            motions.push_back({BoundSphere_t{at, 0.5f}, Vec4_t{2.0f * std::cos(a), -0.3f, 2.0f * std::sin(a), 0}});
        }
    }
    ~SlideBench() {
        // The rocks leave while the world still exists, and the class registries are emptied last,
        // since the rocks were built with one of those classes.
        for (SlideBenchRock* rock : rocks) {
            land->world->RemoveObject(rock);
        }
        land.reset();
        owner->ReleaseRef();
        ColClassRegistry().DeleteAll();
        SceneClassRegistry().DeleteAll();
    }
};

void BM_SceneSlideSphereThroughLandAndRocks(benchmark::State& state) {
    SlideBench b;
    const ColFilter_t filter;
    const Vec4_t none{0, 0, 0, 0};
    std::size_t i = 0, refused = 0;
    // Read after the scene is built, so that the setup's allocations are not counted.
    const std::uint64_t before = BenchAllocationCount().load();
    for (auto _ : state) {
        // The mask wraps the index over the 256 motions; another number of motions needs another
        // mask and must be a power of two.
        const SlideBenchMotion& m = b.motions[i++ & 255];
        Vec4_t moved;
        refused += !SceneSlideSphere(&moved, &m.sphere, 1, &filter, 0, 1, nullptr, 3, 4, none, m.motion);
        benchmark::DoNotOptimize(moved);
    }
    state.counters["allocations_per_query"] =
        double(BenchAllocationCount().load() - before) / double(state.iterations());
    state.counters["refused_ratio"] = double(refused) / double(state.iterations());
}
BENCHMARK(BM_SceneSlideSphereThroughLandAndRocks);

void BM_OneSweepThroughLandAndRocks(benchmark::State& state) {
    SlideBench b;
    const ColFilter_t filter;
    ColHit_t hit;
    std::size_t i = 0, hits = 0;
    const std::uint64_t before = BenchAllocationCount().load();
    for (auto _ : state) {
        const SlideBenchMotion& m = b.motions[i++ & 255];
        // The same motions in the same order as in the slide benchmark, so the two times can be
        // set side by side.
        hits += b.land->world->SweepSphere(m.motion, &hit, &filter, &m.sphere);
    }
    state.counters["allocations_per_query"] =
        double(BenchAllocationCount().load() - before) / double(state.iterations());
    state.counters["hit_ratio"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_OneSweepThroughLandAndRocks);

}  // namespace
