// Levels pieces over a real skinned mesh: creation (a missing mesh, the
// ground shape from the core's table by the lower-cased name, none in an
// arena), placement on the landscape (base, bone heights, world matrix,
// the levels animation posing named bones) and the "lelems" record.
#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/world/devir_world.h"
#include "engine/qvt/scene/skeleton.h"
#include "engine/servlib/shape/shape.h"
#include "engine/servlib/storage/storage.h"
#include "game/location/engine_world.h"
#include "game/location/levels_object.h"
#include "game/location/material_params.h"
#include "tests/engine/qvt/scene/mesh_files_fixture.h"
#include "tests/game/atoms/atom_fixture.h"
#include "tests/game/location/landscape_material_fixture.h"
#include "tests/game/location/world_fixture.h"
#include "tools/cms/cms_tool.h"
#include "tools/colmesh/colmesh_tool.h"
#include "engine/qvt/geom/colmesh.h"
#include "game/core/debug_draw.h"

namespace {

// Ten bones: the nine of the 3 x 3 grid by name, and one the grid ignores.
const char* const kLevelsBoneNames[10] = {"00", "01", "02", "10", "11", "12", "20", "21", "22", "3a"};

// Gives each test a location with one landscape tile of known heights, three skinned meshes and a
// collision mesh written to disk. Tests that own their pieces pass them through keep(), and
// TearDown releases them; pieces handed to the location stay out of that list.
class LevelsObjectTest : public scene_test::MeshFilesTest {
protected:
    // The base class goes first, as it provides the folder that the mesh files are written to. The
    // files come next, then Start(), the scene class and the shape table, all before a test can
    // create its first piece.
    void SetUp() override {
        MeshFilesTest::SetUp();
        core = worldtest::world_test_begin();
        // One flat triangle inside a square of 2 x 2 units around the origin.
        const char* const piece = "v -1 0 -1\nv 1 0 -1\nv 1 0 1\nvn 0 1 0\nf 1//1 2//1 3//1\n";
        ASSERT_NO_FATAL_FAILURE(write_levels_mesh("lev.cms", piece));
        // The same piece a unit wider each way, and one more of the first
        // that keeps a material of its own.
        ASSERT_NO_FATAL_FAILURE(
            write_levels_mesh("levwide.cms", "v -1.5 0 -1.5\nv 1.5 0 -1.5\nv 1.5 0 1.5\nvn 0 1 0\nf 1//1 2//1 3//1\n"));
        ASSERT_NO_FATAL_FAILURE(write_levels_mesh("levplain.cms", piece));
        // A collision mesh of two triangles in two parts.
        std::string error;
        // Each part holds a single triangle, which is where the count of 2 in the debug drawing
        // test comes from.
        ASSERT_TRUE(ColMeshToolBuild({{1, "v 0 0 0\nv 1 0 0\nv 1 0 1\nf 1 2 3\n", "floor"},
                                      {2, "v 0 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3\n", "wall"}},
                                     root_ + "levcol.cms", error))
            << error;
        Start();
        SceneClassRegistry().DeleteAll();
        new SceneObjectClass_Mesh_c("lvls");
        // Only lev.cms has an entry, keyed in lower case; the value is text and comes back as the
        // bound radius of the ground shape.
        core->level_shapes = std::make_unique<std::map<std::string, std::string>>();
        (*core->level_shapes)["lev.cms"] = "0.6";
        // Vertex heights 10 + column / 4 + row / 8 over the first tile.
        for (int row = 0; row < 16; ++row)
            for (int column = 0; column < 16; ++column)
                location->landscape().tile(0, 0)->cells[row * 16 + column].height = 10.0f + column / 4.0f + row / 8.0f;
    }
    // Takes things down in the reverse order of their making: the pieces before the location they
    // stand in, the location before the world, and the base class last.
    void TearDown() override {
        for (levels_object_c* piece : pieces) piece->ReleaseRef();
        pieces.clear();
        location.reset();
        SceneClassRegistry().DeleteAll();
        worldtest::world_test_end();
        MeshFilesTest::TearDown();
    }
    // Builds a mesh from OBJ text, renames its ten bones and writes it out. A failed ASSERT only
    // leaves this function, so the callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop there
    // as well.
    void write_levels_mesh(const std::string& name, const char* obj) {
        CmsOptions_t options;
        options.format = 5;
        options.bones = 10;
        MeshFileBody_t body;
        MeshFileMemory_c data;
        std::string error;
        ASSERT_TRUE(CmsBuildFromObj(obj, options, body, data, error)) << error;
        // The names have to be in place before the file is written, since the levels animation
        // finds its bones by them. snprintf cuts a name that is too long and still ends it with a
        // zero.
        for (int i = 0; i < 10; ++i)
            std::snprintf(body.skeleton->bones[i].name, sizeof body.skeleton->bones[i].name, "%s",
                          kLevelsBoneNames[i]);
        ASSERT_TRUE(CmsWriteFile(root_ + name, kMeshFileVersion, body, data));
    }
    // Takes over the reference that creation gave, to be released in TearDown. A null piece is
    // passed through without being stored, so the caller can still assert on it.
    levels_object_c* keep(levels_object_c* piece) {
        if (piece != nullptr) pieces.push_back(piece);
        return piece;
    }

    ModuleCore_c* core = nullptr;
    // Created together with the fixture, before SetUp runs. TearDown resets it by hand, as waiting
    // for the fixture's destructor would let it outlive the world.
    std::unique_ptr<worldtest::test_location_c> location = std::make_unique<worldtest::test_location_c>();
    std::vector<levels_object_c*> pieces;
};

TEST_F(LevelsObjectTest, CreationAndGroundShape) {
    // An unknown mesh yields no piece and a warning, so callers have to be ready for null.
    EXPECT_EQ(create_levels_object("nothere.cms", 0, 0, 0.0f, {}, location.get()), nullptr);
    EXPECT_TRUE(worldtest::world_warned_with("levels mesh nothere.cms not found!"));
    // The table is searched with the lower-cased name.
    levels_object_c* piece = keep(create_levels_object("LEV.cms", 2, 3, 0.0f, {1.0f, 7 | LEVELS_PLACE_PENDING},
                                                       location.get()));
    ASSERT_NE(piece, nullptr);
    ASSERT_NE(piece->ground(), nullptr);
    EXPECT_FLOAT_EQ(piece->ground()->get_bound_radius(), 0.6f);
    EXPECT_EQ(piece->shape().word, 7u) << "the pending bit is cleared";
    // Lower case is used for the table search alone; the piece keeps the name as it was given.
    EXPECT_STREQ(piece->mesh_name().c_str(), "LEV.cms");
    // In an arena: no ground shape.
    location->flags |= LOCATION_ARENA;
    levels_object_c* arena_piece = keep(create_levels_object("lev.cms", 2, 3, 0.0f, {}, location.get()));
    ASSERT_NE(arena_piece, nullptr);
    EXPECT_EQ(arena_piece->ground(), nullptr);
}

TEST_F(LevelsObjectTest, PlacementPosesTheBones) {
    levels_object_c* piece =
        keep(create_levels_object("lev.cms", 2, 3, 1.5708f, {1.0f, 7 | LEVELS_PLACE_PENDING}, location.get()));
    ASSERT_NE(piece, nullptr);
    piece->place();
    float expected[3][3];
    // The expected heights come from the same free function, called with the plain word 7, so the
    // pending bit must have no influence on the placement.
    const float base = levels_place_heights(location->landscape(), 2, 3, 1.5708f, {1.0f, 7}, expected);
    EXPECT_EQ(piece->base_height(), base);
    // Slot (2, 3) has its origin at (5, 7), twice the slot plus one. The ground there is 10 + 1.25
    // + 0.875 = 12.125, which is then quantised.
    EXPECT_EQ(base, levels_quantise(10.0f + 5 / 4.0f + 7 / 8.0f));
    for (int i = 0; i < 9; ++i) EXPECT_EQ(piece->heights()[i / 3][i % 3], expected[i / 3][i % 3]) << i;
    float p[4];
    piece->get_position(p);
    EXPECT_EQ(p[0], 5.0f);
    EXPECT_EQ(p[1], base);
    EXPECT_EQ(p[2], 7.0f);
    EXPECT_EQ(piece->shape().word & LEVELS_PLACE_PENDING, 0u);
    // The ground shape stands at the piece.
    EXPECT_TRUE(piece->contains_point(5.2f, 7.1f));
    // The animation answers each bone from the heights: "CR" at
    // (C - 1, heights[2 - R][C], 1 - R); others rest.
    ASSERT_NE(piece->animation, nullptr);
    EXPECT_STREQ(piece->animation->GetName(), "levels");
    EXPECT_EQ(piece->animation->GetBoneCount(), 10);
    EXPECT_FALSE(piece->animation->Advance(1.0));
    for (std::int32_t bone = 0; bone < 9; ++bone) {
        BoneTransform_t key{};
        piece->animation->GetTransform(&key, bone);
        // The first character is the column, and the second counts rows from the far end. Bone
        // "01" gives c = 0 and r = 1, so it belongs at x = -1 and z = 0 with the height
        // expected[1][0].
        const int c = kLevelsBoneNames[bone][0] - '0', r = '2' - kLevelsBoneNames[bone][1];
        EXPECT_EQ(key.translation[0], static_cast<float>(c - 1)) << bone;
        EXPECT_EQ(key.translation[1], expected[r][c]) << bone;
        EXPECT_EQ(key.translation[2], static_cast<float>(r - 1)) << bone;
        // A posed bone has 0 as its fourth rotation component, where the resting bone checked
        // below has 1.
        EXPECT_EQ(key.rotation[3], 0.0f);
    }
    BoneTransform_t rest{};
    // Bone 9 is "3a", which names no place in the 3 x 3 grid and so keeps its rest pose.
    piece->animation->GetTransform(&rest, 9);
    EXPECT_EQ(rest.rotation[3], 1.0f);
    EXPECT_EQ(rest.translation[1], 0.0f);
    // Placing again keeps the same animation.
    Animation_c* first = piece->animation;
    piece->place();
    EXPECT_EQ(piece->animation, first);
}

TEST_F(LevelsObjectTest, ElementRecords) {
    // A single name, so 0 is the only valid index. The first record has no "nam" and still gets a
    // piece.
    const std::vector<servlib::str_c> names{servlib::str_c("lev.cms")};
    servlib::storage_folder_c good("e");
    good.add(new servlib::storage_int_c("x", 1));
    good.add(new servlib::storage_int_c("y", 2));
    good.add(new servlib::storage_float_c("uch", 0.5f));
    levels_object_c* piece = keep(read_levels_element(names, good, location.get()));
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ(piece->column(), 1);
    EXPECT_EQ(piece->row(), 2);
    EXPECT_EQ(piece->shape().step_height, 0.5f);
    servlib::storage_folder_c past("e");
    // Index 1 equals the number of names, the first value that has to be refused.
    past.add(new servlib::storage_int_c("nam", 1));
    EXPECT_EQ(read_levels_element(names, past, location.get()), nullptr);
    EXPECT_TRUE(worldtest::world_warned_with("levels element \"nam\" 1 lies past the 1 names"));
}

// A texture only to be told apart.
class levels_test_texture_c final : public RenderTextureObject_c {
public:
    void deviceLost(bool) override {}
    void deviceReset() override {}
    void SetTexture(std::int32_t) override {}
};

// At activation a flat piece takes the texture of the tile under its origin
// in one pass, a ramp one pass per tile it covers clipped to the tile; a
// mesh without the constants keeps its parameters.
TEST_F(LevelsObjectTest, ActivationSetsUpTheLandscapeMaterials) {
    // The second tile is needed because slot (10, 1) has its origin at x = 21, beyond the 16 units
    // of the first.
    location->landscape().resize(2, 1);
    new DevirObjectClass_LandObject_c();
    auto* world = new engine_world_c(2, 1);
    // These live on the test's stack while the world and the materials point at them, so the
    // pieces are deactivated and the world is released before the test ends.
    levels_test_texture_c textures[2];
    RenderTextureObject_c* const tile_textures[2] = {&textures[0], &textures[1]};
    ASSERT_NO_FATAL_FAILURE(landtest::give_tile_textures(*world, tile_textures, 2));
    // Origins (5, 7) on tile 0 and (21, 3) on tile 1; the ramp's 3 x 3 units
    // around (15, 3) cross into tile 1.
    levels_object_c* flat = keep(create_levels_object("lev.cms", 2, 3, 0.0f, {}, location.get()));
    levels_object_c* flat_east = keep(create_levels_object("lev.cms", 10, 1, 0.0f, {}, location.get()));
    // The wide mesh reaches 1.5 to each side of x = 15, from 13.5 to 16.5, and so crosses the
    // border at 16.
    levels_object_c* ramp = keep(create_levels_object("levwide.cms", 7, 1, 0.0f, {0.5f, 3u << 8}, location.get()));
    // The same shape as the ramp but on a mesh file of its own, so that the material given to the
    // ramp's instance does not reach it.
    levels_object_c* plain = keep(create_levels_object("levplain.cms", 2, 3, 0.0f, {0.5f, 3u << 8}, location.get()));
    ASSERT_TRUE(flat && flat_east && ramp && plain);
    // Given once for lev.cms: flat_east uses the same mesh file, and the checks below expect the
    // landscape parameters on its instance as well.
    landtest::give_landscape_material(*flat->instance);
    landtest::give_landscape_material(*ramp->instance);
    for (levels_object_c* piece : {flat, flat_east, ramp, plain}) piece->activate();

    struct flat_case_s {
        levels_object_c* piece;
        float column;
        float row;
        RenderTextureObject_c* texture;
    };
    for (const flat_case_s& c : {flat_case_s{flat, 0, 0, &textures[0]}, flat_case_s{flat_east, 1, 0, &textures[1]}}) {
        SCOPED_TRACE(c.column);
        MeshInstance_c& i = *c.piece->instance;
        ASSERT_EQ(i.materialParamCount, 2);
        EXPECT_EQ(i.layerCount, 1);
        // A parameter of another kind turns into null here, which the ASSERT catches before
        // anything is read through it.
        auto* tex0 = dynamic_cast<mat_param_vector4*>(i.materialParams[0]);
        auto* texture = dynamic_cast<mat_param_texmap*>(i.materialParams[1]);
        ASSERT_TRUE(tex0 && texture);
        EXPECT_STREQ(tex0->name(), "vTex0");
        // The scale 1/16 turns world units into tiles, and the last two values are the column and
        // row of the tile under the piece.
        EXPECT_EQ(tex0->value(0), (std::array<float, 4>{1.0f / 16, 1.0f / 16, c.column, c.row}));
        EXPECT_STREQ(texture->name(), "texLandscape");
        EXPECT_EQ(texture->value(0), c.texture);
    }

    MeshInstance_c& r = *ramp->instance;
    // The ramp covers two tiles, hence two passes, and it has two parameters more than a flat
    // piece: the clip rectangle and the alpha test.
    ASSERT_EQ(r.layerCount, 2);
    ASSERT_EQ(r.materialParamCount, 4);
    auto* tex0 = dynamic_cast<mat_param_vector4*>(r.materialParams[0]);
    auto* clip = dynamic_cast<mat_param_vector4*>(r.materialParams[1]);
    auto* texture = dynamic_cast<mat_param_texmap*>(r.materialParams[2]);
    auto* alpha = dynamic_cast<mat_param_alpha_test*>(r.materialParams[3]);
    ASSERT_TRUE(tex0 && clip && texture && alpha);
    EXPECT_EQ(alpha->value(0), 0u);
    std::vector<float> columns;
    for (std::int32_t pass = 0; pass < 2; ++pass) {
        // In a ramp's pass the offsets are negated and stand the other way round from those of a
        // flat piece: the row is third and the column fourth.
        const float column = -tex0->value(pass)[3];
        columns.push_back(column);
        EXPECT_EQ(tex0->value(pass)[2], -0.0f);
        // The clip is the extent of the tile in world units, lowest and highest x and then z: for
        // column 1 it is 16, 32, 0, 16.
        EXPECT_EQ(clip->value(pass), (std::array<float, 4>{16 * column, 16 * column + 16, 0, 16}));
        EXPECT_EQ(texture->value(pass), &textures[static_cast<int>(column)]);
    }
    // The order of the passes is not part of the check, so the columns are sorted first; together
    // they must name each tile exactly once.
    std::sort(columns.begin(), columns.end());
    EXPECT_EQ(columns, (std::vector<float>{0, 1}));

    EXPECT_EQ(plain->instance->materialParamCount, 0);
    EXPECT_EQ(plain->instance->layerCount, 1);

    // Every piece is deactivated while the world and its textures still exist. The current world
    // is then cleared before the reference goes, so that nothing is left pointing at a released
    // world.
    for (levels_object_c* piece : {flat, flat_east, ramp, plain}) piece->deactivate();
    DevirWorld_c::SetCurrent(nullptr);
    world->ReleaseRef();
}

// Counts the debug triangles and keeps the world matrix they were drawn under.
class levels_colmesh_recorder_c final : public debug_draw_port_c {
public:
    void triangle(const float[4], const float[4], const float[4], std::uint32_t) override { ++triangles; }
    void set_world(const debug_matrix_s& world) override { last_world = world; }
    int triangles = 0;
    debug_matrix_s last_world = debug_matrix_s::identity();
};

TEST_F(LevelsObjectTest, CollisionMeshDebugDrawing) {
    levels_colmesh_recorder_c recorder;
    // The port points at a recorder on the stack and is therefore taken away again at the end of
    // the test.
    set_debug_draw_port(&recorder);
    levels_object_c* piece = keep(create_levels_object("lev.cms", 2, 3, 0.0f, {1.0f, 7}, location.get()));
    ASSERT_NE(piece, nullptr);
    piece->place();
    // Without a collision mesh nothing is drawn.
    if (piece->colMesh != nullptr) piece->colMesh->ReleaseRef();
    // The reference was just released, so the pointer has to be cleared before draw_colmesh looks
    // at it.
    piece->colMesh = nullptr;
    piece->draw_colmesh();
    EXPECT_EQ(recorder.triangles, 0);
    piece->colMesh = ColMeshLoad("levcol.cms");
    ASSERT_NE(piece->colMesh, nullptr);
    piece->draw_colmesh();
    EXPECT_EQ(recorder.triangles, 2);
    // The fourth row of the matrix holds the translation, here the origin (5, 7) of slot (2, 3),
    // so the triangles are drawn where the piece stands.
    EXPECT_EQ(recorder.last_world.m[3][0], 5.0f);
    EXPECT_EQ(recorder.last_world.m[3][2], 7.0f);
    set_debug_draw_port(nullptr);
}

}  // namespace

TEST_F(LevelsObjectTest, TheLocationKeepsOnePiecePerSlot) {
    // These pieces do not go through keep(): the location takes over their creation references,
    // and a second release in TearDown would be one too many.
    levels_object_c* first = create_levels_object("lev.cms", 2, 3, 0.0f, {}, location.get());
    levels_object_c* east = create_levels_object("lev.cms", 10, 1, 0.0f, {}, location.get());
    levels_object_c* second = create_levels_object("lev.cms", 2, 3, 0.0f, {}, location.get());
    ASSERT_TRUE(first != nullptr && east != nullptr && second != nullptr);
    first->AddRef();  // the test's own, to see the location let go
    location->add_scene_object(first);
    location->add_scene_object(east);
    // One reference from creation, now the location's, and one from the test. A location that
    // added its own on top would make it 3.
    EXPECT_EQ(first->refCount, 2);
    location->add_scene_object(second);  // the same slot: the first goes
    // The newcomer goes to the end of the list and does not take the place of the piece it
    // replaces, so east is now first.
    EXPECT_EQ(location->levels(), (std::vector<levels_object_c*>{east, second}));
    EXPECT_EQ(first->refCount, 1);
    first->ReleaseRef();

    // Re-placing: only when asked for all, or for a piece waiting for it.
    const float before = second->base_height();
    for (int row = 0; row < 16; ++row)
        for (int column = 0; column < 16; ++column) location->landscape().tile(0, 0)->cells[row * 16 + column].height += 4.0f;
    location->refresh_scene_objects(false);
    // The ground has risen, but the piece is not waiting to be placed, so it keeps its old base.
    EXPECT_EQ(second->base_height(), before);
    location->refresh_scene_objects(true);
    // The ground rose by 4, but the base is quantised, so the check asks for more than 3 and not
    // for an exact value.
    EXPECT_GT(second->base_height(), before + 3.0f);

    EXPECT_TRUE(location->remove_scene_object_at(10, 1));
    // The slot is empty by now, and removing from it reports false and leaves the other piece
    // alone.
    EXPECT_FALSE(location->remove_scene_object_at(10, 1));
    EXPECT_EQ(location->levels(), (std::vector<levels_object_c*>{second}));
    location->remove_all_scene_objects();
    EXPECT_TRUE(location->levels().empty());
}

TEST_F(LevelsObjectTest, AShrinkTakesThePiecesOfTheTilesThatGo) {
    location->landscape().resize(2, 2);
    levels_object_c* kept = create_levels_object("lev.cms", 5, 7, 0.0f, {}, location.get());
    levels_object_c* east = create_levels_object("lev.cms", 21, 3, 0.0f, {}, location.get());
    levels_object_c* south = create_levels_object("lev.cms", 2, 30, 0.0f, {}, location.get());
    ASSERT_TRUE(kept != nullptr && east != nullptr && south != nullptr);
    // Two references each, the location's and the test's, so that a count of 1 later means the
    // location has let go while the piece can still be read.
    for (levels_object_c* piece : {kept, east, south}) {
        piece->AddRef();  // the test's own, to see the location let go
        location->add_scene_object(piece);
        EXPECT_EQ(piece->refCount, 2);
    }
    location->landscape().resize(1, 2);  // column 1 goes
    EXPECT_EQ(location->landscape().tile(1, 0), nullptr);
    // The remaining pieces keep the order in which they were added.
    EXPECT_EQ(location->levels(), (std::vector<levels_object_c*>{kept, south}));
    EXPECT_EQ(east->refCount, 1);
    location->landscape().resize(1, 1);  // row 1 goes
    EXPECT_EQ(location->levels(), (std::vector<levels_object_c*>{kept}));
    EXPECT_EQ(south->refCount, 1);
    // The piece on the tile that stays has come through both shrinks with the location's reference
    // intact.
    EXPECT_EQ(kept->refCount, 2);
    EXPECT_NE(location->landscape().tile(0, 0), nullptr);
    // A tile removed directly takes its piece too.
    location->landscape().remove_tile(0, 0);
    EXPECT_TRUE(location->levels().empty());
    EXPECT_EQ(kept->refCount, 1);
    // At this point the test holds the last reference to all three pieces.
    for (levels_object_c* piece : {kept, east, south}) piece->ReleaseRef();
}
