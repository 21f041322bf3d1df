// The one-line text entry of the gui widgets: a picture showing its text
// through a font texture of its own, a one-pixel caret picture blinking at
// the insertion point, editing keys (arrows, Backspace, Delete, Home, End)
// that repeat while held, typed characters from the system's character
// input, an optional length limit and an optional set of forbidden
// characters. Screens make edit boxes in code, never from layout scripts.
//
// Typed characters go to the focused box: the one focused last (one global
// pointer). Focusing a box does not unfocus another, so two boxes can both
// take editing keys while only the last focused one takes characters.
#pragma once

#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_picture.h"

#include <cstdint>
#include <memory>
#include <string>

class gui_editbox_c : public gui_picture_c {
public:
    // edit_flags bits.
    static constexpr std::uint32_t kFocused = 0x1;
    static constexpr std::uint32_t kLeftHeld = 0x2;
    static constexpr std::uint32_t kRightHeld = 0x4;
    static constexpr std::uint32_t kFirstStep = 0x20;
    static constexpr std::uint32_t kCaretShown = 0x40;
    static constexpr std::uint32_t kBackspaceHeld = 0x80;
    static constexpr std::uint32_t kDeleteHeld = 0x100;
    static constexpr std::uint32_t kKeyHeld = 0x200;
    static constexpr std::uint32_t kChanged = 0x400;
    // The key repeat: the first step at once, the second after kRepeatDelay,
    // then one every kRepeatPeriod; the caret blinks every kBlinkPeriod.
    static constexpr float kRepeatDelay = 0.4f;
    static constexpr float kRepeatPeriod = 0.04f;
    static constexpr float kBlinkPeriod = 0.4f;
    // Virtual-key codes of the editing keys.
    static constexpr std::int32_t kKeyBackspace = 8;
    static constexpr std::int32_t kKeyEnd = 35;
    static constexpr std::int32_t kKeyHome = 36;
    static constexpr std::int32_t kKeyLeft = 37;
    static constexpr std::int32_t kKeyRight = 39;
    static constexpr std::int32_t kKeyDelete = 46;

    // A box at the request's place showing its text, owned by its frame
    // (linked at the end of the frame's objects when add is set), with the
    // caret of the named one-pixel picture at the text's end. Makes sure
    // the shared character handler is registered.
    static gui_editbox_c* create(const char* caret_texture, const draw_text_s& request, bool add);
    ~gui_editbox_c() override;

    // True: this box takes typed characters (and editing keys); false:
    // it stops, and when it was the focused box there is none.
    void set_focus(bool focus);
    std::u16string get_text() const;
    // Stores the text as the initial one and resets the box to it.
    void set_initial_text(const std::u16string& text);
    // Draws the initial text again, clears kChanged and puts the caret at
    // the end.
    void reset_to_initial_text();
    // 0: no limit.
    void set_max_chars(std::int32_t count) { max_chars_ = count; }
    std::int32_t max_chars() const { return max_chars_; }

    // The editing keys (virtual-key codes) going down or up; false while
    // the box is not focused and for other keys.
    bool mouse_button(bool down, std::int32_t key) override;
    // Draws the text, runs the key repeat and the caret blink, draws the
    // caret.
    void update(double dt) override;

    // Inserts a typed character into the focused box (the shared handler's
    // work; Backspace, Tab, line feed, Enter and Escape never enter).
    static void type_char(std::uint32_t character);
    // The box typed characters go to, or null.
    static gui_editbox_c* focused();

    std::int32_t caret() const { return caret_; }
    std::uint32_t edit_flags = 0;
    // Characters typing may not insert (in the ANSI code page); empty
    // allows all.
    std::string forbidden_chars;
    float repeat_timer = kRepeatPeriod;
    float blink_timer = 0.0f;
    gui_picture_c* caret_picture() const { return caret_picture_.get(); }
    gui_font_texture_c* text_texture() const { return text_texture_; }

private:
    gui_editbox_c();
    // The caret picture at the caret's pixel position in the text.
    void place_caret();
    void insert_char(char16_t c);
    // Lays the request's text out, draws it into the texture (a new one
    // when none is given) and returns it.
    gui_font_texture_c* draw_request(gui_font_texture_c* into, const char* label);
    std::int32_t text_length() const;

    std::int32_t caret_ = 0;
    std::int32_t max_chars_ = 0;
    std::unique_ptr<gui_picture_c> caret_picture_;
    gui_font_texture_c* text_texture_ = nullptr;  // held by the picture's piece
    draw_text_s request_;
};
