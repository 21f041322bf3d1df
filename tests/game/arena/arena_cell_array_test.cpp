#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/qvt/lua/lua_api.h"
#include "engine/servlib/memory/buf.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_lists.h"
#include "game/arena/arena_unit_params.h"
#include "game/logic/lua_funcset.h"
#include "tests/game/arena/board_fixture.h"

namespace {

using boardtest::grid_s;

class CellArrayTest : public boardtest::board_test_c {
protected:
    chessboard_cell_array_c of(std::initializer_list<int> ids) {
        chessboard_cell_array_c out;
        for (int id : ids) out.push_back(cell(id));
        return out;
    }
    static std::vector<int> ids(const chessboard_cell_array_c& a) {
        std::vector<int> out;
        for (const chesscell_c* c : a) out.push_back(c->id);
        return out;
    }
    // The cells of the two lists (ids `a_ids`, `b_ids`) that the step-by-step
    // filter chain keeps, in the lists' order: what the one pass must list.
    static std::vector<int> chain_keeps(const chessboard_cell_array_c& a, const chessboard_cell_array_c& b,
                                        const std::vector<int>& a_ids, const std::vector<int>& b_ids,
                                        std::uint32_t mask) {
        chessboard_cell_array_c chain;
        chain.assign(a);
        chain.merge_unique(b);
        chain.remove_side_units(mask);
        chain.remove_undamageable();
        chain.remove_unstandable();
        chain.remove_occupied();
        chain.remove_boxes();
        const std::vector<int> kept = ids(chain);
        std::vector<int> want;
        for (const auto* list : {&a_ids, &b_ids})
            for (int id : *list)
                if (std::find(kept.begin(), kept.end(), id) != kept.end()) want.push_back(id);
        return want;
    }
    client_arena_actor_c* stand(int id, std::uint32_t kind, std::uint32_t side = 0, std::uint32_t flags = 0) {
        atom_c* atom = atoms.make(kind, 0, side, flags);
        cell(id)->atom = atom;
        return dynamic_cast<client_arena_actor_c*>(atom->client());
    }
};

// Filters swap the last cell into the removed place; "move" filters hand
// the removed cells over in visiting order.
TEST_F(CellArrayTest, FiltersSwapRemoveAndMoveInVisitingOrder) {
    build(grid_s{});
    stand(0, CELL_ATOM_BOX);
    auto a = of({0, 1, 2, 3});
    a.remove_boxes();
    EXPECT_EQ(ids(a), (std::vector<int>{3, 1, 2}));

    auto b = of({0, 1, 2, 3, 4});
    for (int id : {1, 3, 4}) cell(id)->path_distance = 2;
    chessboard_cell_array_c moved;
    b.move_at_distance(2, moved);
    EXPECT_EQ(ids(b), (std::vector<int>{0, 2}));
    EXPECT_EQ(ids(moved), (std::vector<int>{1, 4, 3}));

    // Removing every cell, and filtering an empty array.
    auto c = of({0});
    c.remove_occupied();
    EXPECT_TRUE(c.empty());
    c.remove_occupied();
    EXPECT_TRUE(c.empty());
}

TEST_F(CellArrayTest, MergeUniqueAndAssign) {
    build(grid_s{});
    auto a = of({1, 2, 3});
    a.merge_unique(a);
    EXPECT_EQ(ids(a), (std::vector<int>{1, 2, 3}));
    a.merge_unique(of({3, 4, 1, 5, 4}));
    EXPECT_EQ(ids(a), (std::vector<int>{1, 2, 3, 4, 5}));
    chessboard_cell_array_c b = of({9});
    b.assign(a);
    EXPECT_EQ(ids(b), ids(a));
    b.assign(b);
    EXPECT_EQ(ids(b), ids(a));
}

// Which occupants each filter removes, one table.
TEST_F(CellArrayTest, OccupantFilters) {
    build(grid_s{});
    const atom_c* own = stand(0, CELL_ATOM_CHESSPIECE, 1, UNIT_FLAG_TAKEDMG)->atom;
    stand(1, CELL_ATOM_CHESSPIECE, 4, 0);  // takes no damage
    stand(2, CELL_ATOM_PAWN, 4, UNIT_FLAG_TAKEDMG);
    stand(3, CELL_ATOM_BOX);
    cell(5)->set_layer(1);  // empty, above layer 0
    cell(6)->set_layer(1);
    stand(6, CELL_ATOM_PAWN, 2, UNIT_FLAG_TAKEDMG);

    struct case_s {
        const char* name;
        void (*apply)(chessboard_cell_array_c&, const atom_c*);
        std::vector<int> left;  // sorted
    };
    const case_s cases[] = {
        {"remove_atom", [](chessboard_cell_array_c& a, const atom_c* o) { a.remove_atom(o); }, {1, 2, 3, 4, 5, 6}},
        {"remove_occupied", [](chessboard_cell_array_c& a, const atom_c*) { a.remove_occupied(); }, {4, 5}},
        {"remove_side_units 5", [](chessboard_cell_array_c& a, const atom_c*) { a.remove_side_units(5); },
         {3, 4, 5, 6}},
        {"remove_side_units 0", [](chessboard_cell_array_c& a, const atom_c*) { a.remove_side_units(0); },
         {0, 1, 2, 3, 4, 5, 6}},
        {"remove_undamageable", [](chessboard_cell_array_c& a, const atom_c*) { a.remove_undamageable(); },
         {0, 2, 3, 4, 5, 6}},
        {"remove_unstandable", [](chessboard_cell_array_c& a, const atom_c*) { a.remove_unstandable(); },
         {0, 1, 2, 3, 4, 6}},
    };
    for (const case_s& c : cases) {
        auto a = of({0, 1, 2, 3, 4, 5, 6});
        c.apply(a, own);
        std::vector<int> left = ids(a);
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.left) << c.name;
    }
}

// The approach's one pass keeps the cells the list operations keep one
// after another, for every side mask, with lists that overlap, repeat a
// cell and hold every kind of occupant; it keeps the lists' order.
TEST_F(CellArrayTest, OpenCellsAreTheCellsTheFilterChainKeeps) {
    build(grid_s{});
    stand(0, CELL_ATOM_CHESSPIECE, 1, UNIT_FLAG_TAKEDMG);
    stand(1, CELL_ATOM_CHESSPIECE, 4, 0);  // takes no damage
    stand(2, CELL_ATOM_PAWN, 4, UNIT_FLAG_TAKEDMG);
    stand(3, CELL_ATOM_BOX);
    cell(5)->set_layer(1);  // empty, above layer 0
    cell(6)->set_layer(2);
    stand(6, CELL_ATOM_PAWN, 2, UNIT_FLAG_TAKEDMG);
    cell(8)->props |= 1u << CELL_PROP_BOSS_SHIFT;  // a boss part with no boss
    cell(9)->props |= 1u << CELL_PROP_BOSS_SHIFT;
    cell(9)->set_layer(1);
    stand(11, CELL_ATOM_CHESSPIECE, 8, UNIT_FLAG_TAKEDMG);

    struct case_s {
        const char* name;
        std::uint32_t mask;
        std::vector<int> available, last;
        std::vector<int> open;  // in the lists' order
    };
    const case_s cases[] = {
        {"enemies of side 1", ~4u, {0, 1, 2, 3, 4, 5, 6, 7}, {8, 9, 4, 10}, {4, 7, 8, 4, 10}},
        {"no side masked", 0u, {7, 6, 5, 4, 3, 2, 1, 0}, {11, 12, 12, 9}, {7, 4, 12, 12}},
        {"every side masked", ~0u, {11, 10, 9, 8}, {}, {10, 8}},
        {"only last", ~1u, {}, {13, 3, 0, 13}, {13, 13}},
        {"nothing", ~4u, {}, {}, {}},
        // Lists whose lengths leave cells past the last four.
        {"odd lengths, no boss part", ~4u, {0, 1, 2, 3, 4}, {7, 10, 13}, {4, 7, 10, 13}},
        {"a boss part past the last four", ~4u, {4, 7, 10, 13, 8}, {}, {4, 7, 10, 13, 8}},
        {"a raised boss part past the last four", ~4u, {0, 1}, {13, 12, 10, 11, 9}, {13, 12, 10}},
        {"one raised cell", ~4u, {5}, {}, {}},
    };
    for (const case_s& c : cases) {
        chessboard_cell_array_c a, b;
        for (int id : c.available) a.push_back(cell(id));
        for (int id : c.last) b.push_back(cell(id));

        chessboard_cell_array_c chain;
        chain.assign(a);
        chain.merge_unique(b);
        chain.remove_side_units(c.mask);
        chain.remove_undamageable();
        chain.remove_unstandable();
        chain.remove_occupied();
        chain.remove_boxes();

        chessboard_cell_array_c open = of({99});  // replaced whole
        open.assign_open_cells(a, b, c.mask);
        EXPECT_EQ(ids(open), c.open) << c.name;
        std::vector<int> chain_set = ids(chain), open_set = ids(open);
        for (auto* set : {&chain_set, &open_set}) {
            std::sort(set->begin(), set->end());
            set->erase(std::unique(set->begin(), set->end()), set->end());
        }
        EXPECT_EQ(open_set, chain_set) << c.name;

        // Filtering a list into itself reads it whole first.
        chessboard_cell_array_c self = a;
        self.assign_open_cells(self, b, c.mask);
        EXPECT_EQ(ids(self), c.open) << c.name;
    }
}

// Every cell's open flag follows its record, and the count of cells that
// ask follows each cell taking or leaving an ask record (a boss part's
// bits written or cleared, a unit standing on it and leaving, the raised
// layer, the board going); while no cell asks, the one pass keeps the
// cells the list operations keep, in the lists' order.
TEST_F(CellArrayTest, OpenFlagsAndTheAskCountFollowEveryWrite) {
    const std::int32_t before = chesscell_c::ask_cells();
    build(grid_s{});
    const auto flags_agree = [&](const char* step) {
        for (const auto& c : arena->board->cells)
            EXPECT_EQ(c->open_cell, c->occupancy == CELL_OCCUPANCY_OPEN ? 1u : 0u) << step << " cell " << c->id;
    };
    const auto asks = [&] { return chesscell_c::ask_cells() - before; };
    flags_agree("built");
    EXPECT_EQ(asks(), 0);

    struct step_s {
        const char* name;
        std::function<void()> apply;
        std::int32_t asks;
    };
    const step_s steps[] = {
        {"a boss part", [this] { cell(8)->props |= 1u << CELL_PROP_BOSS_SHIFT; }, 1},
        {"another", [this] { cell(9)->props |= 2u << CELL_PROP_BOSS_SHIFT; }, 2},
        {"the same bits again", [this] { cell(9)->props |= 2u << CELL_PROP_BOSS_SHIFT; }, 2},
        {"a unit stands there", [this] { stand(8, CELL_ATOM_CHESSPIECE, 4, UNIT_FLAG_TAKEDMG); }, 1},
        {"raised", [this] { cell(9)->set_layer(1); }, 1},
        {"the unit leaves", [this] { cell(8)->atom = nullptr; }, 2},
        {"a raised cell", [this] { cell(5)->set_layer(2); }, 2},
        {"a box", [this] { stand(3, CELL_ATOM_BOX); }, 2},
        {"the bits cleared", [this] { cell(9)->props &= ~CELL_PROP_BOSS_MASK; }, 1},
        {"the other's", [this] { cell(8)->props &= ~CELL_PROP_BOSS_MASK; }, 0},
    };
    for (const step_s& step : steps) {
        step.apply();
        flags_agree(step.name);
        EXPECT_EQ(asks(), step.asks) << step.name;
    }

    // No cell asks now: the pass by the open flags alone, over lists long
    // enough for whole rounds and a rest, one repeating cells.
    ASSERT_EQ(chesscell_c::ask_cells(), 0) << "another live cell asks: the pass below would not be the flags' pass";
    stand(0, CELL_ATOM_CHESSPIECE, 1, UNIT_FLAG_TAKEDMG);
    stand(2, CELL_ATOM_PAWN, 4, UNIT_FLAG_TAKEDMG);
    const std::vector<int> available = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 9, 3, 4};
    const std::vector<int> last = {13, 12, 5, 0};
    for (const std::uint32_t mask : {~4u, ~1u, 0u}) {
        chessboard_cell_array_c a, b;
        for (int id : available) a.push_back(cell(id));
        for (int id : last) b.push_back(cell(id));
        const std::vector<int> want = chain_keeps(a, b, available, last, mask);
        chessboard_cell_array_c open = of({99});
        open.assign_open_cells(a, b, mask);
        EXPECT_EQ(ids(open), want) << mask;
    }

    // The cells go with their board, the boss parts among them.
    cell(4)->props |= 1u << CELL_PROP_BOSS_SHIFT;
    EXPECT_EQ(asks(), 1);
    arena.reset();
    EXPECT_EQ(asks(), 0);
}

// Drawn boards and lists (a fixed seed): units, boxes, raised cells and,
// on half the rounds, boss parts scattered over the board; lists of every
// length up to past two dozen with repeats and whole runs of open or closed
// cells. The one pass lists, in the lists' order, exactly the cells the
// list operations keep, into a fresh array and into one kept throughout.
TEST_F(CellArrayTest, TheOnePassKeepsTheChainsCellsInOrderOnDrawnBoards) {
    build(grid_s{});
    const int n = static_cast<int>(arena->board->cells.size());
    std::mt19937 draw(20240611u);
    chessboard_cell_array_c reused;
    const auto below = [&draw](int k) { return static_cast<int>(draw() % static_cast<std::uint32_t>(k)); };
    for (int round = 0; round < 60; ++round) {
        for (const auto& c : arena->board->cells) {
            c->atom = nullptr;
            c->props = 0u;
        }
        atoms.clear();
        const int closed = below(4) == 0 ? 0 : below(n / 2);
        for (int k = 0; k < closed; ++k) {
            const int id = below(n);
            switch (below(5)) {
                case 0: stand(id, CELL_ATOM_CHESSPIECE, 1u << below(4), below(2) ? UNIT_FLAG_TAKEDMG : 0u); break;
                case 1: stand(id, CELL_ATOM_PAWN, 1u << below(4), UNIT_FLAG_TAKEDMG); break;
                case 2: stand(id, CELL_ATOM_BOX); break;
                case 3: cell(id)->set_layer(1u + static_cast<std::uint32_t>(below(3))); break;
                default:
                    if (round % 2 == 1) cell(id)->props |= 1u << CELL_PROP_BOSS_SHIFT;
                    break;
            }
        }
        for (int lists = 0; lists < 8; ++lists) {
            chessboard_cell_array_c a, b;
            std::vector<int> a_ids, b_ids;
            const int length = below(30);
            int id = below(n);
            for (int i = 0; i < length; ++i) {
                // Runs of neighbouring ids, jumps and repeats.
                id = below(4) == 0 ? below(n) : (id + 1) % n;
                a_ids.push_back(id);
                a.push_back(cell(id));
            }
            for (int i = below(8); i > 0; --i) {
                b_ids.push_back(below(n));
                b.push_back(cell(b_ids.back()));
            }
            const std::uint32_t mask = below(2) ? ~4u : ~1u;
            const std::vector<int> want = chain_keeps(a, b, a_ids, b_ids, mask);
            chessboard_cell_array_c open = of({99});
            open.assign_open_cells(a, b, mask);
            ASSERT_EQ(ids(open), want) << "round " << round << " list " << lists;
            // An array kept from pass to pass, longer or shorter than the
            // lists each time, answers the same.
            reused.assign_open_cells(a, b, mask);
            ASSERT_EQ(ids(reused), want) << "kept array, round " << round << " list " << lists;
        }
    }
}

// Drawn boards with no boss part (the pass by open flags), from empty to
// nearly full, and lists of every length from 0 to 40: the cells past the
// last whole round of the pass are entered at each possible number, before
// none, one or two whole rounds. The pass lists exactly the cells the list
// operations keep, in the lists' order, into a fresh array and into one
// kept throughout, also when a list is one cell repeated, a run of
// neighbours or wholly open or closed.
TEST_F(CellArrayTest, ThePassByOpenFlagsKeepsTheChainsCellsAtEveryLength) {
    build(grid_s{});
    ASSERT_EQ(chesscell_c::ask_cells(), 0) << "another live cell asks: the pass below would not be the flags' pass";
    const int n = static_cast<int>(arena->board->cells.size());
    std::mt19937 draw(7340011u);
    const auto below = [&draw](int k) { return static_cast<int>(draw() % static_cast<std::uint32_t>(k)); };
    chessboard_cell_array_c kept;
    for (int round = 0; round < 24; ++round) {
        for (const auto& c : arena->board->cells) {
            c->atom = nullptr;
            c->props = 0u;
        }
        atoms.clear();
        // Boards from empty to nearly full.
        const int closed = round % 6 == 0 ? 0 : below(n) + (round % 6 == 5 ? n : 0);
        for (int k = 0; k < closed; ++k) {
            const int id = below(n);
            switch (below(4)) {
                case 0: stand(id, CELL_ATOM_CHESSPIECE, 1u << below(4), below(2) ? UNIT_FLAG_TAKEDMG : 0u); break;
                case 1: stand(id, CELL_ATOM_PAWN, 1u << below(4), UNIT_FLAG_TAKEDMG); break;
                case 2: stand(id, CELL_ATOM_BOX); break;
                default: cell(id)->set_layer(1u + static_cast<std::uint32_t>(below(3))); break;
            }
        }
        for (int length = 0; length <= 40; ++length) {
            chessboard_cell_array_c a, b;
            std::vector<int> a_ids, b_ids;
            const int style = below(4);
            int id = below(n);
            for (int i = 0; i < length; ++i) {
                if (style == 1) id = (id + 1) % n;       // a run of neighbouring ids
                else if (style != 0) id = below(n);      // anywhere, repeats too
                a_ids.push_back(id);
                a.push_back(cell(id));
            }
            for (int i = below(11); i > 0; --i) {
                b_ids.push_back(below(n));
                b.push_back(cell(b_ids.back()));
            }
            const std::uint32_t mask = below(2) ? ~4u : ~1u;
            const std::vector<int> want = chain_keeps(a, b, a_ids, b_ids, mask);
            chessboard_cell_array_c open = of({99});
            open.assign_open_cells(a, b, mask);
            ASSERT_EQ(ids(open), want) << "round " << round << " length " << length;
            kept.assign_open_cells(a, b, mask);
            ASSERT_EQ(ids(kept), want) << "kept array, round " << round << " length " << length;
        }
    }
}

// Drawn changes on one board (a fixed seed), never cleared in between:
// units and boxes placed, moved and taken off (by their cell, and by the
// board for a unit covering a cell and its neighbours), cells raised and
// lowered, boss parts written and cleared, now and then the whole board
// reset. After every change each cell's record and open flag say what its
// atom and property word say, the count of asking cells is the number of
// empty boss parts, and the one pass keeps what the list operations keep.
TEST_F(CellArrayTest, OpenFlagsFollowDrawnChangesOfOccupancy) {
    const std::int32_t before = chesscell_c::ask_cells();
    build(grid_s{});
    std::vector<chesscell_c*> board;
    for (const auto& c : arena->board->cells) board.push_back(c.get());
    const int n = static_cast<int>(board.size());
    std::mt19937 draw(41730529u);
    const auto below = [&draw](int k) { return static_cast<int>(draw() % static_cast<std::uint32_t>(k)); };
    // What a cell's record is by its atom and property word.
    const auto record_of = [](const chesscell_c& c) -> std::uint32_t {
        if (c.atom.get() != nullptr) return CELL_OCCUPANCY_CLOSED;
        if ((c.props.get() & CELL_PROP_BOSS_MASK) != 0) return CELL_OCCUPANCY_ASK;
        return (c.props.get() >> CELL_PROP_LAYER_SHIFT) != 0 ? CELL_OCCUPANCY_CLOSED : CELL_OCCUPANCY_OPEN;
    };
    const auto unit = [&] {
        return atoms.make(below(2) ? CELL_ATOM_CHESSPIECE : CELL_ATOM_PAWN, 0, 1u << below(4),
                          below(2) ? UNIT_FLAG_TAKEDMG : 0u);
    };
    for (int step = 0; step < 800; ++step) {
        chesscell_c* c = board[static_cast<std::size_t>(below(n))];
        const char* change = "";
        switch (below(9)) {
            case 0:
                change = "a unit placed";
                c->atom = unit();
                break;
            case 1:
                change = "a box placed";
                c->atom = atoms.make(CELL_ATOM_BOX, 0);
                break;
            case 2: {
                change = "moved";
                atom_c* moving = c->atom;
                chesscell_c* to = board[static_cast<std::size_t>(below(n))];
                c->release_atom(moving);
                if (moving != nullptr) to->atom = moving;
                break;
            }
            case 3:
                change = "taken off its cell";
                c->release_atom(c->atom);
                break;
            case 4: {
                // A unit over the cell and its neighbours, then off every
                // cell but one of them, or off all.
                change = "a large unit placed and taken off";
                atom_c* large = unit();
                std::vector<chesscell_c*> covered = {c};
                for (chesscell_c* near : c->neighbours)
                    if (near != nullptr && below(2) == 0) covered.push_back(near);
                for (chesscell_c* on : covered) on->atom = large;
                const int keep = below(static_cast<int>(covered.size()) + 1);
                arena->board->release_atom_except(
                    large, keep < static_cast<int>(covered.size()) ? covered[static_cast<std::size_t>(keep)] : nullptr);
                break;
            }
            case 5:
                change = "raised or lowered";
                c->set_layer(static_cast<std::uint32_t>(below(4)));
                break;
            case 6:
                change = "boss part bits";
                if (below(2) == 0)
                    c->props |= static_cast<std::uint32_t>(1 + below(15)) << CELL_PROP_BOSS_SHIFT;
                else
                    c->props &= ~CELL_PROP_BOSS_MASK;
                break;
            case 7:
                change = "another unit's release";
                c->release_atom(unit());
                break;
            default:
                if (below(10) == 0) {
                    change = "board reset";
                    arena->board->reset_cells();
                } else {
                    change = "box bits";
                    c->props |= CELL_PROP_BOX;
                }
                break;
        }
        std::int32_t asking = 0;
        for (const chesscell_c* cell : board) {
            const std::uint32_t want = record_of(*cell);
            ASSERT_EQ(cell->occupancy, want) << "step " << step << " (" << change << ") cell " << cell->id;
            ASSERT_EQ(cell->open_cell, want == CELL_OCCUPANCY_OPEN ? 1u : 0u)
                << "step " << step << " (" << change << ") cell " << cell->id;
            asking += want == CELL_OCCUPANCY_ASK ? 1 : 0;
        }
        ASSERT_EQ(chesscell_c::ask_cells() - before, asking) << "step " << step << " (" << change << ")";

        chessboard_cell_array_c a, b;
        std::vector<int> a_ids, b_ids;
        for (int i = below(40); i > 0; --i) {
            a_ids.push_back(board[static_cast<std::size_t>(below(n))]->id);
            a.push_back(cell(a_ids.back()));
        }
        for (int i = below(8); i > 0; --i) {
            b_ids.push_back(board[static_cast<std::size_t>(below(n))]->id);
            b.push_back(cell(b_ids.back()));
        }
        const std::uint32_t mask = below(2) ? ~4u : ~1u;
        chessboard_cell_array_c open = of({99});
        open.assign_open_cells(a, b, mask);
        ASSERT_EQ(ids(open), chain_keeps(a, b, a_ids, b_ids, mask)) << "step " << step << " (" << change << ")";
    }
}

TEST_F(CellArrayTest, UnfitTargetsKeepEmptyCellsAndBoxes) {
    build(grid_s{});
    servlib::buf_granula_c none, flying, undead;
    for (auto* set : {&none, &flying, &undead}) set->resize(1);
    flying.bytes()[0] = 0x1;
    undead.bytes()[0] = 0x2;

    arena_actor_logic_params_s bird_block, ghost_block;
    bird_block.features.resize(1);
    bird_block.features.bytes()[0] = 0x1;
    ghost_block.features.resize(1);
    ghost_block.features.bytes()[0] = 0x2;
    stand(1, CELL_ATOM_CHESSPIECE, 4)->logic_params = &bird_block;
    stand(2, CELL_ATOM_PAWN, 4)->logic_params = &ghost_block;
    stand(3, CELL_ATOM_BOX);
    stand(4, CELL_ATOM_CHESSPIECE, 4);  // no block: no features

    struct case_s {
        const char* name;
        const servlib::buf_granula_c* nfeatures;
        const servlib::buf_granula_c* features;
        bool refuse_all;
        std::vector<int> left;
    };
    const case_s cases[] = {
        {"nothing asked", &none, &none, false, {0, 1, 2, 3, 4}},
        {"nfeatures flying", &flying, &none, false, {0, 2, 3, 4}},
        {"features undead", &none, &undead, false, {0, 2, 3}},
        {"conditions refuse", &none, &none, true, {0, 3}},
    };
    for (const case_s& c : cases) {
        auto a = of({0, 1, 2, 3, 4});
        int conditions = 0;
        a.remove_unfit_targets(*c.nfeatures, *c.features, nullptr, c.refuse_all ? &conditions : nullptr,
                               [](const void*, const client_arena_actor_c*, const client_arena_actor_c*) {
                                   return false;
                               });
        std::vector<int> left = ids(a);
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.left) << c.name;
    }
}

TEST_F(CellArrayTest, ApproachBitsAndAttackableCells) {
    build(grid_s{});
    for (const auto& c : arena->board->cells) c->path_distance = -1;
    chesscell_c* centre = cell(13);
    const client_arena_actor_c* self = stand(centre->neighbour(0)->id, CELL_ATOM_CHESSPIECE, 1);
    centre->neighbour(0)->path_distance = 0;  // the search start, occupied by the mover
    centre->neighbour(1)->path_distance = 1;
    centre->neighbour(2)->path_distance = 3;  // too far for 3 steps
    centre->neighbour(3)->path_distance = 1;
    centre->neighbour(3)->set_layer(1);
    centre->neighbour(4)->path_distance = 2;
    stand(centre->neighbour(4)->id, CELL_ATOM_BOX);  // occupied, not the start
    chessboard_cell_array_c a;
    a.push_back(centre);
    a.set_approach_bits(3);
    EXPECT_EQ(centre->approach_bits, 0x3u);
    a.clear_marks();
    EXPECT_EQ(centre->approach_bits, 0u);

    // An enemy on the centre is attackable from the mover's own cell; one
    // behind the box with no free neighbour in reach is not.
    stand(13, CELL_ATOM_CHESSPIECE, 4);
    auto b = of({13, centre->neighbour(5)->id});
    b.keep_attackable(self, 3);
    EXPECT_EQ(ids(b), (std::vector<int>{13, centre->neighbour(5)->id}));
    for (const auto& c : arena->board->cells)
        if (c.get() != centre) c->path_distance = -1;
    auto d = of({13});
    d.keep_attackable(self, 3);
    EXPECT_TRUE(d.empty());
}

TEST_F(CellArrayTest, NearestToPointNeedsLessThanHalfACell) {
    build(grid_s{});
    auto a = of({0});
    const float x = cell(0)->centre[0], z = cell(0)->centre[2];
    EXPECT_EQ(a.nearest_to_point(x + 1.0f, z, 2.0f), -1);  // exactly half of 2.0
    EXPECT_EQ(a.nearest_to_point(x + 0.999f, z, 2.0f), 0);
}

// ---- weighted lists and script answers ----------------------------------------------------

TEST(WeightedListTest, WeightsValuesAndParameters) {
    servlib::block_par_c block;
    block.add_par(u"10", u"tree,2");
    block.add_par(u"x", u"rock");
    block.add_par(u"-5", u"bush,a,b");
    block.add_block(u"ignored");
    block.add_par(u"3", u"stump");

    weighted_list_s three;
    ASSERT_TRUE(read_weighted_list3(&block, three));
    EXPECT_EQ(three.total, 13);
    EXPECT_EQ(three.names, (std::vector<std::string>{"10", "x", "-5", "3"}));
    EXPECT_EQ(three.values, (std::vector<std::string>{"tree", "rock", "bush", "stump"}));
    EXPECT_EQ(three.params, (std::vector<std::string>{"2", "", "a,b", ""}));

    weighted_list_s two;
    ASSERT_TRUE(read_weighted_list(&block, two));
    EXPECT_EQ(two.values, (std::vector<std::string>{"tree,2", "rock", "bush,a,b", "stump"}));
    EXPECT_TRUE(two.params.empty());

    weighted_list_s empty;
    EXPECT_TRUE(read_weighted_list(nullptr, empty));
    EXPECT_EQ(empty.total, 0);
}

TEST(WeightedListTest, TotalPastThirtyOneBitsIsRefused) {
    servlib::block_par_c block;
    block.add_par(u"2147483647", u"a");
    weighted_list_s list;
    ASSERT_TRUE(read_weighted_list(&block, list));
    EXPECT_EQ(list.total, 2147483647);
    block.add_par(u"1", u"b");
    EXPECT_FALSE(read_weighted_list(&block, list));
    EXPECT_TRUE(list.names.empty());
    EXPECT_EQ(list.total, 0);
}

TEST(CallLuaBoolTest, OnlyABooleanAnswerIsStored) {
    lua_funcset_c lua;
    lua_State* L = lua.GetLuaStateMachine();
    ASSERT_EQ(luaL_dostring(L, "function yes(u) return true end\n"
                               "function no(u) return false end\n"
                               "function num(u) return 1 end\n"
                               "function bad(u) error('x') end\n"),
              0);
    struct case_s {
        const char* function;
        bool returns;
        bool out;
    };
    const case_s cases[] = {
        {"yes", true, true}, {"no", true, false}, {"num", false, true}, {"bad", false, true},
        {"missing", false, true},
    };
    for (const case_s& c : cases) {
        bool out = true;
        EXPECT_EQ(call_lua_bool(lua, out, c.function, nullptr), c.returns) << c.function;
        EXPECT_EQ(out, c.out) << c.function;
        EXPECT_EQ(lua_gettop(L), 0) << c.function;
    }
    bool out = false;
    EXPECT_FALSE(call_lua_bool(lua, out, "num", nullptr));
    EXPECT_FALSE(out);
}

TEST(NamedRefTest, EmptyNameClears) {
    named_ref_s ref;
    int target = 0;
    set_named_ref(ref, "hero", &target, 3);
    EXPECT_EQ(ref.name, "hero");
    EXPECT_EQ(ref.pointer, &target);
    EXPECT_EQ(ref.flag, 3u);
    set_named_ref(ref, "", nullptr, 0);
    EXPECT_TRUE(ref.name.empty());
    EXPECT_EQ(ref.pointer, nullptr);
}

}  // namespace
