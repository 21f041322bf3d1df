// What the spirits casket, the pet screen and the hero window share about
// the hero's spirits and pet: the shown record of one spirit (its name
// label, level, experience and bar), the "sp" tag's fields, the two colour
// lists of ability names and rage costs, the ability buttons on their
// layout placeholders, and the keys that close the casket and the pet
// screen.
#pragma once

#include "game/ui/forms/form_generic.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class gui_button_gt_c;
class gui_filler_c;
class gui_frame_c;
class gui_frameobject_c;
class gui_listener_c;
class logic_unit_c;
namespace servlib {
class block_par_c;
}

// One spirit (or the pet) as a screen shows it. Cleared: empty label, level
// -1, both amounts 0, no bar.
struct spirit_slot_s {
    spirit_slot_s();
    ~spirit_slot_s();
    spirit_slot_s(spirit_slot_s&&) noexcept;
    spirit_slot_s& operator=(spirit_slot_s&&) noexcept;
    void clear();

    std::u16string label;
    std::int32_t level = -1;
    std::int32_t experience = 0;
    std::int32_t next_experience = 0;
    std::unique_ptr<gui_filler_c> progress_bar;
};

// The bar of a record: {maximum, value}.
struct spirit_bar_s {
    std::int32_t maximum = 0;
    std::int32_t value = 0;
    bool operator==(const spirit_bar_s&) const = default;
};

// Fills the record of the hero's spirit (or "pet"): the label reference of
// the key, the level given, its experience; at the last level of the
// scaled table experience and next-level experience are both the last
// scaled threshold, else the next is the spirit's own. Answers the bar: 999
// of 1000 at the last level, else the way from the reached threshold.
spirit_bar_s fill_spirit_slot(spirit_slot_s& slot, const logic_unit_c& hero, const char* spirit,
                              const std::u16string& label_key, std::int32_t level, std::span<const std::int32_t> table,
                              float factor);
// The game UI's spirit table and "spexp" factor (empty and 1 without a UI).
std::span<const std::int32_t> spirit_table();
float spirit_factor();

// A field of the record by the "sp" letter: 'n' the label, 'l' the level
// ("?" when negative), 'c' the experience, 'x' the next experience;
// anything else (and no record) empty.
std::u16string spirit_slot_field(const spirit_slot_s* slot, char16_t letter);
// The slot an "sp" argument names: its digits as a number (0 without any),
// -1 when they overflow.
std::int32_t spirit_tag_slot(const std::u16string& argument);

// "abilka_<k>": k; -1 for any other name.
std::int32_t ability_button_number(const char* control);
// Adds the name to the list unless it is there.
void add_control_once(std::vector<std::string>& list, const char* name);
// Queues each named control once on the form's refresh list and refreshes
// the queue; nothing for an empty list.
void refresh_controls(game_form_c& form, const std::vector<std::string>& controls);

// The spirit's sub-block of the "spirits" configuration block; null, and
// "spirits configuration not found" (for the spirit <%s>) logged, when
// either is missing.
const servlib::block_par_c* spirit_config(const std::string& spirit);
// Hides and disables both controls (an empty spirit position).
void hide_spirit_controls(gui_frameobject_c& button, gui_frameobject_c& line);

// Six comma-separated integers; a missing value or one that is no number
// counts 0, and nothing past the sixth is read.
std::array<std::int32_t, 6> parse_colour_list(std::u16string_view text);
// "wsp_color_text" and "wsp_color_num" of the "colors" block.
void read_ability_colours(std::array<std::int32_t, 6>& text, std::array<std::int32_t, 6>& number);

// One ability as a button shows it.
struct ability_view_s {
    const std::u16string* title = nullptr;
    const std::string* picture = nullptr;
    std::int32_t rage = 0;
    // The ability cannot be used: its picture_off, disabled, colour row 1.
    bool unavailable = false;
    // The spirit cannot act (sleeping, waiting, no ability): picture_off
    // and disabled, colours of the ability's own row.
    bool blocked = false;
};
// The name and the rage texts drawn under an ability's button: each opens
// with the colour tag of its list's row (row 1 for an unavailable ability,
// else row 0), then the title and the rage in decimal.
struct ability_texts_s {
    std::u16string name;
    std::u16string rage;
};
ability_texts_s ability_button_texts(const ability_view_s& ability, const std::array<std::int32_t, 6>& text_colours,
                                     const std::array<std::int32_t, 6>& number_colours);
// The ability button on the placeholder: a gt button at its place with the
// border pictures, the backing picture and the listener (null outside
// battle), named as given and disabled when the ability cannot be used;
// its name and rage texts in the colours of its row under it. Answers the
// button.
gui_button_gt_c* make_ability_button(gui_frame_c& frame, const gui_frameobject_c& placeholder, const char* name,
                                     const ability_view_s& ability, std::unique_ptr<gui_listener_c> listener,
                                     const std::array<std::int32_t, 6>& text_colours,
                                     const std::array<std::int32_t, 6>& number_colours);

// The casket's and the pet screen's keys: Escape, R and C (scan codes 1, 19
// and 46) pressed close the form; anything else goes to the frame.
bool spirit_screen_input(game_form_generic_c& form, bool down, std::int32_t key, std::int32_t scan);
// Centres the form's frame on the GUI, moved down by the vertical offset
// of the named form at the current GUI resolution.
void center_on_offset(game_form_c& form, const char* offset_form);
// The control's rectangle {left, top, right, bottom}, each truncated.
std::array<std::int32_t, 4> control_rect(const gui_frameobject_c& control);
