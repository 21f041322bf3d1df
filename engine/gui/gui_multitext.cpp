/*
 * Stacks pieces of rich text into a scrollable pane, optionally with a side column of marked text.
 * set_text parses a text, make_block renders it into a texture of its own, and the append methods
 * add its size to the column heights. Changes to the content or the scroll offset only set REDRAW;
 * takt later has redraw copy the visible rows of the blocks onto one canvas texture, which the
 * view control shows. Sizes and offsets are kept in layout units and multiplied by the gui scale
 * only while composing. create_view has to run before anything can be shown, and it reads the
 * control's w and h.
 */
#include "engine/gui/gui_multitext.h"

#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_space.h"
#include "engine/gui/gui_text.h"
#include "engine/qvt/render/render_resources.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace gui_multitext_impl {

std::int32_t rounded(float v) {
    return static_cast<std::int32_t>(std::lround(v));
}

std::int32_t scaled(std::int32_t v, float s) {
    return static_cast<std::int32_t>(std::lround(static_cast<float>(v) * s));
}

// round(source x a + canvas x (1 - a)) per channel, a = the source's alpha.
std::uint32_t mix(std::uint32_t canvas, std::uint32_t source) {
    const std::uint32_t a = source >> 24;
    if (a == 0) return canvas;
    if (a == 255) return source;
    // The alpha byte is mixed like the colours: a source alpha of 128 over a canvas alpha of 0
    // leaves 64, over 255 it leaves 191.
    const double f = static_cast<double>(a) / 255.0;
    std::uint32_t out = 0;
    for (int shift = 0; shift <= 24; shift += 8) {
        const double v = ((source >> shift) & 0xFF) * f + ((canvas >> shift) & 0xFF) * (1.0 - f);
        out |= std::min<std::uint32_t>(static_cast<std::uint32_t>(std::lround(v)), 255u) << shift;
    }
    return out;
}

}  // namespace gui_multitext_impl

// Matches a tag made of the name followed by a number: "br:12" with the name "br:" gives 12. Text
// after the digits is ignored, values beyond 32 bits are clamped, and out stays untouched when
// false is returned.
bool gui_multitext_tag_value(const std::string& tag, const char* name, std::int32_t& out) {
    const std::size_t n = std::strlen(name);
    if (tag.size() <= n || tag.compare(0, n, name) != 0) return false;
    const char* text = tag.c_str() + n;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text) return false;
    out = static_cast<std::int32_t>(std::clamp<long long>(v, INT_MIN, INT_MAX));
    return true;
}

multitext_block_s::~multitext_block_s() {
    if (texture != nullptr) RenderReleaseObject(texture);
}

gui_multitext_c::gui_multitext_c() = default;

gui_multitext_c::~gui_multitext_c() {
    // The canvas reference is held by the view's piece, so canvas_ gets no release of its own
    // here.
    view_.reset();
    while (!side_blocks_.empty()) side_blocks_.pop_back();
    while (!blocks_.empty()) blocks_.pop_back();
}

void gui_multitext_c::create_view(std::int32_t vx, std::int32_t vy, std::int32_t width, std::int32_t height,
                                  std::int32_t step) {
    using namespace gui_multitext_impl;
    // A positive step selects scrolling by that many layout units; otherwise the scroll steps
    // follow the text lines.
    if (step > 0) {
        flags_ |= PIXEL_STEPS;
        pixel_step_ = step;
    }
    view_ = std::make_unique<gui_text_c>();
    view_->set_name("multitext_view");
    view_->set_owner_frame(owner_frame());
    view_->FrameObject_c::set_position(static_cast<float>(vx), static_cast<float>(vy));
    view_->set_size(static_cast<float>(width), static_cast<float>(height));
    canvas_ = gui_font_texture_c::create(width, height, nullptr);
    const float* m = view_->margins();
    const std::int32_t pw = rounded(w), ph = rounded(h);
    // The margins are fractions of the pane in the order left, right, top, bottom. The right edge
    // gives up 5 units, as the wrap width in set_text does: a pane 200 wide with a right fraction
    // of 1 ends at 195.
    const std::int32_t area[4] = {rounded(pw * m[0]), rounded(ph * m[2]), std::max(rounded(pw * m[1] - 5.0f), 0),
                                  rounded(ph * m[3])};
    // Has to come before the view's bounds and the piece's sizes are set, since those are read
    // from the canvas after this draw.
    canvas_->draw_text(owner_frame(), "multitext_view", gui_font_texture_c::first_font(), u"", 0xFFFFFF, area, false);
    view_->set_text_bounds(canvas_->results);
    auto piece = std::make_unique<gui_picture_piece_s>();
    piece->in_tex_size[0] = canvas_->used_rect()[2];
    piece->in_tex_size[1] = canvas_->used_rect()[3];
    piece->texture_size[0] = canvas_->tex_width();
    piece->texture_size[1] = canvas_->tex_height();
    piece->texture = canvas_;  // the piece holds the canvas's first reference
    view_->set_single_piece(std::move(piece));
    flags_ |= REDRAW;
}

// Renders parsed text into a block with its own texture. The text is measured at the wrap width
// first because the texture is created in the measured size.
std::unique_ptr<multitext_block_s> gui_multitext_c::make_block(gui_font_texture_c& parsed, std::int32_t width,
                                                               const char* requester) {
    const gui_font_s* font = gui_font_texture_c::first_font();
    // A narrow pane or a wide side column can leave no room at all; the wrap width still stays at
    // least 1.
    width = std::max(width, 1);
    std::int32_t mw = 0, mh = 0;
    parsed.measure_text(owner_frame(), font, u"", mw, mh, width, true);
    auto block = std::make_unique<multitext_block_s>();
    block->texture = gui_font_texture_c::create(mw, mh, &parsed);
    const std::int32_t area[4] = {0, 0, width, mh};
    block->lines = block->texture->draw_text(owner_frame(), requester, font, u"", 0xFFFFFF, area, true);
    block->text_width = block->texture->results[gui_font_texture_c::RESULT_TEXT_W];
    block->text_height = block->texture->results[gui_font_texture_c::RESULT_TEXT_H];
    // The average height, rounded down: 3 lines in 50 units give 16. The scroll steps add up this
    // value to find line edges; a block without lines gets 0 and avoids the division.
    block->line_height = block->lines > 0 ? block->text_height / block->lines : 0;
    return block;
}

// side_height_ is the bottom edge of the side column counted from the top of the content, not the
// column's own length, because set_text starts it at the main height.
void gui_multitext_c::append_side_block(std::unique_ptr<multitext_block_s> block) {
    side_height_ += block->text_height;
    side_width_ = std::max(side_width_, block->text_width);
    content_height_ = std::max(side_height_, main_height_);
    side_blocks_.push_back(std::move(block));
    flags_ |= REDRAW;
}

void gui_multitext_c::append_block(std::unique_ptr<multitext_block_s> block) {
    // Heights are sums of layout values: a huge "down:" saturates instead of
    // wrapping round.
    const auto saturated = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
    };
    std::int32_t n = 0;
    // "down:" puts this block below both columns. If the side column is shorter, it is centred in
    // the free space: main 300, side 100 and a gap of 20 give an offset of 90. Otherwise the main
    // column is extended to the side's end plus the gap: main 100, side 300 and 20 give 320.
    for (const std::string& tag : block->tags)
        if (gui_multitext_tag_value(tag, "down:", n)) {
            if (side_height_ < main_height_) {
                side_offset_ = std::max(
                    saturated((std::int64_t{main_height_} - side_height_ - n) / 2), 0);
            } else {
                side_offset_ = 0;
                main_height_ = saturated(std::int64_t{side_height_} + n);
            }
            // Taken before the push, so the size is the index this block is about to get.
            down_block_ = static_cast<std::int32_t>(blocks_.size());
        }
    main_height_ = saturated(std::int64_t{main_height_} + block->text_height);
    content_height_ = std::max(side_height_, main_height_);
    blocks_.push_back(std::move(block));
    flags_ |= REDRAW;
}

// Adds the text below what is already there; clear is what empties the pane. The side block is
// handled first because its width narrows the main block made after it.
void gui_multitext_c::set_text(const std::u16string& text, bool scroll_to_end) {
    gui_font_texture_c parsed;
    std::u16string plain;
    parsed.parse_rich_text(owner_frame(), text, plain, 0);
    const std::int32_t width = gui_multitext_impl::rounded(w) - 5;

    if ((flags_ & SIDE_COLUMN) != 0) {
        gui_font_texture_c side;
        if (parsed.take_marked_block(side)) {
            // A side width of 0 means no column is open. The new one starts level with the next
            // main block, so that block's index and the current main height are recorded.
            if (side_width_ == 0) {
                side_start_ = static_cast<std::int32_t>(blocks_.size());
                down_block_ = -1;
                side_height_ = main_height_;
                side_offset_ = 0;
            }
            std::vector<std::string> side_tags;
            side.take_marker_names(side_tags);
            std::int32_t n = 0;
            // The gap counts from the second side block on, matching compose, which ignores "br:"
            // on the first block of a list.
            for (const std::string& tag : side_tags)
                if (side_width_ >= 1 && gui_multitext_tag_value(tag, "br:", n)) side_height_ += n;
            // The side column may take up to half of the text width.
            std::unique_ptr<multitext_block_s> block = make_block(side, width / 2, "???");
            block->tags = std::move(side_tags);
            append_side_block(std::move(block));
        }
    }

    std::vector<std::string> tags;
    parsed.take_marker_names(tags);
    // A block at or after a "down:" block lies below the side column: the
    // full width.
    bool below_side = down_block_ >= 0;
    std::int32_t n = 0;
    for (const std::string& tag : tags)
        if (gui_multitext_tag_value(tag, "down:", n)) below_side = true;
    // With a text width of 395 and a side column of 120, a block beside the column wraps at 275.
    std::unique_ptr<multitext_block_s> block = make_block(parsed, below_side ? width : width - side_width_,
                                                          "multi_text_piece");
    block->tags = std::move(tags);
    append_block(std::move(block));

    const std::int32_t pane = gui_multitext_impl::rounded(h);
    // Aligns the window to a line top so that no line is cut at the upper edge: content 500, a
    // pane of 200 and lines of 16 ask for row 300 and get 304.
    if (scroll_to_end && content_height_ - 1 > pane) scroll_offset_ = line_top_at_or_below(content_height_ - pane);
    flags_ |= REDRAW;
}

// Walks the lines of the main column, not the side column, and returns row itself when no line
// starts at or after it.
std::int32_t gui_multitext_c::line_top_at_or_below(std::int32_t row) const {
    std::int32_t top = 0;
    for (const auto& b : blocks_)
        for (std::int32_t l = 0; l < b->lines; ++l) {
            if (top >= row) return top;
            top += b->line_height;
        }
    return row;
}

void gui_multitext_c::clear() {
    // Zeroing side_width_ also closes the side column: the next marked block then sets its start
    // index and offset anew.
    scroll_offset_ = content_height_ = side_height_ = main_height_ = side_width_ = 0;
    while (!side_blocks_.empty()) side_blocks_.pop_back();
    while (!blocks_.empty()) blocks_.pop_back();
    // Asks to give back the memory of a long text, then keeps room for eight blocks so that the
    // next few appends need no reallocation.
    side_blocks_.shrink_to_fit();
    blocks_.shrink_to_fit();
    side_blocks_.reserve(8);
    blocks_.reserve(8);
    down_block_ = -1;
    flags_ |= REDRAW;
}

void gui_multitext_c::scroll_down_step() {
    const std::int32_t pane = gui_multitext_impl::rounded(h);
    if ((flags_ & PIXEL_STEPS) != 0) {
        scroll_offset_ += pixel_step_;
        // A step is kept if the window passes the end of the content by no more than one step, and
        // is undone otherwise. With content 500, a pane of 200 and steps of 30, offset 300 may
        // become 330 but not 360.
        if (pane + scroll_offset_ - content_height_ <= pixel_step_)
            flags_ |= REDRAW;
        else
            scroll_offset_ -= pixel_step_;
        return;
    }
    if (content_height_ - scroll_offset_ <= pane) return;
    std::int32_t bottom = 0;
    for (const auto& b : blocks_)
        for (std::int32_t l = 0; l < b->lines; ++l) {
            bottom += b->line_height;
            // The first line whose bottom is below the window is brought fully into view at the
            // lower edge. With lines of 16 and a pane of 100, offset 0 becomes 12, then 28.
            if (bottom > scroll_offset_ + pane) {
                scroll_offset_ = bottom - pane;
                flags_ |= REDRAW;
                return;
            }
        }
    flags_ |= REDRAW;
}

void gui_multitext_c::scroll_up_step() {
    if ((flags_ & PIXEL_STEPS) != 0) {
        scroll_offset_ = std::max(scroll_offset_ - pixel_step_, 0);
        flags_ |= REDRAW;
        return;
    }
    if (scroll_offset_ < 1) return;
    std::int32_t top = 0;
    for (const auto& b : blocks_)
        for (std::int32_t l = 0; l < b->lines; ++l) {
            // Picks the line that is cut by the upper edge or ends exactly on it: with lines of
            // 16, offset 28 goes to 16, then to 0. The equality matters; without it an offset
            // resting on a line top would find that same line and stay there.
            if (top + b->line_height >= scroll_offset_) {
                scroll_offset_ = top;
                flags_ |= REDRAW;
                return;
            }
            top += b->line_height;
        }
    flags_ |= REDRAW;
}

float gui_multitext_c::get_scroll_fraction() const {
    // The range is the content that does not fit: 500 in a pane of 200 gives 300, so offset 150
    // returns 0.5. Below 1 there is nothing to scroll and no division; an offset beyond the range,
    // which pixel steps can reach, counts as 1.
    const auto range = static_cast<std::int32_t>(static_cast<float>(content_height_) - h);
    if (range < 1) return 0.0f;
    if (scroll_offset_ > range) return 1.0f;
    return static_cast<float>(scroll_offset_) / static_cast<float>(range);
}

// The percentage is taken of the whole content height, not of the range used by
// get_scroll_fraction: 50 with content 500 sets the offset to 250.
std::int32_t gui_multitext_c::set_scroll_percent(float percent) {
    scroll_offset_ = gui_multitext_impl::rounded(static_cast<float>(content_height_) / 100.0f * percent);
    flags_ |= REDRAW;
    return scroll_offset_;
}

bool gui_multitext_c::can_scroll_down() const {
    return scroll_offset_ + gui_multitext_impl::rounded(h) < content_height_;
}

bool gui_multitext_c::can_scroll_up() const {
    // With pixel steps, an offset smaller than one step counts as being at the top.
    const std::int32_t s = (flags_ & PIXEL_STEPS) != 0 ? pixel_step_ : 0;
    return scroll_offset_ >= s && scroll_offset_ != 0;
}

float gui_multitext_c::content_ratio() const {
    const float vh = view_ != nullptr ? view_->h : 0.0f;
    return static_cast<float>(content_height_) / vh;
}

bool gui_multitext_c::is_overflowing() const {
    const float vh = view_ != nullptr ? view_->h : 0.0f;
    // Four units of excess are tolerated: in a view 200 high, content of 204 does not overflow and
    // 205 does. Without a view the answer is false.
    return vh > 0.0f && static_cast<float>(content_height_ - 4) / vh > 1.0f;
}

// ---- composing --------------------------------------------------------------------------

struct gui_multitext_c::compose_s {
    // The locked canvas pixels, valid only until redraw unlocks the canvas.
    std::uint32_t* bits = nullptr;
    std::int32_t pitch = 0;  // in pixels
    std::int32_t width = 0, height = 0;
    float scale = 1.0f;
    // Set by the first main block beside the side column, so that the blocks after it do not draw
    // the column again.
    bool side_drawn = false;
};

void gui_multitext_c::redraw() {
    // Cleared first; any later change sets it again for the next takt.
    flags_ &= ~REDRAW;
    if (canvas_ == nullptr) return;  // no view yet
    std::int32_t pitch = 0;
    std::uint8_t* bits = canvas_->lock_level0(pitch, false);
    if (bits == nullptr) return;
    compose_s c;
    c.bits = reinterpret_cast<std::uint32_t*>(bits);
    // The lock reports the pitch in bytes, and a pixel has four.
    c.pitch = pitch / 4;
    c.width = canvas_->tex_width();
    c.height = canvas_->tex_height();
    c.scale = gui_get_scale();
    // Compose writes only where blocks are, so without this the previous picture would show in the
    // gaps. It goes row by row because the pitch can be larger than the width.
    for (std::int32_t r = 0; r < c.height; ++r) std::fill_n(c.bits + static_cast<std::ptrdiff_t>(r) * c.pitch, c.width, 0u);
    compose(c, blocks_, 0, -1, (flags_ & SIDE_COLUMN) != 0, false);
    canvas_->unlock_level0();
}

// Draws a list of blocks from y downwards and returns the bottom of the last one, or y for an
// empty list. The main call runs the side column through a nested call and keeps its end in
// previous_end for "down:" tags; nested stops that call from drawing the side column in turn.
std::int32_t gui_multitext_c::compose(compose_s& c, const std::vector<std::unique_ptr<multitext_block_s>>& list,
                                      std::int32_t y, std::int32_t previous_end, bool first_call, bool nested) {
    using namespace gui_multitext_impl;
    const std::int32_t pane_h = rounded(h), pane_w = rounded(w);
    const float s = c.scale;
    if (!first_call && y < 0) y = 0;
    bool indent = true;
    std::int32_t previous_height = 0;
    std::int32_t end = y;
    for (std::size_t i = 0; i < list.size(); ++i) {
        multitext_block_s& b = *list[i];
        bool blend = false;
        std::int32_t n = 0;
        for (const std::string& tag : b.tags) {
            if (tag == "blend:on")
                blend = true;
            else if (tag == "blend:off")
                blend = false;
            else if (i > 0 && gui_multitext_tag_value(tag, "br:", n))
                y = std::max(y + n, 0);
            else if (previous_end >= 0 && gui_multitext_tag_value(tag, "down:", n)) {
                // Here y is still the top of the previous block, whose height is added below,
                // hence the subtraction. With a side end of 300, a previous block at 150 of height
                // 50 and a gap of 20, y becomes 270 and the block starts at 320. From here on
                // blocks are no longer indented.
                y = std::max(y, previous_end - previous_height + n);
                indent = false;
            }
        }
        const std::int32_t top = y + previous_height;
        y = top;
        previous_height = b.text_height;
        end = top + b.text_height;

        std::int32_t dx = 0;
        if (!nested && static_cast<std::int32_t>(i) >= side_start_ && !side_blocks_.empty()) {
            if (indent) dx = scaled(side_width_, s);
            if (first_call && !c.side_drawn) {
                c.side_drawn = true;
                // The column starts level with this main block, shifted by the centring offset
                // from append_block.
                previous_end = compose(c, side_blocks_, side_offset_ + top, -1, false, true);
            }
        }
        // The rows of the block inside the window [offset, offset + pane).
        const std::int32_t first_row = std::max(top, scroll_offset_);
        const std::int32_t last_row = std::min(top + b.text_height, scroll_offset_ + pane_h);
        // Skipped only after y and the heights are updated, so blocks outside the window still
        // push the following ones down.
        if (first_row >= last_row || b.texture == nullptr) continue;

        std::int32_t src_pitch = 0;
        std::uint8_t* src_bits = b.texture->lock_level0(src_pitch, true);
        if (src_bits == nullptr) continue;
        // The smallest of the visible text, the source row and the canvas left of its right edge
        // after the indent; this keeps the copy inside both textures.
        const std::int32_t copy_w = std::min({scaled(std::min(b.text_width, pane_w), s), b.texture->tex_width(),
                                              c.width - dx});
        // At scale 1.5, a block at 40 of height 50 seen from offset 50 in a tall enough pane is
        // read from row 15 up to row 75 and written from canvas row 0.
        const std::int32_t src_from = scaled(first_row - top, s), src_to = scaled(last_row - top, s);
        const std::int32_t dst_from = scaled(first_row - scroll_offset_, s);
        for (std::int32_t r = 0; r < src_to - src_from && copy_w > 0; ++r) {
            const std::int32_t sr = src_from + r, dr = dst_from + r;
            // Start and end are rounded separately and can land a row outside either texture; such
            // rows are dropped.
            if (sr < 0 || sr >= b.texture->tex_height() || dr < 0 || dr >= c.height) continue;
            const auto* src = reinterpret_cast<const std::uint32_t*>(src_bits + static_cast<std::ptrdiff_t>(sr) * src_pitch);
            std::uint32_t* dst = c.bits + static_cast<std::ptrdiff_t>(dr) * c.pitch + dx;
            // A plain copy also replaces alpha, so transparent source pixels erase what was drawn
            // beneath; "blend:on" keeps it visible.
            if (!blend)
                std::copy_n(src, copy_w, dst);
            else
                for (std::int32_t x = 0; x < copy_w; ++x) dst[x] = mix(dst[x], src[x]);
        }
        b.texture->unlock_level0();
    }
    return end;
}

// ---- control ----------------------------------------------------------------------------

void gui_multitext_c::set_position(float px, float py) {
    // Moves the view by the same distance as the control, keeping its place inside it. This comes
    // before the base call because it needs the old x and y.
    if (view_ != nullptr) view_->FrameObject_c::set_position(view_->x + (px - x), view_->y + (py - y));
    gui_frameobject_c::set_position(px, py);
}

// Moves only the view; the control's own position stays as it is.
void gui_multitext_c::move_to(const FramePoint_s& p) {
    if (view_ != nullptr) view_->FrameObject_c::set_position(p.x, p.y);
}

void gui_multitext_c::set_owner_frame(gui_frame_c* frame) {
    gui_frameobject_c::set_owner_frame(frame);
    if (view_ != nullptr) view_->set_owner_frame(frame);
}

// Only records which direction is held; takt does the scrolling. Pressing one direction drops the
// other, so the two steps cannot cancel each other out.
bool gui_multitext_c::mouse_button(bool down, std::int32_t button) {
    if (!is_mouse_over()) return false;
    if (button == KEY_UP) {
        if (down) {
            flags_ |= SCROLL_UP_HELD;
            flags_ &= ~SCROLL_DOWN_HELD;
        } else {
            flags_ &= ~SCROLL_UP_HELD;
        }
        return true;
    }
    if (button == KEY_DOWN) {
        if (down) {
            flags_ |= SCROLL_DOWN_HELD;
            flags_ &= ~SCROLL_UP_HELD;
        } else {
            flags_ &= ~SCROLL_DOWN_HELD;
        }
        return true;
    }
    return false;
}

// Scrolls one step per call while a button is held, whatever dt is. Redrawing comes after the
// steps so that the new offset shows in the same call, and several changes cost one redraw.
void gui_multitext_c::takt(float dt, std::int32_t arg) {
    if ((flags_ & SCROLL_DOWN_HELD) != 0) scroll_down_step();
    if ((flags_ & SCROLL_UP_HELD) != 0) scroll_up_step();
    if ((flags_ & REDRAW) != 0) redraw();
    gui_frameobject_c::takt(dt, arg);
}

void gui_multitext_c::update(double dt) {
    // The control passes the update on to its view itself, ahead of its own; before create_view
    // there is none.
    if (view_ != nullptr) view_->update(dt);
    gui_frameobject_c::update(dt);
}
