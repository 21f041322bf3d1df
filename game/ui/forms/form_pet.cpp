/*
 * Builds two forms around the hero's pet: one shows its level, progress and abilities, the other
 * edits its name. On the first, create_dynamics fills slot_ from the hero and lays the controls
 * over placeholders of the layout, both at construction and after a frame is created anew. An
 * ability's index in the entries of menu_ links its button, its hint and use_ability, so the menu
 * must outlive the buttons' use of it. In battle a click hands the ability to the arena and closes
 * the form. The rename form stores the name in the UI's start parameters and in a variable of the
 * hero, and has to clear its modal pause on the way out.
 */
#include "game/ui/forms/form_pet.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_button_gt.h"
#include "engine/gui/gui_editbox.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_slider.h"
#include "engine/gui/gui_text.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/servlang.h"
#include "engine/zv/gui_listener.h"
#include "engine/zv/log.h"
#include "game/arena/arena_attack.h"
#include "game/core/achtung.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_support.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/ui/dprocessing/ability_menu_build.h"
#include "game/ui/dprocessing/hint_processing.h"
#include "game/ui/ui_info_containers.h"
#include "game/ui/forms/form_registry.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kPet = "pet";

// Null without a core or a session, so callers test the result before using it.
logic_unit_c* pet_hero() {
    return g_core != nullptr && g_core->session != nullptr ? g_core->session->get_hero_lu() : nullptr;
}

// Without a UI the answer is 0, which the cooldown code below takes as a finished cooldown.
float ui_var_float(const char* name) {
    UI_Game_c* ui = game_ui();
    return ui != nullptr ? ui->game_vars().get_float(name, 0.0f) : 0.0f;
}

// One ability button of the pet in battle.
class pet_listener_c final : public gui_listener_c {
public:
    // The form is kept through a hook, and answer asks the hook for it at the click; if it gives
    // null, the click does nothing.
    pet_listener_c(game_form_pet_c& form, std::int32_t ability) : ability_(ability) { form_.set_target(&form); }
    bool answer() override {
        // use_ability ends by closing the form, so nothing of the form is touched after this call.
        if (auto* form = form_.get<game_form_pet_c>()) form->use_ability(ability_);
        return false;
    }

private:
    servlib::hook_s form_;
    std::int32_t ability_;
};

// Has to create an fr_c: create_dynamics casts the frame to that type without a check.
game_form_c::super_frame_c* make_pet_frame(game_form_generic_c* owner, const char* layout) {
    return new game_form_pet_c::fr_c(owner, layout);
}

game_form_c* make_pet(form_custom_processing_c* processor, const char* name, const char* kind,
                      const std::string& param, const servlib::block_par_c* description) {
    return new game_form_pet_c(processor, name, kind, param, description);
}

// The rename box's frame: its events go straight to the form.
class rename_frame_c final : public game_form_c::super_frame_c {
public:
    rename_frame_c(game_form_generic_c* owner, const char* layout) : super_frame_c(owner, layout) {}
    // A null control name becomes an empty string, because frame_event compares the name with
    // strcmp, which must not get null.
    bool handle_event(control_events_e event, const char* control_name) override {
        auto* owner = static_cast<game_form_generic_c*>(form);
        return owner != nullptr && owner->frame_event(event, control_name != nullptr ? control_name : "");
    }
};

game_form_c::super_frame_c* make_rename_frame(game_form_generic_c* owner, const char* layout) {
    return new rename_frame_c(owner, layout);
}

game_form_c* make_pet_rename(form_custom_processing_c* processor, const char* name, const char* kind,
                             const std::string& param, const servlib::block_par_c* description) {
    return new game_form_pet_rename_c(processor, name, kind, param, description);
}

}  // namespace

// ---- the pet screen ----------------------------------------------------------------------------

game_form_pet_c::game_form_pet_c(form_custom_processing_c* processor, const char* name, const char* kind,
                                 const std::string& param, const servlib::block_par_c* description)
    : front_form_c(processor, name, kind, param, description, &make_pet_frame) {
    center_on_offset(*this, "pet");
    // The colours are read before create_dynamics, which passes them on to the ability buttons.
    // The controls are built here because a virtual call made during the base constructor cannot
    // reach this class's create_frame.
    read_ability_colours(text_colours_, number_colours_);
    create_dynamics();
}

// Releases the menu and then the slot in the body, so both are done before the base destructor
// starts.
game_form_pet_c::~game_form_pet_c() {
    menu_.reset();
    slot_.clear();
}

gui_frameobject_c* game_form_pet_c::lookup(const std::string& name) const {
    return frame != nullptr ? gui_frameobject_c::find_child(frame, name.c_str(), false, nullptr) : nullptr;
}

// The progress bar was built on the old frame, so it is dropped before the base class puts a new
// one in place. The controls are then laid out again on the new frame.
void game_form_pet_c::create_frame(const char* layout) {
    slot_.progress_bar.reset();
    front_form_c::create_frame(layout);
    create_dynamics();
}

// Starts from a cleared slot on each run. With no hero, or a hero without pet upgrades, the slot
// stays cleared and no bar or ability button is made.
void game_form_pet_c::create_dynamics() {
    slot_.clear();
    logic_unit_c* hero = pet_hero();
    if (hero != nullptr && hero->spirit_has_upgrades(kPet)) {
        const std::span<const std::int32_t> table = spirit_table();
        const float factor = spirit_factor();
        const spirit_bar_s bar =
            fill_spirit_slot(slot_, *hero, kPet, u"pet", hero->spirit_level(kPet), table, factor);
        if (gui_frameobject_c* place = lookup("pet_progress_pos")) {
            // Positions are cut to whole units, so a placeholder at x 12.7 puts the bar at 12.
            slot_.progress_bar = std::make_unique<gui_filler_c>(std::trunc(place->x), std::trunc(place->y), frame, 2,
                                                                "lvl_progressbar01.png", "lvl_progressbar01.png", 1.0f,
                                                                0.0f);
            slot_.progress_bar->set_progress(bar.maximum, bar.value);
            // The placeholder carries the hint with the numbers: experience 40 with 100 for the
            // next level reads "40 / 100".
            place->set_hint_str(ui_shell::widen((std::to_string(slot_.experience) + " / " +
                                                 std::to_string(slot_.next_experience))
                                                    .c_str())
                                    .c_str());
        } else {
            ZV_LOG(zv::LOG_ERROR, u"GUI", u"game_form_pet_c::create_dynamics", u"Failed to get control: pet_progress_pos");
        }
        init_gui_controls();
        create_ability();
    }
    // Runs after the slot is filled, and also when it stayed empty: controls whose "sp" tag was
    // resolved earlier took their text from the slot as it was then.
    if (auto* own = static_cast<fr_c*>(frame)) refresh_controls(*this, own->sp_tag_controls);
}

void game_form_pet_c::init_gui_controls() {
    auto* text = dynamic_cast<gui_text_c*>(lookup("text_pet_level"));
    if (text == nullptr) {
        ZV_LOG(zv::LOG_ERROR, u"GUI", u"game_form_pet_c::init_gui_controls", u"Failed to get control: text_pet_level");
        return;
    }
    text->set_text(make_color_tag(255, 255, 255) + ui_shell::widen(std::to_string(slot_.level).c_str()));
}

void game_form_pet_c::create_ability() {
    // An existing menu is kept, so a new frame reuses the same entries. use_ability drops the
    // menu, and the next run here then builds another.
    if (menu_ == nullptr) menu_.reset(new pet_processing_c());
    if (game_config().config_table().get_block(u"pet") == nullptr) {
        DAchtung("pet configuration not found");
        return;
    }
    UI_Game_c* ui = game_ui();
    // An arena form means battle. Outside battle the buttons get no listener and no cooldown
    // display, so they just show the abilities.
    const bool battle = ui != nullptr && ui->get_arena_form() != nullptr;
    const bool any_available = menu_->has_usable_entry();
    const auto& entries = menu_->entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const pet_menu_entry_s& entry = *entries[i];
        // The place picks the placeholder, while the index i names the button and goes to the
        // listener. Entry 0 with place 3 lands on "skill_empty_3" but is called "abilka_0".
        gui_frameobject_c* placeholder = lookup("skill_empty_" + std::to_string(entry.place));
        if (placeholder == nullptr) {
            DAchtung("ability placeholder skill_empty_%i not found", entry.place);
            continue;
        }
        std::unique_ptr<gui_listener_c> listener;
        if (battle) listener = std::make_unique<pet_listener_c>(*this, static_cast<std::int32_t>(i));
        ability_view_s view;
        view.title = &entry.label;
        view.unavailable = entry.short_of_rage;
        // If no entry at all can be used, each button is blocked and shows the no-rage picture,
        // whatever its own rage state.
        view.blocked = !any_available;
        view.picture = view.unavailable || view.blocked ? &entry.picture_no_rage : &entry.picture;
        view.rage = entry.params.get_int("rage", 0);
        gui_button_gt_c* button = make_ability_button(*frame, *placeholder, ("abilka_" + std::to_string(i)).c_str(),
                                                      view, std::move(listener), text_colours_, number_colours_);
        if (!battle || button == nullptr) continue;
        char name[64];
        // The cooldown variables are keyed by place, not by index: place 2 reads "rage_rest2" and
        // "rage_rest2_start".
        std::snprintf(name, sizeof name, "rage_rest%d", entry.place);
        const float rest = ui_var_float(name);
        std::snprintf(name, sizeof name, "rage_rest%d_start", entry.place);
        const float start = ui_var_float(name);
        // A rest of 0.9 or less counts as over and leaves the button enabled; a rest of 1 still
        // disables it.
        if (rest <= 0.9f) continue;
        button->disable();
        gui_picture_c* overlay = gui_picture_c::create(frame, ("skill_empty_overlay_" + std::to_string(i)).c_str(),
                                                       std::trunc(placeholder->x), std::trunc(placeholder->y), false,
                                                       nullptr);
        if (overlay == nullptr) continue;
        overlay->set_name(("skill_empty_overlay_" + std::to_string(i)).c_str());
        overlay->set_size(placeholder->w - 8.0f, placeholder->h - 18.0f);
        const std::string& current = *view.picture;
        // Replaces the last four characters, the extension, with "_dis.png": "wolf.png" becomes
        // "wolf_dis.png". A name shorter than four characters is dropped whole, which also keeps
        // the subtraction from wrapping around.
        const std::string masked =
            (current.size() >= 4 ? current.substr(0, current.size() - 4) : std::string()) + "_dis.png";
        const auto total = static_cast<std::int32_t>(std::trunc(start));
        auto* mask = new gui_effect_mask_c(total, masked.c_str());
        mask->set_name("cooldown_mask");
        mask->set_size(overlay->w, overlay->h);
        // The mask gets the part already passed, not the part left: a start of 5 and a rest of 2.4
        // give a total of 5 and a cooldown value of 5 - 2 = 3.
        mask->set_cooldown(total - static_cast<std::int32_t>(std::trunc(rest)));
        overlay->attach_object(mask, 8, 2, false);
        gui_picture_c* icon = gui_picture_c::create(frame, "ba1_cooldownicon.png", 0.0f, 0.0f, false, nullptr);
        if (icon != nullptr) {
            icon->set_name("ba1_cooldownicon.png");
            icon->set_size(14.0f, 19.0f);
            overlay->attach_object(icon, 133, 56, false);
        }
        button->underlay().attach_object(overlay, 0, 0, false);
    }
}

// Refuses a missing menu and an index outside the entries, so a late or wrong number does nothing.
// Without an arena no ability is used, but the form still closes.
void game_form_pet_c::use_ability(std::int32_t ability) {
    if (menu_ == nullptr || ability < 0 || static_cast<std::size_t>(ability) >= menu_->entries().size()) return;
    UI_Game_c* ui = game_ui();
    arena_form_port_c* arena = ui != nullptr ? ui->get_arena_form() : nullptr;
    const pet_menu_entry_s& entry = *menu_->entries()[static_cast<std::size_t>(ability)];
    // The entry's parameters must be in the attack before the arena is told to use it.
    if (aa_attack_c* attack = menu_->entry_attack(entry)) attack->custom_params.copy_from(entry.params);
    // A copy, so the name does not depend on the menu entry while the arena works with it.
    const std::string id = entry.name;
    if (arena != nullptr) arena->use_pet_ability(id.c_str(), false);
    // Destroys the entries, so the entry reference above must not be used from here on.
    menu_.reset();
    close_self();
}

bool game_form_pet_c::frame_event(control_events_e event, const char* control) {
    if (event == GUI_EVENT_CLICK && std::strcmp(control, "b_ok") == 0) {
        // An agreeing processor closes the form: nothing of it is touched after.
        query_close(close_ok);
        return true;
    }
    // A negative number means the control is not an ability button; such events, and ability
    // events other than hovering, go on to process_event.
    const std::int32_t k = ability_button_number(control);
    if (k < 0 || menu_ == nullptr || (event != GUI_EVENT_HOVERED && event != GUI_EVENT_NOT_HOVERED))
        return process_event(event, control);
    UI_Game_c* ui = game_ui();
    // The hint form is chosen by the number of entries, not by the hovered button: three abilities
    // use "wsp_hint3". Opening and closing must build the same name.
    const std::string hint_form = "wsp_hint" + std::to_string(menu_->entries().size());
    if (event == GUI_EVENT_NOT_HOVERED) {
        // A leave event counts only for the button on record. If the next button's enter event
        // came first, the late leave of the old one must not close the new hint.
        if (hovered_ability_ == k) {
            hovered_ability_ = -1;
            if (ui != nullptr) ui->close_form(hint_form.c_str());
        }
        return true;
    }
    // Further hover events on the same button keep the open hint instead of building it again.
    if (hovered_ability_ == k) return true;
    hovered_ability_ = k;
    if (ui == nullptr) return true;
    // Closes the previous hint before the checks below, so an ability without header or text does
    // not leave another ability's hint on show.
    ui->close_form(hint_form.c_str());
    if (static_cast<std::size_t>(k) >= menu_->entries().size()) return true;
    const pet_menu_entry_s& entry = *menu_->entries()[static_cast<std::size_t>(k)];
    if (entry.header.empty() || entry.text.empty()) return true;
    aa_attack_c* attack = menu_->entry_attack(entry);
    // The attack may be null; its owner is then passed as null as well.
    ability_menu::open_ability_hint(hint_form, lookup(control), entry.header, entry.text, entry.hint_config,
                                    gen_text_c::make_for_ability(attack != nullptr ? attack->owner : nullptr, attack,
                                                                 entry.params));
    return true;
}

// Handles the "sp" tag and leaves the others to the base class. The last character of the
// parameter picks the slot field, so a parameter ending in "2" asks for field '2'; an empty
// parameter gives empty text.
void game_form_pet_c::fr_c::resolve_tag_text(std::u16string& result, const char* control_name,
                                             const std::u16string& tag, const std::u16string& param) {
    if (tag != u"sp") {
        super_frame_c::resolve_tag_text(result, control_name, tag, param);
        return;
    }
    // Recorded even when the text turns out empty, so that create_dynamics can refresh the control
    // once the slot is filled.
    add_control_once(sp_tag_controls, control_name);
    // While the form is still in its base constructor this cast gives null and the text is empty;
    // the refresh in create_dynamics makes up for it.
    auto* owner = dynamic_cast<game_form_pet_c*>(form);
    result = owner != nullptr && !param.empty() ? spirit_slot_field(&owner->slot(), param.back()) : std::u16string();
}

// ---- the rename box ----------------------------------------------------------------------------

game_form_pet_rename_c::game_form_pet_rename_c(form_custom_processing_c* processor, const char* name,
                                               const char* kind, const std::string& param,
                                               const servlib::block_par_c* description)
    : game_form_generic_c(processor, name, kind, param, description, &make_rename_frame) {
    center_on_offset(*this, "pet");
    create_edit_box();
}

gui_frameobject_c* game_form_pet_rename_c::find_control(const char* control) {
    return gui_frameobject_c::find_child(frame, control, true, nullptr);
}

void game_form_pet_rename_c::create_frame(const char* layout) {
    // Must be cleared before create_edit_box runs, which would otherwise ask the new frame to
    // delete a box it never held.
    edit_box_ = nullptr;  // went with the old frame
    game_form_generic_c::create_frame(layout);
    create_edit_box();
}

// Replaces any box already on the frame, so repeated calls leave one. The new box takes its
// position and width from "rename_textfield"; without a frame or that field there is no box, and
// edit_box_ stays null.
void game_form_pet_rename_c::create_edit_box() {
    if (edit_box_ != nullptr && frame != nullptr) frame->delete_object(edit_box_);
    edit_box_ = nullptr;
    gui_frameobject_c* field = frame != nullptr ? find_control("rename_textfield") : nullptr;
    if (field == nullptr) return;
    draw_text_s request;
    request.frame = frame;
    // The box's starting text is a label tag for the style; the name itself follows further down
    // through set_initial_text.
    const servlib::lang_str_t style = servlib::make_label_tag(servlib::lang_str_t(u"nwg_editname_preset"));
    request.text.assign(style.c_str(), style.length());
    request.width = static_cast<std::int32_t>(field->w);
    request.x = field->x;
    request.y = field->y;
    edit_box_ = gui_editbox_c::create("greypixel.png", request, true);
    if (edit_box_ == nullptr) return;
    edit_box_->set_focus(true);
    edit_box_->set_name("nwg_edit_box");
    edit_box_->set_max_chars(kNameChars);
    const UI_Game_c* ui = game_ui();
    // The name shown comes from the start parameters, not from the hero's variable; apply_name
    // writes both.
    const std::u16string pet_name = ui != nullptr ? ui->start_params.pet_name : std::u16string();
    // Stays empty when there is no language table, and the box then opens blank.
    std::u16string initial;
    const gui_module_c* module = gui_module_c::instance();
    if (module != nullptr && module->language_table() != nullptr) {
        servlib::lang_str_t built;
        // The typed name is literal text framed by the "ing_name_t" template,
        // never a label to look up.
        module->language_table()->build_text(built, servlib::lang_str_t(u"ing_name_t"),
                                             servlib::lang_str_t(pet_name.c_str()), true);
        initial.assign(built.c_str(), built.length());
    }
    edit_box_->set_initial_text(initial);
}

// Uses no member of the form, so frame_event can call it after the form has closed. The start
// parameters get the name even when there is no hero.
void game_form_pet_rename_c::apply_name(const std::u16string& text) {
    if (UI_Game_c* ui = game_ui()) ui->start_params.pet_name = text;
    logic_unit_c* hero = pet_hero();
    if (hero == nullptr) return;
    logic_var_c* variable = hero->vars().find("petname");
    if (variable == nullptr) {
        auto made = std::make_unique<logic_var_c>(servlib::storage_name_t("petname"), 0u);
        // The plain pointer is taken before the ownership moves into the hero's variables, because
        // it is needed once more to set the value.
        variable = made.get();
        hero->vars().put(std::move(made), servlib::storage_name_t("petname"));
    }
    // Reached for a found and a newly made variable alike, so the first rename and later ones
    // store the name the same way.
    variable->set_wstr(hero, servlib::storage_wstr_t(text.c_str()));
}

// Like apply_name it touches no member of the form, so it may run after closing.
void game_form_pet_rename_c::clear_modal_pause() {
    if (UI_Game_c* ui = game_ui()) ui->set_pause_flags(kModalPause, false);
}

// The way out for the keyboard: it closes directly, without asking the processor through
// query_close as the buttons do.
void game_form_pet_rename_c::finish() {
    clear_modal_pause();
    close_self();
}

bool game_form_pet_rename_c::frame_event(control_events_e event, const char* control) {
    if (event != GUI_EVENT_CLICK) return process_event(event, control);
    // An agreeing processor closes the form: only copies are used after.
    if (std::strcmp(control, "b_ok") == 0) {
        // The text is copied before query_close, since the edit box may be gone afterwards. If the
        // processor refuses, the name stays unchanged and the pause stays set.
        const std::u16string text = edit_box_ != nullptr ? edit_box_->get_text() : std::u16string();
        if (!query_close(close_ok)) return true;
        apply_name(text);
        clear_modal_pause();
        return true;
    }
    if (std::strcmp(control, "b_cancel") == 0) {
        // A refused cancel keeps the form open, so the pause is cleared just when the processor
        // agrees.
        if (query_close(close_cancel)) clear_modal_pause();
        return true;
    }
    return process_event(event, control);
}

// Enter and Escape are recognised by scan code and on the press. Enter stores the name before
// closing, Escape drops the typed text, and other keys and releases go to the frame.
bool game_form_pet_rename_c::input(bool down, std::int32_t key, std::int32_t scan) {
    if (down && scan == kScanEnter) {
        apply_name(edit_box_ != nullptr ? edit_box_->get_text() : std::u16string());
        finish();
        return true;
    }
    if (down && scan == kScanEscape) {
        finish();
        return true;
    }
    return route_to_frame(down, key);
}

// Makes both forms available under their names; until this has run, the registry does not have
// these factories from here.
void register_pet_forms() {
    game_form_registry::set_factory("pet", &make_pet);
    game_form_registry::set_factory("pet_rename", &make_pet_rename);
}
