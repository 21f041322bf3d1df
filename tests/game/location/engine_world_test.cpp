// The current location's engine world: its landscape written into the
// world's height grid, the colliders live, what walks there standing on
// them, and everything given back when the location stops.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/qvt/world/tile_geometry.h"
#include "game/location/landscape.h"

#include "engine/qvt/scene/col_world.h"
#include "engine/qvt/scene/current_world.h"
#include "game/location/engine_world.h"
#include "game/location/game_render_classes.h"
#include "tests/game/atoms/client_fixture.h"

namespace {


constexpr float kToPlusX = -3.14159265358979323846f / 2.0f;

// A slope rising along x and z, in steps the engine's 1/16 units hold
// exactly; the tile at column 1, row 1 carries a hill.
float slope(std::int32_t column, std::int32_t row) {
    float h = 1000.0f + 0.5f * static_cast<float>(column) + 0.25f * static_cast<float>(row);
    if (column >= 20 && column < 28 && row >= 20 && row < 28) h += 3.0f;
    return h;
}

class EngineWorldTest : public clienttest::map_client_test_c {
protected:
    void SetUp() override {
        map_client_test_c::SetUp();
        game_scene_classes_register(*core);
        map->flags |= LOCATION_NO_STREAMING;
        servlib::storage_folder_c record("location_landscape_c");
        record.add(new servlib::storage_int_c("lsizex", 2));
        record.add(new servlib::storage_int_c("lsizey", 2));
        std::vector<float> heights;
        for (std::int32_t ty = 0; ty < 2; ++ty)
            for (std::int32_t tx = 0; tx < 2; ++tx)
                for (std::int32_t r = 0; r < 16; ++r)
                    for (std::int32_t c = 0; c < 16; ++c) heights.push_back(slope(tx * 16 + c, ty * 16 + r));
        record.add(new servlib::storage_file_c("ldata", heights.data(), static_cast<std::uint32_t>(heights.size() * 4)));
        map->landscape().serialize(record, 0, -1);
    }
    void TearDown() override {
        map.reset();
        DevirWorld_c::SetCurrent(nullptr);
        game_scene_classes_unregister();
        map_client_test_c::TearDown();
    }

    // The land colliders' surface under (x, z), straight down from high
    // above; NaN when nothing is hit.
    static float collider_height(float x, float z) {
        auto* world = static_cast<ColWorld_c*>(g_currentColWorld);
        if (world == nullptr) return NAN;
        ColFilter_t filter = ColDefaultFilter();
        filter.classMask = SceneClassRegistry().GetClass("landobject")->GetBit();
        ColHit_t hit;
        if (!world->TraceSegment(Vec4_t{x, 1500.0f, z, 1.0f}, Vec4_t{x, 500.0f, z, 1.0f}, &hit, &filter)) return NAN;
        return hit.contact.point.y;
    }

    worldtest::test_kind_scope_c kinds{1};
};

TEST_F(EngineWorldTest, ActivationWritesTheLandscapeAndMakesItsCollidersCurrent) {
    ASSERT_EQ(map->engine_world(), nullptr);
    map->activate(0);
    engine_world_c* world = map->engine_world();
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(DevirWorld_c::Current(), world);
    EXPECT_EQ(g_currentColWorld, world->CollisionWorld());
    EXPECT_EQ(world->TilesX(), 2);
    EXPECT_EQ(world->TilesZ(), 2);
    // Every sample, in 1/16 units; nothing left dirty.
    for (std::int32_t z = 0; z < 32; ++z)
        for (std::int32_t x = 0; x < 32; ++x)
            ASSERT_EQ(world->HeightRow(z)[x], static_cast<std::int16_t>(slope(x, z) * 16.0f)) << x << "," << z;
    EXPECT_EQ(map->landscape().update_flags & LANDSCAPE_FULL_UPDATE, 0u);
    for (std::int32_t row = 0; row < 2; ++row)
        for (std::int32_t column = 0; column < 2; ++column)
            EXPECT_EQ(map->landscape().tile(column, row)->flags & TILE_DIRTY, 0u);
    // The colliders answer the landscape's own heights: inside tiles, on the
    // seams between them, on the hill.
    struct point_s {
        float x, z;
    };
    for (const point_s p : {point_s{3.5f, 2.25f}, point_s{16.0f, 7.5f}, point_s{15.5f, 15.75f}, point_s{24.0f, 24.0f},
                            point_s{19.5f, 20.5f}, point_s{30.25f, 9.0f}}) {
        EXPECT_NEAR(collider_height(p.x, p.z), map->landscape().height_at(p.x, p.z, false), 1e-3f) << p.x << "," << p.z;
        EXPECT_NEAR(map->ground_height(p.x, p.z, false), map->landscape().height_at(p.x, p.z, false), 1e-3f);
    }
    // A tile written again on its own: its neighbours to the west and north
    // take the new far samples into their bounds too, so their colliders
    // still find the surface that rose between them.
    tile_object_s* east = map->landscape().tile(1, 0);
    for (landscape_cell_s& cell : east->cells) cell.added = 100.0f;
    east->flags |= TILE_DIRTY;
    map->landscape().update();
    EXPECT_EQ(world->HeightRow(3)[16], static_cast<std::int16_t>((slope(16, 3) + 100.0f) * 16.0f));
    EXPECT_EQ(world->HeightRow(3)[15], static_cast<std::int16_t>(slope(15, 3) * 16.0f));
    EXPECT_NEAR(collider_height(15.75f, 3.0f), map->landscape().height_at(15.75f, 3.0f, false), 1e-2f);
    EXPECT_GT(collider_height(15.75f, 3.0f), slope(15, 3) + 70.0f);
    DevirLandObject_c* west = world->LockTileLandObject(0, 0);
    ASSERT_NE(west, nullptr);
    EXPECT_FLOAT_EQ(west->bounds.max.y, slope(16, 15) + 100.0f);
    world->UnlockTileLandObject(west, false);

    map->deactivate();
    EXPECT_EQ(map->engine_world(), nullptr);
    EXPECT_EQ(DevirWorld_c::Current(), nullptr);
    EXPECT_EQ(g_currentColWorld, nullptr);
    EXPECT_EQ(g_currentLandTiles, nullptr);
    // A location made current again gets a world of its own again.
    map->activate(0);
    ASSERT_NE(map->engine_world(), nullptr);
    EXPECT_EQ(map->engine_world()->HeightRow(3)[16], static_cast<std::int16_t>((slope(16, 3) + 100.0f) * 16.0f));
    map->deactivate();
}

// The update that asks for it (a full update, pieces to place again, or the
// lists themselves) rebuilds the tiles' triangle lists; any other leaves
// them, and the asking bits are spent.
TEST_F(EngineWorldTest, UpdatesRebuildTheTriangleListsOnlyWhenAsked) {
    servlib::storage_folder_c record("location_landscape_c");
    record.add(new servlib::storage_int_c("lsizex", 2));
    record.add(new servlib::storage_int_c("lsizey", 2));
    const std::uint16_t stored[6] = {0, 17, 18, 0, 18, 1};
    auto* tile = new servlib::storage_folder_c(landscape_tile_key(0, 0).c_str());
    tile->add(new servlib::storage_file_c("CLOD0", stored, sizeof stored));
    record.add(tile);
    map->landscape().serialize(record, 0, -1);
    map->activate(0);
    const std::vector<std::uint16_t> kept(stored, stored + 6);
    const auto list = [] {
        const std::vector<std::uint16_t>* indices = CustomIBArray_GetTileIndices(0, 0);
        return indices != nullptr ? *indices : std::vector<std::uint16_t>{9999};
    };
    EXPECT_EQ(list(), kept);  // activation's full update
    struct case_s {
        std::uint32_t flags;
        bool rebuilt;
    };
    const std::uint16_t other[3] = {1, 18, 2};
    for (const case_s k : {case_s{0, false}, case_s{LANDSCAPE_APPLY_WATER, false}, case_s{LANDSCAPE_FULL_UPDATE, true},
                           case_s{LANDSCAPE_PLACE_LEVELS, true}, case_s{LANDSCAPE_REBUILD_TRIANGLES, true}}) {
        CustomIBArray_SetTileIndices(0, -1, other, 3);
        map->landscape().update_flags |= k.flags;
        map->landscape().update();
        EXPECT_EQ(list(), k.rebuilt ? kept : std::vector<std::uint16_t>(other, other + 3)) << k.flags;
        EXPECT_EQ(map->landscape().update_flags &
                      (LANDSCAPE_FULL_UPDATE | LANDSCAPE_PLACE_LEVELS | LANDSCAPE_REBUILD_TRIANGLES),
                  0u)
            << k.flags;
    }
    map->deactivate();
}

TEST_F(EngineWorldTest, TheGroundIsTheHighestSurfaceOfTheCollisionWorld) {
    const float x = 5.5f, z = 6.25f;
    const float land = map->landscape().height_at(x, z, false);
    // Not current: the landscape alone.
    EXPECT_FLOAT_EQ(map->ground_height(x, z, false), land);
    map->activate(0);
    // Whatever stands in the collision world above the landscape (here its
    // grid raised by 2 units round the point) is what is stood on; the
    // landscape's own heights stay as they were.
    engine_world_c* world = map->engine_world();
    ASSERT_NE(world, nullptr);
    for (std::int32_t gz = 0; gz < 16; ++gz)
        for (std::int32_t gx = 0; gx < 16; ++gx) world->Heights()[gz * world->HeightsWidth() + gx] += 32;
    world->changed = 1;
    for (std::int32_t row = 0; row < 2; ++row)
        for (std::int32_t column = 0; column < 2; ++column)
            world->UnlockTileLandObject(world->LockTileLandObject(column, row), true);
    world->changed = 0;
    EXPECT_NEAR(map->ground_height(x, z, false), land + 2.0f, 1e-3f);
    EXPECT_FLOAT_EQ(map->landscape().height_at(x, z, false), land);
    // More than 500 units up is out of reach.
    for (std::int32_t gz = 0; gz < 16; ++gz)
        for (std::int32_t gx = 0; gx < 16; ++gx) world->Heights()[gz * world->HeightsWidth() + gx] += 16 * 600;
    world->changed = 1;
    world->UnlockTileLandObject(world->LockTileLandObject(0, 0), true);
    world->changed = 0;
    EXPECT_FLOAT_EQ(map->ground_height(x, z, false), land);
    map->deactivate();
    EXPECT_FLOAT_EQ(map->ground_height(x, z, false), land);
}

TEST_F(EngineWorldTest, AWalkerStandsOnTheLandscapeAsItWalks) {
    map->activate(0);
    // (Not an army's kind: leaving the map looks at those.)
    client_automoved_c* walker = clienttest::add_client<client_automoved_c>(*map, *definition, 1, 1);
    walker->set_position(2.0f, 9.0f);
    EXPECT_NEAR(walker->position[1], slope(2, 9), 1e-3f);
    // Up the slope along x, over the seam between two tiles and onto the
    // hill: at every step the walker's height is the ground's there.
    walker->set_position(2.0f, 22.0f);
    walker->set_angle(kToPlusX, true);
    walker->start_segment(kToPlusX, 24.0f, nullptr, false, false);
    std::vector<float> heights;
    for (int step = 0; step < 60 && walker->distance > 0.0f; ++step) {
        walker->update(0.5f);
        const float x = walker->position[0], z = walker->position[2];
        EXPECT_NEAR(walker->position[1], map->landscape().height_at(x, z, false), 1e-3f) << x << "," << z;
        heights.push_back(walker->position[1]);
    }
    ASSERT_GT(heights.size(), 4u);
    EXPECT_GT(walker->position[0], 20.0f);  // it reached the hill
    EXPECT_GT(heights.back(), heights.front() + 3.0f);
    map->deactivate();
}

}  // namespace
