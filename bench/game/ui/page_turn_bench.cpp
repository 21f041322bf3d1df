// The page turn's drawing on the OpenGL renderer (Mesa's llvmpipe without
// a window system): one start of a turn (the 1024 x 1024 page texture made
// once, the targets switched, the page background and 24 textured 64 x 64
// controls drawn moved into the page canvas and moved back, the targets and
// projection restored) against switching to that target, clearing it and
// switching back alone (aim: at most 3x). The plain pair counts the main
// thread's CPU (llvmpipe draws later on its own threads); the "Finished"
// pair waits for GL each time and counts the whole process's CPU, so the
// drawing and the clear llvmpipe makes are in both.
// Measured (Release, a shared 8-core machine at load 10-24, CPU of 3 runs):
// with the target read back after every draw 19.7 ms against 1.02 ms, 19x;
// with the drawn target kept in GL until its copy is read, 4.0 ms against
// 1.13 ms, 3.5x (wall 4.8 ms, 4.2x). Whole clears are now made in GL as
// well (no 4 MB memory fill, no upload before the first draw): the start
// 0.57-1.16 ms main thread against 0.041-0.046 ms for queueing the clear;
// finished, 2.13-2.50 ms against 0.37-0.40 ms process CPU (5.7x; wall
// 1.6-2.0 ms against 0.37-0.41 ms, 4.5x), where the clear in memory gave
// 5.2-6.7 ms against 2.4-2.8 ms in the same hour. What remains is llvmpipe
// shading the drawn pixels (its compiled fragment code is a quarter of the
// samples) and filling the cleared tiles. The device's call log is off
// while these measure. On the null device the same start measured 3.85 ms
// against 3.80 ms.
#include "bench/engine/gui/bench_texture.h"
#include "bench/engine/qvt/render/bench_device.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_space.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "game/ui/forms/page_turn.h"
#include "platform/d3d9_gl/gl_device.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kPageTurnControls = 24;

// The renderer for one benchmark: llvmpipe, then the device over it.
struct GlDevice {
    GlDevice() {
        std::string why;
        installed = platform::d3d9gl::Install(&why);
        if (installed) device = std::make_unique<render_bench::BenchDevice>(1024, 768);
    }
    ~GlDevice() {
        device.reset();
        if (installed) platform::d3d9gl::Uninstall();
    }
    GlDevice(const GlDevice&) = delete;
    GlDevice& operator=(const GlDevice&) = delete;
    bool ok() const { return device != nullptr && device->ok; }
    bool installed = false;
    std::unique_ptr<render_bench::BenchDevice> device;
};

// `finish`: every start waits until GL has drawn it.
void PageTurnStart(benchmark::State& state, bool finish) {
    GlDevice gl;
    if (!gl.ok()) return state.SkipWithError("no OpenGL device");
    DrawCreateBuffers();
    gui_set_virtual_resolution(1024, 768);
    gui_update_projection();
    {
        auto* texture = new GuiBenchTexture;
        gui_frame_c frame;
        std::vector<gui_frameobject_c*> arriving, empty_a, empty_b, empty_c;
        for (int i = 0; i < kPageTurnControls; ++i) {
            auto* p = new gui_picture_c(false);
            p->set_position(static_cast<float>(100 + i % 6 * 70), static_cast<float>(150 + i / 6 * 70));
            p->set_size(64, 64);
            auto piece = std::make_unique<gui_picture_piece_s>();
            piece->texture = texture;
            texture->addRef();
            piece->in_tex_size[0] = piece->in_tex_size[1] = 64;
            p->set_single_piece(std::move(piece));
            frame.add_object(p, true);
            arriving.push_back(p);
        }
        RenderReleaseObject(texture);
        page_turn_c turn(page_turn_style_s{"book_bg4.png", false});
        // The device's test log of its calls is no part of the drawing.
        platform::d3d9null::set_call_log(false);
        for (auto _ : state) {
            turn.start(1, &frame, nullptr, arriving, empty_a, empty_b, empty_c);
            if (finish) platform::d3d9gl::Finish();
            // Ready for the next start: the controls back, no turn running.
            state.PauseTiming();
            for (gui_frameobject_c* o : arriving) o->show();
            turn.set_direction(-1);
            state.ResumeTiming();
        }
        platform::d3d9null::set_call_log(true);
    }
    DrawReleaseBuffers();
}
void BM_PageTurnStart(benchmark::State& state) { PageTurnStart(state, false); }
BENCHMARK(BM_PageTurnStart);
void BM_PageTurnStartFinished(benchmark::State& state) { PageTurnStart(state, true); }
BENCHMARK(BM_PageTurnStartFinished)->MeasureProcessCPUTime();

void ClearPageTarget(benchmark::State& state, bool finish) {
    GlDevice gl;
    if (!gl.ok()) return state.SkipWithError("no OpenGL device");
    RenderTarget_c* target = RenderCreateTarget(1024, 1024, platform::D3DFMT_A8R8G8B8, false, false);
    platform::d3d9null::set_call_log(false);
    for (auto _ : state) {
        RenderTarget_c* colour = RenderGetColorTarget();
        RenderTarget_c* depth = RenderGetDepthTarget();
        RenderSetTargets(target, nullptr);
        RenderClear(platform::D3DCLEAR_TARGET, 0, 1.0f, 0);
        RenderSetTargets(colour, depth);
        if (finish) platform::d3d9gl::Finish();
    }
    platform::d3d9null::set_call_log(true);
    RenderReleaseObject(target);
}
void BM_ClearPageTarget(benchmark::State& state) { ClearPageTarget(state, false); }
BENCHMARK(BM_ClearPageTarget);
void BM_ClearPageTargetFinished(benchmark::State& state) { ClearPageTarget(state, true); }
BENCHMARK(BM_ClearPageTargetFinished)->MeasureProcessCPUTime();

}  // namespace
