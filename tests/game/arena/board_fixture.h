// The arena tests' fixture over one board at a time (board_support.h).
#pragma once

#include <memory>

#include "tests/game/arena/board_support.h"
#include "tests/game/atoms/atom_fixture.h"
#include "tests/game/location/world_fixture.h"

namespace boardtest {

// A test over one board at a time: build replaces it.
class board_test_c : public worldtest::WorldTest {
protected:
    void TearDown() override {
        atoms.clear();
        arena.reset();
        WorldTest::TearDown();
    }
    chessboard_c& build(const grid_s& g) {
        arena = make_arena(g);
        return *arena->board;
    }
    chesscell_c* cell(int id) { return arena->board->get_cell_by_id(id); }

    atoms_c atoms;
    std::unique_ptr<game_location_arena_c> arena;
};

}  // namespace boardtest
