/*
 * Runs the achievements book on top of a page processor. The constructor centres the frame and
 * lays the sheets of the page turn on it; after that, update() drives the turn and input() sorts
 * the keys into closing, page turning, modifier changes and plain frame input. The entries stay
 * with the processor: pages() looks it up at each use and may give null, so callers test it.
 */
#include "game/ui/forms/form_achievements.h"

#include "game/ui/dprocessing/achievement_processing.h"
#include "game/ui/forms/form_new_achievement.h"
#include "game/ui/forms/form_registry.h"
#include "game/ui/forms/form_screen.h"
#include "game/ui/layout.h"
#include "game/ui/ui_game.h"

#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_space.h"

#include <cstring>

namespace {

constexpr page_turn_style_s kAchievementsTurn{"achievement_bg.png", true};
// Lives outside the form, so its value carries over from one opening of the book to the next.
bool g_achievements_page_pos_reported = false;

}  // namespace

game_form_achievements_c::game_form_achievements_c(form_custom_processing_c* processor, const char* name,
                                                   const char* kind, const std::string& param,
                                                   const servlib::block_par_c* description)
    : game_form_generic_c(processor, name, kind, param, description), turn_(kAchievementsTurn) {
    // The frame is centred before sheet_point() reads it, because the sheets are placed from the
    // point found there.
    center_form_frame(*this, static_cast<float>(game_form_c::get_resolution_offset("book")));
    float x = 0.0f, y = 0.0f;
    book_form::sheet_point(frame, x, y, g_achievements_page_pos_reported);
    turn_.create_sheets(x, y);
    front_screen::add_grey_backdrop(frame);
}

game_form_achievements_c::~game_form_achievements_c() {
    if (UI_Game_c* ui = game_ui()) ui->set_pause_flags(kBookPause, false);
}

achievement_processing_c* game_form_achievements_c::pages() const {
    return dynamic_cast<achievement_processing_c*>(processor());
}

void game_form_achievements_c::activate(std::int32_t mode) { book_form::activate(*this, mode); }

void game_form_achievements_c::update() {
    // The page buttons are refreshed only in a frame where turn_.update() returns true, not in
    // each frame.
    if (turn_.update(frame))
        if (achievement_processing_c* p = pages()) p->update_page_buttons();
}

gui_frameobject_c* game_form_achievements_c::find_control(const char* control) {
    return &front_screen::require_control(frame, control);
}

bool game_form_achievements_c::input(bool down, std::int32_t virtual_key, std::int32_t scan_code) {
    // With a modifier held these keys do not close the book but fall through to the frame routing
    // at the end.
    if (down && (scan_code == kScanEscape || scan_code == kScanJ || scan_code == kScanC) &&
        !book_form::modifier_held()) {
        close_self();
        return true;
    }
    // The release of an arrow key is swallowed too, though only the press turns a page: left gives
    // 0 (back), right gives 1 (forward).
    if (virtual_key == kKeyLeft || virtual_key == kKeyRight) {
        if (down)
            if (achievement_processing_c* p = pages()) p->turn_page(virtual_key == kKeyLeft ? 0 : 1);
        return true;
    }
    // Press and release both count as a change, so the down flag is not looked at.
    if (virtual_key == kKeyShift || virtual_key == kKeyControl) {
        book_form::modifier_changed(*this);
        return true;
    }
    return route_to_frame(down, virtual_key);
}

bool game_form_achievements_c::frame_event(control_events_e event, const char* control) {
    // A click must come with a control name, since strcmp() cannot take null.
    if (event == GUI_EVENT_CLICK && std::strcmp(control, "b_cancel") == 0) {
        close_self();
        return true;
    }
    return process_event(event, control);
}

void game_form_achievements_c::render_page(std::int32_t direction, std::vector<gui_frameobject_c*>& new_left,
                                           std::vector<gui_frameobject_c*>& new_right,
                                           std::vector<gui_frameobject_c*>& old_left,
                                           std::vector<gui_frameobject_c*>& old_right) {
    turn_.start(direction, frame, processor(), new_left, new_right, old_left, old_right);
}

namespace {

game_form_c* make_achievements(form_custom_processing_c* processor, const char* name, const char* kind,
                               const std::string& param, const servlib::block_par_c* description) {
    return new game_form_achievements_c(processor, name, kind, param, description);
}

}  // namespace

void register_achievements_form() { game_form_registry::set_factory("achievements", &make_achievements); }
