#include <gtest/gtest.h>

#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/world/devir_world.h"

namespace {

class DevirWorldTest : public ::testing::Test {
protected:
    void SetUp() override {
        SceneClassRegistry().DeleteAll();
        new DevirObjectClass_LandObject_c();
    }
    void TearDown() override {
        DevirWorld_c::SetCurrent(nullptr);
        SceneClassRegistry().DeleteAll();
    }
};

TEST_F(DevirWorldTest, EveryTileHoldsItsLandObject) {
    auto* world = new DevirWorld_c(3, 2);
    EXPECT_EQ(world->TilesX(), 3);
    EXPECT_EQ(world->TilesZ(), 2);
    for (std::int32_t z = 0; z < 2; ++z)
        for (std::int32_t x = 0; x < 3; ++x) {
            DevirLandObject_c* land = world->LockTileLandObject(x, z);
            ASSERT_NE(land, nullptr) << x << "," << z;
            EXPECT_EQ(land->tileX, static_cast<std::uint32_t>(x));
            EXPECT_EQ(land->tileZ, static_cast<std::uint32_t>(z));
            EXPECT_EQ(land->textureIndex, 0);
            EXPECT_FLOAT_EQ(land->GetBoundingBox()->min.x, 16.0f * x);
            EXPECT_FLOAT_EQ(land->GetBoundingBox()->max.z, 16.0f * z + 16.0f);
            world->UnlockTileLandObject(land, false);
        }
    EXPECT_EQ(world->LockTileLandObject(3, 0), nullptr);
    EXPECT_EQ(world->LockTileLandObject(-1, 0), nullptr);
    EXPECT_EQ(world->CountLockedTiles(), 0);
    world->ReleaseRef();
}

TEST_F(DevirWorldTest, ModifiedUnlockReplacesOnlyWhileChanged) {
    auto* world = new DevirWorld_c(2, 2);
    for (const std::uint32_t changed : {0u, 1u}) {
        world->changed = changed;
        DevirLandObject_c* land = world->LockTileLandObject(1, 1);
        ASSERT_NE(land, nullptr);
        land->bounds.max.y = 50.0f;  // stands for a change the placement undoes
        world->UnlockTileLandObject(land, true);
        EXPECT_FLOAT_EQ(land->bounds.max.y, changed != 0 ? 0.002f : 50.0f) << changed;
        EXPECT_EQ(world->CountLockedTiles(), 0);
    }
    world->ReleaseRef();
}

TEST_F(DevirWorldTest, TilePoolHoldsAtMost2048Tiles) {
    auto* world = new DevirWorld_c(32, 32);  // 1024 tiles in use
    std::vector<SceneTile_c*> extra;
    for (int i = 0; i < 1024; ++i) extra.push_back(world->NewTile(100 + i, 0, 0));
    for (SceneTile_c* tile : extra) ASSERT_NE(tile, nullptr);
    EXPECT_EQ(world->NewTile(0, 5, 0), nullptr);
    world->DeleteTile(extra.back());
    extra.pop_back();
    SceneTile_c* again = world->NewTile(0, 5, 0);
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(world->NewTile(0, 6, 0), nullptr);
    world->DeleteTile(again);
    for (SceneTile_c* tile : extra) world->DeleteTile(tile);
    world->ReleaseRef();
}

TEST_F(DevirWorldTest, CurrentWorldHoldsAReference) {
    auto* world = new DevirWorld_c(1, 1);
    DevirWorld_c::SetCurrent(world);
    EXPECT_EQ(world->refCount, 2);
    DevirWorld_c::SetCurrent(world);  // the same world twice stays balanced
    EXPECT_EQ(world->refCount, 2);
    EXPECT_EQ(DevirWorld_c::Current(), world);
    EXPECT_EQ(g_currentSceneWorld, world);
    EXPECT_EQ(g_currentEngineWorld, world);
    auto* other = new DevirWorld_c(2, 1);
    DevirWorld_c::SetCurrent(other);
    EXPECT_EQ(world->refCount, 1);
    world->ReleaseRef();
    other->ReleaseRef();  // the current reference keeps it
    EXPECT_EQ(other->refCount, 1);
    DevirWorld_c::SetCurrent(nullptr);
    EXPECT_EQ(g_currentSceneWorld, nullptr);
    EXPECT_EQ(DevirWorld_c::Current(), nullptr);
}

}  // namespace
