// Bitmap text on the null device: FontDraw of 1,000 glyphs word-wrapped and
// justified into the immediate batch, against writing the same 6,000
// vertices with DrawTexCoord / DrawVertex3f directly. The allocations
// counter shows a drawing call allocates nothing.
#include "bench/alloc_count.h"
#include "bench/engine/qvt/render/bench_device.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/font.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Times text layout and drawing through a hand-filled Font_c, and beside it the bare vertex calls
// for the same number of glyphs. Both runs make a 1024 x 768 device, create the buffers, begin the
// scene and reset the states before the loop. Neither calls DrawEnd: each iteration begins a
// batch, fills it, reads its count and begins another.
constexpr int kFontBenchGlyphs = 1000;

// Five-letter words and single spaces: 1,000 characters, every one a glyph
// (the space draws an empty cell) until word wrap turns spaces into breaks.
std::string benchText() {
    // Appending stops at 167 words, 1,002 characters; the resize cuts two, so the text ends in
    // "abcd".
    std::string text;
    while (text.size() < kFontBenchGlyphs) text += "abcde ";
    text.resize(kFontBenchGlyphs);
    return text;
}

void setUpGlyphs(Font_c* font) {
    font->lineHeight = 10;
    font->designWidth = 1024;
    font->designHeight = 768;
    // Reciprocals of the design size above, so the two pairs must be changed together.
    font->xScale = 1.0f / 1024.0f;
    font->yScale = 1.0f / 768.0f;
    // Covers printable ASCII, 32 to 126, in rows of 16 cells of 8 by 10. For 'A', 65, x is 8 and y
    // is 40.
    for (int c = 32; c < 127; ++c) {
        font->glyphs[c].x = static_cast<std::uint16_t>((c % 16) * 8);
        font->glyphs[c].y = static_cast<std::uint16_t>((c / 16) * 10);
        font->glyphs[c].a = 1;
        font->glyphs[c].b = c == ' ' ? 0 : 6;
        font->glyphs[c].c = 1;
        font->glyphs[c].present = true;
    }
}

void BM_FontDrawJustified(benchmark::State& state) {
    render_bench::BenchDevice device(1024, 768);
    if (!device.ok) return state.SkipWithError("no device");
    DrawCreateBuffers();
    DrawBeginScene();
    DrawResetStates();
    FontVariants_t variants;
    Font_c* font = variants.Add();
    setUpGlyphs(font);
    const std::string text = benchText();
    std::uint64_t allocations = 0, vertices = 0;
    for (auto _ : state) {
        DrawBegin(platform::D3DPT_TRIANGLELIST);
        // Set afresh each iteration, since Draw takes an array it could write to.
        float rect[4] = {0.0f, 0.0f, 0.9f, 1.0f};
        const std::uint64_t before = BenchAllocationCount().load();
        font->Draw(rect, 0xFFFFFFFFu, text.c_str(), JF_FONTBREAK | JF_JUSTIFY, 0.0f, 0.0f);
        allocations += BenchAllocationCount().load() - before;
        // The count has to be read before the next DrawBegin starts another batch.
        vertices += static_cast<std::uint64_t>(DrawGetCount());
        DrawBegin(platform::D3DPT_TRIANGLELIST);
        platform::d3d9null::call_log().clear();
    }
    // kAvgIterations divides the total by the iterations, so both counters read as values per Draw
    // call.
    state.counters["allocations"] = benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    state.counters["vertices"] = benchmark::Counter(static_cast<double>(vertices), benchmark::Counter::kAvgIterations);
    DrawEndScene();
    DrawReleaseBuffers();
}
BENCHMARK(BM_FontDrawJustified);

void BM_FontVerticesDirect(benchmark::State& state) {
    render_bench::BenchDevice device(1024, 768);
    if (!device.ok) return state.SkipWithError("no device");
    DrawCreateBuffers();
    DrawBeginScene();
    DrawResetStates();
    for (auto _ : state) {
        DrawBegin(platform::D3DPT_TRIANGLELIST);
        for (int g = 0; g < kFontBenchGlyphs; ++g) {
            // Ten rows of 100 glyphs: glyph 250 lands at x = 0.5, y = 0.2.
            const float x = static_cast<float>(g % 100) / 100.0f, y = static_cast<float>(g / 100) / 10.0f;
            // Room for the whole quad is asked once. A triangle list shares no corners, so two of
            // the four are written twice, which makes six vertices.
            DrawEnsureRoom(6);
            // Each texture coordinate is set before the vertex it belongs to.
            DrawTexCoord(0.1f, 0.1f);
            DrawVertex3f(x, y, 0.0f);
            DrawTexCoord(0.2f, 0.1f);
            DrawVertex3f(x + 0.01f, y, 0.0f);
            DrawTexCoord(0.2f, 0.2f);
            DrawVertex3f(x + 0.01f, y + 0.01f, 0.0f);
            DrawTexCoord(0.1f, 0.1f);
            DrawVertex3f(x, y, 0.0f);
            DrawTexCoord(0.2f, 0.2f);
            DrawVertex3f(x + 0.01f, y + 0.01f, 0.0f);
            DrawTexCoord(0.1f, 0.2f);
            DrawVertex3f(x, y + 0.01f, 0.0f);
        }
        benchmark::DoNotOptimize(DrawGetCount());
        DrawBegin(platform::D3DPT_TRIANGLELIST);
    }
    DrawEndScene();
    DrawReleaseBuffers();
}
BENCHMARK(BM_FontVerticesDirect);

}  // namespace
