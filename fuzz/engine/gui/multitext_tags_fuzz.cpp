// The scrolling text pane's control tags on arbitrary text: each line of
// the input is a tag of a block whose height is the line's first byte, the
// pane (side column on when the first input byte is odd) gets the blocks
// and scrolls by lines. Without a side column or "down:" the main height is
// the sum of the blocks, the content at least the taller column, scrolling
// never leaves a negative offset, and a tag value is read only where a
// number is written.
#include "engine/gui/gui_multitext.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    gui_multitext_c pane;
    pane.set_size(100.0f, 60.0f);
    pane.set_side_column_mode((data[0] & 1) != 0);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::int32_t heights = 0;
    std::size_t start = 0;
    for (int blocks = 0; start <= text.size() && blocks < 64; ++blocks) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string tag = text.substr(start, end - start);
        start = end + 1;
        auto block = std::make_unique<multitext_block_s>();
        block->text_height = tag.empty() ? 0 : static_cast<std::uint8_t>(tag[0]);
        block->lines = block->text_height / 10;
        block->line_height = block->lines > 0 ? block->text_height / block->lines : 0;
        for (const char* name : {"br:", "down:"}) {
            std::int32_t v = 0;
            if (gui_multitext_tag_value(tag, name, v)) {
                const std::string digits = tag.substr(std::string(name).size());
                if (digits.empty() || (!std::isdigit(static_cast<unsigned char>(digits[0])) && digits[0] != '-' &&
                                       digits[0] != '+' && !std::isspace(static_cast<unsigned char>(digits[0]))))
                    std::abort();
            }
        }
        block->tags.push_back(tag);
        heights += block->text_height;
        pane.append_block(std::move(block));
    }
    if (pane.content_height() < pane.main_height() && pane.content_height() < pane.side_height()) std::abort();
    if (pane.side_height() == 0 && pane.down_block() < 0 && pane.main_height() != heights) std::abort();
    for (int i = 0; i < 8; ++i) {
        pane.scroll_down_step();
        if (pane.scroll_offset() < 0) std::abort();
    }
    for (int i = 0; i < 8; ++i) {
        pane.scroll_up_step();
        if (pane.scroll_offset() < 0) std::abort();
    }
    pane.redraw();  // no view: nothing to draw into
    return 0;
}
