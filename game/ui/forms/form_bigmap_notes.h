// The name of a world-map note's button and its reading back.
#pragma once

#include "game/ui/ui_game.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// "marker_<x>_<y>" (a minus sign for negative values).
std::string note_button_name(std::int32_t x, std::int32_t y);
// The two numbers of a name of exactly three '_'-separated parts whose
// last two are whole decimal numbers; false, outputs untouched, otherwise.
bool split_note_button_name(std::string_view name, std::int32_t& x, std::int32_t& y);
// The first note of the location at that point, -1 when none.
std::int32_t find_note(const std::vector<UI_Game_c::map_marker_s>& notes, const std::string& location, std::int32_t x,
                       std::int32_t y);
