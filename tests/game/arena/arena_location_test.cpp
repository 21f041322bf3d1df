/*
 * Checks how an arena is loaded from a storage tree, how it names and restores its state, and how
 * its board and corpses behave. The fixture registers the arena class with the location factory,
 * so most tests go from text through a folder and the factory to a game_location_arena_c; those on
 * cells and corpses build a small board directly. The run counter, the class registration and the
 * arena port are shared by all arenas, so the fixture puts them back around each test.
 */
#include "game/arena/arena_location.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/qvt/kernel/files/file_system.h"
#include "game/arena/arena_data.h"
#include "game/arena/chessboard.h"
#include "game/atoms/arena_port.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom_chesspiece.h"
#include "game/core/session_port.h"
#include "tests/game/arena/board_fixture.h"
#include "tests/game/location/world_fixture.h"
#include "tools/storage_tree/storage_tree_tool.h"

namespace {

// A parse error is reported through EXPECT, so the caller still gets a folder, possibly an
// incomplete one, and never a null.
std::unique_ptr<servlib::storage_folder_c> arena_tree(const std::string& text) {
    auto folder = std::make_unique<servlib::storage_folder_c>();
    std::string error;
    EXPECT_TRUE(storage_tree_tool::text_to_folder(text, *folder, error)) << error;
    return folder;
}

class ArenaLocation : public worldtest::WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        SetGameUiExists(false);
        // Has to run before any load: the factory can make an arena only once its class is
        // registered.
        arena_location_install();
        game_location_arena_c::set_run_counter(0);
    }
    void TearDown() override {
        FileRemoveAll();
        FileSetDataRoot(nullptr);
        SetGameUiExists(false);
        // Registering null takes the arena class out of the factory again.
        location_register_class("game_location_arena_c", nullptr);
        set_arena_port(nullptr);
        game_location_arena_c::set_run_counter(0);
        WorldTest::TearDown();
    }
    static std::unique_ptr<game_location_arena_c> load(const std::string& text, const char* name = "a") {
        std::unique_ptr<game_location_c> made(
            game_location_c::create_from_folder(*arena_tree(text), nullptr, name, LOCATION_LOAD_NO_PROGRESS));
        auto* arena = dynamic_cast<game_location_arena_c*>(made.get());
        EXPECT_NE(arena, nullptr);
        if (arena == nullptr) return nullptr;
        // The ownership passes on only after the cast has succeeded; a location of another class
        // is still freed by the pointer that made it.
        made.release();
        return std::unique_ptr<game_location_arena_c>(arena);
    }
};

TEST_F(ArenaLocation, TheSampleArenaLoadsThroughTheLocationFactory) {
    const std::string base = std::string(ULM_SAMPLE_DIR) + "/sessions/base/";
    std::string text, binary;
    {
        std::ifstream in(base + "locations/arena01.loc.txt", std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
        std::ifstream bin(base + "locations/arena01.loc", std::ios::binary);
        binary.assign(std::istreambuf_iterator<char>(bin), {});
    }
    // A file that cannot be opened reads as empty text, so this also catches a missing sample.
    ASSERT_FALSE(text.empty());
    // The binary the game loads is kept beside its text source, and the two must match byte for
    // byte. After a change to the text, the binary has to be converted again.
    EXPECT_EQ(storage_tree_tool::folder_to_binary(*arena_tree(text)), binary)
        << "arena01.loc is out of date: storage_tree to-binary arena01.loc.txt arena01.loc";

    // The data root comes first, then the file; read_files can then find the location by its bare
    // name.
    FileSetDataRoot(base.c_str());
    ASSERT_TRUE(FileAddOneFile((base + "locations/arena01.loc").c_str()));
    servlib::storage_folder_c folder;
    ASSERT_TRUE(game_location_c::read_files("arena01", folder, LOCATION_PARTS_ARENA));
    std::unique_ptr<game_location_c> location(
        game_location_c::create_from_folder(folder, nullptr, "arena01", LOCATION_LOAD_NO_PROGRESS));
    auto* arena = dynamic_cast<game_location_arena_c*>(location.get());
    ASSERT_NE(arena, nullptr);
    EXPECT_STREQ(arena->kind_name.c_str(), "arena");
    EXPECT_TRUE(arena->flags & LOCATION_ARENA);
    const chessboard_c& board = *arena->board;
    ASSERT_EQ(board.cells.size(), 120u);
    EXPECT_EQ(board.spirit_cell_id, 5);
    EXPECT_EQ(board.get_spirit_cell(), board.cells[5].get());
    // Each placement row has ten places. This one uses five, with cells 12 apart from 25 to 73,
    // and marks the unused rest with -1.
    const std::int32_t row0[10] = {25, 37, 49, 61, 73, -1, -1, -1, -1, -1};
    for (int s = 0; s < 10; ++s) EXPECT_EQ(board.placement[0][s], row0[s]);
    // 0.5235988 radians is 30 degrees, whose sine is the 0.5 expected in the board's rotation on
    // the next line.
    EXPECT_NEAR(arena->board_angle, 0.5235988f, 1e-6f);
    EXPECT_NEAR(board.rotation[1], 0.5f, 1e-6f);
    EXPECT_EQ(board.cells[41]->layer(), 1u);
    EXPECT_EQ(board.cells[78]->initial_layer, 2u);
    // Cell 0 (a corner) borders the outside in directions 2 to 5.
    for (int d = 0; d < 6; ++d) EXPECT_EQ(board.cells[0]->has_border(d), d >= 2) << d;
    // A cell inside the board has neighbours on all sides, so none of its border bits may be set.
    EXPECT_FALSE(board.cells[30]->props & CELL_PROP_BORDER_MASK);
    // The keys and their defaults.
    EXPECT_STREQ(arena->retloc.c_str(), "sample01");
    EXPECT_STREQ(arena->partpres.c_str(), "sample_arena");
    EXPECT_STREQ(arena->adscript.c_str(), "apply_damage");
    EXPECT_STREQ(arena->boscript.c_str(), "calc_bonus");
    EXPECT_EQ(arena->logbits, 5u);
    EXPECT_EQ(arena->ashape, 2);
    EXPECT_EQ(arena->obchance, 50);  // 0 reads as 50
    EXPECT_EQ(arena->obcount, 0);    // absent
    EXPECT_EQ(arena->bxcount, 2);
    EXPECT_EQ(arena->bxchance, 30);
    EXPECT_EQ(arena->pachance, 50);  // absent
    EXPECT_FALSE(arena->flags & ARENA_OWN_CAMERA);
    // The sample has no camera of its own and the test adds no "gamecamera" block, so the built-in
    // default has to remain.
    EXPECT_EQ(arena->camera.min_dist, arena_camera_params_s{}.min_dist);
    // The arena's own "arenaselect" block is its "partpres".
    EXPECT_STREQ(arena_port().select_block_name(arena), "sample_arena");
    EXPECT_NEAR(arena_port().board_rotation(arena), 0.5235988f, 1e-6f);
}

// Each case loads an arena from a few keys and checks both the values read and the defaults for
// the rest. An "obchance" of -4 reads as 50, just like an absent one.
TEST_F(ArenaLocation, KeysCameraAndFailureForms) {
    struct key_case_s {
        const char* keys;
        std::int32_t obcount, obchance;
        const char* adscript;
        bool camera;
    } cases[] = {
        {"obcount=i:3\nobchance=i:7\nadscript=s:hit\n", 3, 7, "hit", false},
        {"obchance=i:-4\n", 0, 50, "apply_damage", false},
        {"camera {\n dist=f:22\n}\n", 0, 50, "apply_damage", true},
        // A key of another kind: a text where a number belongs reads as 0.
        {"obcount=s:many\ncamera=i:1\n", 0, 50, "apply_damage", false},
    };
    // Without its own camera the arena takes the configuration's.
    servlib::block_par_c* camera = game_config().config_table().add_block(u"gamecamera");
    // Configuration values are text: "45" is read as degrees and becomes 45 * 0.017453292, about
    // 0.785 radians.
    camera->add_par(u"ARENA_DIST", u"25");
    camera->add_par(u"ARENA_FOV", u"45");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        auto arena = load(std::string("game_location_arena_c {\n") + c.keys + "}\n");
        ASSERT_NE(arena, nullptr);
        EXPECT_EQ(arena->obcount, c.obcount);
        EXPECT_EQ(arena->obchance, c.obchance);
        EXPECT_STREQ(arena->adscript.c_str(), c.adscript);
        // Only a "camera" folder sets the flag; in the last case "camera" is a number and the
        // configuration's values apply.
        EXPECT_EQ((arena->flags & ARENA_OWN_CAMERA) != 0, c.camera);
        if (c.camera) {
            EXPECT_FLOAT_EQ(arena->camera.dist, 22.0f);
        } else {
            EXPECT_FLOAT_EQ(arena->camera.dist, 25.0f);
            // ARENA_DIST feeds both distances, while min_dist below has no entry in the block and
            // keeps its default.
            EXPECT_FLOAT_EQ(arena->camera.pre_dist, 25.0f);
            EXPECT_NEAR(arena->camera.fov, 45.0f * 0.017453292f, 1e-6f);
            EXPECT_FLOAT_EQ(arena->camera.min_dist, arena_camera_params_s{}.min_dist);
        }
        // No board folder: an empty board, never none, and a report
        // naming the arena.
        ASSERT_NE(arena->board, nullptr);
        // The name "a" in the report is the default name that load() passes on.
        EXPECT_TRUE(DAchtungRecentTexts().contains(
            "Arena a has no \"chessboard_c\" folder: an arena without a board is not supported"));
        EXPECT_TRUE(arena->board->cells.empty());
        float eye[4], direction[4];
        EXPECT_TRUE(arena->get_default_view(eye, direction));
        // With no cells to look at, the view still has to succeed, with the eye at a height of 18
        // - 1.5 = 16.5.
        EXPECT_FLOAT_EQ(eye[1], 18.0f - 1.5f);
        const float at[3] = {5.0f, 0.0f, 5.0f};
        arena->place_board(at);  // no cell 0: nothing moves
    }
    // The table is shared configuration, so the camera entries are removed before the next arena
    // is loaded.
    game_config().config_table().clear();
    // A "chessboard_c" that is no folder is absent.
    auto arena = load("game_location_arena_c {\n chessboard_c=i:4\n}\n");
    ASSERT_NE(arena, nullptr);
    EXPECT_TRUE(arena->board->cells.empty());
}

TEST_F(ArenaLocation, DataNamesCurlocAndTheReturnLocation) {
    auto arena = load("game_location_arena_c {\n}\n", "a");
    ASSERT_NE(arena, nullptr);
    // The data name is the arena's name followed by the run counter, so each run of the same arena
    // has a battle data name of its own: "a0", later "a12".
    EXPECT_STREQ(arena->get_data_name().c_str(), "a0");
    game_location_arena_c::set_run_counter(12);
    EXPECT_STREQ(arena->get_data_name().c_str(), "a12");
    EXPECT_STREQ(arena->get_name().c_str(), "a");

    servlib::storage_folder_c save("save");
    ASSERT_TRUE(arena->save_current(save));
    const servlib::storage_folder_c* curloc = save.find_folder("curloc");
    ASSERT_NE(curloc, nullptr);
    EXPECT_STREQ(curloc->get_str("tag").c_str(), "a");
    // The fallback of 99 would show up here if "urt" had not been saved.
    EXPECT_EQ(curloc->get_uint("urt", 99), 12u);
    // Moved away from 12 so that the load has something to restore; with the counter unchanged the
    // check below would prove nothing.
    game_location_arena_c::set_run_counter(3);
    arena->load_current(*curloc);
    EXPECT_EQ(game_location_arena_c::run_counter(), 12u);
    // A folder without "urt" sets the counter to 0 and does not leave the old 12 in place.
    arena->load_current(servlib::storage_folder_c("curloc"));
    EXPECT_EQ(game_location_arena_c::run_counter(), 0u);

    // The prepare command raises the counter and lets the battle data go.
    location_arena_data_c data(nullptr, "a0");
    arena->location_data = &data;
    arena_port().prepare_arena(arena.get());
    EXPECT_EQ(game_location_arena_c::run_counter(), 1u);
    EXPECT_EQ(arena->location_data, nullptr);

    arena->came_from = servlib::str_c("map7");
    EXPECT_STREQ(arena->get_came_from().c_str(), "map7");
    // An arena with its own "retloc" returns there, whatever location it was entered from.
    auto back = load("game_location_arena_c {\n retloc=s:home\n}\n");
    back->came_from = servlib::str_c("map7");
    EXPECT_STREQ(back->get_came_from().c_str(), "home");
}

// A location of another class than the arena.
class other_location_c final : public game_location_c {
public:
    // Has only what the base class asks for, so that a location exists that is not an arena.
    other_location_c() : game_location_c(nullptr) {}
    location_data_c* bind_location_data() override { return nullptr; }
    bool load_root(const servlib::storage_folder_c&, std::uint32_t) override { return false; }
};

// The arena's battle data and the battle data's arena are found by their
// exact classes on every call, so each follows a change of its link: a
// data or location of another class answers none.
TEST_F(ArenaLocation, BattleDataAndItsArenaFollowTheirLinks) {
    auto arena = load("game_location_arena_c {\n}\n", "a");
    ASSERT_NE(arena, nullptr);
    location_data_c plain_data(nullptr, "a0");
    location_arena_data_c first(nullptr, "a0"), second(nullptr, "a0");
    other_location_c plain_location;

    struct case_s {
        location_data_c* bound;
        location_arena_data_c* battle_data;
    };
    // Comes back to the first data after the second, so an answer remembered from an earlier call
    // would be caught.
    const case_s cases[] = {{&first, &first}, {&plain_data, nullptr}, {&second, &second}, {&first, &first}};
    for (const case_s& c : cases) {
        arena->location_data = c.bound;
        EXPECT_EQ(arena->battle_data(), c.battle_data);
    }
    // The data objects were declared after the arena and are destroyed before it, so the link is
    // cleared while they still exist.
    arena->location_data = nullptr;

    first.location = arena.get();
    EXPECT_EQ(first.arena_location(), arena.get());
    first.location = &plain_location;
    EXPECT_EQ(first.arena_location(), nullptr);
    first.location = nullptr;
    EXPECT_EQ(first.arena_location(), nullptr);
}

TEST_F(ArenaLocation, PlaceBoardAndTheBoardLookupsThroughThePort) {
    boardtest::grid_s g;
    g.rows = 2;
    g.columns = 3;
    auto arena = boardtest::make_arena(g);
    arena_port_c& port = arena_port();
    const float at[3] = {0.0f, 0.0f, 0.0f};
    arena->place_board(at);  // cell 0 already there: nothing moves
    // Neighbours in a row stand 2 apart, the same distance that cell_distance gives below.
    EXPECT_FLOAT_EQ(arena->board->cells[1]->centre[0], 2.0f);
    EXPECT_EQ(port.cell_by_id(arena.get(), 4), arena->board->cells[4].get());
    EXPECT_EQ(port.cell_count(arena.get()), 6);
    EXPECT_EQ(port.get_cell_at(arena.get(), at), arena->board->cells[0].get());
    EXPECT_EQ(port.cell_neighbour(arena.get(), arena->board->cells[0].get(), 1), arena->board->cells[1].get());
    EXPECT_FLOAT_EQ(port.cell_distance(arena.get()), 2.0f);
    boardtest::atoms_c atoms;
    atom_c* piece = atoms.make(CELL_ATOM_PAWN, 0);
    arena->board->cells[2]->atom = piece;
    // The same piece is put into two cells on purpose: forget_atom has to clear every cell that
    // holds it, not just the first one found.
    arena->board->cells[3]->atom = piece;
    port.forget_atom(arena.get(), piece);
    EXPECT_EQ(arena->board->cells[2]->atom, nullptr);
    EXPECT_EQ(arena->board->cells[3]->atom, nullptr);
    arena->add_spawned_atom(piece);
    EXPECT_EQ(arena->spawned_atoms.size(), 1u);
    arena->update_atoms(1.0f, 2.0f, 3.0f);
    // The first two numbers given to update_atoms become the x and z of cell 0, so the board moves
    // with the location's atoms.
    EXPECT_FLOAT_EQ(arena->board->cells[0]->centre[0], 1.0f);
    EXPECT_FLOAT_EQ(arena->board->cells[0]->centre[2], 2.0f);
    // The piece belongs to the local atoms, which are destroyed before the arena, so the arena
    // must not keep it in its list.
    arena->spawned_atoms.clear();
}

// Reports a settable location as the current one, so that code asking the session finds the test's
// arena.
class CurrentArena final : public session_port_c {
public:
    game_location_c* current_location() const override { return at; }
    game_location_c* at = nullptr;
};

// Follows one cell's corpse stack: the first body is soft dead on top, a second one buries it, a
// pop uncovers it and a revival puts it back on the cell. A piece with UNIT_FLAG_REALDEATH never
// enters the stack.
TEST_F(ArenaLocation, CorpsesStackUnlessTheUnitDiesForReal) {
    boardtest::grid_s g;
    g.rows = 1;
    g.columns = 2;
    auto arena = boardtest::make_arena(g);
    auto session = std::make_unique<CurrentArena>();
    session->at = arena.get();
    core->session = std::move(session);
    auto definition = worldtest::make_definition("knight", "chesspiece");
    std::uint32_t uid = 10;
    // Makes a chess piece with the next uid, starting at 11, adds it to the arena and sets its
    // unit's flags. The caller gets a borrowed pointer.
    const auto piece = [&](std::uint32_t unit_flags) {
        atom_create_params_s p;
        p.location = arena.get();
        p.uid = ++uid;
        p.definition = definition.get();
        auto* made = new atom_chesspiece_c(p);
        arena->add_atom(made, nullptr);
        auto* unit = dynamic_cast<client_chesspiece_c*>(made->client());
        // A lambda that returns a value cannot use ASSERT, so the null test is repeated before the
        // flags are written.
        EXPECT_NE(unit, nullptr);
        if (unit != nullptr) unit->unit_flags = unit_flags;
        return made;
    };
    chesscell_c* c = arena->board->cells[0].get();
    atom_chesspiece_c* first = piece(0);
    c->atom = first;
    c->add_corpse(first);
    EXPECT_EQ(c->corpses, std::vector<atom_c*>{first});
    // add_corpse also takes the body off the cell, which leaves the place free for a living piece.
    EXPECT_EQ(c->atom, nullptr);
    EXPECT_EQ(first->status(), CPS_SOFT_DEAD);
    // A real death: the stack and its top stay as they were, the atom dies
    // all the same (out of the battle and the location).
    atom_chesspiece_c* real = piece(UNIT_FLAG_REALDEATH);
    // Read beforehand, because after add_corpse the atom is out of the location and its pointer
    // must not be used.
    const std::uint32_t real_uid = real->uid();
    c->add_corpse(real);
    EXPECT_EQ(c->corpses, std::vector<atom_c*>{first});
    EXPECT_EQ(first->status(), CPS_SOFT_DEAD);
    EXPECT_EQ(arena->find_atom(real_uid), nullptr);
    // A later corpse buries the top.
    atom_chesspiece_c* second = piece(0);
    c->add_corpse(second);
    EXPECT_EQ(c->corpses, (std::vector<atom_c*>{first, second}));
    EXPECT_EQ(first->status(), CPS_BURIED);
    c->pop_corpse();
    EXPECT_EQ(c->corpses, std::vector<atom_c*>{first});
    // Uncovering changes the status back from buried to soft dead, which the revival below starts
    // from.
    EXPECT_EQ(first->status(), CPS_SOFT_DEAD);
    c->revive_top_corpse();
    EXPECT_EQ(c->atom, first);
    EXPECT_TRUE(c->corpses.empty());
    EXPECT_EQ(first->status(), CPS_ALIVE);
    c->atom = nullptr;
    // The definition was declared after the arena and would be destroyed first; resetting here
    // ends the pieces while it still exists.
    arena.reset();
    core->session.reset();
}

}  // namespace
