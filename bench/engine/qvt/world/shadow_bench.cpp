// The shadow camera's set-up over 200 visible tiles holding 2,000 objects,
// against the least work of the kind: every tile's and object's box corners
// carried through one matrix once. The set-up may not allocate once warm.
#include "bench/alloc_count.h"
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/geom/frustum.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/scene/scene_world.h"
#include "engine/qvt/scene/spotlit.h"
#include "engine/qvt/world/shadow_camera.h"
#include "engine/qvt/world/shadow_volume.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Carries its own box. The base's box pointer aims into the object itself, so a copied prop would
// still point at the old one; the scene creates props with new and keeps only pointers.
class ShadowBenchProp : public SceneSpotlitObject_c {
public:
    explicit ShadowBenchProp(const BoundingBox_t& b) : SceneSpotlitObject_c(nullptr), bounds(b) { box = &bounds; }
    BoundingBox_t bounds;
};

// 20 x 10 tiles in front of the camera, ten boxes on each.
struct ShadowBenchScene {
    ShadowBenchScene() {
        for (int x = 0; x < 20; ++x)
            for (int z = 0; z < 10; ++z) {
                tiles.push_back(std::make_unique<SceneTile_c>(x, 0, z));
                SceneTile_c* t = tiles.back().get();
                const float h = 3.0f * std::sin(x * 0.7f) * std::cos(z * 0.5f);
                // Encloses the tile's ten props: at k = 9 the x offset is 13.5 and the box ends at
                // 14.5, the largest z end is 2 * 5 + 1 = 11, and h to h + 4 fits the height range.
                t->bounds = BoundingBox_t{{16.0f * x, h - 2.0f, 16.0f * z, 0}, {16.0f * x + 16.0f, h + 6.0f, 16.0f * z + 16.0f, 0}};
                for (int k = 0; k < 10; ++k) {
                    const float ox = 16.0f * x + 1.5f * k, oz = 16.0f * z + (k % 3) * 5.0f;
                    auto* o = new ShadowBenchProp(BoundingBox_t{{ox, h, oz, 0}, {ox + 1.0f, h + 4.0f, oz + 1.0f, 0}});
                    objects.push_back(o);
                    // Each cell gets its own allocation because the tile's list keeps its raw
                    // address; cells held by value would move when the vector grows.
                    cells.push_back(std::make_unique<ScenePlacementCell_t>());
                    *cells.back() = ScenePlacementCell_t{nullptr, nullptr, t->lists[3], nullptr, o, t};
                    t->lists[3] = cells.back().get();
                }
            }
        view = std::make_unique<SceneCameraInfo_t>();
        platform::D3DXMATRIX v, p;
        const platform::D3DXVECTOR3 eye{160.0f, 12.0f, -8.0f}, at{160.0f, 0.0f, 60.0f}, up{0.0f, 1.0f, 0.0f};
        platform::D3DXMatrixLookAtLH(&v, &eye, &at, &up);
        platform::D3DXMatrixPerspectiveFovLH(&p, 1.4f, 1.6f, 0.5f, 400.0f);
        view->SetMatrices(0, &p, &v);
        view->tileCount = 0;
        for (auto& t : tiles) view->tiles[view->tileCount++] = t.get();
        params.vLightDir = Vec4_t{0.3f, -0.9f, 0.1f, 1.0f};
        // Bit 3 matches lists[3], the list that holds every prop.
        params.uObjectClassMask = 1u << 3;
        params.uLandObjectClassMask = 1u << 0;
    }
    ~ShadowBenchScene() {
        // The props are released while the cells still point at them; cells and tiles are freed
        // afterwards by the members' own destructors.
        for (ShadowBenchProp* o : objects) o->ReleaseRef();
        DevirShadowRelease();
    }
    std::vector<std::unique_ptr<SceneTile_c>> tiles;
    std::vector<ShadowBenchProp*> objects;
    std::vector<std::unique_ptr<ScenePlacementCell_t>> cells;
    std::unique_ptr<SceneCameraInfo_t> view;
    DevirShadowParams_t params;
};

void BM_ShadowCameraSetup(benchmark::State& state) {
    ShadowBenchScene scene;
    auto shadow = std::make_unique<SceneCameraInfo_t>();
    float tex[16];
    // Run once before the count starts, so buffers that grow on first use are not charged to the
    // measured loop.
    DevirShadowCameraSetup(&scene.params, scene.view.get(), shadow.get(), tex);
    const std::uint64_t before = BenchAllocationCount().load();
    for (auto _ : state) {
        DevirShadowCameraSetup(&scene.params, scene.view.get(), shadow.get(), tex);
        benchmark::DoNotOptimize(tex);
    }
    const std::uint64_t allocations = BenchAllocationCount().load() - before;
    // Reports the average per iteration, whereas the check below tests the raw total: 1 allocation
    // in 1,000 iterations shows as 0.001 yet still fails the run.
    state.counters["allocs/iter"] = benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    state.counters["focus"] = ShadowFocusPoints().count;
    if (allocations != 0) state.SkipWithError("the set-up allocated memory");
    FXSetShadowMode(0);
}
BENCHMARK(BM_ShadowCameraSetup);

void BM_ShadowBoxCornersOnce(benchmark::State& state) {
    ShadowBenchScene scene;
    const platform::D3DXMATRIX& m = scene.view->viewProj;
    std::vector<const BoundingBox_t*> boxes;
    // 200 tile boxes and 2,000 prop boxes, collected outside the timing, give 2,200 * 8 = 17,600
    // corners per iteration.
    for (auto& t : scene.tiles) boxes.push_back(&t->bounds);
    for (ShadowBenchProp* o : scene.objects) boxes.push_back(o->box);
    for (auto _ : state) {
        float sum = 0.0f;
        for (const BoundingBox_t* b : boxes)
            for (int k = 0; k < 8; ++k) {
                // Each bit of k picks max or min on one axis: k = 5 is binary 101, giving max x,
                // min y, max z.
                const float x = (k & 1) ? b->max.x : b->min.x, y = (k & 2) ? b->max.y : b->min.y,
                            z = (k & 4) ? b->max.z : b->min.z;
                // Points are row vectors, so w comes from the matrix's fourth column and the
                // projected x below from its first.
                const float w = x * m._14 + y * m._24 + z * m._34 + m._44;
                sum += (x * m._11 + y * m._21 + z * m._31 + m._41) / w;
            }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ShadowBoxCornersOnce);

}  // namespace
