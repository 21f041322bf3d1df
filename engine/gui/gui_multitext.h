// The scrolling text pane of the gui widgets (logs, conversations, the
// journal): text is added block by block; each block is laid out and drawn
// once into a font texture of its own, and the pane composes the visible
// rows of all blocks into one canvas that its view (a text control named
// "multitext_view") shows. Scrolling and redraws only copy or blend pixel
// rows, at most once a frame.
//
// A block's control tags (the markup's "mtc" tags other than "begin" and
// "end") steer the composition: "br:N" moves the block N rows (negative:
// up, over the block before), "down:N" puts it at least N rows below the
// side column, "blend:on"/"blend:off" mixes its pixels over what lies below
// by their alpha. In side-column mode the "mtc" begin/end section of a text
// becomes a block of a narrow left column that later main blocks are
// indented past.
//
// Rows, widths and the indent are virtual units scaled by the GUI scale and
// rounded, since the textures are in screen pixels.
#pragma once

#include "engine/gui/gui_frameobject.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class gui_font_texture_c;
class gui_text_c;

// One laid-out block: its texture (released through the render layer), its
// line count and line height, its text's size, its control tags.
struct multitext_block_s {
    multitext_block_s() = default;
    ~multitext_block_s();
    multitext_block_s(const multitext_block_s&) = delete;
    multitext_block_s& operator=(const multitext_block_s&) = delete;

    gui_font_texture_c* texture = nullptr;
    std::int32_t lines = 0;
    // The text height divided by the line count (0 without lines).
    std::int32_t line_height = 0;
    // The drawn text's width and height in virtual units.
    std::int32_t text_width = 0;
    std::int32_t text_height = 0;
    std::vector<std::string> tags;
};

class gui_multitext_c : public virtual gui_frameobject_c {
public:
    // Flags.
    enum : std::uint32_t {
        REDRAW = 0x1,
        SCROLL_DOWN_HELD = 0x2,
        SCROLL_UP_HELD = 0x4,
        PIXEL_STEPS = 0x8,
        SIDE_COLUMN = 0x10,
    };
    // The key codes that scroll while held over the pane.
    enum : std::int32_t { KEY_UP = 38, KEY_DOWN = 40 };

    gui_multitext_c();
    ~gui_multitext_c() override;

    // The view at (x, y), w x h, with a blank canvas of that size; a step
    // above 0 scrolls by that many rows instead of by lines.
    void create_view(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, std::int32_t step);
    // Appends a block of the text; with scroll_to_end and content taller
    // than the pane the view moves to the end, on a line's top.
    void set_text(const std::u16string& text, bool scroll_to_end);
    // Appends a block made elsewhere (its texture passes to the pane); the
    // column heights grow as for a text.
    void append_block(std::unique_ptr<multitext_block_s> block);
    void append_side_block(std::unique_ptr<multitext_block_s> block);
    // No blocks, offset and heights 0.
    void clear();

    void scroll_down_step();
    void scroll_up_step();
    // Offset / (content - pane height): 0 without a range, 1 past it.
    float get_scroll_fraction() const;
    // The offset at percent of the content (rounded); the canvas is redrawn.
    std::int32_t set_scroll_percent(float percent);
    bool can_scroll_down() const;
    bool can_scroll_up() const;
    float content_ratio() const;
    // More than 4 rows of content past the view.
    bool is_overflowing() const;
    // Composes the visible rows of every block into the canvas; nothing
    // before the view exists.
    void redraw();

    void set_side_column_mode(bool on) {
        if (on)
            flags_ |= SIDE_COLUMN;
        else
            flags_ &= ~SIDE_COLUMN;
    }
    std::uint32_t flags() const { return flags_; }
    std::int32_t scroll_offset() const { return scroll_offset_; }
    void set_scroll_offset(std::int32_t offset) {
        scroll_offset_ = offset;
        flags_ |= REDRAW;
    }
    std::int32_t content_height() const { return content_height_; }
    std::int32_t main_height() const { return main_height_; }
    std::int32_t side_height() const { return side_height_; }
    std::int32_t side_width() const { return side_width_; }
    std::int32_t side_offset() const { return side_offset_; }
    std::int32_t down_block() const { return down_block_; }
    std::int32_t pixel_step() const { return pixel_step_; }
    const std::vector<std::unique_ptr<multitext_block_s>>& blocks() const { return blocks_; }
    const std::vector<std::unique_ptr<multitext_block_s>>& side_blocks() const { return side_blocks_; }
    gui_text_c* view() const { return view_.get(); }
    gui_font_texture_c* canvas() const { return canvas_; }

    // The view moves with the pane.
    void set_position(float px, float py) override;
    using gui_frameobject_c::set_position;
    std::int32_t render_group() override { return 1; }
    // Places the view only.
    void move_to(const FramePoint_s& p) override;
    using gui_frameobject_c::move_to;
    void set_owner_frame(gui_frame_c* frame) override;
    bool hit_test_pixel(float, float) override { return true; }
    // The up and down arrow codes over the pane hold scrolling on while
    // pressed.
    bool mouse_button(bool down, std::int32_t button) override;
    // A held arrow scrolls a step, then a marked canvas is redrawn.
    void takt(float dt, std::int32_t arg) override;
    // The view (the canvas), then the attachment chain.
    void update(double dt) override;

private:
    struct compose_s;
    // Composes the blocks starting at row y; the end row of the last block.
    std::int32_t compose(compose_s& c, const std::vector<std::unique_ptr<multitext_block_s>>& list, std::int32_t y,
                         std::int32_t previous_end, bool first_call, bool nested);
    // A block of the parsed text drawn at the width.
    std::unique_ptr<multitext_block_s> make_block(gui_font_texture_c& parsed, std::int32_t width,
                                                  const char* requester);
    // The top of the first line at or below the row, walking the main
    // blocks' lines; the row itself when no line starts there.
    std::int32_t line_top_at_or_below(std::int32_t row) const;

    std::vector<std::unique_ptr<multitext_block_s>> blocks_;
    std::vector<std::unique_ptr<multitext_block_s>> side_blocks_;
    gui_font_texture_c* canvas_ = nullptr;  // held by the view's piece
    std::unique_ptr<gui_text_c> view_;
    std::int32_t scroll_offset_ = 0;
    std::int32_t content_height_ = 0;
    std::int32_t side_height_ = 0;
    std::int32_t main_height_ = 0;
    std::int32_t side_offset_ = 0;
    std::int32_t side_width_ = 0;
    std::int32_t side_start_ = 0;
    std::int32_t down_block_ = -1;
    std::uint32_t flags_ = 0;
    std::int32_t pixel_step_ = 0;
};

// A control tag "name:value" read as a whole number: false when the tag is
// not of that name or its value is no number (values past the 32-bit range
// saturate).
bool gui_multitext_tag_value(const std::string& tag, const char* name, std::int32_t& out);
