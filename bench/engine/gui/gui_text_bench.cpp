// Texts: parsing, laying out and rendering a 300-word paragraph into a font
// texture on the null device (DejaVu Sans through the GDI stand-in),
// against FreeType rendering the same characters directly (FT_Load_Char
// and a copy of each bitmap) in the same run.
#include "bench/engine/qvt/render/bench_device.h"
#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_space.h"

#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Times the parsing, layout and drawing of a 300-word paragraph by gui_font_texture_c against
// FreeType rendering the same characters. Both sides take this text and count 300 items per
// iteration, so the rates are per word. The FreeType side neither parses nor wraps, and renders
// the characters of the align tag as glyphs too.
std::u16string gui_text_bench_paragraph() {
    static const char16_t* const words[] = {u"gold",  u"knight", u"dragon", u"castle", u"spell",
                                            u"army",  u"quest",  u"river",  u"tower",  u"shield"};
    std::u16string text = u"<align=justify>";
    for (int i = 0; i < 300; ++i) {
        // Ends a sentence after every twelve words, at i = 12, 24 and so on.
        if (i != 0) text += (i % 12 == 0) ? u". " : u" ";
        // 7 and 10 share no factor, so all ten words come up before one repeats: 0, 7, 4, 1, 8, 5,
        // 2, 9, 6, 3.
        text += words[(i * 7) % 10];
    }
    return text + u".";
}

void BM_FontTextureParagraph(benchmark::State& state) {
    render_bench::BenchDevice device;
    if (!device.ok) return state.SkipWithError("no device");
    gui_set_virtual_resolution(1024, 768);
    gui_update_projection();
    const std::u16string text = gui_text_bench_paragraph();
    {
        gui_font_texture_c texture(600, 1024, nullptr);
        const std::int32_t area[4] = {0, 0, 600, 1024};
        for (auto _ : state) {
            // Keeps each pass from drawing over the text of the last one; the clear is part of the
            // time.
            texture.clear_texture();
            benchmark::DoNotOptimize(texture.draw_text(nullptr, "bench", nullptr, text, -1, area, false));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 300);
}
BENCHMARK(BM_FontTextureParagraph)->Unit(benchmark::kMicrosecond);

void BM_FreeTypeParagraph(benchmark::State& state) {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0 ||
        FT_New_Face(library, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &face) != 0)
        return state.SkipWithError("no DejaVu Sans");
    // A width of 0 means the same as the height, 16 pixels.
    FT_Set_Pixel_Sizes(face, 0, 16);
    const std::u16string text = gui_text_bench_paragraph();
    std::vector<std::uint8_t> target(1024 * 64, 0);
    for (auto _ : state) {
        long pen = 0;
        for (char16_t c : text) {
            if (FT_Load_Char(face, c, FT_LOAD_RENDER) != 0) continue;
            const FT_Bitmap& b = face->glyph->bitmap;
            for (unsigned row = 0; row < b.rows && row < 64; ++row) {
                // Wraps the pen so that x is at most 899, which leaves 125 or more bytes in the
                // 1,024-byte row; the copy is clipped to what is left.
                const long x = pen % 900;
                // Rows lie pitch bytes apart, which may differ from the width and may be negative,
                // hence the signed product.
                std::memcpy(target.data() + row * 1024 + x, b.buffer + static_cast<long>(row) * b.pitch,
                            std::min<std::size_t>(b.width, 1024 - static_cast<std::size_t>(x)));
            }
            // The advance is in 64ths of a pixel, so 640 moves the pen by 10.
            pen += face->glyph->advance.x >> 6;
        }
        benchmark::DoNotOptimize(target.data());
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 300);
}
BENCHMARK(BM_FreeTypeParagraph)->Unit(benchmark::kMicrosecond);

}  // namespace
