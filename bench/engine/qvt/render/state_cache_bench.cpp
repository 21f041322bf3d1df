// The state cache and the shader-constant cache on the null device: state
// sets that repeat (the cache answers) and that change (the device is
// called) against calling the device directly; 96 constant registers set
// and committed against a plain copy of their 1536 bytes.
#include "bench/engine/qvt/render/bench_device.h"
#include "engine/display/render_mode.h"
#include "engine/hw3d/manager.h"
#include "engine/hw3d/shaders_manager.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/state_cache.h"

#include "platform/d3d9/null_device.h"
#include "platform/window/backend.h"
#include "platform/window/input_view.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace platform;

namespace {

// A device whose state cache has been reset.
struct StateBenchDevice : render_bench::BenchDevice {
    // The base constructor has finished by now, so the reset follows the device's start, and each
    // benchmark begins without states remembered from an earlier device.
    StateBenchDevice() { GfxDeviceResetCache(); }
};

// Ten states set before every batch, as immediate drawing does.
void setBatchStates(std::uint32_t filter) {
    // Relies on the stage states being consecutive numbers: COLOROP is 1 and ALPHAARG2 is 6, so
    // the loop sets six, and the four calls below make ten.
    for (std::uint32_t t = D3DTSS_COLOROP; t <= D3DTSS_ALPHAARG2; ++t) GfxDevice_SetTextureStageState(0, t, 2);
    GfxDevice_SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    GfxDevice_SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    GfxDevice_SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    GfxDevice_SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
}

void BM_StateCacheRepeated(benchmark::State& state) {
    StateBenchDevice device;
    if (!device.ok) return state.SkipWithError("no device");
    // Sets the states once outside the timing, so every timed pass repeats values the cache
    // already holds.
    setBatchStates(D3DTEXF_LINEAR);
    for (auto _ : state) setBatchStates(D3DTEXF_LINEAR);
    // Clearing once is enough here, since repeated sets are answered by the cache and do not reach
    // the device.
    d3d9null::call_log().clear();
}
BENCHMARK(BM_StateCacheRepeated);

void BM_StateCacheChanging(benchmark::State& state) {
    StateBenchDevice device;
    if (!device.ok) return state.SkipWithError("no device");
    std::uint32_t filter = 0;
    for (auto _ : state) {
        // Seven sets an iteration, six stage states and one sampler state, all given the same
        // number.
        for (std::uint32_t t = D3DTSS_COLOROP; t <= D3DTSS_ALPHAARG2; ++t)
            GfxDevice_SetTextureStageState(0, t, filter);
        GfxDevice_SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
        // Flips between 0 and 1, so each set differs from the one an iteration earlier and the
        // cache cannot answer it.
        filter ^= 1;
        d3d9null::call_log().clear();
    }
}
BENCHMARK(BM_StateCacheChanging);

void BM_DeviceStatesDirect(benchmark::State& state) {
    StateBenchDevice device;
    if (!device.ok) return state.SkipWithError("no device");
    for (auto _ : state) {
        // The same seven states as in the changing run, but sent straight to the device. The
        // values never change, yet each call still arrives, because the cache is not asked.
        for (DWORD t = D3DTSS_COLOROP; t <= D3DTSS_ALPHAARG2; ++t) g_pD3DDevice->SetTextureStageState(0, t, 2);
        g_pD3DDevice->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        d3d9null::call_log().clear();
    }
}
BENCHMARK(BM_DeviceStatesDirect);

constexpr int kConstantRegisters = 96;

void BM_ConstantsSetAndCommit(benchmark::State& state) {
    StateBenchDevice device;
    if (!device.ok) return state.SkipWithError("no device");
    // Fetched once, after the device is up, so the lookup is not timed.
    hw3d2::ShadersManager* cache = hw3d2::ShadersManager::instance();
    std::vector<hw3d2::float4> values(kConstantRegisters, hw3d2::float4{1, 2, 3, 4});
    for (auto _ : state) {
        // Writes registers 0 to 95 from the values array, which must hold at least that many
        // entries.
        cache->setRegisters(0, 0, values.data(), kConstantRegisters);
        // Timed together with the set, so the result covers both storing the constants and handing
        // them on.
        cache->commit();
        d3d9null::call_log().clear();
    }
    // A register is four floats of four bytes, so 96 registers make 1,536 bytes an iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kConstantRegisters * 16);
}
BENCHMARK(BM_ConstantsSetAndCommit);

void BM_ConstantsPlainCopy(benchmark::State& state) {
    std::vector<hw3d2::float4> source(kConstantRegisters, hw3d2::float4{1, 2, 3, 4}), target(kConstantRegisters);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), kConstantRegisters * sizeof(hw3d2::float4));
        // Without this the compiler could see that target is never read and remove the copy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kConstantRegisters * 16);
}
BENCHMARK(BM_ConstantsPlainCopy);

}  // namespace
