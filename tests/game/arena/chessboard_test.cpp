/*
 * Exercises chessboard_c and its cells: reading a board from storage, distances and directions,
 * cell searches, the border walk, marks, traps and scripted bonuses. Most tests build a small
 * grid, change its cells directly and compare the answers with values worked out by hand. Marks
 * reach a recording arena port that the fixture installs, so a test can see which effects were
 * started, at what angle and height. The arena port, the game UI flag and the session and UI held
 * by core are shared state; the fixture resets the first two, and tests that install a session or
 * UI remove it themselves.
 */
#include "game/arena/arena_spawn.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chessboard.h"
#include "game/arena/client_arena_actor.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <lauxlib.h>
#include <lua.h>

#include "engine/servlib/servlib.h"
#include "game/logic/lua_funcset.h"
#include "tests/game/atoms/atom_fixture.h"
#include "game/arena/arena_location.h"
#include "game/atoms/arena_port.h"
#include "game/core/game_ui_port.h"
#include "game/core/session_port.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "tests/game/arena/board_fixture.h"
#include "tests/game/location/world_fixture.h"

namespace {

using boardtest::grid_s;

// The arena port the board's marks reach: the "arenaselect" entries it
// knows and the effects started and stopped.
class MarksPort final : public arena_port_c {
public:
    // Knows three names and answers "fx_" plus the name with a height of 0.25. For other names,
    // null included, it returns false and leaves both outputs untouched, which is how tests get an
    // entry without an effect.
    bool get_arenaselect_entry(const char* name, servlib::str_c& effect, float& height) override {
        const std::string key = name != nullptr ? name : "";
        if (key == "x" || key == "highlight" || key == "dir") {
            effect = servlib::str_c(("fx_" + key).c_str());
            height = 0.25f;
            return true;
        }
        return false;
    }
    void* spawn_scene_fx(const char* name, const float matrix[16], bool unrotated, bool) override {
        started.push_back(name);
        // For a turn about the y axis, element 0 holds the cosine and element 2 the negated sine,
        // so this recovers the angle in radians between -pi and pi.
        const float angle = std::atan2(-matrix[2], matrix[0]);
        // An effect started without rotation is logged as 99, a value atan2 cannot return, so it
        // can't be mistaken for a real angle.
        angles.push_back(unrotated ? 99.0f : angle);
        heights.push_back(matrix[13]);
        // The handle is just a running number starting at 1: not null and different for each
        // effect, but not an address that may be read through.
        return reinterpret_cast<void*>(static_cast<std::uintptr_t>(++next));
    }
    void stop_scene_fx(void*) override { ++stopped; }
    std::vector<std::string> started;
    std::vector<float> angles;
    std::vector<float> heights;
    int stopped = 0;
    int next = 0;
};

// Answers the game UI's flags for the display tests.
class FlagsUi final : public game_ui_port_c {};

class Board : public boardtest::board_test_c {
protected:
    void SetUp() override {
        board_test_c::SetUp();
        set_arena_port(&port);
    }
    // The port is a member of the fixture, so the global pointer to it has to go before the
    // fixture does. Clearing the UI flag here also covers a test that an ASSERT ended early.
    void TearDown() override {
        set_arena_port(nullptr);
        SetGameUiExists(false);
        board_test_c::TearDown();
    }

    MarksPort port;
};

// ---- reading -------------------------------------------------------------------------------

TEST_F(Board, ReadsCellsNeighboursLayersAndCentresWithTheirFallbacks) {
    // The folder is written by hand instead of through make_board_folder, because it needs
    // missing, short and malformed items that the grid helper does not produce.
    servlib::storage_folder_c folder("chessboard_c");
    folder.add(new servlib::storage_float_c("dist", 3.0f));
    folder.add(new servlib::storage_float_c("zp", 1.5f));
    folder.add(new servlib::storage_int_c("dc", 2));
    // The rows cover a short list, one longer than the ten slots, one with a piece that is no
    // number, and an item of the wrong type. Unfilled slots read -1, the bad piece reads 0, and
    // numbers past the tenth are dropped.
    auto* layers = new servlib::storage_folder_c("layers");
    layers->add(new servlib::storage_str_c("0", "12,7"));
    layers->add(new servlib::storage_str_c("1", "1,2,3,4,5,6,7,8,9,10,11,12"));
    layers->add(new servlib::storage_str_c("2", "4,x,-3"));
    layers->add(new servlib::storage_int_c("3", 5));  // not a text: the row stays empty
    folder.add(layers);
    auto* cells = new servlib::storage_folder_c("cells");
    // A null centre or null ids leaves that item out of the cell altogether. The prop word carries
    // 1 at bit 30 and 5 at bit 20, which come back as layer 1 and boss part 5.
    const auto add_cell = [&](const char* name, int id, const float* centre, const char16_t* ids) {
        auto* c = new servlib::storage_folder_c(name);
        c->add(new servlib::storage_int_c("id", id));
        c->add(new servlib::storage_uint_c("prop", 0x40000000u | 0x500000u));
        if (centre != nullptr) c->add_binary16("cent", centre);
        if (ids != nullptr) c->add(new servlib::storage_wstr_c("ids", servlib::storage_wstr_t(ids)));
        cells->add(c);
    };
    const float first[4] = {4.0f, 9.0f, 6.0f, 1.0f};
    // The first cell names cell 8, which is only added after it, so links can be resolved only
    // once the whole list of cells is known.
    add_cell("a", 7, nullptr, u"8|||||");
    // Eight pieces for six slots: slot 5 must hold cell 7, and the two 8s after it must not show
    // up anywhere. The y of 9 in this cell's centre must give way to the 1.5 of "zp".
    add_cell("b", 8, first, u"7|99|x|7|7|7|8|8");
    add_cell("c", 9, nullptr, u"");
    auto* bad = new servlib::storage_folder_c("d");
    bad->add(new servlib::storage_int_c("id", 10));
    // A centre takes 16 bytes, four floats. These 12 bytes count as no centre, so the cell takes
    // over x 4 and z 6 from the last centre that was read.
    const std::uint8_t twelve[12] = {};
    bad->add(new servlib::storage_file_c("cent", twelve, sizeof twelve));
    cells->add(bad);
    folder.add(cells);

    chessboard_c board(nullptr, &folder);
    ASSERT_EQ(board.cells.size(), 4u);
    EXPECT_FLOAT_EQ(board.cell_size, 3.0f);
    EXPECT_EQ(board.spirit_cell_id, 1);
    // The first cell without a centre stands at (0, zp, 0); later ones take
    // the centre read before them, y always from "zp".
    const float expected[4][3] = {{0.0f, 1.5f, 0.0f}, {4.0f, 1.5f, 6.0f}, {4.0f, 1.5f, 6.0f}, {4.0f, 1.5f, 6.0f}};
    for (std::size_t i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(board.cells[i]->centre[k], expected[i][k]) << i << " " << k;
    chesscell_c* a = board.cells[0].get();
    chesscell_c* b = board.cells[1].get();
    EXPECT_EQ(a->neighbours[0], b);
    for (int j = 1; j < 6; ++j) EXPECT_EQ(a->neighbours[static_cast<std::size_t>(j)], nullptr);
    // Unknown id: null; a bad piece is id 0 (no such cell); pieces past six
    // are ignored.
    EXPECT_EQ(b->neighbours[0], a);
    EXPECT_EQ(b->neighbours[1], nullptr);
    EXPECT_EQ(b->neighbours[2], nullptr);
    EXPECT_EQ(b->neighbours[5], a);
    EXPECT_EQ(a->layer(), 1u);
    EXPECT_EQ(a->initial_layer, 1u);
    EXPECT_EQ(a->boss_part(), 5u);
    const std::int32_t row0[10] = {12, 7, -1, -1, -1, -1, -1, -1, -1, -1};
    const std::int32_t row1[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const std::int32_t row2[10] = {4, 0, -3, -1, -1, -1, -1, -1, -1, -1};
    for (int s = 0; s < 10; ++s) {
        EXPECT_EQ(board.placement[0][s], row0[s]);
        EXPECT_EQ(board.placement[1][s], row1[s]);
        EXPECT_EQ(board.placement[2][s], row2[s]);
        EXPECT_EQ(board.placement[3][s], -1);
        EXPECT_EQ(board.placement[5][s], -1);
    }
}

// ---- geometry ------------------------------------------------------------------------------

TEST_F(Board, DistancesDirectionsAndDeviations) {
    // Cell 1 is moved around cell 0 by writing its centre, which shows that distance and direction
    // come from the centres and not from the neighbour links.
    grid_s g;
    g.rows = 1;
    g.columns = 2;
    chessboard_c& board = build(g);
    chesscell_c* a = cell(0);
    chesscell_c* b = cell(1);
    struct distance_case_s {
        float apart;
        std::int32_t steps;
    } distances[] = {{1.0f, 1}, {1.5f, 2}, {0.49f, 0}, {2.0f, 2}, {0.0f, 0}};
    // The distance in cell sizes is rounded to the nearest whole step, with a half going up: 1.5
    // gives 2 and 0.49 gives 0.
    for (const auto& c : distances) {
        b->centre[0] = a->centre[0] + c.apart * board.cell_size;
        b->centre[2] = a->centre[2];
        EXPECT_EQ(board.cell_distance(a, b), c.steps) << c.apart;
    }
    // Direction numbers wrap round at six, so -1 means 5 and 6 means 0. Each step is 60 degrees
    // from a start at -150, which puts direction 4 at -150 + 240 = 90.
    EXPECT_FLOAT_EQ(chesscell_c::direction_to_angle(-1), chesscell_c::direction_to_angle(5));
    EXPECT_FLOAT_EQ(chesscell_c::direction_to_angle(6), chesscell_c::direction_to_angle(0));
    EXPECT_NEAR(chesscell_c::direction_to_angle(0), -150.0f * 0.017453292f, 1e-6f);
    EXPECT_NEAR(chesscell_c::direction_to_angle(4), 90.0f * 0.017453292f, 1e-6f);
    // A heading 0.5 degrees off direction 1 reports no deviation; 2 degrees
    // off reports the difference.
    struct deviation_case_s {
        float degrees;
        bool zero;
    } deviations[] = {{0.5f, true}, {-0.5f, true}, {2.0f, false}, {-2.0f, false}};
    for (const auto& c : deviations) {
        const float heading = chesscell_c::direction_to_angle(1) + c.degrees * 0.017453292f;
        // The offset of a heading h: (sin(h - pi), cos(h - pi)).
        b->centre[0] = a->centre[0] + 10.0f * std::sin(heading - 3.14159265f);
        b->centre[2] = a->centre[2] + 10.0f * std::cos(heading - 3.14159265f);
        // The start value of 99 makes the check fail if the function leaves the output unwritten
        // when there is no deviation.
        float deviation = 99.0f;
        EXPECT_EQ(chesscell_c::direction_between(a, b, &deviation), 1) << c.degrees;
        if (c.zero)
            EXPECT_EQ(deviation, 0.0f) << c.degrees;
        else
            EXPECT_NEAR(deviation, c.degrees * 0.017453292f, 1e-4f) << c.degrees;
    }
    float deviation = 5.0f;
    // A null cell yields 0, which is also a real direction, so a caller can't tell the two apart
    // from the result.
    EXPECT_EQ(chesscell_c::direction_between(nullptr, b, &deviation), 0);
}

TEST_F(Board, DirectionsTurnWithTheCurrentArenaOnlyWhileAGameUiExists) {
    grid_s g;
    g.rows = 1;
    g.columns = 1;
    build(g);
    set_arena_port(&arena_effects_port());
    // The board is turned by half a radian before any session or UI exists; the checks below show
    // when that turn reaches the direction functions.
    arena->board->set_angle(arena.get(), 0.5f);
    struct SessionAt final : session_port_c {
        game_location_c* current_location() const override { return at; }
        game_location_c* at = nullptr;
    };
    auto session = std::make_unique<SessionAt>();
    session->at = arena.get();
    core->session = std::move(session);
    const float plain = -150.0f * 0.017453292f;
    // The session already points at the turned arena, but without a game UI the plain angle must
    // still come back.
    EXPECT_NEAR(chesscell_c::direction_to_angle(0), plain, 1e-6f);
    SetGameUiExists(true);
    EXPECT_NEAR(chesscell_c::direction_to_angle(0), plain + 0.5f, 1e-6f);
    // The way back takes the board's turn off again: 1.0471975 is 60 degrees in radians, one step
    // past direction 0, so the answer is 1.
    EXPECT_EQ(chesscell_c::direction_from_angle(plain + 0.5f + 1.0471975f), 1);
    // The session holds a plain pointer to the fixture's arena, so it is dropped before the arena
    // can go away.
    core->session.reset();
}

TEST_F(Board, RailCellsFollowTheLineAndNeverHoldTheEnds) {
    grid_s g;
    g.rows = 3;
    g.columns = 6;
    chessboard_c& board = build(g);
    chessboard_cell_array_c out;
    // The array starts with an unrelated cell to prove that a call empties it first, even when
    // start and target are the same and nothing is added.
    out.push_back(cell(5));
    board.get_rail_cells(cell(0), cell(0), out, false);
    EXPECT_TRUE(out.empty());
    board.get_rail_cells(cell(0), cell(4), out, false);
    EXPECT_EQ(out.cells, (std::vector<chesscell_c*>{cell(1), cell(2), cell(3)}));
    // Occupied only: the empty cells drop out; the target, even occupied,
    // never comes.
    cell(2)->atom = atoms.make(CELL_ATOM_PAWN, 0);
    cell(4)->atom = atoms.make(CELL_ATOM_PAWN, 0);
    board.get_rail_cells(cell(0), cell(4), out, true);
    EXPECT_EQ(out.cells, (std::vector<chesscell_c*>{cell(2)}));
    for (chesscell_c* c : out) EXPECT_NE(c->atom, nullptr);
}

TEST_F(Board, FindCellNearNeedsADirectionBitAndKeepsTheEarlierOnTies) {
    grid_s g;
    g.rows = 1;
    g.columns = 5;
    chessboard_c& board = build(g);
    // A point halfway between cells 1 and 2.
    const float mid[3] = {3.0f, 0.5f, 0.0f};
    // The five centres stand at x 0, 2, 4, 6 and 8. Bit 1u admits empty cells, but without 4u for
    // nearest or 8u for farthest there is no order to choose by, and the result is null.
    EXPECT_EQ(board.find_cell_near(mid, 1, 1u), nullptr);
    EXPECT_EQ(board.find_cell_near(mid, 1, 1u | 4u), cell(1));
    cell(1)->atom = atoms.make(CELL_ATOM_PAWN, 0);
    // With cell 1 occupied, the equally near cell 2 is the best empty one left. The farthest is
    // cell 4, 5 units away against 3 for cell 0.
    EXPECT_EQ(board.find_cell_near(mid, 1, 1u | 4u), cell(2));
    EXPECT_EQ(board.find_cell_near(mid, 1, 1u | 8u), cell(4));
    // Bit 1: a chess piece of a side the given side fights.
    auto data = std::make_unique<location_arena_data_c>(nullptr, "a0");
    // Sides are single bits, and 28 is 4 + 8 + 16, so side 1 fights side 4. Nothing is recorded
    // for side 4 itself, which is why the same search made for it finds no enemy.
    data->add_belligerent(1, 28);
    arena->location_data = data.get();
    cell(4)->atom = atoms.make(CELL_ATOM_CHESSPIECE, 0, 4);
    cell(0)->atom = atoms.make(CELL_ATOM_CHESSPIECE, 0, 1);
    // The piece on cell 0 is nearer, 3 units against 5, but it belongs to side 1 itself, and the
    // pawn on cell 1 is no chess piece.
    EXPECT_EQ(board.find_cell_near(mid, 1, 2u | 4u), cell(4));
    EXPECT_EQ(board.find_cell_near(mid, 4, 2u | 4u), nullptr);  // no record of side 4
    chessboard_cell_array_c units;
    board.get_unit_cells(units, 1 | 4);
    EXPECT_EQ(units.cells, (std::vector<chesscell_c*>{cell(0), cell(4)}));
    // The arena keeps only a plain pointer to the data, which is destroyed at the end of this
    // test.
    arena->location_data = nullptr;
}

TEST_F(Board, BorderMarksTheOuterRingOnlyFromTheGreatestTurnedX) {
    grid_s g;
    g.rows = 5;
    g.columns = 5;
    g.holes = {12};  // a hole in the middle gets no border of its own
    chessboard_c& board = build(g);
    board.mark_border();
    for (auto& c : board.cells) {
        const int r = c->id / 5, col = c->id % 5;
        for (int d = 0; d < 6; ++d) {
            const int n = boardtest::grid_neighbour(g, r, col, d);
            // An edge counts as outer if the neighbour is missing and is not the hole: the same
            // step on a grid without holes would give 12 there.
            const bool outside = n < 0 && !(boardtest::grid_neighbour(grid_s{5, 5, 2.0f, 0.5f, {}, {}}, r, col, d) == 12);
            EXPECT_EQ(c->has_border(d), outside) << c->id << " d" << d;
        }
    }
    // Without cell 0 the walk starts at the cell of greatest x all the same.
    grid_s h = g;
    h.holes = {0};
    chessboard_c& other = build(h);
    other.mark_border();
    // Direction 1 leads one column further and direction 3 one row back, so from these two cells
    // of row 0 both lead off the grid.
    EXPECT_TRUE(cell(4)->has_border(1));
    EXPECT_TRUE(cell(1)->has_border(3));
}

TEST_F(Board, BorderWalkOverLinksThatNeverCloseStops) {
    grid_s g;
    g.rows = 1;
    g.columns = 2;
    chessboard_c& board = build(g);
    // Every slot of each cell leads to the other: the walk turns on and on
    // without ever meeting a missing neighbour.
    cell(0)->neighbours.fill(cell(1));
    cell(1)->neighbours.fill(cell(0));
    // The call returning at all is the main check: the walk needs a limit of its own, because
    // these links give it no natural end. A walk given up this way must leave no border bits
    // behind.
    board.mark_border();
    EXPECT_EQ(cell(0)->props & CELL_PROP_BORDER_MASK, 0u);
    EXPECT_EQ(cell(1)->props & CELL_PROP_BORDER_MASK, 0u);
}

// ---- cells ---------------------------------------------------------------------------------

TEST_F(Board, HighlightsAndDirectionMarks) {
    grid_s g;
    g.rows = 1;
    g.columns = 2;
    build(g);
    chesscell_c* c = cell(0);
    // The result tells whether something changed: the same name on the same layer again gives
    // false.
    EXPECT_TRUE(c->set_highlight(u"x", 0));
    EXPECT_FALSE(c->set_highlight(u"x", 0));
    EXPECT_TRUE(c->set_highlight(u"x", 1));  // the other layer is independent
    ASSERT_EQ(port.started.size(), 2u);
    EXPECT_EQ(port.angles[0], 99.0f);
    // The effect stands at the cell's height of 0.5, the grid's "zp", plus the 0.25 that the port
    // gives for the entry.
    EXPECT_FLOAT_EQ(port.heights[0], 0.5f + 0.25f);
    // "x3": entry "x" turned to direction 3.
    EXPECT_TRUE(c->set_highlight(u"x3", 0));
    EXPECT_EQ(port.started.back(), "fx_x");
    EXPECT_NEAR(port.angles.back(), chesscell_c::direction_to_angle(3), 1e-5f);
    // No entry: the name is forgotten.
    EXPECT_TRUE(c->set_highlight(u"nothing", 0));
    EXPECT_EQ(c->highlight_name[0].length(), 0u);
    EXPECT_FALSE(c->set_highlight(nullptr, 0));
    EXPECT_TRUE(c->set_highlight(u"", 1));
    EXPECT_FALSE(c->set_highlight(u"", 1));

    // A direction mark is the same only if both entry and direction match; turning it from 2 to 4
    // counts as a change and starts a new effect.
    EXPECT_TRUE(c->set_direction_mark(true, u"dir", 2));
    EXPECT_FALSE(c->set_direction_mark(true, u"dir", 2));
    EXPECT_TRUE(c->set_direction_mark(true, u"dir", 4));
    EXPECT_NEAR(port.angles.back(), chesscell_c::direction_to_angle(4), 1e-5f);
    EXPECT_TRUE(c->set_direction_mark(false, nullptr, 0));
    EXPECT_FALSE(c->set_direction_mark(false, nullptr, 0));
    // The key: CRC of the UTF-16LE bytes XOR (direction << 24).
    const std::uint8_t bytes[] = {'d', 0, 'i', 0, 'r', 0};
    // The direction goes into the top byte of the key, so one entry gives a different key for each
    // of its directions.
    EXPECT_EQ(chesscell_c::direction_key_of(u"dir", 4), servlib::calc_crc(bytes, sizeof bytes) ^ (4u << 24));
}

// The board counts the cells showing a direction mark; its clear walks the
// cells only while the count is above zero and leaves every cell bare.
TEST_F(Board, TheBoardCountsTheCellsShowingADirectionMark) {
    grid_s g;
    g.rows = 3;
    g.columns = 3;
    chessboard_c& board = build(g);
    // The shown value is the count expected after the step. When on is false, the entry and
    // direction are just placeholders.
    struct step_s {
        int cell;
        bool on;
        const char16_t* entry;
        int direction;
        std::size_t shown;
    };
    const step_s steps[] = {
        {0, true, u"dir", 1, 1},
        {0, true, u"dir", 1, 1},      // the same mark again
        {0, true, u"dir", 2, 1},      // turned: still one cell
        {4, true, u"nothing", 3, 2},  // no effect for the entry: its key still counts
        {8, true, u"dir", 5, 3},
        {4, false, nullptr, 0, 2},
        {4, false, nullptr, 0, 2},    // cleared twice
    };
    for (const step_s& s : steps) {
        // The trace number joins cell and direction, so 85 means cell 8 turned to direction 5.
        SCOPED_TRACE(s.cell * 10 + s.direction);
        cell(s.cell)->set_direction_mark(s.on, s.entry, s.direction);
        EXPECT_EQ(board.direction_marks_shown, s.shown);
    }
    board.clear_direction_marks();
    EXPECT_EQ(board.direction_marks_shown, 0u);
    for (int i = 0; i < 9; ++i) {
        EXPECT_FALSE(cell(i)->has_direction_mark()) << i;
        EXPECT_EQ(cell(i)->direction_fx, nullptr) << i;
    }
    // A clear with nothing shown stops no effect; a mark set after it counts.
    const int stopped = port.stopped;
    board.clear_direction_marks();
    EXPECT_EQ(port.stopped, stopped);
    // Direction 0 is a mark like the others and must not be taken for no mark.
    cell(2)->set_direction_mark(true, u"dir", 0);
    EXPECT_EQ(board.direction_marks_shown, 1u);
}

TEST_F(Board, TheUiFlagStopsHighlightsAndDirectionMarksNotTheGrid) {
    grid_s g;
    g.rows = 1;
    g.columns = 2;
    build(g);
    // The flags live in the UI object, so it has to be in place before the bit is set.
    core->ui = std::make_unique<FlagsUi>();
    SetGameUiExists(true);
    core->ui->set_flag_bits(UI_FLAG_NO_BATTLE_DISPLAY, true);
    chesscell_c* c = cell(0);
    EXPECT_FALSE(c->set_highlight(u"x", 0));
    // The mark is accepted and reports a change although no effect starts, while the highlight
    // above is refused outright.
    EXPECT_TRUE(c->set_direction_mark(true, u"dir", 1));
    EXPECT_TRUE(port.started.empty());
    c->set_grid_mark(true);
    EXPECT_EQ(port.started, std::vector<std::string>{"fx_highlight"});
    c->set_grid_mark(true);
    EXPECT_EQ(port.started.size(), 1u);
    // The existence flag is lowered before the UI object is destroyed, so that nothing is told of
    // a UI that is no longer there.
    SetGameUiExists(false);
    core->ui.reset();
}

TEST_F(Board, NeighbourOrFreeAndEmptyCorpseStacks) {
    grid_s g;
    g.rows = 3;
    g.columns = 3;
    build(g);
    // Cell 4 is the middle of the 3 by 3 grid. In direction order its neighbours are 8, 5, 2, 1, 3
    // and 7.
    chesscell_c* c = cell(4);
    EXPECT_EQ(c->find_neighbour_or_free(cell(5)), cell(5));
    // Not a neighbour: the first empty layer-0 neighbour in direction order.
    c->neighbours[0]->atom = atoms.make(CELL_ATOM_PAWN, 0);
    // Now 8 is occupied and 5 lies on another layer, which leaves cell 2 in direction 2 as the
    // first that fits.
    c->neighbours[1]->set_layer(1);
    EXPECT_EQ(c->find_neighbour_or_free(cell(0)), cell(2));
    // Both calls meet an empty corpse stack and must leave the cell as it was, without an atom.
    c->pop_corpse();
    c->revive_top_corpse();
    EXPECT_EQ(c->atom, nullptr);
    EXPECT_TRUE(c->corpses.empty());
    const std::uint32_t seed = core->random_state;
    EXPECT_EQ(pick_random_element({}), nullptr);
    EXPECT_EQ(core->random_state, seed);  // nothing drawn
    int a = 0, b = 0;
    const std::vector<void*> two = {&a, &b};
    void* picked = pick_random_element(two);
    EXPECT_TRUE(picked == &a || picked == &b);
    // Choosing from two elements advances the generator by exactly one step, with 32-bit
    // wraparound. A second draw would shift the random numbers that follow.
    EXPECT_EQ(core->random_state, seed * 1664525u + 1013904223u);
}

TEST_F(Board, CellLookups) {
    grid_s g;
    g.rows = 2;
    g.columns = 3;
    chessboard_c& board = build(g);
    const float near0[3] = {0.5f, 0.5f, 0.1f};
    EXPECT_EQ(board.get_cell_at(near0[0], near0[2], nullptr), cell(0));
    // The limit is 0.6 of the cell size, here 1.2 units, and the point lies exactly on it. Going
    // towards negative z keeps it away from the other cells.
    EXPECT_EQ(board.get_cell_at(0.0f, -0.6f * 2.0f, nullptr), nullptr);  // exactly 0.6 sizes: out
    // The second argument is a cell to leave out. Without cell 0, cell 1 is 1.5 away and cell 3 of
    // the next row about 1.71.
    EXPECT_EQ(board.get_nearest_cell(near0, cell(0)), cell(1));
    atom_c* a = atoms.make(CELL_ATOM_PAWN, 0);
    cell(1)->atom = a;
    cell(2)->atom = a;
    board.release_atom_except(a, cell(2));
    EXPECT_EQ(cell(1)->atom, nullptr);
    EXPECT_EQ(cell(2)->atom, a);
    // Placing the board moves it as a whole: cell 0 lands on the given point, and cell 1 keeps its
    // distance of 2 and so reaches x 12.
    arena->place_board(std::array<float, 3>{10.0f, 0.0f, 20.0f}.data());
    EXPECT_FLOAT_EQ(cell(0)->centre[0], 10.0f);
    EXPECT_FLOAT_EQ(cell(0)->centre[2], 20.0f);
    EXPECT_FLOAT_EQ(cell(1)->centre[0], 12.0f);
}

// A cell by id is the first in board order carrying it, on boards numbered
// by position and on boards whose ids skip, repeat, run backwards or go
// negative; ids no cell carries find nothing.
TEST_F(Board, CellByIdIsTheFirstInBoardOrderWhateverTheNumbering) {
    // The lists mix boards where an id equals its position with others where using the id as an
    // index would give the wrong cell or run past the end.
    const std::vector<std::vector<std::int32_t>> boards = {
        {},
        {0},
        {0, 1, 2, 3, 4, 5, 6, 7},
        {1, 2, 3, 4},                             // one-based
        {0, 1, 2, 4},                             // a gap at the end
        {0, 1, 2, 3, 1},                          // positions, then a repeat
        {3, 2, 1, 0},                             // backwards
        {5, 3, 5, -2, 3, 1000000, 0, -2, 5},      // repeats, a negative, a large one
        {7, 7, 7},
        {-2147483647 - 1, 2147483647, 0},
    };
    for (const std::vector<std::int32_t>& ids : boards) {
        servlib::storage_folder_c folder("chessboard_c");
        auto* list = new servlib::storage_folder_c("cells");
        for (std::size_t i = 0; i < ids.size(); ++i) {
            auto* c = new servlib::storage_folder_c(("c" + std::to_string(i)).c_str());
            c->add(new servlib::storage_int_c("id", ids[i]));
            list->add(c);
        }
        folder.add(list);
        chessboard_c board(nullptr, &folder);
        ASSERT_EQ(board.cells.size(), ids.size());
        // The ids asked for include neighbours of the stored ones and both ends of the 32-bit
        // range. The lowest is written as a subtraction because 2147483648 does not fit an int.
        std::vector<std::int32_t> asked = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, -2, -3, 999999, 1000000, 1000001,
                                           -2147483647 - 1, 2147483647};
        for (std::size_t i = 0; i < ids.size(); ++i) {
            EXPECT_EQ(board.cells[i]->id, ids[i]);
            // Positions are asked for too, to catch a lookup that takes the cell at that index
            // without comparing its id.
            asked.push_back(static_cast<std::int32_t>(i));
        }
        for (const std::int32_t id : asked) {
            // The expected cell comes from a plain search in board order, which stops at the first
            // match and so settles which of several equal ids counts.
            chesscell_c* first = nullptr;
            for (const auto& c : board.cells)
                if (c->id == id) {
                    first = c.get();
                    break;
                }
            EXPECT_EQ(board.get_cell_by_id(id), first) << "id " << id << " on a board of " << ids.size() << " cells";
        }
    }
    // A grid built for the other tests numbers its cells by position, but
    // holes leave the later ids past their positions.
    grid_s g;
    g.rows = 3;
    g.columns = 4;
    g.holes = {1, 6};
    chessboard_c& board = build(g);
    // Twelve places less two holes leave ten cells. Cell 2, for example, sits at position 1, so
    // position and id part from the first hole on.
    ASSERT_EQ(board.cells.size(), 10u);
    for (int id = -1; id < 13; ++id) {
        const bool hole = id == 1 || id == 6 || id < 0 || id >= 12;
        chesscell_c* found = board.get_cell_by_id(id);
        EXPECT_EQ(found == nullptr, hole) << id;
        if (found != nullptr) {
            EXPECT_EQ(found->id, id);
        }
    }
}

// A trap laid where another lies spends the old one at once (no health, no
// count); taking the trap off spends it too and leaves the cell without one.
TEST_F(Board, ALaidTrapSpendsTheOneItReplaces) {
    boardtest::grid_s g;
    g.rows = 1;
    g.columns = 2;
    build(g);
    std::vector<client_pawn_c*> pawns;
    std::vector<atom_c*> traps;
    for (int i = 0; i < 2; ++i) {
        atom_c* a = atoms.make(CELL_ATOM_PAWN, 0);
        auto* p = static_cast<client_pawn_c*>(a->client());
        // The pawn owns the block through owned_params, while logic_params is the plain pointer
        // the checks read; both must be set to the same block.
        p->owned_params = std::make_unique<arena_actor_logic_params_s>(p);
        p->logic_params = p->owned_params.get();
        p->logic_params->count = 3;
        p->logic_params->top_health = 5;
        pawns.push_back(p);
        traps.push_back(a);
    }
    chesscell_c* c = cell(0);
    // Laying a trap on a cell without one spends nothing, so the count stays at 3.
    c->set_trap(traps[0]);
    EXPECT_EQ(c->trap, traps[0]);
    EXPECT_EQ(pawns[0]->logic_params->count, 3);
    c->set_trap(traps[1]);
    EXPECT_EQ(c->trap, traps[1]);
    EXPECT_EQ(pawns[0]->logic_params->count, 0);
    EXPECT_EQ(pawns[0]->logic_params->top_health, 0);
    EXPECT_EQ(pawns[1]->logic_params->count, 3);
    c->set_trap(nullptr);
    EXPECT_EQ(c->trap, nullptr);
    EXPECT_EQ(pawns[1]->logic_params->count, 0);
    EXPECT_EQ(pawns[1]->logic_params->top_health, 0);
}

// ---- bonuses -------------------------------------------------------------------------------

class BonusSession final : public session_port_c {
public:
    // Hands out the Lua state in which the bonus functions below are defined, so they can be found
    // by name.
    lua_funcset_c* lua_state() override { return &lua; }
    lua_funcset_c lua;
};

TEST_F(Board, ABonusWorksOnceAndCountsOnlyANumber) {
    grid_s g;
    g.rows = 1;
    g.columns = 1;
    build(g);
    auto made = std::make_unique<BonusSession>();
    BonusSession* session = made.get();
    core->session = std::move(made);
    // The state must be initialised before its machine is fetched and the script loaded into it.
    session->lua.init();
    lua_State* state = session->lua.GetLuaStateMachine();
    // One function for each kind of outcome: a fraction, an error, a text that is no number, and
    // one that answers -1 if it gets no actor.
    const char* source =
        "function half(v, u) return v / 2 end\n"
        "function broken(v, u) error('no bonus') end\n"
        "function words(v, u) return 'ten' end\n"
        "function seen(v, u) if u == nil then return -1 end return v end\n";
    ASSERT_EQ(luaL_loadbuffer(state, source, std::strlen(source), "=bonus"), 0);
    // Loading only compiles the text; running the chunk is what defines the four functions as
    // globals.
    ASSERT_EQ(lua_pcall(state, 0, 0, 0), 0);
    struct bonus_case_s {
        const char* function;  // null: no "pl_bonus" key
        std::int32_t value;
        // The result is rounded to the nearest whole number with halves going to the even one: 5 /
        // 2 = 2.5 gives 2, and 7 / 2 = 3.5 gives 4. Cutting off would give 3 for the second. An
        // error, a text, an unknown function and a missing key each count as 0.
        std::int32_t first;
    } cases[] = {{"half", 5, 2}, {"half", 7, 4}, {"seen", 9, 9}, {"broken", 5, 0}, {"words", 5, 0}, {"missing", 5, 0},
                 {nullptr, 5, 0}};
    chesscell_c* c = cell(0);
    EXPECT_EQ(c->apply_bonus(5, nullptr), 0);  // no bonus pawn
    atom_c* actor_atom = atoms.make(CELL_ATOM_CHESSPIECE, 0, 1);
    auto* actor = dynamic_cast<client_arena_actor_c*>(actor_atom->client());
    for (const auto& b : cases) {
        SCOPED_TRACE(b.function != nullptr ? b.function : "(none)");
        servlib::storage_folder_c* main = nullptr;
        // The definition is declared before the pawn atom that is made from it, so it is destroyed
        // after the atom at the end of each pass.
        auto definition = worldtest::make_definition("bonus", "static", &main);
        if (b.function != nullptr) {
            auto* scripts = new servlib::storage_folder_c("scripts");
            scripts->add(new servlib::storage_str_c("pl_bonus", b.function));
            definition->add(scripts);
        }
        atom_create_params_s p;
        p.definition = definition.get();
        worldtest::test_atom_c pawn_atom(p, CELL_ATOM_PAWN);
        auto client = std::make_unique<client_pawn_c>(&pawn_atom);
        client_pawn_c* pawn = client.get();
        // The atom takes over the client, so the raw pointer is kept first for the cell and the
        // checks.
        pawn_atom.set_client(std::move(client));
        c->bonus.set_target(pawn);
        EXPECT_EQ(c->get_bonus_client(), pawn);
        EXPECT_EQ(c->apply_bonus(b.value, actor), b.first);
        // The cell lets go of the bonus pawn after one use, even if the function failed or was
        // missing, so the second call returns 0. That also leaves the cell without a target when
        // the pawn dies at the end of the pass.
        EXPECT_EQ(c->get_bonus_client(), nullptr);
        EXPECT_EQ(c->apply_bonus(b.value, actor), 0);
    }
    core->session.reset();
}

}  // namespace
