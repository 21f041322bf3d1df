// The particle step: one step of 32,768 live particles with four update
// modifiers against a plain loop adding velocity to position over the same
// records; spawning a full group of 32 against clearing its records.
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/sine_table.h"
#include "engine/qvt/particles/particle_step.h"
#include "engine/qvt/particles/perlin.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <cstdlib>
#include <cstring>

namespace {

void PbStop() {
    ModuleParticles_c::Instance()->Shutdown();
    ModulePerlin_c::Instance()->Shutdown();
    ModuleSinCos_c::Instance()->Shutdown();
    ModuleConsole_c::Instance()->Shutdown();
}

struct PbModules {
    PbModules() {
        g_r_picmip = 0;  // 32,768 particles
        ModuleConsole_c::Instance()->Initialize();
        ModuleSinCos_c::Instance()->Initialize();
        ModulePerlin_c::Instance()->Initialize();
        ModuleParticles_c::Instance()->Initialize();
        // Registered after the singletons were made, so it runs before they are destroyed.
        std::atexit(&PbStop);
    }
};

Update_t PbRecord(std::int32_t id, std::initializer_list<float> words) {
    Update_t u;
    u.typeId = id;
    int i = 0;
    for (float w : words) u.words[i++] = std::bit_cast<std::uint32_t>(w);
    return u;
}

// A declaration of four update modifiers: speed limit, colour speed, size
// speed and rotation speed, all inside their windows for a long life.
Effect_t* PbDeclaration(const char* name) {
    static PbModules modules;
    if (Effect_t* d = ParticleDeclaration_Find(name)) return d;
    Effect_t* d = ParticleDeclaration_New();
    std::strcpy(d->name, name);
    ParticleDeclaration_Register(d);
    d->updateModifiers[0] = PbRecord(21, {-1, -1, -1, 1, 1, 1});
    d->updateModifiers[1] = PbRecord(26, {0, 0, 0, -0.0001f, 0, 30000});
    d->updateModifiers[2] = PbRecord(23, {0.0001f, 0, 30000});
    d->updateModifiers[3] = PbRecord(25, {0.01f, 0, 30000});
    d->updateModifierCount = 4;
    return d;
}

void PbFill(Emitter_t* e, Effect_t* d) {
    while (Particle_t* p = ParticleSpawn(e, d)) {
        p->lifetime = 30000;
        p->velocity[1] = 0.01f;
    }
}

void BM_StepWithFourModifiers(benchmark::State& state) {
    Effect_t* d = PbDeclaration("bench_step");
    Emitter_t* e = Emitter_t::Create();
    ParticleEffect_SetDeclaration(e, d);
    PbFill(e, d);
    for (auto _ : state) {
        EmitterStepParticles(0.0, e);
        // Keep ages inside the windows whatever the iteration count.
        if (g_particleManager->particles[0].age > 20000)
            for (std::int32_t i = 0; i < g_particleManager->maxParticles; ++i) g_particleManager->particles[i].age = 0;
    }
    state.SetItemsProcessed(state.iterations() * e->particleCount);
    ParticleEffect_Stop(e, true);
}
BENCHMARK(BM_StepWithFourModifiers);

void BM_PlainVelocityLoop(benchmark::State& state) {
    Effect_t* d = PbDeclaration("bench_step");
    Emitter_t* e = Emitter_t::Create();
    ParticleEffect_SetDeclaration(e, d);
    PbFill(e, d);
    Particle_t* table = g_particleManager->particles;
    const std::int32_t n = g_particleManager->maxParticles;
    for (auto _ : state) {
        for (std::int32_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) table[i].position[c] += table[i].velocity[c];
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
    ParticleEffect_Stop(e, true);
}
BENCHMARK(BM_PlainVelocityLoop);

void BM_SpawnAFullGroup(benchmark::State& state) {
    Effect_t* d = PbDeclaration("bench_spawn");
    Emitter_t* e = Emitter_t::Create();
    ParticleEffect_SetDeclaration(e, d);
    for (auto _ : state) {
        for (int i = 0; i < 32; ++i) benchmark::DoNotOptimize(ParticleSpawn(e, d));
        state.PauseTiming();
        ParticleEffect_ReleaseGroups(e, true);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 32);
    ParticleEffect_Stop(e, true);
}
BENCHMARK(BM_SpawnAFullGroup);

void BM_ClearAGroupsRecords(benchmark::State& state) {
    PbDeclaration("bench_spawn");
    Particle_t* table = g_particleManager->particles;
    for (auto _ : state) {
        std::memset(static_cast<void*>(table), 0, 32 * sizeof(Particle_t));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 32);
}
BENCHMARK(BM_ClearAGroupsRecords);

}  // namespace
