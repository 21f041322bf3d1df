// The chess-piece atom on a board double: construction, its board life
// (die, bury, revive, removal, off the board), the floating info (styles,
// bar, markers, Control and the always-show bit), turning with an
// animation, the cursor wish, start and base scale; and the linked steps a
// battle unit's animation sequence takes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

#include "engine/qvt/scene/animation.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "game/atoms/anim_sequence.h"
#include "game/atoms/atom_chesspiece.h"
#include "game/atoms/atom_pawn.h"
#include "game/atoms/brain.h"
#include "game/atoms/brain_objects.h"
#include "game/atoms/mesh_clipper.h"
#include "game/atoms/mutator.h"
#include "game/core/achtung.h"
#include "game/location/game_scene_objects.h"
#include "game/logic/logic_server.h"
#include "platform/dinput/dik.h"
#include "platform/dinput/input_feed.h"
#include "platform/window/input_view.h"
#include "tests/game/atoms/arena_atom_fixture.h"

namespace {

using arenatest::unit_client_c;

// Factor from degrees to radians, so that the turning cases can be written in degrees: 90 becomes
// about 1.5708.
constexpr float kPieceDegree = std::numbers::pi_v<float> / 180.0f;

// What the server commands hand to the session data.
class piece_session_data_c final : public server_session_data_c {
public:
    void new_session_id() override {}
    void clear_boats() override {}
    void add_boat(const char*, const servlib::storage_folder_c&, std::uint32_t) override {}
    void logic_event(std::int32_t) override {}
    void add_client(const char*, client_base_c*) override {}
    void remove_client(const char*, client_base_c* client) override { removed.push_back(client); }
    void prepare_map_record(game_location_c*) override {}
    // Addresses for comparison: in the real-death test the client is already destroyed when they
    // are checked, so they must not be read through.
    std::vector<const client_base_c*> removed;
};

// Borrowed pointer to the recorder the server owns, filled in when the factory runs and reset once
// the server is destroyed.
piece_session_data_c* g_piece_data = nullptr;

// Puts pieces on a board double and runs a logic server whose session data records removed
// clients. A test makes a piece with make(), edits its numbers in board.numbers or its place in
// board.cells, calls the piece and then reads board.joined(), the ordered log of what the piece
// asked of the board. Making a piece logs too, so tests clear the log just before the step they
// check.
class AtomChessPieceTest : public arenatest::ArenaAtomTest {
protected:
    void SetUp() override {
        ArenaAtomTest::SetUp();
        // The factory is set before start_server() so that the server's session data is the
        // recorder. The lambda keeps the address before it gives up ownership.
        ModuleLogicServer_c::set_session_data_factory([]() -> std::unique_ptr<server_session_data_c> {
            auto data = std::make_unique<piece_session_data_c>();
            g_piece_data = data.get();
            return data;
        });
        ModuleLogicServer_c::instance()->start_server(nullptr, true);
        // Three cells in a row, 2 apart: 0 -(dir 1)- 1 -(dir 1)- 2.
        board.cells = {{0.0f, 0.0f, nullptr}, {2.0f, 0.0f, nullptr}, {4.0f, 0.0f, nullptr}};
        // Keys are cell and direction, the value is the neighbour: direction 1 leads up the row
        // and 4 leads back. Pairs without an entry, such as cell 1 with direction 2, have no
        // neighbour.
        board.links = {{{0, 1}, 1}, {{1, 1}, 2}, {{1, 4}, 0}, {{2, 4}, 1}};
        // Keys still held from an earlier test would count as pressed, so the feed is emptied
        // before a keyboard is added.
        platform::InputFeed::instance().reset();
        platform::InputFeed::instance().addKeyboard();
    }
    void TearDown() override {
        platform::InputFeed::instance().reset();
        platform::MSG message;
        // Takes out whatever the test left in the message queue, so that the next test starts with
        // an empty one.
        while (platform::PeekMessageW(&message, nullptr, 0, 0, platform::PM_REMOVE)) {
        }
        ArenaAtomTest::TearDown();
        // The factory goes before the server is destroyed, and the borrowed recorder pointer after
        // it.
        ModuleLogicServer_c::set_session_data_factory(nullptr);
        ModuleLogicServer_c::destroy();
        g_piece_data = nullptr;
    }

    // A piece named name with its unit's numbers (count 3 of health 10 by
    // default), standing on cell (when not -1).
    atom_chesspiece_c* make(const char* name, int cell = -1, servlib::storage_folder_c** main_out = nullptr) {
        servlib::storage_folder_c* main = nullptr;
        // The animation names are what the tests play; the long clip behind "clock" leaves room
        // for the eight steps of the turning test.
        servlib::storage_folder_c* definition =
            define(name, "chesspiece",
                   {{"idlemain", "idle.bsa"}, {"cursor", "open.bsa"}, {"clock", "long.bsa"}, {"hit", "close.bsa"}},
                   &main);
        // Gives the caller the definition's main folder, so that items can still be added between
        // construction and start().
        if (main_out != nullptr) *main_out = main;
        atom_chesspiece_c* piece = keep(new atom_chesspiece_c(params(definition)), name);
        // The board finds numbers by client, not by atom. With no arena port the client is null
        // and the entry lands under the null key.
        board.numbers[piece->piece_client()] = numbers(1, 4, 3);
        if (cell >= 0) {
            // Standing on a cell takes both directions of the link: client to cell, and cell to
            // atom. A later piece made on the same cell replaces the earlier one as its occupant.
            board.unit_cells[piece->piece_client()] = cell;
            board.cells[static_cast<std::size_t>(cell)].atom = piece;
        }
        return piece;
    }
    // With a base maximum of 10, the default top health of 4 would fill the bar to 0.4.
    static arena_unit_numbers_s numbers(std::uint32_t side, std::int32_t top, std::int32_t count) {
        arena_unit_numbers_s n = unit(top, count, 10, 0);
        n.side = side;
        n.base_max_health = 10;
        return n;
    }
    arena_unit_numbers_s& numbers_of(atom_chesspiece_c* piece) { return board.numbers[piece->piece_client()]; }
    static brain_c* brain_of(atom_chesspiece_c* piece) { return piece->piece_client()->brains; }
    bool said(const char* text) const { return DAchtungRecentTexts().contains(text); }
    // The alpha fade the piece runs: (start, seconds left, target reached
    // after those seconds).
    struct fade_s {
        // All three stay at -1 when no alpha mutator runs, which no real fade gives.
        float from = -1.0f;
        float seconds = -1.0f;
        float to = -1.0f;
    };
    // Reading a fade also runs it to its end, so the piece has no alpha mutator afterwards and the
    // next state change can be checked afresh. The loop stops after 40 steps, 4 seconds, well past
    // the one-second fades used here.
    static fade_s fade_of(atom_chesspiece_c* piece) {
        fade_s fade;
        mutator_c* m = piece->mutator(MUTATOR_ALPHA);
        if (m == nullptr) return fade;
        fade.from = m->value;
        fade.seconds = m->remaining;
        // Stepping 0.1 s a frame until the mutator hands over its end value.
        for (int i = 0; i < 40 && piece->mutator(MUTATOR_ALPHA) != nullptr; ++i) {
            // Read before each step, because the mutator is gone after its last one; the final
            // reading is therefore the value it ended on.
            fade.to = piece->mutator(MUTATOR_ALPHA)->value;
            piece->apply_mutators();
        }
        return fade;
    }
    gui_frame_c& frame() { return arena_ui->screen.gui; }
};

// ---- construction --------------------------------------------------------------------------------

TEST_F(AtomChessPieceTest, ConstructionMakesOrTakesTheClientAndStandsOnLevelTwo) {
    servlib::storage_folder_c* main = nullptr;
    servlib::storage_folder_c* definition = define("knight", "chesspiece", {}, &main);
    main->add(new servlib::storage_str_c("receiver", servlib::str_c("knights")));
    main->add(new servlib::storage_float_c("blend", 0.5f));
    atom_chesspiece_c* knight = keep(new atom_chesspiece_c(params(definition)), "knight");
    EXPECT_EQ(knight->kind(), ATOM_KIND_CHESSPIECE);
    ASSERT_NE(knight->piece_client(), nullptr);
    EXPECT_EQ(knight->piece_client()->atom, knight);
    // A blend of 0.5 is half of 255, cut down from 127.5 to 127.
    EXPECT_EQ(knight->get_alpha(), 127);
    EXPECT_EQ(arena_port_c::board_level(*knight), 2u);
    EXPECT_EQ(knight->status(), CPS_ALIVE);
    EXPECT_EQ(knight->piece_flags(), 0u);
    make("plain");
    // The "receiver" item names the client the port is asked for; a definition without it asks for
    // "undef".
    EXPECT_EQ(board.joined(), "piece client knights; piece client undef");
    // A given client is taken as it is.
    auto given = std::make_unique<unit_client_c>(nullptr);
    // Taken before the move, since the unique pointer is empty afterwards.
    client_c* raw = given.get();
    atom_chesspiece_c* held = keep(new atom_chesspiece_c(params(define("held", "chesspiece")), std::move(given)), "held");
    EXPECT_EQ(held->piece_client(), raw);
    // The log has not grown, so the port was not asked for a client this time.
    EXPECT_EQ(board.joined(), "piece client knights; piece client undef");
    // Without an arena the port makes no client.
    set_arena_port(nullptr);
    EXPECT_EQ(make("alone")->piece_client(), nullptr);
    // Put back at once, as the rest of the test's life relies on the board.
    set_arena_port(&board);
}

TEST_F(AtomChessPieceTest, TheRegistryMakesPiecesOfTheChessPieceClass) {
    // Without this registration the class name "chesspiece" in the definition would not lead to a
    // chess piece; the test goes through the registry instead of calling the constructor.
    atom_chesspiece_install();
    atom_c* made = atom_c::create(location.get(), 77, servlib::str_c("rook"), define("rook", "chesspiece"), nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(made, nullptr);
    location->add_atom(made, nullptr);
    EXPECT_NE(dynamic_cast<atom_chesspiece_c*>(made), nullptr);
    EXPECT_EQ(made->kind(), 12u);
}

// ---- board life ------------------------------------------------------------------------------------

TEST_F(AtomChessPieceTest, DyingBuryingAndRevivingFollowTheCorpseStates) {
    // One piece walks through alive, soft dead, buried, soft dead, soft dead again, alive and
    // buried. Each block starts from the state the one before it left, so their order cannot be
    // changed.
    atom_chesspiece_c* piece = make("knight", 1);
    client_c* client = piece->piece_client();
    board.log.clear();

    // Alive -> soft dead: effects go, the unit leaves the living, a dead brain.
    piece->flags |= ATOM_FLOATING_INFO_REFRESH;
    // The refresh request was set by hand just before, so that its absence afterwards shows that
    // dying withdraws it.
    piece->die();
    EXPECT_EQ(piece->status(), CPS_SOFT_DEAD);
    EXPECT_EQ(board.joined(), "drop effects; unit death");
    ASSERT_NE(brain_of(piece), nullptr);
    EXPECT_EQ(brain_of(piece)->type, BRAIN_ARENA_DEAD);
    EXPECT_NE(piece->flags & ATOM_NEVER_DIM, 0u);
    EXPECT_EQ(piece->flags & ATOM_FLOATING_INFO_REFRESH, 0u);
    // A first death does not fade; the fades come with burial and with each later soft death.
    EXPECT_EQ(piece->mutator(MUTATOR_ALPHA), nullptr);

    // Soft dead -> buried: fades out.
    DAchtungRecentTexts().clear();
    piece->bury();
    EXPECT_EQ(piece->status(), CPS_BURIED);
    EXPECT_FALSE(said("m_status != CPS_SOFT_DEAD"));
    // From full opacity to nothing in one second.
    fade_s fade = fade_of(piece);
    EXPECT_FLOAT_EQ(fade.from, 1.0f);
    EXPECT_FLOAT_EQ(fade.seconds, 1.0f);
    EXPECT_NEAR(fade.to, 0.0f, 1e-4f);

    // Buried -> soft dead again (its cover was brought back): fades to 0.2.
    board.log.clear();
    piece->die();
    EXPECT_EQ(piece->status(), CPS_SOFT_DEAD);
    // The effects were dropped and the unit left the living at the first death, so coming back
    // from burial tells the board nothing.
    EXPECT_EQ(board.joined(), "");
    fade = fade_of(piece);
    EXPECT_FLOAT_EQ(fade.seconds, 1.0f);
    EXPECT_NEAR(fade.to, 0.2f, 1e-4f);

    // A second soft death without "realdeath": the message, and a fade only.
    DAchtungRecentTexts().clear();
    // The status is already soft dead and the unit lacks UNIT_REALDEATH, so the call is reported
    // and does no more than restart the fade to 0.2.
    piece->die();
    EXPECT_TRUE(said("m_status == CPS_SOFT_DEAD && !realdeath"));
    EXPECT_EQ(piece->status(), CPS_SOFT_DEAD);
    EXPECT_EQ(board.joined(), "");
    EXPECT_NEAR(fade_of(piece).to, 0.2f, 1e-4f);

    // Brought back: idle brain suspended (bit 0x8), the unit rejoins.
    piece->revive();
    EXPECT_EQ(piece->status(), CPS_ALIVE);
    EXPECT_EQ(piece->flags & ATOM_NEVER_DIM, 0u);
    EXPECT_EQ(board.joined(), "rejoin");
    ASSERT_NE(brain_of(piece), nullptr);
    EXPECT_EQ(brain_of(piece)->type, BRAIN_ARENA_IDLE);
    EXPECT_NE(brain_of(piece)->flags & brain_arena_actor_idle_c::kSuspended, 0u);
    // Reviving keeps the same client object; just its brain is changed.
    EXPECT_EQ(piece->piece_client(), client);

    // Burying a living piece: the message, and it is buried all the same.
    DAchtungRecentTexts().clear();
    piece->bury();
    EXPECT_TRUE(said("m_status != CPS_SOFT_DEAD"));
    EXPECT_EQ(piece->status(), CPS_BURIED);
    EXPECT_NEAR(fade_of(piece).to, 0.0f, 1e-4f);
}

TEST_F(AtomChessPieceTest, BoardLifeNeedsTheArena) {
    atom_chesspiece_c* piece = make("knight");
    // Both calls rely on the location being an arena and stop fatally without the flag. It is put
    // back below so that the tear-down meets the location as it was set up.
    location->flags &= ~LOCATION_ARENA;
    expect_fatal("die", [&] { piece->die(); });
    expect_fatal("revive", [&] { piece->revive(); });
    location->flags |= LOCATION_ARENA;
}

TEST_F(AtomChessPieceTest, RealDeathTakesThePieceOutOfTheBattle) {
    struct case_s {
        const char* what;
        std::int32_t before;  // status before the death
        bool destroying;      // the location is being torn down
        bool removed;
    };
    const case_s cases[] = {
        {"alive", CPS_ALIVE, false, true},
        {"soft dead", CPS_SOFT_DEAD, false, true},
        {"buried", CPS_BURIED, false, true},
        {"location torn down", CPS_ALIVE, true, false},
    };
    for (const case_s& c : cases) {
        atom_chesspiece_c* piece = make("knight", 1);
        // The piece is listed among its own cell's corpses, so the empty list at the end shows
        // that forgetting clears this place too.
        board.corpses[1] = {piece};
        // The earlier status is reached before UNIT_REALDEATH is set; with the flag already there
        // this die() would take the piece out of the battle at once.
        if (c.before == CPS_SOFT_DEAD) piece->die();
        if (c.before == CPS_BURIED) piece->bury();
        numbers_of(piece).unit_flags |= UNIT_REALDEATH;
        client_c* client = piece->piece_client();
        // The hook's target turns null when the client is destroyed, which a plain pointer could
        // not show.
        servlib::hook_s watch(client);
        g_piece_data->removed.clear();
        board.log.clear();
        // Set for the length of the death alone. The board, the server record and the client are
        // cleared as usual, but the atom is not marked removed while its location is being torn
        // down.
        if (c.destroying) location->flags |= LOCATION_DESTROYING;
        piece->die();
        location->flags &= ~LOCATION_DESTROYING;
        // The board forgets it; no top corpse shows (the piece died first).
        EXPECT_EQ(board.joined(), "drop effects; forget") << c.what;
        EXPECT_EQ(board.cells[1].atom, nullptr) << c.what;
        EXPECT_TRUE(board.corpses[1].empty()) << c.what;
        // The server's record and the client are gone.
        ASSERT_EQ(g_piece_data->removed.size(), 1u) << c.what;
        EXPECT_EQ(g_piece_data->removed[0], client) << c.what;
        EXPECT_EQ(watch.target, nullptr) << c.what;
        EXPECT_EQ(piece->piece_client(), nullptr) << c.what;
        EXPECT_EQ((piece->flags & ATOM_REMOVED) != 0, c.removed) << c.what;
    }
}

TEST_F(AtomChessPieceTest, RemovingALivingPieceFadesInItsCellsTopCorpse) {
    atom_chesspiece_c* corpse = make("fallen");
    // The corpse starts at the opacity a soft death fades to, so the fade has to begin from there
    // and not from zero.
    corpse->set_alpha(0.2f);
    atom_chesspiece_c* piece = make("knight", 2);
    board.corpses[2] = {corpse};
    board.log.clear();
    piece->remove_from_battle();
    // No "drop effects" here, unlike a real death: the call skips die(). The piece was still
    // alive, which is why the corpse under it is brought into view.
    EXPECT_EQ(board.joined(), "forget; show corpse 2");
    const fade_s fade = fade_of(corpse);
    EXPECT_NEAR(fade.from, 0.2f, 0.01f);
    EXPECT_FLOAT_EQ(fade.seconds, 1.0f);
    // The fade aims past full opacity, at 1.1, and the alpha read from the atom still stops at
    // 255.
    EXPECT_NEAR(fade.to, 1.1f, 1e-4f);
    EXPECT_EQ(corpse->get_alpha(), 255);
    EXPECT_NE(piece->flags & ATOM_REMOVED, 0u);
}

TEST_F(AtomChessPieceTest, OffTheBoardLeavesTheCellAndShowsItsCorpse) {
    atom_chesspiece_c* corpse = make("fallen");
    atom_chesspiece_c* piece = make("knight", 0);
    board.corpses[0] = {corpse};
    board.log.clear();
    piece->set_off_board(true);
    EXPECT_NE(piece->piece_flags() & PIECE_OFF_BOARD, 0u);
    EXPECT_EQ(board.cells[0].atom, nullptr);
    // The cell is cleared before its corpse is shown, so the corpse does not come up under a piece
    // that still holds the cell.
    EXPECT_EQ(board.joined(), "clear cell 0; show corpse 0");
    EXPECT_NE(corpse->mutator(MUTATOR_ALPHA), nullptr);
    // Off the board, a refresh places nothing.
    board.log.clear();
    // With the on-board flag set, PIECE_OFF_BOARD is what keeps the refresh from placing the
    // piece.
    piece->flags |= ATOM_ON_BOARD;
    piece->refresh_in_world();
    EXPECT_EQ(board.joined(), "");
    piece->set_off_board(false);
    EXPECT_EQ(piece->piece_flags() & PIECE_OFF_BOARD, 0u);
    // The piece was not moved in this test, and cell 0 has its centre at the origin, so the
    // refresh puts it back there.
    piece->refresh_in_world();
    EXPECT_EQ(board.cells[0].atom, piece);
}

TEST_F(AtomChessPieceTest, DestructionClearsItsCellsAndItsFloatingInfo) {
    atom_chesspiece_c* piece = make("knight", 1);
    // Making the info takes two calls: this one sets the refresh request and update_info() carries
    // it out. The two objects in the frame are the bar and the caption.
    piece->update_floating_info();
    piece->update_info();
    EXPECT_EQ(frame().object_count(), 2u);
    board.log.clear();
    // The location is the session's current one while the atom is removed and the dead atoms are
    // flushed, and is unset again afterwards.
    session->current = location.get();
    location->remove_atom(piece, true);
    // After the flush the piece must not be used any more; the checks below look at the frame and
    // the board.
    location->flush_dead_atoms();
    session->current = nullptr;
    EXPECT_EQ(frame().object_count(), 0u);
    EXPECT_EQ(board.cells[1].atom, nullptr);
    // Searched for within the log, since the destruction may write other entries around it.
    EXPECT_NE(board.joined().find("remove from cells"), std::string::npos);
}

TEST_F(AtomChessPieceTest, ALivingPieceCarriesItsClientInfoAndCellAlongADeadOneDoesNot) {
    atom_chesspiece_c* piece = make("knight");
    client_c* client = piece->piece_client();
    piece->flags |= ATOM_ON_BOARD;
    piece->update_floating_info();
    piece->update_info();
    ASSERT_NE(piece->floating_bar(), nullptr);
    ASSERT_NE(piece->floating_text(), nullptr);

    // Alive: the client stands where the atom stands, the info follows, the
    // piece takes the cell there.
    const float at[3] = {4.0f, 0.0f, 0.0f};
    piece->set_transform_parts(1, at, 1.0f, 0.0f, 0.0f, 0.0f);
    // The cell is found from the position: x = 4 is the centre of cell 2, although the piece was
    // made without a cell.
    piece->refresh_in_world();
    EXPECT_FLOAT_EQ(client->position[0], 4.0f);
    EXPECT_FLOAT_EQ(client->position[2], 0.0f);
    EXPECT_FLOAT_EQ(piece->floating_bar()->world_position()[0], 4.0f);
    EXPECT_FLOAT_EQ(piece->floating_bar()->world_position()[3], 1.0f);
    EXPECT_FLOAT_EQ(piece->floating_bar()->screen_offset()[1], -17.0f);
    EXPECT_FLOAT_EQ(piece->floating_text()->world_position()[0], 4.0f);
    EXPECT_EQ(board.cells[2].atom, piece);
    // With its caption it may be dimmed, unless either dimming bit holds it.
    for (const std::uint32_t bit : {0x1000000u, 0x2000000u}) {
        EXPECT_TRUE(piece->can_dim());
        // One bit at a time, taken off again before the next, so that each is shown to be enough
        // by itself.
        piece->flags |= bit;
        EXPECT_FALSE(piece->can_dim()) << bit;
        piece->flags &= ~bit;
    }

    // Dying takes the floating info away at once.
    piece->die();
    // No update_info() is needed in between: die() itself removes both objects from the frame.
    EXPECT_EQ(piece->floating_bar(), nullptr);
    EXPECT_EQ(piece->floating_text(), nullptr);
    EXPECT_EQ(frame().object_count(), 0u);

    // Dead: neither the client nor the board follows the atom.
    board.cells[2].atom = nullptr;
    // The centre of cell 1. A living piece moved here would take that cell, and cell 2 was emptied
    // by hand so that a wrong placement there would show as well.
    const float moved[3] = {2.0f, 0.0f, 0.0f};
    piece->set_transform_parts(1, moved, 1.0f, 0.0f, 0.0f, 0.0f);
    piece->refresh_in_world();
    // The client keeps the place where the piece died while the atom moves on.
    EXPECT_FLOAT_EQ(client->position[0], 4.0f);
    EXPECT_EQ(board.cells[1].atom, nullptr);
    EXPECT_EQ(board.cells[2].atom, nullptr);
}

TEST_F(AtomChessPieceTest, BlendCountsOnlyInTheRunningGame) {
    struct case_s {
        bool game;
        bool blend;
        int alpha;
    };
    // Both the running game and the "blend" item are needed for 127; if either is missing the
    // piece is opaque.
    const case_s cases[] = {{true, true, 127}, {false, true, 255}, {true, false, 255}};
    for (const case_s& c : cases) {
        SetGameUiExists(c.game);
        servlib::storage_folder_c* main = nullptr;
        servlib::storage_folder_c* definition = define("ghost", "chesspiece", {}, &main);
        if (c.blend) main->add(new servlib::storage_float_c("blend", 0.5f));
        atom_chesspiece_c* piece = keep(new atom_chesspiece_c(params(definition)), "ghost");
        EXPECT_EQ(piece->get_alpha(), c.alpha) << c.game << " " << c.blend;
    }
    SetGameUiExists(true);
}

TEST_F(AtomChessPieceTest, TheObstacleIsTheAtomOnTheFacedCell) {
    atom_chesspiece_c* piece = make("knight", 1);
    atom_chesspiece_c* other = make("rook", 2);
    // The centre of cell 1, so direction 1 faces the rook on cell 2 and direction 4 faces the
    // empty cell 0.
    const float at[3] = {2.0f, 0.0f, 0.0f};
    piece->set_transform_parts(1, at, 1.0f, 0.0f, 0.0f, 0.0f);
    client_c* client = piece->piece_client();
    // Not on the board: nothing.
    EXPECT_EQ(piece->obstacle_ahead(), nullptr);
    piece->flags |= ATOM_ON_BOARD;
    // The angle is made by the board's own conversion, so it stands for exactly that direction
    // when the piece turns it back.
    client->angle = board.direction_to_angle(location.get(), 1);
    EXPECT_EQ(piece->obstacle_ahead(), other);
    EXPECT_TRUE(piece->is_obstacle());
    client->angle = board.direction_to_angle(location.get(), 4);
    EXPECT_EQ(piece->obstacle_ahead(), nullptr);  // cell 0 is empty
    client->angle = board.direction_to_angle(location.get(), 2);
    EXPECT_FALSE(piece->is_obstacle());  // no neighbour that way
    // Off every cell centre: no cell, no obstacle.
    const float between[3] = {1.0f, 0.0f, 1.5f};
    piece->set_transform_parts(1, between, 1.0f, 0.0f, 0.0f, 0.0f);
    client->angle = board.direction_to_angle(location.get(), 1);
    EXPECT_EQ(piece->obstacle_ahead(), nullptr);
}

// ---- floating info ---------------------------------------------------------------------------------

TEST_F(AtomChessPieceTest, FloatingInfoStylesBarAndAnchor) {
    struct case_s {
        std::uint32_t side;
        std::uint32_t unit_flags;
        std::int32_t style;  // 0: no caption
    };
    // The flag 0x100 changes the style for side 1, from 2 to 4, and does nothing for side 2. Sides
    // 32 and 0 have no caption, so those pieces cannot be dimmed either.
    const case_s cases[] = {{1, 0, 2}, {1, 0x100, 4}, {2, 0, 3}, {2, 0x100, 3}, {4, 0, 1},
                            {8, 0, 1}, {16, 0, 5},   {32, 0, 0}, {0, 0, 0}};
    for (const case_s& c : cases) {
        atom_chesspiece_c* piece = make("knight");
        arena_unit_numbers_s& n = numbers_of(piece);
        n = numbers(c.side, 6, 12);
        n.unit_flags = c.unit_flags;
        n.bonus_count = 2;
        n.penalty_count = 1;
        n.marker_count = 7;
        client_c* client = piece->piece_client();
        // The client is moved and the atom is not, which shows that new floating info takes its
        // place from the client.
        client->position[0] = 3.0f;
        client->position[2] = -2.0f;
        piece->update_floating_info();
        EXPECT_NE(piece->flags & ATOM_FLOATING_INFO_REFRESH, 0u) << c.side;
        piece->update_info();
        EXPECT_EQ(piece->flags & ATOM_FLOATING_INFO_REFRESH, 0u) << c.side;
        // The bar is made whatever the side.
        gui_ffo_progressbar_c* bar = piece->floating_bar();
        ASSERT_NE(bar, nullptr) << c.side;
        EXPECT_EQ(std::string(bar->name()), "floating_pb");
        EXPECT_EQ(bar->width(), 30);
        // Top health 6 of a maximum of 10.
        EXPECT_FLOAT_EQ(bar->value(), 0.6f);
        EXPECT_FLOAT_EQ(bar->screen_offset()[0], 0.0f);
        EXPECT_FLOAT_EQ(bar->screen_offset()[1], -17.0f);
        EXPECT_FLOAT_EQ(bar->world_position()[0], 3.0f);
        EXPECT_FLOAT_EQ(bar->world_position()[2], -2.0f);
        EXPECT_FLOAT_EQ(bar->world_position()[3], 1.0f);
        gui_ffo_text_c* text = piece->floating_text();
        EXPECT_EQ(chesspiece_text_style(c.side, (c.unit_flags & 0x100) != 0), c.style);
        if (c.style == 0) {
            EXPECT_EQ(text, nullptr) << c.side;
            EXPECT_FALSE(piece->can_dim());
        } else {
            ASSERT_NE(text, nullptr) << c.side;
            EXPECT_EQ(text->kind(), c.style) << c.side;
            EXPECT_EQ(std::string(text->name()), "floating_text");
            EXPECT_EQ(text->text(), u"12");
            EXPECT_EQ(text->bonus_count(), 2);
            EXPECT_EQ(text->penalty_count(), 1);
            EXPECT_EQ(text->number(), 7);
            EXPECT_FLOAT_EQ(text->world_position()[0], 3.0f);
            EXPECT_TRUE(piece->can_dim());
            piece->flags |= ATOM_NEVER_DIM;
            EXPECT_FALSE(piece->can_dim());
        }
        // All cases share one frame, so its object count has to be back at zero before the next
        // piece is made.
        piece->hide_floating_info();
        EXPECT_EQ(piece->floating_bar(), nullptr);
        EXPECT_EQ(piece->floating_text(), nullptr);
        EXPECT_EQ(frame().object_count(), 0u);
    }
}

TEST_F(AtomChessPieceTest, TheBarDividesByTheEffectiveMaximum) {
    struct case_s {
        std::int32_t top, base, modifier, floor;
        float fill;
    };
    // The divisor is base plus modifier, but not less than the floor: 10 + 10 gives 5 / 20 = 0.25,
    // while 10 - 8 = 2 is raised to 5 and gives 5 / 5 = 1. A divisor of zero yields 0 instead of a
    // division, and negative health gives a negative fill.
    const case_s cases[] = {
        {5, 10, 0, 0, 0.5f},    // base only
        {5, 10, 10, 0, 0.25f},  // the modificators raise it
        {5, 10, -8, 5, 1.0f},   // the floor holds
        {5, 0, 0, 0, 0.0f},     // no maximum: nothing filled
        {-3, 10, 0, 0, -0.3f},  // numbers passed as they are
    };
    for (const case_s& c : cases) {
        atom_chesspiece_c* piece = make("knight");
        arena_unit_numbers_s& n = numbers_of(piece);
        n.top_health = c.top;
        n.base_max_health = c.base;
        n.max_health_modifier = c.modifier;
        n.max_health_floor = c.floor;
        n.count = -4;  // a negative count is shown with its sign
        // Setting the flag directly does the job of update_floating_info() here.
        piece->flags |= ATOM_FLOATING_INFO_REFRESH;
        piece->update_info();
        ASSERT_NE(piece->floating_bar(), nullptr);
        EXPECT_FLOAT_EQ(piece->floating_bar()->value(), c.fill) << c.top << " " << c.modifier;
        EXPECT_EQ(piece->floating_text()->text(), u"-4");
        piece->hide_floating_info();
    }
}

TEST_F(AtomChessPieceTest, NoUnitsHiddenDeadOrToggledGetNoFreshInfo) {
    enum class why_e { count0, hidden, dead, toggle };
    // Each round first makes both objects and then brings in one reason, so the checks cover
    // taking existing info away as well as not making new info.
    for (why_e why : {why_e::count0, why_e::hidden, why_e::dead, why_e::toggle}) {
        atom_chesspiece_c* piece = make("knight", 1);
        piece->update_floating_info();
        piece->update_info();
        ASSERT_EQ(frame().object_count(), 2u);
        switch (why) {
        case why_e::count0: numbers_of(piece).count = 0; break;
        case why_e::hidden: piece->flags |= ATOM_HIDDEN; break;
        case why_e::dead: piece->bury(); break;
        case why_e::toggle: arena_ui->flag_word = game_ui_port_c::kNoHighlights; break;
        }
        // The request is raised again before the call, so that a cleared flag afterwards shows the
        // call dropped it. No update_info() follows: for a unit with no count, a hidden atom or a
        // dead piece, update_floating_info() removes the objects by itself.
        piece->flags |= ATOM_FLOATING_INFO_REFRESH;
        piece->update_floating_info();
        if (why == why_e::toggle) {
            // The info toggle changes nothing: the objects and the request stay.
            EXPECT_EQ(frame().object_count(), 2u);
            EXPECT_NE(piece->flags & ATOM_FLOATING_INFO_REFRESH, 0u);
            arena_ui->flag_word = 0;
            // The toggle left the objects in place, so they are removed by hand to keep the count
            // right for the rounds after it.
            piece->hide_floating_info();
            continue;
        }
        EXPECT_EQ(frame().object_count(), 0u) << int(why);
        EXPECT_EQ(piece->floating_text(), nullptr);
        EXPECT_EQ(piece->floating_bar(), nullptr);
        EXPECT_EQ(piece->flags & ATOM_FLOATING_INFO_REFRESH, 0u);
    }
    // Without a battle screen frame nothing is made, and nothing breaks.
    arena_ui->screen_on = false;
    atom_chesspiece_c* piece = make("knight");
    piece->update_floating_info();
    piece->update_info();
    EXPECT_EQ(piece->floating_bar(), nullptr);
}

TEST_F(AtomChessPieceTest, ControlOrTheAlwaysShowBitShowsDetailsAndBar) {
    atom_chesspiece_c* piece = make("knight");
    numbers_of(piece).bonus_count = 1;
    piece->update_floating_info();
    piece->update_info();
    // Kept for the whole test: showing and hiding changes these same two objects and does not make
    // new ones.
    gui_ffo_text_c* text = piece->floating_text();
    gui_ffo_progressbar_c* bar = piece->floating_bar();
    ASSERT_NE(text, nullptr);
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(text->parts_shown());
    EXPECT_FALSE(bar->visible());

    platform::FeedKey(nullptr, platform::DIK_LCONTROL, true);
    // Changed without a refresh request. While the details are shown update_info() reads the
    // marker numbers anew, so 3 replaces the 1 the caption was made with.
    numbers_of(piece).bonus_count = 3;  // markers refresh while shown
    piece->update_info();
    EXPECT_TRUE(text->parts_shown());
    EXPECT_TRUE(bar->visible());
    EXPECT_EQ(text->bonus_count(), 3);
    platform::FeedKey(nullptr, platform::DIK_LCONTROL, false);
    piece->update_info();
    EXPECT_FALSE(text->parts_shown());
    EXPECT_FALSE(bar->visible());

    platform::FeedKey(nullptr, platform::DIK_RCONTROL, true);
    piece->update_info();
    EXPECT_TRUE(bar->visible());
    platform::FeedKey(nullptr, platform::DIK_RCONTROL, false);

    // The flag stands in for a held Control key: both are looked at in update_info(), so a change
    // shows at the next update and not before.
    arena_ui->flag_word = game_ui_port_c::kAlwaysShowUnitInfo;
    piece->update_info();
    EXPECT_TRUE(text->parts_shown());
    EXPECT_TRUE(bar->visible());
    arena_ui->flag_word = 0;
    piece->update_info();
    EXPECT_FALSE(bar->visible());
}

// ---- turning, cursor, start, scale -------------------------------------------------------------------

TEST_F(AtomChessPieceTest, TurningWithAnAnimationTakesTheShortWay) {
    struct case_s {
        float from, to, delta;  // degrees
    };
    // The difference is brought into half a turn either way: 350 to 10 is 20 and not -340, and 10
    // to 350 is -20. From 200 to 100 the direct way of -100 is already the shorter.
    const case_s cases[] = {{350.0f, 10.0f, 20.0f}, {10.0f, 350.0f, -20.0f}, {-10.0f, 10.0f, 20.0f},
                            {90.0f, 180.0f, 90.0f}, {200.0f, 100.0f, -100.0f}};
    for (const case_s& c : cases) {
        atom_chesspiece_c* piece = make("knight");
        auto sequence = atom_animated_c::aseq_create();
        const float from = c.from * kPieceDegree;
        const float to = c.to * kPieceDegree;
        ASSERT_TRUE(piece->aseq_add_animation(*sequence, "clock", anim_options_s::headings(from, to, to)));
        piece->play_prepared(*sequence->steps[0]);
        ASSERT_NE(piece->flags & ATOM_PIECE_TURNING, 0u);
        // The headings are stored as given; the short way is worked out while turning.
        EXPECT_FLOAT_EQ(piece->turn_from(), from);
        EXPECT_FLOAT_EQ(piece->turn_to(), to);
        // A negative start is lifted by a full turn first, so -10 to 10 runs from 350 up to 370.
        // The angle is not wrapped on the way, which is why plain base + p * delta can be
        // expected.
        const float base = c.from < 0.0f ? (c.from + 360.0f) * kPieceDegree : from;
        for (int frame = 0; frame < 8; ++frame) {
            piece->takt(0.1f, false);
            // The angle follows the animation's progress and not the time passed, so progress is
            // read after the step and used for the expected value.
            const float p = piece->current()->anim_progress();
            ASSERT_GT(p, 0.0f);
            EXPECT_NEAR(piece->angle_z(), base + p * c.delta * kPieceDegree, 1e-4f) << c.from << " " << c.to;
        }
        // A plain animation ends the turning.
        piece->play_animation("hit", false, false);
        EXPECT_EQ(piece->flags & ATOM_PIECE_TURNING, 0u);
        // With the turning over, a further step leaves the angle where the last one put it.
        const float held = piece->angle_z();
        piece->takt(0.1f, false);
        EXPECT_FLOAT_EQ(piece->angle_z(), held);
    }
    // A step without headings does not turn.
    atom_chesspiece_c* piece = make("rook");
    auto sequence = atom_animated_c::aseq_create();
    ASSERT_TRUE(piece->aseq_add_animation(*sequence, "hit", anim_options_s{}));
    // Set by hand, so that its absence afterwards shows that playing a step without headings
    // clears it.
    piece->flags |= ATOM_PIECE_TURNING;
    piece->play_prepared(*sequence->steps[0]);
    EXPECT_EQ(piece->flags & ATOM_PIECE_TURNING, 0u);
}

TEST_F(AtomChessPieceTest, TheCursorWishWaitsForIdleMain) {
    atom_chesspiece_c* piece = make("knight");
    // Mode 1 does not ask for the cursor animation; mode 2 does.
    piece->set_highlight(1);
    EXPECT_EQ(piece->piece_flags() & PIECE_CURSOR_WANTED, 0u);
    piece->set_highlight(2);
    EXPECT_NE(piece->piece_flags() & PIECE_CURSOR_WANTED, 0u);
    // Not in "idlemain": the wish waits.
    piece->update_info();
    EXPECT_NE(playing(*piece), "cursor");
    // The wish is fulfilled from "idlemain" alone, so this puts the piece where the next update
    // may start "cursor".
    piece->play_animation("idlemain", false, false);
    piece->update_info();
    EXPECT_EQ(playing(*piece), "cursor");
    // Fulfilling the wish uses it up, so the animation is not started over at the next update.
    EXPECT_EQ(piece->piece_flags() & PIECE_CURSOR_WANTED, 0u);
    // In "cursor" already, highlighting clears the wish.
    piece->set_highlight(2);
    EXPECT_EQ(piece->piece_flags() & PIECE_CURSOR_WANTED, 0u);
    // The end of an animation fulfils it as well.
    piece->play_animation("idlemain", false, false);
    piece->set_highlight(2);
    // The call returns false although it has just started "cursor" for the waiting wish.
    EXPECT_FALSE(piece->on_animation_end());
    EXPECT_EQ(playing(*piece), "cursor");
    // Clearing the highlights, or mode 2, drops the wish.
    piece->play_animation("idlemain", false, false);
    piece->set_highlight(2);
    piece->clear_highlights();
    EXPECT_EQ(piece->piece_flags() & PIECE_CURSOR_WANTED, 0u);
    piece->set_highlight(2);
    // Clearing mode 1 leaves the wish standing, as it was mode 2 that raised it.
    piece->clear_highlight(1);
    EXPECT_NE(piece->piece_flags() & PIECE_CURSOR_WANTED, 0u);
    piece->clear_highlight(2);
    EXPECT_EQ(piece->piece_flags() & PIECE_CURSOR_WANTED, 0u);
}

TEST_F(AtomChessPieceTest, StartChoosesTheRandomFrameUnlessNoRndFrameAndJoinsTheActiveList) {
    // -1 leaves the item out, and 0 behaves the same; just the value 1 turns the random start off.
    for (int norndframe : {-1, 0, 1}) {
        servlib::storage_folder_c* main = nullptr;
        atom_chesspiece_c* piece = make("knight", -1, &main);
        // Added after construction and still in time, because the item is read by start().
        if (norndframe >= 0) main->add(new servlib::storage_int_c("norndframe", norndframe));
        piece->start(0);
        EXPECT_EQ((piece->state_flags & ATOM_STATE_RANDOM_START) != 0, norndframe != 1) << norndframe;
        EXPECT_NE(piece->state_flags & 0x1u, 0u);
        piece->start(0);  // a second start keeps one place in the list
        int places = 0;
        // Walks the whole list and counts, since a piece entered twice would not be noticed by a
        // mere search.
        for (atom_c* a = location->active_head(); a != nullptr; a = a->active_next) places += a == piece ? 1 : 0;
        EXPECT_EQ(places, 1);
        if (norndframe == 1) {
            ASSERT_TRUE(piece->play_animation("clock", false, false));
            std::int32_t first = 0, last = 0;
            piece->current_animation()->GetFrameRange(&first, &last);
            // Without the random start the animation stands on the first frame of its range.
            EXPECT_FLOAT_EQ(piece->current_animation()->GetFrame(), static_cast<float>(first));
        }
    }
}

TEST_F(AtomChessPieceTest, HalfAnimationSpeedUnitsAreDrawnAtHalfScale) {
    atom_chesspiece_c* piece = make("knight");
    EXPECT_FLOAT_EQ(piece->get_base_scale(), 1.0f);
    // The flag is read when the scale is asked for, so changing the numbers takes effect without
    // remaking the piece.
    numbers_of(piece).unit_flags = 0x80;
    EXPECT_FLOAT_EQ(piece->get_base_scale(), 0.5f);
}

TEST_F(AtomChessPieceTest, ModelsTakeTheUnitDetailBias) {
    atom_chesspiece_c* piece = make("knight");
    ASSERT_NE(piece->current_instance(), nullptr);
    // Four different values, so that -0.7 on the instance can have come from the second one and
    // from no other.
    const float params[4] = {-0.1f, -0.7f, -0.3f, -0.9f};
    piece->set_light_params(params);
    EXPECT_FLOAT_EQ(piece->current_instance()->mipBias, -0.7f);
}

TEST_F(AtomChessPieceTest, TaktStepsTheClientOnlyWithTheFlagInTheRunningGame) {
    atom_chesspiece_c* piece = make("knight");
    auto* client = static_cast<unit_client_c*>(piece->piece_client());
    piece->takt(0.1f, false);
    EXPECT_EQ(client->updates, 0);
    // The second argument lets the step reach the client. It is not enough by itself: with the
    // game UI gone the same call leaves the count at 1.
    piece->takt(0.1f, true);
    EXPECT_EQ(client->updates, 1);
    SetGameUiExists(false);
    piece->takt(0.1f, true);
    EXPECT_EQ(client->updates, 1);
    SetGameUiExists(true);
}

// A clipper that counts its updates and is finished at the second.
class counting_clipper_c final : public mesh_clipper_c {
public:
    explicit counting_clipper_c(int& updates_in) : updates(updates_in) {}
    // True means finished and is given at exactly the second update.
    bool update(atom_c*) override { return ++updates == 2; }
    void on_animation(const char*) override {}
    // Gives back the atom's reference, which may be the last one, so the clipper must not be used
    // after this.
    void release(atom_c*) override { drop_reference(); }
    // The count lives in the test and not in the clipper, so it can still be read once the clipper
    // is gone.
    int& updates;
};

TEST_F(AtomChessPieceTest, BattleUnitsStepTheirClipperAndMarkTheirModel) {
    atom_chesspiece_c* piece = make("knight");
    atom_pawn_c* pawn = keep(new atom_pawn_c(params(define("rock", "pawn"))), "rock");
    // Both classes are driven through their common base, so the same steps have to hold for a
    // piece and for a pawn.
    for (atom_animated_c* unit : {static_cast<atom_animated_c*>(piece), static_cast<atom_animated_c*>(pawn)}) {
        int updates = 0;
        auto* clipper = new counting_clipper_c(updates);
        unit->attach_clipper(clipper);
        clipper->drop_reference();  // the atom holds the only reference now
        unit->takt(0.1f, false);
        EXPECT_EQ(updates, 1) << unit->name().c_str();
        // An address comparison; after one update the atom still holds the clipper.
        EXPECT_EQ(unit->clipper_object(), clipper);
        unit->takt(0.1f, false);  // finished: released and forgotten
        EXPECT_EQ(updates, 2);
        EXPECT_EQ(unit->clipper_object(), nullptr);
        unit->takt(0.1f, false);
        // Still 2 after a third step, so the finished clipper is no longer called.
        EXPECT_EQ(updates, 2);
        // The marker matrix is the model's.
        float marker[16] = {};
        ASSERT_TRUE(unit->get_marker_matrix(marker));
        // Compared byte by byte: the marker matrix has to be the model's own sixteen floats and
        // not a recomputed one.
        EXPECT_EQ(std::memcmp(marker, unit->get_matrix(), sizeof marker), 0);
    }
}

// ---- linked steps of a battle unit's sequence ---------------------------------------------------------

TEST_F(AtomChessPieceTest, AUnitWithTheOneStepRecordTakesOneLinkedStep) {
    atom_chesspiece_c* piece = make("knight");
    // The limit comes from the record flags, which are kept apart from the unit flags used in the
    // other tests.
    numbers_of(piece).record_flags = UNIT_RECORD_ONE_LINKED_STEP;
    auto sequence = atom_animated_c::aseq_create();
    const anim_options_s linked = anim_options_s::flagged(true, false);
    EXPECT_TRUE(piece->aseq_add_animation(*sequence, "hit", linked));
    EXPECT_EQ(sequence->linked_taken, 1u);
    // The refused step is not added, so the sequence still holds one.
    EXPECT_FALSE(piece->aseq_add_animation(*sequence, "hit", linked));
    EXPECT_EQ(sequence->steps.size(), 1u);
    // Unlinked steps are not limited.
    EXPECT_TRUE(piece->aseq_add_animation(*sequence, "hit", anim_options_s{}));
    EXPECT_EQ(sequence->steps.size(), 2u);
    // Without the record flag, or for an atom that is no battle unit, every
    // linked step is taken.
    numbers_of(piece).record_flags = 0;
    auto free = atom_animated_c::aseq_create();
    EXPECT_TRUE(piece->aseq_add_animation(*free, "hit", linked));
    EXPECT_TRUE(piece->aseq_add_animation(*free, "hit", linked));
    // Linked steps are counted just where the limit applies, so the count stays at zero here
    // although two were taken.
    EXPECT_EQ(free->linked_taken, 0u);
    // Without an entry in the board's numbers the atom no longer counts as a battle unit, and the
    // limit is gone with it.
    board.numbers.erase(piece->piece_client());
    EXPECT_TRUE(piece->aseq_add_animation(*free, "hit", linked));
    EXPECT_EQ(free->steps.size(), 3u);
    // The client lacks the two bits that would make a linked step queue an event; the next test
    // sets them.
    EXPECT_TRUE(board.events.empty());
}

TEST_F(AtomChessPieceTest, ALinkedStepOfAPendingBossQueuesItsRelease) {
    atom_chesspiece_c* piece = make("boss");
    client_c* client = piece->piece_client();
    // Tells the board double that this is a pawn client, which the queued event checks when it
    // runs.
    board.pawns.insert(client);
    auto sequence = atom_animated_c::aseq_create();
    const anim_options_s linked = anim_options_s::flagged(true, false);
    // Only with both client bits 13 and 14, and only for a linked step.
    for (std::uint32_t bits : {0x0u, 0x2000u, 0x4000u}) {
        client->flags = bits;
        piece->aseq_add_animation(*sequence, "hit", linked);
    }
    client->flags = 0x6000u;
    piece->aseq_add_animation(*sequence, "hit", anim_options_s{});
    EXPECT_TRUE(board.events.empty());
    board.log.clear();
    piece->aseq_add_animation(*sequence, "hit", linked);
    ASSERT_EQ(board.events.size(), 1u);
    EXPECT_EQ(board.joined(), "queue move_event_temp_s");
    // The event is due almost at once but is still queued, so the client can change or vanish
    // before it runs. The cases below depend on that gap.
    EXPECT_FLOAT_EQ(board.events[0]->start, 0.001f);
    board.log.clear();
    board.events[0]->execute(location.get());
    EXPECT_EQ(board.joined(), "drop boss");

    // The client lost its linked bit before the event ran: nothing happens.
    piece->aseq_add_animation(*sequence, "hit", linked);
    // Takes bit 13 away after the event was queued: the bits are looked at again when it runs.
    // Executed events stay in the list, so each new one is found at the next index.
    client->flags = 0x4000u;
    board.log.clear();
    board.events[1]->execute(location.get());
    EXPECT_EQ(board.joined(), "");

    // A client that is no pawn client is fatal.
    client->flags = 0x6000u;
    board.pawns.clear();
    // Queuing raises no objection to the wrong kind of client; the check comes on execution.
    piece->aseq_add_animation(*sequence, "hit", linked);
    expect_fatal("not a pawn", [&] { board.events[2]->execute(location.get()); });

    // The client is gone: nothing happens.
    client->flags = 0x6000u;
    piece->aseq_add_animation(*sequence, "hit", linked);
    board.pawns.insert(client);
    // The client leaves the piece and is destroyed while its event is still waiting. It was
    // entered as a pawn again just before, so the missing client is the reason that nothing
    // happens and not the fatal check.
    std::unique_ptr<client_base_c> gone = piece->take_client();
    gone.reset();
    board.log.clear();
    board.events[3]->execute(location.get());
    EXPECT_EQ(board.joined(), "");
}

}  // namespace

namespace {

// A script's transparency is the model's opacity factor: the alpha the
// mutators drive stays as it is.
TEST_F(AtomChessPieceTest, TransparencyIsTheModelsFadeNotItsAlpha) {
    atom_chesspiece_c* piece = make("knight");
    MeshInstance_c* instance = piece->current_instance();
    ASSERT_NE(instance, nullptr);
    piece->set_alpha(0.5f);
    // Taken after set_alpha(), so it already holds the half alpha that set_transparency() must
    // leave alone.
    const std::uint32_t colour = instance->colour;
    piece->set_transparency(0.25f);
    EXPECT_FLOAT_EQ(instance->fade, 0.25f);
    EXPECT_EQ(instance->colour, colour);
}

}  // namespace
