/*
 * Collects the choices for a new hero and hands them to the game UI. The constructor centres the
 * frame, and set_up() then creates the nickname box and puts the default difficulty, class and
 * heraldry in place through the same methods that later serve the player's clicks. Those methods
 * keep class_ and heraldry_ in step with the pictures and texts, while the difficulty lives just
 * in the check buttons and is read back by start(). start() fills the UI's start parameters, then
 * opens the intro or posts the game start.
 */
#include "game/ui/forms/form_nwg.h"

#include "game/ui/forms/form_registry.h"
#include "game/ui/forms/form_screen.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_text.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_button_check.h"
#include "engine/gui/gui_editbox.h"
#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_space.h"
#include "engine/gui/gui_text.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/servlang.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The controls and labels of one class. The row's index is the class number, which is also the key
// of the class's block in "heroparams", so rows and configuration must keep the same order.
struct nwg_class_s {
    const char* button;
    const char16_t* name_label;
    const char16_t* description_label;
};

constexpr nwg_class_s kNwgClasses[game_form_nwg_c::kClasses] = {
    {"nwg_butt_war", u"nwg_warname_default", u"nwg_decr_war"},
    {"nwg_butt_pal", u"nwg_palname_default", u"nwg_decr_pal"},
    {"nwg_butt_mag", u"nwg_magname_default", u"nwg_decr_mag"},
};

// Wraps a label name for later expansion: "nwg_decr_war" becomes "<label=nwg_decr_war>".
std::u16string nwg_label_tag(const std::u16string& name) { return u"<label=" + name + u">"; }

// Replaces label tags by their text in the current language. Without a GUI module or language
// table the input comes back unchanged, tags included.
std::u16string nwg_expand(const std::u16string& text) {
    const gui_module_c* module = gui_module_c::instance();
    if (module == nullptr || module->language_table() == nullptr) return text;
    servlib::lang_str_t expanded(text.c_str());
    module->language_table()->expand_labels(expanded);
    return std::u16string(expanded.c_str(), expanded.length());
}

// The frame of the new-game screen: its hints take the screen's own style
// flags over the form's hint style.
class nwg_frame_c final : public generic_form_frame_c {
public:
    nwg_frame_c(game_form_generic_c* owner, const char* layout) : generic_form_frame_c(owner, layout) {}
    void get_hint_descriptor(hint_descriptor_s& descriptor) override {
        // The base fills the whole descriptor first; the flags set before this call could be
        // overwritten by it.
        generic_form_frame_c::get_hint_descriptor(descriptor);
        descriptor.flags = game_form_nwg_c::kHintFlags;
    }
};

// Handed to the base constructor, so that the form is built with this frame class.
game_form_c::super_frame_c* make_nwg_frame(game_form_generic_c* owner, const char* layout) {
    return new nwg_frame_c(owner, layout);
}

const servlib::block_par_c* nwg_hero_params() { return game_config().config_table().get_block(u"heroparams"); }

// A null block and a missing key both give an empty string, which callers take as "not
// configured".
std::u16string nwg_value(const servlib::block_par_c* block, const char16_t* key) {
    const servlib::bp_str_t* value = block != nullptr ? block->get_par(key) : nullptr;
    return value != nullptr ? std::u16string(value->c_str(), value->length()) : std::u16string();
}

}  // namespace

game_form_nwg_c::game_form_nwg_c(form_custom_processing_c* processor, const char* name, const char* kind,
                                 const std::string& param, const servlib::block_par_c* description)
    : game_form_generic_c(processor, name, kind, param, description, &make_nwg_frame) {
    if (frame != nullptr) {
        float bounds[4];
        frame->get_bounds(bounds);
        if (bounds[0] <= bounds[2]) {
            const float point[2] = {std::trunc(0.5f * static_cast<float>(gui_virtual_width())),
                                    std::trunc(0.5f * static_cast<float>(gui_virtual_height()))};
            frame->center_at(bounds, point);
        }
    }
    // Runs after the centring, so the nickname box is placed by the text field's coordinates as
    // they stand once the frame has moved.
    set_up();
}

game_form_nwg_c::~game_form_nwg_c() = default;

void game_form_nwg_c::set_up() {
    if (frame == nullptr) return;
    // A box left by an earlier run is removed first, so a second call does not leave two boxes in
    // the frame.
    if (name_box_ != nullptr) {
        frame->delete_object(name_box_);
        name_box_ = nullptr;
    }
    if (gui_frameobject_c* field = find_control("nwg_text_field")) {
        draw_text_s request;
        request.frame = frame;
        request.text = nwg_label_tag(u"nwg_editname_preset");
        request.width = static_cast<std::int32_t>(field->w);
        request.x = field->x;
        request.y = field->y;
        name_box_ = gui_editbox_c::create("greypixel.png", request, true);
        name_box_->set_name("nwg_edit_box");
        name_box_->set_focus(true);
        name_box_->set_max_chars(kNameChars);
        // Read back from the box, not taken from the requested tag, because select_class()
        // compares it with get_text().
        preset_text_ = name_box_->get_text();
    }
    // Each difficulty switch takes the mouse over its hit zone too.
    for (std::int32_t i = 1; i <= 4; ++i) {
        // The names run from "difficult_1" to "difficult_4", each with a hit zone such as
        // "difficult_1_hit".
        const std::string name = "difficult_" + std::to_string(i);
        if (auto* check = dynamic_cast<gui_button_check_c*>(find_control(name.c_str())))
            check->set_linked_object_name(ui_shell::widen((name + "_hit").c_str()));
    }
    // The default is set by sending the event through the frame, so the switches, level texts and
    // colours are set up on the same path as a player's choice.
    frame->handle_event(GUI_EVENT_CHECKED, "difficult_2");
    for (const nwg_class_s& row : kNwgClasses)
        if (gui_frameobject_c* button = find_control(row.button)) button->refresh();
    // Needs the nickname box and preset_text_ from above, since it may replace the preset by the
    // class's nickname.
    select_class(0);
    set_heraldry(0);
}

// A control that is absent or not a text is passed over silently.
void game_form_nwg_c::set_label_text(const char* control, const std::u16string& label) {
    if (auto* text = dynamic_cast<gui_text_c*>(find_control(control))) {
        text->set_text(nwg_label_tag(label));
        text->refresh();
    }
}

// Switches pictures, nickname, emblem, buttons and texts to the class. Numbers outside 0 to
// kClasses - 1 are ignored. Without a configuration row the pictures and nickname stay, but the
// buttons, texts and class_ still change.
void game_form_nwg_c::select_class(std::int32_t number) {
    if (number < 0 || number >= kClasses) return;
    const servlib::block_par_c* params = nwg_hero_params();
    const std::u16string key = ui_shell::widen(std::to_string(number).c_str());
    const servlib::block_par_c* row = params != nullptr ? params->get_block(key.c_str()) : nullptr;
    if (row != nullptr) {
        const std::string background = ui_shell::narrow(nwg_value(row, u"bg"));
        if (auto* picture = dynamic_cast<gui_picture_c*>(find_control("nwg_bg")))
            picture->SetTextureByName(background.c_str(), true, false);
        const std::string body = ui_shell::narrow(nwg_value(row, u"body"));
        if (auto* picture = dynamic_cast<gui_picture_c*>(find_control("nwg_hero_image"))) {
            picture->SetTextureByName(body.c_str(), true, false);
            // Must follow the texture change: the natural size is that of the new picture, and
            // class images need not be equally large.
            picture->size_to(static_cast<float>(picture->natural_width()), static_cast<float>(picture->natural_height()));
        }
        // The class's nickname until the player typed one.
        const std::u16string nickname = nwg_value(row, u"nickname");
        // Text equal to preset_text_ counts as untouched. Once the player has typed something
        // else, the comparison fails and switching classes keeps the typed name.
        if (name_box_ != nullptr && !nickname.empty() && name_box_->get_text() == preset_text_) {
            name_box_->set_initial_text(nwg_label_tag(nickname));
            // Records the new preset, so the next class change can still replace this nickname.
            preset_text_ = name_box_->get_text();
        }
        // The emblem is found by its fixed name and deleted before the next is created; otherwise
        // each class change would leave another one behind.
        if (FrameObject_c* old = frame->find_object("std_char_now", false)) frame->delete_object(old);
        const std::string anchor_name = ui_shell::narrow(nwg_value(row, u"ctl"));
        const std::string emblem = ui_shell::narrow(nwg_value(row, u"img"));
        // The emblem is placed 32 left of and 34 above the control named by "ctl": an anchor at
        // (100.5, 200) puts it at (68, 166) after truncation. No anchor or no image name means no
        // emblem.
        if (gui_frameobject_c* anchor = find_control(anchor_name.c_str()); anchor != nullptr && !emblem.empty())
            if (gui_picture_c* picture = gui_picture_c::create(frame, emblem.c_str(), std::trunc(anchor->x - 32.0f),
                                                               std::trunc(anchor->y - 34.0f), false, nullptr)) {
                picture->set_name("std_char_now");
                frame->insert_object_before(picture, anchor);
            }
    }
    for (std::int32_t i = 0; i < kClasses; ++i) {
        // Class numbers 0 to 2 belong to the labels "text_5" to "text_7". The chosen one is opaque
        // (255) and the others are drawn at about half alpha (127).
        const std::string text = "text_" + std::to_string(i + 5);
        if (gui_frameobject_c* label = find_control(text.c_str())) label->set_alpha(i == number ? 255 : 127);
        // The chosen class's button is disabled, so it cannot be clicked again until another class
        // has been selected.
        if (gui_frameobject_c* button = find_control(kNwgClasses[i].button))
            i == number ? button->disable() : button->enable();
    }
    class_ = number;
    set_label_text("nwg_description", kNwgClasses[number].description_label);
    set_label_text("nwg_ctl_heroname", kNwgClasses[number].name_label);
}

// Applies no range of its own: from heraldry 0 the left arrow asks for -1. heraldry_ is assigned
// after the lookup, from the variable that was passed to it.
void game_form_nwg_c::set_heraldry(std::int32_t number) {
    UI_Game_c* ui = game_ui();
    if (ui == nullptr) return;
    heraldry_picture_ = ui->get_heraldry_picture(number);
    if (auto* picture = dynamic_cast<gui_picture_c*>(find_control("nwg_herb_image")))
        picture->SetTextureByName(heraldry_picture_.c_str(), true, false);
    heraldry_ = number;
}

// Makes the four check buttons act as one choice. An unchecked event on the active switch also
// ends here and checks it again, so a click cannot leave the group empty. The level is the last
// character of the name: "difficult_3" gives '3'.
void game_form_nwg_c::select_difficulty(const char* control) {
    const std::size_t length = std::strlen(control);
    if (length == 0) return;
    const char level = control[length - 1];
    for (int i = 1; i <= 4; ++i) {
        const std::string name = "difficult_" + std::to_string(i);
        // Compares whole names, so exactly the switch that sent the event ends up checked.
        if (auto* check = dynamic_cast<gui_button_check_c*>(find_control(name.c_str())))
            check->set_checked(name == control);
    }
    // The step through unsigned char keeps a negative char from being sign-extended in the wide
    // character.
    const std::u16string digit(1, static_cast<char16_t>(static_cast<unsigned char>(level)));
    // For level '3' the labels are "nwg_level3_text1" and "nwg_level3_text2".
    set_label_text("text_10", u"nwg_level" + digit + u"_text1");
    set_label_text("text_11", u"nwg_level" + digit + u"_text2");
    for (char c = '1'; c <= '4'; ++c) {
        const std::string name = std::string("text_dif_") + c;
        if (gui_frameobject_c* text = find_control(name.c_str())) text->set_colour(c == level ? 0xFF640000u : 0xFFFFFFFFu);
    }
}

// Copies the choices into the UI's start parameters. Fields without a source, such as a missing
// pet name, keep the value they had.
void game_form_nwg_c::start() {
    UI_Game_c* ui = game_ui();
    if (ui == nullptr) return;
    hero_start_params_s& params = ui->start_params;
    // The label is expanded first and the tags are stripped afterwards; in the other order the
    // label tag would be removed before it could give a name.
    params.hero_name = gui_strip_tags(nwg_expand(nwg_label_tag(kNwgClasses[class_].name_label)));
    if (name_box_ != nullptr) params.nickname = name_box_->get_text();
    // Read from the top of "heroparams", not from the class's row, so all classes share it. The
    // value is a label name, hence the expansion.
    const std::u16string pet = nwg_value(nwg_hero_params(), u"pet_name");
    if (!pet.empty()) params.pet_name = nwg_expand(nwg_label_tag(pet));
    params.heraldry = heraldry_;
    params.hero_class = class_;
    for (int i = 1; i <= 4; ++i) {
        const std::string name = "difficult_" + std::to_string(i);
        if (auto* check = dynamic_cast<gui_button_check_c*>(find_control(name.c_str())); check != nullptr && check->checked()) {
            // Switches count from 1 and the parameter from 0, so "difficult_3" stores 2. With none
            // checked the old difficulty stays.
            params.difficulty = i - 1;
            break;
        }
    }
    const servlib::block_par_c* forms = game_config().config_table().get_block(u"forms");
    // When the configuration describes an intro, this screen posts no start and leaves the rest to
    // that form.
    if (forms != nullptr && forms->get_block(u"game_intro") != nullptr) {
        ui->open_form_by_name("game_intro");
        return;
    }
    // One start per screen: a second press before the tick finds it posted.
    front_screen::post_game_start(pending_start_);
}

bool game_form_nwg_c::input(bool down, std::int32_t virtual_key, std::int32_t scan_code) {
    // Escape and Enter are taken before the frame, so the focused nickname box does not get them.
    if (down && scan_code == kScanEscape) {
        close_self();
        return true;
    }
    if (down && scan_code == kScanEnter) {
        // Sent as a click on the button, so that key and mouse share one path into start().
        if (frame != nullptr) frame->handle_event(GUI_EVENT_CLICK, "nwg_continue");
        return true;
    }
    return route_to_frame(down, virtual_key);
}

bool game_form_nwg_c::frame_event(control_events_e event, const char* control) {
    // A null control becomes an empty name, which matches none of the tests and falls through to
    // process_event().
    const std::string name = control != nullptr ? control : "";
    if (event == GUI_EVENT_CLICK)
        for (std::int32_t i = 0; i < kClasses; ++i)
            if (name == kNwgClasses[i].button) {
                select_class(i);
                return true;
            }
    // Double clicks count as well, so that quick clicking on an arrow does not lose steps.
    if ((event == GUI_EVENT_CLICK || event == GUI_EVENT_DOUBLE_CLICK) && name == "nwg_herb_right") {
        set_heraldry(heraldry_ + 1);
        return true;
    }
    if ((event == GUI_EVENT_CLICK || event == GUI_EVENT_DOUBLE_CLICK) && name == "nwg_herb_left") {
        set_heraldry(heraldry_ - 1);
        return true;
    }
    if (event == GUI_EVENT_CLICK && name == "nwg_cancel") {
        close_self();
        return true;
    }
    // rfind() from position 0 is a prefix test: it matches only names that begin with
    // "difficult_".
    if ((event == GUI_EVENT_CHECKED || event == GUI_EVENT_UNCHECKED) && name.rfind("difficult_", 0) == 0) {
        select_difficulty(name.c_str());
        return true;
    }
    if (event == GUI_EVENT_CLICK && name == "nwg_continue") {
        start();
        return true;
    }
    return process_event(event, control);
}

namespace form_nwg_impl {

game_form_c* make_nwg(form_custom_processing_c* processor, const char* name, const char* kind, const std::string& param,
                      const servlib::block_par_c* description) {
    return new game_form_nwg_c(processor, name, kind, param, description);
}

}  // namespace form_nwg_impl

void register_nwg_form() { game_form_registry::set_factory("nwg", &form_nwg_impl::make_nwg); }
