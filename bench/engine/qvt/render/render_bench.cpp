// The render resources' hot paths on the null device: writing a static
// default-pool vertex buffer through its system copy against a plain copy of
// the same bytes, and binding a texture that is already bound against the
// device call the cache saves.
#include "bench/engine/qvt/render/bench_device.h"
#include "engine/hw3d/manager.h"
#include "engine/display/render_mode.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_resources.h"

#include "platform/d3d9/null_device.h"
#include "platform/window/backend.h"
#include "platform/window/input_view.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace platform;

namespace {

using Device = render_bench::BenchDevice;

// Times two pairs of loops, each putting a render resource beside the plain operation it wraps: a
// vertex buffer filled between Lock and Unlock beside a memcpy, and RenderTexture_c::SetTexture
// beside the device's own call. Each run that needs a device makes its own, checks ok, creates one
// resource and releases it before the device goes at the end of the function.
constexpr int kVertices = 1024;
constexpr int kStride = 32;

void BM_StaticVertexBufferWrite(benchmark::State& state) {
    Device device;
    if (!device.ok) return state.SkipWithError("no device");
    RenderVertexBuffer_c* vb = RenderCreateVertexBuffer(kVertices, kStride, 0, false, false);
    std::vector<std::uint8_t> source(kVertices * kStride, 7);
    for (auto _ : state) {
        // Locks the whole buffer; the source is kVertices * kStride = 32,768 bytes, exactly what
        // the buffer holds.
        void* p = vb->Lock(0, kVertices, 0);
        std::memcpy(p, source.data(), source.size());
        // Part of the timed work, because the write is not finished until the buffer is unlocked.
        vb->Unlock();
        benchmark::ClobberMemory();
        d3d9null::call_log().clear();
    }
    // Cast first, as 65,536 iterations of 32,768 bytes already reach 2^31.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kVertices * kStride);
    RenderReleaseObject(vb);
}
BENCHMARK(BM_StaticVertexBufferWrite);

void BM_PlainCopy(benchmark::State& state) {
    std::vector<std::uint8_t> source(kVertices * kStride, 7), target(kVertices * kStride);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kVertices * kStride);
}
BENCHMARK(BM_PlainCopy);

void BM_RebindUnchangedTexture(benchmark::State& state) {
    Device device;
    if (!device.ok) return state.SkipWithError("no device");
    RenderTexture_c* t = RenderCreateTexture(64, 64, D3DFMT_A8R8G8B8, nullptr, D3DPOOL_MANAGED, 0, 1);
    // Bound once before timing, so that even the first timed call finds the texture in place.
    t->SetTexture(0);
    for (auto _ : state) {
        t->SetTexture(0);
        benchmark::ClobberMemory();
    }
    RenderReleaseObject(t);
}
BENCHMARK(BM_RebindUnchangedTexture);

void BM_PlainSetTexture(benchmark::State& state) {
    Device device;
    if (!device.ok) return state.SkipWithError("no device");
    RenderTexture_c* t = RenderCreateTexture(64, 64, D3DFMT_A8R8G8B8, nullptr, D3DPOOL_MANAGED, 0, 1);
    for (auto _ : state) {
        // Calls the device directly with the underlying texture, passing by the wrapper's check,
        // so each iteration makes a real device call and the log has to be cleared.
        g_pD3DDevice->SetTexture(0, t->texture());
        benchmark::ClobberMemory();
        d3d9null::call_log().clear();
    }
    RenderReleaseObject(t);
}
BENCHMARK(BM_PlainSetTexture);

}  // namespace
