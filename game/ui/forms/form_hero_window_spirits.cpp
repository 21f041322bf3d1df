// The hero window's spirit and pet panels, its hover hints on the title,
// the skill slots and the medals, and its tag texts and pictures.
#include "game/ui/forms/form_hero_window.h"
#include "game/ui/forms/army_reserve_slots.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_slider.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/number_text.h"
#include "game/actions/spirit_action.h"
#include "game/army/item_builder.h"
#include "game/core/achtung.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/army.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/msg_inpool.h"
#include "game/ui/dprocessing/hint_processing.h"
#include "game/ui/dprocessing/levelup_processing.h"
#include "game/ui/forms/form_screen.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_info_containers.h"
#include "game/ui/ui_text.h"
#include "platform/window/input_view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

using front_screen::starts_with;

// Null when no core or session exists; callers have to check.
logic_unit_c* window_hero() {
    return g_core != nullptr && g_core->session != nullptr ? g_core->session->get_hero_lu() : nullptr;
}

// Wraps a label's name in a tag, so the text refers to the label instead of holding its words.
std::u16string hero_label_ref(const std::u16string& name) { return u"<label=" + name + u">"; }

std::u16string hero_number_text(std::int32_t value) { return ui_shell::widen(std::to_string(value).c_str()); }

// The number after the prefix, or -1.
std::int32_t hero_number_after(const char* control, const char* prefix) {
    // "skill_12" with the prefix "skill_" gives 12, and "skill_" alone gives -1. Characters after
    // the digits are ignored, so "skill_7b" gives 7. The upper limit keeps the value well inside
    // 32 bits before the cast.
    const std::size_t n = std::strlen(prefix);
    if (std::strncmp(control, prefix, n) != 0) return -1;
    char* end = nullptr;
    const long k = std::strtol(control + n, &end, 10);
    if (end == control + n || k < 0 || k > 1000000) return -1;
    return static_cast<std::int32_t>(k);
}

void hero_show_or_hide(gui_frameobject_c* control, bool on) {
    if (control != nullptr) on ? control->show() : control->hide();
}

// The high bit says the key is down now; the low bit, which concerns earlier presses, is masked
// out.
bool key_held(int key) { return (platform::GetAsyncKeyState(key) & 0x8000) != 0; }

// Carries the action out at once, without a message to the logic server. The amount is 0 for a
// sleeping spirit and 1 for a single level.
void run_spirit_action(const std::string& spirit, std::int32_t amount) {
    logic_action_spirit_c action;
    action.spir = servlib::storage_name_t(spirit.c_str());
    action.upg = amount;
    la_execute_params_s params;
    action.execute(params);
}

// The developer's spirit keys: a sleeping spirit is given, an awakened one
// rises a level, with Ctrl up to five levels to the table's end (only while
// no level-up dialog waits).
void develop_spirit(logic_unit_c& hero, const std::string& spirit) {
    if (!hero.spirit_has_upgrades(spirit.c_str())) {
        run_spirit_action(spirit, 0);
        return;
    }
    if (!key_held(platform::VK_LCONTROL)) {
        run_spirit_action(spirit, 1);
        return;
    }
    const UI_Game_c* ui = game_ui();
    if (ui == nullptr || !ui->levelup_queue().empty()) return;
    // With a table of 30 entries and a spirit at level 28 this is 30 - 28 + 1 = 3 levels; at level
    // 20 the limit of five applies. Past the table's end the result is zero or less and the loop
    // doesn't run.
    const std::int32_t levels = std::min<std::int32_t>(
        5, static_cast<std::int32_t>(ui->spirit_exp_table().size()) - hero.spirit_level(spirit.c_str()) + 1);
    // Each level goes through the spirit's level-up as its dialog would
    // apply it, an option drawn instead of chosen; no form is ever opened.
    for (std::int32_t i = 0; i < levels; ++i) {
        // Made anew for each round, so a level is prepared after the one before it has been
        // applied.
        levelup_processing_c levelup(spirit, 0.0f, nullptr, 0);
        levelup.on_close(close_auto);
    }
}

}  // namespace

// ---- spirits -----------------------------------------------------------------------------------

void game_form_hero_window_c::refresh_spirits() { update_spirits_panel(); }

// Rebuilds the slot records from the hero and returns the hero, possibly null, so that the caller
// works with the same one.
logic_unit_c* game_form_hero_window_c::update_spirit_records() {
    // Cleared before the first return, so records of an earlier hero don't stay behind when there
    // is nothing to fill in.
    for (spirit_slot_s& record : spirit_slots_) record.clear();
    logic_unit_c* hero = window_hero();
    if (hero == nullptr || !hero->has_spirits_without_pet()) return hero;
    std::vector<std::string> names;
    // update_spirits_panel asks for the same list with the same flag, so record k and spirit name
    // k belong to one spirit.
    hero->get_spirit_upgrades(names, false);
    const std::span<const std::int32_t> table = spirit_table();
    const float factor = spirit_factor();
    // Bounded by both sizes: spirits beyond the number of records are left out.
    for (std::size_t k = 0; k < names.size() && k < spirit_slots_.size(); ++k) {
        const std::string& name = names[k];
        spirit_slot_s& record = spirit_slots_[k];
        // Level -1 marks a sleeping spirit; update_spirit_slot tests for it.
        const std::int32_t level = hero->spirit_has_upgrades(name.c_str()) ? hero->spirit_level(name.c_str()) : -1;
        const spirit_bar_s bar =
            fill_spirit_slot(record, *hero, name.c_str(), ui_shell::widen(("spirit_" + name).c_str()), level, table, factor);
        gui_frameobject_c* line = find_control(("herwsp_l" + std::to_string(k + 1)).c_str());
        // A missing line control costs just the progress bar, since the record's values are
        // already filled in.
        if (line == nullptr || frame == nullptr) continue;
        // The bar sits at a fixed offset from the line's whole-number position: a line at 100.6,
        // 40.2 gives 117, 88.
        record.progress_bar = std::make_unique<gui_filler_c>(std::trunc(line->x) + 17.0f, std::trunc(line->y) + 48.0f, frame,
                                                             2, "lvl_progressbar04.png", "lvl_progressbar04.png", 1.0f,
                                                             0.0f);
        record.progress_bar->set_progress(bar.maximum, bar.value);
    }
    return hero;
}

// Fills the records first, because update_spirit_slot reads the level from them, then sets the
// slots, the placeholder and the casket button.
void game_form_hero_window_c::update_spirits_panel() {
    logic_unit_c* hero = update_spirit_records();
    // Emptied before the early return, so spirit_button_click finds no name for a slot that no
    // longer has a spirit.
    spirit_names_.clear();
    if (hero == nullptr || !hero->has_spirits_without_pet()) {
        for (std::int32_t i = 1; i <= 4; ++i) update_spirit_slot(i, std::string(), false);
        hero_show_or_hide(find_control("spirits_zaglushka"), true);
        if (gui_frameobject_c* casket = find_control("casket_button")) casket->disable();
        return;
    }
    hero_show_or_hide(find_control("spirits_zaglushka"), false);
    hero->get_spirit_upgrades(spirit_names_, false);
    std::vector<std::string> awakened;
    hero->get_spirit_upgrades(awakened, true);
    // Sleeping spirits alone don't enable the casket; at least one must be awakened.
    if (gui_frameobject_c* casket = find_control("casket_button")) awakened.empty() ? casket->disable() : casket->enable();
    std::int32_t i = 1;
    // The counter runs on into the next loop: with three names, slots 1 to 3 are filled here and
    // slot 4 is emptied below.
    for (; i <= static_cast<std::int32_t>(spirit_names_.size()); ++i)
        update_spirit_slot(i, spirit_names_[static_cast<std::size_t>(i - 1)], true);
    for (; i <= 4; ++i) update_spirit_slot(i, std::string(), false);
}

// Slots are counted from 1 as in the control names, records from 0, hence the i - 1. A negative or
// zero i is not allowed.
void game_form_hero_window_c::update_spirit_slot(std::int32_t i, const std::string& name, bool present) {
    const std::string n = std::to_string(i);
    gui_frameobject_c* button = find_control(("b_spirit" + n).c_str());
    gui_frameobject_c* line = find_control(("herwsp_l" + n).c_str());
    gui_frameobject_c* empty = find_control(("herwsp_e" + n).c_str());
    // A slot is changed only when its button, line and empty picture are all in the layout.
    if (button == nullptr || line == nullptr || empty == nullptr) return;
    const bool sleeping = spirit_slots_[static_cast<std::size_t>(i - 1)].level == -1;
    // Changes the one hint bit and keeps the line's other flags. It runs before the check for an
    // empty slot, so that slot's flag is brought up to date as well.
    line->gui_flags = sleeping ? line->gui_flags | GUI_HINT_SUPPRESSED : line->gui_flags & ~GUI_HINT_SUPPRESSED;
    if (!present) {
        hide_spirit_controls(*button, *line);
        return;
    }
    const servlib::block_par_c* block = spirit_config(name);
    // A spirit without a configuration leaves the button, line and empty picture as they were.
    if (block == nullptr) return;
    auto* picture_button = dynamic_cast<gui_button_c*>(button);
    if (picture_button == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    picture_button->enable();
    float w = 0.0f, h = 0.0f;
    // The normal state must stay first: its natural size is applied to the states after it. With a
    // normal picture of 64 by 64, a focused one of 70 by 70 is also set to 64 by 64.
    const std::pair<const char16_t*, std::int32_t> pictures[] = {{u"hw_button_normal", gui_button_c::STATE_NORMAL},
                                                                 {u"hw_button_focused", gui_button_c::STATE_FOCUSED},
                                                                 {u"hw_button_pressed", gui_button_c::STATE_PRESSED}};
    for (const auto& [key, state] : pictures) {
        const servlib::bp_str_t* texture = block->get_par(key);
        if (texture == nullptr) continue;
        gui_picture_c& picture = picture_button->picture(state);
        picture.SetTextureByName(ui_shell::narrow(std::u16string(texture->c_str(), texture->length())).c_str(), true, false);
        if (state == gui_button_c::STATE_NORMAL) {
            w = static_cast<float>(picture.natural_width());
            h = static_cast<float>(picture.natural_height());
        }
        picture.set_size(w, h);
    }
    const logic_unit_c* hero = window_hero();
    const bool awakened = hero != nullptr && hero->spirit_has_upgrades(name.c_str());
    // A sleeping and an awakened spirit have separate hints; if the parameter is missing, the hint
    // is emptied so that an old one doesn't remain.
    const servlib::bp_str_t* hint = block->get_par(awakened ? u"hint_on" : u"hint_off");
    button->set_hint(hint != nullptr ? hero_label_ref(std::u16string(hint->c_str(), hint->length())).c_str() : u"");
    button->show();
    line->show();
    empty->hide();
    // For slot 2 these are "spl2" and "spn2", put on the list of controls waiting for a refresh.
    for (const std::string& control : {"spl" + n, "spn" + n}) add_control_once(pending_refresh, control.c_str());
}

// Returns true on every path, so a click on a spirit button counts as handled even when nothing
// comes of it.
bool game_form_hero_window_c::spirit_button_click(const char* control) {
    const std::int32_t n = hero_number_after(control, "b_spirit");
    // Slots without a spirit are ignored, and the check also protects the n - 1 index below.
    if (n < 1 || n > static_cast<std::int32_t>(spirit_names_.size())) return true;
    logic_unit_c* hero = window_hero();
    // The developer's path needs both the core's developer mode and the left Shift key. It
    // replaces the normal click and sends no message.
    if (hero != nullptr && g_core != nullptr && (g_core->flags & CORE_DEV_MODE) != 0 && key_held(platform::VK_LSHIFT)) {
        develop_spirit(*hero, spirit_names_[static_cast<std::size_t>(n - 1)]);
        // The actions have already run, so the panel can show the new level or the awakened state
        // straight away.
        update_spirits_panel();
        return true;
    }
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    if (hero == nullptr || server == nullptr) return true;
    auto* message = new msg_inpool_c(MSG_LOGIC_EVENT, MSG_TO_TARGET);
    // The slot travels in the parameter as n + 3: slot 1 sends 4, slot 4 sends 7. The receiver has
    // to count the same way.
    message->parameter = static_cast<std::uint32_t>(n + 3);
    // The hero is both source and target, so the event goes to the hero's own unit.
    message->set_source(hero);
    message->set_target(hero);
    server->post_message(message);
    return true;
}

// The casket has priority; the pet screen opens when the hero has no other spirits. With neither,
// nothing happens.
void game_form_hero_window_c::open_spirit_screen() {
    UI_Game_c* ui = game_ui();
    const logic_unit_c* hero = window_hero();
    if (ui == nullptr || hero == nullptr) return;
    // The pet counts once awakened (its upgrades are set).
    const char* screen = hero->has_spirits_without_pet() ? "casket" : hero->has_awakened_pet() ? "pet" : nullptr;
    if (screen == nullptr) return;
    // Comes after the checks, so a click that opens no screen leaves the held item alone.
    drop_held_item();
    ui->open_form(nullptr, 0, screen, "");
}

// ---- pet ---------------------------------------------------------------------------------------

logic_unit_c* game_form_hero_window_c::update_pet_record() {
    // The pet record gets no progress bar here; its other values change only when the hero has an
    // awakened pet.
    pet_slot_.progress_bar.reset();
    logic_unit_c* hero = window_hero();
    // No -1 for sleeping is needed as with the spirits, since an unawakened pet isn't filled in at
    // all.
    if (hero != nullptr && hero->has_awakened_pet())
        fill_spirit_slot(pet_slot_, *hero, "pet", u"pet", hero->spirit_level("pet"), spirit_table(), spirit_factor());
    return hero;
}

// Refreshes the record first, then shows either the placeholder or an enabled button with the
// pet's own pictures.
void game_form_hero_window_c::update_pet_panel() {
    const logic_unit_c* hero = update_pet_record();
    gui_frameobject_c* placeholder = find_control("pet_zaglushka");
    gui_frameobject_c* button = find_control("pet_button");
    if (hero == nullptr || !hero->has_awakened_pet()) {
        hero_show_or_hide(placeholder, true);
        if (button != nullptr) button->disable();
        return;
    }
    hero_show_or_hide(placeholder, false);
    if (button == nullptr) return;
    button->enable();
    auto* pictures = dynamic_cast<gui_button_c*>(button);
    if (pictures == nullptr) return;
    // A picture id "cat" would give "hero_pet_cat_norm.png" and its companions, so a pet needs
    // three files under that pattern.
    const std::string base = "hero_pet_" + std::string(hero->pet_picture_id().c_str()) + "_";
    // The disabled state shares the normal picture.
    const std::pair<std::int32_t, const char*> states[] = {{gui_button_c::STATE_NORMAL, "norm.png"},
                                                           {gui_button_c::STATE_FOCUSED, "onmouse.png"},
                                                           {gui_button_c::STATE_PRESSED, "onpress.png"},
                                                           {gui_button_c::STATE_DISABLED, "norm.png"}};
    for (const auto& [state, suffix] : states) pictures->picture(state).SetTextureByName((base + suffix).c_str(), true, false);
}

// ---- hover hints -------------------------------------------------------------------------------

bool game_form_hero_window_c::open_hover_hint(const char* control) {
    UI_Game_c* ui = game_ui();
    if (ui == nullptr) return false;
    // Closed for whatever control the pointer enters, before it is known whether that control has
    // a hint here.
    ui->close_form("wsp_hint9");
    if (std::strcmp(control, "hero_titul") == 0) {
        ui->close_form("hero_title_hint");
        gui_frameobject_c* title = find_control(control);
        // An empty title label means there is nothing to show; the former title hint is closed by
        // then.
        if (title == nullptr || title_label_.empty()) return false;
        // Placed on the title's rectangle, as the skill and medal hints are.
        const std::array<std::int32_t, 4> rect = control_rect(*title);
        hint_request_s request(u"<align=left><color=254,249,118><font=ft1_14>" + title_label_,
                               u"<align=left><color=160,160,160><font=ft1_12>" + title_hint_label_, rect[0], rect[1],
                               rect[2], rect[3], std::u16string());
        ui->open_form(new hint_processing_c(std::move(request)), 0, "hero_title_hint", nullptr, 0, 0);
        return false;
    }
    // The number is read for any control, but used only once the prefix matches. Moving within the
    // same slot finds the same number and leaves the open hint alone, where reopening would happen
    // on each call.
    if (const std::int32_t k = hero_number_after(control, "skill_"); starts_with(control, "skill_")) {
        if (k != hovered_skill_) {
            hovered_skill_ = k;
            ui->close_form("skill_hint");
            // The control's name goes along, so the hint form can tell which skill slot it belongs
            // to.
            ui->open_form(nullptr, 0, "skill_hint", control);
        }
        return true;
    }
    if (starts_with(control, "reward__")) {
        const std::int32_t k = hero_number_after(control, "reward__");
        if (k == hovered_medal_) return true;
        // Remembered before the checks below, so a medal that can't be shown isn't looked up again
        // until the pointer moves to another one or leaves.
        hovered_medal_ = k;
        // Closed before the checks too: moving from a medal to a position without one still
        // removes the old hint.
        ui->close_form("medal_hint");
        logic_unit_c* hero = window_hero();
        if (hero == nullptr) return true;
        const std::vector<medal_entry_s> medals = hero->list_item_defs();
        // Controls count from 1 and the list from 0; this range check makes the k - 1 index valid.
        if (k < 1 || k > static_cast<std::int32_t>(medals.size())) return true;
        const medal_entry_s& entry = medals[static_cast<std::size_t>(k - 1)];
        const item_builder_c* definition = entry.def;
        gui_frameobject_c* medal = find_control(control);
        if (definition == nullptr || medal == nullptr) return true;
        // The hint's generator reads the medal itself: its definition and
        // counter, owned by the hero.
        gen_text_c::publish_for_entry(0, definition, entry.counter, hero);
        const std::array<std::int32_t, 4> rect = control_rect(*medal);
        // The heading refers to the definition's hint label. The body is a generator tag that
        // depends on the entry published above, so the publishing must come first.
        hint_request_s request(hero_label_ref(definition->hint()), u"<gen=gen_itm_medal_hint>", rect[0], rect[1], rect[2],
                               rect[3], definition->hint_config());
        ui->open_form(new hint_processing_c(std::move(request)), 0, "medal_hint", nullptr, 0, 0);
        return true;
    }
    return false;
}

// A hint closes only if the control being left is the one remembered as hovered. If skill_2 is
// entered before skill_1 is left, the late call for skill_1 doesn't match and the new hint stays
// open.
bool game_form_hero_window_c::close_hover_hint(const char* control) {
    UI_Game_c* ui = game_ui();
    if (ui == nullptr) return false;
    // No return here: the title runs on to the final false, the same answer open_hover_hint gives
    // for it.
    if (std::strcmp(control, "hero_titul") == 0) ui->close_form("hero_title_hint");
    if (starts_with(control, "skill_") && hero_number_after(control, "skill_") == hovered_skill_) {
        // Reset to -1 so that entering the same slot again opens its hint anew.
        hovered_skill_ = -1;
        ui->close_form("skill_hint");
        return true;
    }
    if (starts_with(control, "reward__") && hero_number_after(control, "reward__") == hovered_medal_) {
        hovered_medal_ = -1;
        ui->close_form("medal_hint");
        return true;
    }
    return false;
}

// ---- tags --------------------------------------------------------------------------------------

void game_form_hero_window_c::get_tag_picture(std::string& result, const char* control) {
    // Emptied first, so a tag that nobody handles yields no picture name.
    result.clear();
    // A null control becomes an empty string, which strcmp can take.
    const char* tag = control != nullptr ? control : "";
    logic_unit_c* hero = window_hero();
    // The reserve slots are asked first; the heraldry is tried when they don't claim the tag.
    if (reserve_slots::army_tag_picture(tag, hero, result)) return;
    if (std::strcmp(tag, "her_heraldy") == 0) {
        // Without a hero index 0 is used and its picture still looked up.
        std::int32_t index = hero != nullptr ? hero->get_var_int("heraldic") : 0;
        if (const UI_Game_c* ui = game_ui()) result = ui->get_heraldry_picture(index);
    }
}

// Answers the spirit, pet and reserve count tags. False hands the tag on to the base frame in
// fr_c::resolve_tag_text.
bool game_form_hero_window_c::resolve_panel_tag(std::u16string& result, const char* control, const std::u16string& tag,
                                                const std::u16string& argument) {
    if (tag == u"sp") {
        // The control is noted once as one whose text depends on these tags, before the argument
        // is examined.
        add_control_once(tag_controls_, control);
        const std::int32_t p = spirit_tag_slot(argument);
        // The argument carries two things: spirit_tag_slot takes the slot from it, and its last
        // character chooses the field.
        const char16_t letter = argument.empty() ? u'\0' : argument.back();
        // Slots 0 to 3 are the spirits and 4 is the pet. For other numbers the record is null,
        // which spirit_slot_field is given as it is.
        const spirit_slot_s* record = p >= 0 && p < 4 ? &spirit_slots_[static_cast<std::size_t>(p)]
                                      : p == 4       ? &pet_slot_
                                                     : nullptr;
        result = spirit_slot_field(record, letter);
        return true;
    }
    if (tag == u"pet") {
        add_control_once(tag_controls_, control);
        if (argument == u"exp")
            result = hero_number_text(pet_slot_.experience);
        else if (argument == u"expmax")
            result = hero_number_text(pet_slot_.next_experience);
        else if (argument == u"level")
            result = hero_number_text(pet_slot_.level);
        else
            result.clear();
        // An unknown argument also ends here: its text is empty, but the tag counts as resolved
        // and isn't passed on.
        return true;
    }
    // Decided by the argument alone, whatever the tag, so the "sp" and "pet" tags have to be dealt
    // with before it.
    if (reserve_slots::count_text(argument, result)) return true;
    return false;
}

void game_form_hero_window_c::fr_c::resolve_tag_text(std::u16string& result, const char* control_name,
                                                     const std::u16string& tag, const std::u16string& param) {
    // If the frame's form is not a hero window, the cast gives null and the tag goes straight to
    // the base class.
    auto* window = dynamic_cast<game_form_hero_window_c*>(form);
    if (window != nullptr && window->resolve_panel_tag(result, control_name, tag, param)) return;
    super_frame_c::resolve_tag_text(result, control_name, tag, param);
}
