// The floating objects' hot paths: one frame's placing of 500 info captions
// and life bars (under a still and under a moving camera) against 500 bare
// row-vector x matrix projections (the arithmetic every placement does); painting a 128 x 8 life bar against
// copying the same canvas rows with memcpy; putting a 10-piece image
// together from a DXT5 page (the piece checks and offsets included)
// against decoding the same rectangles with decode_dxt_rect.
//
// Moving camera, 500 objects (Release g++, CPU time, medians of seven
// interleaved runs against the binary before the packed anchors, load
// around 20 on eight cores): 3,946 ns = 3.95x a bare projection (~1,000 ns)
// before, 3,109 ns = 2.90x with the anchors packed four to a block, the
// 48-byte slots and both coordinates rounded in one vector; still camera
// 1,221 -> 1,061 ns.
#include "bench/engine/qvt/render/bench_device.h"
#include "engine/gui/floating_frameobject.h"
#include "engine/gui/gui_space.h"
#include "engine/gui/gui_texture.h"
#include "engine/gui/gui_texture_manager.h"
#include "engine/servlib/image/bitmap.h"
#include "engine/servlib/storage/blockpar.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kFloatingBenchObjects = 500;

struct FloatingBenchCamera {
    float m[48] = {};
    FloatingBenchCamera() {
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 4; ++i) m[k * 16 + i * 5] = 1.0f;
        m[14] = 5.0f;
        m[32 + 11] = 1.0f;  // perspective: w' = z
        m[32 + 15] = 0.0f;
    }
};

// A still camera (state.range(0) 0): the objects that only place
// themselves are passed by; a camera that moves every frame (1): every
// object projects and moves (its pictures follow when it draws).
void BM_FloatingPlace(benchmark::State& state) {
    gui_set_virtual_resolution(1024, 768);
    const bool moving = state.range(0) != 0;
    gui_frame_c frame;
    servlib::block_par_c bar;
    bar.add_par(u"bg_width", u"24");
    bar.add_par(u"bg_height", u"8");
    std::vector<servlib::hook_s> hooks(kFloatingBenchObjects);
    for (int i = 0; i < kFloatingBenchObjects; ++i) {
        frame.add_named_ffo(hooks[static_cast<std::size_t>(i)], i % 2 == 0 ? FFO_PROGRESSBAR : 1, u"ffo", &bar);
        const float at[4] = {static_cast<float>(i % 20) * 0.1f - 1.0f, static_cast<float>(i / 20) * 0.08f - 1.0f,
                             static_cast<float>(i % 7), 1.0f};
        hooks[static_cast<std::size_t>(i)].get<gui_floating_frameobject_c>()->set_world_position(at);
    }
    FloatingBenchCamera cam;
    float shift = 0.0f;
    for (auto _ : state) {
        if (moving) {
            shift = shift > 0.5f ? 0.0f : shift + 0.01f;
            cam.m[12] = shift;
        }
        frame.update_gui_objects(0.016, cam.m);
    }
    state.SetItemsProcessed(state.iterations() * kFloatingBenchObjects);
}
BENCHMARK(BM_FloatingPlace)->Arg(0)->Arg(1);

void BM_BareProjection(benchmark::State& state) {
    std::vector<float> anchors(kFloatingBenchObjects * 4);
    for (int i = 0; i < kFloatingBenchObjects; ++i) {
        anchors[static_cast<std::size_t>(i) * 4] = static_cast<float>(i % 20) * 0.1f - 1.0f;
        anchors[static_cast<std::size_t>(i) * 4 + 1] = static_cast<float>(i / 20) * 0.08f - 1.0f;
        anchors[static_cast<std::size_t>(i) * 4 + 2] = static_cast<float>(i % 7);
        anchors[static_cast<std::size_t>(i) * 4 + 3] = 1.0f;
    }
    const FloatingBenchCamera cam;
    std::vector<float> out(kFloatingBenchObjects * 2);
    for (auto _ : state) {
        for (int i = 0; i < kFloatingBenchObjects; ++i) {
            const float* a = &anchors[static_cast<std::size_t>(i) * 4];
            float v[4], p[4];
            for (int j = 0; j < 4; ++j) v[j] = a[0] * cam.m[j] + a[1] * cam.m[4 + j] + a[2] * cam.m[8 + j] + cam.m[12 + j];
            for (int j = 0; j < 4; ++j)
                p[j] = v[0] * cam.m[32 + j] + v[1] * cam.m[36 + j] + v[2] * cam.m[40 + j] + v[3] * cam.m[44 + j];
            out[static_cast<std::size_t>(i) * 2] = (p[0] / p[3] + 1.0f) * 512.0f;
            out[static_cast<std::size_t>(i) * 2 + 1] = (1.0f - (p[1] / p[3] + 1.0f) * 0.5f) * 768.0f;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFloatingBenchObjects);
}
BENCHMARK(BM_BareProjection);

void BM_BarSetValue(benchmark::State& state) {
    render_bench::BenchDevice device;
    platform::d3d9null::set_call_log(false);
    servlib::block_par_c config;
    config.add_par(u"width", u"128");
    config.add_par(u"height", u"8");
    gui_frame_c frame;
    gui_ffo_progressbar_c bar(FFO_PROGRESSBAR, &frame, &config);
    float value = 0.0f;
    for (auto _ : state) {
        bar.set_value(value);
        value = value >= 1.0f ? 0.0f : value + 0.01f;
    }
    platform::d3d9null::set_call_log(true);
}
BENCHMARK(BM_BarSetValue);

void BM_CanvasRowsMemcpy(benchmark::State& state) {
    std::vector<std::uint32_t> source(128 * 8, 0xFF204080u), canvas(128 * 8);
    for (auto _ : state) {
        for (int row = 0; row < 8; ++row)
            std::memcpy(&canvas[static_cast<std::size_t>(row) * 128], &source[static_cast<std::size_t>(row) * 128], 128 * 4);
        benchmark::DoNotOptimize(canvas.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CanvasRowsMemcpy);

// A 160 x 16 DXT5 page holding ten 16 x 16 pieces, put side by side into a
// 160 x 16 image in the opposite order.
struct FloatingBenchDxtPage {
    std::vector<std::uint8_t> blocks = std::vector<std::uint8_t>(40 * 4 * 16);
    std::vector<gui_picture_piece_s> pieces = std::vector<gui_picture_piece_s>(10);
    platform::D3DSURFACE_DESC desc{};
    FloatingBenchDxtPage() {
        for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<std::uint8_t>(i * 37 + 11);
        desc.Format = platform::D3DFMT_DXT5;
        desc.Width = 160;
        desc.Height = 16;
        for (int i = 0; i < 10; ++i) {
            gui_picture_piece_s& p = pieces[static_cast<std::size_t>(i)];
            p.in_tex_pos[0] = i * 16;
            p.in_tex_size[0] = p.in_tex_size[1] = 16;
            p.geom_pos[0] = static_cast<float>(9 - i) * 0.1f;
        }
    }
};

void BM_AssembleDxt5Pieces(benchmark::State& state) {
    FloatingBenchDxtPage page;
    std::vector<std::uint8_t> image(160 * 16 * 4);
    for (auto _ : state) {
        const char* why = "";
        for (const gui_picture_piece_s& p : page.pieces)
            benchmark::DoNotOptimize(gui_texture_impl::place_piece(p, page.desc, page.blocks.data(), 40 * 16,
                                                                   image.data(), 160 * 4, 160, 16, why));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_AssembleDxt5Pieces);

void BM_DecodeDxt5Rects(benchmark::State& state) {
    FloatingBenchDxtPage page;
    std::vector<std::uint8_t> image(160 * 16 * 4);
    for (auto _ : state) {
        for (int i = 0; i < 10; ++i)
            servlib::decode_dxt_rect(image.data() + (9 - i) * 16 * 4, 160 * 4, 16, 16, i * 16, 0, page.blocks.data(),
                                     40 * 16, servlib::dxt_format_dxt5);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DecodeDxt5Rects);

}  // namespace
