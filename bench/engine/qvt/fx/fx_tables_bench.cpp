// The shader tables and the landscape material on the null device: the
// shader choice of 10,000 words (each binding anew, and all one word, which
// binds nothing) against the two array reads it comes down to, building every family's tables against allocating as many objects of a
// shader object's size, and the landscape material's Apply against the same
// uploads, bindings and states issued directly.
#include "bench/alloc_count.h"
#include "bench/engine/qvt/render/bench_device.h"
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_init.h"
#include "engine/qvt/fx/fx_material_classes.h"
#include "engine/qvt/fx/fx_shader_tables.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/render_shaders.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// Words of the five-digit scheme that all have shaders.
std::vector<std::uint32_t> FxTablesBenchWords() {
    std::vector<std::uint32_t> words(10000);
    std::uint32_t seed = 12345;
    for (std::uint32_t& w : words) {
        seed = seed * 1103515245u + 12345u;
        const std::uint32_t r = seed >> 8;
        w = (r % 6) | ((r >> 3) % 3) << 6 | ((r >> 5) & 3) << 8 | ((r >> 7) & 7) << 10;
    }
    return words;
}

void BM_FxSelectShaders10000(benchmark::State& state) {
    render_bench::BenchDevice device;
    FXInit();
    const std::vector<std::uint32_t> words = FxTablesBenchWords();
    for (auto _ : state)
        for (std::uint32_t w : words) FXSelectShaders(1, 0, w);
    FXShutdown();
}
BENCHMARK(BM_FxSelectShaders10000)->Unit(benchmark::kMicrosecond);

// Draws that keep their shaders: the choice without device calls.
void BM_FxSelectShadersSameWord10000(benchmark::State& state) {
    render_bench::BenchDevice device;
    FXInit();
    for (auto _ : state)
        for (int i = 0; i < 10000; ++i) FXSelectShaders(1, 0, 0x945);
    FXShutdown();
}
BENCHMARK(BM_FxSelectShadersSameWord10000)->Unit(benchmark::kMicrosecond);

// The floor: the two table reads of each word.
void BM_FxTwoArrayReads10000(benchmark::State& state) {
    render_bench::BenchDevice device;
    FXInit();
    const std::vector<std::uint32_t> words = FxTablesBenchWords();
    const FXShaderTable_t& t = *FXShaderTables(1);
    for (auto _ : state)
        for (std::uint32_t w : words) {
            const FXShaderIndices_t at = FXSchemeIndices(FXScheme_FiveDigit, 0, w);
            benchmark::DoNotOptimize(t.vertex[at.vertex]);
            benchmark::DoNotOptimize(t.pixel[at.pixel]);
        }
    FXShutdown();
}
BENCHMARK(BM_FxTwoArrayReads10000)->Unit(benchmark::kMicrosecond);

void BM_FxLoadShaderTables(benchmark::State& state) {
    render_bench::BenchDevice device;
    for (auto _ : state) FXLoadShaderTables();
    FXReleaseShaderTables();
}
BENCHMARK(BM_FxLoadShaderTables)->Unit(benchmark::kMicrosecond);

// The floor: 3,081 allocations of a shader object's size, freed again.
void BM_FxAllocate3081Objects(benchmark::State& state) {
    std::vector<std::unique_ptr<std::byte[]>> objects(3081);
    for (auto _ : state) {
        for (auto& o : objects) o = std::make_unique<std::byte[]>(sizeof(RenderVertexShader_c));
        benchmark::DoNotOptimize(objects.data());
        for (auto& o : objects) o.reset();
    }
}
BENCHMARK(BM_FxAllocate3081Objects)->Unit(benchmark::kMicrosecond);

void BM_FxLandscapeApply(benchmark::State& state) {
    render_bench::BenchDevice device;
    FXInit();
    FXMaterial_c* m = FXMaterialCreate(12);
    m->SetParamFloat("fHeightScale", 16.0f);
    m->SetFlags(0x101);
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = BenchAllocationCount().load();
        m->BindPass(0, 0x140, FXObjectParams_t{});
        allocations += BenchAllocationCount().load() - before;
    }
    state.counters["allocations"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
    m->Release();
    FXShutdown();
}
BENCHMARK(BM_FxLandscapeApply);

// The same steps without the material: the shaders bound, the two blocks
// uploaded, the three textures bound and the states set.
void BM_FxLandscapeCallsDirectly(benchmark::State& state) {
    render_bench::BenchDevice device;
    FXInit();
    auto* m = static_cast<FXMaterial_K_Landscape_c*>(FXMaterialCreate(12));
    const FXShaderTable_t& t = *FXShaderTables(12);
    RenderVertexShader_c* vs = t.vertex[FXSchemeIndices(FXScheme_Decal, 0, 0x140).vertex];
    RenderPixelShader_c* ps = t.pixel[0];
    alignas(16) float vertexRows[6][4] = {}, pixelRows[5][4] = {};
    using namespace platform;
    for (auto _ : state) {
        vs->Bind();
        ps->Bind();
        RenderSetVertexShaderConstantF(23, &vertexRows[0][0], 6);
        RenderSetPixelShaderConstantF(0, &pixelRows[0][0], 5);
        FXBindTexture(6, m->texClouds.texture, 3, true);
        FXBindTexture(0, m->texLayer[0].texture, 3, true);
        FXBindTexture(7, nullptr, 3, true);
        RenderSetRenderState(D3DRS_CULLMODE, 1);
        RenderSetRenderState(D3DRS_ZFUNC, 2);
        RenderSetRenderState(D3DRS_ZWRITEENABLE, 1);
        RenderSetRenderState(D3DRS_ALPHAFUNC, D3DCMP_ALWAYS);
        RenderSetRenderState(D3DRS_ALPHABLENDENABLE, 0);
        RenderSetRenderState(D3DRS_FOGENABLE, 0);
        RenderSetRenderState(D3DRS_FOGCOLOR, 0);
    }
    m->Release();
    FXShutdown();
}
BENCHMARK(BM_FxLandscapeCallsDirectly);

}  // namespace
