// The frames pass on the null device: update_all_frames over 5 frames of 200
// textured pictures each (input, timers, drawing in batches), against writing
// the same 1000 quads with DrawBegin / DrawTexCoord / DrawVertex3f directly;
// and the same pass over untextured pictures, which draws nothing and shows
// what the frame layer itself allocates. Allocations per iteration are
// counters (the null device's call log allocates for its own lines).
#include "bench/alloc_count.h"
#include "bench/engine/qvt/render/bench_device.h"
#include "bench/engine/qvt/render/bench_folder.h"
#include "engine/qvt/frames/frame_kinds.h"
#include "engine/qvt/frames/frames_module.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/texture_load.h"

#include "platform/dinput/input_feed.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times the frame layer's whole pass, its input half alone, and hand-written quads laid out on the
// same grid. A shared world starts the file, device, input, drawing and frames layers in that
// order, builds the frames and loads the texture; a run is skipped unless its ok is true.
// Allocations are counted as differences inside the timed loops, which keeps set-up out of the
// figures. The direct version borrows the world's texture and projection and never updates its
// frames.
constexpr int kFrames = 5;
constexpr int kPictures = 200;

// A data folder with one 8 x 8 texture, the device, the mouse, the frames
// module, and the frames of pictures.
class FramesBenchWorld {
public:
    // With textured false the pictures get no texture, but texture_ is still loaded at the end,
    // since ok requires it and RunDirectQuads draws with it. An empty folder path leaves early,
    // with ok false and texture_ null.
    explicit FramesBenchWorld(bool textured) {
        if (folder_.path().empty()) return;
        FileSetDataRoot(folder_.path().c_str());
        ModuleFile_c::Instance()->Initialize();
        device_ = std::make_unique<render_bench::BenchDevice>(800, 600);
        platform::InputFeed::instance().addMouse(u"Mouse", 3);
        ModuleInput_c::Instance()->Initialize();
        DrawCreateBuffers();
        ModuleFrames_c::get()->Initialize();
        for (int f = 0; f < kFrames; ++f) {
            auto frame = std::make_unique<Frame_c>(true);
            for (int i = 0; i < kPictures; ++i) {
                auto* p = new FramePicture_c;
                if (textured) p->set_texture("bench.tga");
                // Lays the pictures on a grid of 20 columns and 10 rows; i / 20 is an integer
                // division. Picture 37 is in column 17, row 1, at x = 0.85, y = 0.1. At 0.04 by
                // 0.08 it leaves a gap in its 0.05 by 0.1 cell, so none overlap.
                p->x = static_cast<float>(i % 20) / 20.0f;
                p->y = static_cast<float>(i / 20) / 10.0f;
                p->set_size(0.04f, 0.08f);
                frame->add_object(p, true);
            }
            frame->set_active(true);
            frames_.push_back(std::move(frame));
        }
        texture_ = RenderLoadTexture("bench.tga", platform::D3DPOOL_MANAGED);
        ok = device_->ok && texture_ != nullptr;
    }
    // Frames go first, while the modules are still up; left to member destruction, they would be
    // deleted after every Shutdown here. The texture is likewise released before the device, and
    // its null check covers a constructor that returned early. The feed is reset so that the mouse
    // does not stay in it for the next world.
    ~FramesBenchWorld() {
        frames_.clear();
        if (texture_ != nullptr) RenderReleaseObject(texture_);
        ModuleFrames_c::get()->Shutdown();
        DrawReleaseBuffers();
        ModuleInput_c::Instance()->Shutdown();
        device_.reset();
        ModuleFile_c::Instance()->Shutdown();
        platform::InputFeed::instance().reset();
    }
    RenderTextureObject_c* texture() const { return texture_; }
    bool ok = false;

private:
    render_bench::BenchFolder folder_{"frames_bench"};
    std::unique_ptr<render_bench::BenchDevice> device_;
    std::vector<std::unique_ptr<Frame_c>> frames_;
    RenderTextureObject_c* texture_ = nullptr;
};

void RunFramesPass(benchmark::State& state, bool textured) {
    FramesBenchWorld world(textured);
    if (!world.ok) return state.SkipWithError("no device or texture");
    update_all_frames(0.016);  // the skipped input passes
    // Drops the lines logged by set-up and the warm-up pass, which the first iteration would
    // otherwise count as its own.
    platform::d3d9null::call_log().clear();
    std::uint64_t allocations = 0, lines = 0;
    for (auto _ : state) {
        const std::uint64_t before = BenchAllocationCount().load();
        update_all_frames(0.016);
        // Read before the log is measured and cleared, so that only the pass lies between the two
        // readings.
        allocations += BenchAllocationCount().load() - before;
        lines += platform::d3d9null::call_log().size();
        platform::d3d9null::call_log().clear();
    }
    state.counters["allocations_per_pass"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    state.counters["device_log_lines_per_pass"] =
        benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames * kPictures);
}

void BM_UpdateAllFrames(benchmark::State& state) { RunFramesPass(state, true); }
BENCHMARK(BM_UpdateAllFrames);

void BM_UpdateAllFramesUntextured(benchmark::State& state) { RunFramesPass(state, false); }
BENCHMARK(BM_UpdateAllFramesUntextured);

// The input passes alone (no device call): what the frame layer allocates.
void BM_InputPasses(benchmark::State& state) {
    FramesBenchWorld world(true);
    if (!world.ok) return state.SkipWithError("no device or texture");
    // Gets the skipped input passes out of the way, as in RunFramesPass.
    update_all_frames(0.016);
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = BenchAllocationCount().load();
        // Walks the module's own chain of frames and calls process_input alone, without the
        // drawing that update_all_frames adds.
        for (Frame_c* f = first_frame(); f != nullptr; f = f->next_frame()) f->process_input(0.016);
        allocations += BenchAllocationCount().load() - before;
    }
    state.counters["allocations_per_pass"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames * kPictures);
}
BENCHMARK(BM_InputPasses);

// With `clear`, the depth clear the frames pass begins its drawing with
// (on the null device a fill of the whole depth buffer, most of the pass).
void RunDirectQuads(benchmark::State& state, bool clear) {
    FramesBenchWorld world(false);
    if (!world.ok) return state.SkipWithError("no device or texture");
    platform::d3d9null::call_log().clear();
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = BenchAllocationCount().load();
        // Stands outside the loop over frames: one clear per pass, not one per batch.
        if (clear) RenderClear(platform::D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        for (int f = 0; f < kFrames; ++f) {
            DrawBeginScene();
            DrawResetStates();
            // The projection is the frames module's own, so the quads can use the same coordinates
            // as the pictures.
            DrawSetTransform(platform::D3DTS_PROJECTION, &ModuleFrames_c::get()->projection());
            DrawSetTexture(world.texture());
            DrawBegin(platform::D3DPT_TRIANGLELIST);
            DrawSetColor(0xFFFFFFFFu);
            for (int i = 0; i < kPictures; ++i) {
                const float x0 = static_cast<float>(i % 20) / 20.0f, y0 = static_cast<float>(i / 20) / 10.0f;
                const float x1 = x0 + 0.04f, y1 = y0 + 0.08f;
                // Two triangles per quad, sharing the diagonal from (x0, y0) to (x1, y1). Each
                // texture coordinate is set ahead of the vertex it belongs to. Six vertices a quad
                // make 1200 per batch and 6000 per pass.
                DrawTexCoord(0, 0);
                DrawVertex3f(x0, y0, 0);
                DrawTexCoord(0, 1);
                DrawVertex3f(x0, y1, 0);
                DrawTexCoord(1, 1);
                DrawVertex3f(x1, y1, 0);
                DrawTexCoord(0, 0);
                DrawVertex3f(x0, y0, 0);
                DrawTexCoord(1, 1);
                DrawVertex3f(x1, y1, 0);
                DrawTexCoord(1, 0);
                DrawVertex3f(x1, y0, 0);
            }
            DrawEnd();
            DrawEndScene();
        }
        allocations += BenchAllocationCount().load() - before;
        platform::d3d9null::call_log().clear();
    }
    state.counters["allocations_per_pass"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames * kPictures);
}

void BM_DirectQuads(benchmark::State& state) { RunDirectQuads(state, false); }
BENCHMARK(BM_DirectQuads);

void BM_DirectQuadsWithDepthClear(benchmark::State& state) { RunDirectQuads(state, true); }
BENCHMARK(BM_DirectQuadsWithDepthClear);

}  // namespace
