// A video buffer's upload of a 640 x 480 frame (planes copied into the
// padded luma and chroma textures of the null device) against a memcpy of
// the same planes.
#include "engine/av/video_output.h"
#include "platform/d3d9/null_device.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// Times av::VideoBufferDx::upload of one picture against a plain copy of its three planes, both
// fed from an UploadPlanes. Its picture is built from the data pointers of y, cb and cr, so those
// vectors must stay declared before it and must not be resized afterwards. Both benchmarks report
// 640 * 480 + 2 * 320 * 240 = 460,800 bytes per iteration, so their rates compare directly.
struct UploadPlanes {
    std::vector<std::uint8_t> y = std::vector<std::uint8_t>(640 * 480, 100);
    std::vector<std::uint8_t> cb = std::vector<std::uint8_t>(320 * 240, 90);
    std::vector<std::uint8_t> cr = std::vector<std::uint8_t>(320 * 240, 160);
    av::TrackPicture picture{640, 480, 640, 320, 240, 320, y.data(), cb.data(), cr.data()};
};

void BM_VideoUpload640x480(benchmark::State& state) {
    platform::d3d9null::reset();
    av::VideoManagerDx* manager = av::VideoManagerDx::create();
    av::VideoBufferDx* buffer = manager->createBuffer(640, 480);
    UploadPlanes planes;
    for (auto _ : state) {
        if (buffer == nullptr || !buffer->upload(planes.picture)) state.SkipWithError("upload failed");
        // Clearing inside the loop keeps the device's log from growing with the number of
        // iterations.
        platform::d3d9null::call_log().clear();
    }
    manager->shutdown();
    state.SetBytesProcessed(state.iterations() * (640 * 480 + 2 * 320 * 240));
}
BENCHMARK(BM_VideoUpload640x480);

void BM_PlanesMemcpy640x480(benchmark::State& state) {
    UploadPlanes planes;
    std::vector<std::uint8_t> out(640 * 480 + 2 * 320 * 240);
    for (auto _ : state) {
        std::memcpy(out.data(), planes.y.data(), planes.y.size());
        std::memcpy(out.data() + planes.y.size(), planes.cb.data(), planes.cb.size());
        // cr starts at 307,200 + 76,800 = 384,000 and ends at 460,800, exactly the end of out.
        std::memcpy(out.data() + planes.y.size() + planes.cb.size(), planes.cr.data(), planes.cr.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}
BENCHMARK(BM_PlanesMemcpy640x480);

}  // namespace
