// The material layer's hot paths on the null device: the shared and the
// per-instance constants of 2,000 instances against copying the same rows,
// a material's Apply against its render-state calls issued directly, and the
// per-frame update of 768 animated materials. Each reports its allocations
// per iteration: the material layer makes none; what the device paths show
// is the null device's call log, the same with and without the material.
#include "bench/alloc_count.h"
#include "bench/engine/qvt/render/bench_device.h"
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_instance.h"
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_resources.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// Times three jobs of the material layer and averages their allocations per iteration: uploading
// constants, binding a pass, and advancing animated materials. A minimal instance class and a
// minimal material class feed them; the material describes its two parameters in a static table
// that leads from a base reference to its members. The first two jobs run on a device and have a
// counterpart that does matching work without the layer; the third creates no device. Objects are
// made before the loops and released after them.
constexpr int kFxBenchInstances = 2000;

// Answers with fixed values except for its matrix: the palette has one entry, the instance's own
// world, and the mask has just bit 0 set. The palette pointer leads into the object, so it is good
// only while the instance stays where it is. FxBenchInstances fills world in.
class FxBenchInstance_c final : public FXInstance_i {
public:
    const D3DXMATRIX* FXPalette() const override { return &world; }
    std::int32_t FXPaletteEntriesUsed() const override { return 1; }
    std::uint32_t FXEntryMask() const override { return 1; }
    std::uint32_t FXShaderFlags() const override { return 0; }
    std::uint32_t FXMeshFlags() const override { return 0; }
    std::uint32_t FXColour() const override { return 0xFFFFFFFFu; }
    bool FXInstanced() const override { return false; }
    float FXPositionScale() const override { return 512.0f; }
    D3DXMATRIX world;
};

class FxBenchMaterial_c : public FXMaterial_c {
public:
    FxBenchMaterial_c() : FXMaterial_c(&Descriptor()) {}
    // Table and descriptor are local statics, built on the first call, so the address passed to
    // the base constructor stays valid until the program exits. The count of 2 has to match the
    // entries.
    static const FXClassDescriptor_t& Descriptor() {
        // Each lambda turns a base reference into a member's address. The static_cast is unchecked
        // and holds because only FxBenchMaterial_c passes this table to its base.
        static const FXParamEntry_t entries[] = {
            {FXParam_TexGen, "Mapping", "tgDiffuse",
             [](FXMaterial_c& m) -> void* { return &static_cast<FxBenchMaterial_c&>(m).texGen; }, 0, {}, {}},
            {FXParam_Texture, "Diffuse map", "texDiffuse",
             [](FXMaterial_c& m) -> void* { return &static_cast<FxBenchMaterial_c&>(m).texDiffuse; }, 1, {}, {}}};
        static const FXClassDescriptor_t d{{1}, 2, entries, "k_fxbench", 1, nullptr, 0};
        return d;
    }
    FXMaterial_c* Clone() const override {
        auto* m = new FxBenchMaterial_c;
        m->Assign(*this);
        return m;
    }
    FXTexGen_t texGen;
    FXMap_t texDiffuse;
};

std::vector<FxBenchInstance_c> FxBenchInstances() {
    std::vector<FxBenchInstance_c> instances(kFxBenchInstances);
    for (int k = 0; k < kFxBenchInstances; ++k) {
        platform::D3DXMatrixRotationY(&instances[k].world, 0.01f * float(k));
        // Set after the rotation, which writes the whole matrix and would zero them. The grid is
        // 40 wide and 50 deep: instance 85 is turned by 0.85 and stands at x = 5, z = 2.
        instances[k].world._41 = float(k % 40);
        instances[k].world._43 = float(k / 40);
    }
    return instances;
}

void BM_FxConstantsOf2000Instances(benchmark::State& state) {
    render_bench::BenchDevice device;
    const std::vector<FxBenchInstance_c> instances = FxBenchInstances();
    D3DXMATRIX viewProj;
    platform::D3DXMatrixPerspectiveFovLH(&viewProj, 1.0f, 1.3f, 1.0f, 500.0f);
    FXSetViewProjMatrix(&viewProj);
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = BenchAllocationCount().load();
        // The shared rows go up once per iteration and the instance rows 2000 times: 15 + 2000 * 9
        // = 18015 rows.
        FXSetObjectConstants();
        for (const FxBenchInstance_c& i : instances) FXSetInstanceConstants(&i, false);
        allocations += BenchAllocationCount().load() - before;
    }
    state.counters["allocations"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FxConstantsOf2000Instances)->Unit(benchmark::kMicrosecond);

// The floor: copying as many rows (15 shared, 9 per instance) into a buffer.
void BM_FxConstantRowsCopied(benchmark::State& state) {
    const std::vector<FxBenchInstance_c> instances = FxBenchInstances();
    alignas(16) float registers[256][4];
    for (auto _ : state) {
        std::memcpy(registers[0], &instances[0].world, sizeof(float) * 4 * 15);
        for (const FxBenchInstance_c& i : instances) {
            // Rows 15 to 18, rows 19 to 22 and row 8 make the 9 of an instance. Each instance
            // overwrites the same rows, so without DoNotOptimize the compiler could drop all but
            // the last copies.
            std::memcpy(registers[15], &i.world, sizeof(float) * 16);
            std::memcpy(registers[19], &i.world, sizeof(float) * 16);
            std::memcpy(registers[8], &i.world, sizeof(float) * 4);
            benchmark::DoNotOptimize(registers);
        }
    }
}
BENCHMARK(BM_FxConstantRowsCopied)->Unit(benchmark::kMicrosecond);

void BM_FxApply(benchmark::State& state) {
    render_bench::BenchDevice device;
    FxBenchMaterial_c material;
    const std::vector<std::uint8_t> texels(4 * 4 * 4, 0x80);
    auto* texture = new RenderTexture_c(4, 4, platform::D3DFMT_A8R8G8B8, 1, texels.data(), platform::D3DPOOL_MANAGED, 0);
    texture->m_alpha = 1;
    material.SetParamTexture(1, texture);
    FXObjectParams_t block;
    block.alpha = 200;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = BenchAllocationCount().load();
        // One iteration is seven binds, one for each blend value from 0 to 6;
        // BM_FxApplyStatesDirectly loops over the same values.
        for (std::int32_t blend = 0; blend < 7; ++blend) {
            material.blend = blend;
            material.BindPass(0, 0, block);
        }
        allocations += BenchAllocationCount().load() - before;
    }
    state.counters["allocations"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
    // The material is a local and lives to the end of the function, so it gives up its texture
    // here, before the release below. Both precede the device's destruction, as it was declared
    // first.
    material.ReleaseTextures();
    RenderReleaseObject(texture);
}
BENCHMARK(BM_FxApply);

// The same render states set directly, without the material.
void BM_FxApplyStatesDirectly(benchmark::State& state) {
    render_bench::BenchDevice device;
    using namespace platform;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = BenchAllocationCount().load();
        for (std::uint32_t blend = 0; blend < 7; ++blend) {
            RenderSetRenderState(D3DRS_CULLMODE, 2);
            RenderSetRenderState(D3DRS_ZFUNC, 2);
            RenderSetRenderState(D3DRS_ZWRITEENABLE, 1);
            RenderSetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
            RenderSetRenderState(D3DRS_ALPHAREF, 100);
            RenderSetRenderState(D3DRS_ALPHABLENDENABLE, 1);
            RenderSetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
            // Only the two factors depend on blend: 0 to 2 add source and destination unscaled, 3
            // to 6 mix them by source alpha. With 11 states each, an iteration makes 77 calls.
            RenderSetRenderState(D3DRS_SRCBLEND, blend < 3 ? D3DBLEND_ONE : D3DBLEND_SRCALPHA);
            RenderSetRenderState(D3DRS_DESTBLEND, blend < 3 ? D3DBLEND_ONE : D3DBLEND_INVSRCALPHA);
            RenderSetRenderState(D3DRS_FOGENABLE, 0);
            RenderSetRenderState(D3DRS_FOGCOLOR, 0);
        }
        allocations += BenchAllocationCount().load() - before;
    }
    state.counters["allocations"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FxApplyStatesDirectly);

void BM_FxMaterialsUpdate768(benchmark::State& state) {
    std::vector<FxBenchMaterial_c*> materials;
    for (int k = 0; k < 768; ++k) {
        materials.push_back(new FxBenchMaterial_c);
        materials.back()->texGen.type = k % 2;
        materials.back()->texGen.speedu = 0.25f;
        materials.back()->texGen.rotspeed = 1.0f;
        materials.back()->SetFlags(0x420);
    }
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = BenchAllocationCount().load();
        // Takes no list: the vector serves only to set the materials up and release them.
        FXMaterialsUpdate(1.0 / 60.0);
        allocations += BenchAllocationCount().load() - before;
    }
    state.counters["allocations"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
    // The benchmark library may call this function several times, and each call makes 768 more, so
    // they are released before it returns.
    for (FxBenchMaterial_c* m : materials) m->Release();
}
BENCHMARK(BM_FxMaterialsUpdate768)->Unit(benchmark::kMicrosecond);

}  // namespace
