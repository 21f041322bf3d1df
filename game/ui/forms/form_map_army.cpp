// The adventure-map screen's hero army panel: the five troop slots of its
// layout, and the door through which the reserve screen's clicks reach them.
#include "game/ui/forms/form_map.h"

#include "engine/gui/gui_frame.h"

void game_form_map_c::attach_army_panel() {
    army_attached_ = frame != nullptr && frame->find_object("ramka_1") != nullptr;
    if (army_attached_) army_panel_.attach(this, frame);
}

bool game_form_map_c::forward_army_event(std::int32_t event, const char* name) {
    return army_attached_ && army_panel_.handle_event(event, name);
}
