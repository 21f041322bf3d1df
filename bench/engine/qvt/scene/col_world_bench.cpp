// The collision world's segment trace among 200 objects with collision
// meshes, against tracing the segment through every object's mesh.
#include "engine/qvt/geom/colmesh_queries.h"
#include "engine/qvt/scene/col_world.h"
#include "tests/engine/qvt/geom/colmesh_fixture.h"
#include "tests/engine/qvt/scene/test_world.h"

#include <benchmark/benchmark.h>

#include <cfloat>
#include <cmath>
#include <vector>

namespace {

// A collision object holding its own mesh, built at its place in the world.
class BenchMeshObject : public ColObject_c {
public:
    BenchMeshObject(ColObjectClass_c* cls, SceneObject_c* owner, ColMesh_t* m, const BoundingBox_t& b)
        : ColObject_c(cls, owner, 1), mesh(m), bounds(b) {
        // The base sees the box through a pointer into this object, so the box lives exactly as
        // long as the object does.
        box = &bounds;
    }
    // The object takes over the reference its maker had on the mesh and gives it up here.
    ~BenchMeshObject() override { mesh->ReleaseRef(); }
    // Nothing to do: the mesh vertices and the box are already in world coordinates, and the rocks
    // stay put.
    void UpdatePlacement() override {}
    ColMesh_t* mesh;
    BoundingBox_t bounds;
};

class BenchMeshClass : public ColObjectClass_c {
public:
    BenchMeshClass() : ColObjectClass_c("benchcolmesh", scene_test::kMesh) {}
    // Walks the placements linked by tileNext and tests the mesh of each object that Admit lets
    // through. Hits go to AcceptMeshHit, and the answer is whether the shared hit record has an
    // owner afterwards.
    bool TraceSegment(ScenePlacementCell_t* first, const ColFilter_t* filter, Vec4_t start, Vec4_t end) override {
        BeginQuery(start);
        const Vec4_t d{end.x - start.x, end.y - start.y, end.z - start.z, 0};
        // The length both makes the direction a unit vector and limits the ray to the segment. It
        // must not be zero, so start and end have to differ.
        const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        const Ray_t ray{start, Vec4_t{d.x / len, d.y / len, d.z / len, 0}};
        for (ScenePlacementCell_t* c = first; c != nullptr; c = c->tileNext) {
            auto* o = static_cast<BenchMeshObject*>(c->object);
            if (!Admit(o, filter)) continue;
            ColMeshHit_t h;
            if (ColMeshIntersectRay(&h, &ray, o->mesh, filter->partMask, len)) AcceptMeshHit(h, o, o->mesh);
        }
        return hit.owner != nullptr;
    }
    // The benchmarks only trace segments, so the sweep and the two overlap queries report nothing.
    bool SweepSphere(ScenePlacementCell_t*, const ColFilter_t*, const BoundSphere_t*, Vec4_t) override { return false; }
    bool OverlapBox(ScenePlacementCell_t*, const ColFilter_t*, const BoundingBox_t*) override { return false; }
    bool OverlapSphere(ScenePlacementCell_t*, const ColFilter_t*, const BoundSphere_t*, ColPush_t*) override {
        return false;
    }
};

// 200 rocks of 48 triangles (a closed eight-sided double cone each) on a 256
// x 256 landscape.
struct BenchScene {
    ColWorld_c* world;
    scene_test::Mesh* owner;
    std::vector<BenchMeshObject*> objects;
    std::vector<Ray_t> rays;

    BenchScene() {
        scene_test::RegisterTestClasses();
        // Emptied before the bench class is made, so that the traces don't meet collision classes
        // registered earlier.
        ColClassRegistry().DeleteAll();
        auto* cls = new BenchMeshClass;
        world = new ColWorld_c(8, 8, 8, 65536);
        // Extents divided by the size 8 given above: 32, 255 (2047 / 8 rounded down) and 32.
        world->Setup(256 / 8, 2047 / 8, 256 / 8);
        owner = new scene_test::Mesh;
        for (int i = 0; i < 200; ++i) {
            // Centres run from 8 to 247, so a rock of radius 3 stays inside the 256 units. Rock 5
            // stands at x = 8 + 265 % 240 = 33 and z = 8 + 485 % 240 = 13.
            const float x = 8.0f + float((i * 53) % 240), z = 8.0f + float((i * 97) % 240);
            colmesh_test::PartSpec p;
            p.slot = 2;
            // Vertex 0 is the bottom tip, vertex 1 the top tip, and 2 to 25 are the ring between
            // them.
            p.vertices.push_back({x, 0.0f, z});
            p.vertices.push_back({x, 6.0f, z});
            for (int k = 0; k < 24; ++k) {
                // 0.2618 is a 24th of a full turn in radians.
                const float a = float(k) * 0.2618f;
                p.vertices.push_back({x + 3.0f * std::cos(a), 2.5f, z + 3.0f * std::sin(a)});
            }
            for (int k = 0; k < 24; ++k) {
                // The remainder closes the ring: for k = 23, v is 25 and w is back at 2.
                const auto v = static_cast<std::uint16_t>(2 + k), w = static_cast<std::uint16_t>(2 + (k + 1) % 24);
                // The upper and lower triangle take the ring edge in opposite directions, so that
                // both face outward.
                p.triangles.push_back({1, w, v});
                p.triangles.push_back({0, v, w});
            }
            ColMesh_t* mesh = colmesh_test::MakeMesh({p}, true);
            const BoundingBox_t b{Vec4_t{x - 3, 0, z - 3, 1}, Vec4_t{x + 3, 6, z + 3, 1}};
            auto* o = new BenchMeshObject(cls, owner, mesh, b);
            world->AddObject(o);
            objects.push_back(o);
        }
        // Pick rays from a camera above the landscape looking down at slant.
        for (int i = 0; i < 256; ++i) {
            // Not every ray reaches a rock within 127 units. For i = 3 the target is 155.2 away,
            // so the segment falls only 49.1 and ends at height 10.9, above the rocks' 6.
            const Vec4_t eye{float((i * 31) % 256), 60.0f, float((i * 17) % 256), 1.0f};
            const Vec4_t target{float((i * 71) % 256), 0.0f, float((i * 43) % 256), 1.0f};
            Vec4_t d{target.x - eye.x, target.y - eye.y, target.z - eye.z, 0};
            const float l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            rays.push_back(Ray_t{eye, Vec4_t{d.x / l, d.y / l, d.z / l, 0}});
        }
    }
};

// Built at the first call and then shared, so both benchmarks see the same rocks and rays.
BenchScene& ColBenchScene() {
    static BenchScene scene;
    return scene;
}

void BM_ColWorldTraceSegment(benchmark::State& state) {
    BenchScene& s = ColBenchScene();
    ColFilter_t filter;
    // The same part mask as the trace through every mesh uses; the hit ratios compare only while
    // the two agree.
    filter.partMask = 0x7F;
    ColHit_t hit;
    std::size_t i = 0, hits = 0;
    for (auto _ : state) {
        // The mask wraps the index and relies on there being exactly 256 rays.
        const Ray_t& r = s.rays[i++ & 255];
        const Vec4_t end{r.origin.x + 127 * r.direction.x, r.origin.y + 127 * r.direction.y,
                         r.origin.z + 127 * r.direction.z, 1};
        hits += s.world->TraceSegment(r.origin, end, &hit, &filter);
    }
    state.counters["hit_ratio"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_ColWorldTraceSegment);

void BM_EveryObjectsMesh(benchmark::State& state) {
    BenchScene& s = ColBenchScene();
    std::size_t i = 0, hits = 0;
    for (auto _ : state) {
        const Ray_t& r = s.rays[i++ & 255];
        float best = FLT_MAX;
        for (BenchMeshObject* o : s.objects) {
            ColMeshHit_t h;
            if (!ColMeshIntersectRay(&h, &r, o->mesh, 0x7F, 127)) continue;
            // Squared distance is enough to find the nearest hit and saves a root per hit.
            const float dx = h.contact.point.x - r.origin.x, dy = h.contact.point.y - r.origin.y,
                        dz = h.contact.point.z - r.origin.z;
            best = std::fmin(best, dx * dx + dy * dy + dz * dz);
        }
        hits += best < FLT_MAX;
    }
    state.counters["hit_ratio"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_EveryObjectsMesh);

}  // namespace
