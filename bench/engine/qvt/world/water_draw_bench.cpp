// The shore-wave build on a 16 x 16-tile hilly world crossing the water level
// against a loop visiting the same triangles and counting the crossings; the
// water pass's processor side over 256 kind tiles on the null device (its
// call log and the FX call recording off, as in a running game) against a
// loop of the same draws. The pass may not allocate once warm.
#include "bench/alloc_count.h"
#include "bench/engine/qvt/render/bench_device.h"
#include "bench/engine/qvt/render/bench_folder.h"
#include "engine/hw3d/buffers.h"
#include "engine/hw3d/index_buffer.h"
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_acquire.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/render_shaders.h"
#include "engine/qvt/render/screen.h"
#include "engine/qvt/render/state_cache.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/scene/scene_object.h"
#include "engine/qvt/world/devir_world.h"
#include "engine/qvt/world/tile_geometry.h"
#include "engine/qvt/world/water.h"
#include "engine/qvt/world/water_draw.h"
#include "engine/qvt/world/water_shore.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr float kWaterBenchLevel = 100.0f;

// Data folder with one texture, the device, the tile buffers, the water and
// a 16 x 16 world of hills around the level, every tile of one kind.
class WaterBenchWorld {
public:
    WaterBenchWorld() {
        if (folder_.path().empty()) return;
        FileSetDataRoot(folder_.path().c_str());
        ModuleFile_c::Instance()->Initialize();
        // The pass's processor side does not depend on the mode's size; the
        // frame copy it asks for is the card's work, which the stand-in device
        // does texel by texel on the processor: a small mode keeps that copy
        // from swamping the figure.
        device_ = std::make_unique<render_bench::BenchDevice>(128, 96);
        ScreenInit();
        ScreenCreateBuffers(SCREEN_GROUP_FRONT_COPY);
        SceneClassRegistry().DeleteAll();
        new DevirObjectClass_LandObject_c();
        CustomIBArray_Init();
        world = new DevirWorld_c(16, 16);
        DevirWorld_c::SetCurrent(world);
        world->ReleaseRef();
        std::int16_t* h = world->Heights();
        for (std::int32_t z = 0; z < world->HeightsDepth(); ++z)
            for (std::int32_t x = 0; x < world->HeightsWidth(); ++x)
                h[z * world->HeightsWidth() + x] = static_cast<std::int16_t>(
                    16.0 * (kWaterBenchLevel - 1.0 + 6.0 * std::sin(x * 0.21) * std::cos(z * 0.17)));
        world->ReplaceLandObjects();
        WaterInit();
        WaterAppInit();
        WaterParams_t p;
        p.fWaterLevel = kWaterBenchLevel;
        WaterCopyName(p.sMapCube, "bench.tga");
        WaterCopyName(p.sMapBump, "bench.tga");
        for (auto& foam : p.sMapFoam) WaterCopyName(foam, "bench.tga");
        WaterSetParams(&p, true, false);
        const std::int32_t kind = WaterAddKind(&p);
        for (std::int32_t t = 0; t < 256; ++t) WaterSetTileKind(t, kind);
        WaterSetSceneDrawn(true);
        const platform::D3DXVECTOR3 eye{128.0f, 400.0f, 128.0f}, at{128.0f, 0.0f, 128.0f}, up{0.0f, 0.0f, 1.0f};
        platform::D3DXMATRIX view, projection;
        platform::D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        platform::D3DXMatrixPerspectiveFovLH(&projection, 1.2f, 1.0f, 1.0f, 2000.0f);
        camera.SetMatrices(0, &projection, &view);
        for (std::int32_t z = 0; z < 16; ++z)
            for (std::int32_t x = 0; x < 16; ++x) {
                SceneTile_c* t = world->LockTile(x, 0, z);
                world->UnlockTile(t, false);
                camera.tiles[camera.tileCount++] = t;
            }
        ok = device_->ok && WaterIsReady();
    }
    ~WaterBenchWorld() {
        WaterAppShutdown();
        DevirWorld_c::SetCurrent(nullptr);
        WaterShutdown();
        CustomIBArray_Shutdown();
        SceneClassRegistry().DeleteAll();
        ScreenReleaseBuffers();
        ScreenCreateBuffers(0);
        ScreenReleaseBuffers();
        device_.reset();
        ModuleFile_c::Instance()->Shutdown();
    }
    bool ok = false;
    DevirWorld_c* world = nullptr;
    SceneCameraInfo_t camera;

private:
    render_bench::BenchFolder folder_{"water_bench"};
    std::unique_ptr<render_bench::BenchDevice> device_;
};

void WaterBenchAllocations(benchmark::State& state, std::uint64_t before) {
    state.counters["allocs/iter"] = benchmark::Counter(static_cast<double>(BenchAllocationCount().load() - before),
                                                       benchmark::Counter::kAvgIterations);
}

void BM_WaterBuildShoreWaves(benchmark::State& state) {
    WaterBenchWorld w;
    if (!w.ok) return state.SkipWithError("no device or texture");
    for (auto _ : state) {
        WaterBuildShoreWaves(kWaterBenchLevel);
        benchmark::DoNotOptimize(WaterShoreLayerVertices());
    }
    state.counters["segments"] = static_cast<double>(WaterShoreLayerVertices() / 6);
}
BENCHMARK(BM_WaterBuildShoreWaves)->Unit(benchmark::kMicrosecond);

// The same triangles of every tile, their crossings counted.
void BM_WaterCountCrossings(benchmark::State& state) {
    WaterBenchWorld w;
    if (!w.ok) return state.SkipWithError("no device or texture");
    const std::int16_t* h = w.world->Heights();
    const std::int32_t width = w.world->HeightsWidth(), depth = w.world->HeightsDepth();
    const auto at = [&](std::int32_t x, std::int32_t z) {
        return h[std::min(z, depth - 1) * width + std::min(x, width - 1)] * 0.0625f;
    };
    for (auto _ : state) {
        std::int32_t crossings = 0;
        for (std::int32_t tz = 15; tz >= 0; --tz)
            for (std::int32_t tx = 15; tx >= 0; --tx)
                for (std::int32_t r = 0; r < 16; ++r)
                    for (std::int32_t c = 0; c < 16; ++c) {
                        const std::int32_t x = 16 * tx + c, z = 16 * tz + r;
                        const float a = at(x, z), b = at(x + 1, z), e = at(x + 1, z + 1), d = at(x, z + 1);
                        const auto cross = [](float p, float q, float s) {
                            const float L = kWaterBenchLevel;
                            return (p > L || q > L || s > L) && (p < L || q < L || s < L);
                        };
                        crossings += cross(a, b, e) + cross(a, d, e);
                    }
        benchmark::DoNotOptimize(crossings);
    }
}
BENCHMARK(BM_WaterCountCrossings)->Unit(benchmark::kMicrosecond);

// Argument 1: with the FX call recording the tests switch on (every bind
// formats and keeps a line), for comparison with a running game's pass.
void BM_WaterPass256Tiles(benchmark::State& state) {
    WaterBenchWorld w;
    if (!w.ok) return state.SkipWithError("no device or texture");
    platform::d3d9null::set_call_log(false);
    FXSetCallRecording(state.range(0) != 0);
    // The whole pass runs (tiles, foam, swash) or the figure means nothing.
    ScreenClearFrontCopyMade();
    if (!WaterPass().draw(&w.camera, nullptr, nullptr)) return state.SkipWithError("the pass stopped early");
    const std::uint64_t before = BenchAllocationCount().load();
    for (auto _ : state) {
        ScreenClearFrontCopyMade();
        benchmark::DoNotOptimize(WaterPass().draw(&w.camera, nullptr, nullptr));
    }
    WaterBenchAllocations(state, before);
    state.counters["tiles"] = static_cast<double>(WaterPass().drawList.size());
    // One more pass with the draw log: the tile and foam draws it made.
    WaterDrawLogClear();
    WaterDrawLogEnable(true);
    ScreenClearFrontCopyMade();
    WaterPass().draw(&w.camera, nullptr, nullptr);
    WaterDrawLogEnable(false);
    double tileDraws = 0, foamDraws = 0;
    for (const WaterDrawLogEntry_t& e : WaterDrawLog()) (e.pass < 2 ? tileDraws : foamDraws) += 1;
    WaterDrawLogClear();
    state.counters["tile draws"] = tileDraws;
    state.counters["foam draws"] = foamDraws;
    FXSetCallRecording(false);
    FXCallLog().clear();
    platform::d3d9null::set_call_log(true);
}
BENCHMARK(BM_WaterPass256Tiles)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The pass's draws alone, as the pass issues them with one kind on every
// tile: per pass its vertex program and the five constant registers once,
// then per tile the index buffer, the stream and the draw; then per foam
// layer and shore tile five registers and the strip.
void BM_WaterSameDraws(benchmark::State& state) {
    WaterBenchWorld w;
    if (!w.ok) return state.SkipWithError("no device or texture");
    platform::d3d9null::set_call_log(false);
    ScreenClearFrontCopyMade();
    if (!WaterPass().draw(&w.camera, nullptr, nullptr)) return state.SkipWithError("the pass stopped early");
    const float constants[5][4] = {};
    const std::vector<std::int32_t>& starts = WaterShoreWaveStarts();
    const std::vector<std::int32_t>& counts = WaterShoreWaveCounts();
    const std::int32_t layerVertices = WaterShoreLayerVertices();
    const std::uint64_t before = BenchAllocationCount().load();
    for (auto _ : state) {
        RenderBeginScene();
        RenderSetVertexFormat(static_cast<std::int32_t>(kTileVertexFormat));
        for (int pass = 0; pass < 2; ++pass) {
            RenderSetBuiltinVertexShader(pass == 0 ? 6 : 3);
            RenderSetVertexShaderConstantF(1, &constants[0][0], 5);
            for (const WaterDrawRecord_t& r : WaterPass().drawList) {
                TileGeometry_t* g = CustomIBArray_GetTile(r.tile);
                if (g == nullptr) continue;
                hw3d::IndexBuffer* indices = CustomIBArray_GetGridIB(r.levelOfDetail, r.tile, true);
                hw3d::setIndexBuffer(indices);
                g->terrain->SetStreamSource(0, 0);
                const std::uint32_t n = indices->size() / indices->elementSize();
                RenderDrawIndexedPrimitive(platform::D3DPT_TRIANGLESTRIP, static_cast<std::int32_t>(g->firstVertex), 0,
                                           kTileVertexCount, 0, n - 2);
            }
        }
        hw3d::setIndexBuffer(WaterShoreIndexBuffer());
        WaterShoreVertexBuffer()->SetStreamSource(0, 0);
        RenderSetBuiltinVertexShader(14);
        RenderSetVertexFormat(16);
        for (std::int32_t layer = 0; layer < 3; ++layer)
            for (const WaterDrawRecord_t& r : WaterPass().drawList) {
                const auto t = static_cast<std::size_t>(r.tile);
                if (t >= counts.size() || counts[t] <= 0) continue;
                RenderSetVertexShaderConstantF(6, &constants[0][0], 5);
                const std::int32_t primitives = (8 * counts[t]) / 6 - 3;
                if (primitives > 0)
                    RenderDrawIndexedPrimitive(platform::D3DPT_TRIANGLESTRIP, layer * layerVertices + starts[t], 0,
                                               static_cast<std::uint32_t>(counts[t]), 0,
                                               static_cast<std::uint32_t>(primitives));
            }
        RenderEndScene();
    }
    WaterBenchAllocations(state, before);
    platform::d3d9null::set_call_log(true);
}
BENCHMARK(BM_WaterSameDraws)->Unit(benchmark::kMicrosecond);

}  // namespace
