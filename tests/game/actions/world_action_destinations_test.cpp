// The destinations the logic actions ask of the world through its port, over
// a real passability field: the path of a walker to the hero, a boat's
// water point near an object, the point where the hero touches an object on
// a layer, the point next to a box, character, army or castle, the size of
// an atom, and the target and arrival scenario a sent mover keeps.
#include "game/actions/world_action_port.h"

#include "game/actions/actions_install.h"
#include "game/atoms/client_hero.h"
#include "game/location/passfield.h"

#include "tests/engine/zv/log_capture.h"
#include "tests/game/atoms/client_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

class destinations_session_c final : public session_port_c {
public:
    lu_storage_c* units() override { return &registry; }
    game_location_c* current_location() const override { return current; }
    game_location_c* find_location(const char* name) const override {
        return current != nullptr && name != nullptr && current->name == name ? current : nullptr;
    }
    lu_storage_c registry;
    game_location_c* current = nullptr;
};

// The map: two tiles a side (32 x 32 cells), a river of water in columns
// 16..23.
class WorldDestinationsTest : public clienttest::map_client_test_c {
protected:
    void SetUp() override {
        map_client_test_c::SetUp();
        auto* session_in = new destinations_session_c();
        core->session.reset(session_in);
        session_in->current = map.get();
        map->flags |= LOCATION_NO_STREAMING;
        map->landscape().resize(2, 2);
        field = map->landscape().passfield();
        ASSERT_NE(field, nullptr);
        for (std::int32_t z = 0; z < 32; ++z)
            for (std::int32_t x = 16; x < 24; ++x) field->cell(x, z)->flags |= PASSCELL_WATER;
        actions_install();
    }
    void TearDown() override {
        set_action_world_port(nullptr);
        map_client_test_c::TearDown();
    }
    template <class C>
    C* add(std::uint32_t kind, std::uint32_t uid, float x, float z) {
        C* c = clienttest::add_client<C>(*map, *definition, kind, uid);
        c->set_position3(x, z, 0.0f);
        return c;
    }
    static float plane_distance(const float (&a)[3], const client_c& b) {
        return std::hypot(a[0] - b.position[0], a[2] - b.position[2]);
    }

    passfield_c* field = nullptr;
};

TEST_F(WorldDestinationsTest, APathFromAWalkerToTheHero) {
    action_world_port_c& world = action_world_port();
    auto* walker = add<client_automoved_c>(3, 1, 3.5f, 10.5f);
    std::vector<float> points;
    EXPECT_FALSE(world.find_path_to_hero(*walker, points)) << "no hero";
    add<client_hero_c>(2, 2, 12.5f, 4.5f);
    ASSERT_TRUE(world.find_path_to_hero(*walker, points));
    ASSERT_GE(points.size(), 4u);
    EXPECT_EQ(points.size() % 2, 0u);
    EXPECT_NEAR(points[0], 3.5f, 0.5f);
    EXPECT_NEAR(points[1], 10.5f, 0.5f);
    EXPECT_NEAR(points[points.size() - 2], 12.5f, 0.5f);
    EXPECT_NEAR(points.back(), 4.5f, 0.5f);
}

TEST_F(WorldDestinationsTest, ABoatsWaterPointNearAnObject) {
    action_world_port_c& world = action_world_port();
    auto* hero = add<client_hero_c>(2, 1, 20.5f, 10.5f);
    auto* boat = add<client_boat_c>(15, 2, 20.5f, 10.5f);
    boat->atom->flags |= COLSHAPE_ON_WATER;
    auto* keeper = add<client_automoved_c>(3, 3, 13.5f, 10.5f);
    float point[3] = {};
    EXPECT_FALSE(world.find_landing_point(*keeper, 3.0f, point)) << "the hero is not aboard";
    boat->embark(hero);
    ASSERT_TRUE(world.find_landing_point(*keeper, 3.5f, point));
    const passfield_cell_s* cell =
        field->cell(static_cast<std::int32_t>(std::floor(point[0] + 0.5f)), static_cast<std::int32_t>(std::floor(point[2] + 0.5f)));
    ASSERT_NE(cell, nullptr);
    EXPECT_NE(cell->flags & PASSCELL_WATER, 0u) << point[0] << " " << point[2];
    EXPECT_LE(plane_distance(point, *keeper), 3.5f + 0.75f);
    EXPECT_FALSE(world.find_landing_point(*keeper, 1.0f, point)) << "no water within reach";
}

TEST_F(WorldDestinationsTest, WhereTheHeroTouchesAnObjectOnALayer) {
    action_world_port_c& world = action_world_port();
    // On a cell centre: the cells next to it touch it on layer 0 and are
    // clear of its ground shape.
    auto* target = add<client_automoved_c>(6, 2, 10.0f, 5.0f);
    float point[3] = {};
    EXPECT_FALSE(world.find_approach_point(*target, 0, point)) << "no hero";
    add<client_hero_c>(2, 1, 3.0f, 5.0f);
    ASSERT_TRUE(world.find_approach_point(*target, 0, point));
    // Both layer-0 shapes have radius 0.6: the hero stands touching.
    EXPECT_LE(plane_distance(point, *target), 1.2f + 0.01f) << point[0] << " " << point[2];
    EXPECT_FALSE(world.find_approach_point(*target, -1, point));
    EXPECT_FALSE(world.find_approach_point(*target, 8, point));
    EXPECT_FALSE(world.find_approach_point(*target, 3, point)) << "no shape on that layer";
}

TEST_F(WorldDestinationsTest, ThePointNextToAnObjectByItsKind) {
    action_world_port_c& world = action_world_port();
    auto* mover = add<client_automoved_c>(3, 1, 4.5f, 4.5f);
    struct Case {
        std::uint32_t kind;
        bool answered;
    };
    std::uint32_t uid = 10;
    for (const Case& c : {Case{4, true}, Case{6, true}, Case{3, true}, Case{5, true}, Case{0, false}, Case{15, false}}) {
        auto* target = add<client_automoved_c>(c.kind, ++uid, 10.5f, 12.5f);
        float point[3] = {-1.0f, -1.0f, -1.0f};
        EXPECT_EQ(world.approach_point(*target, *mover, point), c.answered) << c.kind;
        if (c.answered) {
        EXPECT_GT(plane_distance(point, *target), 0.5f) << c.kind << ": beside, not on, the object";
        EXPECT_LT(plane_distance(point, *target), 4.0f) << c.kind;
        if (c.kind == 5) {
            // Out along the line toward the mover, just clear of the castle.
            const float dx = point[0] - target->position[0];
            const float dz = point[2] - target->position[2];
            const float cross = dx * (mover->position[2] - target->position[2]) -
                                dz * (mover->position[0] - target->position[0]);
            EXPECT_NEAR(cross, 0.0f, 1e-3f);
            EXPECT_FALSE(target->atom->overlaps(*mover->atom, dx, dz, nullptr));
            const float back = 1.0f - 0.25f / std::hypot(dx, dz);
            EXPECT_TRUE(target->atom->overlaps(*mover->atom, dx * back, dz * back, nullptr));
        }
        }
        // Taken out of the way for the next kind.
        target->atom->unregister();
        target->atom->flags &= ~COLSHAPE_ACTIVE;
    }
}

// A loaded location's landscape takes a new texture pack: kept for its
// saved state, opened at once only when asked on a location that streams.
TEST_F(WorldDestinationsTest, ALandscapeTakesANewTexturePack) {
    action_world_port_c& world = action_world_port();
    EXPECT_FALSE(world.switch_land_texture_pack("nowhere", u"marsh", true));
    {
        zvtest::CaptureTracer log;
        EXPECT_TRUE(world.switch_land_texture_pack("fieldmap", u"Marsh", true));
        EXPECT_EQ(log.count(u"Failed to read texture stream from: tex_marsh.stream"), 0) << "no streaming here";
    }
    EXPECT_EQ(std::u16string(map->landscape().pack_name().c_str()), u"Marsh");
    servlib::storage_folder_c saved("landscape");
    map->landscape().save_stream_name(saved);
    EXPECT_EQ(std::u16string(saved.get_wstr("stream").c_str()), u"Marsh");

    map->flags &= ~LOCATION_NO_STREAMING;
    zvtest::CaptureTracer log;
    EXPECT_TRUE(world.switch_land_texture_pack("fieldmap", u"Fen", false));
    EXPECT_TRUE(log.records.empty()) << "not at once: nothing opened";
    EXPECT_TRUE(world.switch_land_texture_pack("fieldmap", u"Fen", true));
    EXPECT_EQ(log.count(u"Failed to read texture stream from: tex_fen.stream"), 1) << "through the file registry only";
    map->flags |= LOCATION_NO_STREAMING;
}

TEST_F(WorldDestinationsTest, AtomRadiusAndTheSentMoversTarget) {
    action_world_port_c& world = action_world_port();
    auto* mover = add<client_automoved_c>(3, 1, 4.5f, 4.5f);
    auto* target = add<client_automoved_c>(6, 7, 10.5f, 12.5f);
    EXPECT_FLOAT_EQ(world.atom_radius(*mover), 0.4f);
    world.set_send_target(*mover, target, 2, false);
    EXPECT_EQ(mover->stop_uid, 7u);
    EXPECT_EQ(mover->stop_layer, 2);
    EXPECT_EQ(mover->goal_uid, 0u);
    world.set_send_target(*mover, target, 5, true);
    EXPECT_EQ(mover->goal_uid, 7u);
    EXPECT_EQ(mover->goal_layer, 5);
    EXPECT_EQ(mover->stop_layer, 2) << "the other pair stays";
    world.set_send_target(*mover, nullptr, 1, false);
    EXPECT_EQ(mover->stop_uid, 0u);
    world.set_scenario_text(*mover, "greet()");
    EXPECT_STREQ(mover->arrival_scenario.c_str(), "greet()");
}

}  // namespace
