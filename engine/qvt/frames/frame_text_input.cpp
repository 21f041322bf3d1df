/*
 * Runs a one-line editable text field: it takes key events, typed characters and clipboard text
 * into text_, scrolls the line so the caret stays in view, and draws text and blinking caret. Each
 * update edits first, then lays out and draws, and measures the caret from what was drawn. For
 * drawing, text_ is temporarily replaced by asterisks or a lone space and put back at the end. A
 * change to text or caret sets layout_dirty_, which makes the next layout compute scroll_x_ again.
 * Focus, or the ALWAYS_ACTIVE flag, decides whether the field edits and shows a caret.
 */
#include "engine/qvt/frames/frame_text.h"

#include "engine/qvt/frames/frames_module.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/font.h"

#include "platform/window/clipboard.h"

#include <cstring>

namespace frame_text_input_impl {

constexpr std::uint8_t kInputEscape = 1, kInputBack = 14, kInputEnter = 28, kInputCtrlL = 29, kInputShiftL = 42, kInputV = 47, kInputShiftR = 54,
                       kInputF2 = 60, kInputF10 = 68, kInputDecimal = 83, kInputCtrlR = 157, kInputPrint = 183, kInputHome = 199, kInputLeft = 203,
                       kInputRight = 205, kInputEnd = 207, kInputInsert = 210, kInputDelete = 211;

// Time between two flips of the caret, in the unit of dt: shown for 0.35, hidden for 0.35.
constexpr double kInputBlink = 0.35;
constexpr float kInputCaretHalf = 0.001f;

}  // namespace frame_text_input_impl

using namespace frame_text_input_impl;

// FrameObject_c is a virtual base, so the most derived class constructs it. The kind given here
// counts, and the one in FrameText_c's constructor is ignored.
FrameTextInput_c::FrameTextInput_c() : FrameObject_c(FRAME_KIND_TEXT_INPUT) {}

void FrameTextInput_c::set_text(const char* text) {
    FrameText_c::set_text(text);
    caret_ = static_cast<std::int32_t>(std::strlen(text_));
    layout_dirty_ = true;
}

// A full field returns before the filter is asked, so the reject callback reports refused
// characters and not a lack of room.
void FrameTextInput_c::insert_char(char c) {
    const std::int32_t len = static_cast<std::int32_t>(std::strlen(text_));
    if (len >= max_chars_) return;
    if (char_filter_ != nullptr && !char_filter_(c)) {
        if (reject_callback_ != nullptr) reject_callback_();
        return;
    }
    // max_chars_ can be set above the buffer's size, so the buffer needs its own check.
    if (len >= static_cast<std::int32_t>(kTextLimit)) return;  // the field holds 1023 characters at most
    if (caret_ < 0) caret_ = 0;
    if (caret_ > len) caret_ = len;
    // The tail moves with its terminator: in "abcd" with the caret at 1, four bytes go from
    // position 1 to 2, and the new character takes position 1.
    std::memmove(text_ + caret_ + 1, text_ + caret_, static_cast<std::size_t>(len - caret_) + 1);
    text_[caret_] = c;
    ++caret_;
    layout_dirty_ = true;
}

void FrameTextInput_c::paste() {
    using namespace platform;
    if (!IsClipboardFormatAvailable(CF_TEXT)) return;
    if (!OpenClipboard(nullptr)) return;
    // The clipboard owns this block, so it is locked and unlocked but not freed. Once the
    // clipboard is open, each path must reach CloseClipboard, or other programs stay locked out of
    // it.
    if (HGLOBAL block = GetClipboardData(CF_TEXT)) {
        if (const char* s = static_cast<const char*>(GlobalLock(block))) {
            for (; *s != '\0' && *s != '\r' && *s != '\n'; ++s) insert_char(*s);
            GlobalUnlock(block);
        }
    }
    CloseClipboard();
}

// Focus comes with the button's release here and goes with a press in on_mouse_event. It is set
// before the base class answers and whatever the answer is.
bool FrameTextInput_c::wants_event(std::int32_t event) {
    if (event == FRAME_MOUSE_LEFT_UP) focused_ = true;
    return FrameObject_c::wants_event(event);
}

void FrameTextInput_c::on_mouse_event(std::int32_t event) {
    if (event == FRAME_MOUSE_LEFT_DOWN) focused_ = false;
}

// Only claims the key; the editing itself happens in edit. Escape, Enter, Print and F2 to F10 are
// left unclaimed even with focus, so they can serve others.
bool FrameTextInput_c::on_char(std::uint32_t key) {
    if (!focused_) return false;
    if (key == kInputEscape || key == kInputEnter || key == kInputPrint || (key >= kInputF2 && key <= kInputF10)) return false;
    return true;
}

void FrameTextInput_c::begin_render(FrameObject_c* previous) { FrameObject_c::begin_render(previous); }

void FrameTextInput_c::restore_resources() { check_font(font_name_); }

bool FrameTextInput_c::is_on() const { return (input_flags_ & ALWAYS_ACTIVE) != 0 || focused_; }

// A field with ALWAYS_ACTIVE stays on after this, since is_on tests that flag first.
void FrameTextInput_c::reset_off() { focused_ = false; }

void FrameTextInput_c::clamp_caret() {
    const std::int32_t len = static_cast<std::int32_t>(std::strlen(text_));
    if (caret_ < 0) caret_ = 0;
    if (caret_ > len) caret_ = len;
}

void FrameTextInput_c::edit() {
    const InputDeviceKeyboard_c* k = InputGetKeyboard();
    if (k == nullptr || !is_enabled() || !is_on()) return;
    for (const std::uint16_t* e = k->GetKeyEventsWithRepeat(); *e != 0; ++e) {
        // Only entries with the top bit set are acted on; the low byte holds the key code, and a
        // zero entry ends the list.
        if ((*e & 0x8000u) == 0) continue;
        const std::uint8_t code = static_cast<std::uint8_t>(*e & 0xFFu);
        const std::int32_t len = static_cast<std::int32_t>(std::strlen(text_));
        switch (code) {
        case kInputBack:
            if (len > 0 && caret_ > 0) {
                std::memmove(text_ + caret_ - 1, text_ + caret_, static_cast<std::size_t>(len - caret_) + 1);
                --caret_;
            }
            break;
        case kInputLeft: --caret_; break;
        case kInputRight: ++caret_; break;
        case kInputHome:
            caret_ = 0;
            scroll_x_ = 0.0f;
            break;
        case kInputEnd: caret_ = len; break;
        case kInputDelete:
            // The moved bytes include the terminator: for "abcd" with the caret at 1, "cd" and its
            // zero move one place down, giving "acd".
            if (len > 0 && caret_ != len && caret_ >= 0 && caret_ < len)
                std::memmove(text_ + caret_, text_ + caret_ + 1, static_cast<std::size_t>(len - caret_));
            break;
        case kInputDecimal:
            if (len < max_chars_ && len < static_cast<std::int32_t>(kTextLimit)) {
                // Left and Right move the caret without a bound inside this loop, so it must be
                // brought back into the text before it is used as an index.
                clamp_caret();
                std::memmove(text_ + caret_ + 1, text_ + caret_, static_cast<std::size_t>(len - caret_) + 1);
                text_[caret_] = '.';
                ++caret_;
            }
            break;
        case kInputV:
            // Without Ctrl this is an ordinary letter that arrives through GetText below. The
            // continue also skips marking the layout dirty, as nothing has changed.
            if (!k->IsKeyDown(kInputCtrlL) && !k->IsKeyDown(kInputCtrlR)) continue;
            paste();
            break;
        case kInputInsert:
            if (!k->IsKeyDown(kInputShiftL) && !k->IsKeyDown(kInputShiftR)) continue;
            paste();
            break;
        default: continue;
        }
        // Moving the caret alone counts as well, because the scroll offset is computed from its
        // position.
        layout_dirty_ = true;
    }
    clamp_caret();
    const bool russian = InputIsRussianLayout();
    const char* typed = k->GetText();
    for (std::size_t i = 0; typed[i] != '\0'; ++i) {
        const unsigned char c = static_cast<unsigned char>(typed[i]);
        // With the Russian layout, bytes from 0x80 up are letters of one byte each and go in. With
        // other layouts such a byte starts a pair that is dropped whole.
        if (russian) {
            if (c > 0x1F) insert_char(static_cast<char>(c));
            continue;
        }
        if (c >= 0x80) {
            if (typed[i + 1] != '\0') ++i;  // an extended code: its second byte goes with it
            continue;
        }
        if (c >= 0x20) insert_char(static_cast<char>(c));
    }
    clamp_caret();
}

void FrameTextInput_c::caret_rect(float out[4]) const { std::memcpy(out, caret_rect_, sizeof caret_rect_); }

void FrameTextInput_c::marked_caret(float out[4]) const {
    float m[4];
    FontGetMarkedRect(m);
    // Past the last character there is no left edge to stand at, so the right edge of the marked
    // rectangle is used. This compares with text_ as drawn, so it has to run before update puts
    // the real text back.
    const float at = caret_ >= static_cast<std::int32_t>(std::strlen(text_)) ? m[2] : m[0];
    out[0] = at - kInputCaretHalf;
    out[1] = m[1];
    out[2] = at + kInputCaretHalf;
    out[3] = m[3];
}

// Measures the line from an origin of 0 with no offset, then returns the offset that brings the
// caret back to the edge it has crossed. It leaves the font's mark and offset changed, so the
// caller must set both again before drawing.
float FrameTextInput_c::layout_scroll(bool codes) {
    FontSetColorCodes(codes);
    FontSetMarkedIndex(caret_);
    FontSetOffsetX(0.0f);
    FontDrawBegin(font_name_, false);
    float r[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    font_draw(r, draw_colour(), text_, justification_ | JF_MEASURE);
    float c[4];
    marked_caret(c);
    // The edge of a lone space, for texts that fit.
    auto space = [&](int edge) {
        FontSetMarkedIndex(0);
        FontSetOffsetX(0.0f);
        float s[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        font_draw(s, draw_colour(), " ", justification_ | JF_MEASURE);
        return -s[edge] - kInputCaretHalf;
    };
    float result;
    // Right-justified text runs left from 0. With w = 0.3 and the caret's left edge at -0.5, the
    // offset is 0.2, which puts the caret at -0.3, the field's left edge.
    if ((justification_ & JF_RIGHT) != 0) {
        const float a = -c[0];
        result = a > w ? a - w : space(2);
    } else if ((justification_ & JF_CENTER) == 0) {
        // The mirrored case: a caret ending at 0.5 in a field 0.3 wide gives -0.2.
        result = c[2] > w ? w - c[2] : space(0);
    } else {
        // Centred text has half the width on either side of 0: with w = 0.3 a caret ending at 0.25
        // gives -0.1, and one starting at -0.25 gives 0.1.
        const float half = w * 0.5f;
        if (c[2] > half)
            result = half - c[2];
        else if (-half > c[0])
            result = -half - c[0];
        else
            result = space(2);
    }
    FontDrawEnd();
    return result;
}

void FrameTextInput_c::update(double dt) {
    edit();
    char saved[kTextLimit + 1];
    std::memcpy(saved, text_, sizeof saved);
    if ((input_flags_ & PASSWORD) != 0)
        for (char* p = text_; *p != '\0'; ++p) *p = '*';
    // An empty line would give the font no character to mark, and the caret takes its position and
    // height from that mark.
    if (text_[0] == '\0') std::strcpy(text_, " ");
    // Colour codes are read only while the field is off, so that during editing their characters
    // show as text and can be reached by the caret.
    const bool codes = (input_flags_ & ALWAYS_ACTIVE) != 0 ? false : !is_on();
    if (layout_dirty_) {
        layout_dirty_ = false;
        scroll_x_ = layout_scroll(codes);
    }
    FontSetColorCodes(codes);
    FontSetMarkedIndex(caret_);
    FontSetOffsetX(scroll_x_);
    FontDrawBegin(font_name_, true);
    draw_text(dt);
    FontDrawEnd();
    marked_caret(caret_rect_);

    blink_timer_ -= dt;
    // One flip per update at most: a dt of 1.0 flips once and starts again from 0.35.
    if (blink_timer_ <= 0.0) {
        blink_timer_ = kInputBlink;
        caret_visible_ = !caret_visible_;
    }
    if (is_enabled() && is_on() && caret_visible_) {
        using namespace platform;
        const float* c = caret_rect_;
        DrawBeginScene();
        DrawResetStates();
        DrawSetTransform(D3DTS_PROJECTION, &ModuleFrames_c::get()->projection());
        DrawSetTexture(nullptr);
        // With culling off, the winding of the two triangles below does not matter.
        DrawSetCullMode(D3DCULL_NONE);
        DrawSetAlphaFunc(D3DCMP_ALWAYS);
        DrawSetZFunc(D3DCMP_ALWAYS);
        DrawSetZWrite(false);
        DrawSetBlendOp(D3DBLENDOP_ADD);
        DrawSetBlend(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
        DrawBegin(D3DPT_TRIANGLELIST);
        DrawSetColor(cursor_colour_);
        const float v[6][2] = {{c[0], c[1]}, {c[2], c[1]}, {c[2], c[3]}, {c[2], c[3]}, {c[0], c[3]}, {c[0], c[1]}};
        for (const auto& p : v) DrawVertex3f(p[0], p[1], 0.0f);
        DrawEnd();
        DrawEndScene();
    }
    // Must be reached on every path, or the asterisks or the lone space would become the field's
    // content.
    std::memcpy(text_, saved, sizeof saved);
}
