/*
 * Supplies two dialog forms built on the generic form and makes them creatable through the form
 * registry. The first raises a UI state bit when activated in mode 1 and drops it on destruction,
 * closes on Escape, and turns a click on "b_ok" into a close request. The second only passes keys
 * on to its frame. Input goes from the form to its frame, and control events come back through
 * frame_event.
 */
#include "game/ui/forms/form_buy.h"

#include "game/ui/forms/form_registry.h"
#include "game/ui/forms/form_screen.h"
#include "game/ui/ui_game.h"

#include <cstring>

namespace {

game_form_c* make_buy(form_custom_processing_c* processor, const char* name, const char* kind,
                      const std::string& param, const servlib::block_par_c* description) {
    return new game_form_buy_c(processor, name, kind, param, description);
}

game_form_c* make_building_movie(form_custom_processing_c* processor, const char* name, const char* kind,
                                 const std::string& param, const servlib::block_par_c* description) {
    return new game_form_building_movie_c(processor, name, kind, param, description);
}

}  // namespace

game_form_buy_c::game_form_buy_c(form_custom_processing_c* processor, const char* name, const char* kind,
                                 const std::string& param, const servlib::block_par_c* description)
    : game_form_generic_c(processor, name, kind, param, description) {}

// Clears the bit whatever mode the form was activated in; the null test covers destruction when
// there is no game UI.
game_form_buy_c::~game_form_buy_c() {
    if (UI_Game_c* ui = game_ui()) ui->set_flag_bits(kUiStateBit, false);
}

// Only mode 1 raises the bit, and it does so before the base activation runs, so code called from
// there already sees it set.
void game_form_buy_c::activate(std::int32_t mode) {
    if (mode == 1)
        if (UI_Game_c* ui = game_ui()) ui->set_flag_bits(kUiStateBit, true);
    game_form_generic_c::activate(mode);
}

// The helper yields a reference, so callers never get null from here.
gui_frameobject_c* game_form_buy_c::find_control(const char* control) {
    return &front_screen::require_control(frame, control);
}

// Only the press of Escape closes; its release is routed to the frame like other keys.
bool game_form_buy_c::input(bool down, std::int32_t virtual_key, std::int32_t scan_code) {
    if (down && scan_code == kScanEscape) {
        close_self();  // the processor is not asked
        return true;
    }
    return route_to_frame(down, virtual_key);
}

bool game_form_buy_c::frame_event(control_events_e event, const char* control) {
    if (event == GUI_EVENT_CLICK && control != nullptr && std::strcmp(control, "b_ok") == 0) {
        // Agreeing closes the screen; a refusal keeps it, the click taken either way.
        query_close(close_ok);
        return true;
    }
    return process_event(event, control);
}

game_form_building_movie_c::game_form_building_movie_c(form_custom_processing_c* processor, const char* name,
                                                       const char* kind, const std::string& param,
                                                       const servlib::block_par_c* description)
    : game_form_generic_c(processor, name, kind, param, description) {}

// Escape has no special meaning here, since the scan code is dropped.
bool game_form_building_movie_c::input(bool down, std::int32_t virtual_key, std::int32_t scan_code) {
    (void)scan_code;
    return route_to_frame(down, virtual_key);
}

// The factories are local to this file, so they are reachable only after this call.
void register_buy_forms() {
    game_form_registry::set_factory("buy", &make_buy);
    game_form_registry::set_factory("building_movie", &make_building_movie);
}
