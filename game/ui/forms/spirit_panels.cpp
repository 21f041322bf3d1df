/*
 * Holds the helpers that screens showing spirits and a pet build on. One group fills a
 * spirit_slot_s from the hero and the experience table and reads its fields back as text. Another
 * takes two colour lists from the configuration, picks a row by the ability's state and builds the
 * button with its two texts. The rest parses control names and tag arguments, queues control
 * refreshes and routes input. Apart from the slots and lists that callers pass in, the code keeps
 * no state of its own; the table, factor and configuration are fetched through game_ui and
 * game_config.
 */
#include "game/ui/forms/spirit_panels.h"

#include "engine/gui/gui_button_gt.h"
#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_slider.h"
#include "engine/gui/gui_space.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/number_text.h"
#include "engine/servlib/text/servlang.h"
#include "engine/zv/gui_listener.h"
#include "game/core/achtung.h"
#include "game/core/module_config.h"
#include "game/logic/logic_support.h"
#include "game/logic/logic_unit.h"
#include "game/ui/dprocessing/pet_processing.h"
#include "game/ui/forms/form_new_achievement.h"
#include "game/ui/layout.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr std::int32_t kCloseScanEscape = 1;
constexpr std::int32_t kCloseScanR = 19;
constexpr std::int32_t kCloseScanC = 46;

}  // namespace

// These members are defined here because the header only forward-declares gui_filler_c, and
// unique_ptr needs the complete type to delete the bar.
spirit_slot_s::spirit_slot_s() = default;
spirit_slot_s::~spirit_slot_s() = default;
spirit_slot_s::spirit_slot_s(spirit_slot_s&&) noexcept = default;
spirit_slot_s& spirit_slot_s::operator=(spirit_slot_s&&) noexcept = default;

void spirit_slot_s::clear() {
    label.clear();
    level = -1;
    experience = 0;
    next_experience = 0;
    // The bar's pictures stay with the frame: a rebuild on the same frame
    // must not show the old bar beneath the new one.
    if (progress_bar != nullptr) progress_bar->set_visible(false);
    progress_bar.reset();
}

std::span<const std::int32_t> spirit_table() {
    const UI_Game_c* ui = game_ui();
    return ui != nullptr ? ui->spirit_exp_table() : std::span<const std::int32_t>();
}

float spirit_factor() {
    const UI_Game_c* ui = game_ui();
    return ui != nullptr ? ui->spirit_exp_factor() : 1.0f;
}

spirit_bar_s fill_spirit_slot(spirit_slot_s& slot, const logic_unit_c& hero, const char* spirit,
                              const std::u16string& label_key, std::int32_t level, std::span<const std::int32_t> table,
                              float factor) {
    const servlib::lang_str_t tag = servlib::make_label_tag(servlib::lang_str_t(label_key.c_str()));
    slot.label.assign(tag.c_str(), tag.length());
    slot.level = level;
    const std::int32_t amount = hero.spirit_experience(spirit);
    slot.experience = amount;
    // The last level is one more than the number of thresholds: 9 entries give level 10. An empty
    // table is ruled out first, as its size + 1 would otherwise match level 1.
    const bool last = !table.empty() && exp_table_level_for(table, amount, factor) ==
                                            static_cast<std::int32_t>(table.size()) + 1;
    if (last) {
        slot.experience = exp_table_find_level(table, amount, factor).next;
        slot.next_experience = slot.experience;
        // A fixed, almost full bar, because there is no further threshold to measure the way to.
        return {1000, 999};
    }
    slot.next_experience = hero.spirit_next_experience(spirit);
    const std::int32_t base = exp_table_level_threshold(table, amount, factor);
    // Both values count from the threshold already reached: with base 100, next 250 and amount 160
    // the bar is 60 of 150.
    return {slot.next_experience - base, amount - base};
}

std::u16string spirit_slot_field(const spirit_slot_s* slot, char16_t letter) {
    if (slot == nullptr) return {};
    switch (letter) {
        case u'n': return slot->label;
        case u'l': return slot->level < 0 ? u"?" : ui_shell::widen(std::to_string(slot->level).c_str());
        case u'c': return ui_shell::widen(std::to_string(slot->experience).c_str());
        case u'x': return ui_shell::widen(std::to_string(slot->next_experience).c_str());
        default: return {};
    }
}

std::int32_t spirit_tag_slot(const std::u16string& argument) {
    std::u16string digits;
    servlib::wstr_digits(argument.c_str(), digits);
    std::int64_t value = 0;
    for (const char16_t d : digits) {
        value = value * 10 + (d - u'0');
        // Tested after each digit, so the 64-bit value cannot overflow however long the argument
        // is: it is at most ten times the 32-bit maximum plus 9.
        if (value > std::numeric_limits<std::int32_t>::max()) return -1;
    }
    return static_cast<std::int32_t>(value);
}

std::int32_t ability_button_number(const char* control) {
    constexpr std::size_t kPrefix = 7;
    if (control == nullptr || std::strncmp(control, "abilka_", kPrefix) != 0) return -1;
    char* end = nullptr;
    const long k = std::strtol(control + kPrefix, &end, 10);
    // The whole rest of the name must be a number from 0 to 999: "abilka_12" gives 12, while
    // "abilka_", "abilka_1x" and "abilka_1000" give -1. A number too large for long is clamped by
    // strtol and fails the range test as well.
    if (end == control + kPrefix || *end != '\0' || k < 0 || k >= 1000) return -1;
    return static_cast<std::int32_t>(k);
}

void add_control_once(std::vector<std::string>& list, const char* name) {
    // A null name is stored as an empty string, since std::string must not be built from null.
    const std::string n = name != nullptr ? name : "";
    if (std::find(list.begin(), list.end(), n) == list.end()) list.push_back(n);
}

void refresh_controls(game_form_c& form, const std::vector<std::string>& controls) {
    if (controls.empty()) return;
    // Names already waiting on the form are not queued twice. The call below works on the form's
    // whole queue, including entries queued earlier by others.
    for (const std::string& control : controls) add_control_once(form.pending_refresh, control.c_str());
    form.refresh_queued_controls(form.frame);
}

const servlib::block_par_c* spirit_config(const std::string& spirit) {
    const servlib::block_par_c* spirits = game_config().config_table().get_block(u"spirits");
    if (spirits == nullptr) {
        DAchtung("spirits configuration not found");
        return nullptr;
    }
    const servlib::block_par_c* block = spirits->get_block(ui_shell::widen(spirit.c_str()).c_str());
    if (block == nullptr) DAchtung("spirits configuration not found for spirit <%s>", spirit.c_str());
    return block;
}

void hide_spirit_controls(gui_frameobject_c& button, gui_frameobject_c& line) {
    for (gui_frameobject_c* control : {&button, &line}) {
        control->hide();
        control->disable();
    }
}

std::array<std::int32_t, 6> parse_colour_list(std::u16string_view text) {
    // Starts as all zeros, so a short list keeps 0 in the places it does not reach: "10,20,30"
    // gives 10, 20, 30, 0, 0, 0.
    std::array<std::int32_t, 6> out{};
    std::size_t start = 0;
    for (std::size_t i = 0; i < out.size() && start <= text.size(); ++i) {
        std::size_t end = text.find(u',', start);
        if (end == std::u16string_view::npos) end = text.size();
        // Read in place, up to a zero unit as a terminated copy would be.
        std::u16string_view part = text.substr(start, end - start);
        // Plain decimal digits (all the data's colours) are read here, with
        // the integer reading's wrap-around; anything else goes to it.
        std::uint32_t digits = 0;
        std::size_t k = 0;
        for (; k < part.size() && part[k] >= u'0' && part[k] <= u'9'; ++k)
            digits = digits * 10 + static_cast<std::uint32_t>(part[k] - u'0');
        // At least one digit is required, so an empty part goes to parse_int. A part that stops at
        // a zero unit counts as fully read.
        if (k > 0 && (k == part.size() || part[k] == u'\0')) {
            out[i] = static_cast<std::int32_t>(digits);
        } else {
            part = part.substr(0, part.find(u'\0'));
            std::int32_t value = 0;
            const auto count = static_cast<std::uint32_t>(part.size());
            out[i] = servlib::detail::parse_int(part.data(), count, true, value) ? value : 0;
        }
        if (end == text.size()) break;
        start = end + 1;
    }
    return out;
}

void read_ability_colours(std::array<std::int32_t, 6>& text, std::array<std::int32_t, 6>& number) {
    const servlib::block_par_c* colors = game_config().config_table().get_block(u"colors");
    // Gives a view into the configuration's own string, parsed straight away and not kept. A
    // missing block or parameter gives an empty view.
    auto value = [&](const char16_t* name) {
        const servlib::bp_str_t* found = colors != nullptr ? colors->get_par(name) : nullptr;
        return found != nullptr ? std::u16string_view(found->c_str(), found->length()) : std::u16string_view();
    };
    text = parse_colour_list(value(u"wsp_color_text"));
    number = parse_colour_list(value(u"wsp_color_num"));
}

namespace {

// The text at (x, y) wrapped at the width, then moved so that it stands in
// the middle of a line of that height.
void spirit_draw_text(gui_frame_c& frame, const std::u16string& text, std::int32_t width, float x, float y,
                       float line) {
    draw_text_s request;
    request.frame = &frame;
    request.text = text;
    request.width = width;
    request.x = x;
    request.y = y;
    std::int32_t w = 0;
    gui_picture_c* picture = gui_font_texture_c::create_draw_text(request, true, &w);
    if (picture == nullptr) return;
    // The height is known only once the picture exists, hence the second placement. In a line of
    // 19 a picture 15 high moves down by 2, and one 25 high moves up by 3.
    picture->set_position(x, y + (line - picture->h) * 0.5f);
}

std::u16string spirit_colour_tag(const std::array<std::int32_t, 6>& colours, bool second_row) {
    // Each list holds two colours of three numbers: entries 0 to 2 for the first row, 3 to 5 for
    // the second.
    const std::size_t k = second_row ? 3 : 0;
    return make_color_tag(colours[k], colours[k + 1], colours[k + 2]);
}

}  // namespace

// Only unavailable selects the second row; blocked leaves the colours alone. Without a title the
// name text is just its colour tag.
ability_texts_s ability_button_texts(const ability_view_s& ability, const std::array<std::int32_t, 6>& text_colours,
                                     const std::array<std::int32_t, 6>& number_colours) {
    const std::u16string title = ability.title != nullptr ? *ability.title : std::u16string();
    return {spirit_colour_tag(text_colours, ability.unavailable) + title,
            spirit_colour_tag(number_colours, ability.unavailable) +
                ui_shell::widen(std::to_string(ability.rage).c_str())};
}

gui_button_gt_c* make_ability_button(gui_frame_c& frame, const gui_frameobject_c& placeholder, const char* name,
                                     const ability_view_s& ability, std::unique_ptr<gui_listener_c> listener,
                                     const std::array<std::int32_t, 6>& text_colours,
                                     const std::array<std::int32_t, 6>& number_colours) {
    // Only the left and top are used. The button's size is fixed below, whatever the placeholder
    // measures.
    const std::array<std::int32_t, 4> place = control_rect(placeholder);
    gui_button_gt_desc_s desc;
    desc.frame = &frame;
    desc.x = place[0];
    desc.y = place[1];
    desc.w = 160;
    desc.h = 94;
    desc.underlay_dx = 4;
    desc.underlay_dy = -4;
    desc.normal = "warspirit_border_normal.png";
    desc.focused = "warspirit_border_onmouse.png";
    desc.pressed = "warspirit_border_onpress.png";
    desc.disabled = "warspirit_border_normal.png";
    desc.underlay = ability.picture != nullptr ? *ability.picture : std::string();
    // Ownership of the listener moves into the descriptor, so the parameter is empty from here on.
    desc.listener = std::move(listener);
    gui_button_gt_c* button = gui_button_gt_c::create(desc, true);
    if (button == nullptr) return nullptr;
    // The name is cut to 31 characters, and it must not be null.
    button->set_name(std::string(name).substr(0, 31).c_str());
    if (ability.unavailable || ability.blocked) button->disable();
    const ability_texts_s texts = ability_button_texts(ability, text_colours, number_colours);
    // The texts start from the placeholder's untruncated position, unlike the button. They are
    // separate pictures on the frame, and none are drawn when the button could not be created.
    spirit_draw_text(frame, texts.name, 140, placeholder.x + 14.0f, placeholder.y + 5.0f, 19.0f);
    spirit_draw_text(frame, texts.rage, 121, placeholder.x + 35.0f, placeholder.y + 65.0f, 17.0f);
    return button;
}

bool spirit_screen_input(game_form_generic_c& form, bool down, std::int32_t key, std::int32_t scan) {
    // Only a press closes the form; the release of the same key goes on to the frame.
    if (down && (scan == kCloseScanEscape || scan == kCloseScanR || scan == kCloseScanC)) {
        // The name is held in a local string, so the pointer given to close_form does not depend
        // on the form being closed.
        const std::string name = form.description_name();
        if (UI_Game_c* ui = game_ui()) ui->close_form(name.c_str());
        return true;
    }
    return form.route_to_frame(down, key);
}

void center_on_offset(game_form_c& form, const char* offset_form) {
    center_form_frame(form, static_cast<float>(game_form_c::get_resolution_offset(offset_form)));
}

std::array<std::int32_t, 4> control_rect(const gui_frameobject_c& control) {
    return {static_cast<std::int32_t>(control.x), static_cast<std::int32_t>(control.y),
            static_cast<std::int32_t>(control.x + control.w), static_cast<std::int32_t>(control.y + control.h)};
}
