// The hero's flight over a map's flight surface: who may take off and land
// and where, the height while taking off, flying and descending, the
// descent that waits until the hero stands still, the no-fly band along the
// map's edges and the pitch along the surface.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/servlib/shape/shape.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/client_hero.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/location/flight_surface.h"
#include "game/location/passfield.h"
#include "game/logic/logic_var.h"
#include "tests/game/atoms/client_fixture.h"

namespace {

using clienttest::brain_log;
using clienttest::recording_brain_c;

// The surface's height: 5 + 2 x along the map (a climb along x).
constexpr float kFlightTestBase = 5.0f;
constexpr float kFlightTestClimb = 2.0f;

class HeroFlightTest : public clienttest::map_client_test_c {
protected:
    void SetUp() override {
        map_client_test_c::SetUp();
        brain_log().clear();
        map->flags |= LOCATION_NO_STREAMING;
        map->landscape().resize(2, 2);
        field = map->landscape().passfield();
        ASSERT_NE(field, nullptr);
        // Two samples a tile (spacing 8): heights linear in x, which the
        // sampler answers exactly between x = 8 and 24.
        record = std::make_unique<servlib::storage_folder_c>("flsurf_c");
        record->add(new servlib::storage_int_c("flfa", -2));
        record->add(new servlib::storage_uint_c("flssx", 2));
        record->add(new servlib::storage_uint_c("flssy", 2));
        std::vector<float> heights;
        for (int j = 0; j < 5; ++j)
            for (int i = 0; i < 5; ++i) heights.push_back(kFlightTestBase + kFlightTestClimb * 8.0f * i);
        record->add(
            new servlib::storage_file_c("flda", heights.data(), static_cast<std::uint32_t>(heights.size() * 4)));
        // A band of 4 along every edge.
        const float margins[8] = {4, 4, 4, 4, 4, 4, 4, 4};
        record->add(new servlib::storage_file_c("fllm", margins, sizeof margins));
        surface()->load(*record);
        ASSERT_TRUE(surface()->flying_allowed());
        // The landing circle: radius 1 (from "d" 0.4).
        game_config().config_table().set_par(u"d", u"0.4");
        hero = clienttest::add_client<client_hero_c>(*map, *definition, 2, 1);
        hero->set_position3(16.0f, 16.0f, 0.0f);
        unit = session->registry.insert_unit(
            std::make_unique<logic_unit_c>(&session->registry, servlib::storage_name_t("flyer")));
        set_var("canfly", 1);
        hero->unit = unit;
        brain = new recording_brain_c();
        hero->set_brain(brain, false);
        brain_log().clear();
    }
    void TearDown() override {
        game_config().config_table().clear();
        ModuleConfig_c::Destroy();
        map_client_test_c::TearDown();
    }

public:  // the refusal table's lambdas reach these
    flsurf_c* surface() { return map->landscape().flight_surface(); }
    void set_var(const char* name, std::int32_t value) {
        auto var = std::make_unique<logic_var_c>(servlib::storage_name_t(name), 1);
        var->set_int(unit, value);
        unit->vars().put(std::move(var), servlib::storage_name_t(name));
    }
    game_ui_port_c& ui() { return *core->ui; }
    float surface_height(float x) const { return kFlightTestBase + kFlightTestClimb * x; }
    bool flying() const { return (hero->flags & CLIENT_HERO_FLYING) != 0; }
    // Every case of the refusal table starts from a hero that may fly.
    void allow_everything() {
        hero->unit = unit;
        set_var("canfly", 1);
        unit->vars().remove("walking");
        ui().flight_blocking = 0;
        surface()->load(*record);
        hero->flags &= ~(CLIENT_FROZEN | CLIENT_HERO_FLYING);
        field->cell(17, 16)->flags &= ~PASSCELL_OBSTACLE;
        hero->set_position3(16.0f, 16.0f, 0.0f);
        brain_log().clear();
    }

    std::unique_ptr<servlib::storage_folder_c> record;  // the surface's record
    passfield_c* field = nullptr;
    client_hero_c* hero = nullptr;
    logic_unit_c* unit = nullptr;
    recording_brain_c* brain = nullptr;
};

TEST_F(HeroFlightTest, ATakeOffIsRefusedUnlessEverythingAllowsIt) {
    struct case_s {
        const char* what;
        void (*spoil)(HeroFlightTest&);
    };
    const case_s cases[] = {
        {"no unit", [](HeroFlightTest& t) { t.hero->unit = nullptr; }},
        {"no canfly", [](HeroFlightTest& t) { t.unit->vars().remove("canfly"); }},
        {"canfly 0", [](HeroFlightTest& t) { t.set_var("canfly", 0); }},
        {"walking", [](HeroFlightTest& t) { t.set_var("walking", 1); }},
        {"the game UI blocks", [](HeroFlightTest& t) { t.ui().flight_blocking = 1; }},
        {"flying not allowed here",
         [](HeroFlightTest& t) {
             servlib::storage_folder_c grounded(*t.record);
             grounded.put(new servlib::storage_int_c("flfa", 1));
             t.surface()->load(grounded);
         }},
        {"in the no-fly band", [](HeroFlightTest& t) { t.hero->set_position3(2.0f, 16.0f, 0.0f); }},
        {"frozen", [](HeroFlightTest& t) { t.hero->flags |= CLIENT_FROZEN; }},
        {"an obstacle under the landing circle",
         [](HeroFlightTest& t) { t.field->cell(17, 16)->flags |= PASSCELL_OBSTACLE; }},
    };
    for (const case_s& c : cases) {
        allow_everything();
        c.spoil(*this);
        hero->update_flight(true);
        EXPECT_FALSE(flying()) << c.what;
        EXPECT_TRUE(brain_log().empty()) << c.what;
    }
    // The control: with nothing spoilt the hero takes off.
    allow_everything();
    hero->update_flight(true);
    EXPECT_TRUE(flying());
}

TEST_F(HeroFlightTest, TakingOffRisesToTheFlightHeightAndLandingComesDown) {
    const float ground = map->ground_height(16.0f, 16.0f, false);
    EXPECT_TRUE(hero->can_take_off());
    hero->update_flight(true);
    ASSERT_TRUE(flying());
    // The brain is stopped, the footprint leaves the field.
    EXPECT_EQ(brain_log(), (std::vector<std::string>{std::to_string(brain->serial) + " msg 7",
                                                     std::to_string(brain->serial) + " msg 8"}));
    EXPECT_EQ(hero->atom->flags & COLSHAPE_REGISTERED, 0u);
    EXPECT_EQ(hero->flags & CLIENT_HERO_GROUND_POSE, 0u);
    EXPECT_FALSE(hero->can_take_off());

    // A take-off of 2 s: halfway in time is halfway in height.
    const float top = surface_height(16.0f) + CLIENT_HERO_FLIGHT_RISE;
    EXPECT_FLOAT_EQ(hero->flight_height(16.0f, 16.0f), top);
    hero->flight_duration = 2.0f;
    hero->flight_progress = 0.0f;
    hero->update(1.0f);
    EXPECT_FLOAT_EQ(hero->flight_progress, 0.5f);
    EXPECT_NEAR(hero->position[1], (ground + top) / 2.0f, 1e-3f);
    // Past the end the transition is over and the hero flies at the height.
    hero->update(1.5f);
    EXPECT_EQ(hero->flight_duration, 0.0f);
    EXPECT_FLOAT_EQ(hero->position[1], top);
    hero->set_position(20.0f, 16.0f);
    EXPECT_FLOAT_EQ(hero->position[1], surface_height(20.0f) + CLIENT_HERO_FLIGHT_RISE);

    // Landing: where the landing circle fits, not where it does not (the
    // ground shape of radius 0.4 alone would), nor where the hero always
    // flies.
    field->cell(23, 16)->flags |= PASSCELL_OBSTACLE;
    EXPECT_TRUE(hero->can_land_at(20.0f, 16.0f));
    EXPECT_FALSE(hero->can_land_at(21.9f, 16.0f));
    EXPECT_FLOAT_EQ(hero->atom->ground()->get_radius(), 0.4f);  // the ground shape is back
    EXPECT_EQ(hero->atom->flags & COLSHAPE_REGISTERED, 0u);      // and out of the field again
    map->flags |= LOCATION_HERO_FLIES;
    EXPECT_FALSE(hero->can_land_at(20.0f, 16.0f));
    map->flags &= ~LOCATION_HERO_FLIES;

    // A descent of 2 s: halfway down at half time, then on the ground with
    // its pose and footprint.
    brain_log().clear();
    hero->update_flight(false);
    EXPECT_FALSE(flying());
    EXPECT_EQ(brain_log().size(), 2u);
    hero->flight_duration = -2.0f;
    hero->update(1.0f);
    const float ground20 = map->ground_height(20.0f, 16.0f, false);
    EXPECT_NEAR(hero->position[1], (ground20 + surface_height(20.0f) + CLIENT_HERO_FLIGHT_RISE) / 2.0f, 1e-3f);
    hero->update(1.5f);
    hero->set_position(20.0f, 16.0f);
    EXPECT_FLOAT_EQ(hero->position[1], ground20);
    EXPECT_NE(hero->flags & CLIENT_HERO_GROUND_POSE, 0u);
    EXPECT_NE(hero->atom->flags & COLSHAPE_REGISTERED, 0u);
}

TEST_F(HeroFlightTest, TheMapsDescentWaitsUntilTheHeroStandsStill) {
    hero->update_flight(true);
    ASSERT_TRUE(flying());
    hero->flags |= CLIENT_HERO_DESCEND_WHEN_STILL;
    hero->set_angle(3.14159265f / 2.0f, true);
    hero->start_segment(3.14159265f / 2.0f, 3.0f, nullptr, false, false);
    hero->update(0.1f);
    EXPECT_TRUE(flying()) << "still moving";
    EXPECT_NE(hero->flags & CLIENT_HERO_DESCEND_WHEN_STILL, 0u);
    hero->finish_segment(0, false);
    ASSERT_EQ(hero->speed, 0.0f);
    hero->update(0.1f);
    EXPECT_FALSE(flying());
    EXPECT_EQ(hero->flags & CLIENT_HERO_DESCEND_WHEN_STILL, 0u);
}

TEST_F(HeroFlightTest, TheNoFlyBandPushesOutOrStopsTheHero) {
    hero->update_flight(true);
    ASSERT_TRUE(flying());
    const servlib::shape_c& band = surface()->get_border_shape();
    ASSERT_TRUE(band.contains_point({2.0f, 16.0f}));
    ASSERT_FALSE(band.contains_point({4.2f, 16.0f}));
    // The ground circle (0.4) at 4.2 reaches 0.2 into the west band: pushed
    // out to 4.4, at the flight height there.
    hero->set_position(4.2f, 16.0f);
    EXPECT_NEAR(hero->position[0], 4.4f, 1e-3f);
    EXPECT_FLOAT_EQ(hero->position[2], 16.0f);
    EXPECT_FLOAT_EQ(hero->position[1], hero->flight_height(hero->position[0], 16.0f));
    // At (3, 2) in the south-west corner the way out of the corner leads
    // into the south band: the hero stays where it was and stops.
    const float before[3] = {hero->position[0], hero->position[1], hero->position[2]};
    hero->set_angle(-3.14159265f / 2.0f, true);
    hero->start_segment(-3.14159265f / 2.0f, 3.0f, nullptr, false, false);
    ASSERT_NE(hero->speed, 0.0f);
    hero->set_position(3.0f, 2.0f);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(hero->position[k], before[k]) << k;
    EXPECT_EQ(hero->speed, 0.0f);
}

TEST_F(HeroFlightTest, ThePitchFollowsTheSurfaceWhileFlying) {
    hero->update_flight(true);
    hero->set_angle(3.14159265f / 2.0f, true);  // facing along the climb
    float roll = 0.0f, pitch = 0.0f;
    hero->apply_flight_tilt(roll, pitch);
    EXPECT_EQ(pitch, 0.0f);  // no blend yet
    hero->pitch_blend = 0.5f;
    hero->apply_flight_tilt(roll, pitch);
    const float dx = std::sin(hero->angle - 3.14159265f) * 0.33f;
    const float a[2] = {hero->position[0] - dx, 16.0f}, b[2] = {hero->position[0] + dx, 16.0f};
    EXPECT_NE(surface()->climb_angle(a, b), 0.0f);
    EXPECT_FLOAT_EQ(pitch, 0.5f * surface()->climb_angle(a, b));
}

}  // namespace
