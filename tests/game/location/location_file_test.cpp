/*
 * Tests how a game location gets from disk to a running object and back into a save. Texts in the
 * storage tree tool's form become binary files or folders; read_files joins the files of one
 * location into one folder, create_from_folder builds the location from it, and the checks read
 * its keys, parts and atoms back. The fixture's temporary folder is also the data root, and the
 * registered files, the UI flag and the location switcher are process-wide state which it resets
 * after each test. Two tests compare stored sample files byte by byte with their texts.
 */
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/qvt/kernel/files/file_system.h"
#include "game/core/daytime.h"
#include "game/location/location_map.h"
#include "tests/engine/zv/temp_folder.h"
#include "tests/game/atoms/atom_fixture.h"
#include "tests/game/atoms/client_fixture.h"
#include "tools/storage_tree/storage_tree_tool.h"

namespace {

using worldtest::make_definition;
using worldtest::test_kind_scope_c;
using worldtest::warnings;

// Tests start with two known definitions, "tree" and "chest". A record with another tag, such as
// "rock", counts as unknown unless the test adds its definition first.
class LocationFileTest : public worldtest::WorldTest {
protected:
    // The base fixture is set up first because add_definition goes through its core.
    void SetUp() override {
        WorldTest::SetUp();
        FileSetDataRoot((root.path() + "/").c_str());
        // Outside the game is the starting point: editor-only atoms load and flag bit 11 survives
        // without a "gamecamera" folder. Tests of the in-game rules switch this on themselves.
        SetGameUiExists(false);
        add_definition("tree", "static");
        add_definition("chest", "box");
    }
    // Undoes what outlives the fixture object, so that a file name, a data root or a switcher from
    // one test cannot be seen by the next. The base fixture goes down last, in reverse of SetUp.
    void TearDown() override {
        FileRemoveAll();
        FileSetDataRoot(nullptr);
        SetGameUiExists(false);
        set_location_switcher(nullptr);
        WorldTest::TearDown();
    }
    // release() gives up the definition, so the atom table has to own it from here on.
    void add_definition(const char* name, const char* class_text) {
        core->atoms.insert_owned(name, make_definition(name, class_text).release());
    }
    // The tree of a text (the storage tree tool's form).
    static std::unique_ptr<servlib::storage_folder_c> tree(const std::string& text) {
        // A text that does not parse fails the test through EXPECT and not ASSERT, since ASSERT
        // cannot be used in a function that returns a value. The folder is returned even then, so
        // callers may dereference the result.
        auto folder = std::make_unique<servlib::storage_folder_c>();
        std::string error;
        EXPECT_TRUE(storage_tree_tool::text_to_folder(text, *folder, error)) << error;
        return folder;
    }
    // Writes the binary form of a text as a registered file.
    void add_file(const std::string& name, const std::string& text) {
        // Writing alone is not enough: read_files finds a file by its registered name. A failed
        // ASSERT here leaves only this helper, and the calling test runs on.
        root.write(name, storage_tree_tool::folder_to_binary(*tree(text)));
        ASSERT_TRUE(FileAddOneFile(root.at(name).c_str())) << name;
    }
    // Builds a location with no client session. The tree is a temporary that dies at the end of
    // the statement, so the location must not keep pointers into it. A refused text gives a null
    // pointer, which the tests compare with nullptr.
    std::unique_ptr<game_location_c> create(const std::string& text, std::uint32_t flags = 0) {
        return std::unique_ptr<game_location_c>(
            game_location_c::create_from_folder(*tree(text), nullptr, "Map01", flags | LOCATION_LOAD_NO_PROGRESS));
    }
    // Wraps atom records in the two folders a map needs. The base keys go in front of "atoms"
    // inside game_location_c, so both arguments must be complete lines of the text form.
    static std::string map_with_atoms(const std::string& atoms, const std::string& base_keys = "") {
        return "game_location_map_c {\n  game_location_c {\n" + base_keys + "    atoms {\n" + atoms +
               "    }\n  }\n}\n";
    }

    // The atom kinds in use while the fixture lives. The record test below meets two of them: a
    // "static" atom has kind 0 and a "box" atom heads the list of kind 4.
    test_kind_scope_c kinds{{0, 4, 13}};
    zvtest::TempFolder root;
};

// ---- files -------------------------------------------------------------------------------------

TEST_F(LocationFileTest, WholeFileWinsOverSplitFiles) {
    add_file("map01.loc", "game_location_map_c {\n  defarena=s:whole\n}\n");
    add_file("map01.map.loc", "game_location_map_c {\n  defarena=s:split\n}\n");
    add_file("map01.base.loc", "game_location_c {\n  version=i:2\n}\n");
    add_file("map01.atoms.loc", "atoms {\n}\n");
    servlib::storage_folder_c folder;
    ASSERT_TRUE(game_location_c::read_files("map01", folder, LOCATION_PARTS_MAP));
    // The four files carry different values on purpose: "whole" can only come from map01.loc. The
    // missing game_location_c shows that the base part was not merged in either.
    EXPECT_STREQ(folder.get_str("defarena").c_str(), "whole");
    EXPECT_EQ(folder.find_item("game_location_c"), nullptr);
}

TEST_F(LocationFileTest, SplitMapReadsRootBaseAndPresentParts) {
    add_file("map02.map.loc", "game_location_map_c {\n  defarena=s:ar1\n}\n");
    // The root names "anything", "x" and "y" are arbitrary. A part gets its place in the result
    // from its file name, so the base becomes "game_location_c" and the ".lus" part becomes
    // "llus".
    add_file("map02.base.loc", "anything {\n  version=i:4\n}\n");
    add_file("map02.atoms.loc", "x {\n  a {\n    tag=s:tree\n  }\n}\n");
    add_file("map02.lus.loc", "y {\n}\n");
    add_file("map02.arena.loc", "game_location_arena_c {\n}\n");  // its row is not asked for
    servlib::storage_folder_c folder;
    ASSERT_TRUE(game_location_c::read_files("map02", folder, LOCATION_PARTS_MAP));
    EXPECT_STREQ(folder.name().c_str(), "game_location_map_c");
    const servlib::storage_folder_c* base = folder.find_folder("game_location_c");
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->get_int("version", 0), 4);
    std::vector<std::string> parts;
    for (std::uint32_t i = 0; i < base->count(); ++i) parts.emplace_back(base->get(i)->name().c_str());
    // The order is part of the check: the base's own keys, then the map part, then "llus" before
    // "atoms", although the atoms file was registered first. The arena file is registered too and
    // must not show up.
    EXPECT_EQ(parts, (std::vector<std::string>{"version", "game_location_map_c", "llus", "atoms"}));
    EXPECT_STREQ(base->find_folder("game_location_map_c")->get_str("defarena").c_str(), "ar1");
    ASSERT_NE(base->find_folder("atoms")->find_folder("a"), nullptr);

    // The logic server's units mask reads only the units part.
    servlib::storage_folder_c units;
    ASSERT_TRUE(game_location_c::read_files("map02", units, LOCATION_PARTS_UNITS));
    // One of the two children is the base's own "version", which leaves room for a single part.
    EXPECT_EQ(units.find_folder("game_location_c")->count(), 2u);
}

TEST_F(LocationFileTest, SplitLocationWithoutBaseFails) {
    add_file("map03.map.loc", "game_location_map_c {\n}\n");
    servlib::storage_folder_c folder;
    // The map part alone does not make a location; the base part is required. A name with no file
    // at all fails in the same way.
    EXPECT_FALSE(game_location_c::read_files("map03", folder, LOCATION_PARTS_MAP));
    EXPECT_FALSE(game_location_c::read_files("nothing", folder, LOCATION_PARTS_MAP));
    add_file("arena1.arena.loc", "game_location_arena_c {\n}\n");
    add_file("arena1.base.loc", "b {\n}\n");
    servlib::storage_folder_c arena;
    // With a base present the arena mask succeeds, and the result takes its root name from the
    // arena part, not from the "b" of the base file.
    EXPECT_TRUE(game_location_c::read_files("arena1", arena, LOCATION_PARTS_ARENA));
    EXPECT_STREQ(arena.name().c_str(), "game_location_arena_c");
    // A name is looked up, never used as a path.
    root.write("sub/map04.loc", storage_tree_tool::folder_to_binary(*tree("game_location_map_c {\n}\n")));
    // The file does exist below the data root, but it was never registered, so only opening it by
    // path could have found it.
    EXPECT_FALSE(game_location_c::read_files("sub/map04", folder, LOCATION_PARTS_MAP));
}

TEST_F(LocationFileTest, DamagedFileIsReported) {
    // Written directly, because add_file would first have to parse the text as a tree.
    // Registration succeeds, as it does not look at the content; the damage shows when the file is
    // read.
    root.write("bad.loc", "not a tree");
    ASSERT_TRUE(FileAddOneFile(root.at("bad.loc").c_str()));
    servlib::storage_folder_c folder;
    EXPECT_FALSE(game_location_c::read_files("bad", folder, LOCATION_PARTS_MAP));
    EXPECT_TRUE(warned_with("Location file is no storage tree: bad.loc"));
}

// ---- factory and base loader ----------------------------------------------------------------------

TEST_F(LocationFileTest, FactoryRefusesUnknownClassesAndNonFolderBase) {
    EXPECT_EQ(create("game_location_cave_c {\n}\n"), nullptr);
    EXPECT_TRUE(warned_with("Unknown location type: game_location_cave_c"));
    // Refusing an unknown class leaves creating_location set, while the failure below, met while
    // loading a known class, ends with it cleared. The two halves must stay in this order for the
    // last check to mean anything.
    EXPECT_TRUE(core->creating_location);

    // The class is known here, but its base is an int item where a folder is required. The warning
    // names the expected and the found item type, and no half-loaded location is returned.
    EXPECT_EQ(create("game_location_map_c {\n  game_location_c=i:3\n}\n"), nullptr);
    EXPECT_TRUE(warned_with("Expected storage: \"fo\". Found \"vint\""));
    EXPECT_FALSE(core->creating_location);
}

TEST_F(LocationFileTest, MapKeysAndBaseKeys) {
    auto location = create(
        "game_location_map_c {\n"
        "  game_location_c {\n"
        "    version=i:7\n    difficulty=i:3\n    flags=i:-1\n    playlist=s:calm\n"
        "    noshadowmask=i:5\n"
        "    loc_bias {\n      land_bias=f:0.25\n      other_bias=f:-1\n    }\n"
        "    water {\n      default {\n        fWaterLevel=f:1000\n      }\n      lake {\n        fWaterLevel=f:990\n      }\n"
        "      junk=i:1\n    }\n"
        "    location_light {\n      DEVIR_LIGHT_MAX=i:4\n      DEVIR_FOG_KEYS=i:5\n      fTime=f:13.5\n"
        "      bUseDefs=i:1\n      fDAY_END=f:17\n    }\n"
        "  }\n"
        "  defarena=s:arena02\n  hero=s:knight\n  heropos=x:0000204100002041\n  heroang=f:0.5\n"
        "}\n");
    ASSERT_NE(location, nullptr);
    auto* map = static_cast<game_location_map_c*>(location.get());
    // The factory was given "Map01"; the location keeps its name in lower case, in the narrow and
    // the wide form alike.
    EXPECT_STREQ(map->name.c_str(), "map01");
    EXPECT_TRUE(map->wide_name == servlib::wstr_c(u"map01"));
    EXPECT_STREQ(map->kind_name.c_str(), "map");
    EXPECT_EQ(map->difficulty, 3);
    // Only the file's bits: bit 5 (arena) is not among them.
    EXPECT_EQ(map->flags, static_cast<std::uint32_t>(LOCATION_FILE_FLAGS));
    // The file says -1, which sets every bit, so what is left is the mask itself. Bit 11 stays
    // although there is no "gamecamera" folder, because the test is still outside the game here.
    EXPECT_EQ(map->flags & LOCATION_ARENA, 0u);
    EXPECT_STREQ(map->playlist.c_str(), "calm");
    EXPECT_EQ(map->shadow_mask, 5);
    EXPECT_EQ(map->biases[0], 0.25f);
    // Index 1 has no key in "loc_bias" and reads as 0, between the stored 0.25 at index 0 and -1
    // at index 3.
    EXPECT_EQ(map->biases[1], 0.0f);
    EXPECT_EQ(map->biases[3], -1.0f);
    EXPECT_EQ(map->water().default_preset().params.fWaterLevel, 1000.0f);
    ASSERT_NE(map->water().find("lake"), nullptr);
    EXPECT_EQ(map->water().find("lake")->params.fWaterLevel, 990.0f);
    // Only "lake" is counted: the default preset is held apart from the named ones, and "junk" is
    // skipped because it is no folder.
    EXPECT_EQ(map->water().preset_count(), 1u);
    // These values are read only because the folder also gives DEVIR_LIGHT_MAX as 4 and
    // DEVIR_FOG_KEYS as 5; with other counts the light keeps its defaults. bUseDefs=1 is what
    // turns use_global_time off.
    EXPECT_EQ(map->light().record.fTime, 13.5f);
    EXPECT_EQ(map->light().hours[4], 17.0f);
    EXPECT_FALSE(map->light().use_global_time);
    EXPECT_STREQ(map->light().name().c_str(), "default");
    EXPECT_STREQ(map->default_arena.c_str(), "arena02");
    EXPECT_STREQ(map->hero_tag.c_str(), "knight");
    // The eight bytes of "heropos" are two little-endian floats: 00 00 20 41 is 0x41200000, which
    // is 10.
    EXPECT_EQ(map->hero_position[0], 10.0f);
    EXPECT_EQ(map->hero_position[1], 10.0f);
    EXPECT_EQ(map->hero_angle, 0.5f);

    // "heropos" of any size but 8 gives (0, 0); without "gamecamera" bit 11
    // goes in game only.
    SetGameUiExists(true);
    auto other = create("game_location_map_c {\n  game_location_c {\n    flags=i:2048\n  }\n"
                        "  heropos=x:000020410000204100000000\n}\n");
    ASSERT_NE(other, nullptr);
    auto* map2 = static_cast<game_location_map_c*>(other.get());
    // The item has 12 bytes and starts with the same two floats of 10. A reader that took just the
    // first eight would give 10 here, so 0 proves that the size is checked.
    EXPECT_EQ(map2->hero_position[0], 0.0f);
    EXPECT_EQ(map2->flags & LOCATION_GAME_CAMERA, 0u);
    auto with_camera = create("game_location_map_c {\n  game_location_c {\n    flags=i:2048\n    gamecamera {\n    }\n  }\n}\n");
    // 2048 is bit 11. An empty "gamecamera" folder is enough to keep it in game; its presence
    // counts, not its content.
    EXPECT_NE(with_camera->flags & LOCATION_GAME_CAMERA, 0u);
}

TEST_F(LocationFileTest, MonorailsAreRead) {
    // One station at (1, 0, 2) and a route naming it twice.
    const std::string rails =
        "    Monorails {\n      Stations {\n        StationsCount=i:1\n        0 {\n          StationName=s:pier\n"
        "          PlatformType=s:raft\n"
        "          WayPoint=x:0000803f00000000000000400000803f000000000000000000000000" "0000803f\n"
        "        }\n      }\n"
        "      Routes {\n        RoutesCount=i:1\n        0 {\n          RouteName=s:ferry\n"
        "          IndexesCount=i:2\n          Indexes=x:0000000000000000\n        }\n      }\n    }\n";
    auto location = create(map_with_atoms("", rails));
    ASSERT_NE(location, nullptr);
    location_monorails_c& network = location->monorails();
    EXPECT_EQ(network.location(), location.get());
    // The route's eight index bytes are two 32-bit zeros, in step with IndexesCount=2, so both
    // stops are station 0, the one called "pier".
    ASSERT_EQ(network.find_station_index("pier"), 0);
    EXPECT_EQ(network.station(0)->way_point.position[2], 2.0f);
    ASSERT_NE(network.route(0), nullptr);
    EXPECT_STREQ(network.route(0)->name().c_str(), "ferry");
    // Station 0 is the first and the last stop of the only route, which makes it a route end.
    EXPECT_TRUE(network.is_route_end(0));
    // "Monorails" that is no folder is passed over.
    auto other = create(map_with_atoms("", "    Monorails=i:3\n"));
    ASSERT_NE(other, nullptr);
    // The load itself still succeeds; the location just has no stations.
    EXPECT_EQ(other->monorails().station_count(), 0);
}

TEST_F(LocationFileTest, OmniLightsAreRead) {
    auto location = create(map_with_atoms(
        "", "    omnilights {\n      a {\n        flags=i:2\n      }\n      b {\n      }\n      c=i:1\n    }\n"));
    ASSERT_NE(location, nullptr);
    // "c" is an int item and is not counted. Of the two folders only "a", with flags 2, is in the
    // animated list; "b" has no "flags" key and reads as 0.
    ASSERT_EQ(location->omni_lights().count(), 2u);
    EXPECT_EQ(location->omni_lights().animated().size(), 1u);
    EXPECT_EQ(location->omni_lights().light(1).flags, 0);
    // Reading a base folder without "omnilights" clears them.
    auto base = tree("game_location_c {\n}\n");
    // load is run a second time on the living location, so a missing key has to empty what the
    // first load filled in, not leave it standing.
    ASSERT_TRUE(location->load(base.get(), *base, LOCATION_LOAD_NO_PROGRESS, nullptr));
    EXPECT_EQ(location->omni_lights().count(), 0u);
}

TEST_F(LocationFileTest, SkyKeysUnlessTheLoadFlagSaysNo) {
    const std::string keys = "    skymesh {\n      key=s:0/none.cms\n    }\n    skyoff=f:2\n";
    auto with_sky = create(map_with_atoms("", keys));
    ASSERT_NE(with_sky, nullptr);
    // The entry is kept although no such mesh file is registered in this test.
    ASSERT_EQ(with_sky->sky().entries().size(), 1u);
    EXPECT_EQ(with_sky->sky().skyoff, 2.0f);
    auto without = create(map_with_atoms("", keys), LOCATION_LOAD_NO_SKY);
    ASSERT_NE(without, nullptr);
    EXPECT_TRUE(without->sky().entries().empty());
    // The load flag covers both keys: without it skyoff would be 2, as above, and with it the
    // default of 1.4 stays.
    EXPECT_EQ(without->sky().skyoff, 1.4f);
}

TEST_F(LocationFileTest, StringTableMustEndInZero) {
    auto good = create(map_with_atoms("", "    astrs=x:61620063646500\n"));
    ASSERT_NE(good, nullptr);
    // Seven bytes with zeros at the third and the last position split into "ab" and "cde".
    ASSERT_EQ(good->strings().size(), 2u);
    EXPECT_STREQ(good->strings()[1].c_str(), "cde");
    // The same bytes without the last zero. The location is refused as a whole, not loaded with a
    // shortened table; a text item in place of the bytes is refused as well.
    EXPECT_EQ(create(map_with_atoms("", "    astrs=x:616200636465\n")), nullptr);
    EXPECT_TRUE(warned_with("Location map01: \"astrs\" is not a table of zero-terminated texts (kind 0, 6 bytes)"));
    EXPECT_EQ(create(map_with_atoms("", "    astrs=s:ab\n")), nullptr);
}

// ---- atom records ---------------------------------------------------------------------------------

TEST_F(LocationFileTest, AtomRecordsLoad) {
    auto location = create(map_with_atoms(
        "      a {\n        tag=s:tree\n        uid=u:4\n        pos=x:00002041000000000000a04000000000\n"
        "        scale=f:2\n        txth=w:tree_hint\n      }\n"
        "      b {\n        tag=s:chest\n        uid=u:4\n        txtm=w:chest_msg\n      }\n"
        "      c {\n        tag=s:rock\n        uid=u:9\n      }\n"
        "      d {\n        tag=s:tree\n        uid=u:4294967295\n      }\n"
        "      e=i:5\n"
        "      f {\n        tag=s:tree\n        uid=u:12\n        eo=i:1\n        ovs {\n          main {\n"
        "            cullcat=i:6\n          }\n        }\n      }\n"));
    ASSERT_NE(location, nullptr);
    EXPECT_TRUE(warned_with("atom tag not found: rock"));
    EXPECT_TRUE(warned_with("Location map01: atom record tree has uid 0xFFFFFFFF; skipped"));
    // The 4 in this message is the position of "e" among the records, counted from 0, and not a
    // uid.
    EXPECT_TRUE(warned_with("Location map01: atom record 4 is no folder (\"vint\")"));
    // Records "a" and "b" share uid 4, and the lookup by uid gives the tree, which has kind 0.
    atom_c* tree = location->find_atom(4);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->kind(), 0u);
    EXPECT_STREQ(tree->name().c_str(), "tree");
    EXPECT_EQ(tree->scale(), 2.0f);
    // "pos" holds the floats 10, 0, 5 and 0, and they end up in the translation row of the matrix,
    // elements 12 to 14.
    EXPECT_EQ(tree->get_matrix()[12], 10.0f);
    EXPECT_EQ(tree->get_matrix()[14], 5.0f);
    ASSERT_TRUE(tree->has_infobox());
    // "txth" and "txtm" hold bare label names, and loading wraps them as <label=...>. The tree has
    // only the hint and the chest only the message; the other text of each stays empty.
    EXPECT_TRUE(tree->get_infobox()->hint == servlib::wstr_c(u"<label=tree_hint>"));
    EXPECT_EQ(tree->get_infobox()->msgbox.length(), 0u);
    // Equal uids both load; the second is found by kind walk, and the editor
    // atom loads outside the game with its override.
    atom_c* chest = location->atom_list_head(4);
    ASSERT_NE(chest, nullptr);
    EXPECT_EQ(chest->uid(), 4u);
    EXPECT_TRUE(chest->get_infobox()->msgbox == servlib::wstr_c(u"<label=chest_msg>"));
    EXPECT_TRUE(chest->get_infobox()->hint.length() == 0);
    atom_c* editor = location->find_atom(12);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->cull_category, 6);
    EXPECT_FALSE(location->find_atom(12)->has_infobox());
    // 13 is one past 12, the highest uid that was loaded. The skipped record with 0xFFFFFFFF must
    // not count, or the next uid would overflow.
    EXPECT_EQ(location->last_uid, 13u);
    location->renumber_atoms(true);
    // Renumbering changes only the later holder of a shared uid: the chest gets 14, one past
    // last_uid, and the tree keeps 4.
    EXPECT_EQ(chest->uid(), 14u);
    EXPECT_EQ(location->find_atom(4), tree);

    SetGameUiExists(true);
    auto in_game = create(map_with_atoms("      f {\n        tag=s:tree\n        uid=u:12\n        eo=i:1\n      }\n"));
    // In game the record marked eo=1 is left out, and the location is still created, with no
    // atoms.
    EXPECT_EQ(in_game->first_atom(), nullptr);
}

// A record whose tag names no definition takes the unit of its map object
// (this location, its uid) with it; units of other objects stay.
TEST_F(LocationFileTest, AnUnknownTagDropsTheUnitOfItsMapObject) {
    clienttest::client_session_c session;
    // Three units differ in one point each: "lost" matches the record with the unknown tag, "far"
    // has the same uid in another location, and "kept" belongs to a record whose tag is known.
    clienttest::add_map_unit(session.registry, "lost", "map01", 9);
    logic_unit_c* same_uid_elsewhere = clienttest::add_map_unit(session.registry, "far", "town", 9);
    logic_unit_c* known_tag = clienttest::add_map_unit(session.registry, "kept", "map01", 4);
    // The factory is called directly because create() passes no session, and without one there
    // would be no registry to drop a unit from.
    std::unique_ptr<game_location_c> location(game_location_c::create_from_folder(
        *tree(map_with_atoms("      a {\n        tag=s:rock\n        uid=u:9\n      }\n"
                             "      b {\n        tag=s:tree\n        uid=u:4\n      }\n")),
        &session, "Map01", LOCATION_LOAD_NO_PROGRESS));
    ASSERT_NE(location, nullptr);
    EXPECT_TRUE(warned_with("atom tag not found: rock"));
    EXPECT_EQ(session.registry.find_for_map_object(servlib::storage_name_t("map01"), 9), nullptr);
    EXPECT_EQ(session.registry.find_for_map_object(servlib::storage_name_t("town"), 9), same_uid_elsewhere);
    EXPECT_EQ(session.registry.find_for_map_object(servlib::storage_name_t("map01"), 4), known_tag);
    EXPECT_EQ(location->find_atom(9), nullptr);
    ASSERT_NE(location->find_atom(4), nullptr);
    // The location was given a pointer to the session, so it is destroyed while the session still
    // exists.
    location.reset();
}

TEST_F(LocationFileTest, UnalignedPawnLeavesTheBoard) {
    servlib::storage_folder_c* main = nullptr;
    auto def = make_definition("pawn1", "pawn", &main);
    // Both records ask for the board with cb=1. Only pawn1's definition says chessboard_aligned is
    // 0, and that clears the flag; pawn2 has no "arena_params" and keeps it, so a missing value
    // counts as aligned.
    auto* params = new servlib::storage_folder_c("arena_params");
    params->add(new servlib::storage_int_c("chessboard_aligned", 0));
    def->add(params);
    core->atoms.insert_owned("pawn1", def.release());
    add_definition("pawn2", "pawn");
    auto location = create(map_with_atoms("      a {\n        tag=s:pawn1\n        uid=u:1\n        cb=i:1\n      }\n"
                                          "      b {\n        tag=s:pawn2\n        uid=u:2\n        cb=i:1\n      }\n"));
    EXPECT_EQ(location->find_atom(1)->flags & ATOM_ON_BOARD, 0u);
    EXPECT_NE(location->find_atom(2)->flags & ATOM_ON_BOARD, 0u);
}

TEST_F(LocationFileTest, NonFolderLevelsChildIsFatal) {
    FatalErrorHooks hooks;
    // The hook throws so that control leaves the fatal error path and returns to the test.
    hooks.unwind = [](const char* text) { throw std::runtime_error(text); };
    SetFatalErrorHooks(hooks);
    EXPECT_THROW(create(map_with_atoms("", "    lelems {\n      a=i:1\n    }\n")), std::runtime_error);
    // The hooks are process-wide, so the defaults go back before the next test. EXPECT_THROW does
    // not end the test when it fails, so this line is reached then too.
    SetFatalErrorHooks(FatalErrorHooks{});
}

// ---- the sample data ----------------------------------------------------------------------------

TEST_F(LocationFileTest, SampleMapLoadsAndMatchesItsText) {
    const std::string base = std::string(ULM_SAMPLE_DIR) + "/sessions/base/";
    std::string text, binary;
    {
        // Opened in binary mode because the comparison below is byte for byte, and line end
        // translation would change the content on some platforms.
        std::ifstream in(base + "locations/sample01.loc.txt", std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
        std::ifstream bin(base + "locations/sample01.loc", std::ios::binary);
        binary.assign(std::istreambuf_iterator<char>(bin), {});
    }
    // A file that cannot be opened reads as an empty string, so this also catches a wrong sample
    // path.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(storage_tree_tool::folder_to_binary(*tree(text)), binary)
        << "sample01.loc is out of date: storage_tree to-binary sample01.loc.txt sample01.loc";

    // The data root moves from the temporary folder to the sample folder for the rest of this
    // test; TearDown resets it.
    FileSetDataRoot(base.c_str());
    ASSERT_TRUE(FileAddOneFile((base + "locations/sample01.loc").c_str()));
    ASSERT_TRUE(FileAddOneFile((base + "atoms/tree.atom").c_str()));
    // The atom file has to be registered before this call for the definition to be found, and the
    // definitions have to be there before the location's records are read.
    core->load_atoms();
    servlib::storage_folder_c folder;
    ASSERT_TRUE(game_location_c::read_files("sample01", folder, LOCATION_PARTS_MAP));
    std::unique_ptr<game_location_c> location(
        game_location_c::create_from_folder(folder, nullptr, "sample01", LOCATION_LOAD_NO_PROGRESS));
    ASSERT_NE(location, nullptr);
    ASSERT_NE(location->find_atom(1), nullptr);
    ASSERT_NE(location->find_atom(2), nullptr);
    EXPECT_EQ(location->find_atom(2)->scale(), 1.25f);
    EXPECT_TRUE(location->find_atom(1)->shape_active());
    EXPECT_EQ(location->water().default_preset().params.fWaterLevel, 1020.0f);
    EXPECT_STREQ(static_cast<game_location_map_c*>(location.get())->default_arena.c_str(), "arena01");
}

// The other sample files written from a text twin are up to date with it.
TEST_F(LocationFileTest, SampleFilesMatchTheirTexts) {
    const std::string base = std::string(ULM_SAMPLE_DIR) + "/sessions/base/";
    // The list is kept by hand: a new sample with a .txt twin is checked only once it is added
    // here.
    for (const char* file : {"locations/map2.loc", "locations/castle01.loc", "units/hero.lu", "units/gate.lu", "units/p1.lu",
                             "units/castle.lu", "units/trader.lu", "units/chest.lu", "units/boatman.lu", "units/sage.lu",
                             "dialogs/greeting.chat",
                             "locations/army01.loc", "locations/army02.loc", "locations/shore01.loc",
                             "units/oakbox.lu", "units/captain.lu"}) {
        SCOPED_TRACE(file);
        std::string text, binary;
        std::ifstream in(base + file + ".txt", std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
        std::ifstream bin(base + file, std::ios::binary);
        binary.assign(std::istreambuf_iterator<char>(bin), {});
        // ASSERT ends the test at the first missing text, while the EXPECT below lets the loop go
        // on, so one run lists all outdated files after it.
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(storage_tree_tool::folder_to_binary(*tree(text)), binary)
            << "out of date: storage_tree to-binary " << file << ".txt " << file;
    }
}

// ---- curloc ------------------------------------------------------------------------------------------

game_location_c* g_switched = nullptr;
// The switcher is a lambda without captures, so it hands its arguments to the test through these
// globals. g_switched does not own the location it returns.
std::string g_switched_name;
std::uint32_t g_switched_flags = 0;

TEST_F(LocationFileTest, CurlocRoundTrip) {
    auto location = create("game_location_map_c {\n}\n");
    set_world_time_of_day(13.5f);
    set_saved_map_view_point(3.0f, 4.0f);
    servlib::storage_folder_c save("save");
    ASSERT_TRUE(location->save_current(save));
    const servlib::storage_folder_c* curloc = save.find_folder("curloc");
    ASSERT_NE(curloc, nullptr);
    EXPECT_STREQ(curloc->get_str("tag").c_str(), "map01");
    EXPECT_EQ(curloc->get_float("time", 0), 13.5f);
    EXPECT_EQ(curloc->get_float("bmx", 0), 3.0f);
    EXPECT_EQ(curloc->get_float("bmy", 0), 4.0f);

    // The saved time and view point are overwritten, so finding 13.5 and (3, 4) again later proves
    // that the loader restored them.
    set_world_time_of_day(2.0f);
    set_saved_map_view_point(0.0f, 0.0f);
    EXPECT_FALSE(game_location_c::load_curloc(*curloc));  // no switch installed
    g_switched = location.get();
    set_location_switcher([](const char* name, std::uint32_t flags) -> game_location_c* {
        g_switched_name = name;
        g_switched_flags = flags;
        return g_switched;
    });
    // find_folder gave a const view into the save, and the loader takes an item it may change, so
    // it gets a copy.
    servlib::storage_folder_c copy(*curloc);
    EXPECT_TRUE(location_curloc_loader(copy, true));
    EXPECT_EQ(g_switched_name, "map01");
    EXPECT_EQ(g_switched_flags, 27u);
    EXPECT_EQ(world_time_of_day(), 13.5f);
    float x = 0, y = 0;
    saved_map_view_point(x, y);
    EXPECT_EQ(x, 3.0f);
    EXPECT_EQ(y, 4.0f);
    // An item with the right name but no folder behind it is refused.
    servlib::storage_int_c not_folder("curloc", 1);
    EXPECT_FALSE(location_curloc_loader(not_folder, true));
    // With the switcher still installed but returning null, the same folder that loaded before
    // must now fail.
    g_switched = nullptr;
    EXPECT_FALSE(location_curloc_loader(copy, true));
}

}  // namespace
