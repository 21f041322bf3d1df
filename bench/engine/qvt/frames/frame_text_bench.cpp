// Text kinds on the null device: a 200-line list drawn by its own update
// against FontDraw of the same 200 lines in one font block; and a frame of 50
// plain texts in one font (one font block for the run) against 50 texts of
// alternating fonts (a block per text).
#include "bench/engine/qvt/render/bench_device.h"
#include "bench/engine/qvt/render/bench_folder.h"
#include "engine/qvt/frames/frame_text.h"
#include "engine/qvt/frames/frames_module.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/font.h"
#include "tools/fontmake/fontmake_tool.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times text drawn by frame objects and by the font calls beneath them. Each benchmark first
// builds a world that writes two synthetic fonts to a folder and starts the file, drawing, font
// and frames layers over a device; if its ok is false, the run is skipped. The lines or text
// objects are prepared ahead of the loop, so the timing covers no set-up. The world is declared
// first and so outlives the objects that draw with its fonts.
constexpr int kLines = 200;
constexpr int kTexts = 50;

// Builds a font in memory: codes 33 to 126 on an all-white page, 16 to a row, cell + 2 pixels
// apart and 10 down. 'A' is 65, so with cell 6 it sits at x = 1 * 8 = 8, y = 4 * 10 = 40. With
// cell 12 the last column starts at 15 * 14 = 210 and ends at 222, still inside the 256 of the
// page.
fontmake::Variant TextBenchVariant(int cell) {
    fontmake::Variant v;
    v.lineHeight = 10;
    v.designWidth = 1024;
    v.designHeight = 768;
    v.pageWidth = 256;
    v.pageHeight = 256;
    v.page.assign(256 * 256, 0xFFFFFFFFu);
    for (int code = 33; code < 127; ++code) {
        fontmake::Glyph& g = v.glyphs[code];
        g.x = static_cast<std::uint16_t>((code % 16) * (cell + 2));
        g.y = static_cast<std::uint16_t>((code / 16) * 10);
        g.a = 1;
        g.b = static_cast<std::uint8_t>(cell);
        g.c = 1;
    }
    v.glyphs[static_cast<unsigned char>(' ')].c = 4;
    return v;
}

void TextBenchWrite(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // The temporary stream closes at the end of this statement, so the file is flushed and closed
    // before the caller goes on.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string TextBenchLine(int i) { return "Line number " + std::to_string(i) + " of the list"; }

class TextBenchWorld {
public:
    TextBenchWorld() {
        if (folder_.path().empty()) return;
        for (const auto& [name, cell] : {std::pair<const char*, int>{"syn", 6}, {"wide", 12}}) {
            const fontmake::Variant v = TextBenchVariant(cell);
            TextBenchWrite(folder_.path() + "/" + name + ".fnt", fontmake::write_fnt({v}, 2));
            TextBenchWrite(folder_.path() + "/" + fontmake::page_name(name, v, 2),
                           fontmake::write_dds(v.pageWidth, v.pageHeight, v.page));
        }
        FileSetDataRoot(folder_.path().c_str());
        ModuleFile_c::Instance()->Initialize();
        device_ = std::make_unique<render_bench::BenchDevice>(1024, 768);
        DrawCreateBuffers();
        ModuleFont_c::Instance()->Initialize();
        ModuleFrames_c::get()->Initialize();
        ok = device_->ok && FontGet("syn") != nullptr && FontGet("wide") != nullptr;
    }
    // Stops the layers in the reverse of their start order. The device is reset by hand because as
    // a member it would otherwise outlive the file module's shutdown; the folder, declared before
    // it, goes last.
    ~TextBenchWorld() {
        ModuleFrames_c::get()->Shutdown();
        ModuleFont_c::Instance()->Shutdown();
        DrawReleaseBuffers();
        device_.reset();
        ModuleFile_c::Instance()->Shutdown();
    }
    bool ok = false;

private:
    render_bench::BenchFolder folder_{"frame_text_bench"};
    std::unique_ptr<render_bench::BenchDevice> device_;
};

void BM_TextList200Lines(benchmark::State& state) {
    TextBenchWorld world;
    if (!world.ok) {
        state.SkipWithError("no device or fonts");
        return;
    }
    FrameTextList_c list;
    list.set_font("syn", 0.0f, 0.0f);
    list.set_list_flags(FrameTextList_c::NO_FADES);
    list.set_visible_setting(-1);
    list.x = 0.1f;
    list.y = 0.0f;
    // Reaches from 0.1 to 0.1 + 0.8 = 0.9 across, like the rectangles of BM_FontDraw200Lines.
    list.set_size(0.8f, 1.0f);
    for (int i = 0; i < kLines; ++i) list.add_line(TextBenchLine(i).c_str(), i);
    for (auto _ : state) list.update(0.0);
}
BENCHMARK(BM_TextList200Lines);

void BM_FontDraw200Lines(benchmark::State& state) {
    TextBenchWorld world;
    if (!world.ok) {
        state.SkipWithError("no device or fonts");
        return;
    }
    std::vector<std::string> lines;
    for (int i = 0; i < kLines; ++i) lines.push_back(TextBenchLine(i));
    const float line_h = 1.0f / kLines;
    for (auto _ : state) {
        FontDrawBegin("syn", true);
        for (int i = 0; i < kLines; ++i) {
            float r[4] = {0.1f, line_h * static_cast<float>(i), 0.9f, line_h * static_cast<float>(i + 1)};
            FontDraw(r, 0xFFFFFFFFu, lines[static_cast<std::size_t>(i)].c_str(), JF_NOCLIP, 0.0f, 0.0f);
        }
        FontDrawEnd();
    }
}
BENCHMARK(BM_FontDraw200Lines);

// 50 plain texts; `alternate` switches the font from one text to the next.
void TextBenchPlainTexts(benchmark::State& state, bool alternate) {
    TextBenchWorld world;
    if (!world.ok) {
        state.SkipWithError("no device or fonts");
        return;
    }
    Frame_c frame(false);
    for (int i = 0; i < kTexts; ++i) {
        auto* t = new FrameText_c;
        // With alternate set, odd texts take the wide font, so neighbours never share one;
        // otherwise all 50 use syn.
        t->set_font(alternate && i % 2 == 1 ? "wide" : "syn", 0.0f, 0.0f);
        t->set_text(TextBenchLine(i).c_str());
        t->x = 0.1f;
        t->y = static_cast<float>(i) / kTexts;
        t->set_size(0.8f, 1.0f / kTexts);
        t->set_flags(FRAME_STATE_NO_SNAP, true);
        frame.add_object(t, true);
    }
    for (auto _ : state) frame.update(0.0);
}

void BM_PlainTexts50OneFont(benchmark::State& state) { TextBenchPlainTexts(state, false); }
BENCHMARK(BM_PlainTexts50OneFont);

void BM_PlainTexts50AlternatingFonts(benchmark::State& state) { TextBenchPlainTexts(state, true); }
BENCHMARK(BM_PlainTexts50AlternatingFonts);

}  // namespace
