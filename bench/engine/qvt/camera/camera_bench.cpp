// One frame of the camera module (advance every camera and slot, compose the
// frame's matrices) with 64 cameras and 8 cross-fading slots, against 64
// plain GLM look-at matrices. Allocations during the frames are counted and
// reported: the frame path must not allocate.
#include "engine/qvt/camera/camera.h"
#include "engine/qvt/camera/camera_limits.h"
#include "engine/qvt/camera/camera_registry.h"

#include <benchmark/benchmark.h>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include "bench/alloc_count.h"



namespace {

void CameraBenchSetUp() {
    CameraResetAll();
    char name[16];
    const Vec4_t origin{0, 0, 0, 1};
    for (int i = 0; i < 64; ++i) {
        std::snprintf(name, sizeof name, "cam%02d", i);
        auto* camera = new Camera_c(name);
        camera->SetPosition({float(i), 5.0f, float(-i), 1.0f}, 0.0);
        // Every camera keeps fading, so each frame does the whole work.
        camera->SetPosition({float(i) + 100.0f, 50.0f, float(i), 1.0f}, 1e9);
        camera->SetDirection({1.0f, -0.3f, float(i % 7) - 3.0f, 1.0f}, 1e9);
        if (i % 4 == 0) camera->AddLimit(new CameraLimits_Sphere_c(&origin, 1.0f, 1000.0f));
        CameraAdd(camera);
    }
    for (int i = 0; i < kCameraSlotCount; ++i) {
        std::snprintf(name, sizeof name, "cam%02d", i * 8);
        *CameraGetSlot(i) = {CameraFind(name), 0.1f + 0.1f * i, 1e-9f};
    }
}

void BM_CameraFrame(benchmark::State& state) {
    CameraBenchSetUp();
    // Counted over frames of their own: the benchmark's loop may allocate
    // for its own bookkeeping.
    constexpr int kCountedFrames = 100;
    const std::uint64_t before = BenchAllocationCount().load();
    for (int i = 0; i < kCountedFrames; ++i) {
        CameraUpdate(1.0 / 60.0);
        benchmark::DoNotOptimize(CameraComposeFrame());
    }
    const std::uint64_t allocations = BenchAllocationCount().load() - before;
    for (auto _ : state) {
        CameraUpdate(1.0 / 60.0);
        benchmark::DoNotOptimize(CameraComposeFrame());
    }
    state.counters["allocations_per_frame"] = double(allocations) / kCountedFrames;
    if (allocations != 0) state.SkipWithError("the camera frame allocated");
    CameraResetAll();
}
BENCHMARK(BM_CameraFrame);

void BM_GlmLookAt64(benchmark::State& state) {
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i) {
            const glm::vec3 eye(float(i), 5.0f, float(-i));
            glm::mat4 m = glm::lookAtLH(eye, eye + glm::vec3(1.0f, -0.3f, float(i % 7) - 3.0f), glm::vec3(0, 1, 0));
            benchmark::DoNotOptimize(m);
        }
    }
}
BENCHMARK(BM_GlmLookAt64);

}  // namespace
