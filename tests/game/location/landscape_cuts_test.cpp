// Landscape triangle cuts (cell codes of levels pieces, hole shapes, the
// emitted lists, the stored CLOD lists), the water masks, the terrain
// normals next to pieces and along ramps, and the ramp correction records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/qvt/world/tile_geometry.h"
#include "engine/qvt/world/water_surface.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/core_hooks.h"
#include "game/location/landscape.h"
#include "game/location/landscape_cuts.h"
#include "game/location/levels_object.h"
#include "tests/engine/qvt/scene/mesh_files_fixture.h"
#include "tests/game/atoms/atom_fixture.h"
#include "tests/game/location/world_fixture.h"

namespace landscape_cuts_test {

// Builds a small landscape in a test world, puts level pieces and round holes on it, and compares
// the landscape's output with values worked out by hand. Triangle tests read the result from the
// landscape's index buffer or from the shared custom index lists, and water masks from a surface
// the fixture installs. Normal tests fill a tile's vertices with a marker, run the correction and
// check each vertex, so a stray write shows up as well as a missing one. The custom lists and the
// installed water surface outlive a single call, so the fixture resets both around every test.
constexpr std::uint32_t kMarker = 0x11223344u;
// A packed normal holds x in bits 16 to 23, y in bits 8 to 15 and z in bits 0 to 7, with 0x7F for
// 0 and 0xFF for 1. This one is (0, 1, 0), straight up.
constexpr std::uint32_t kUp = 0x007FFF7Fu;

// One code per byte with k0 lowest: pack_codes(2, 6, 6, 6) gives 0x06060602. Each code must stay
// below 256 or it spills into the next one.
std::uint32_t pack_codes(std::uint32_t k0, std::uint32_t k1, std::uint32_t k2, std::uint32_t k3) {
    return k0 | (k1 << 8) | (k2 << 16) | (k3 << 24);
}

class LandscapeCutsTest : public scene_test::MeshFilesTest {
protected:
    void SetUp() override {
        MeshFilesTest::SetUp();
        core = worldtest::world_test_begin();
        // The five meshes have the same single triangle. The tests tell them apart by name alone,
        // since cell codes and ramp tables are looked up by mesh name.
        for (const char* name : {"flat.cms", "turn.cms", "diag.cms", "ramp.cms", "none.cms"})
            ASSERT_NO_FATAL_FAILURE(scene_test::WriteCmsMesh(
                root_ + name, "v -1 0 -1\nv 1 0 -1\nv 1 0 1\nvn 0 1 0\nf 1//1 2//1 3//1\n", 5, 9));
        write_text("ramp_correction.txt", ramp_file_text());
        write_text("levtris.txt", "flat.cms=110,110,110,110\n");
        Start();
        SceneClassRegistry().DeleteAll();
        new SceneObjectClass_Mesh_c("lvls");
        core->level_shapes = std::make_unique<std::map<std::string, std::string>>();
        WaterSetSurface(&water);
        // Lists set by an earlier test would otherwise still be found by
        // CustomIBArray_GetTileIndices, and the checks for a null list would fail.
        CustomIBArray_ClearTileIndices(-1, -1);
    }
    void TearDown() override {
        CustomIBArray_ClearTileIndices(-1, -1);
        // The surface is a member of this fixture, so the global pointer to it has to be cleared
        // before the fixture is destroyed.
        WaterSetSurface(nullptr);
        atoms.clear();
        // Destroyed here by hand because the member order would do it too late: definitions is
        // declared after location and so would be freed first, while cutter() gives its atoms
        // plain pointers to those definitions.
        location.reset();
        SceneClassRegistry().DeleteAll();
        worldtest::world_test_end();
        MeshFilesTest::TearDown();
    }
    void write_text(const char* name, const std::string& text) {
        // Binary mode writes the text byte for byte, with no newline translation on Windows.
        std::FILE* f = std::fopen((root_ + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    // Fifteen vectors (0, 0, 1) for "ramp.cms" (id 1).
    static std::string ramp_file_text() {
        std::string text = "ramp.cms {\nuid=1\n";
        // Fifteen vectors fill the whole correction patch, three columns of five. With fewer, the
        // remaining entries would be zero and the ramp test would see zero vectors there.
        for (int k = 0; k < 15; ++k) text += "v=0;0;1\n";
        return text + "}\n";
    }
    // x and y count slots over the whole landscape, eight to a tile, so x = 10 is slot column 2 of
    // tile column 1. The angle is in radians. The corner mask and the ramp number share one word,
    // with the ramp shifted above the mask.
    levels_object_c* piece(const char* mesh, std::int32_t x, std::int32_t y, float angle, std::uint32_t corner,
                           std::uint32_t ramp, float h) {
        levels_object_c* made =
            create_levels_object(mesh, x, y, angle, levels_shape_s{h, corner | (ramp << LEVELS_RAMP_SHIFT)}, location.get());
        // A function that returns a value cannot use ASSERT_NE, so a failed creation is recorded
        // here and the null check below keeps it out of the location.
        EXPECT_NE(made, nullptr) << mesh;
        if (made != nullptr) location->add_scene_object(made);
        return made;
    }
    // A cutter: an atom with a circular hole of radius r at (x, z).
    atom_c* cutter(float x, float z, float r) {
        auto definition = worldtest::make_definition("hole", "static");
        auto* collisions = new servlib::storage_folder_c("collisions");
        char text[32];
        // The hole's radius travels as text in the definition, so 3.0f becomes "3". %g keeps six
        // significant digits, plenty for the radii used here.
        std::snprintf(text, sizeof text, "%g", r);
        collisions->add(new servlib::storage_str_c("hole", servlib::str_c(text)));
        definition->add(collisions);
        atom_create_params_s p;
        p.definition = definition.get();
        p.location = location.get();
        auto* atom = new worldtest::test_atom_c(p, 0);
        // Elements 12 and 14 are the x and z translation. They are set before update_transform and
        // before the atom joins the location, so the hole is already in place when cutters are
        // collected.
        atom->matrix[12] = x;
        atom->matrix[14] = z;
        atom->update_transform(1.0f, 0.0f);
        // The atom was created from a plain pointer to the definition, so the fixture keeps the
        // definition alive. Moving the unique_ptr does not move the folder it points to.
        definitions.push_back(std::move(definition));
        location->add_atom(atom, nullptr);
        return atom;
    }
    std::vector<std::uint16_t> list_of(std::int32_t tile) const {
        const auto list = CustomIBArray_GetTileIndices(tile, 0);
        // 9999 is beyond the 289 vertices of a tile, so a missing list cannot equal an expected
        // one and the failure message shows it plainly.
        return list != nullptr ? *list : std::vector<std::uint16_t>{9999};
    }
    // Everything is zero except the four bytes at offset 8, the packed normal, which hold the
    // marker. A vertex that still has the marker afterwards was not touched by the correction.
    static std::vector<std::uint8_t> vertices() {
        std::vector<std::uint8_t> v(kTileVertexCount * kTileVertexStride);
        for (int k = 0; k < kTileVertexCount; ++k) std::memcpy(&v[k * kTileVertexStride + 8], &kMarker, 4);
        return v;
    }
    // Vertices lie row by row, 17 to a row, so row 1, column 2 is vertex 19. memcpy reads the
    // value without needing the byte buffer to be aligned.
    static std::uint32_t normal_at(const std::vector<std::uint8_t>& v, int row, int column) {
        std::uint32_t n = 0;
        std::memcpy(&n, &v[(row * 17 + column) * kTileVertexStride + 8], 4);
        return n;
    }

    ModuleCore_c* core = nullptr;
    grid_surface_c water;
    std::unique_ptr<worldtest::test_location_c> location = std::make_unique<worldtest::test_location_c>();
    std::vector<std::unique_ptr<servlib::storage_folder_c>> definitions;
    std::vector<std::unique_ptr<atom_c>> atoms;
};

TEST_F(LandscapeCutsTest, ArenaTilesAreCutByHolesAndPieces) {
    location->flags |= LOCATION_ARENA;
    location->landscape().resize(4, 4);
    cutter(8.0f, 8.0f, 3.0f);         // inside tile (0, 0)
    // Tile (2, 0) spans x 32 to 48 and z 0 to 16. Its corners are about 11.3 from the centre (40,
    // 8), well inside the radius of 20.
    cutter(40.0f, 8.0f, 20.0f);       // covers tile (2, 0) whole
    location->landscape().tile(3, 3)->water_preset = servlib::str_c("lake");
    location->landscape().rebuild_triangles();
    ASSERT_EQ(location->landscape().cutters().size(), 2u);

    // A tile no hole reaches keeps the engine's grid; a tile all hole draws
    // the one degenerate triangle.
    EXPECT_EQ(CustomIBArray_GetTileIndices(3 * 4 + 0, 0), nullptr);
    // The degenerate triangle stands for "draw nothing". A null list could not, because null means
    // the engine's full grid is drawn.
    EXPECT_EQ(list_of(2), (std::vector<std::uint16_t>{0, 0, 0}));
    for (int level = 0; level < 4; ++level) EXPECT_NE(CustomIBArray_GetTileIndices(2, level), nullptr) << level;

    // Tile (0, 0): exactly the triangles whose test point lies outside the
    // circle, in cell order; cell (0, 0) first with its two triangles.
    std::vector<std::uint16_t> expected;
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 16; ++i) {
            const auto i00 = static_cast<std::uint16_t>(17 * j + i);
            const float u = static_cast<float>(i) - 8.0f, v = static_cast<float>(j) - 8.0f;
            // The test points are the triangles' centroids, relative to the hole's centre, and 9
            // is the radius squared. In cell j = 9, i = 5 the first point is (-2.67, 1.67),
            // squared length 9.89, so that triangle stays. The second is (-2.33, 1.33), squared
            // length 7.22, so it is cut. One cell can therefore lose just half.
            const auto outside = [](float a, float b) { return a * a + b * b > 9.0f; };
            if (outside(u + 1.0f / 3.0f, v + 2.0f / 3.0f))
                expected.insert(expected.end(), {i00, static_cast<std::uint16_t>(i00 + 17), static_cast<std::uint16_t>(i00 + 18)});
            if (outside(u + 2.0f / 3.0f, v + 1.0f / 3.0f))
                expected.insert(expected.end(), {i00, static_cast<std::uint16_t>(i00 + 18), static_cast<std::uint16_t>(i00 + 1)});
        }
    const std::vector<std::uint16_t> cut = list_of(0);
    EXPECT_EQ(cut, expected);
    ASSERT_GE(cut.size(), 6u);
    // Spelled out as literals so that the order and winding are also checked apart from the loop
    // that built the expected list.
    EXPECT_EQ(std::vector<std::uint16_t>(cut.begin(), cut.begin() + 6), (std::vector<std::uint16_t>{0, 17, 18, 0, 18, 1}));

    // Water masks: one per cutter (centre, radius), then one of half size 8
    // per water tile.
    ASSERT_EQ(water.Masks().size(), 3u);
    EXPECT_FLOAT_EQ(water.Masks()[0].position[0], 8.0f);
    EXPECT_FLOAT_EQ(water.Masks()[0].half_size, 3.0f);
    EXPECT_FLOAT_EQ(water.Masks()[1].position[0], 40.0f);
    EXPECT_FLOAT_EQ(water.Masks()[1].half_size, 20.0f);
    // The water tile is (3, 3), whose centre is 3 * 16 + 8 = 56 on both axes.
    EXPECT_FLOAT_EQ(water.Masks()[2].position[0], 56.0f);
    EXPECT_FLOAT_EQ(water.Masks()[2].position[2], 56.0f);
    EXPECT_FLOAT_EQ(water.Masks()[2].half_size, 8.0f);
    EXPECT_EQ(location->landscape().update_flags & LANDSCAPE_REBUILD_TRIANGLES, 0u);
}

TEST_F(LandscapeCutsTest, PieceCodesTurnWithThePiece) {
    location->flags |= LOCATION_ARENA;
    location->landscape().resize(2, 2);
    // The first code differs from the other three, so its place after the turn shows which way the
    // codes are rotated.
    core->levtris["turn.cms"] = pack_codes(2, 6, 6, 6);
    core->levtris["diag.cms"] = pack_codes(7, 7, 7, 7);
    piece("turn.cms", 8 + 2, 8 + 1, 1.5707964f, 0, 0, 0.0f);  // tile (1, 1), slot (1, 2)
    piece("diag.cms", 0, 0, 0.0f, 0, 0, 0.0f);                  // tile (0, 0), slot (0, 0)
    piece("none.cms", 1, 0, 0.0f, 0, 0, 0.0f);                  // no codes: cells stay 6
    cutter(1000.0f, 1000.0f, 1.0f);                              // reaches no tile
    location_landscape_c& land = location->landscape();
    // compute_tile_triangles is called directly here, not through rebuild_triangles, so the
    // cutters are collected first by hand.
    land.collect_cutters();

    land.compute_tile_triangles(1, 1);
    const auto& m = land.cell_codes();
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 16; ++i) {
            std::uint8_t want = 6;
            // A slot covers two by two cells, so slot (1, 2) owns rows 2 and 3, columns 4 and 5.
            // The quarter turn moves k0 to the far corner (3, 5) and also swaps the diagonal: code
            // 2 becomes 5 and code 6 becomes 7.
            if (j == 3 && i == 5) want = 5;  // M[2r+1][2c+1]: k0 turned once
            else if ((j == 3 || j == 2) && (i == 4 || i == 5)) want = 7;
            EXPECT_EQ(m[j * 16 + i], want) << j << "," << i;
        }
    // Code 5: the first triangle of the other diagonal only.
    const std::vector<std::uint16_t>& turned = land.index_buffer();
    // Vertex 56, so the triangle looked for is 56, 73, 57.
    const std::uint16_t i00 = 17 * 3 + 5;
    bool found = false;
    for (std::size_t k = 0; k + 2 < turned.size(); k += 3)
        if (turned[k] == i00 && turned[k + 1] == i00 + 17 && turned[k + 2] == i00 + 1) found = true;
    EXPECT_TRUE(found);
    // 256 cells give two triangles each, except the code 5 cell, which gives one: 511 triangles or
    // 1533 indices. The code 7 cells change the diagonal but not the count.
    EXPECT_EQ(turned.size(), static_cast<std::size_t>(3 * (2 * 256 - 1)));

    // Code 7 at cell (0, 0): the other diagonal.
    land.compute_tile_triangles(0, 0);
    const std::vector<std::uint16_t>& diag = land.index_buffer();
    ASSERT_GE(diag.size(), 6u);
    // Code 6 would give 0, 17, 18 and 0, 18, 1 here. Code 7 splits the same square along the line
    // from vertex 1 to vertex 17.
    EXPECT_EQ(std::vector<std::uint16_t>(diag.begin(), diag.begin() + 6), (std::vector<std::uint16_t>{0, 17, 1, 1, 17, 18}));

    // Every cell whole: the list is empty. No tile: nothing of it is drawn.
    land.compute_tile_triangles(0, 1);
    EXPECT_TRUE(land.index_buffer().empty());
    // The landscape is two by two, so these lie past the right edge, before the left edge and past
    // the bottom. They must not come back empty, as an empty list stands for a whole tile.
    for (const auto& outside : {std::pair{2, 0}, std::pair{-1, 0}, std::pair{0, 2}}) {
        land.compute_tile_triangles(outside.first, outside.second);
        EXPECT_EQ(land.index_buffer(), (std::vector<std::uint16_t>{0, 0, 0})) << outside.first << "," << outside.second;
    }
    // Level codes from the file: part "110" is code 6.
    core->load_levtris();
    ASSERT_NE(core->find_levtris("flat.cms"), nullptr);
    EXPECT_EQ(*core->find_levtris("flat.cms"), pack_codes(6, 6, 6, 6));
}

TEST_F(LandscapeCutsTest, MapTilesTakeTheirStoredListsChecked) {
    location_landscape_c& land = location->landscape();
    servlib::storage_folder_c record("location_landscape_c");
    record.add(new servlib::storage_int_c("lsizex", 3));
    record.add(new servlib::storage_int_c("lsizey", 1));
    const std::uint16_t good[6] = {0, 17, 18, 0, 18, 1};
    // Valid indices run from 0 to 288, so 289 is the first one out of range. One bad index makes
    // the entire list refused.
    const std::uint16_t bad[3] = {0, 17, 289};
    const std::uint16_t* lists[3] = {good, bad, nullptr};
    // Stored sizes are in bytes, 12 and 6 here, while CustomIBArray_SetTileIndices below takes a
    // count of indices. The third tile gets no CLOD0 entry at all.
    const std::uint32_t sizes[3] = {sizeof good, sizeof bad, 0};
    for (int column = 0; column < 3; ++column) {
        auto* tile = new servlib::storage_folder_c(landscape_tile_key(column, 0).c_str());
        if (lists[column] != nullptr) tile->add(new servlib::storage_file_c("CLOD0", lists[column], sizes[column]));
        record.add(tile);
    }
    land.serialize(record, 0, 0);
    // The key names the row first and then the column, so column 1 of row 0 is "tile_0$1". The
    // number in brackets is the offending index.
    EXPECT_TRUE(worldtest::world_warned_with("landscape \"tile_0$1/CLOD0\" is not whole triangles of indices below 289 (289)"));
    // The rebuild has to remove this old list. If it merely skipped the refused tile, tile 1 would
    // go on drawing these two triangles.
    CustomIBArray_SetTileIndices(1, -1, good, 6);  // a list left from before
    cutter(8.0f, 8.0f, 3.0f);                      // no arena: holes change nothing
    land.rebuild_triangles();
    EXPECT_EQ(list_of(0), std::vector<std::uint16_t>(good, good + 6));
    EXPECT_EQ(CustomIBArray_GetTileIndices(1, 0), nullptr);
    EXPECT_EQ(CustomIBArray_GetTileIndices(2, 0), nullptr);
}

TEST_F(LandscapeCutsTest, NormalsBesidePiecesTurnUp) {
    location->landscape().resize(2, 1);
    piece("flat.cms", 0, 0, 0.0f, 15, 0, 0.0f);   // slot (0, 0): no step, writes nothing
    piece("flat.cms", 1, 0, 0.0f, 15, 0, 1.0f);   // slot (0, 1): raised, a piece to its left
    piece("flat.cms", 7, 3, 0.0f, 15, 0, 1.0f);   // slot (3, 7): reaches into tile (1, 0)
    piece("flat.cms", 3, 5, 0.0f, 15, 0, -1.0f);  // slot (5, 3): lowered, mask 15: all of G set
    std::vector<std::uint8_t> v = vertices();
    location->landscape().correct_tile_normals(0, 0, v.data());
    for (int row = 0; row < 17; ++row)
        for (int column = 0; column < 17; ++column) {
            // Slot (0, 1) spans rows 0 to 2 and columns 2 to 4. Column 2 is shared with the piece
            // on its left and is left alone, so only columns 3 and 4 turn up.
            const bool raised = row <= 2 && (column == 3 || column == 4);
            // Slot (3, 7) has no neighbour, so all nine of its vertices turn up, including column
            // 16 on the tile's edge.
            const bool edge = row >= 6 && row <= 8 && column >= 14 && column <= 16;
            EXPECT_EQ(normal_at(v, row, column), raised || edge ? kUp : kMarker) << row << "," << column;
        }
    // The right tile: the piece of the left tile's slot (3, 7) is in charge
    // of its slot (3, 0) from column -2: only column 0 is inside.
    std::vector<std::uint8_t> right = vertices();
    location->landscape().correct_tile_normals(1, 0, right.data());
    for (int row = 0; row < 17; ++row)
        for (int column = 0; column < 17; ++column) {
            // Column 0 here is the same edge as column 16 of the left tile. Both tiles must write
            // the same normal, or the lighting would show a seam between them.
            const bool reached = column == 0 && row >= 6 && row <= 8;
            EXPECT_EQ(normal_at(right, row, column), reached ? kUp : kMarker) << row << "," << column;
        }
}

TEST_F(LandscapeCutsTest, RampsTakeTheirCorrectionVectors) {
    ramp_corrections_load(*core);
    ASSERT_NE(ramp_corrections(), nullptr);
    location->landscape().resize(1, 1);
    levels_object_c* ramp = piece("ramp.cms", 0, 0, 0.0f, 0, 1, 1.0f);
    std::int32_t d[8];
    const ramp_correction_table_s* table = nullptr;
    // The descriptor is checked on its own first, so a wrong normal below can be traced either to
    // these eight values or to the way they are applied.
    ASSERT_TRUE(location->landscape().ramp_descriptor(*ramp, d, &table));
    EXPECT_EQ(std::vector<std::int32_t>(d, d + 8), (std::vector<std::int32_t>{0, -2, 0, 1, -1, 0, 4, 0}));
    std::vector<std::uint8_t> v = vertices();
    location->landscape().correct_tile_normals(0, 0, v.data());
    // Vector (0, 0, 1) with D4 = -1, D2 = 0 is (1, 0, 0); rows 2 - b, columns
    // a; rows below 0 are skipped.
    for (int row = 0; row < 17; ++row)
        for (int column = 0; column < 17; ++column) {
            // The patch has rows 2 down to -2 and columns 0 to 2. Two of its five rows fall above
            // the tile, so 9 of the 15 vectors are written.
            const bool written = row <= 2 && column <= 2;
            EXPECT_EQ(normal_at(v, row, column), written ? 0x00FF7F7Fu : kMarker) << row << "," << column;
        }
    // A table of one vector (0, 0, 0): the rest stay zero too, and a zero
    // vector is written as (0, 0, 0), never NaN.
    {
        servlib::block_par_c file;
        const std::u16string text = u"ramp.cms {\nuid=1\nv=0;0;0\n}\n";
        file.parse_wide(text.c_str(), static_cast<std::uint32_t>(text.size()), false, false, false, false);
        auto zero = std::make_unique<ramp_corrections_c>();
        zero->load(file, "zero.txt");
        // The earlier records are replaced while the same ramp piece stays in the location, so a
        // table it found in them must not be used again.
        core->ramp_corrections = std::move(zero);
        std::vector<std::uint8_t> z = vertices();
        location->landscape().correct_tile_normals(0, 0, z.data());
        // 0x7F in each byte is the packed zero. Normalising a zero vector would divide by zero, so
        // it has to be passed through as it is.
        for (int row = 0; row < 17; ++row)
            for (int column = 0; column < 17; ++column)
                EXPECT_EQ(normal_at(z, row, column), row <= 2 && column <= 2 ? 0x007F7F7Fu : kMarker) << row << "," << column;
    }
    // One records object loaded again and again: each tile pass takes the
    // table the records hold now (the piece's found table is kept only for
    // the load it came from). Vector n lands at row 2 - n % 5, column n / 5.
    {
        auto owned = std::make_unique<ramp_corrections_c>();
        // The plain pointer stays valid after the move because core then owns the same object.
        // Reloading through it keeps the object's address, so comparing addresses could not reveal
        // that the tables have changed.
        ramp_corrections_c* held = owned.get();
        core->ramp_corrections = std::move(owned);
        struct reload_s {
            const char16_t* text;
            int row, column;  // the vertex of the one (0, 0, 1) vector; -1: nothing written
        };
        // The second text puts the unit vector at n = 1, row 1, column 0. The third has no block
        // for this mesh, so nothing may be written. The fourth has it at n = 5, row 2, column 1,
        // and also changes the mesh's id and places another block before it.
        const reload_s reloads[] = {
            {u"ramp.cms {\nuid=1\nv=0;0;1\n}\n", 2, 0},
            {u"ramp.cms {\nuid=1\nv=0;0;0\nv=0;0;1\n}\n", 1, 0},
            {u"other.cms {\nuid=1\nv=0;0;1\n}\n", -1, -1},
            {u"x {\nuid=2\n}\nramp.cms {\nuid=3\nv=0;0;0\nv=0;0;0\nv=0;0;0\nv=0;0;0\nv=0;0;0\nv=0;0;1\n}\n", 2, 1},
        };
        for (const reload_s& reload : reloads) {
            servlib::block_par_c file;
            const std::u16string text = reload.text;
            file.parse_wide(text.c_str(), static_cast<std::uint32_t>(text.size()), false, false, false, false);
            held->load(file, "again.txt");
            std::vector<std::uint8_t> again = vertices();
            location->landscape().correct_tile_normals(0, 0, again.data());
            for (int row = 0; row < 17; ++row)
                for (int column = 0; column < 17; ++column) {
                    const bool patch = reload.row >= 0 && row <= 2 && column <= 2;
                    // Inside the patch the other eight vertices get the packed zero vector, not
                    // the marker, because entries missing from the text are written as zero.
                    const std::uint32_t expected = !patch ? kMarker
                                                   : row == reload.row && column == reload.column ? 0x00FF7F7Fu
                                                                                                  : 0x007F7F7Fu;
                    EXPECT_EQ(normal_at(again, row, column), expected)
                        << reload.row << "," << reload.column << " at " << row << "," << column;
                }
        }
    }
    // Ramps the table does not know: no step values.
    struct case_s {
        std::uint32_t ramp;
        float angle;
        std::uint32_t mask;
        bool known;
    };
    // The first three cases differ only in the corner mask, which shows that the ramp number and
    // angle do not decide alone. 3.14 and 1.0 are accepted although neither is an exact quarter
    // turn.
    const case_s cases[] = {{8, 3.14f, 3, true}, {8, 3.14f, 4, true}, {8, 3.14f, 1, false}, {3, 0.0f, 0, false},
                            {4, 0.0f, 1, true},  {2, 1.0f, 8, true}};
    for (const case_s& c : cases) {
        levels_object_c* other = piece("ramp.cms", 2, 2, c.angle, c.mask, c.ramp, 1.0f);
        EXPECT_EQ(location->landscape().ramp_descriptor(*other, d, &table), c.known) << c.ramp << " " << c.mask;
    }
}

TEST_F(LandscapeCutsTest, RampRecordsByIdAndVariant) {
    servlib::block_par_c file;
    // Block "a" appears twice under id 5, first with an unreadable second vector and later with a
    // single new one, while "none" has neither an id nor vectors.
    std::u16string text = u"a {\nuid=5\nv=1;2;3\nv=bad\n}\nb {\nuid=5\nv=0;1;0\n}\na {\nuid=5\nv=9;9;9\n}\nnone {\n}\n";
    for (int k = 0; k < 6; ++k) text += u"x" + std::u16string(1, static_cast<char16_t>(u'0' + k)) + u" {\nuid=7\n}\n";
    text += u"x9 {\nuid=7\n}\n";  // the seventh name of id 7
    // A name that id 7 already has is replaced, not added, so the limit of six does not refuse it.
    text += u"x0 {\nuid=7\nv=0;0;0\n}\n";
    file.parse_wide(text.c_str(), static_cast<std::uint32_t>(text.size()), false, false, false, false);
    ramp_corrections_c records;
    records.load(file, "test.txt");
    const ramp_correction_object_c* five = records.object(5);
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(five->variants.at("a"), 0u);
    // Variants are numbered in order of first appearance, and the second "a" block keeps number 0.
    EXPECT_EQ(five->variants.at("b"), 1u);
    const ramp_correction_table_s* a = records.find("a");
    ASSERT_NE(a, nullptr);
    // The vector is stored as given, 9 and not a unit length, so loading does not normalise it.
    EXPECT_FLOAT_EQ(a->v[0][0], 9.0f);  // the third block replaced variant 0
    // The fourth component tells a given vector from a missing one: 1 for an entry read from the
    // text, 0 for the filler after it. That is how x0's explicit zero vector below differs from no
    // vector.
    EXPECT_FLOAT_EQ(a->v[0][3], 1.0f);
    EXPECT_FLOAT_EQ(a->v[1][0], 0.0f);  // fewer vectors: the rest zero
    EXPECT_FLOAT_EQ(a->v[1][3], 0.0f);
    ASSERT_NE(records.object(0), nullptr);  // no "uid": id 0
    // A block without vectors still gets a table, so find returns null only for names that were
    // refused or never read.
    EXPECT_NE(records.find("none"), nullptr);
    const ramp_correction_object_c* seven = records.object(7);
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(seven->variants.size(), 6u);
    EXPECT_EQ(records.find("x9"), nullptr);
    EXPECT_TRUE(worldtest::world_warned_with("test.txt: block x9: ramp 7 already has 6 variants; this one is refused"));
    EXPECT_EQ(records.find("x0")->v[0][3], 1.0f);  // a zero vector stays zero
    EXPECT_EQ(records.find("x0")->v[0][2], 0.0f);
    EXPECT_EQ(records.find("unknown"), nullptr);

    // Without the file there are no records.
    std::filesystem::remove(root_ + "ramp_correction.txt");
    FileRemoveAll();
    ramp_corrections_load(*core);
    // A missing file leaves an empty records object and not a null pointer.
    ASSERT_NE(ramp_corrections(), nullptr);
    EXPECT_EQ(ramp_corrections()->object_count(), 0u);
}

}  // namespace landscape_cuts_test
