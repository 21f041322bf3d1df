// Particle drawing on the null device: 32,768 camera-facing quads expanded
// into the locked vertex ring against a memcpy of the same 3 MB of
// vertices; one lightning draw of 8,000 particles against writing the same
// ribbon vertices without the ribbon logic. The device's call log is
// cleared every iteration (a few dozen lines), inside the timing.
#include "bench/engine/qvt/render/bench_device.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/sine_table.h"
#include "engine/qvt/particles/particle_module.h"
#include "engine/qvt/particles/particle_render.h"
#include "engine/qvt/particles/particle_step.h"
#include "engine/qvt/render/draw.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct PdbVertex {
    float x, y, z;
    std::uint32_t colour;
    float u, v;
};

// A started device, the particle module at 32,768 particles and one
// emitter of a fresh declaration of the given kind holding `count`
// particles along x, for the duration of one benchmark.
struct PdbScene {
    PdbScene(std::int32_t type, std::int32_t count) {
        g_r_picmip = 0;
        ModuleConsole_c::Instance()->Initialize();
        ModuleSinCos_c::Instance()->Initialize();
        ModuleParticles_c::Instance()->Initialize();
        DrawCreateBuffers();
        declaration = ParticleDeclaration_New();
        std::strcpy(declaration->name, "drawn");
        ParticleDeclaration_Register(declaration);
        declaration->type = type;
        declaration->layer = 0x2;
        declaration->lightningSegments = 1;
        declaration->lightningWidth = 0.5f;
        declaration->lightningScale = 1.0f;
        emitter = Emitter_t::Create();
        ParticleEffect_SetDeclaration(emitter, declaration);
        ParticleEffect_SetLayerMask(emitter, 2);
        for (std::int32_t i = 0; i < count; ++i) {
            Particle_t* p = ParticleAllocate(emitter, declaration);
            if (p == nullptr) break;
            p->position[0] = 0.001f * static_cast<float>(i);
            p->position[1] = 0.0f;
            p->position[2] = 10.0f;
            p->sizeX = p->sizeY = 512;
            p->rotation = 0;
            for (float& c : p->colour) c = 1.0f;
            p->frame = 0;
            p->age = 0;
            p->lifetime = 60;
            ++allocated;
        }
        ParticlesRenderBegin();
        ParticlesSetViewMatrix(nullptr);
        ParticlesSetProjectionMatrix(nullptr);
        ParticlesSetFog(nullptr);
        ParticlesSetRenderLayerMask(2);
    }
    ~PdbScene() {
        ParticlesRenderEnd();
        ModuleParticles_c::Instance()->Shutdown();
        DrawReleaseBuffers();
        ModuleSinCos_c::Instance()->Shutdown();
        ModuleConsole_c::Instance()->Shutdown();
    }
    PdbScene(const PdbScene&) = delete;
    PdbScene& operator=(const PdbScene&) = delete;
    Effect_t* declaration = nullptr;
    Emitter_t* emitter = nullptr;
    std::int32_t allocated = 0;
};

constexpr std::int32_t kPdbQuads = 32768;
constexpr std::int32_t kPdbLightning = 8000;

// Draws the emitter of `count` particles of the kind once an iteration.
void PdbDrawLoop(benchmark::State& state, std::int32_t type, std::int32_t count) {
    render_bench::BenchDevice device;
    if (!device.ok) {
        state.SkipWithError("no device");
        return;
    }
    PdbScene scene(type, count);
    if (scene.allocated != count) {
        state.SkipWithError("particles not allocated");
        return;
    }
    for (auto _ : state) {
        ParticlesRenderEmitter(scene.emitter, 0xFFFFFFFFu);
        platform::d3d9null::call_log().clear();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_QuadsIntoTheRing(benchmark::State& state) {
    PdbDrawLoop(state, 0, kPdbQuads);
    state.SetBytesProcessed(state.iterations() * kPdbQuads * 4 * static_cast<std::int64_t>(sizeof(PdbVertex)));
}
BENCHMARK(BM_QuadsIntoTheRing)->Unit(benchmark::kMicrosecond);

// The floor: the same bytes copied, nothing computed.
void BM_QuadsMemcpy(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(kPdbQuads) * 4 * sizeof(PdbVertex);
    std::vector<PdbVertex> from(static_cast<std::size_t>(kPdbQuads) * 4, PdbVertex{1, 2, 3, 0xFFFFFFFFu, 0, 1});
    std::vector<PdbVertex> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPdbQuads);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_QuadsMemcpy)->Unit(benchmark::kMicrosecond);

void BM_LightningDraw(benchmark::State& state) { PdbDrawLoop(state, 3, kPdbLightning); }
BENCHMARK(BM_LightningDraw)->Unit(benchmark::kMicrosecond);

// The same vertex writes, two a particle across a ribbon of width 0.5,
// without walking, skipping or flushing ribbons.
void BM_LightningVerticesOnly(benchmark::State& state) {
    std::vector<float> positions(static_cast<std::size_t>(kPdbLightning) * 3);
    for (std::int32_t i = 0; i < kPdbLightning; ++i) {
        positions[3 * static_cast<std::size_t>(i)] = 0.001f * static_cast<float>(i);
        positions[3 * static_cast<std::size_t>(i) + 2] = 10.0f;
    }
    std::vector<PdbVertex> out(static_cast<std::size_t>(kPdbLightning) * 2);
    for (auto _ : state) {
        PdbVertex* v = out.data();
        for (std::int32_t i = 0; i < kPdbLightning; ++i) {
            const float* p = &positions[3 * static_cast<std::size_t>(i)];
            const float v1 = static_cast<float>(i & 1) + 1.0f;
            *v++ = PdbVertex{p[0] - 0.25f, p[1], p[2], 0xFFFFFFFFu, 0.0f, v1};
            *v++ = PdbVertex{p[0] + 0.25f, p[1], p[2], 0xFFFFFFFFu, 1.0f, v1};
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPdbLightning);
}
BENCHMARK(BM_LightningVerticesOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
