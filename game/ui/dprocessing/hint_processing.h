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

#include <cstddef>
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

// The mouse in GUI units (the origin without a mouse): where hints and
// tooltips that follow the pointer are placed and hit-tested.
void popup_mouse_position(std::int32_t& x, std::int32_t& y);

class hint_processing_c : public form_custom_processing_c {
public:
    // Reads the metrics and the style's placement; the anchor is set here
    // (the mouse is read now, not at start).
    explicit hint_processing_c(hint_request_s request);

    // Reason 3 (the form goes) deletes the processor; always true.
    bool on_close(close_reason_e reason) override;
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
    hint_processing_c() { ignore_escape = ignore_enter = true; }
};

// The part of an inventory dialog (the hero's rucksack and body slots on
// the hero window or a town building) that game logic reaches: every
// started dialog sits on one list of open inventory dialogs, in start
// order, and the notifications walk it. busy is set while a rebuild runs on
// a dialog, so that a rebuild that asks for another one does not recurse.
// The destructor does not unlink: closing the dialog does.
class hero_processing_invalidation_c {
public:
    hero_processing_invalidation_c() = default;
    hero_processing_invalidation_c(const hero_processing_invalidation_c&) = delete;
    hero_processing_invalidation_c& operator=(const hero_processing_invalidation_c&) = delete;
    virtual ~hero_processing_invalidation_c() = default;

    // Called on a dialog that is not busy, 1 and 2 rebuild every open
    // dialog (this one included); the work runs in the busy calls.
    virtual void rebuild_rucksack() = 0;
    virtual void rebuild_body() = 0;
    virtual void reveal_last_item() = 0;
    // The centre of the cell that shows the last rucksack item; false when
    // it is not shown.
    virtual bool last_item_cell_centre(float& x, float& y) = 0;
    virtual void compact_rucksack() = 0;
    virtual void refresh_all() = 0;

    // Game logic's notifications, on every listed dialog from first to last.
    static void notify_body_changed();
    static void notify_rucksack_changed();
    static void notify_compact_rucksack();
    // False when this dialog is busy; else rebuilds every listed dialog (each
    // busy during its call) and answers true.
    bool forward_body_rebuild();
    bool forward_rucksack_rebuild();

    // The open-dialog list: append at the end, unlink (nothing when not
    // listed), and the list's ends.
    void list_append();
    void list_unlink();
    bool listed() const;
    static hero_processing_invalidation_c* first_open();
    static hero_processing_invalidation_c* last_open();
    static std::size_t open_count();

    hero_processing_invalidation_c* next = nullptr;
    hero_processing_invalidation_c* prev = nullptr;
    std::uint8_t busy = 0;
};
