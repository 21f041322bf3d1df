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
#include "engine/qvt/particles/scenefx/scene_particles.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/atoms/client_hero.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "game/location/game_render_classes.h"
#include "engine/qvt/world/water.h"
#include "game/location/passfield.h"
#include "game/location/passfield_overlay.h"
#include "tests/game/atoms/client_fixture.h"
#include "tests/game/location/height_landscape.h"

namespace {


constexpr float kEngineWorldToPlusX = -3.14159265358979323846f / 2.0f;

// A slope rising along x and z, in steps the engine's 1/16 units hold
// exactly; the tile at column 1, row 1 carries a hill.
float engine_world_slope(std::int32_t column, std::int32_t row) {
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
        worldtest::load_height_landscape(*map, engine_world_slope);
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

    worldtest::test_kind_scope_c kinds{1, 2};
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
            ASSERT_EQ(world->HeightRow(z)[x], static_cast<std::int16_t>(engine_world_slope(x, z) * 16.0f)) << x << "," << z;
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
    EXPECT_EQ(world->HeightRow(3)[16], static_cast<std::int16_t>((engine_world_slope(16, 3) + 100.0f) * 16.0f));
    EXPECT_EQ(world->HeightRow(3)[15], static_cast<std::int16_t>(engine_world_slope(15, 3) * 16.0f));
    EXPECT_NEAR(collider_height(15.75f, 3.0f), map->landscape().height_at(15.75f, 3.0f, false), 1e-2f);
    EXPECT_GT(collider_height(15.75f, 3.0f), engine_world_slope(15, 3) + 70.0f);
    DevirLandObject_c* west = world->LockTileLandObject(0, 0);
    ASSERT_NE(west, nullptr);
    EXPECT_FLOAT_EQ(west->bounds.max.y, engine_world_slope(16, 15) + 100.0f);
    world->UnlockTileLandObject(west, false);

    map->deactivate();
    EXPECT_EQ(map->engine_world(), nullptr);
    EXPECT_EQ(DevirWorld_c::Current(), nullptr);
    EXPECT_EQ(g_currentColWorld, nullptr);
    EXPECT_EQ(g_currentLandTiles, nullptr);
    // A location made current again gets a world of its own again.
    map->activate(0);
    ASSERT_NE(map->engine_world(), nullptr);
    EXPECT_EQ(map->engine_world()->HeightRow(3)[16], static_cast<std::int16_t>((engine_world_slope(16, 3) + 100.0f) * 16.0f));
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
        const auto indices = CustomIBArray_GetTileIndices(0, 0);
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
    EXPECT_NEAR(walker->position[1], engine_world_slope(2, 9), 1e-3f);
    // Up the slope along x, over the seam between two tiles and onto the
    // hill: at every step the walker's height is the ground's there.
    walker->set_position(2.0f, 22.0f);
    walker->set_angle(kEngineWorldToPlusX, true);
    walker->start_segment(kEngineWorldToPlusX, 24.0f, nullptr, false, false);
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

// The landscape's update applies the water presets while its water flag is
// set: the default preset as the base, the named one as the kind of its
// tiles, the forced surface by the location's flag; then the flag is clear.
TEST_F(EngineWorldTest, TheUpdateAppliesTheWaterPresetsWhenAsked) {
    map->water().default_preset().params.fWaterLevel = 1000.0f;
    map->water().add_preset(servlib::str_c("lake"))->params.fWaterLevel = 990.0f;
    map->landscape().tile(1, 1)->water_preset = servlib::str_c("lake");
    map->flags |= LOCATION_SHOW_WATER;
    map->landscape().update_flags |= LANDSCAPE_APPLY_WATER;
    map->activate(0);
    ASSERT_NE(map->engine_world(), nullptr);
    EXPECT_EQ(map->landscape().update_flags & LANDSCAPE_APPLY_WATER, 0u);
    EXPECT_FLOAT_EQ(WaterGetLevel(), 1000.0f);
    ASSERT_EQ(WaterKindCount(), 1);
    EXPECT_FLOAT_EQ(WaterGetKind(0)->fWaterLevel, 990.0f);
    EXPECT_EQ(WaterTileKinds(), (std::vector<std::int32_t>{-1, -1, -1, 0}));
    EXPECT_TRUE(WaterGetFlag());

    // Asked again with the water hidden: the forced surface goes.
    map->flags &= ~LOCATION_SHOW_WATER;
    map->landscape().update_flags |= LANDSCAPE_APPLY_WATER;
    map->landscape().update();
    EXPECT_FALSE(WaterGetFlag());
    EXPECT_EQ(map->landscape().update_flags & LANDSCAPE_APPLY_WATER, 0u);
    // Without the flag the update leaves the water alone.
    WaterSetFlag(true);
    map->landscape().update();
    EXPECT_TRUE(WaterGetFlag());
    WaterShutdown();
}

TEST_F(EngineWorldTest, TheCursorPickFindsTheGround) {
    const auto aim = [this](float x, float y, float z, float dx, float dy, float dz) {
        core->pick_ray = core_ray_s{{x, y, z, 1.0f}, {dx, dy, dz, 0.0f}};
    };
    aim(10.5f, 1100.0f, 12.25f, 0.0f, -1.0f, 0.0f);
    map->update_pick();  // not current: nothing to pick
    EXPECT_EQ(map->flags & LOCATION_PICK_HIT, 0u);
    map->activate(0);
    map->update_pick();
    EXPECT_NE(map->flags & LOCATION_PICK_HIT, 0u);
    EXPECT_EQ(map->picked_atom(), nullptr);
    EXPECT_NEAR(map->pick_point()[1], map->landscape().height_at(10.5f, 12.25f, false), 1e-3f);
    EXPECT_FLOAT_EQ(map->pick_point()[0], 10.5f);
    // Slanting down onto the hill.
    aim(24.0f, 1040.0f, 2.0f, 0.0f, -0.6f, 0.8f);
    map->update_pick();
    EXPECT_NE(map->flags & LOCATION_PICK_HIT, 0u);
    EXPECT_NEAR(map->pick_point()[1], map->landscape().height_at(map->pick_point()[0], map->pick_point()[2], false),
                1e-2f);
    // Looking up, or from too far away: nothing, the last point kept.
    const float kept = map->pick_point()[1];
    aim(10.5f, 1100.0f, 12.25f, 0.0f, 1.0f, 0.0f);
    map->update_pick();
    EXPECT_EQ(map->flags & LOCATION_PICK_HIT, 0u);
    aim(10.5f, 1200.0f, 12.25f, 0.0f, -1.0f, 0.0f);
    map->update_pick();
    EXPECT_EQ(map->flags & LOCATION_PICK_HIT, 0u);
    EXPECT_FLOAT_EQ(map->pick_point()[1], kept);
    // The frame step picks too.
    aim(10.5f, 1100.0f, 12.25f, 0.0f, -1.0f, 0.0f);
    map->takt(true, true);
    EXPECT_NE(map->flags & LOCATION_PICK_HIT, 0u);
    map->deactivate();
}

// An atom that counts its collision-shape drawings.
class drawing_atom_c final : public worldtest::test_atom_c {
public:
    using test_atom_c::test_atom_c;
    void draw_debug() override { ++drawn; }
    int drawn = 0;
};

TEST_F(EngineWorldTest, TheViewStepFollowsTheDisplayBitAndDrawsWhatWasDrawn) {
    SetGameUiExists(true);
    map->activate(0);
    engine_world_c* world = map->engine_world();
    ASSERT_NE(world, nullptr);
    // A hero standing at (5, 5) with a footprint of radius 0.4.
    auto* hero = clienttest::add_client<client_hero_c>(*map, *definition, ATOM_KIND_HERO, 7);
    hero->set_position3(5.0f, 5.0f, 0.0f);
    core->hero_atom = hero->atom;
    passfield_c* field = map->landscape().passfield();
    ASSERT_NE(field, nullptr);
    field->cell(9, 9)->flags |= PASSCELL_OBSTACLE;

    // The view centre stamps the explored bytes.
    EXPECT_EQ(field->explored_at(20, 20), 255);
    const float eye[3] = {20.0f, 1040.0f, 20.0f};
    map->update_view_center(eye);
    EXPECT_EQ(field->explored_at(20, 20), 0);
    EXPECT_FALSE(map->landscape().passfield_shown());

    // The display bit shows the overlays, one a tile, and marks where the
    // hero would be blocked.
    core->passfield_display_word = 0x1234;
    core->flags |= CORE_PASSFIELD_DISPLAY;
    map->update_view_center(eye);
    ASSERT_TRUE(map->landscape().passfield_shown());
    EXPECT_EQ(map->landscape().passfield_objects().size(), 4u);
    for (passfield_object_c* overlay : map->landscape().passfield_objects())
        EXPECT_EQ(overlay->placement != nullptr, true);
    EXPECT_NE(map->flags & LOCATION_PASS_DISPLAY, 0u);
    EXPECT_EQ(core->passfield_display_word, 0u);
    EXPECT_NE(field->cell(9, 9)->flags & PASSCELL_VIEW_BLOCKED, 0u);
    EXPECT_EQ(field->cell(20, 20)->flags & PASSCELL_VIEW_BLOCKED, 0u);
    // Further frames keep the one display.
    map->update_view_center(eye);
    EXPECT_EQ(map->landscape().passfield_show_count(), 1);
    // The bit gone: the overlays leave the world, the word comes back.
    core->flags &= ~CORE_PASSFIELD_DISPLAY;
    map->update_view_center(eye);
    EXPECT_FALSE(map->landscape().passfield_shown());
    EXPECT_EQ(map->flags & LOCATION_PASS_DISPLAY, 0u);
    EXPECT_EQ(core->passfield_display_word, 0x1234u);

    // Shown twice and hidden once it stays; the second hide takes it.
    ASSERT_TRUE(map->landscape().show_passfield());
    ASSERT_TRUE(map->landscape().show_passfield());
    map->landscape().hide_passfield();
    EXPECT_TRUE(map->landscape().passfield_shown());
    map->landscape().hide_passfield();
    EXPECT_FALSE(map->landscape().passfield_shown());
    // A display left on when the location stops goes with its world.
    ASSERT_TRUE(map->landscape().show_passfield());
    map->deactivate();
    EXPECT_EQ(map->engine_world(), nullptr);
    map->landscape().hide_passfield();
    EXPECT_FALSE(map->landscape().passfield_shown());
    EXPECT_FALSE(map->landscape().show_passfield());  // no world: nothing to show in

    // Only what was drawn this frame draws its collision shapes.
    atom_create_params_s p;
    p.location = map.get();
    p.uid = 30;
    p.definition = definition.get();
    auto* drawn = new drawing_atom_c(p, 1);
    p.uid = 31;
    auto* hidden = new drawing_atom_c(p, 1);
    map->add_atom(drawn, nullptr);
    map->add_atom(hidden, nullptr);
    drawn->flags |= ATOM_DRAWN;
    map->update_view_center(nullptr);
    EXPECT_EQ(drawn->drawn, 1);
    EXPECT_EQ(hidden->drawn, 0);
    core->hero_atom = nullptr;
    SetGameUiExists(false);
}

TEST_F(EngineWorldTest, TheLandingMarkerIsTheConfiguredEffectInTheWorld) {
    Effect_t landing;
    ParticleFreeRecords();
    ParticleInsertRecord("landing.ptc", &landing, Vec4_t{-1, 0, -1, 0}, Vec4_t{1, 1, 1, 0});
    SceneParticlePoolCreate();
    const float at[3] = {12.0f, 1006.0f, 9.0f};
    // Not current: no world to show it in.
    map->show_landing_marker(at);
    EXPECT_EQ(map->landing_marker(), nullptr);
    map->activate(0);
    // No configured effect, or one that is not loaded: nothing.
    map->show_landing_marker(at);
    EXPECT_EQ(map->landing_marker(), nullptr);
    servlib::block_par_c* pointers = game_config().config_table().add_block(u"pointers");
    pointers->set_par(u"landing", u"missing.ptc");
    map->show_landing_marker(at);
    EXPECT_EQ(map->landing_marker(), nullptr);
    pointers->set_par(u"landing", u"landing.ptc");
    const std::int32_t used = SceneParticlePoolUsed();
    map->show_landing_marker(at);
    const auto* marker = static_cast<const SceneParticleSystem_c*>(map->landing_marker());
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(SceneParticlePoolUsed(), used + 1);
    EXPECT_NE(marker->placement, nullptr);  // in the world
    EXPECT_FLOAT_EQ(marker->world._41, 12.0f);
    EXPECT_FLOAT_EQ(marker->world._43, 9.0f);
    // Shown again: the same marker, moved.
    const float there[3] = {20.0f, 1008.0f, 4.0f};
    map->show_landing_marker(there);
    EXPECT_EQ(map->landing_marker(), marker);
    EXPECT_EQ(SceneParticlePoolUsed(), used + 1);
    EXPECT_FLOAT_EQ(marker->world._41, 20.0f);
    // Dropped: out of the world and back to the pool; leaving drops it too.
    map->drop_pending_object();
    EXPECT_EQ(map->landing_marker(), nullptr);
    EXPECT_EQ(SceneParticlePoolUsed(), used);
    map->show_landing_marker(at);
    ASSERT_NE(map->landing_marker(), nullptr);
    map->deactivate();
    EXPECT_EQ(map->landing_marker(), nullptr);
    EXPECT_EQ(SceneParticlePoolUsed(), used);
    game_config().config_table().clear();
    ModuleConfig_c::Destroy();
    ParticleEffect_DestroyAll();
    SceneParticlePoolDestroy();
    ParticleFreeRecords();
}

TEST_F(EngineWorldTest, AnEmptyLandscapeStandsOnNothing) {
    // A location without tiles (as an arena is made) still becomes current;
    // its ground is the landscape's default, and the engine world's one tile
    // stands just below it (unwritten samples hold 1023.9375), where a pick
    // from above lands.
    map->landscape().resize(0, 0);
    map->activate(0);
    ASSERT_NE(map->engine_world(), nullptr);
    EXPECT_EQ(map->engine_world()->TilesX(), 1);  // a tile world holds one tile at least
    EXPECT_FLOAT_EQ(map->ground_height(3.0f, 4.0f, false), LANDSCAPE_DEFAULT_HEIGHT);
    core->pick_ray = core_ray_s{{3.0f, 1100.0f, 4.0f, 1.0f}, {0.0f, -1.0f, 0.0f, 0.0f}};
    map->update_pick();
    EXPECT_NE(map->flags & LOCATION_PICK_HIT, 0u);
    map->deactivate();
    EXPECT_EQ(DevirWorld_c::Current(), nullptr);
}

TEST_F(EngineWorldTest, WrittenTilesTakeOnlyTheObjectsNotKeptOutOfTheWorld) {
    map->activate(0);
    engine_world_c* world = map->engine_world();
    ASSERT_NE(world, nullptr);
    ASSERT_TRUE(map->landscape().show_passfield());  // the landscape's own overlays
    const auto count = [world](const char* name) {
        int n = 0;
        for (SceneLink_t* l = world->ClassListHead(SceneClassRegistry().GetClass(name)->GetIndex()); l != nullptr;
             l = l->next)
            ++n;
        return n;
    };
    const int land = count("landobject");
    const int overlays = count("pfo");
    ASSERT_EQ(land, 4);
    ASSERT_EQ(overlays, 4);
    // An object of one build only (its kept flag clear); the test holds a
    // reference of its own to watch it go.
    auto* scratch = new passfield_object_c(1, 1, &map->landscape());
    scratch->objectFlags |= ENGINE_OBJECT_NOT_KEPT;
    scratch->AddRef();
    world->AddObject(scratch);
    ASSERT_EQ(count("pfo"), overlays + 1);

    // An update that writes no tile keeps it.
    map->landscape().update();
    EXPECT_EQ(count("pfo"), overlays + 1);
    // A written tile: it goes; the land objects and the overlays stay.
    map->landscape().tile(0, 1)->flags |= TILE_DIRTY;
    map->landscape().update();
    EXPECT_EQ(count("pfo"), overlays);
    EXPECT_EQ(count("landobject"), land);
    EXPECT_NE(scratch->objectFlags & SceneFlag_Disabled, 0u);
    EXPECT_EQ(scratch->refCount, 1);
    for (passfield_object_c* overlay : map->landscape().passfield_objects())
        EXPECT_EQ(overlay->objectFlags & SceneFlag_Disabled, 0u);
    scratch->ReleaseRef();
    // Nothing left to take: a second pass takes nothing.
    EXPECT_EQ(world->remove_unused_objects(), 0);
    map->deactivate();
}

TEST_F(EngineWorldTest, TwoMapsTakeTurnsBeingCurrent) {
    std::unique_ptr<game_location_map_c> cave = clienttest::make_map();
    cave->name = "cave";
    cave->flags |= LOCATION_NO_STREAMING;
    cave->landscape().resize(3, 1);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        map->activate(0);
        engine_world_c* first = map->engine_world();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(DevirWorld_c::Current(), first);
        map->takt(true, true);
        map->takt(false, false);
        EXPECT_EQ(first->HeightRow(3)[16], static_cast<std::int16_t>(engine_world_slope(16, 3) * 16.0f));
        // The switch: the map stops, the cave starts with a world of its size.
        map->deactivate();
        EXPECT_EQ(map->engine_world(), nullptr);
        EXPECT_EQ(DevirWorld_c::Current(), nullptr);
        cave->activate(0);
        engine_world_c* second = cave->engine_world();
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(DevirWorld_c::Current(), second);
        EXPECT_EQ(g_currentColWorld, second->CollisionWorld());
        EXPECT_EQ(second->TilesX(), 3);
        EXPECT_EQ(second->TilesZ(), 1);
        cave->takt(true, true);
        EXPECT_NEAR(cave->ground_height(20.0f, 4.0f, false), 1024.0f, 1e-3f);
        cave->deactivate();
        EXPECT_EQ(DevirWorld_c::Current(), nullptr);
        EXPECT_EQ(g_currentColWorld, nullptr);
    }
    // Back on the map: its own ground again.
    map->activate(0);
    EXPECT_NEAR(map->ground_height(19.5f, 20.5f, false), map->landscape().height_at(19.5f, 20.5f, false), 1e-3f);
    map->deactivate();
}

}  // namespace
