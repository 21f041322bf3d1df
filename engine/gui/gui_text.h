// The text control of the gui widgets: a picture whose only piece is a font
// texture the control's text is drawn into, inside a margin rectangle given
// as fractions of its size. The text may hold the markup of
// gui_font_texture.h; it is set directly or from a language label, and
// drawn again whenever it changes or the frame refreshes its controls.
// Buttons hold four as their state labels.
#pragma once

#include "engine/gui/gui_picture.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

class gui_font_texture_c;

class gui_text_c : public gui_picture_c {
public:
    gui_text_c();
    ~gui_text_c() override;

    // Sets the text and draws it.
    void set_text(const std::u16string& text);
    // The label's text from the module's language table (a label, or
    // "table,label"); a label the table lacks clears the text.
    void set_text_by_label(const std::u16string& label);
    // Empties the text; draws again only when it was not empty.
    void clear_text();
    // Stores the label and sets the text from it, then refreshes. Without a
    // language table in the module, a table of every registered "eng_*.lng"
    // and "rus_*.lng" file serves this one call.
    void set_label(const std::u16string& label);
    // Draws the text into the font texture (made, or reused when its size
    // still fits). Without a language table in the module, the labels in
    // the text resolve against a table of every registered ".lng" file
    // ("common.lng" and "templates.lng" its common and template tables),
    // built for this one draw.
    void redraw();
    // How many of those tables redraws have built (the slow path).
    static std::uint32_t fallback_tables_built;
    void refresh() override { redraw(); }

    // Left, right, top and bottom edges of the text rectangle as fractions
    // of the width and height.
    void set_margins(float left, float right, float top, float bottom);
    const float* margins() const { return margins_; }

    const std::u16string& text() const { return text_; }
    const std::u16string& label() const { return label_; }
    // The rendered text's width and height in whole units.
    std::int32_t text_width() const { return bounds_[2]; }
    std::int32_t text_height() const { return bounds_[3]; }
    // Takes the text bounds a font texture reported for a text drawn
    // elsewhere (a control that draws into its own canvas).
    void set_text_bounds(const std::int32_t (&bounds)[4]) { std::copy(std::begin(bounds), std::end(bounds), bounds_); }
    // The font texture the text is drawn into (null before the first draw).
    gui_font_texture_c* font_texture() const { return texture_; }
    // Draws made so far.
    std::int32_t redraws() const { return redraws_; }

private:
    std::u16string text_;
    std::u16string label_;
    std::int32_t bounds_[4] = {0, 0, 0, 0};
    float margins_[4] = {0.01f, 0.99f, 0.01f, 0.99f};
    gui_font_texture_c* texture_ = nullptr;  // held by the picture's piece
    std::int32_t redraws_ = 0;
};
