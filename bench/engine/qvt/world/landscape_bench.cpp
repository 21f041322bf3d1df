// The landscape pass's processor side over 1,024 tiles (a 32 x 32 world of
// hills, 48 omni lights spread over it, one camera record listing every
// tile) on the null device with its call log and the FX call recording off,
// as in a running game, against a loop issuing the pass's draws alone: per
// tile the omni constants, the two fog states, the stream, the index buffer
// and the draw. What the pass adds is the light gathering, the culling, the
// level choice and the material binding. It may not allocate once warm.
// And the processor side of a whole world frame of the game (shadow map,
// glow, composition; the scene run's activation and frame end) over the
// same world against that landscape pass alone: the landscape is most of
// the frame's work, and the frame may not allocate after its first.
// Measured (-O2, CPU time on a loaded machine): the pass about 6.0 ms
// against 2.5 ms for its draws; the whole frame 11.4 ms against the pass's
// 8.6 ms in the same run.
#include "bench/alloc_count.h"
#include "bench/engine/qvt/render/bench_device.h"
#include "engine/hw3d/index_buffer.h"
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_init.h"
#include "engine/qvt/render/render_port.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/render_shaders.h"
#include "engine/qvt/render/screen.h"
#include "engine/qvt/scene/col_world.h"
#include "engine/qvt/scene/scene_light.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/world/devir_light.h"
#include "engine/qvt/world/devir_frame.h"
#include "engine/qvt/world/devir_module.h"
#include "engine/qvt/world/devir_world.h"
#include "engine/qvt/world/landscape_pass.h"
#include "engine/qvt/world/scene_run.h"
#include "engine/qvt/world/tile_geometry.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

constexpr std::int32_t kLandTiles = 32;

class LandscapeBenchWorld {
public:
    LandscapeBenchWorld() {
        device_ = std::make_unique<render_bench::BenchDevice>(1024, 768);
        // Shader profile 0: the pass that uploads its constants.
        RenderPort port = RenderGetPort();
        port.fxGetCurrentPass = [] { return 0; };
        RenderSetPort(port);
        FXInit();
        ScreenInit();
        ScreenCreateBuffers(SCREEN_GROUP_SHADOW | SCREEN_GROUP_GLOW | SCREEN_GROUP_DISTORTION);
        DevirGetModuleHooks() = DevirModuleHooks_t{};
        DevirGetModuleHooks().waterStart = [] {};
        if (!ModuleDevir_c::Instance()->Initialize()) return;
        world = new DevirWorld_c(kLandTiles, kLandTiles);
        DevirWorld_c::SetCurrent(world);
        world->ReleaseRef();
        std::int16_t* h = world->Heights();
        for (std::int32_t z = 0; z < world->HeightsDepth(); ++z)
            for (std::int32_t x = 0; x < world->HeightsWidth(); ++x)
                h[z * world->HeightsWidth() + x] =
                    static_cast<std::int16_t>(16.0 * (20.0 + 12.0 * std::sin(x * 0.05) * std::cos(z * 0.07)));
        world->ReplaceLandObjects();
        *DevirGetLightState() = DevirLightingKey_t{};
        for (int i = 0; i < 48; ++i) {
            auto* light = new SceneLight_c(Vec4_t{static_cast<float>(37 * i % 512), 40.0f,
                                                  static_cast<float>(71 * i % 512), 1.0f},
                                           24.0f + static_cast<float>(i % 5) * 8.0f);
            light->dayCycle = 0;
            world->AddObject(light);
        }
        const platform::D3DXVECTOR3 eye{256.0f, 900.0f, 256.0f}, at{256.0f, 0.0f, 256.0f}, up{0.0f, 0.0f, 1.0f};
        platform::D3DXMATRIX view, projection;
        platform::D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        platform::D3DXMatrixPerspectiveFovLH(&projection, 1.2f, 1.0f, 1.0f, 4000.0f);
        camera.SetMatrices(0, &projection, &view);
        DevirSetProjectionMatrix(projection);
        DevirSetViewMatrix(view);
        for (std::int32_t z = 0; z < kLandTiles; ++z)
            for (std::int32_t x = 0; x < kLandTiles; ++x) {
                SceneTile_c* t = world->LockTile(x, 0, z);
                world->UnlockTile(t, false);
                camera.tiles[camera.tileCount++] = t;
            }
        ok = device_->ok && DevirLandscapeMaterial() != nullptr;
    }
    ~LandscapeBenchWorld() {
        SceneRunReset();
        DevirWorld_c::SetCurrent(nullptr);
        if (ModuleDevir_c::Instance()->IsInitialized()) ModuleDevir_c::Instance()->Shutdown();
        DevirGetModuleHooks() = DevirModuleHooks_t{};
        ColClassRegistry().DeleteAll();
        FXShutdown();
        ScreenReleaseBuffers();
        device_.reset();
    }
    bool ok = false;
    DevirWorld_c* world = nullptr;
    SceneCameraInfo_t camera;

private:
    std::unique_ptr<render_bench::BenchDevice> device_;
};

void LandscapeBenchAllocations(benchmark::State& state, std::uint64_t before) {
    const std::uint64_t allocations = BenchAllocationCount().load() - before;
    state.counters["allocs/iter"] = benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    if (allocations != 0) state.SkipWithError("the pass allocated memory");
}

void BM_LandscapePass1024Tiles(benchmark::State& state) {
    LandscapeBenchWorld w;
    if (!w.ok) return state.SkipWithError("no device or landscape material");
    platform::d3d9null::set_call_log(false);
    FXSetCallRecording(false);
    DevirDrawLandscape(&w.camera, DevirLandscapeMaterial(), 0);
    const std::uint64_t before = BenchAllocationCount().load();
    for (auto _ : state) DevirDrawLandscape(&w.camera, DevirLandscapeMaterial(), 0);
    LandscapeBenchAllocations(state, before);
    platform::d3d9null::set_call_log(true);
}
BENCHMARK(BM_LandscapePass1024Tiles)->Unit(benchmark::kMicrosecond);

void BM_LandscapeSameDraws1024Tiles(benchmark::State& state) {
    LandscapeBenchWorld w;
    if (!w.ok) return state.SkipWithError("no device or landscape material");
    platform::d3d9null::set_call_log(false);
    DevirDrawLandscape(&w.camera, DevirLandscapeMaterial(), 0);  // builds every tile's geometry
    const float omni[27][4] = {};
    const std::uint64_t before = BenchAllocationCount().load();
    for (auto _ : state) {
        for (std::int32_t t = 0; t < w.camera.tileCount; ++t) {
            const SceneTile_c* tile = w.camera.tiles[t];
            const std::int32_t index = kLandTiles * tile->z + tile->x;
            TileGeometry_t* g = CustomIBArray_GetTile(index);
            if (g == nullptr || g->terrain == nullptr) continue;
            RenderSetVertexShaderConstantF(29, &omni[0][0], 27);
            RenderSetRenderState(platform::D3DRS_FOGENABLE, 1u);
            RenderSetRenderState(platform::D3DRS_FOGCOLOR, 0xFF808080u);
            bool strip = false;
            hw3d::IndexBuffer* indices = CustomIBArray_GetTileIB(index, 0, &strip);
            if (indices == nullptr || indices->elementSize() == 0) continue;
            hw3d::setIndexBuffer(indices);
            g->terrain->SetStreamSource(0, 0);
            const std::uint32_t n = indices->size() / indices->elementSize();
            DevirDrawTileGeometry(strip, g->firstVertex, strip ? n - 2 : n / 3);
        }
    }
    LandscapeBenchAllocations(state, before);
    platform::d3d9null::set_call_log(true);
}
BENCHMARK(BM_LandscapeSameDraws1024Tiles)->Unit(benchmark::kMicrosecond);

// One game frame's world calls, in the game's order, with the shadow map.
void LandscapeBenchFrame() {
    DevirBeginFrame();
    DevirRenderFrame(0x8000016, 0xFF204060u, nullptr, nullptr, nullptr);
    DevirAdvanceScene(0.016f, 1.0f);
    DevirUpdateObjectActivation();
    DevirEndFrame();
}

void BM_WholeWorldFrame1024Tiles(benchmark::State& state) {
    LandscapeBenchWorld w;
    if (!w.ok) return state.SkipWithError("no device or landscape material");
    platform::d3d9null::set_call_log(false);
    FXSetCallRecording(false);
    LandscapeBenchFrame();
    const std::uint64_t before = BenchAllocationCount().load();
    for (auto _ : state) LandscapeBenchFrame();
    LandscapeBenchAllocations(state, before);
    platform::d3d9null::set_call_log(true);
}
BENCHMARK(BM_WholeWorldFrame1024Tiles)->Unit(benchmark::kMicrosecond);

}  // namespace
