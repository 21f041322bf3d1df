// A frame of mesh drawing on the null device: 2000 instances of a textured
// cube submitted with MeshInstance_c::Draw, then the opaque, blended and
// highlight flushes, against a loop that issues the same indexed draws
// straight to the device. The difference is what queueing, sorting and
// binding add to the draws themselves.
#include "bench/alloc_count.h"
#include "bench/engine/qvt/render/bench_device.h"
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/data/extcon.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_draw.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/mesh_queue.h"
#include "engine/qvt/scene/mesh_startup.h"
#include "engine/servlib/maths/random.h"
#include "tools/cms/cms_tool.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kFlushBenchInstances = 2000;

// A cube of twelve triangles (36 indices) in one material.
const char* const kFlushBenchCube =
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
    "usemtl a\n"
    "f 1 2 3\nf 1 3 4\nf 5 6 7\nf 5 7 8\nf 1 2 6\nf 1 6 5\n"
    "f 2 3 7\nf 2 7 6\nf 3 4 8\nf 3 8 7\nf 4 1 5\nf 4 5 8\n";

// The device, the mesh system over a folder holding the cube, and 2000
// instances in front of the camera: every fourth fades (blended), every
// tenth is highlighted.
struct FlushBenchScene {
    FlushBenchScene() {
        std::string pattern = (std::filesystem::temp_directory_path() / "mesh_flush_bench_XXXXXX").string();
        root = mkdtemp(pattern.data()) != nullptr ? pattern + "/" : std::string();
        ConsoleResetTables();
        ModuleExtCon_c::ClearCommands();
        ModuleConsole_c::Instance()->Initialize();
        CmsRegisterMaterialClass("k_diffuse");
        CmsOptions_t options;
        MeshFileBody_t body;
        MeshFileMemory_c data;
        std::string error;
        ok = device.ok && CmsBuildFromObj(kFlushBenchCube, options, body, data, error) &&
             CmsWriteFile(root + "cube.cms", kMeshFileVersion, body, data);
        RenderModeRequest_t request = RenderGetModeRequest();
        request.meshInstancePoolSize = 4096;
        RenderSetModeRequest(&request);
        FileSetDataRoot(root.c_str());
        ModuleFile_c::Instance()->Initialize();
        MeshStartup();
        g_meshGlobalOpacity = 1.0f;
        FXSetCameraPosition(Vec4_t{0, 0, 0, 1});
        servlib::crt_random_c random;
        random.seed(11);
        for (int k = 0; ok && k < kFlushBenchInstances; ++k) {
            MeshInstance_c* instance = MeshInstance_c::Create("cube.cms", 0);
            if (instance == nullptr) {
                ok = false;
                break;
            }
            for (FXMaterial_c* m : instance->mesh->body.materials) m->SetTextureParam(0, &texture);
            D3DXMATRIX m;
            platform::D3DXMatrixTranslation(&m, float(random.next() % 40) - 20.0f, float(random.next() % 30) - 15.0f,
                                            5.0f + float(random.next() % 100));
            instance->SetTransform(&m, nullptr);
            if (k % 4 == 0) instance->SetAlpha(0.5f);
            if (k % 10 == 0) instance->highlightColour = 0x00FF8000u;
            instances.push_back(instance);
        }
        D3DXMATRIX view, projection, viewProj;
        platform::D3DXMatrixIdentity(&view);
        platform::D3DXMatrixPerspectiveFovLH(&projection, 1.2f, 1.33f, 1.0f, 200.0f);
        platform::D3DXMatrixMultiply(&viewProj, &view, &projection);
        volume.FromMatrix(&viewProj);
    }
    ~FlushBenchScene() {
        for (MeshInstance_c* i : instances) i->Release();
        MeshShutdown();
        MeshInstanceFreePools();
        ModuleFile_c::Instance()->Shutdown();
        ModuleConsole_c::Instance()->Shutdown();
        ModuleExtCon_c::ClearCommands();
        g_meshGlobalOpacity = 0.75f;
        std::filesystem::remove_all(root);
    }

    // One frame: submit every instance (highlighted ones once more for the
    // highlight queue), then the three flushes.
    void Frame() {
        MeshQueueBeginFrame(false);
        MeshQueueSetCullVolume(&volume, false, nullptr);
        for (std::size_t k = 0; k < instances.size(); ++k) {
            instances[k]->Draw(0, static_cast<std::int32_t>(k));
            if (instances[k]->highlightColour != 0) instances[k]->Draw(0x01000000u, 0);
        }
        MeshDrawBegin();
        MeshQueueFlushOpaque();
        MeshQueueFlushBlended(true);
        MeshQueueFlushHighlight(true);
        MeshDrawEnd();
    }

    render_bench::BenchDevice device;
    std::string root;
    bool ok = false;
    FXTexture_t texture{7, 0};
    std::vector<MeshInstance_c*> instances;
    Frustum_t volume;
};

void BM_MeshDrawAndFlush2000(benchmark::State& state) {
    FlushBenchScene scene;
    if (!scene.ok) return state.SkipWithError("no device or mesh");
    platform::d3d9null::call_log().clear();
    scene.Frame();
    const int draws = platform::d3d9null::count_calls("DrawIndexedPrimitive(");
    platform::d3d9null::call_log().clear();
    FXCallLog().clear();
    // The null device and the FX stand-ins record every call as a string;
    // a line longer than the short-string buffer is one allocation of
    // theirs. What is left is the drawing's own.
    std::uint64_t allocations = 0, recorded = 0;
    for (auto _ : state) {
        const std::uint64_t before = BenchAllocationCount().load();
        scene.Frame();
        allocations += BenchAllocationCount().load() - before;
        for (const std::vector<std::string>* log : {&platform::d3d9null::call_log(), &FXCallLog()})
            for (const std::string& line : *log) recorded += line.size() > 15;
        platform::d3d9null::call_log().clear();
        FXCallLog().clear();
    }
    const MeshQueueCounts_t n = MeshQueueGetCounts();
    state.counters["own_allocations_per_frame"] =
        (double(allocations) - double(recorded)) / double(state.iterations());
    if (allocations != recorded) state.SkipWithError("drawing and flushing allocated");
    state.counters["draws"] = draws;
    state.counters["opaque"] = n.opaque;
    state.counters["blended"] = n.blended;
    state.counters["highlight"] = n.highlight;
}
BENCHMARK(BM_MeshDrawAndFlush2000)->Unit(benchmark::kMicrosecond);

// The same number of indexed draws of the cube's buffers, issued in a loop.
void BM_MeshSameDrawsPlain2000(benchmark::State& state) {
    FlushBenchScene scene;
    if (!scene.ok) return state.SkipWithError("no device or mesh");
    platform::d3d9null::call_log().clear();
    scene.Frame();
    const int draws = platform::d3d9null::count_calls("DrawIndexedPrimitive(");
    platform::d3d9null::call_log().clear();
    FXCallLog().clear();
    platform::IDirect3DDevice9* device = g_pD3DDevice;
    for (auto _ : state) {
        for (int k = 0; k < draws; ++k) device->DrawIndexedPrimitive(platform::D3DPT_TRIANGLELIST, 0, 0, 8, 0, 12);
        platform::d3d9null::call_log().clear();
    }
    state.counters["draws"] = draws;
}
BENCHMARK(BM_MeshSameDrawsPlain2000)->Unit(benchmark::kMicrosecond);

}  // namespace
