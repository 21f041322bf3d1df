// The gui widgets' hot paths: the registry's name lookup over 2,000 images
// against std::unordered_map lookups of the same lower-cased names, and one
// frame update of 500 pictures on the null device against writing the same
// quads with DrawBegin / DrawVertex3f directly.
#include "bench/engine/gui/bench_texture.h"
#include "bench/engine/qvt/render/bench_device.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_space.h"
#include "engine/gui/gui_texture_manager.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_resources.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Measures a name lookup and a frame of pictures, each against a bare equivalent. The lookup pair
// fills its tables from gui_bench_names() before timing starts. The drawing pair sets up a
// BenchDevice, the draw buffers and an 800 x 600 projection, in that order, and handles 500 quads
// of 64 x 64 per iteration. Inner scopes end the gui objects before DrawReleaseBuffers, and the
// device goes last.
constexpr int kGuiBenchImages = 2000;
constexpr int kGuiBenchPictures = 500;

// Mixed-case names, as data files write them.
std::vector<std::string> gui_bench_names() {
    std::vector<std::string> names;
    for (int i = 0; i < kGuiBenchImages; ++i) {
        char name[64];
        // The four-digit field gives all 2,000 names the same length of 32 characters, well inside
        // the buffer.
        std::snprintf(name, sizeof name, "Interface/Button_%04d_Normal.PNG", i);
        names.emplace_back(name);
    }
    return names;
}

void BM_RegistryFindPieces(benchmark::State& state) {
    const std::vector<std::string> names = gui_bench_names();
    gui_texture_manager_c registry;
    // The returned reference is dropped at once, so the benchmark itself holds none during the
    // lookups.
    for (const std::string& n : names) registry.acquire_pieces(n.c_str())->release();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(registry.find_pieces(names[i].c_str()));
        // Walks the names in order and wraps from 1,999 to 0 without a division in the timed loop.
        i = i + 1 == names.size() ? 0 : i + 1;
    }
}
BENCHMARK(BM_RegistryFindPieces);

void BM_UnorderedMapFind(benchmark::State& state) {
    std::vector<std::string> names = gui_bench_names();
    std::unordered_map<std::string, int> map;
    for (std::string& n : names) {
        // Folds ASCII letters only, 'B' (66) to 'b' (98) for example. This happens before timing,
        // so the map is searched with ready-folded names while find_pieces gets them in mixed
        // case.
        for (char& c : n) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        map.emplace(n, 1);
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(names[i]));
        i = i + 1 == names.size() ? 0 : i + 1;
    }
}
BENCHMARK(BM_UnorderedMapFind);

void BM_PictureFrameUpdate(benchmark::State& state) {
    render_bench::BenchDevice device;
    if (!device.ok) return state.SkipWithError("no device");
    DrawCreateBuffers();
    gui_set_virtual_resolution(800, 600);
    gui_update_projection();
    {
        auto* texture = new GuiBenchTexture;
        gui_frame_c frame;
        for (int i = 0; i < kGuiBenchPictures; ++i) {
            auto* p = new gui_picture_c(false);
            // 25 columns by 20 rows: the last picture, i = 499, sits at 24 * 32 = 768 and 19 * 30
            // = 570. At 64 x 64 the neighbours overlap.
            p->set_position(static_cast<float>(i % 25 * 32), static_cast<float>(i / 25 * 30));
            p->set_size(64, 64);
            auto piece = std::make_unique<gui_picture_piece_s>();
            piece->texture = texture;
            // One reference for each piece, so the texture outlives the release of the creator's
            // own reference after the loop.
            texture->addRef();
            piece->in_tex_size[0] = piece->in_tex_size[1] = 64;
            p->set_single_piece(std::move(piece));
            frame.add_object(p, true);
        }
        RenderReleaseObject(texture);
        for (auto _ : state) {
            frame.update(0.016f);
            platform::d3d9null::call_log().clear();
        }
    }
    DrawReleaseBuffers();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kGuiBenchPictures);
}
BENCHMARK(BM_PictureFrameUpdate);

void BM_DirectQuads(benchmark::State& state) {
    render_bench::BenchDevice device;
    if (!device.ok) return state.SkipWithError("no device");
    DrawCreateBuffers();
    gui_set_virtual_resolution(800, 600);
    gui_update_projection();
    {
        GuiBenchTexture* texture = new GuiBenchTexture;
        for (auto _ : state) {
            for (int i = 0; i < kGuiBenchPictures; ++i) {
                // Direct3D 9 has its pixel centres on whole coordinates, so the shift by half a
                // pixel lines texels up with pixels. i = 26 gives x = 31.5 and y = 29.5.
                const float x = static_cast<float>(i % 25 * 32) - 0.5f, y = static_cast<float>(i / 25 * 30) - 0.5f;
                // Scene, states, projection and texture are set again for every quad, so this
                // baseline pays the set-up 500 times per iteration as well as the vertices.
                DrawBeginScene();
                DrawResetStates();
                DrawSetTransform(platform::D3DTS_PROJECTION, &gui_projection());
                DrawSetTexture(texture->get_texture());
                // Four strip vertices make the two triangles. They have to run down the left edge
                // and then down the right one, or the quad would fold over itself.
                DrawBegin(platform::D3DPT_TRIANGLESTRIP);
                DrawTexCoord(0.0f, 0.0f);
                DrawVertex3f(x, y, 0.0f);
                DrawTexCoord(0.0f, 1.0f);
                DrawVertex3f(x, y + 64.0f, 0.0f);
                DrawTexCoord(1.0f, 0.0f);
                DrawVertex3f(x + 64.0f, y, 0.0f);
                DrawTexCoord(1.0f, 1.0f);
                DrawVertex3f(x + 64.0f, y + 64.0f, 0.0f);
                DrawEnd();
                DrawEndScene();
            }
            platform::d3d9null::call_log().clear();
        }
        RenderReleaseObject(texture);
    }
    DrawReleaseBuffers();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kGuiBenchPictures);
}
BENCHMARK(BM_DirectQuads);

}  // namespace
