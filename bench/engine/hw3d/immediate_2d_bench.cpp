// The manager's 2D paths on the null device, each against the bare cost of
// the vertices it writes: 10,000 sprites through drawSprite against memcpy
// of their 960,000 vertex bytes; laying out and queueing 1,000 glyphs
// against writing their quads directly; a 2D debug batch of 1,000 lines
// against the same vertices written by hand.
#include "engine/hw3d/debug_primitives.h"
#include "engine/hw3d/font.h"
#include "engine/hw3d/manager.h"
#include "engine/hw3d/sprite.h"
#include "engine/zv/log.h"
#include "tests/engine/hw3d/font_records.h"

#include "platform/d3d9/null_device.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace hw3d;

// Times sprites, text and debug lines drawn through the manager against plain writes of vertices.
// Vertex2D is the 24-byte vertex of the sprite and glyph baselines. Each benchmark on the
// manager's side makes a Stage, which opens a frame when built and closes it when destroyed, so
// all its iterations run within a single frame. Both sides of a pair count the same number of
// items per iteration, so their rates compare directly.
struct Vertex2D {
    float x, y, z;
    std::uint32_t colour;
    float u, v;
};

// A stand-alone 256 x 256 manager on the null device, inside a frame.
struct Stage {
    // Turns the device's call log off, so logging is no part of the timings. The manager is
    // fetched only after Manager::init, and the frame is opened last, once rendering is set up.
    Stage() {
        zv::setLogLevel(zv::LOG_FATAL, nullptr);
        platform::d3d9null::reset();
        platform::d3d9null::set_call_log(false);
        Manager::init(256, 256);
        m = ManagerImpWinDx9::instance();
        initHw3dParam param;
        param.width = param.height = 256;
        param.colorFormat = 1;
        m->init();
        m->initRender(param);
        m->beginRender();
    }
    ~Stage() {
        // The frame has to be closed while the manager still exists; m is not to be used after
        // term().
        m->endRender();
        Manager::term();
    }
    ManagerImpWinDx9* m = nullptr;
};

void BM_DrawSprite10000(benchmark::State& state) {
    Stage stage;
    SpriteRecord r;
    r.w = r.h = 16;
    // The shared white texture is handed out as const while the record takes a plain pointer,
    // hence the cast. All sprites use this one texture, so no texture changes are measured.
    r.texture = const_cast<TextureDx*>(Manager::getWhiteTexture());
    r.alpha = ManagerImpWinDx9::A2;
    for (auto _ : state) {
        for (int i = 0; i < 10000; ++i) {
            // The low byte of i is x and the next byte is y, which fills the 256-wide target row
            // by row: i = 1,000 gives x = 232, y = 3.
            r.x = i & 255;
            r.y = (i >> 8) & 255;
            stage.m->drawSprite(r);
        }
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_DrawSprite10000);

void BM_CopySpriteVertices10000(benchmark::State& state) {
    // Four vertices per sprite: 40,000 * 24 bytes = 960,000.
    std::vector<Vertex2D> source(40000, Vertex2D{1, 2, 0.5f, 0xFFFFFFFFu, 0, 1});
    std::vector<Vertex2D> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size() * sizeof(Vertex2D));
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_CopySpriteVertices10000);

// Ten lines of 100 glyphs on one page.
std::u16string glyphText() {
    std::u16string text;
    for (int line = 0; line < 10; ++line) {
        // Each line starts one character later than the line before. The codes run from 33 ('!')
        // to 33 + 89 = 122 ('z'), so no glyph is a space.
        for (int i = 0; i < 100; ++i) text.push_back(static_cast<char16_t>(u'!' + (i + line) % 90));
        text.push_back(u'\n');
    }
    return text;
}

void BM_LayOutAndQueue1000Glyphs(benchmark::State& state) {
    Stage stage;
    // The callback answers every texture request with the white texture, so the font needs no page
    // image of its own.
    auto font = hw3d_test::importFont(hw3d_test::monospaceSpec("bench", 8, 16), [](std::uint32_t) -> Texture* {
        return const_cast<TextureDx*>(Manager::getWhiteTexture());
    });
    const std::u16string text = glyphText();
    const std::uint32_t colour = 0xFFFFFFFFu;
    for (auto _ : state) {
        // The frame stays open for the whole loop, so without setting the count back to 0 the
        // glyphs would pile up from pass to pass.
        stage.m->fontVerticesUsed = 0;
        font->drawStringInBounds(Rect{0, 0, 256, 256}, text.c_str(), TEXT_LEFT | TEXT_TOP, &colour);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    // Drops the font while stage still keeps alive the manager whose texture it was given.
    font.reset();
}
BENCHMARK(BM_LayOutAndQueue1000Glyphs);

void BM_WriteGlyphQuadsDirectly1000(benchmark::State& state) {
    std::vector<Vertex2D> out(4000);
    for (auto _ : state) {
        Vertex2D* v = out.data();
        for (int line = 0; line < 10; ++line)
            for (int i = 0; i < 100; ++i) {
                const auto x = static_cast<float>(i * 8), y = static_cast<float>(line * 16);
                // Texture cells are 1/32 wide and 1/16 high, the 0.03125 and 0.0625 added below; i
                // = 17 wraps to column 1, so u = 0.03125.
                const float u = static_cast<float>(i % 16) / 32.0f, t = static_cast<float>(line % 8) / 16.0f;
                *v++ = Vertex2D{x, y, 0.5f, 0xFFFFFFFFu, u, t};
                *v++ = Vertex2D{x, y + 16, 0.5f, 0xFFFFFFFFu, u, t + 0.0625f};
                *v++ = Vertex2D{x + 8, y, 0.5f, 0xFFFFFFFFu, u + 0.03125f, t};
                *v++ = Vertex2D{x + 8, y + 16, 0.5f, 0xFFFFFFFFu, u + 0.03125f, t + 0.0625f};
            }
        // With the clobber after it, this makes the compiler assume the vertices are read, so the
        // writes cannot be dropped.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_WriteGlyphQuadsDirectly1000);

void BM_DebugLines2D1000(benchmark::State& state) {
    Stage stage;
    std::vector<DebugPrimitive> lines;
    for (int i = 0; i < 1000; ++i) lines.push_back(DebugPrimitive::line2D(i & 255, 0, 255 - (i & 255), 255, 0xFF00FF00u));
    for (auto _ : state) stage.m->drawDebugPrimitives(static_cast<std::int32_t>(lines.size()), lines.data());
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_DebugLines2D1000);

void BM_DebugLineVerticesByHand1000(benchmark::State& state) {
    // Lines need no texture coordinates, so a vertex takes 16 bytes; two for each of 1,000 lines
    // make 32,000 bytes per iteration.
    struct LineVertex {
        float x, y, z;
        std::uint32_t colour;
    };
    std::vector<LineVertex> out(2000);
    for (auto _ : state) {
        LineVertex* v = out.data();
        for (int i = 0; i < 1000; ++i) {
            *v++ = LineVertex{static_cast<float>(i & 255), 0, 0.5f, 0xFF00FF00u};
            *v++ = LineVertex{static_cast<float>(255 - (i & 255)), 255, 0.5f, 0xFF00FF00u};
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_DebugLineVerticesByHand1000);

}  // namespace
