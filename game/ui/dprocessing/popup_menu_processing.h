// The popup menu processor: a column of up to ten items, each a button
// with its own listener, separated by line pictures on a resizable
// background, placed next to an anchor and kept 5 units inside the GUI
// area. Its look comes from one configuration block (popup_menu.txt's
// "items_menu" for the inventory's item menu). The choice is reported only
// through the chosen item's listener; the processor takes every control
// event of its form as handled.
#pragma once

#include "game/core/form_processing.h"

#include "engine/zv/gui_listener.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class gui_button_c;
class gui_picture_c;
class gui_resizing_picture_c;

namespace servlib {
class block_par_c;
}

// One menu entry: its text, its listener (handed to the item's button at
// start) and whether it is greyed out.
struct popup_item_s {
    std::u16string text;
    std::unique_ptr<gui_listener_c> listener;
    bool disabled = false;
};

class popup_menu_processing_c final : public form_custom_processing_c {
public:
    static constexpr std::int32_t kMaxItems = 10;

    // Reads the look from the block (null: every key absent; numbers 0,
    // pictures empty) and keeps the anchor (GUI coordinates).
    popup_menu_processing_c(const servlib::block_par_c* config, std::int32_t anchor_x, std::int32_t anchor_y);

    // Takes the item into the first free slot; with all ten used the item
    // is refused: false, and its listener is deleted with it.
    bool add_item(popup_item_s item);

    // Reason 3 (the form goes) and 4 delete the processor; always true.
    bool on_close(close_reason_e reason) override;
    // Every event counts as handled: the items act through their listeners.
    bool event(game_form_c& form, form_event_t event, const char* control) override;
    // Builds the menu on the popup menu form's frame; another form is fatal.
    void start(game_form_c& form) override;

    std::int32_t anchor_x = 0, anchor_y = 0;
    std::int32_t type = 0;
    std::int32_t width_max = 0, width_min = 0;
    std::int32_t item_height = 0;
    std::int32_t left_indent = 0, right_indent = 0;
    std::int32_t align_dx = 0, align_dy = 0;
    std::int32_t top_offset = 0, left_offset = 0;
    std::int32_t item_count = 0;
    std::string item_normal, item_on_focus, item_on_press, item_disabled;
    std::string line;
    std::array<std::unique_ptr<popup_item_s>, kMaxItems> items;
    std::uint32_t align_flags = 0;

    // What start made (owned by the form's frame): per item its text and
    // button, the separators, the background; the menu's size.
    std::array<gui_picture_c*, kMaxItems> texts{};
    std::array<gui_button_c*, kMaxItems> buttons{};
    std::array<gui_picture_c*, kMaxItems> separators{};
    gui_resizing_picture_c* background = nullptr;
    std::int32_t width = 0, height = 0;
};
