// The hero window's reserve positions (army slots 6 and 7): the refresh
// after every army change, the selection highlight and the clicks, which
// the window's army panel carries out on "hub_6" and "hub_7".
#include "game/ui/forms/form_hero_window.h"

#include "game/ui/forms/army_reserve_slots.h"

void game_form_hero_window_c::on_army_changed() { refresh_reserve_slots(); }

void game_form_hero_window_c::refresh_reserve_slots() { reserve_slots::refresh(*this, selected_reserve_slot_); }

// A window layout without reserve positions has nothing to highlight.
void game_form_hero_window_c::highlight_reserve_slot() { reserve_slots::highlight(*this, selected_reserve_slot_, false); }

bool game_form_hero_window_c::on_reserve_slot_click(const char* control) {
    reserve_slots::click(control, selected_reserve_slot_,
                         [this](std::int32_t event, const char* name) { return army_panel_.handle_event(event, name); });
    return true;
}
