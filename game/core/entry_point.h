// get_entry_point_c: what a location switch hands to the session with its
// destination: the text the entered location places the hero by (its entry
// point), and the value the location-prepare step receives (for an arena,
// the battle's random seed). The session deletes it after use.
#pragma once

#include <cstdint>

#include "engine/servlib/files/path.h"

class game_location_c;

class get_entry_point_c {
public:
    virtual ~get_entry_point_c() = default;
    virtual servlib::str_c entry_text(game_location_c* location) = 0;
    virtual std::uint32_t prepare_seed() = 0;
};
