/*
 * Draws a text into its object's rectangle with bitmap fonts: as one layer, as two stacked layers,
 * or as a header with an option that clicks step through. The text to draw sits in text_, and
 * font_draw adds the object's kerning and line spacing. A plain text relies on begin_render to
 * open its font block and on end_render_state to close it, while the other two kinds open and
 * close a block around each layer inside update. The option kind rewrites text_ while drawing, so
 * its content depends on the last step taken.
 */
#include "engine/qvt/frames/frame_text.h"

#include "engine/qvt/frames/frame_util.h"
#include "engine/qvt/frames/frames_module.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/font.h"

#include <cmath>
#include <cstring>

namespace frame_text_impl {

void text_blend(const FrameObject_c& o) {
    DrawSetBlendOp(static_cast<platform::D3DBLENDOP>(o.blend_op));
    DrawSetBlend(static_cast<platform::D3DBLEND>(o.blend_src), static_cast<platform::D3DBLEND>(o.blend_dst));
}

}  // namespace frame_text_impl

using frame_text_impl::text_blend;

// ---- FrameText_c ------------------------------------------------------------------------

FrameText_c::FrameText_c() : FrameObject_c(FRAME_KIND_SIMPLE_TEXT) {}

void FrameText_c::set_text(const char* text) { set_text_raw(text, kTextLimit); }

void FrameText_c::set_text_raw(const char* text, std::uint32_t limit) {
    // The object's own buffer may come in here, and it must not be copied onto itself.
    if (text == text_) return;
    frame_copy_cut(text_, limit < kTextLimit ? limit : kTextLimit, text);
}

// The whole 1024-byte buffer is copied whatever the text's length, so out must be that large.
void FrameText_c::get_text(char* out) const { std::memcpy(out, text_, sizeof text_); }

void FrameText_c::font_draw(float rect[4], std::uint32_t colour, const char* text, std::uint32_t flags) {
    FontDraw(rect, colour, text, flags, kerning_, line_spacing_);
}

void FrameText_c::set_font(const char* name, float kerning, float line_spacing) {
    frame_copy_cut(font_name_, kFontNameLimit, name);
    kerning_ = kerning;
    line_spacing_ = line_spacing;
}

void FrameText_c::measure_text(float* width, float* height, bool use_box) {
    float r[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (use_box) {
        r[2] = *width;
        r[3] = *height;
    }
    FontDrawBegin(font_name_, false);
    // With JF_MEASURE the font writes the extent back into r, and the size is then taken from the
    // distance between its edges.
    font_draw(r, draw_colour(), text_, justification_ | JF_MEASURE);
    FontDrawEnd();
    *width = std::fabs(r[2] - r[0]);
    *height = std::fabs(r[3] - r[1]);
}

bool FrameText_c::wants_event(std::int32_t event) {
    FrameObject_c::wants_event(event);
    return event == FRAME_MOUSE_LEFT_DOWN;
}

void FrameText_c::check_font(const char* name) const {
    if (!FontDrawBegin(name, false)) {
        const Frame_c* building = current_building_frame();
        Warning("Frame warning: can't open font '%s'!\nFrame  = '%s'\nObject = '%s'\nText   = '%s'\n", name,
                building != nullptr ? building->name() : "[unknown]", this->name(), text_);
    }
    FontDrawEnd();
}

void FrameText_c::restore_resources() { check_font(font_name_); }

// The block a plain text opens is left open for its successor to judge. For plain texts in fonts
// A, A, B the first opens A, the second returns early and draws in the same block, and the third
// closes A and opens B.
void FrameText_c::begin_render(FrameObject_c* previous) {
    FrameObject_c::begin_render(previous);
    if (previous != nullptr && previous->kind() == FRAME_KIND_SIMPLE_TEXT) {
        // FrameObject_c is a virtual base, so a static_cast cannot go down from it.
        if (const auto* t = dynamic_cast<const FrameText_c*>(previous)) {
            // A run of plain texts in one font stays in one font block.
            if (std::strcmp(t->font_name_, font_name_) == 0) return;
        }
        FontDrawEnd();
    }
    // Derived kinds inherit this method; the check keeps them from opening a block here, as they
    // open their own in update.
    if (kind() == FRAME_KIND_SIMPLE_TEXT) FontDrawBegin(font_name_, true);
}

void FrameText_c::end_render_state() {
    if (kind() == FRAME_KIND_SIMPLE_TEXT) FontDrawEnd();
}

// Needs an open font block: begin_render provides it for a plain text, and the input field opens
// one around its call.
void FrameText_c::draw_text(double dt) {
    FrameObject_c::update(dt);
    text_blend(*this);
    float r[4] = {x, y, x + w, y + h};
    font_draw(r, draw_colour(), text_, justification_);
}

void FrameText_c::update(double dt) { draw_text(dt); }

// ---- FrameMenuText_c --------------------------------------------------------------------

FrameMenuText_c::FrameMenuText_c() : FrameObject_c(FRAME_KIND_MENU_TEXT) {}

void FrameMenuText_c::set_menu_font(const char* name) { frame_copy_cut(menu_font_name_, kFontNameLimit, name); }

void FrameMenuText_c::restore_resources() {
    check_font(font_name_);
    check_font(menu_font_name_);
}

void FrameMenuText_c::draw_layers(double dt) {
    FrameObject_c::update(dt);
    text_blend(*this);
    float r[4] = {x, y, x + w, y + h};
    if (is_enabled()) {
        FontDrawBegin(font_name_, true);
        font_draw(r, draw_colour(), text_, justification_);
        FontDrawEnd();
    }
    FontDrawBegin(menu_font_name_, true);
    font_draw(r, menu_colour_, text_, justification_);
    FontDrawEnd();
}

void FrameMenuText_c::update(double dt) { draw_layers(dt); }

// ---- FrameTextTrigger_c -----------------------------------------------------------------

FrameTextTrigger_c::FrameTextTrigger_c() : FrameObject_c(FRAME_KIND_TRIGGER_TEXT) {}

void FrameTextTrigger_c::show_header_and_option() {
    char joined[kStateLimit + 1];
    frame_copy_cut(joined, kStateLimit, header_);
    if (!states_.empty()) {
        // The option gets only the room the header leaves: after a header of 100 characters at
        // most 27 of the option are kept.
        const std::size_t used = std::strlen(joined);
        frame_copy_cut(joined + used, kStateLimit - used, states_[static_cast<std::size_t>(state_index_)].text);
    }
    set_shown_text(joined);
}

void FrameTextTrigger_c::add_state(const char* text) {
    if (states_.size() == states_.capacity()) states_.reserve(states_.empty() ? 16 : states_.size() * 2);
    State_s s{};
    frame_copy_cut(s.text, kStateLimit, text);
    states_.push_back(s);
    show_header_and_option();
}

void FrameTextTrigger_c::set_header(const char* text) { frame_copy_cut(header_, kStateLimit, text); }

void FrameTextTrigger_c::set_state_index(std::int32_t i) {
    const std::int32_t count = state_count();
    // With 5 options and a limit of 2 the highest index is 2; with the limit at -1 it is 4.
    // Without options it is -1, and the later test against 0 turns that into 0, the index the
    // first added option will have.
    const std::int32_t upper = state_limit_ >= 0 && state_limit_ < count - 1 ? state_limit_ : count - 1;
    if (i > upper) i = upper;
    if (i < 0) i = 0;
    state_index_ = i;
}

void FrameTextTrigger_c::get_state_text(char* out) const {
    if (states_.empty())
        out[0] = '\0';
    else
        std::memcpy(out, states_[static_cast<std::size_t>(state_index_)].text, kStateLimit + 1);
}

bool FrameTextTrigger_c::wants_event(std::int32_t event) {
    FrameObject_c::wants_event(event);
    if (event != FRAME_MOUSE_LEFT_DOWN || !is_enabled()) return false;
    if (states_.empty()) return true;
    std::int32_t n = state_count();
    // The limit is an index, so a limit of 2 leaves three options and clicks go 0, 1, 2, 0.
    if (state_limit_ >= 0 && state_limit_ + 1 < n) n = state_limit_ + 1;
    state_index_ = (state_index_ + 1) % n;
    show_header_and_option();
    return true;
}

void FrameTextTrigger_c::update(double dt) {
    // text_ is borrowed twice per update, first for the header and then for the option alone,
    // which stays in it afterwards.
    set_shown_text(header_);
    text_blend(*this);
    float r[4] = {x, y, x + w, y + h};
    FontDrawBegin(menu_font_name_, true);
    font_draw(r, menu_colour_, text_, justification_);
    FontDrawEnd();
    if (states_.empty()) return;
    const std::uint32_t saved = justification_;
    // The option goes to the right end of the same rectangle, while the header above used the
    // object's own justification. The saved value must return afterwards, or the next header would
    // be drawn at the right too.
    justification_ = (justification_ & ~JF_CENTER) | JF_RIGHT;
    set_shown_text(states_[static_cast<std::size_t>(state_index_)].text);
    draw_layers(dt);
    justification_ = saved;
}
