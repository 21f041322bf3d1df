/*
 * Runs the army reserve screen, which sits over the adventure map screen and works through that
 * map's army panel. On construction and on each new frame it places itself beside the map's
 * "reserve_open" button and hides that button. Slot drawing, selection and counts are left to
 * reserve_slots, while unit presses and division clicks travel through forward to the map. Each
 * use of the map tests for null, so the screen also runs without one.
 */
#include "game/ui/forms/form_reserve.h"

#include "game/ui/forms/army_reserve_slots.h"
#include "game/ui/forms/form_map.h"
#include "game/ui/forms/form_registry.h"
#include "game/ui/forms/form_screen.h"
#include "game/ui/ui_game.h"

#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_frameobject.h"
#include "game/core/achtung.h"
#include "game/core/module_core.h"

#include <cstring>

namespace form_reserve_impl {

// Null when there is no core, no UI, or a UI of another class, so callers test the result.
UI_Game_c* reserve_ui() { return g_core != nullptr ? dynamic_cast<UI_Game_c*>(g_core->ui.get()) : nullptr; }

game_form_c* make_reserve(form_custom_processing_c* processor, const char* name, const char* kind,
                          const std::string& param, const servlib::block_par_c* description) {
    return new game_form_reserve_c(processor, name, kind, param, description);
}

// attach_to_map runs again for each new frame, so this flag, shared by all reserve screens, keeps
// the missing map to one log line.
bool g_no_map_logged = false;

}  // namespace form_reserve_impl

using namespace form_reserve_impl;
using front_screen::starts_with;

void register_reserve_form() { game_form_registry::set_factory("reserve", &make_reserve); }

// Virtual calls made during the base constructor do not reach this class's create_frame, so the
// attachment is made here explicitly.
game_form_reserve_c::game_form_reserve_c(form_custom_processing_c* processor, const char* name, const char* kind,
                                         const std::string& param, const servlib::block_par_c* description)
    : game_form_generic_c(processor, name, kind, param, description) {
    attach_to_map();
    selected_slot_ = 0;
    refresh_slots();
    game_form_map_c* map = map_screen();
    panel_ = map != nullptr ? map->army_panel() : nullptr;
    if (panel_ != nullptr) {
        // map_ records the panel's owner, which lets the destructor tell whether panel_ may still
        // be touched.
        map_.set_target(map);
        panel_->second_callback = this;
        placement_flags |= kOverlay;
        group_index = 0;
        if (UI_Game_c* ui = reserve_ui()) ui->refresh_army_slots();
    }
}

// The callback is cleared only while it still points here, so another screen that has since taken
// the hook keeps it.
game_form_reserve_c::~game_form_reserve_c() {
    // The panel lives as long as its map screen: only a live one is touched.
    if (panel_ != nullptr && map_.target != nullptr && panel_->second_callback == this) panel_->second_callback = nullptr;
    panel_ = nullptr;
}

// Looked up afresh on each call rather than cached, so the answer follows the UI's current map
// form.
game_form_map_c* game_form_reserve_c::map_screen() {
    UI_Game_c* ui = reserve_ui();
    return ui != nullptr ? dynamic_cast<game_form_map_c*>(ui->get_map_form()) : nullptr;
}

bool game_form_reserve_c::forward(std::int32_t event, const char* name) {
    game_form_map_c* map = map_screen();
    return map != nullptr && map->forward_army_event(event, name);
}

void game_form_reserve_c::attach_to_map() {
    game_form_map_c* map = map_screen();
    if (map == nullptr) {
        if (!g_no_map_logged) DAchtung("reserve: no adventure-map screen, the reserve stands alone");
        g_no_map_logged = true;
        return;
    }
    gui_frameobject_c* opener = map->find_control("reserve_open");
    // Without the opener or a frame nothing is moved or hidden, and the dividers stay as the
    // layout has them.
    if (opener == nullptr || frame == nullptr) return;
    find_control("divide_6")->hide();
    find_control("divide_7")->hide();
    opener->hide();
    // An opener at (800, 600) puts the frame at (474, 571).
    const float origin[2] = {opener->x - 326.0f, opener->y - 29.0f};
    frame->set_position(origin);
    frame->update_hover();
}

void game_form_reserve_c::refresh_slots() { reserve_slots::refresh(*this, selected_slot_); }

// Only mode 1 makes the frame active again; the base class is given 0 whatever the mode.
void game_form_reserve_c::activate(std::int32_t mode) {
    if (mode == 1 && frame != nullptr) frame->set_active(true);
    refresh_slots();
    game_form_generic_c::activate(0);
}

void game_form_reserve_c::tick() { reserve_slots::highlight(*this, selected_slot_, true); }

void game_form_reserve_c::create_frame(const char* layout) {
    // The base call comes first because the placement below works on the new frame, which needs
    // its position and hidden dividers set again.
    game_form_generic_c::create_frame(layout);
    attach_to_map();
    if (frame != nullptr) frame->set_active(true);
}

// Never null, since require_control answers with a reference; use it only for controls the layout
// must have.
gui_frameobject_c* game_form_reserve_c::find_control(const char* control) {
    return &front_screen::require_control(frame, control);
}

void game_form_reserve_c::get_tag_text(std::u16string& result, const char*, const std::u16string& tag,
                                       const std::u16string&) {
    if (!reserve_slots::count_text(tag, result)) result.clear();
}

// Position 3 plays on "reserve_unit_3". The frame is searched directly instead of through
// find_control, so a position without a control is simply skipped.
void game_form_reserve_c::play_arrival_effect(std::int32_t position, bool joined) {
    const std::string control = "reserve_unit_" + std::to_string(position);
    if (frame == nullptr || frame->find_object(control.c_str()) == nullptr) return;
    play_screen_effect(joined ? "join_army_to_reserve" : "buying_army_to_reserve", control.c_str());
}

bool game_form_reserve_c::frame_event(control_events_e event, const char* control) {
    const auto to_panel = [this](std::int32_t e, const char* name) { return forward(e, name); };
    if (event == GUI_EVENT_RIGHT_DOWN && starts_with(control, "reserve_unit_")) {
        reserve_slots::right_press(control, to_panel);
        return true;
    }
    if (event == GUI_EVENT_CLICK || event == GUI_EVENT_DOUBLE_CLICK) {
        if (starts_with(control, "reserve_close")) {
            // Brings back the button that attach_to_map hid, before the form is closed; no member
            // is used after close_form.
            if (game_form_map_c* map = map_screen())
                if (gui_frameobject_c* opener = map->find_control("reserve_open")) opener->show();
            if (UI_Game_c* ui = reserve_ui()) ui->close_form(description_name());
            return true;
        }
        if (starts_with(control, "reserve_unit_")) {
            reserve_slots::click(control, selected_slot_, to_panel);
            return true;
        }
        if (starts_with(control, "divide_")) {
            // The map gets a plain click even for a double click. Its answer is ignored, and the
            // original event is still processed here.
            forward(GUI_EVENT_CLICK, control);
            return process_event(event, control);
        }
    }
    return process_event(event, control);
}
