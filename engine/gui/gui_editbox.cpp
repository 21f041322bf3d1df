/*
 * Turns key and character events into edits of a font texture's text and shows the result as a
 * picture with a caret. mouse_button notes in edit_flags which arrow or erasing key is down, and
 * update later carries out the step, so a held key repeats. Typed characters take another path:
 * the shared handler passes them to type_char, and insert_char of the box in g_focused_editbox
 * edits at once. Both paths work on caret_, an index into the plain text, and finish by placing
 * the caret picture.
 */
#include "engine/gui/gui_editbox.h"

#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_texture_manager.h"
#include "engine/input/manager.h"
#include "platform/win/codepage.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Not an owner: the destructor and set_focus(false) clear it when it points at their box, so it
// does not outlive the box.
gui_editbox_c* g_focused_editbox = nullptr;

// The one subscription of the edit boxes to typed characters.
class editbox_char_handler_c final : public input::IChar {
public:
    void onChar(std::uint32_t character) override { gui_editbox_c::type_char(character); }
};

std::unique_ptr<editbox_char_handler_c>& editbox_char_handler() {
    static std::unique_ptr<editbox_char_handler_c> handler;
    return handler;
}

std::int32_t editbox_round(float v) { return static_cast<std::int32_t>(std::nearbyint(v)); }

}  // namespace

gui_editbox_c::gui_editbox_c() : gui_picture_c(false) {}

gui_editbox_c::~gui_editbox_c() {
    if (g_focused_editbox == this) g_focused_editbox = nullptr;
}

// Parses and measures in a temporary texture first, because the line height must be known before
// the real texture is made or drawn. A width of 200 gives inner 196, a drawn width of 194 and a
// left margin of 2.
gui_font_texture_c* gui_editbox_c::draw_request(gui_font_texture_c* into, const char* label) {
    // The text is laid out 2 % narrower than asked, and drawn into 99 % of
    // that, one line high.
    const std::int32_t inner = static_cast<std::int32_t>(static_cast<float>(request_.width) -
                                                         static_cast<float>(request_.width) * 0.02f);
    gui_font_texture_c temporary;
    std::u16string plain;
    temporary.parse_rich_text(request_.frame, request_.text, plain, 0);
    const gui_font_s* font = gui_font_texture_c::first_font();
    std::int32_t w = 0, line = 0;
    temporary.measure_text(request_.frame, font, plain, w, line, inner, true);
    // A measured height of 0, as when no surface could be made, still yields a box 16 high.
    if (line == 0) line = 16;
    const std::int32_t width = editbox_round(0.99f * static_cast<float>(inner));
    const std::int32_t area[4] = {editbox_round(0.01f * static_cast<float>(inner)), 0, width, line};
    if (into == nullptr) {
        into = gui_font_texture_c::create(width, line, &temporary);
    } else {
        // The reused texture keeps its size; its old texels must go first, since copy_strip can
        // leave what is already there in place.
        into->clear_texture();
        into->clear_pieces();
        into->take_pieces(temporary);
    }
    into->draw_text(request_.frame, label, font, plain, 0xFFFFFF, area, true);
    set_size(static_cast<float>(width), static_cast<float>(line));
    return into;
}

gui_editbox_c* gui_editbox_c::create(const char* caret_texture, const draw_text_s& request, bool add) {
    auto* box = new gui_editbox_c();
    box->request_ = request;
    gui_font_texture_c* texture = box->draw_request(nullptr, "gui_editbox_c::create");
    box->set_single_piece(texture->used_piece());
    box->set_position(request.x, request.y);
    box->gui_flags |= GUI_FRIGID;
    box->set_owner_frame(request.frame);
    box->set_name("gui_editbox_c::create");
    if (add && request.frame != nullptr) {
        request.frame->add_object(box, true);
        request.frame->refresh_object_order();
    }
    box->caret_picture_.reset(gui_picture_c::create(request.frame, caret_texture, request.x, request.y, false, nullptr));
    box->caret_picture_->set_size(1.0f, 16.0f);
    box->text_texture_ = texture;
    box->caret_ = box->text_length();
    box->place_caret();
    // One subscription for every box, made again at each creation.
    editbox_char_handler().reset();
    // The reset above comes first because assigning over a live handler would build the second
    // before destroying the first, and for that moment there would be two.
    editbox_char_handler() = std::make_unique<editbox_char_handler_c>();
    return box;
}

void gui_editbox_c::set_focus(bool focus) {
    if (focus) {
        edit_flags |= kFocused;
        g_focused_editbox = this;
        return;
    }
    edit_flags &= ~kFocused;
    if (g_focused_editbox == this) g_focused_editbox = nullptr;
}

gui_editbox_c* gui_editbox_c::focused() { return g_focused_editbox; }

std::u16string gui_editbox_c::get_text() const {
    std::u16string text;
    if (text_texture_ != nullptr) text_texture_->get_plain_text(text);
    return text;
}

std::int32_t gui_editbox_c::text_length() const { return static_cast<std::int32_t>(get_text().size()); }

void gui_editbox_c::set_initial_text(const std::u16string& text) {
    request_.text = text;
    reset_to_initial_text();
}

void gui_editbox_c::reset_to_initial_text() {
    edit_flags &= ~kChanged;
    draw_request(text_texture_, "gui_editbox_c::reset_to_initial_text");
    if (gui_picture_piece_s* piece = pieces() != nullptr ? pieces()->at(0) : nullptr) {
        piece->in_tex_size[0] = text_texture_->used_rect()[2];
        piece->in_tex_size[1] = text_texture_->used_rect()[3];
    }
    caret_ = text_length();
    place_caret();
}

void gui_editbox_c::place_caret() {
    if (caret_picture_ == nullptr) return;
    std::int32_t cx = 0, cy = 0;
    if (caret_ > 0 && text_texture_ != nullptr) {
        caret_ = std::min(caret_, text_length());
        text_texture_->get_caret_position(caret_, cx, cy);
    }
    caret_picture_->set_position(x + static_cast<float>(cx), y + static_cast<float>(cy));
}

bool gui_editbox_c::mouse_button(bool down, std::int32_t key) {
    if ((edit_flags & kFocused) == 0) return false;
    std::uint32_t held = 0;
    switch (key) {
    case kKeyLeft: held = kLeftHeld; break;
    case kKeyRight: held = kRightHeld; break;
    case kKeyBackspace: held = kBackspaceHeld; break;
    case kKeyDelete:
        if (down && caret_ >= text_length()) return false;  // nothing after the caret
        held = kDeleteHeld;
        break;
    // Home and End act at once and do not repeat; kKeyHeld is set just to keep the caret lit while
    // they are down.
    case kKeyHome:
    case kKeyEnd:
        if (down) {
            edit_flags |= kKeyHeld;
            caret_ = key == kKeyHome ? 0 : text_length();
            place_caret();
        } else {
            edit_flags &= ~kKeyHeld;
        }
        return true;
    default: return false;
    }
    if (down)
        edit_flags |= held | kFirstStep | kKeyHeld;
    else
        edit_flags &= ~(held | kKeyHeld);
    return true;
}

void gui_editbox_c::update(double dt) {
    gui_picture_c::update(dt);
    if ((edit_flags & kFocused) == 0) return;
    const float step = static_cast<float>(dt);
    repeat_timer -= step;
    // A press acts on the next update whatever the timer says, then 0.4 s pass before the second
    // step and 0.04 s between later ones. One call makes at most one step, so a long dt does not
    // cause a burst.
    if (repeat_timer <= 0.0f || (edit_flags & kFirstStep) != 0) {
        const std::int32_t length = text_length();
        if ((edit_flags & kLeftHeld) != 0) {
            caret_ = length == 0 ? 0 : std::max(caret_ - 1, 0);
        } else if ((edit_flags & kRightHeld) != 0) {
            caret_ = std::min(caret_ + 1, length);
        } else if ((edit_flags & kBackspaceHeld) != 0) {
            // The caret moves back only when the erase succeeded, so it keeps its place between
            // the same characters.
            if (caret_ > 0 && text_texture_->erase_char(caret_ - 1)) {
                edit_flags |= kChanged;
                --caret_;
            }
        } else if ((edit_flags & kDeleteHeld) != 0) {
            if (text_texture_->erase_char(caret_)) edit_flags |= kChanged;
        }
        place_caret();
        caret_ = std::min(caret_, text_length());
        if ((edit_flags & kFirstStep) != 0) {
            edit_flags &= ~kFirstStep;
            repeat_timer = kRepeatDelay;
        } else {
            repeat_timer = kRepeatPeriod;
        }
    }
    // A held key keeps the caret lit and rewinds the blink, so it stays visible for a full period
    // after release.
    if ((edit_flags & kKeyHeld) != 0) {
        edit_flags |= kCaretShown;
        blink_timer = kBlinkPeriod;
    } else {
        blink_timer -= step;
        if (blink_timer <= 0.0f) {
            edit_flags ^= kCaretShown;
            blink_timer = kBlinkPeriod;
        }
    }
    if ((edit_flags & kCaretShown) != 0 && caret_picture_ != nullptr) caret_picture_->update(dt);
}

void gui_editbox_c::type_char(std::uint32_t character) {
    switch (character) {
    // These arrive as characters as well as keys; Backspace has its effect through mouse_button,
    // and the others are no text for a single line.
    case 8:
    case 9:
    case 10:
    case 13:
    case 27: return;
    default: break;
    }
    if (g_focused_editbox != nullptr) g_focused_editbox->insert_char(static_cast<char16_t>(character));
}

void gui_editbox_c::insert_char(char16_t c) {
    // Done before the checks, so the caret lights up even when the character is refused.
    blink_timer = kBlinkPeriod;
    edit_flags |= kCaretShown;
    const std::int32_t length = text_length();
    if (max_chars_ != 0 && length >= max_chars_) return;
    if (!forbidden_chars.empty()) {
        char byte = 0;
        platform::WideCharToMultiByte(platform::CP_ACP, 0, &c, 1, &byte, 1, nullptr, nullptr);
        // byte stays 0 when the conversion writes nothing, and such a character is let through.
        if (byte != 0 && forbidden_chars.find(byte) != std::string::npos) return;
    }
    if (text_texture_ == nullptr || !text_texture_->insert_char(c, caret_)) return;
    edit_flags |= kChanged;
    const std::int32_t now = text_length();
    // The caret steps past the new character but not past the end: typing at 3 in a text of 5
    // leaves it at 4 of 6.
    caret_ = now == 0 ? 0 : std::min(caret_ + 1, now);
    if (gui_picture_piece_s* piece = pieces() != nullptr ? pieces()->at(0) : nullptr) {
        piece->in_tex_size[0] = text_texture_->used_rect()[2];
        piece->in_tex_size[1] = text_texture_->used_rect()[3];
    }
    place_caret();
}
