/*
 * Compares the board's path searches with slow recursive versions of the same rules, then pins
 * single cases on small hand-made grids. Both versions write their results into the cells
 * themselves (distance, predecessor, marks), so they run one after the other on the same board,
 * and each result is copied out before the next search overwrites it. The comparing tests draw
 * random boards from a seed, while the others lay out cells by id, counted row by row from 0.
 * Building a board replaces the one before it, so references and cell pointers into the old one
 * end there.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/arena/chessboard.h"
#include "game/atoms/arena_port.h"
#include "tests/game/arena/board_fixture.h"
#include "tests/game/location/world_fixture.h"

namespace {

using boardtest::grid_s;

// ---- the searches as defined: plain recursion, every relaxation ----------------------------------

bool ref_blocks(const atom_c* atom, const atom_c* self, int mode) {
    // The searching unit never stands in its own way, so a flood can leave the occupied cell it
    // starts from.
    if (atom == nullptr || atom == self) return false;
    const std::uint32_t kind = atom->kind();
    const bool unitlike = kind == 4 || kind == 12 || kind == 13;
    if (!unitlike) return true;
    // Decided before the level is looked at: in mode -2 the kind alone counts, so a unit of level
    // 0 still blocks and a kind 4 atom of level 3 does not.
    if (mode == -2) return kind != 4;
    // Bits 23 and 24 hold a level from 0 to 3, and an atom blocks when its level is above the mode
    // without its sign. Level 3 blocks mode 1; level 1 passes both 1 and -1.
    return ((atom->state_flags >> 23) & 3u) > static_cast<std::uint32_t>(std::abs(mode));
}

// Depth first: a cell may first get a long distance and be entered again whenever a shorter way,
// or an equal one from a better side, turns up. Each such change runs on into the neighbours,
// which is what brings the distances down to the shortest ones. A blocked cell returns before
// anything is written and keeps its -1.
void ref_flood(chesscell_c* c, int d, chesscell_c* from, const atom_c* self, int m, int p) {
    if (c->atom != nullptr && ref_blocks(c->atom, self, m)) return;
    if (c->path_distance != -1) {
        if (c->path_distance < d) return;
        if (c->path_distance == d && c->came_from != nullptr) {
            // Without a preferred direction the first predecessor found at the shortest distance
            // stays.
            if (p == -1) return;
            // Slots of the old and the new predecessor as seen from this cell. A link that exists
            // in one direction only leaves its slot at -1, which goes through the same sum below.
            int io = -1, in = -1;
            for (int j = 0; j < 6; ++j) {
                if (c->neighbours[static_cast<std::size_t>(j)] == c->came_from) io = j;
                if (c->neighbours[static_cast<std::size_t>(j)] == from) in = j;
            }
            // Turns from slot i to direction p, wrapped into -3..2 on the ring of six. With p 0,
            // slot 5 gives 5 - 6 = -1, one turn away and not five.
            const auto delta = [p](int i) { return i - p - 6 * static_cast<int>(std::floor((i - p + 3) / 6.0)); };
            // A tie keeps the old predecessor. Coming again from the same cell is a tie too, so
            // equal distances cannot send the recursion round for ever.
            if (std::abs(delta(in)) >= std::abs(delta(io))) return;
        }
    }
    c->path_distance = d;
    c->came_from = from;
    for (int j = 0; j < 6; ++j) {
        chesscell_c* n = c->neighbours[static_cast<std::size_t>(j)];
        // The layer is tested on the way into a neighbour, so the start is flooded whatever its
        // own layer is.
        if (n != nullptr && static_cast<int>(n->layer()) <= std::abs(m)) ref_flood(n, d + 1, c, self, m, p);
    }
}

bool ref_takedmg_unit(const atom_c* atom) {
    if (atom == nullptr || (atom->kind() != 12 && atom->kind() != 13)) return false;
    auto* unit = dynamic_cast<client_arena_actor_c*>(atom->client());
    return unit != nullptr && (unit->unit_flags & 0x20u) != 0;
}

// Writes distances for neighbours and not for the cell it is called on, so the caller sets the
// start to 0 first. A null target is never met, and then only the limit ends the search.
void ref_flood_limited(chesscell_c* c, int d, const chesscell_c* t, int limit, int m, bool hb, bool pu,
                       long long& calls) {
    ++calls;
    const int nd = d + 1;
    // Neighbours still get their distance at the limit, but nothing goes on from them: limit 1
    // labels the cells around the start and stops.
    bool reached = nd >= limit;
    chesscell_c* queue[6];
    int count = 0;
    for (int j = 0; j < 6; ++j) {
        chesscell_c* n = c->neighbours[static_cast<std::size_t>(j)];
        if (n == nullptr) continue;
        const bool passable_unit = pu && ref_takedmg_unit(n->atom);
        // With hb set, a cell carrying this mark gets a distance but is not queued, so the flood
        // reaches it and does not pass through it.
        if (hb && (n->marks & 0x20u) != 0) {
            reached |= n == t;
            if (n->path_distance == -1 || n->path_distance > d) n->path_distance = nd;
        } else if (static_cast<int>(n->layer()) <= std::abs(m) || passable_unit) {
            reached |= n == t;
            // Compares with d and not with nd, so a cell already at nd is queued again. A cell at
            // 3 met from one at 2 is walked once more, though its number stays the same.
            if (n->path_distance == -1 || n->path_distance > d) {
                n->path_distance = nd;
                // Without hb an atom never stops the flood. With hb a blocked cell keeps its
                // distance but is not walked from, unless it holds a unit let through by pu.
                if (!hb || n->atom == nullptr || !ref_blocks(n->atom, nullptr, m) || passable_unit) queue[count++] = n;
            }
        }
    }
    // Finding the target ends this branch alone, after all neighbours have been labelled; calls
    // already queued further up still run.
    if (!reached)
        for (int i = 0; i < count; ++i) ref_flood_limited(queue[i], nd, t, limit, m, hb, pu, calls);
}

bool ref_find_path(chessboard_c& board, std::vector<chesscell_c*>& path, chesscell_c* start, chesscell_c* target,
                   int mode, int prefer) {
    for (auto& c : board.cells) {
        c->path_distance = -1;
        c->came_from = nullptr;
    }
    const std::uint32_t props = target->props;
    atom_c* standing = target->atom;
    // The target is searched for as an empty cell of layer 0, so neither its height nor the unit
    // on it can keep the flood out. Both are put back before the path is chosen, because that
    // choice looks at the unit.
    target->props &= 0x3FFFFFFFu;
    target->atom = nullptr;
    ref_flood(start, 0, nullptr, start->atom, mode, prefer);
    target->props = (target->props & 0x3FFFFFFFu) | (props & 0xC0000000u);
    target->atom = standing;
    chesscell_c* before = target->came_from;
    // No predecessor means the target was not reached, or that it is the start itself. The
    // caller's path is left as it was.
    if (before == nullptr) return false;
    path.clear();
    // An occupied target is approached from a cell one can stand on. If the shortest way comes
    // through a raised or occupied cell, the nearest reached neighbour that is empty and of layer
    // 0 takes its place; the first slot wins a tie. The start is exempt, since the walker already
    // stands there.
    if (target->get_atom() != nullptr && before != start && (before->layer() >= 1 || before->atom != nullptr)) {
        chesscell_c* best = nullptr;
        for (chesscell_c* n : target->neighbours)
            if (n != nullptr && n->path_distance >= 0 && n->layer() == 0 && n->atom == nullptr &&
                (best == nullptr || n->path_distance < best->path_distance))
                best = n;
        if (best == nullptr) return false;
        // Distances 0 to best take best + 1 places and the target takes one more. With best at 4
        // that is 6 places, the target in the last.
        path.assign(static_cast<std::size_t>(best->path_distance) + 2, nullptr);
        path.back() = target;
        for (chesscell_c* c = best; c != nullptr; c = c->came_from) path[static_cast<std::size_t>(c->path_distance)] = c;
        // This way out leaves the path bits of the whole board untouched, unlike the plain path
        // below.
        return true;
    }
    path.assign(static_cast<std::size_t>(target->path_distance) + 1, nullptr);
    for (chesscell_c* c = target; c != nullptr; c = c->came_from) path[static_cast<std::size_t>(c->path_distance)] = c;
    for (auto& c : board.cells) c->marks &= ~0x80000000u;
    for (chesscell_c* c : path) c->marks |= 0x80000000u;
    return true;
}

// Predecessors are compared by address, so two snapshots can match only when taken from the same
// board.
struct snapshot_s {
    std::vector<int> distance;
    std::vector<const chesscell_c*> came_from;
    std::vector<std::uint32_t> marks;
    bool operator==(const snapshot_s&) const = default;
};

snapshot_s take(const chessboard_c& board) {
    snapshot_s s;
    for (const auto& c : board.cells) {
        s.distance.push_back(c->path_distance);
        s.came_from.push_back(c->came_from);
        s.marks.push_back(c->marks);
    }
    return s;
}

// Differences, for the failure message.
std::string diff(const snapshot_s& a, const snapshot_s& b) {
    // Prints the two distances alone. A cell listed with equal numbers differs in its predecessor
    // or its marks.
    std::string out;
    for (std::size_t i = 0; i < a.distance.size(); ++i)
        if (a.distance[i] != b.distance[i] || a.came_from[i] != b.came_from[i] || a.marks[i] != b.marks[i])
            out += " cell " + std::to_string(i) + ": " + std::to_string(a.distance[i]) + "/" +
                   std::to_string(b.distance[i]);
    return out;
}

class BoardPaths : public boardtest::board_test_c {
protected:
    // A seeded board: layers 0-3, holes, one-way links, boxes, units of
    // both kinds (some taking damage), obstacles, pass levels 0-3.
    chessboard_c& seeded(std::uint32_t seed, int rows, int columns) {
        std::mt19937 rng(seed);
        grid_s g;
        g.rows = rows;
        g.columns = columns;
        for (int id = 0; id < rows * columns; ++id) {
            if (rng() % 100 < 5) g.holes.push_back(id);
            const std::uint32_t roll = rng() % 100;
            // Rolls 0 to 69 give layer 0. The thirty left split evenly: 72 gives layer 1, 70 gives
            // 2 and 71 gives 3.
            const std::uint32_t layer = roll < 70 ? 0u : 1u + roll % 3u;
            g.props.push_back(layer << 30);
        }
        chessboard_c& board = build(g);
        // Cleared after the build, when the former board, whose cells pointed at these atoms, has
        // been replaced.
        atoms.clear();
        const std::uint32_t kinds[] = {4, 12, 13, 3};
        for (auto& c : board.cells) {
            // Cuts the link on this cell's side only; the neighbour may keep its own, which makes
            // the one-way links.
            for (auto& n : c->neighbours)
                if (n != nullptr && rng() % 100 < 3) n = nullptr;
            if (rng() % 100 < 18) {
                const std::uint32_t kind = kinds[rng() % 4];
                c->atom = atoms.make(kind, rng() % 4, 1u << (rng() % 3), (rng() % 2) ? 0x20u : 0u);
            }
            if (rng() % 100 < 10) c->marks |= CELL_MARK_BOSS;
        }
        return board;
    }
};

// ---- the fast searches against the definition ---------------------------------------------------

TEST_F(BoardPaths, FloodMatchesTheRecursiveDefinitionOnSeededBoards) {
    for (std::uint32_t seed = 1; seed <= 30; ++seed) {
        chessboard_c& board = seeded(seed, 10, 12);
        std::mt19937 rng(seed * 7919u);
        for (int mode = -2; mode <= 3; ++mode)
            for (int prefer = -1; prefer <= 5; ++prefer) {
                chesscell_c* start = board.cells[rng() % board.cells.size()].get();
                // Distances left from the round before would turn the flood back wherever they are
                // shorter than the new ones.
                board.reset_path_state();
                ref_flood(start, 0, nullptr, start->atom, mode, prefer);
                const snapshot_s expected = take(board);
                board.reset_path_state();
                start->flood(0, nullptr, start->atom, mode, prefer);
                const snapshot_s got = take(board);
                ASSERT_TRUE(expected == got) << "seed " << seed << " mode " << mode << " prefer " << prefer
                                             << diff(expected, got);
                // find_path: the same path, distances, predecessors and marks.
                chesscell_c* target = board.cells[rng() % board.cells.size()].get();
                std::vector<chesscell_c*> ref_path;
                const bool ref_found = ref_find_path(board, ref_path, start, target, mode, prefer);
                const snapshot_s ref_after = take(board);
                chessboard_cell_array_c path;
                const bool found = board.find_path(path, start, target, mode, prefer);
                ASSERT_EQ(found, ref_found) << "seed " << seed;
                const snapshot_s after = take(board);
                ASSERT_TRUE(ref_after == after) << "seed " << seed << diff(ref_after, after);
                // Compared only on success, because a failed reference search may leave its list
                // empty or unchanged.
                if (found) ASSERT_EQ(path.cells, ref_path) << "seed " << seed;
            }
    }
}

TEST_F(BoardPaths, BoundedFloodMatchesTheRecursiveDefinition) {
    const int limits[] = {1, 2, 3, 5, 8, 10, 16, 40};
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        chessboard_c& board = seeded(seed + 100, 8, 9);
        std::mt19937 rng(seed * 104729u);
        for (int limit : limits)
            for (int mode = -2; mode <= 3; ++mode) {
                const bool hb = rng() % 2 != 0, pu = rng() % 2 != 0;
                chesscell_c* start = board.cells[rng() % board.cells.size()].get();
                chesscell_c* target = rng() % 4 == 0 ? nullptr : board.cells[rng() % board.cells.size()].get();
                const auto fresh = [&] {
                    for (auto& c : board.cells) c->path_distance = -1;
                    // Without the 0 a neighbour would find the start at -1 and label it 2.
                    start->path_distance = 0;
                };
                fresh();
                long long calls = 0;
                ref_flood_limited(start, 0, target, limit, mode, hb, pu, calls);
                const snapshot_s expected = take(board);
                fresh();
                start->flood_limited(0, target, limit, mode, hb, pu);
                const snapshot_s got = take(board);
                ASSERT_TRUE(expected == got) << "seed " << seed << " limit " << limit << " mode " << mode << " hb "
                                             << hb << " pu " << pu << diff(expected, got);
            }
    }
}

// ---- paths by case ------------------------------------------------------------------------------

TEST_F(BoardPaths, PathCases) {
    grid_s g;
    g.rows = 5;
    g.columns = 5;
    chessboard_c& board = build(g);
    chessboard_cell_array_c path;
    // The same cell twice: no path.
    EXPECT_FALSE(board.find_path(path, cell(12), cell(12), 1, -1));
    // A null end is reported and fails.
    EXPECT_FALSE(board.find_path(path, cell(12), nullptr, 1, -1));
    // An enemy next to the start: start, target.
    atom_c* enemy = atoms.make(CELL_ATOM_CHESSPIECE, 3, 4);
    cell(13)->atom = enemy;
    ASSERT_TRUE(board.find_path(path, cell(12), cell(13), 0, -1));
    EXPECT_EQ(path.cells, (std::vector<chesscell_c*>{cell(12), cell(13)}));
    EXPECT_EQ(cell(13)->atom, enemy);
    cell(13)->atom = nullptr;

    // A wall of layer 1 across column 2 (ids 2, 7, 12, 17, 22).
    for (int r = 0; r < 5; ++r) cell(r * 5 + 2)->set_layer(1);
    // Layer 1 needs a mode of at least 1 without its sign, so only mode 0 is stopped, and -2
    // climbs as 2 does. The straight row 10 to 14 has five cells, with 12 in the middle.
    struct mode_case_s {
        int mode;
        bool found;
    } modes[] = {{0, false}, {1, true}, {-1, true}, {2, true}, {-2, true}};
    for (const auto& c : modes) {
        EXPECT_EQ(board.find_path(path, cell(10), cell(14), c.mode, -1), c.found) << c.mode;
        if (c.found) EXPECT_EQ(path.cells[2], cell(12)) << c.mode;
    }
    for (int r = 0; r < 5; ++r) cell(r * 5 + 2)->set_layer(0);

    // Mode -2 passes boxes only; other modes pass low-level units too.
    for (int r = 0; r < 5; ++r) cell(r * 5 + 2)->atom = atoms.make(CELL_ATOM_PAWN, 0);
    EXPECT_FALSE(board.find_path(path, cell(10), cell(14), -2, -1));
    EXPECT_TRUE(board.find_path(path, cell(10), cell(14), 1, -1));
    for (int r = 0; r < 5; ++r) cell(r * 5 + 2)->atom = atoms.make(CELL_ATOM_BOX, 3);
    EXPECT_TRUE(board.find_path(path, cell(10), cell(14), -2, -1));
    EXPECT_FALSE(board.find_path(path, cell(10), cell(14), 1, -1));  // level 3 above mode 1
    for (int r = 0; r < 5; ++r) cell(r * 5 + 2)->atom = nullptr;
}

TEST_F(BoardPaths, EqualPathsFollowThePreferredDirection) {
    grid_s g;
    g.rows = 5;
    g.columns = 5;
    chessboard_c& board = build(g);
    // From 12 (row 2) to 2 (row 0): through 7 (the target's slot 0) or 6
    // (its slot 5), both two steps long.
    ASSERT_EQ(cell(2)->neighbours[0], cell(7));
    ASSERT_EQ(cell(2)->neighbours[5], cell(6));
    // Seen from cell 2, prefer 2 is two turns from slot 0 and three from slot 5, so 7 wins; prefer
    // 3 is three and two, so 6 wins. With -1 the first one found stays.
    struct prefer_case_s {
        int prefer;
        int via;
    } cases[] = {{-1, 7}, {0, 7}, {1, 7}, {2, 7}, {3, 6}, {4, 6}, {5, 6}};
    chessboard_cell_array_c path;
    for (const auto& c : cases) {
        ASSERT_TRUE(board.find_path(path, cell(12), cell(2), 0, c.prefer));
        ASSERT_EQ(path.size(), 3u);
        EXPECT_EQ(path[1], cell(c.via)) << c.prefer;
    }
}

TEST_F(BoardPaths, AnOccupiedTargetBehindAnUnstandableCellIsApproachedBesideIt) {
    grid_s g;
    g.rows = 3;
    g.columns = 6;
    chessboard_c& board = build(g);
    // Row 1 straight from 6 to 11; 10 (before the target) is layer 1.
    cell(10)->set_layer(1);
    cell(11)->atom = atoms.make(CELL_ATOM_CHESSPIECE, 0, 4);
    cell(0)->marks |= CELL_MARK_PATH;  // left from before: untouched
    chessboard_cell_array_c path;
    // Mode 1 may cross layer 1, so the shortest way does run through 10; it is refused only as the
    // last cell before an occupied target.
    ASSERT_TRUE(board.find_path(path, cell(6), cell(11), 1, -1));
    ASSERT_GE(path.size(), 3u);
    EXPECT_EQ(path.cells.back(), cell(11));
    EXPECT_EQ(path[0], cell(6));
    chesscell_c* beside = path[path.size() - 2];
    EXPECT_NE(beside, cell(10));
    EXPECT_EQ(beside->layer(), 0u);
    EXPECT_EQ(static_cast<std::size_t>(beside->path_distance) + 2, path.size());
    for (std::size_t i = 1; i < path.size(); ++i) {
        bool linked = false;
        for (chesscell_c* n : path[i]->neighbours) linked = linked || n == path[i - 1];
        EXPECT_TRUE(linked) << i;
    }
    EXPECT_TRUE(cell(0)->marks & CELL_MARK_PATH);
    for (chesscell_c* c : path) EXPECT_EQ(c == cell(0), (c->marks & CELL_MARK_PATH) != 0);
    // Every neighbour standable taken away: no path.
    for (chesscell_c* n : cell(11)->neighbours)
        if (n != nullptr && n != cell(10)) n->atom = atoms.make(3, 0);
    EXPECT_FALSE(board.find_path(path, cell(6), cell(11), 1, -1));
}

TEST_F(BoardPaths, ReachableCellsHoldTheStartWhateverItsLayer) {
    grid_s g;
    g.rows = 3;
    g.columns = 3;
    chessboard_c& board = build(g);
    for (auto& c : board.cells) c->set_layer(2);
    chessboard_cell_array_c out;
    board.get_reachable_cells(out, cell(4), 0);
    EXPECT_EQ(out.cells, std::vector<chesscell_c*>{cell(4)});
    // The same list is passed again; 9 and not 10 shows that the earlier cell was dropped first.
    board.get_reachable_cells(out, cell(4), 2);
    EXPECT_EQ(out.size(), 9u);
}

// ---- traces -------------------------------------------------------------------------------------

TEST_F(BoardPaths, TracesWalkTheRowAndMarkBarePointsAtGaps) {
    grid_s g;
    g.rows = 1;
    g.columns = 6;
    chessboard_c& board = build(g);
    std::vector<trace_position_s> out;
    board.trace_from_cell(cell(0), 1, out);
    ASSERT_EQ(out.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(out[static_cast<std::size_t>(i)].cell, cell(i)) << i;
        EXPECT_TRUE(cell(i)->marks & CELL_MARK_PATH) << i;
    }
    grid_s gap = g;
    gap.holes = {3};
    // Replaces the first board, so `board` must not be used from here on, and cell() now answers
    // from the new one.
    chessboard_c& holed = build(gap);
    holed.trace_from_cell(cell(0), 1, out);
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[3].cell, nullptr);
    // Step points lie 2 apart, so the gap at the third step from cell 0 is at 3 * 2 = 6.
    EXPECT_NEAR(out[3].position[0], 6.0f, 1e-4f);
    EXPECT_FLOAT_EQ(out[3].position[1], holed.height);
    EXPECT_EQ(out[4].cell, cell(4));
    // From a bare point: the point first.
    const float point[3] = {-2.0f, 0.0f, 0.0f};
    holed.trace_from_point(point, 1, out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0].cell, nullptr);
    EXPECT_EQ(out[1].cell, cell(0));
}

// Only the latest path or trace carries the path bit; a clearing after
// marks written back from a saved copy clears those too.
TEST_F(BoardPaths, ThePathBitFollowsTheLatestPathOrTrace) {
    grid_s g;
    g.rows = 4;
    g.columns = 6;
    chessboard_c& board = build(g);
    const auto marked = [&board] {
        std::vector<int> ids;
        for (const auto& c : board.cells)
            if ((c->marks & CELL_MARK_PATH) != 0) ids.push_back(c->id);
        return ids;
    };
    const auto ids_of = [](const chessboard_cell_array_c& list) {
        std::vector<int> ids;
        for (const chesscell_c* c : list) ids.push_back(c->id);
        // A path lists its cells in walking order, while marked() gives them in board order.
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    chessboard_cell_array_c path;
    ASSERT_TRUE(board.find_path(path, cell(18), cell(5), 1, -1));
    ASSERT_GE(path.size(), 4u);
    EXPECT_EQ(marked(), ids_of(path));
    // A trace along the first row replaces the path's marks.
    std::vector<trace_position_s> out;
    board.trace_from_cell(cell(0), 1, out);
    EXPECT_EQ(marked(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    // A second path from the same start marks only its own cells.
    ASSERT_TRUE(board.find_path(path, cell(18), cell(23), 1, -1));
    EXPECT_EQ(marked(), ids_of(path));
    board.clear_path_marks();
    EXPECT_TRUE(marked().empty());

    // Marks put back from a copy taken before the clearing.
    ASSERT_TRUE(board.find_path(path, cell(0), cell(22), 1, -1));
    std::vector<std::uint32_t> saved;
    for (const auto& c : board.cells) saved.push_back(c->marks);
    board.clear_path_marks();
    for (std::size_t i = 0; i < saved.size(); ++i) board.cells[i]->marks = saved[i];
    // The marks were written straight into the cells, not through a board call, so this has to
    // come before the clearing that must find them. It leaves the bits themselves as they are.
    board.relist_path_marks();
    EXPECT_EQ(marked(), ids_of(path));
    board.clear_path_marks();
    EXPECT_TRUE(marked().empty());
}

TEST_F(BoardPaths, ATraceEndsWhenOnlyCellsItNeverNearsAreLeft) {
    grid_s g;
    g.rows = 2;
    g.columns = 6;
    chessboard_c& board = build(g);
    // A cell of the second row moved into the strip, midway between two
    // step points and 0.4 across: never within half a cell of one.
    cell(6)->centre[0] = 1.0f;
    cell(6)->centre[2] = 0.4f;
    std::vector<trace_position_s> out;
    board.trace_from_cell(cell(0), 1, out);
    ASSERT_EQ(out.size(), 6u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[static_cast<std::size_t>(i)].cell, cell(i));
}

}  // namespace
