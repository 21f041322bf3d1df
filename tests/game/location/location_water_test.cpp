// Water presets: the values a preset starts with and reads, the "water"
// section's folders, the look-ups, and applying the presets to the engine
// water (kinds, tile kinds, flags, height samples).
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/qvt/world/devir_world.h"
#include "engine/qvt/world/water.h"
#include "engine/qvt/world/water_heights.h"
#include "game/location/engine_world.h"
#include "game/location/location_water.h"
#include "tests/game/atoms/atom_fixture.h"

namespace {

using worldtest::test_location_c;

// The result is a bare heap pointer that no test deletes; each folder made here goes into a
// section through add.
servlib::storage_folder_c* preset_folder(const char* name) { return new servlib::storage_folder_c(name); }

// EXPECT rather than ASSERT, so a wrong tint reports every channel that differs, each with its
// index.
void expect_tint(const WaterParams_t& p, std::array<float, 4> tint) {
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(p.vTint[i], tint[static_cast<std::size_t>(i)]) << i;
}

class LocationWaterTest : public worldtest::WorldTest {
protected:
    // The engine world, the class registry and the water state are global and would leak into the
    // next test. The world is given up first, while the registry and the water state are still
    // there.
    void TearDown() override {
        world.reset();
        DevirWorld_c::SetCurrent(nullptr);
        SceneClassRegistry().DeleteAll();
        WaterShutdown();
        WorldTest::TearDown();
    }
    // An engine world of sx x sy tiles, current, and a landscape of the
    // same size whose tiles name the given presets (row by row; null is the
    // empty name).
    void landscape_of(std::int32_t sx, std::int32_t sy, const std::vector<const char*>& presets) {
        // The same clearing as in TearDown, because a test may call this twice, as the apply test
        // does with a 2 x 2 and then a 3 x 2 landscape.
        world.reset();
        DevirWorld_c::SetCurrent(nullptr);
        SceneClassRegistry().DeleteAll();
        new DevirObjectClass_LandObject_c();
        // The world counts its references, so the shared pointer gives its own back with
        // ReleaseRef instead of deleting the object.
        world.reset(new engine_world_c(sx, sy), [](engine_world_c* w) { w->ReleaseRef(); });
        servlib::storage_folder_c f("location_landscape_c");
        f.add(new servlib::storage_int_c("lsizex", sx));
        f.add(new servlib::storage_int_c("lsizey", sy));
        // Each tile has 16 x 16 = 256 heights, so a 2 x 2 landscape stores 1024 floats, or 4096
        // bytes. All are 1000, which leaves the water levels as the only thing that differs
        // between tiles.
        std::vector<float> heights(static_cast<std::size_t>(sx * sy * 256), 1000.0f);
        f.add(new servlib::storage_file_c("ldata", heights.data(), static_cast<std::uint32_t>(heights.size() * 4)));
        for (std::int32_t row = 0; row < sy; ++row)
            for (std::int32_t column = 0; column < sx; ++column) {
                // The list needs at least sx * sy entries, since the index is not checked. In a 3
                // x 2 landscape, column 0 of row 1 is entry 3.
                const char* name = presets[static_cast<std::size_t>(row * sx + column)];
                if (name == nullptr) name = "";
                // The row comes first in the key: column 0 of row 1 is "tile_1$0".
                const std::string key = "tile_" + std::to_string(row) + "$" + std::to_string(column);
                auto* tile = new servlib::storage_folder_c(key.c_str());
                tile->add(new servlib::storage_str_c("water_preset", servlib::str_c(name)));
                f.add(tile);
            }
        location.landscape().serialize(f, 0, -1);
    }

    test_location_c location;
    // A reference into location, so location has to stay declared before it: members are
    // initialised in the order of declaration.
    location_water_c& water = location.water();
    std::shared_ptr<engine_world_c> world;
};

TEST_F(LocationWaterTest, ANewLocationHasOnlyTheDefaultPresetWithItsStartValues) {
    servlib::storage_folder_c empty("water");
    water.load(empty);
    EXPECT_EQ(water.preset_count(), 0u);
    // Index 0 is the default preset, which preset_count leaves out; named presets start at 1. That
    // is why get(1) is null while the count is 0.
    ASSERT_EQ(water.get(0), &water.default_preset());
    EXPECT_EQ(water.get(1), nullptr);
    const WaterParams_t& p = water.default_preset().params;
    EXPECT_FLOAT_EQ(p.fWaterLevel, 1023.5f);
    expect_tint(p, {0.012f, 0.382f, 0.566f, 1.0f});
    EXPECT_STREQ(p.sMapCube, "water_cube_sky.dds");
    // Binding to an array of exactly 256 chars also pins the size of the name buffers: a size
    // change in the struct stops this line from compiling.
    for (const char(&foam)[256] : p.sMapFoam) EXPECT_STREQ(foam, "water_foam01.dds");
    EXPECT_STREQ(p.sMapBump, "");
    // The rest keeps the engine's defaults.
    EXPECT_FLOAT_EQ(p.fDepthScale, 0.5f);
    EXPECT_FLOAT_EQ(p.fFoamWidth[1], 1.75f);
    EXPECT_EQ(p.bRefraction, 1);
    EXPECT_EQ(water.default_preset().engine_index, -1);
}

TEST_F(LocationWaterTest, ReadingStartsFromTheEngineDefaultsAndAbsentKeysReadZero) {
    servlib::storage_folder_c section("water");
    auto* def = preset_folder("default");
    def->add(new servlib::storage_float_c("fWaterLevel", 1000.0f));
    const float dir[3] = {5.0f, 6.0f, 7.0f};
    def->add(new servlib::storage_file_c("vWaterDir", dir, sizeof dir));  // 12 bytes: ignored
    const float dir2[2] = {0.5f, -0.5f};
    def->add(new servlib::storage_file_c("vWaterDir2", dir2, sizeof dir2));
    def->add(new servlib::storage_float_c("vBumpScale", 3.0f));  // not a file item: ignored
    // 300 characters are more than the buffer holds; the name is cut to 255 and the terminator, as
    // the length check below shows.
    def->add(new servlib::storage_str_c("sMapCube", servlib::str_c(std::string(300, 'c').c_str())));
    def->add(new servlib::storage_double_c("fSwashInterim", 2.25));
    def->add(new servlib::storage_str_c("sMapFoam_2", servlib::str_c("shore.dds")));
    def->add(new servlib::storage_float_c("fFoamVSpeed_1", 0.75f));
    section.add(def);
    water.load(section);

    const WaterParams_t& p = water.default_preset().params;
    EXPECT_FLOAT_EQ(p.fWaterLevel, 1000.0f);
    expect_tint(p, {0.0f, 0.0f, 0.0f, 0.0f});
    EXPECT_EQ(p.bRefraction, 0);
    // A new preset has 0.5 here, but a preset read from a folder without the key gets 0. A folder
    // therefore has to hold every plain value that should not be zero.
    EXPECT_FLOAT_EQ(p.fDepthScale, 0.0f);
    EXPECT_FLOAT_EQ(p.vTextureScale[0], 0.0f);
    EXPECT_STREQ(p.sMapFoam[0], "");
    EXPECT_STREQ(p.sMapFoam[2], "shore.dds");
    EXPECT_FLOAT_EQ(p.fFoamVSpeed[1], 0.75f);
    EXPECT_FLOAT_EQ(p.fFoamVSpeed[0], 0.0f);
    EXPECT_DOUBLE_EQ(p.fSwashInterim, 2.25);
    EXPECT_EQ(std::strlen(p.sMapCube), 255u);
    // The pairs keep the engine defaults unless read from 8 bytes.
    EXPECT_FLOAT_EQ(p.vBumpScale[0], 0.2f);
    EXPECT_FLOAT_EQ(p.vBumpScale[1], 0.2f);
    EXPECT_FLOAT_EQ(p.vWaterDir[0], 0.0f);
    EXPECT_FLOAT_EQ(p.vWaterDir[1], 1.0f);
    EXPECT_FLOAT_EQ(p.vWaterDir2[0], 0.5f);
    EXPECT_FLOAT_EQ(p.vWaterDir2[1], -0.5f);

    // "bRefraction" is 1 for any value not 0.
    auto* lake = preset_folder("lake");
    lake->add(new servlib::storage_int_c("bRefraction", 7));
    servlib::storage_folder_c more("water");
    more.add(lake);
    water.load(more);
    EXPECT_EQ(water.find("lake")->params.bRefraction, 1);
}

TEST_F(LocationWaterTest, NamedPresetsTheFirstFolderOfANameAndTheLookUps) {
    servlib::storage_folder_c section("water");
    auto* first = preset_folder("lake");
    first->add(new servlib::storage_float_c("fWaterLevel", 990.0f));
    auto* second = preset_folder("lake");
    second->add(new servlib::storage_float_c("fWaterLevel", 1.0f));
    auto* sea = preset_folder("sea");
    sea->add(new servlib::storage_float_c("fWaterLevel", 980.0f));
    section.add(first);
    section.add(second);
    section.add(new servlib::storage_float_c("fWaterLevel", 5.0f));  // not a folder
    // An empty "default" folder is not the same as a missing one: it sets the level to 0 instead
    // of leaving 1023.5. It also takes no number, so "sea" after it is still preset 2.
    section.add(preset_folder("default"));
    section.add(sea);
    water.load(section);

    // Two, although three folders carry names other than "default": the second "lake" is dropped,
    // and the first keeps its level of 990.
    ASSERT_EQ(water.preset_count(), 2u);
    EXPECT_FLOAT_EQ(water.find("lake")->params.fWaterLevel, 990.0f);
    EXPECT_EQ(water.get(1), water.find("lake"));
    EXPECT_EQ(water.get(2), water.find("sea"));
    EXPECT_EQ(water.get(3), nullptr);
    EXPECT_FLOAT_EQ(water.default_preset().params.fWaterLevel, 0.0f);  // read from its (empty) folder

    // The expected pointers are taken after the load, because the load is what makes the named
    // presets. An unknown name gives the default preset, not null.
    struct lookup_s {
        const char* name;
        const water_preset_c* expected;
    } lookups[] = {
        {nullptr, &water.default_preset()},
        {"nosuch", &water.default_preset()},
        {"Lake", &water.default_preset()},  // exact bytes only
        {"sea", water.get(2)},
    };
    for (const lookup_s& l : lookups) EXPECT_EQ(water.find(l.name), l.expected) << (l.name ? l.name : "null");

    // An empty, reserved or taken name gives null and adds nothing, so the count goes from 2 to 3
    // with "pond" alone.
    EXPECT_EQ(water.add_preset(servlib::str_c("")), nullptr);
    EXPECT_EQ(water.add_preset(servlib::str_c("default")), nullptr);
    EXPECT_EQ(water.add_preset(servlib::str_c("sea")), nullptr);
    water_preset_c* pond = water.add_preset(servlib::str_c("pond"));
    ASSERT_NE(pond, nullptr);
    // A new preset starts from the built-in values, not from the current default preset, whose
    // level is 0 at this point.
    EXPECT_FLOAT_EQ(pond->params.fWaterLevel, 1023.5f);
    EXPECT_EQ(water.preset_count(), 3u);
}

TEST_F(LocationWaterTest, ApplyRegistersEachUsedPresetOnceAndPointsItsTilesAtIt) {
    // The pointer is used again after another add_preset and after apply, so presets must not move
    // in memory when more are added.
    auto* lake = water.add_preset(servlib::str_c("lake"));
    lake->params.fWaterLevel = 990.0f;
    water.add_preset(servlib::str_c("unused"));
    water.default_preset().params.fWaterLevel = 1000.0f;
    // Tiles of a 2 x 2 landscape: (0,0) lake, (1,0) lake, (0,1) none, (1,1) nosuch.
    landscape_of(2, 2, {"lake", "lake", nullptr, "nosuch"});
    // A kind table left from before is replaced.
    WaterAddKind(WaterGetParams());

    // Before each pass the flag is set to the opposite of what is expected, so the right value can
    // only come from apply. The second pass also starts with the kind left by the first and must
    // still end with one.
    for (const bool shown : {false, true}) {
        WaterSetExtraTexture("leftover.dds");
        WaterSetFlag(!shown);
        water.apply(location.landscape(), shown);
        EXPECT_FLOAT_EQ(WaterGetLevel(), 1000.0f);
        ASSERT_EQ(WaterKindCount(), 1);
        EXPECT_FLOAT_EQ(WaterGetKind(0)->fWaterLevel, 990.0f);
        // Both lake tiles share kind 0. The tile without a name and the one with an unknown name
        // get -1, and the default preset, which sets the global level, is no kind of its own.
        EXPECT_EQ(WaterTileKinds(), (std::vector<std::int32_t>{0, 0, -1, -1}));
        EXPECT_EQ(lake->engine_index, -1);
        EXPECT_EQ(water.default_preset().engine_index, -1);
        EXPECT_EQ(WaterGetFlag(), shown);
        // Hiding the water empties the extra texture; showing it leaves the texture that was set
        // before.
        EXPECT_EQ(WaterExtraTexture(), shown ? "leftover.dds" : "");
    }

    // Tile numbers run row by row: a lake at (1, 0) of a 3 x 2 landscape is
    // tile 1, one at (0, 1) tile 3.
    landscape_of(3, 2, {nullptr, "lake", nullptr, "lake", nullptr, nullptr});
    water.apply(location.landscape(), true);
    EXPECT_EQ(WaterTileKinds(), (std::vector<std::int32_t>{-1, 0, -1, 0, -1, -1}));
}

TEST_F(LocationWaterTest, ApplyExportsWaterHeightsOnlyWithTheGridFlag) {
    water.default_preset().params.fWaterLevel = 1000.0f;
    // 990.03125 is 990 + 1/32, which a float holds exactly. Times 16 it ends in one half, so
    // cutting and rounding up give different samples.
    water.add_preset(servlib::str_c("lake"))->params.fWaterLevel = 990.03125f;
    landscape_of(2, 1, {nullptr, "lake"});
    location.flags |= LOCATION_WATER_GRID;
    water.apply(location.landscape(), true);
    const std::vector<std::int16_t>& grid = location.landscape().water_grid();
    // Two tiles side by side give 32 samples in a row and 16 rows. Columns 0 to 15 belong to the
    // default tile and 16 to 31 to the lake.
    ASSERT_EQ(grid.size(), 32u * 16u);
    EXPECT_EQ(grid[0], 16000);
    EXPECT_EQ(grid[16], 15840);   // 990.03125 x 16 = 15840.5, cut to 15840
    EXPECT_EQ(grid[32 * 15 + 31], 15840);
    // Stored as bytes from the lowest sample up: 15840 is 0, 16000 is 255.
    ASSERT_EQ(WaterHeightBytes().size(), grid.size());
    // The offset is in the grid's units, sixteenths of a height unit: 15840 / 16 = 990.
    EXPECT_EQ(WaterHeightOffset(), 15840.0f);
    EXPECT_EQ(WaterHeightBytes()[0], 255);
    EXPECT_EQ(WaterHeightBytes()[16], 0);

    // Applying again without the flag has to drop both copies, the landscape's grid and the
    // engine's height bytes, not just skip writing them.
    location.flags &= ~LOCATION_WATER_GRID;
    water.apply(location.landscape(), true);
    EXPECT_TRUE(location.landscape().water_grid().empty());
    EXPECT_FALSE(WaterHasSurfaceHeights());
}

}  // namespace
