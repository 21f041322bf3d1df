// The entry a new game on the sample data starts from in the runs of the
// game: the start location's entry "hero", no seed of its own.
#pragma once

#include "game/core/entry_point.h"

namespace apptest {

class hero_start_entry_c final : public get_entry_point_c {
public:
    servlib::str_c entry_text(game_location_c*) override { return servlib::str_c("hero"); }
    std::uint32_t prepare_seed() override { return 0; }
};

}  // namespace apptest
