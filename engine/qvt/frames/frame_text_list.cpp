/*
 * Keeps a list of text lines, each with a number, and draws the visible part with a selection, a
 * hover fade and a search typed on the keyboard. Selection, hover and scrolling are all line
 * indices; top_line_ is the first row shown and visible_count_ the number of rows. Each update
 * first refreshes visible_count_, then, when the list is on, takes keys and wheel, and at last
 * draws row by row straight from lines_. With fades the hovered and fading rows are drawn in the
 * base font first, and then all rows in the menu font. Without fades there is one pass in the base
 * font.
 */
#include "engine/qvt/frames/frame_text.h"

#include "engine/qvt/frames/frame_util.h"
#include "engine/qvt/frames/frames_module.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/font.h"
#include "engine/qvt/render/render_ops.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace frame_text_list_impl {

// Lower case in the 8-bit code page: Latin letters and the Cyrillic block
// (upper 0xC0..0xDF, lower 0xE0..0xFF, Ё 0xA8 / ё 0xB8).
unsigned char fold(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
    if (c >= 0xC0 && c <= 0xDF) return static_cast<unsigned char>(c + 32);
    if (c == 0xA8) return 0xB8;
    return c;
}

// An empty prefix matches any text, so find_prefix turns empty candidates away before asking.
bool starts_with_any_case(const char* text, const char* prefix) {
    for (std::size_t i = 0; prefix[i] != '\0'; ++i) {
        if (text[i] == '\0') return false;
        if (fold(static_cast<unsigned char>(text[i])) != fold(static_cast<unsigned char>(prefix[i]))) return false;
    }
    return true;
}

// "^#rrggbbaa" of an ARGB word.
void colour_code(char out[16], std::uint32_t argb) {
    // The alpha moves from the front to the end: 0x80DCDCDC becomes "^#dcdcdc80". That is 10
    // characters and a terminator, which fits in 16.
    std::snprintf(out, 16, "^#%02x%02x%02x%02x", (argb >> 16) & 0xFFu, (argb >> 8) & 0xFFu, argb & 0xFFu,
                  (argb >> 24) & 0xFFu);
}

// Replaces only the top byte: 0xFFDCDCDC with alpha 0x80 gives 0x80DCDCDC.
std::uint32_t with_alpha(std::uint32_t argb, std::uint32_t alpha) { return (argb & 0x00FFFFFFu) | (alpha & 0xFFu) << 24; }

constexpr std::uint8_t kListBack = 14, kListSpace = 57, kListHome = 199, kListUp = 200, kListEnd = 207, kListDown = 208;

}  // namespace frame_text_list_impl

using namespace frame_text_list_impl;

// The most derived class constructs the virtual base FrameObject_c, so the kind is given here. The
// reserves also give add_line a capacity above 0 to double from.
FrameTextList_c::FrameTextList_c() : FrameObject_c(FRAME_KIND_LIST_TEXT) {
    lines_.reserve(64);
    faders_.reserve(64);
}

FrameTextList_c::~FrameTextList_c() = default;

void FrameTextList_c::add_line(const char* text, std::int32_t value) {
    if (lines_.size() == lines_.capacity()) lines_.reserve(lines_.size() * 2);
    TextListLine_s l{};
    frame_copy_cut(l.text, kLineLimit, text);
    l.value = value;
    lines_.push_back(l);
    // The drawing code looks a fader up by its line's index. Lines added under NO_FADES have none,
    // and the users of line_fader therefore test for null.
    if ((list_flags_ & NO_FADES) != 0) return;
    auto fader = std::make_unique<FrameActivator_c>();
    fader->set_fade_times(activation_time(), deactivation_time());
    // Clearing all flags first makes the fader's flags equal to the list's, without leftovers from
    // its own defaults.
    fader->set_flags(0xFFFFFFFFu, false);
    fader->set_flags(flags(), true);
    fader->set_alpha(alpha());
    if (faders_.size() == faders_.capacity()) faders_.reserve(faders_.size() * 2);
    faders_.push_back(std::move(fader));
}

void FrameTextList_c::set_line(std::int32_t index, const char* text, std::int32_t value) {
    if (index < 0 || index >= get_line_count()) return;
    TextListLine_s& l = lines_[static_cast<std::size_t>(index)];
    frame_copy_cut(l.text, kLineLimit, text);
    l.value = value;
}

// The -1 for an index out of range can also be a line's own value, so it does not prove that the
// line is missing.
std::int32_t FrameTextList_c::get_item_data(std::int32_t index) const {
    return index >= 0 && index < get_line_count() ? lines_[static_cast<std::size_t>(index)].value : -1;
}

std::int32_t FrameTextList_c::get_selected_data() const { return selected_ < 0 ? -1 : get_item_data(selected_); }

void FrameTextList_c::get_selected_text(char* out) const {
    if (selected_ < 0 || selected_ >= get_line_count())
        out[0] = '\0';
    else
        frame_copy_cut(out, 255, lines_[static_cast<std::size_t>(selected_)].text);
}

// Exact comparison, case included, unlike find_prefix. Of equal lines the first is found, and null
// looks for an empty line.
std::int32_t FrameTextList_c::find_line(const char* text) const {
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (std::strcmp(lines_[i].text, text != nullptr ? text : "") == 0) return static_cast<std::int32_t>(i);
    return -1;
}

// An index past the end selects the last line; a negative one, or an empty list, leaves no
// selection. The search text is cleared each time, so a caller that wants to keep it must write it
// back afterwards.
void FrameTextList_c::select_line(std::int32_t index, bool scroll_into_view) {
    selected_ = index;
    search_[0] = '\0';
    if (index == -1) return;
    const std::int32_t count = get_line_count();
    if (index >= count) selected_ = count - 1;
    if (selected_ < 0) {
        selected_ = -1;
        return;
    }
    if (!scroll_into_view) return;
    // A line above the view becomes the top row, and so does one below it unless that would leave
    // empty rows. With 20 lines and 5 visible from the top, selecting 7 makes 7 the top row, while
    // selecting 18 stops at 15.
    if (selected_ < top_line_)
        top_line_ = selected_;
    else if (selected_ >= top_line_ + visible_count_)
        top_line_ = std::min(std::max(count - visible_count_, 0), selected_);
}

void FrameTextList_c::select_by_text(const char* text) {
    // Brings visible_count_ up to date first, since select_line scrolls by it. Without a match the
    // selection stays as it was.
    refresh();
    const std::int32_t i = find_line(text);
    if (i >= 0) select_line(i, true);
}

void FrameTextList_c::clear() {
    top_line_ = 0;
    selected_ = hover_ = -1;
    search_[0] = '\0';
    lines_.clear();
    faders_.clear();
    set_shown_text("");
}

void FrameTextList_c::sort_lines() {
    // Byte order of the texts; lines with equal text keep their order, and each value moves along
    // with its text.
    std::stable_sort(lines_.begin(), lines_.end(),
                     [](const TextListLine_s& a, const TextListLine_s& b) { return std::strcmp(a.text, b.text) < 0; });
}

void FrameTextList_c::set_max_lines(std::int32_t n) {
    max_lines_ = n;
    if (n < 1 || get_line_count() <= n) return;
    // The oldest lines go, from the front: with 10 lines and n = 8, the first two are erased.
    lines_.erase(lines_.begin(), lines_.begin() + (get_line_count() - n));
}

void FrameTextList_c::set_scroll_fraction(float f) {
    const std::int32_t count = get_line_count();
    // Fractions from 0 to 1 spread over the possible top rows: with 25 lines and 5 visible, 0.5
    // gives row 10 of 20. get_scroll_fraction is the reverse.
    top_line_ = count > visible_count_ ? static_cast<std::int32_t>(std::lround(f * static_cast<float>(count - visible_count_)))
                                       : 0;
}

float FrameTextList_c::get_scroll_fraction() const {
    const std::int32_t count = get_line_count();
    return count > visible_count_ ? static_cast<float>(top_line_) / static_cast<float>(count - visible_count_) : 0.0f;
}

float FrameTextList_c::get_line_fraction() const {
    const std::int32_t count = get_line_count();
    // The second test keeps the divisor below from being 0, also when a negative setting makes all
    // lines visible. With 25 lines and 5 visible, one line is 1/20 = 0.05 of the scroll range.
    if (count <= visible_setting_ || count == visible_count_) return 0.0f;
    return 1.0f / static_cast<float>(count - visible_count_);
}

float FrameTextList_c::get_page_fraction() const {
    const std::int32_t count = get_line_count();
    if (count <= visible_setting_ || count == visible_count_) return 0.0f;
    // A page is the visible setting's worth of lines: 5 of 20 possible steps give 0.25.
    return static_cast<float>(visible_setting_) / static_cast<float>(count - visible_count_);
}

void FrameTextList_c::refresh() {
    // A negative setting shows all lines. The scrolling and hit methods use this count, so it has
    // to be refreshed after lines or setting change.
    visible_count_ = visible_setting_ < 0 ? get_line_count() : visible_setting_;
    rebuild_shown_text();
}

// Fills text_ for readers of the text and for measuring; update does not draw from it. Rows
// without a line get a space so the block keeps its height: lines "a" and "b" with 3 rows give
// "a", "b" and " " joined by line breaks. What exceeds 1023 characters is cut.
void FrameTextList_c::rebuild_shown_text() {
    char out[kTextLimit + 1];
    std::size_t n = 0;
    auto put = [&](const char* s) {
        for (; *s != '\0' && n < kTextLimit; ++s) out[n++] = *s;
    };
    for (std::int32_t i = top_line_; i < top_line_ + visible_count_; ++i) {
        if (i >= 0 && i < get_line_count()) {
            put(lines_[static_cast<std::size_t>(i)].text);
            put("\n");
        } else {
            put(" \n");
        }
    }
    if (n > 0 && out[n - 1] == '\n') --n;
    out[n] = '\0';
    set_shown_text(out);
}

bool FrameTextList_c::find_prefix(const char* candidate) {
    if (candidate == nullptr || candidate[0] == '\0') return false;
    // The selected line is tried first, so typing further letters that still fit it does not jump
    // to an earlier line.
    if (selected_ >= 0 && selected_ < get_line_count() &&
        starts_with_any_case(lines_[static_cast<std::size_t>(selected_)].text, candidate))
        return true;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (!starts_with_any_case(lines_[i].text, candidate)) continue;
        // Copied before select_line, which empties search_; this also holds when the candidate is
        // search_ itself.
        char keep[sizeof search_];
        frame_copy_cut(keep, sizeof keep - 1, candidate);
        select_line(static_cast<std::int32_t>(i), true);
        std::memcpy(search_, keep, sizeof search_);
        return true;
    }
    return false;
}

std::int32_t FrameTextList_c::line_under_mouse() const {
    // Nothing visible: no line can be under the mouse.
    if (visible_count_ <= 0 || h <= 0.0f) return -1;
    const InputDeviceMouse_c* m = InputGetMouse();
    if (m == nullptr) return -1;
    const auto p = m->GetPosition();
    const FramePoint_s n = ModuleFrames_c::get()->normalized_point(p.x, p.y);
    // Rows below the object's top edge. With y = 0.2, h = 0.5 and 10 rows, a mouse at 0.37 gives
    // 0.17 / 0.05 = 3.4, so row 3 counted from top_line_. The horizontal position is not looked at
    // here.
    const float offset = (n.y - y) / (h / static_cast<float>(visible_count_));
    if (offset < 0.0f) return -1;
    const std::int32_t line = static_cast<std::int32_t>(std::trunc(offset)) + top_line_;
    return line >= get_line_count() ? -1 : line;
}

bool FrameTextList_c::wants_event(std::int32_t event) {
    FrameObject_c::wants_event(event);
    if (event != FRAME_MOUSE_LEFT_DOWN || !is_enabled()) return false;
    // A click on an empty row gives -1 and so clears the selection; the click is claimed all the
    // same.
    select_line(line_under_mouse(), true);
    return true;
}

void FrameTextList_c::activate(bool on, bool uncovered) {
    FrameObject_c::activate(on, uncovered);
    // Reset first, so that without a mouse, or with it outside the object, no line stays
    // highlighted.
    hover_ = -1;
    if (const InputDeviceMouse_c* m = InputGetMouse()) {
        const auto p = m->GetPosition();
        if (hit_test(p.x, p.y)) hover_ = line_under_mouse();
    }
}

void FrameTextList_c::take_keys() {
    const InputDeviceKeyboard_c* k = InputGetKeyboard();
    if (k == nullptr) return;
    const std::int32_t count = get_line_count();
    for (const std::uint16_t* e = k->GetKeyEvents(); *e != 0; ++e) {
        // Entries with the top bit set are passed over here, the opposite of the input field's
        // choice.
        if ((*e & 0x8000u) != 0) continue;
        const std::uint8_t code = static_cast<std::uint8_t>(*e & 0xFFu);
        const bool keys = (list_flags_ & NO_KEYS) == 0, typing = (list_flags_ & NO_SEARCH) == 0;
        if (code == kListBack && typing) {
            if (const std::size_t n = std::strlen(search_); n > 0) search_[n - 1] = '\0';
        } else if (code == kListSpace && typing) {
            search_[0] = '\0';
        } else if (code == kListHome && keys) {
            select_line(0, true);
        } else if (code == kListUp && keys) {
            // Without a selection, -1 - 1 is raised to 0 and the first line is selected.
            select_line(std::max(selected_ - 1, 0), true);
        } else if (code == kListEnd && keys) {
            select_line(count - 1, true);
        } else if (code == kListDown && keys) {
            // At the last line this asks for count, which select_line brings back to count - 1.
            select_line(std::min(selected_ + 1, count), true);
        }
    }
    if ((list_flags_ & NO_SEARCH) != 0) return;
    const char* typed = k->GetText();
    for (std::size_t i = 0; typed[i] != '\0'; ++i) {
        const unsigned char c = static_cast<unsigned char>(typed[i]);
        if (c >= 0x80) {
            if (typed[i + 1] != '\0') ++i;  // an extended code: its second byte goes with it
            continue;
        }
        if (c < 0x20) continue;
        char candidate[sizeof search_];
        const std::size_t n = std::strlen(search_);
        std::memcpy(candidate, search_, n);
        std::size_t m = n;
        // search_ holds 128 bytes, so at 127 characters a further one is ignored and the
        // terminator still fits.
        if (m < kLineLimit) candidate[m++] = static_cast<char>(c);
        candidate[m] = '\0';
        // A letter that leads to no match is dropped. With "Alpha" and "Beta", typing b selects
        // "Beta", x changes nothing, and e extends the search to "be". The copy is needed because
        // find_prefix does not store the candidate when the selected line already matches.
        if (find_prefix(candidate)) std::memcpy(search_, candidate, m + 1);
    }
}

void FrameTextList_c::take_wheel() {
    const InputDeviceMouse_c* m = InputGetMouse();
    if (m == nullptr || (list_flags_ & NO_WHEEL) != 0) return;
    const float wheel = m->GetWheelDelta();
    // A positive delta scrolls towards the start: from row 10 a delta of 100 takes off 2 and gives
    // row 8.
    std::int32_t top = static_cast<std::int32_t>(std::trunc(static_cast<float>(top_line_) - wheel * 0.02f));
    // The bounds apply even when the wheel has not moved, so a top row left beyond the end by a
    // shorter list comes back into range.
    top = std::min(top, std::max(get_line_count() - visible_count_, 0));
    top_line_ = std::max(top, 0);
}

void FrameTextList_c::update(double dt) {
    const std::uint32_t a = static_cast<std::uint32_t>(alpha());
    // Both colours take the object's alpha, so the selected line fades together with the list.
    set_colour(with_alpha(colour(), a));
    selected_colour_ = with_alpha(selected_colour_, a);
    refresh();
    // Also protects the division by visible_count_ for the row height.
    if (visible_count_ <= 0) return;
    const bool active = is_on();
    if (active) {
        take_keys();
        take_wheel();
    }
    DrawSetBlendOp(static_cast<platform::D3DBLENDOP>(blend_op));
    DrawSetBlend(static_cast<platform::D3DBLEND>(blend_src), static_cast<platform::D3DBLEND>(blend_dst));
    const float line_h = h / static_cast<float>(visible_count_);
    std::int32_t clip[4];
    const auto* frames = ModuleFrames_c::get();
    // The object's rectangle is in fractions of the screen and the scissor in pixels: x = 0.25 on
    // a width of 800 gives 200.
    clip[0] = static_cast<std::int32_t>(x * static_cast<float>(frames->screen_width()));
    clip[1] = static_cast<std::int32_t>(y * static_cast<float>(frames->screen_height()));
    clip[2] = static_cast<std::int32_t>((x + w) * static_cast<float>(frames->screen_width()));
    clip[3] = static_cast<std::int32_t>((y + h) * static_cast<float>(frames->screen_height()));
    const platform::RECT scissor{clip[0], clip[1], clip[2], clip[3]};
    const bool clipping = (justification_ & JF_NOCLIP) == 0;
    // The font is told not to clip in either case; unless the object itself has JF_NOCLIP, the
    // scissor does it for the list's whole rectangle.
    const std::uint32_t just = justification_ | JF_NOCLIP;
    const std::int32_t count = get_line_count();
    // Read after take_keys, so letters typed in this update already show.
    const std::size_t search_len = std::strlen(search_);
    char code[16];
    char shown[sizeof search_ + 16 + kLineLimit + 1];
    auto line_rect = [&](std::int32_t pos, float r[4]) {
        r[0] = x;
        r[1] = y + line_h * static_cast<float>(pos);
        r[2] = x + w;
        r[3] = r[1] + line_h;
    };
    // The search text, a colour code, then the line from `from` on.
    auto with_search = [&](const char* line, std::size_t from, std::uint32_t code_colour) {
        // For search "be" and line "Beta" this gives "be", the code and "ta": the typed part takes
        // the colour of the draw call and the rest that of the code. The result lies in the shared
        // buffer, so it must be drawn before the next call.
        colour_code(code, code_colour);
        std::snprintf(shown, sizeof shown, "%s%s%s", search_, code, line + from);
        return shown;
    };

    if ((list_flags_ & NO_FADES) == 0) {
        for (std::int32_t pos = 0; pos < visible_count_; ++pos) {
            const std::int32_t i = top_line_ + pos;
            if (FrameActivator_c* f = line_fader(i)) {
                f->update(dt);
                // Only the hovered line's fader is switched on; the one left behind runs down and
                // its row keeps being drawn until it is off.
                f->activate(i == hover_, true);
            }
        }
        FontDrawBegin(font_name_, true);
        if (clipping) RenderSetScissor(&scissor);
        for (std::int32_t pos = 0; pos < visible_count_; ++pos) {
            const std::int32_t i = top_line_ + pos;
            float r[4];
            line_rect(pos, r);
            if (i < 0 || i >= count) {
                font_draw(r, colour(), " \n", just);
                continue;
            }
            const FrameActivator_c* f = line_fader(i);
            if (i != hover_ && (f == nullptr || f->state() == STATE_OFF)) continue;
            const char* text = lines_[static_cast<std::size_t>(i)].text;
            // The smaller length keeps the start of the rest inside the line, should its text have
            // become shorter than the search.
            if (i == selected_ && search_len > 0)
                text = with_search(text, std::min(search_len, std::strlen(text)), colour());
            const std::uint32_t fade_alpha = f != nullptr ? f->colour() >> 24 : colour() >> 24;
            font_draw(r, with_alpha(colour(), fade_alpha), text, just);
        }
        FontDrawEnd();
    }

    std::uint32_t base = menu_colour_;
    // Without fades the first pass did not run, so font block and scissor are set up here. With
    // fades the scissor is still in force from that pass and only the menu font has to be opened.
    if ((list_flags_ & NO_FADES) != 0) {
        FontDrawBegin(font_name_, true);
        if (clipping) RenderSetScissor(&scissor);
        base = colour();
    } else {
        FontDrawBegin(menu_font_name_, true);
    }
    for (std::int32_t pos = 0; pos < visible_count_; ++pos) {
        const std::int32_t i = top_line_ + pos;
        float r[4];
        line_rect(pos, r);
        if (i < 0 || i >= count) {
            font_draw(r, base, " \n", just);
            continue;
        }
        // The selected line takes its colour from selected_colour_ but its alpha from the base
        // colour, so it is as opaque as its neighbours.
        const std::uint32_t c = with_alpha(i == selected_ ? selected_colour_ : base, base >> 24);
        const char* text = lines_[static_cast<std::size_t>(i)].text;
        if (i == selected_ && search_len > 0) text = with_search(text, std::min(search_len, std::strlen(text)), base);
        font_draw(r, c, text, just);
    }
    // The scissor would otherwise stay in force for whatever is drawn after the list.
    if (clipping) RenderSetScissor(nullptr);
    FontDrawEnd();
}
