/*
 * Announces an earned achievement and offers to post it. UI_Game_c::show_new_achievement() creates
 * the processor, registers it as "nap" and opens the form, which reaches it again through
 * achievement(). A publish button builds a second processor from the first, registers it as "pap"
 * and opens the posting form above this one. Closing with "b_cansel" notifies the first processor
 * before the form goes.
 */
#include "game/ui/forms/form_new_achievement.h"

#include "game/ui/dprocessing/achievement_processing.h"
#include "game/ui/dprocessing/mb_processing.h"
#include "game/ui/forms/form_registry.h"
#include "game/ui/forms/form_screen.h"
#include "game/ui/ui_game.h"

#include "engine/gui/gui_space.h"
#include "engine/qvt/kernel/fatal_error.h"

#include <cmath>
#include <cstring>

// Does nothing for a form without a frame. The offset is added before truncation: a height of 768
// and an offset of 20.5 give 404.5, cut to 404.
void center_form_frame(game_form_c& form, float vertical_offset) {
    if (form.frame == nullptr) return;
    float bounds[4];
    form.frame->get_bounds(bounds);
    const float centre[2] = {std::trunc(0.5f * static_cast<float>(gui_virtual_width())),
                             std::trunc(vertical_offset + 0.5f * static_cast<float>(gui_virtual_height()))};
    form.frame->center_at(bounds, centre);
}

game_form_new_achievement_c::game_form_new_achievement_c(form_custom_processing_c* processor, const char* name,
                                                         const char* kind, const std::string& param,
                                                         const servlib::block_par_c* description)
    : game_form_generic_c(processor, name, kind, param, description) {
    center_form_frame(*this, 0.0f);
    if (achievement() == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
}

game_form_new_achievement_c::~game_form_new_achievement_c() {
    if (UI_Game_c* ui = game_ui()) ui->set_flag_bits(kDialogShowingBit, false);
}

// Null when the processor is gone or of another kind, so code that runs after construction tests
// the result on each use.
new_achievement_processing_c* game_form_new_achievement_c::achievement() const {
    return dynamic_cast<new_achievement_processing_c*>(processor());
}

gui_frameobject_c* game_form_new_achievement_c::find_control(const char* control) {
    return &front_screen::require_control(frame, control);
}

// Escape and Enter are recognised by scan code and taken before the frame sees them. They are
// consumed even when the processor is not an mb_processing_c, in which case nothing is pressed.
bool game_form_new_achievement_c::input(bool down, std::int32_t virtual_key, std::int32_t scan_code) {
    if (down && (scan_code == kScanEscape || scan_code == kScanEnter)) {
        if (auto* box = dynamic_cast<mb_processing_c*>(processor()))
            scan_code == kScanEscape ? box->press_cancel() : box->press_ok();
        return true;
    }
    return route_to_frame(down, virtual_key);
}

void game_form_new_achievement_c::publish(std::int32_t network) {
    UI_Game_c* ui = game_ui();
    new_achievement_processing_c* source = achievement();
    if (ui == nullptr || source == nullptr) return;
    auto* posting = new post_achievement_processing_c(source->kind(), source->subject(), source, network);
    // The registry keeps the posting processor; an earlier "pap" goes.
    ui->register_info_container("pap", posting);
    // Gives up the creator's own hold, which must wait until the registry has the processor.
    // open_form() below still uses the pointer and relies on that entry.
    posting->release();
    ui->open_form(posting, 0, "post_achievement", "");
}

bool game_form_new_achievement_c::frame_event(control_events_e event, const char* control) {
    if (event == GUI_EVENT_CLICK && std::strcmp(control, "b_cansel") == 0) {
        // Notified while the form and its processor are still there; close_self() has to come
        // last.
        if (new_achievement_processing_c* source = achievement()) source->notify_completion();
        close_self();
        return true;
    }
    // The position in this array is the network number passed to publish(), so the order must not
    // change: "b_publish_tw" gives 1.
    static constexpr const char* kPublish[] = {"b_publish_fb", "b_publish_tw", "b_publish_vk"};
    for (std::int32_t network = 0; network < 3; ++network)
        if (event == GUI_EVENT_CLICK && std::strcmp(control, kPublish[network]) == 0) {
            publish(network);
            return true;
        }
    return process_event(event, control);
}

// A null name becomes an empty string. The listener is moved into the processor, so the caller no
// longer owns it.
void UI_Game_c::show_new_achievement(std::int32_t kind, const char* name, std::unique_ptr<gui_listener_c> listener) {
    auto* processor = new new_achievement_processing_c(kind, name != nullptr ? name : "", std::move(listener));
    // The registry keeps the processor; the form only hooks it.
    register_info_container("nap", processor);
    processor->release();
    open_form(processor, 0, "new_achievement", "");
}

namespace {

game_form_c* make_new_achievement(form_custom_processing_c* processor, const char* name, const char* kind,
                                  const std::string& param, const servlib::block_par_c* description) {
    return new game_form_new_achievement_c(processor, name, kind, param, description);
}

}  // namespace

void register_new_achievement_form() {
    game_form_registry::set_factory("new_achievement", &make_new_achievement);
}
