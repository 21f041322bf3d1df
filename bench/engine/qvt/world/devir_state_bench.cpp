// The whole Devir state of a 32 x 32-tile world (262,144 height samples)
// written into memory against a plain copy of the height grid's bytes; a
// frame of screen fade and letterbox bars on the null device against the
// same immediate-draw calls issued directly.
#include "bench/engine/qvt/render/bench_device.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/scene/col_land.h"
#include "engine/qvt/scene/col_world.h"
#include "engine/qvt/scene/scene_object.h"
#include "engine/qvt/world/devir_serialize.h"
#include "engine/qvt/world/devir_world.h"
#include "engine/qvt/world/scene_run.h"
#include "engine/qvt/world/screen_overlays.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Measures two kinds of Devir work, each beside a bare equivalent: serializing the world state
// beside a memcpy of its heights, and the screen overlays beside the draws they amount to. The
// serializer is handed no world, so this class fills one and makes it the current one before the
// timing starts. The overlay pair needs no world, only a device with draw buffers, and keeps its
// fade and letterbox settings between calls, which is why they are reset before and after use.
class DevirStateBenchWorld {
public:
    DevirStateBenchWorld() {
        // Both registries are emptied before the new classes are made, so nothing left by an
        // earlier benchmark stays registered.
        SceneClassRegistry().DeleteAll();
        new DevirObjectClass_LandObject_c();
        ColClassRegistry().DeleteAll();
        new ColObjectClass_Land_c;
        world = new DevirWorld_c(32, 32);
        // The reference from new is given up right after this call, so from then on the world
        // lives by being the current one; SetCurrent(nullptr) in the destructor lets it go.
        DevirWorld_c::SetCurrent(world);
        world->ReleaseRef();
        // Heights run from 1 to 9000 and are never zero: sample 291 gives 1 + 9021 % 9000 = 22.
        for (std::int32_t i = 0; i < world->HeightsWidth() * world->HeightsDepth(); ++i)
            world->Heights()[i] = static_cast<std::int16_t>(1 + (i * 31) % 9000);
        world->ReplaceLandObjects();
    }
    ~DevirStateBenchWorld() {
        DevirWorld_c::SetCurrent(nullptr);
        SceneRunReset();
        SceneClassRegistry().DeleteAll();
        ColClassRegistry().DeleteAll();
    }
    DevirWorld_c* world = nullptr;
};

void BM_DevirSerializeCommon32x32(benchmark::State& state) {
    DevirStateBenchWorld w;
    // The progress lines go nowhere while measuring; the report after.
    std::fflush(stdout);
    // Keeps a second descriptor for the real standard output, so that it can be put back on
    // descriptor 1 after the loop.
    const int saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Each pass starts with an empty pointer table instead of the one filled by the pass
        // before.
        Serializer_c::ClearPointerTable();
        MemoryWriteable_c out(0x00010000);
        DevirSerializeCommon(out, false);
        bytes = out.Bytes().size();
        benchmark::DoNotOptimize(out.Bytes().data());
    }
    // Must come before the descriptor is put back, or progress text still in the stdio buffer
    // would end up in the report.
    std::fflush(stdout);
    if (saved >= 0) ::dup2(saved, 1);
    if (saved >= 0) ::close(saved);
    if (null >= 0) ::close(null);
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DevirSerializeCommon32x32)->Unit(benchmark::kMicrosecond);

void BM_DevirHeightGridCopy32x32(benchmark::State& state) {
    DevirStateBenchWorld w;
    // Two bytes a sample: 512 x 512 samples make 524,288 bytes.
    const std::size_t bytes = static_cast<std::size_t>(w.world->HeightsWidth()) * w.world->HeightsDepth() * 2;
    std::vector<std::uint8_t> out(bytes);
    for (auto _ : state) {
        std::memcpy(out.data(), w.world->Heights(), bytes);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DevirHeightGridCopy32x32)->Unit(benchmark::kMicrosecond);

// The device is a member, so it exists before the constructor body creates the draw buffers and is
// destroyed only after the destructor body has released them.
struct OverlayBenchDevice {
    OverlayBenchDevice() : device(640, 480) {
        DrawCreateBuffers();
        platform::d3d9null::set_call_log(false);
    }
    ~OverlayBenchDevice() {
        DevirResetScreenOverlays();
        DrawReleaseBuffers();
    }
    render_bench::BenchDevice device;
};

void BM_DevirFadeAndLetterboxFrame(benchmark::State& state) {
    OverlayBenchDevice d;
    if (!d.device.ok) return state.SkipWithError("no device");
    DevirResetScreenOverlays();
    // These settings match the direct version below: bars 0.1 high, and a black of half strength
    // between them.
    DevirSetLetterbox(0.1f, 0.0);
    DevirSetScreenFade(0xFF000000u, 0.5f, 0.0);
    for (auto _ : state) {
        DevirUpdateScreenFade(1.0 / 60.0);
        DevirDrawScreenFade();
    }
}
BENCHMARK(BM_DevirFadeAndLetterboxFrame)->Unit(benchmark::kMicrosecond);

// The same scene, states and eighteen vertices, called directly.
void BM_DevirFadeAndLetterboxDirect(benchmark::State& state) {
    OverlayBenchDevice d;
    if (!d.device.ok) return state.SkipWithError("no device");
    platform::D3DXMATRIX ortho;
    platform::D3DXMatrixOrthoLH(&ortho, 1.0f, 1.0f, 0.0f, 1.0f);
    // Two triangles each for the lower bar, the upper bar and the space between them. The
    // projection is one unit wide and high, so -0.5 to 0.5 covers the whole target.
    static const float kQuads[18][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, -0.4f}, {-0.5f, -0.4f}, {0.5f, -0.5f},
                                        {0.5f, -0.4f},  {-0.5f, 0.4f}, {0.5f, 0.4f},   {-0.5f, 0.5f},  {-0.5f, 0.5f},
                                        {0.5f, 0.4f},   {0.5f, 0.5f},  {-0.5f, -0.4f}, {0.5f, -0.4f},  {-0.5f, 0.4f},
                                        {-0.5f, 0.4f},  {0.5f, -0.4f}, {0.5f, 0.4f}};
    for (auto _ : state) {
        DrawBeginScene();
        DrawResetStates();
        DrawSetTransform(platform::D3DTS_PROJECTION, &ortho);
        RenderSetRenderState(platform::D3DRS_ZENABLE, 0);
        DrawSetCullMode(platform::D3DCULL_NONE);
        DrawSetAlphaFunc(platform::D3DCMP_ALWAYS);
        DrawBegin(platform::D3DPT_TRIANGLELIST);
        for (int i = 0; i < 18; ++i) {
            // The twelve bar vertices are opaque black; the six between them have alpha 0x7F,
            // which is 0.5 * 255 rounded down.
            DrawSetColor(i < 12 ? 0xFF000000u : 0x7F000000u);
            DrawVertex3f(kQuads[i][0], kQuads[i][1], 0.0f);
        }
        DrawEnd();
        RenderSetRenderState(platform::D3DRS_ZENABLE, 1);
        DrawEndScene();
    }
}
BENCHMARK(BM_DevirFadeAndLetterboxDirect)->Unit(benchmark::kMicrosecond);

}  // namespace
