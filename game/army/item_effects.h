// Running item scripts for every registered item: the game UI's item-effect
// table (game/core/game_ui_port.h) lists, per script kind, the copies whose
// template has a script of that kind; a unit registers its copies when it
// refreshes its item effects.
#pragma once

#include <cstdint>

class game_ui_port_c;
class logic_unit_c;

// Runs the kind's script of every registration of the UI's table: a
// registration whose unit is gone is dropped at once, one of another unit
// than the filter (null: none) is skipped, and so is the copy of the UI's
// remembered pacify item. The rest are collected first and run in order,
// each only while the list still holds a registration of its unit and id,
// with a use record (unit, template, id) for the sender, the event value
// and count 1. Scripts may register and drop registrations meanwhile.
void item_effects_dispatch(game_ui_port_c& ui, std::int32_t kind, logic_unit_c* sender, logic_unit_c* filter,
                           std::int32_t value);

// The per-frame step of the table: the "tick" countdown falls by the frame
// time and, below 0, restarts at the period and "tick" runs for every
// registered item; while the UI's new-item counter is above 0 it falls by
// one and, when there is a hero, "newobjr" runs for every registered item.
// The hero is the sender of both.
void item_effects_frame(game_ui_port_c& ui, float frame_seconds);
// Its two halves: the "tick" countdown, and the new-item counter.
void item_effects_timer_step(game_ui_port_c& ui, float frame_seconds);
void item_effects_new_item_step(game_ui_port_c& ui);
