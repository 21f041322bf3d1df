// The per-frame update of 2,000 live scene effects, each with particles, a
// light and a mesh, through their object class, against the same number of
// bare SceneObject_c::SetTransform calls. The update must not allocate: the
// "allocs/frame" counter shows what one frame allocates.
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/particles/particle_effect.h"
#include "engine/qvt/particles/scenefx/scene_fx.h"
#include "engine/qvt/particles/scenefx/scene_particles.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/mesh_file.h"
#include "engine/qvt/scene/mesh_startup.h"
#include "engine/qvt/scene/scene_light.h"
#include "tests/engine/qvt/scene/heap_light_world.h"
#include "tools/cms/cms_tool.h"

#include "bench/alloc_count.h"

#include <benchmark/benchmark.h>

#include <cfloat>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Builds one scene of 2,000 effects on first use and keeps it for the process, then times a class
// update over them and, separately, transform writes on plain spotlit objects made in the same
// registry. SfxBench hands out the scene, whose setup is strictly ordered: mesh file, then
// modules, then classes, then world, then records, template and effects. A step that fails returns
// early and leaves ready false. Both timed loops read the allocation counter on either side of the
// measured work, so setup does not show in the count.
constexpr int kSfxBenchEffects = 2000;

// Two triangles in the plane z = -2, with x from -1 to 1 and y from 0 to 1, sharing corners 1 and
// 3. Face entries are vertex//normal, with no texture coordinates, and all name the single normal.
const char* const kSfxBenchQuad =
    "v -1 0 -2\nv 1 0 -2\nv 1 1 -2\nv -1 1 -2\n"
    "vn 0 0 -1\n"
    "f 1//1 2//1 3//1\nf 1//1 3//1 4//1\n";

// The world, the classes, the service, one particle declaration ("glow",
// emitting for ever) and one mesh, made once for the process.
struct SfxBenchScene {
    SfxBenchScene() {
        // The process id keeps two runs at the same time from writing the same quad.cms. The
        // trailing slash is needed because the file name is appended directly below.
        root = (std::filesystem::temp_directory_path() / ("scenefx_bench_" + std::to_string(::getpid()))).string() +
               "/";
        std::filesystem::create_directories(root);
        ConsoleResetTables();
        ModuleConsole_c::Instance()->Initialize();
        CmsForcePlainMaterialClass("k_diffuse");
        CmsOptions_t options;
        MeshFileBody_t body;
        MeshFileMemory_c data;
        std::string error;
        // The chain stops at the first failure, so nothing is written after a failed build, and
        // the return leaves ready false.
        if (!CmsBuildFromObj(kSfxBenchQuad, options, body, data, error) ||
            !CmsWriteFile(root + "quad.cms", kMeshFileVersion, body, data))
            return;
        // The template below names the mesh as plain "quad.cms", so the data root has to be the
        // folder just written.
        FileSetDataRoot(root.c_str());
        ModuleFile_c::Instance()->Initialize();
        MeshStartup();

        // Earlier classes are dropped first; the new ones then take the next free index in the
        // order they are made here.
        SceneClassRegistry().DeleteAll();
        new SceneObjectClass_Light_c(SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
        new SceneObjectClass_ParticleSystem_c(nullptr, SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
        SceneFxRegisterTemplateClass();
        SceneFx_InitService();
        SceneUpdateLightClassMasks();
        // Made current before any effect is created; First() later reads the class list of this
        // same world.
        world = new scene_test::HeapLightWorld;
        world->Setup(16, 1, 16);
        g_currentSceneWorld = world;

        ParticleFreeRecords();
        SceneParticlePoolCreate();
        glow.layer = 0x1;
        // The insert takes the address of glow, which is a member of a scene that is never
        // deleted, so that address holds for the whole process. The name must match the one the
        // template asks for below.
        ParticleInsertRecord("glow.ptc", &glow, Vec4_t{-1, 0, -1, 0}, Vec4_t{1, 2, 1, 0});
        SceneFxTemplate_t* t = SceneFx_NewTemplate("bench");
        t->particleRecord = ParticleAddRecord("glow.ptc");
        t->particleScale = 1.0f;
        t->hasLight = 1;
        t->lightColor[0] = 1.0f;
        // One stage lasts DBL_MAX and the others zero, so the light's envelopes do not run out
        // however many 1/60 steps the benchmark takes.
        for (AdsrEnvelope_t* env : {&t->lightRange, &t->lightBrightness}) {
            AdsrEnvelope_SetLevels(*env, 0.0f, 1.0f);
            AdsrEnvelope_SetTimes(*env, 0.0, 0.0, DBL_MAX, 0.0);
        }
        std::snprintf(t->meshPath, sizeof t->meshPath, "%s", "quad.cms");

        for (int i = 0; i < kSfxBenchEffects; ++i) {
            // A grid of 50 columns and 40 rows, two units apart. Effect 123 is in column 23 and
            // row 2, so x = 47 and z = 5; i / 50 has to stay an integer division.
            const Vec4_t at{static_cast<float>(i % 50) * 2.0f + 1.0f, 0.0f, static_cast<float>(i / 50) * 2.0f + 1.0f,
                            1.0f};
            SceneFx_c* fx = SceneFxNew("bench", 0.0, nullptr, false, at);
            if (fx == nullptr) return;
            fx->Update(0.0);  // started: particle system, light and mesh
            // An effect lacking one of its parts would make the update look cheaper than it is, so
            // a single one stops the setup.
            if (fx->particleSystem == nullptr || fx->GetLight() == nullptr || fx->mesh == nullptr) return;
        }
        cls = SceneClassRegistry().GetClass("qv_scenefx");
        ready = cls != nullptr;
    }
    // Needs cls, so call it only once ready is known to be true.
    SceneLink_t* First() const { return world->ClassListHead(cls->GetIndex()); }

    std::string root;
    Effect_t glow;
    scene_test::HeapLightWorld* world = nullptr;
    SceneObjectClass_c* cls = nullptr;
    bool ready = false;
};

// Built on the first call and never deleted, so repeated runs reuse it and no destructor runs at
// exit.
SfxBenchScene& SfxBench() {
    static auto* scene = new SfxBenchScene;
    return *scene;
}

void BM_SceneFxUpdate2000(benchmark::State& state) {
    SfxBenchScene& scene = SfxBench();
    if (!scene.ready) {
        state.SkipWithError("the effects could not be made");
        return;
    }
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = BenchAllocationCount().load();
        scene.cls->UpdateClass(1.0 / 60.0, scene.First());
        allocations += BenchAllocationCount().load() - before;
    }
    // Counted after timing to show whether the effects lasted; the item rate below assumes all
    // 2,000 did.
    int live = 0;
    for (SceneLink_t* link = scene.First(); link != nullptr; link = link->next) ++live;
    state.counters["live"] = live;
    // The test on the iteration count avoids a division by zero.
    state.counters["allocs/frame"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
    state.SetItemsProcessed(state.iterations() * kSfxBenchEffects);
}
BENCHMARK(BM_SceneFxUpdate2000);

void BM_BareSetTransform2000(benchmark::State& state) {
    SfxBench();  // the same registry and world as the effects' run
    // Static because the library may call this function several times while it settles the
    // iteration count, and the class should be registered once. The objects are made anew each
    // time.
    static auto* plain =
        new SceneSpotlitClass_c("sfx_bench_plain", SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
    std::vector<SceneObject_c*> objects;
    for (int i = 0; i < kSfxBenchEffects; ++i) objects.push_back(new SceneSpotlitObject_c(plain));
    D3DXMATRIX m;
    platform::D3DXMatrixTranslation(&m, 3.0f, 0.0f, 2.0f);
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = BenchAllocationCount().load();
        for (SceneObject_c* o : objects) {
            // One matrix serves all the objects and moves a little before each call: the first
            // object gets x of about 3.001, the second 3.002.
            m._41 += 0.001f;
            o->SetTransform(&m);
        }
        allocations += BenchAllocationCount().load() - before;
    }
    for (SceneObject_c* o : objects) o->ReleaseRef();
    state.counters["allocs/frame"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
    state.SetItemsProcessed(state.iterations() * kSfxBenchEffects);
}
BENCHMARK(BM_BareSetTransform2000);

}  // namespace
