// The hint form's processor (opening any form removes the forms it drives)
// and the processors whose forms show a unit's inventory and body slots
// (the game UI's request pass has them rebuilt).
//
// A hint shows an optional header, a separator line, the main text and an
// optional lower section ("<ud>...<ude>" in the text) after a second line,
// on a resizable background placed next to the mouse, an object or fixed
// coordinates and kept 5 units inside the GUI area. Its look comes from
// multi_hint.txt: the metrics at the top level, the placement in a block
// named by the request's style (missing: the block the top-level "default"
// names).
#pragma once

#include "game/core/form_processing.h"

#include <cstdint>
#include <string>

class gui_picture_c;
class gui_resizing_picture_c;

// A hint's request record: the texts, the object it belongs to (GUI
// coordinates) and the style.
struct hint_request_s {
    hint_request_s() = default;
    hint_request_s(std::u16string header_in, std::u16string text_in, std::int32_t left, std::int32_t top,
                   std::int32_t right, std::int32_t bottom, std::u16string style_in)
        : header(std::move(header_in)), text(std::move(text_in)), object_left(left), object_top(top),
          object_right(right), object_bottom(bottom), style(std::move(style_in)) {}

    std::u16string header;
    std::u16string text;
    std::int32_t object_left = 0, object_top = 0, object_right = 0, object_bottom = 0;
    std::u16string style;
};

class hint_processing_c : public form_custom_processing_c {
public:
    // Reads the metrics and the style's placement; the anchor is set here
    // (the mouse is read now, not at start).
    explicit hint_processing_c(hint_request_s request);

    // Reason 3 (the form goes) deletes the processor; always true.
    bool on_close(std::int32_t reason) override;
    // Lays the hint out on the hint form's frame; another form is fatal.
    void start(game_form_c& form) override;
    bool is_hint() const override { return true; }

    hint_request_s request;

    // The metrics read.
    std::string line;
    std::int32_t min_win_size = 0, max_win_size = 0;
    std::int32_t side_indent = 0, top_indent = 0;
    std::int32_t header_line_indent = 0, bottom_line_indent = 0, bottom_indent = 0;
    // The anchor (moved by start with the frame), the offsets and the flags
    // (popup_layout's bits).
    std::int32_t anchor_x = 0, anchor_y = 0;
    std::int32_t align_dx = 0, align_dy = 0;
    std::uint32_t hint_flags = 0;

    // What start made (owned by the form's frame; null before start or when
    // not made): the texts, the separators, the background, and the size.
    gui_picture_c* header_text = nullptr;
    gui_picture_c* main_text = nullptr;
    gui_picture_c* lower_text = nullptr;
    gui_picture_c* first_line = nullptr;
    gui_picture_c* second_line = nullptr;
    gui_resizing_picture_c* background = nullptr;
    std::int32_t width = 0, height = 0;

protected:
    // A processor that is kept by its maker (tests, probes) rather than
    // deleting itself.
    hint_processing_c() { escape_blocked = confirm_blocked = true; }
};

class hero_processing_invalidation_c : public form_custom_processing_c {
public:
    virtual void rebuild_rucksack() = 0;
    virtual void rebuild_body_slots() = 0;
};
