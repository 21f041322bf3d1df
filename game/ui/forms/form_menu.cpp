/*
 * Shows the pause menu over the game and turns its buttons into form changes. The constructor
 * prepares the save button, heraldry and backdrop; activation raises the pause bit and stops the
 * camera, and the destructor undoes both, so the game resumes however the menu is closed. A click
 * reaches frame_event(), which closes the menu before it opens the chosen form. Quitting takes a
 * detour: the question's listener calls confirm_quit(), which just sets quit_, and the next tick()
 * does the leaving.
 */
#include "game/ui/forms/form_menu.h"

#include "game/ui/dprocessing/addons_processing.h"
#include "game/ui/forms/form_registry.h"
#include "game/ui/forms/form_screen.h"
#include "game/ui/ui_game.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_space.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/text/servlang.h"
#include "engine/zv/gui_listener.h"
#include "game/core/game_camera_port.h"
#include "game/core/module_core.h"
#include "game/core/screen_port.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"

#include <cmath>
#include <cstring>
#include <string_view>

namespace {

// The quit question's yes: the menu's next tick returns to the main menu;
// nothing once the menu is gone.
using quitconfirm_s = front_screen::form_call_listener_c<game_form_menu_c, &game_form_menu_c::confirm_quit>;

game_form_c* make_menu(form_custom_processing_c* processor, const char* name, const char* kind,
                       const std::string& param, const servlib::block_par_c* description) {
    return new game_form_menu_c(processor, name, kind, param, description);
}

}  // namespace

// The base is given a null processor; the real one is attached in the body, after the save button
// has got its final text and state.
game_form_menu_c::game_form_menu_c(form_custom_processing_c* processor, const char* name, const char* kind,
                                   const std::string& param, const servlib::block_par_c* description)
    : game_form_generic_c(nullptr, name, kind, param, description) {
    UI_Game_c* ui = game_ui();
    if (frame == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    if (ui != nullptr && ui->can_save()) {
        // The save screen shows the game as it was when the menu opened.
        screen_port().capture_thumbnails(256, 256, ui->save_thumbnail, 72, 54, ui->save_thumbnail_small);
    } else {
        // When the game cannot be saved the button stays visible but is relabelled and disabled.
        // The cast yields null for a control of another kind, which is fatal.
        auto* save = dynamic_cast<gui_button_c*>(&front_screen::require_control(frame, "b_save"));
        if (save == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        const servlib::lang_str_t text = servlib::make_label_tag(servlib::lang_str_t(u"men_save_dis"));
        // The text goes into all four state labels, so it stays the same whichever state the
        // button is in.
        for (std::int32_t state = 0; state < 4; ++state)
            save->label(state).set_text(std::u16string(text.c_str(), text.length()));
        save->disable();
    }
    attach_processing(processor);

    float bounds[4];
    frame->get_bounds(bounds);
    // The centre lies a little above the middle: on a virtual height of 768, 0.45 * 768 is 345.6,
    // cut to 345, where the middle would be 384.
    const float centre[2] = {std::trunc(0.5f * static_cast<float>(gui_virtual_width())),
                             std::trunc(0.45f * static_cast<float>(gui_virtual_height()))};
    // Inverted bounds leave the frame where the layout put it.
    if (bounds[0] <= bounds[2]) frame->center_at(bounds, centre);

    // Each link of this chain may be absent. Without a core, session, hero or "heraldic" variable
    // the heraldry keeps the picture from the layout.
    session_port_c* session = g_core != nullptr ? g_core->session.get() : nullptr;
    logic_unit_c* hero = session != nullptr ? session->get_hero_lu() : nullptr;
    const logic_var_c* heraldic = hero != nullptr ? hero->vars().find("heraldic") : nullptr;
    if (heraldic != nullptr && ui != nullptr) {
        auto* picture = dynamic_cast<gui_picture_c*>(&front_screen::require_control(frame, "menu_heraldry"));
        if (picture == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        std::int32_t index = heraldic->get_int(0);
        picture->SetTextureByName(ui->get_heraldry_picture(index).c_str(), true, false);
    }

    // The backdrop takes the size of the whole virtual screen, not of the menu's frame. The object
    // order is refreshed after it has been added.
    if (gui_picture_c* backdrop = gui_picture_c::create(frame, "GreyPixel.png", 0.0f, 0.0f, false, nullptr)) {
        backdrop->set_name("menu_backdrop");
        backdrop->set_size(static_cast<float>(gui_virtual_width()), static_cast<float>(gui_virtual_height()));
        frame->add_object(backdrop, false);
        frame->refresh_object_order();
    }
}

// Clears the menu's own pause bit 0x8 and no other, so the quit question's bit 0x100 is not
// affected from here.
game_form_menu_c::~game_form_menu_c() {
    if (UI_Game_c* ui = game_ui()) ui->set_pause_flags(kPause, false);
    game_camera_port().tracker_start_following();
}

// Modes other than 1 and 3 go straight to the base and leave both pause and camera as they are.
void game_form_menu_c::activate(std::int32_t mode) {
    if (mode == 1 || mode == 3) {
        if (UI_Game_c* ui = game_ui()) ui->set_pause_flags(kPause, true);
        game_camera_port().tracker_stop_following();
    }
    game_form_generic_c::activate(mode);
}

void game_form_menu_c::tick() {
    if (!quit_) return;
    // Reset before the call below, because that call destroys this form and no member may be
    // touched afterwards.
    quit_ = false;
    if (UI_Game_c* ui = game_ui()) ui->return_to_main_menu();  // the menu goes with every form
}

bool game_form_menu_c::input(bool down, std::int32_t virtual_key, std::int32_t scan_code) {
    (void)scan_code;
    // The frame gets the key first, so Escape closes the menu only when no control has used it.
    if (route_to_frame(down, virtual_key)) return true;
    if (down && virtual_key == front_screen::kKeyEscape) {
        close_self();
        return true;
    }
    return false;
}

bool game_form_menu_c::frame_event(control_events_e event, const char* control) {
    if (event != GUI_EVENT_CLICK || control == nullptr) return false;
    UI_Game_c* ui = game_ui();
    if (ui == nullptr) return false;
    const std::string_view name = control;
    if (name == "b_quit") {
        const servlib::lang_str_t text = servlib::make_label_tag(servlib::lang_str_t(u"exit_game_msg"));
        ui->message_box("sysyn", text.c_str(), kQuitQuestionPause, std::make_unique<quitconfirm_s>(*this), nullptr, "",
                        false, false);
        return true;
    }
    const char* opens = nullptr;
    // Stays null except for the save screen; "save_load" opened without a processor is the load
    // case.
    form_custom_processing_c* processor = nullptr;
    if (name == "b_load") opens = "save_load";
    if (name == "b_options") opens = "options";
    if (name == "b_save") {
        opens = "save_load";
        processor = new save_processing_c();  // the opened form's to close
    }
    // "b_continue" passes with opens still null, so it closes the menu and opens nothing. Unknown
    // controls leave here with the menu still open.
    if (opens == nullptr && name != "b_continue") return false;
    // Closed first: the save screen refuses to save while the menu pauses.
    close_self();  // the menu is gone from here on
    // Works on locals alone, since the form no longer exists: ui, processor, and opens, which
    // points at a string literal.
    if (opens != nullptr) ui->open_form(processor, 0, opens, "", 0, 0);
    return true;
}

void register_menu_form() { game_form_registry::set_factory("menu", &make_menu); }
