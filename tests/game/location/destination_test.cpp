// Destination finding on the passability field: the free point near a
// click (or an object), the flee point, the landing and shore points of a
// boat and the cell that unsticks a hero.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/client.h"
#include "game/atoms/client_automoved.h"
#include "game/atoms/client_hero.h"
#include "game/location/passfield.h"
#include "tests/engine/qvt/kernel/expect_fatal.h"
#include "tests/game/atoms/atom_fixture.h"
#include "tests/game/location/passfield_fixture.h"
#include "tests/game/location/world_fixture.h"

namespace {

using worldtest::pf_object_c;

class DestinationTest : public worldtest::WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        // The library's sine table as its start-up fills it (the shore point
        // reads it); the world tests do not start the library.
        for (int i = 0; i < 256; ++i)
            servlib::sin_table[i] = static_cast<float>(std::sin(2.0 * 3.14159265358979323846 * i / 256.0));
    }
};

void block_cells(passfield_c& field, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                 std::uint32_t flags = PASSCELL_OBSTACLE) {
    for (std::int32_t y = y0; y <= y1; ++y)
        for (std::int32_t x = x0; x <= x1; ++x) field.cell(x, y)->flags = flags;
}

// A ring of obstacle cells round [x0, x1] x [y0, y1] (the inside stays).
void wall_round(passfield_c& field, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
    for (std::int32_t x = x0 - 1; x <= x1 + 1; ++x) {
        field.cell(x, y0 - 1)->flags = PASSCELL_OBSTACLE;
        field.cell(x, y1 + 1)->flags = PASSCELL_OBSTACLE;
    }
    for (std::int32_t y = y0; y <= y1; ++y) {
        field.cell(x0 - 1, y)->flags = PASSCELL_OBSTACLE;
        field.cell(x1 + 1, y)->flags = PASSCELL_OBSTACLE;
    }
}

void expect_position(const passfield_position_s& p, float x, float y, float z, float w) {
    EXPECT_EQ(p.x, x);
    EXPECT_EQ(p.y, y);
    EXPECT_EQ(p.z, z);
    EXPECT_EQ(p.w, w);
}

TEST_F(DestinationTest, FreePointNearAClick) {
    // A free target comes back as given, with no search started.
    {
        passfield_c field(nullptr, 2, 2);
        pf_object_c mover(nullptr, "0.3", 4.0f, 4.0f);
        const std::uint32_t stamp = field.search_stamp();
        expect_position(field.find_free_point_near({10.3f, 7.0f, 12.6f, 0.5f}, mover), 10.3f, 7.0f, 12.6f, 0.5f);
        EXPECT_EQ(field.search_stamp(), stamp);
    }
    // A click in a 3 x 3 block: four free cells lie 2 away; the first found
    // (row 8) sits in a walled pocket the mover cannot reach, so the next one
    // of the same distance (row 10, column 8) wins.
    {
        passfield_c field(nullptr, 2, 2);
        pf_object_c mover(nullptr, "0.3", 3.0f, 20.0f);
        block_cells(field, 9, 9, 11, 11);
        wall_round(field, 10, 8, 10, 8);
        field.cell(10, 9)->flags = PASSCELL_OBSTACLE;
        expect_position(field.find_free_point_near({10.0f, 2.5f, 10.0f, 0.0f}, mover), 8.0f, 2.5f, 10.0f, 1.0f);
    }
    // Mover shut in a pocket: every candidate is unreachable, ten searches
    // are tried and the click comes back.
    {
        passfield_c field(nullptr, 2, 2);
        pf_object_c mover(nullptr, "0.3", 25.0f, 25.0f);
        wall_round(field, 24, 24, 26, 26);
        block_cells(field, 9, 9, 11, 11);
        const std::uint32_t stamp = field.search_stamp();
        expect_position(field.find_free_point_near({10.0f, 1.0f, 10.0f, 1.0f}, mover), 10.0f, 1.0f, 10.0f, 1.0f);
        EXPECT_EQ(field.search_stamp() - stamp, 10u);
    }
    // Farther than 10 from every free cell: the click comes back.
    {
        passfield_c field(nullptr, 2, 2);
        pf_object_c mover(nullptr, "0.3", 29.0f, 29.0f);
        block_cells(field, 0, 0, 24, 24);
        expect_position(field.find_free_point_near({6.0f, 0.0f, 6.0f, 1.0f}, mover), 6.0f, 0.0f, 6.0f, 1.0f);
    }
}

TEST_F(DestinationTest, NearestReachableEndsWhereTheRouteCan) {
    // A free target the mover reaches comes back (w 1).
    {
        passfield_c field(nullptr, 2, 2);
        pf_object_c mover(nullptr, "0.3", 4.0f, 4.0f);
        expect_position(field.nearest_reachable({10.3f, 7.0f, 12.6f, 0.5f}, mover), 10.3f, 7.0f, 12.6f, 1.0f);
    }
    // A free target walled in: the nearest free cell outside the wall (row 8
    // before column 8 of the same distance).
    {
        passfield_c field(nullptr, 2, 2);
        pf_object_c mover(nullptr, "0.3", 3.0f, 20.0f);
        wall_round(field, 10, 10, 10, 10);
        expect_position(field.nearest_reachable({10.0f, 2.5f, 10.0f, 1.0f}, mover), 10.0f, 2.5f, 8.0f, 1.0f);
    }
    // The mover shut in: nothing is reachable and the target comes back for
    // the walk's own search.
    {
        passfield_c field(nullptr, 2, 2);
        pf_object_c mover(nullptr, "0.3", 25.0f, 25.0f);
        wall_round(field, 24, 24, 26, 26);
        expect_position(field.nearest_reachable({10.0f, 1.0f, 10.0f, 1.0f}, mover), 10.0f, 1.0f, 10.0f, 1.0f);
    }
}

TEST_F(DestinationTest, FreePointNearAnObjectIgnoresIt) {
    passfield_c field(nullptr, 2, 2);
    pf_object_c mover(nullptr, "0.3", 3.0f, 3.0f);
    pf_object_c target(nullptr, "1.5", 10.3f, 9.8f);
    field.update_owner(*target.ground(), {target.x, target.z}, true, &target, COLSHAPE_FIELD_MASK);
    // A click on the object's place moves off it; the object's variant
    // ignores it and takes its height.
    const passfield_position_s click = field.find_free_point_near({10.3f, 2.0f, 9.8f, 1.0f}, mover);
    EXPECT_GT(std::hypot(click.x - 10.3f, click.z - 9.8f), 1.5f);
    expect_position(field.find_free_point_near_client(target, mover), 10.0f, 0.0f, 10.0f, 1.0f);
    // Nothing reachable: the target's own position.
    wall_round(field, 2, 2, 4, 4);
    expect_position(field.find_free_point_near_client(target, mover), 10.3f, 0.0f, 9.8f, 1.0f);
}

TEST_F(DestinationTest, FleePointGrowsTheDistance) {
    passfield_c field(nullptr, 4, 4);
    pf_object_c mover(nullptr, "0.3", 20.0f, 20.0f);
    passfield_point_s result{-1.0f, -1.0f};
    // Open ground: the farthest cell within 6; of the two at the same
    // distance (rows 18 and 22) the later wins.
    ASSERT_TRUE(field.find_flee_point(mover, result, {18.0f, 20.0f}, 6.0f));
    EXPECT_EQ(result.x, 26.0f);
    EXPECT_EQ(result.z, 22.0f);
    // In a one-row pocket whose cells all lie nearer the danger: no flee.
    wall_round(field, 17, 20, 20, 20);
    result = {-1.0f, -1.0f};
    EXPECT_FALSE(field.find_flee_point(mover, result, {18.0f, 20.0f}, 10.0f));
    // A way out past the danger (through the wall above column 17) is no way:
    // its route turns nearer the danger than the mover stands.
    field.cell(17, 21)->flags = 0;
    EXPECT_FALSE(field.find_flee_point(mover, result, {18.0f, 20.0f}, 10.0f));
    EXPECT_EQ(result.x, -1.0f);
    // The same way out with the danger on the far side is taken.
    EXPECT_TRUE(field.find_flee_point(mover, result, {23.0f, 20.0f}, 10.0f));
    EXPECT_GT(result.z, 21.0f);
}

TEST_F(DestinationTest, LandingPointNextToLand) {
    struct case_s {
        const char* what;
        std::int32_t land_to;  // columns 0..land_to are land, the rest water; -1 all water
        passfield_point_s at;
        bool found;
        float x, z;
    } cases[] = {
        {"water cell nearest the land, nearer the boat on a tie", 14, {20.0f, 10.0f}, true, 15.0f, 10.0f},
        {"no land: the water cell nearest the boat", -1, {20.2f, 10.3f}, true, 20.0f, 10.0f},
        {"no water within the radius", 31, {20.0f, 10.0f}, false, 0.0f, 0.0f},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        passfield_c field(nullptr, 2, 2);
        block_cells(field, 0, 0, 31, 31, PASSCELL_WATER);
        if (c.land_to >= 0) block_cells(field, 0, 0, c.land_to, 31, 0);
        pf_object_c boat(nullptr, "0.3", c.at.x, c.at.z);
        boat.flags |= COLSHAPE_ON_WATER;
        passfield_position_s result{-1.0f, -1.0f, -1.0f, -1.0f};
        EXPECT_EQ(field.find_landing_point(boat, result, c.at, 8.0f), c.found);
        if (c.found) expect_position(result, c.x, 0.0f, c.z, 1.0f);
    }
}

TEST_F(DestinationTest, ShorePointOfABoat) {
    passfield_c field(nullptr, 2, 2);
    block_cells(field, 0, 0, 31, 31, PASSCELL_WATER);
    block_cells(field, 0, 0, 9, 31, 0);
    pf_object_c boat(nullptr, "1.3", 20.0f, 10.0f);
    boat.flags |= COLSHAPE_ON_WATER;
    // Free water with no contact: the boat stays.
    expect_position(field.find_shore_point(boat, {20.0f, 3.0f, 10.0f, 0.5f}), 20.0f, 3.0f, 10.0f, 0.5f);
    // On land: the free water cell next to the land (column 11: the boat's
    // circle at column 10 reaches the land), then nudged off the cell centre
    // while the directions towards the land touch and their pushed-back
    // points do not.
    const passfield_position_s shore = field.find_shore_point(boat, {6.0f, 3.0f, 10.0f, 0.5f});
    EXPECT_EQ(shore.y, 3.0f);
    EXPECT_EQ(shore.w, 1.0f);
    EXPECT_LT(std::hypot(shore.x - 11.0f, shore.z - 10.0f), 0.5f);
    EXPECT_FALSE(shore.x == 11.0f && shore.z == 10.0f);
    servlib::shape_contact_s contact{0.0f, 0.0f, 1e30};
    EXPECT_FALSE(field.touches_at({shore.x, shore.z}, boat, contact));
    // Only land around: the position comes back.
    passfield_c dry(nullptr, 2, 2);
    expect_position(dry.find_shore_point(boat, {6.0f, 3.0f, 10.0f, 0.5f}), 6.0f, 3.0f, 10.0f, 0.5f);
}

TEST_F(DestinationTest, UnstickPoint) {
    passfield_c field(nullptr, 2, 2);
    pf_object_c hero(nullptr, "0.3", 10.2f, 10.0f);
    passfield_point_s target{-1.0f, -1.0f};
    // Standing free: nothing to do.
    EXPECT_FALSE(field.find_unstick_point(hero, target));
    // On an obstacle block: the nearest free cell (of two at one distance,
    // the first row by row).
    block_cells(field, 9, 8, 11, 12);
    ASSERT_TRUE(field.find_unstick_point(hero, target));
    EXPECT_EQ(target.x, 12.0f);
    EXPECT_EQ(target.z, 10.0f);
    hero.x = 10.0f;
    ASSERT_TRUE(field.find_unstick_point(hero, target));
    EXPECT_EQ(target.x, 8.0f);
    EXPECT_EQ(target.z, 10.0f);
    // Nothing free within 10: the hero's own place.
    block_cells(field, 0, 0, 31, 31);
    ASSERT_TRUE(field.find_unstick_point(hero, target));
    EXPECT_EQ(target.x, 10.0f);
    EXPECT_EQ(target.z, 10.0f);
}

// An atom at (x, z) with a ground circle and a layer-0 circle, and its
// client there (a walking one when asked).
struct contact_atom_s {
    contact_atom_s(float x, float z, const char* ground, const char* layer0, bool walking = false) {
        servlib::storage_folder_c* main = nullptr;
        definition = worldtest::make_definition("thing", "static", &main);
        auto* collisions = new servlib::storage_folder_c("collisions");
        collisions->add(new servlib::storage_str_c("ground", servlib::str_c(ground)));
        if (layer0 != nullptr) collisions->add(new servlib::storage_str_c("test0", servlib::str_c(layer0)));
        definition->add(collisions);
        atom_create_params_s params;
        params.definition = definition.get();
        atom = std::make_unique<worldtest::test_atom_c>(params);
        atom->matrix[12] = x;
        atom->matrix[14] = z;
        std::unique_ptr<client_c> made;
        if (walking)
            made = std::make_unique<client_automoved_c>(atom.get());
        else
            made = std::make_unique<client_c>(atom.get());
        made->init(definition.get());
        made->position[0] = x;
        made->position[2] = z;
        client = made.get();
        atom->set_client(std::move(made));
    }
    std::unique_ptr<servlib::storage_folder_c> definition;
    std::unique_ptr<worldtest::test_atom_c> atom;
    client_c* client = nullptr;
};

// Target at (10, 10): ground 1.0 (in the field), layer 0 of 1.5; mover: ground
// 0.3, layer 0 of 0.5. Touching cells lie within 2.0 of the target, free ones
// farther than 1.3, cells of the target's shape nearer than 1.5: of the
// integer cells only the diagonals (d = 1.414) qualify.
struct contact_scene_s {
    contact_scene_s() : field(nullptr, 2, 2), target(10.0f, 10.0f, "1.0", "1.5"), mover(3.0f, 10.0f, "0.3", "0.5") {
        field.update_owner(*target.atom->ground(), {10.0f, 10.0f}, true, target.atom.get(), COLSHAPE_FIELD_MASK);
    }
    passfield_c field;
    contact_atom_s target;
    contact_atom_s mover;
};

TEST_F(DestinationTest, ContactPointForAClickOnAnObject) {
    struct case_s {
        const char* what;
        passfield_point_s click;
        std::vector<std::pair<std::int32_t, std::int32_t>> obstacles;
        bool mover_disabled;
        bool found;
        passfield_point_s result;
    } cases[] = {
        {"two diagonal cells of one score: the first, row by row", {11.0f, 10.0f}, {}, false, true, {11.0f, 9.0f}},
        {"the first one blocked: the other", {11.0f, 10.0f}, {{11, 9}}, false, true, {11.0f, 11.0f}},
        {"no cell left: the free click itself", {11.35f, 10.0f}, {{11, 9}, {11, 11}}, false, true, {11.35f, 10.0f}},
        {"no cell and the click not free", {11.0f, 10.0f}, {{11, 9}, {11, 11}}, false, false, {}},
        {"a click outside the target's layer shape", {11.6f, 10.0f}, {}, false, false, {}},
        {"a click on a cell the mover cannot enter", {11.35f, 10.0f}, {{11, 10}}, false, false, {}},
        {"a disabled mover", {11.0f, 10.0f}, {}, true, false, {}},
        {"from the west, the western cells blocked: the eastern ones lie beyond the target", {9.0f, 10.0f},
         {{9, 9}, {9, 11}}, false, false, {}},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        contact_scene_s scene;
        for (const auto& [x, z] : c.obstacles) scene.field.cell(x, z)->flags = PASSCELL_OBSTACLE;
        if (c.mover_disabled) scene.mover.client->flags |= CLIENT_DISABLED;
        passfield_point_s result{-1.0f, -1.0f};
        EXPECT_EQ(scene.field.find_contact_point(*scene.mover.atom, *scene.target.atom, 0, c.click, &result),
                  c.found);
        if (c.found) {
            EXPECT_EQ(result.x, c.result.x);
            EXPECT_EQ(result.z, c.result.z);
        } else {
            EXPECT_EQ(result.x, -1.0f);
        }
        EXPECT_EQ(scene.field.find_contact_point(*scene.mover.atom, *scene.target.atom, 0, c.click, nullptr),
                  c.found);
    }
    // Cells on the far side of the target from the click are dropped: a
    // click from the west gets a western cell.
    contact_scene_s scene;
    passfield_point_s west{};
    ASSERT_TRUE(scene.field.find_contact_point(*scene.mover.atom, *scene.target.atom, 0, {9.0f, 10.0f}, &west));
    EXPECT_EQ(west.x, 9.0f);
}

TEST_F(DestinationTest, ApproachPointTouchesTheTarget) {
    passfield_point_s result{-1.0f, -1.0f};
    {
        // From afar: of the four reachable diagonal cells the last found.
        contact_scene_s scene;
        ASSERT_TRUE(scene.field.find_approach_point(*scene.mover.atom, *scene.target.atom, 0, result));
        EXPECT_EQ(result.x, 11.0f);
        EXPECT_EQ(result.z, 11.0f);
    }
    {
        // Already touching (1.8 away): still sent to a nearer reachable cell.
        contact_scene_s scene;
        scene.mover.atom->matrix[12] = 11.8f;
        scene.mover.client->position[0] = 11.8f;
        ASSERT_TRUE(scene.field.find_approach_point(*scene.mover.atom, *scene.target.atom, 0, result));
        EXPECT_EQ(result.x, 11.0f);
        EXPECT_EQ(result.z, 11.0f);
        // With every touching cell shut off, it stays where it touches.
        for (auto [x, z] : {std::pair{9, 9}, {11, 9}, {9, 11}, {11, 11}}) scene.field.cell(x, z)->flags = PASSCELL_OBSTACLE;
        ASSERT_TRUE(scene.field.find_approach_point(*scene.mover.atom, *scene.target.atom, 0, result));
        EXPECT_EQ(result.x, 11.8f);
        EXPECT_EQ(result.z, 10.0f);
    }
    {
        // The mover walled in far away: nothing.
        contact_scene_s scene;
        wall_round(scene.field, 2, 9, 4, 11);
        result = {-1.0f, -1.0f};
        EXPECT_FALSE(scene.field.find_approach_point(*scene.mover.atom, *scene.target.atom, 0, result));
        EXPECT_EQ(result.x, -1.0f);
        // A layer the target has no shape on.
        EXPECT_FALSE(scene.field.find_approach_point(*scene.mover.atom, *scene.target.atom, 1, result));
    }
}

TEST_F(DestinationTest, UnstickHeroMovesItsWalkingClient) {
    passfield_c field(nullptr, 2, 2);
    block_cells(field, 9, 8, 11, 12);
    contact_atom_s hero(10.2f, 10.0f, "0.3", nullptr, true);
    field.unstick_hero(*hero.atom);
    EXPECT_EQ(hero.client->position[0], 12.0f);
    EXPECT_EQ(hero.client->position[2], 10.0f);
    EXPECT_EQ(hero.atom->matrix[12], 12.0f);
    EXPECT_EQ(hero.atom->matrix[14], 10.0f);
    // Standing free: untouched.
    field.unstick_hero(*hero.atom);
    EXPECT_EQ(hero.client->position[0], 12.0f);
    // A hero riding a boat: the boat is moved, its rider with it.
    {
        passfield_c water(nullptr, 2, 2);
        block_cells(water, 0, 0, 31, 31, PASSCELL_WATER);
        block_cells(water, 0, 0, 5, 31, 0);
        contact_atom_s rider(10.0f, 10.0f, "0.3", nullptr);
        contact_atom_s boat(10.0f, 10.0f, "0.3", nullptr);
        auto hero_client = std::make_unique<client_hero_c>(rider.atom.get());
        auto boat_client = std::make_unique<client_boat_c>(boat.atom.get());
        client_hero_c* hero_ptr = hero_client.get();
        client_boat_c* boat_ptr = boat_client.get();
        rider.atom->set_client(std::move(hero_client));
        boat.atom->set_client(std::move(boat_client));
        boat_ptr->set_position(10.0f, 10.0f);
        boat_ptr->embark(hero_ptr);
        ASSERT_EQ(hero_ptr->get_boat(), boat_ptr);
        // Boarding switches the rider's own footprint off; with it on, a
        // walker on water is stuck.
        rider.atom->flags |= COLSHAPE_ACTIVE;
        water.unstick_hero(*rider.atom);
        // The walker's nearest free cell is the land's edge, column 5.
        EXPECT_EQ(boat_ptr->position[0], 5.0f);
        EXPECT_EQ(boat_ptr->position[2], 10.0f);
        EXPECT_EQ(hero_ptr->position[0], 5.0f);
    }
    // A stuck hero whose client does not walk is a fatal fault.
    contact_atom_s statue(10.0f, 10.0f, "0.3", nullptr, false);
    fataltest::expect_fatal("a stuck statue", [&] { field.unstick_hero(*statue.atom); },
                            "NULL pointer conversion: gamelocation_map_passfield:");
}

}  // namespace
