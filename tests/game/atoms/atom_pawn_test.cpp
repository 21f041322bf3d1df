// The pawn atom: its client, traps, the floating bar, its animation ends,
// start and per-frame step, and standing on the board's cells.
#include <gtest/gtest.h>

#include <string>

#include "game/atoms/atom_pawn.h"
#include "game/atoms/brain.h"
#include "tests/game/atoms/arena_atom_fixture.h"

namespace {

using arenatest::unit_client_c;

// Makes pawns on a board that stands in for the arena. The board writes the calls it receives to a
// log, and most tests compare the joined log to check which calls came and in what order. Making a
// pawn writes to that log as well, so tests clear it after make().
class AtomPawnTest : public arenatest::ArenaAtomTest {
protected:
    // A pawn named name; scripts: "pl_can_trap"/"pl_trap" texts when given.
    atom_pawn_c* make(const char* name, const char* can_trap = nullptr, const char* trap = nullptr,
                      servlib::storage_folder_c** main_out = nullptr) {
        servlib::storage_folder_c* main = nullptr;
        servlib::storage_folder_c* definition =
            define(name, "pawn", {{"turnoff", "open.bsa"}, {"finish", "open.bsa"}, {"dead", "open.bsa"}}, &main);
        // The scripts folder exists only when a text is given. This lets tests tell a pawn without
        // any script from one whose script answers no.
        if (can_trap != nullptr || trap != nullptr) {
            auto* scripts = new servlib::storage_folder_c("scripts");
            if (can_trap != nullptr) scripts->add(new servlib::storage_str_c("pl_can_trap", servlib::str_c(can_trap)));
            if (trap != nullptr) scripts->add(new servlib::storage_str_c("pl_trap", servlib::str_c(trap)));
            definition->add(scripts);
        }
        if (main_out != nullptr) *main_out = main;
        // The definition must be complete before this point, because the constructor reads from it
        // the receiver, the blend and the rest.
        return keep(new atom_pawn_c(params(definition)), name);
    }
    // The cast holds only while the fixture's arena port is set, since that port makes the client.
    // Without the port the pawn has no client and this returns null.
    unit_client_c* client_of(atom_pawn_c& pawn) { return static_cast<unit_client_c*>(pawn.pawn_client()); }
    gui_frame_c& frame() { return arena_ui->screen.gui; }
};

TEST_F(AtomPawnTest, ConstructionMakesTheClientWithTheReceiverAndTakesTheBlend) {
    servlib::storage_folder_c* main = nullptr;
    servlib::storage_folder_c* definition = define("rock", "pawn", {}, &main);
    main->add(new servlib::storage_str_c("receiver", servlib::str_c("rocks")));
    main->add(new servlib::storage_float_c("blend", 0.5f));
    atom_pawn_c* rock = keep(new atom_pawn_c(params(definition)), "rock");
    EXPECT_EQ(rock->kind(), ATOM_KIND_PAWN);
    ASSERT_NE(rock->pawn_client(), nullptr);
    EXPECT_EQ(rock->pawn_client()->atom, rock);
    // Half of 255 is 127.5 and the fraction is dropped, giving 127. Without a blend key the pawn
    // is fully opaque at 255.
    EXPECT_EQ(rock->get_alpha(), 127);
    atom_pawn_c* plain = make("plain");
    EXPECT_EQ(plain->get_alpha(), 255);
    // The second pawn has no receiver key, and its client is made with the name "undef" rather
    // than with an empty one.
    EXPECT_EQ(board.joined(), "pawn client rocks; pawn client undef");
    // Without an arena the port makes no client.
    set_arena_port(nullptr);
    // A pawn without a client is a valid state that the constructor can leave behind, so code that
    // uses pawn_client() has to expect null.
    EXPECT_EQ(make("alone")->pawn_client(), nullptr);
}

TEST_F(AtomPawnTest, TrapsByMovetypeNameAndScript) {
    enum class script_e { absent, yes, no };
    // Runs through all 48 combinations: eight movetypes, two names and three script states. The
    // name matters because "zlogna" is treated differently from other pawns.
    for (std::uint32_t movetype = 0; movetype < 8; ++movetype)
        for (const char* name : {"zlogna", "spikes"})
            for (script_e script : {script_e::absent, script_e::yes, script_e::no}) {
                board.predicate_answer = script == script_e::yes;
                atom_pawn_c* pawn = make(name, script == script_e::absent ? nullptr : "pawn_can_trap");
                atom_pawn_c* mover = make("walker");
                // Both pawns have logged their clients by now. Clearing here leaves only what
                // can_trap itself asks of the board.
                board.log.clear();
                // The movetype shares the flag word with other bits. UNIT_TAKEDMG is set along
                // with it to show that such bits do not disturb the reading.
                board.numbers[mover->pawn_client()] = unit(10, 1, 10, movetype | UNIT_TAKEDMG);
                // Movers of type 1 and 6 pass over traps, except over one named "zlogna". For the
                // others the trap works when it has no script or when the script says yes.
                const bool skips = (movetype == 1 || movetype == 6) && std::string(name) != "zlogna";
                const bool expected = !skips && script != script_e::no;
                const std::string what = std::to_string(movetype) + " " + name + " " + std::to_string(int(script));
                EXPECT_EQ(pawn->can_trap(mover->pawn_client()), expected) << what;
                // The movetype is tested before the script, so a mover that passes over does not
                // cause the script to run at all. Swapping the two would leave the answers the
                // same but run scripts needlessly.
                const bool asked = !skips && script != script_e::absent;
                EXPECT_EQ(board.joined(), asked ? "predicate pawn_can_trap" : "") << what;
            }
    // The low three bits are read as a signed number: 6 is 6 - 8 = -2 and 4 is 4 - 8 = -4. In
    // 0x403 the higher bit is ignored and 3 remains.
    EXPECT_EQ(unit_movetype(6), -2);
    EXPECT_EQ(unit_movetype(4), -4);
    EXPECT_EQ(unit_movetype(0x403), 3);
    // A mover that is no battle unit counts as movetype 0.
    EXPECT_TRUE(make("spikes")->can_trap(nullptr));
}

TEST_F(AtomPawnTest, TrapRunsItsScriptAndEndsTheMoveUnlessTheBattleIsDone) {
    struct case_s {
        const char* what;
        const char* script;
        bool over;
        bool ending;
        const char* log;
    };
    // The script runs even when the battle is over or ending; only the end of the move after it is
    // left out. A pawn without a script does neither, so stepping on it costs the mover nothing.
    const case_s cases[] = {
        {"no script", nullptr, false, false, ""},
        {"script", "pawn_trap", false, false, "trap pawn_trap; end_move 1.500000"},
        {"battle over", "pawn_trap", true, false, "trap pawn_trap"},
        {"battle ending", "pawn_trap", false, true, "trap pawn_trap"},
    };
    for (const case_s& c : cases) {
        atom_pawn_c* pawn = make("spikes", nullptr, c.script);
        board.log.clear();
        board.over = c.over;
        board.ending = c.ending;
        pawn->trap();
        EXPECT_EQ(board.joined(), c.log) << c.what;
    }
}

TEST_F(AtomPawnTest, TrapsNeedTheArena) {
    atom_pawn_c* pawn = make("spikes", "a", "b");
    // The arena flag is taken away after the pawn is made, so construction still succeeds and it
    // is the three calls themselves that stop with a fatal error.
    location->flags &= ~LOCATION_ARENA;
    expect_fatal("can_trap", [&] { pawn->can_trap(nullptr); });
    expect_fatal("trap", [&] { pawn->trap(); });
    expect_fatal("update_floating_info", [&] { pawn->update_floating_info(); });
}

TEST_F(AtomPawnTest, FloatingBarAppearsOnlyWhenTheUnitShowsOne) {
    constexpr std::uint32_t kShown = UNIT_TAKEDMG | UNIT_HITPOINTBAR;
    struct case_s {
        const char* what;
        arena_unit_numbers_s numbers;
        std::uint32_t client_flags;
        std::uint32_t ui_flags;
        bool over;
        bool ending;
        bool screen;
        std::int32_t width;  // 0: no bar
        float fill;
    };
    // The fill is what remains of the whole stack: with health 4, three units and a maximum of 10
    // it is (4 + 2 * 10) / (3 * 10) = 0.8. A boss gets a bar twice as wide with the same fill.
    // With no units or no maximum the divisor is 0, and the bar is still made, with a fill of 0.
    const case_s cases[] = {
        {"pawn", unit(4, 3, 10, kShown), 0, 0, false, false, true, 10, 0.8f},
        {"boss", unit(4, 3, 10, kShown), CLIENT_PAWN_BOSS, 0, false, false, true, 20, 0.8f},
        {"no hitpointbar", unit(4, 3, 10, UNIT_TAKEDMG), 0, 0, false, false, true, 0, 0.0f},
        {"no takedmg", unit(4, 3, 10, UNIT_HITPOINTBAR), 0, 0, false, false, true, 0, 0.0f},
        {"health below 1", unit(0, 3, 10, kShown), 0, 0, false, false, true, 0, 0.0f},
        {"info toggle", unit(4, 3, 10, kShown), 0, game_ui_port_c::kNoHighlights, false, false, true, 0, 0.0f},
        {"battle over", unit(4, 3, 10, kShown), 0, 0, true, false, true, 0, 0.0f},
        {"battle ending", unit(4, 3, 10, kShown), 0, 0, false, true, true, 0, 0.0f},
        {"no battle screen", unit(4, 3, 10, kShown), 0, 0, false, false, false, 0, 0.0f},
        {"no units: zero divisor", unit(4, 0, 10, kShown), 0, 0, false, false, true, 10, 0.0f},
        {"no maximum: zero divisor", unit(4, 2, 0, kShown), 0, 0, false, false, true, 10, 0.0f},
        {"full", unit(10, 1, 10, kShown), 0, 0, false, false, true, 10, 1.0f},
    };
    for (const case_s& c : cases) {
        atom_pawn_c* pawn = make("spikes");
        unit_client_c* client = client_of(*pawn);
        client->flags |= c.client_flags;
        client->position[0] = 3.0f;
        client->position[2] = -2.0f;
        board.numbers[client] = c.numbers;
        board.over = c.over;
        board.ending = c.ending;
        arena_ui->flag_word = c.ui_flags;
        arena_ui->screen_on = c.screen;
        // Two steps are needed: the first call only asks for a refresh by setting a flag, and
        // update_info then builds the bar.
        pawn->update_floating_info();
        pawn->update_info();
        // A unit that shows no bar keeps the request: nothing changes.
        const bool kept = (c.numbers.unit_flags & kShown) != kShown;
        // Only a missing unit flag leaves the request standing. In the other cases without a bar,
        // such as a finished battle or health below 1, the flag is clear afterwards.
        EXPECT_EQ((pawn->flags & ATOM_FLOATING_INFO_REFRESH) != 0, kept) << c.what;
        gui_ffo_progressbar_c* bar = pawn->floating_bar();
        if (c.width == 0) {
            EXPECT_EQ(bar, nullptr) << c.what;
            EXPECT_FALSE(pawn->can_dim()) << c.what;
            continue;
        }
        // The checks below go through the pointer, so a missing bar has to end the test here
        // instead of crashing it.
        ASSERT_NE(bar, nullptr) << c.what;
        EXPECT_EQ(bar->kind(), FFO_PROGRESSBAR) << c.what;
        EXPECT_EQ(std::string(bar->name()), "floating_pb") << c.what;
        EXPECT_EQ(bar->width(), c.width) << c.what;
        EXPECT_FLOAT_EQ(bar->value(), c.fill) << c.what;
        // Division of zero by zero would give a value that is not a number, which the zero-divisor
        // cases are there to rule out.
        EXPECT_FALSE(std::isnan(bar->value())) << c.what;
        EXPECT_FLOAT_EQ(bar->world_position()[0], 3.0f) << c.what;
        EXPECT_FLOAT_EQ(bar->world_position()[2], -2.0f) << c.what;
        EXPECT_FLOAT_EQ(bar->world_position()[3], 1.0f) << c.what;
        EXPECT_TRUE(pawn->can_dim()) << c.what;
        // A pawn can dim only while it has a bar, and this bit forbids it even then. The bit is
        // removed again before the bar is hidden.
        pawn->flags |= 0x1000000u;
        EXPECT_FALSE(pawn->can_dim()) << c.what;
        pawn->flags &= ~0x1000000u;
        // The pawns of earlier cases live on, so each one gives up its bar before the next case is
        // set up.
        pawn->hide_floating_info();
    }
}

TEST_F(AtomPawnTest, HiddenBarIsAskedForAnewWithTheCurrentNumbers) {
    atom_pawn_c* pawn = make("spikes");
    unit_client_c* client = client_of(*pawn);
    board.numbers[client] = unit(4, 3, 10, UNIT_TAKEDMG | UNIT_HITPOINTBAR);
    pawn->update_floating_info();
    pawn->update_info();
    gui_ffo_progressbar_c* first = pawn->floating_bar();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(frame().object_count(), 1u);
    // The bar exists: the numbers change but no refresh is asked for.
    board.numbers[client] = unit(10, 3, 10, UNIT_TAKEDMG | UNIT_HITPOINTBAR);
    // A request is made only when there is no bar. The new numbers would give (10 + 20) / 30 =
    // 1.0, but the bar goes on showing 0.8 until it is hidden and asked for again.
    pawn->update_floating_info();
    EXPECT_EQ(pawn->flags & ATOM_FLOATING_INFO_REFRESH, 0u);
    pawn->update_info();
    EXPECT_FLOAT_EQ(pawn->floating_bar()->value(), 0.8f);
    pawn->hide_floating_info();
    EXPECT_EQ(pawn->floating_bar(), nullptr);
    EXPECT_EQ(frame().object_count(), 0u);
    pawn->update_floating_info();
    EXPECT_NE(pawn->flags & ATOM_FLOATING_INFO_REFRESH, 0u);
    pawn->update_info();
    ASSERT_NE(pawn->floating_bar(), nullptr);
    EXPECT_FLOAT_EQ(pawn->floating_bar()->value(), 1.0f);
    // Outside the running game update_info changes nothing.
    pawn->hide_floating_info();
    pawn->update_floating_info();
    SetGameUiExists(false);
    // The request outlives this call: the flag stays set, and the same call builds the bar once
    // the game interface is back.
    pawn->update_info();
    EXPECT_NE(pawn->flags & ATOM_FLOATING_INFO_REFRESH, 0u);
    EXPECT_EQ(pawn->floating_bar(), nullptr);
    SetGameUiExists(true);
    // A pawn that goes takes its bar with it; one whose frame went first
    // finds its hook empty.
    pawn->update_info();
    EXPECT_EQ(frame().object_count(), 1u);
    location->remove_atom(pawn, true);
    // The pawn is removed first and cleared away by the flush; the frame's count is read after
    // both, when the bar has to be gone too.
    location->flush_dead_atoms();
    EXPECT_EQ(frame().object_count(), 0u);
}

TEST_F(AtomPawnTest, AnimationEndsTurnOffFinishAndDie) {
    struct case_s {
        const char* animation;
        bool dying;
        bool destroying;
        bool handled;
        bool hidden;
        bool removed;
        const char* log;
    };
    // The result tells whether the end was dealt with. "turnoff" hides the pawn yet answers false,
    // while "finish" answers true and removes it. During the teardown of the location "finish"
    // still answers true but leaves the removal out. "dead" counts only for a pawn marked as
    // dying.
    const case_s cases[] = {
        {"turnoff", false, false, false, true, false, ""},
        {"finish", false, false, true, false, true, ""},
        {"finish", false, true, true, false, false, ""},
        {"dead", true, false, true, false, false, "finish_death"},
        {"dead", false, false, false, false, false, ""},
        {"idle", true, false, false, false, false, ""},
    };
    for (const case_s& c : cases) {
        atom_pawn_c* pawn = make("spikes");
        board.log.clear();
        if (c.dying) client_of(*pawn)->flags |= CLIENT_PAWN_DYING;
        // The animation has to be playing, because on_animation_end goes by the current one. It is
        // then called directly, without stepping to the real end.
        ASSERT_TRUE(pawn->play_animation(c.animation, false, false)) << c.animation;
        if (c.destroying) location->flags |= LOCATION_DESTROYING;
        const std::string what = std::string(c.animation) + (c.dying ? " dying" : "") + (c.destroying ? " torn down" : "");
        EXPECT_EQ(pawn->on_animation_end(), c.handled) << what;
        EXPECT_EQ((pawn->flags & ATOM_HIDDEN) != 0, c.hidden) << what;
        EXPECT_EQ((pawn->flags & ATOM_REMOVED) != 0, c.removed) << what;
        EXPECT_EQ(board.joined(), c.log) << what;
        // The location is shared by all cases, so a teardown flag left set would change the
        // outcome of the next ones.
        location->flags &= ~LOCATION_DESTROYING;
    }
    // Played to its end in the frame step, "turnoff" hides the pawn.
    atom_pawn_c* pawn = make("spikes");
    pawn->play_animation("turnoff", false, false);
    steps(*pawn, 3);
    EXPECT_NE(pawn->flags & ATOM_HIDDEN, 0u);
}

TEST_F(AtomPawnTest, StartGivesAnIdleBrainAndTheFrameStepUpdatesTheClient) {
    atom_pawn_c* pawn = make("spikes");
    unit_client_c* client = client_of(*pawn);
    pawn->start(0);
    ASSERT_NE(client->brains, nullptr);
    EXPECT_EQ(client->brains->type, BRAIN_ARENA_IDLE);
    EXPECT_EQ(client->brains->flags & 0x8u, 0u);
    EXPECT_NE(pawn->state_flags & 0x1u, 0u);
    EXPECT_EQ(location->active_head(), pawn);
    // Entering the list a second time would make the pawn its own successor, and a walk through
    // the active atoms would not end. The null successor below rules that out.
    pawn->start(0);  // once in the list
    EXPECT_EQ(pawn->active_next, nullptr);
    // Two full steps give two updates. The step that is not full and the later one without a game
    // interface add none, so the count stays at 2.
    steps(*pawn, 2, true);
    steps(*pawn, 1, false);
    EXPECT_EQ(client->updates, 2);
    SetGameUiExists(false);
    steps(*pawn, 1, true);
    EXPECT_EQ(client->updates, 2);
    // The matrix starts as all zeros, so the 1 found in its last element must have been written by
    // the call.
    float marker[16] = {};
    EXPECT_TRUE(pawn->get_marker_matrix(marker));
    EXPECT_FLOAT_EQ(marker[15], 1.0f);
}

TEST_F(AtomPawnTest, StandsOnTheCellsItsGroundShapeHolds) {
    using cell_s = arenatest::arena_c::cell_s;
    struct case_s {
        const char* what;
        const char* ground;  // null: no shape
        atom_c* held_before[4];
        bool on_board;
        const char* cells;  // which cells hold the pawn
        const char* log;
        bool reported;
    };
    // This pawn is made before the table because two of the cases name it as the holder of a cell.
    atom_pawn_c* other = make("other");
    // The pawn stands at 0.2, 0. The shape "1.5" holds the centres at 0 and 1, which are 0.2 and
    // 0.8 away, but not the one at 5. A cell held by another is taken over with a report. Without
    // a shape the nearest centre wins, and there the new cell is set before the release.
    const case_s cases[] = {
        {"shape over two centres", "1.5", {nullptr, nullptr, nullptr, other}, true, "1100", "release; set cell 0; set cell 1",
         false},
        {"shape over a taken cell", "1.5", {nullptr, other, nullptr, nullptr}, true, "1100",
         "release; set cell 0; set cell 1", true},
        {"no shape: the nearest", nullptr, {nullptr, nullptr, nullptr, nullptr}, true, "1000", "set cell 0; release",
         false},
        {"not on the board", "1.5", {nullptr, nullptr, nullptr, nullptr}, false, "0000", "", false},
    };
    for (const case_s& c : cases) {
        servlib::storage_folder_c* definition = define("block", "pawn");
        if (c.ground != nullptr) {
            auto* collisions = new servlib::storage_folder_c("collisions");
            collisions->add(new servlib::storage_str_c("ground", servlib::str_c(c.ground)));
            definition->add(collisions);
        }
        // The cells are built anew for each case, so no pawn from an earlier case is still entered
        // in them.
        board.cells = {cell_s{0.0f, 0.0f}, cell_s{1.0f, 0.0f}, cell_s{5.0f, 0.0f}, cell_s{0.0f, 6.0f}};
        for (int i = 0; i < 4; ++i) board.cells[static_cast<std::size_t>(i)].atom = c.held_before[i];
        atom_pawn_c* pawn = keep(new atom_pawn_c(params(definition)), "block");
        const float at[3] = {0.2f, 0.0f, 0.0f};
        pawn->set_transform_parts(1, at, 1.0f, 0.0f, 0.0f, 0.0f);
        if (c.on_board) pawn->flags |= ATOM_ON_BOARD;
        // Everything noted while the pawn was made and moved is dropped, so the checks see only
        // what refresh_in_world does.
        board.log.clear();
        board.board_changed = 0;
        DAchtungRecentTexts().clear();
        pawn->refresh_in_world();
        std::string held;
        for (const cell_s& cell : board.cells) held += cell.atom == pawn ? '1' : '0';
        EXPECT_EQ(held, c.cells) << c.what;
        EXPECT_EQ(board.joined(), c.log) << c.what;
        EXPECT_EQ(DAchtungRecentTexts().contains("setting not NULL atom"), c.reported) << c.what;
        // One refresh counts as one change of the board, however many cells were set. A pawn
        // without the on-board flag leaves the count at 0.
        EXPECT_EQ(board.board_changed, c.on_board ? 1 : 0) << c.what;
        // Again on the same cells: nothing changes, nothing is reported.
        board.log.clear();
        // The second refresh finds the pawn already on its cells and must neither release nor set
        // them. Without that check a pawn standing still would disturb the board at each refresh.
        pawn->refresh_in_world();
        EXPECT_EQ(board.joined(), "") << c.what;
    }
    location->flags &= ~LOCATION_ARENA;
    // The on-board flag is set so that the missing arena is the only thing wrong with the call
    // below.
    other->flags |= ATOM_ON_BOARD;
    expect_fatal("off the arena", [&] { other->place_on_board(); });
}

}  // namespace
