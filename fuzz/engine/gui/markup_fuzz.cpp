// The markup parser and the line layout on arbitrary UTF-16 text: the
// first byte is the thousands separator, the second chooses a frame and the
// wrap width. The pieces' texts joined must equal the plain text the parse
// gives, and the layout must place every piece it reaches.
#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_module.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Every character 7 units, lines 12 high.
class markup_fuzz_measurer_c : public gui_text_measurer_c {
public:
    void select_font(std::int32_t) override {}
    std::int32_t extent(const char16_t*, std::size_t length) override { return static_cast<std::int32_t>(length) * 7; }
    std::int32_t line_height() override { return 12; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static gui_module_c* module = gui_module_c::get();
    static gui_frame_c frame;
    module->thousands_separator = static_cast<char>(data[0]);
    const bool with_frame = (data[1] & 1) != 0;
    const std::int32_t width = (data[1] >> 1) * 4;
    std::u16string text;
    for (std::size_t i = 2; i + 1 < size; i += 2)
        text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));

    gui_font_texture_c t;
    std::u16string plain;
    t.parse_rich_text(with_frame ? &frame : nullptr, text, plain, 0);
    std::u16string joined;
    t.get_plain_text(joined);
    if (joined != plain) std::abort();

    markup_fuzz_measurer_c measurer;
    gui_text_render_ctx_s ctx;
    ctx.measurer = &measurer;
    ctx.texture_width = 1024;
    ctx.texture_height = 1024;
    std::int32_t results[4] = {0, 0, 0, 0};
    const std::int32_t area[4] = {0, 0, width, 0};
    const std::int32_t bottom = t.layout_pieces(ctx, results, area, 0, t.piece_count());
    if (bottom < 0 || ctx.lines < 0 || !ctx.colour_stack.empty()) std::abort();
    return 0;
}
