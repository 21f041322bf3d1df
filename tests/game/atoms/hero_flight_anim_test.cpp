// The hero's take-off and descent timed by its model's own animations: an
// animated atom over a one-triangle mesh written by our cms tool, with test
// animations of 50 ("takeoff") and 5 ("descent") frames, carrying a hero
// client over a map with a flight surface.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "game/atoms/atom_npc.h"
#include "game/atoms/client_hero.h"
#include "game/location/flight_surface.h"
#include "game/location/location_map.h"
#include "game/logic/logic_var.h"
#include "tests/game/atoms/map_kind_fixture.h"

namespace {

using namespace mapobj_test;

class HeroFlightAnimTest : public MapKindTest {
protected:
    void SetUp() override {
        MapKindTest::SetUp();
        // The base fixture's plain test location gives way to a real map before any atom exists,
        // because params() hands out location.get() and a pointer given to an earlier atom would
        // refer to a destroyed location.
        location = std::make_unique<game_location_map_c>(session);
        location->flags |= LOCATION_NO_STREAMING;
        location->landscape().resize(2, 2);
        // A flat surface 5 units up, two samples a tile.
        servlib::storage_folder_c record("flsurf_c");
        record.add(new servlib::storage_int_c("flfa", -2));
        record.add(new servlib::storage_uint_c("flssx", 2));
        record.add(new servlib::storage_uint_c("flssy", 2));
        // Two tiles at two samples each take 5 samples a side, counting both ends: 5 x 5 = 25
        // floats, stored as 25 * 4 = 100 bytes.
        const std::vector<float> heights(25, 5.0f);
        record.add(new servlib::storage_file_c("flda", heights.data(), static_cast<std::uint32_t>(heights.size() * 4)));
        location->landscape().flight_surface()->load(record);
        // A fatal failure in SetUp makes gtest skip the test body, which would otherwise use a
        // null hero.
        ASSERT_TRUE(location->landscape().flight_surface()->flying_allowed());

        definition = define("flyer", "npc", {{"takeoff", "long.bsa"}, {"descent", "open.bsa"}});
        atom = keep(new atom_npc_c(params(definition)), "flyer");
        auto client = std::make_unique<client_hero_c>(atom);
        // The raw pointer is taken before the move below, which leaves client empty.
        hero = client.get();
        atom->set_client(std::move(client));
        hero->init(definition);
        atom->apply_client_flags(hero);
        logic_unit_c* unit = session->registry.insert_unit(
            std::make_unique<logic_unit_c>(&session->registry, servlib::storage_name_t("flyer")));
        // update_flight(true) refuses a hero that has no unit or whose canfly is missing or 0.
        auto canfly = std::make_unique<logic_var_c>(servlib::storage_name_t("canfly"), 1);
        canfly->set_int(unit, 1);
        unit->vars().put(std::move(canfly), servlib::storage_name_t("canfly"));
        hero->unit = unit;
        hero->set_position3(16.0f, 16.0f, 0.0f);
    }
    // Answers 0 for an animation without a description, so the check that descent is above 0 also
    // guards the division after it.
    float length_of(const char* animation) {
        anim_description_s* d = core->get_anim_desc("flyer", animation);
        return d != nullptr ? d->get_length(false, nullptr) : 0.0f;
    }

    servlib::storage_folder_c* definition = nullptr;
    atom_npc_c* atom = nullptr;
    client_hero_c* hero = nullptr;
};

TEST_F(HeroFlightAnimTest, TakeOffAndDescentLastAsLongAsTheModelsAnimations) {
    const float takeoff = length_of("takeoff");
    const float descent = length_of("descent");
    ASSERT_GT(descent, 0.0f);
    EXPECT_NEAR(takeoff / descent, 49.0f / 4.0f, 1e-4f);  // 50 frames against 5: 49 steps against 4

    const float ground = location->ground_height(16.0f, 16.0f, false);
    const float top = 5.0f + CLIENT_HERO_FLIGHT_RISE;
    hero->update_flight(true);
    ASSERT_NE(hero->flags & CLIENT_HERO_FLYING, 0u);
    EXPECT_EQ(playing(*atom), "takeoff");
    // The sign tells the direction: positive for a take-off, negative for a descent, and 0 once no
    // transition is running.
    EXPECT_FLOAT_EQ(hero->flight_duration, takeoff);
    hero->update(takeoff / 2.0f);
    EXPECT_NEAR(hero->flight_progress, 0.5f, 1e-5f);
    EXPECT_NEAR(hero->position[1], (ground + top) / 2.0f, 1e-2f);
    // Progress already stands at 0.5, so another full length overshoots the end; the height must
    // stop at top instead of running past it.
    hero->update(takeoff);
    EXPECT_EQ(hero->flight_duration, 0.0f);
    EXPECT_FLOAT_EQ(hero->position[1], top);

    hero->update_flight(false);
    // The flag drops as the descent starts, not at touch-down: at half time the hero is still
    // midway between surface height and ground.
    ASSERT_EQ(hero->flags & CLIENT_HERO_FLYING, 0u);
    EXPECT_EQ(playing(*atom), "descent");
    EXPECT_FLOAT_EQ(hero->flight_duration, -descent);
    hero->update(descent / 2.0f);
    EXPECT_NEAR(hero->position[1], (ground + top) / 2.0f, 1e-2f);
    hero->update(descent);
    EXPECT_EQ(hero->flight_duration, 0.0f);
    EXPECT_NE(hero->flags & CLIENT_HERO_GROUND_POSE, 0u);
}

}  // namespace
