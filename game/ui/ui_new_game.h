// The entry-point picker of a new game: the location enters at the point
// its prepare step draws with the core's random number.
#pragma once

#include "game/core/entry_point.h"

#include <cstdint>

class gep_start_c final : public get_entry_point_c {
public:
    // No particular entry: the location chooses by the number.
    servlib::str_c entry_text(game_location_c* location) override;
    // The next number of the core's random state (advanced and mixed).
    std::uint32_t prepare_seed() override;
    // The number for a state (which it advances).
    static std::uint32_t next_number(std::uint32_t& state);
};
