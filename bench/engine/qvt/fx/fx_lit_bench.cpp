// The lit, bump-mapped and unlit material classes' uploads on the null
// device: per class, its material, object and texture steps for one pass
// against copying as many rows with memcpy and making as many texture binds.
#include "bench/engine/qvt/render/bench_device.h"
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_init.h"
#include "engine/qvt/fx/fx_lit_material_classes.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

// Per class: the rows it uploads (material and object, both stages) and the
// textures it binds in pass 0.
struct FxLitBenchClass_t {
    std::int32_t code;
    int rows;
    int binds;
};
constexpr FxLitBenchClass_t kFxLitBenchClasses[] = {
    {15, 4 + 1 + 3 + 4, 3}, {25, 4 + 1 + 2 + 4, 3}, {16, 4 + 2 + 3 + 4, 4}, {18, 3 + 3 + 3 + 4, 4},
    {17, 4 + 2 + 3 + 4, 5}, {5, 6 + 4 + 1 + 2, 4},  {6, 4 + 3 + 2 + 3, 4},  {11, 6 + 6 + 1 + 2, 2},
    {20, 3 + 1, 1},         {29, 3 + 1, 1},         {14, 4 + 1 + 1, 1},
};

void BM_FxLitApply(benchmark::State& state) {
    render_bench::BenchDevice device;
    FXInit();
    const FxLitBenchClass_t& c = kFxLitBenchClasses[state.range(0)];
    FXMaterial_c* m = FXMaterialCreate(c.code);
    const FXObjectParams_t object;
    for (auto _ : state) {
        m->SetMaterialConstants(0);
        m->SetObjectConstants(0, object);
        m->SetTextures(0);
    }
    state.SetLabel(m->GetClassName());
    m->Release();
    FXShutdown();
}
BENCHMARK(BM_FxLitApply)->DenseRange(0, static_cast<int>(std::size(kFxLitBenchClasses)) - 1);

// The same amount of work without the material: the rows copied, the
// default texture bound as often.
void BM_FxLitRowsAndBinds(benchmark::State& state) {
    render_bench::BenchDevice device;
    FXInit();
    const FxLitBenchClass_t& c = kFxLitBenchClasses[state.range(0)];
    alignas(16) float source[16][4] = {}, target[16][4];
    RenderTextureObject_c* texture = FXGetDefaultTexture();
    for (auto _ : state) {
        std::memcpy(target, source, static_cast<std::size_t>(c.rows) * sizeof source[0]);
        benchmark::DoNotOptimize(target);
        for (int b = 0; b < c.binds; ++b) FXBindTexture(b, texture, 1, true);
    }
    FXShutdown();
}
BENCHMARK(BM_FxLitRowsAndBinds)->DenseRange(0, static_cast<int>(std::size(kFxLitBenchClasses)) - 1);

}  // namespace
