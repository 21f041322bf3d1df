// Switching an object's collision on and off: a shape standing in the
// passability field first moves to where its owner now is.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>
#include <string>

#include "engine/servlib/shape/shape.h"
#include "game/location/passfield.h"
#include "tests/game/atoms/client_fixture.h"
#include "tests/game/location/passfield_fixture.h"

namespace {

class CollisionEnableTest : public clienttest::map_client_test_c {
protected:
    void SetUp() override {
        map_client_test_c::SetUp();
        field = map->landscape().passfield();
        ASSERT_NE(field, nullptr);
    }
    // The cells (x, z) where the object stands in the field.
    std::set<std::pair<std::int32_t, std::int32_t>> cells_of(const colshape_object_c* object) const {
        std::set<std::pair<std::int32_t, std::int32_t>> cells;
        for (std::int32_t z = 0; z < field->szy(); ++z)
            for (std::int32_t x = 0; x < field->szx(); ++x)
                for (const passfield_owner_s* e = field->cell(x, z)->owners; e != nullptr; e = e->next)
                    if (e->owner == object) cells.insert({x, z});
        return cells;
    }
    atom_c* rock(const char* ground) {
        servlib::storage_folder_c* main = nullptr;
        definitions.push_back(worldtest::make_definition("rock", "static", &main));
        if (ground != nullptr) {
            auto* collisions = new servlib::storage_folder_c("collisions");
            collisions->add(new servlib::storage_str_c("ground", servlib::str_c(ground)));
            definitions.back()->add(collisions);
        }
        atom_c* atom = atom_c::create(map.get(), static_cast<std::uint32_t>(definitions.size()), servlib::str_c("rock"),
                                      definitions.back().get(), nullptr, nullptr, nullptr);
        map->add_atom(atom, nullptr);
        return atom;
    }

    passfield_c* field = nullptr;
    std::vector<std::unique_ptr<servlib::storage_folder_c>> definitions;
};

TEST_F(CollisionEnableTest, OffMovesTheShapeToItsOwnerAndOnNeedsAShape) {
    worldtest::test_kind_scope_c kinds{0};
    atom_c* stone = rock("0.6");
    ASSERT_NE(stone, nullptr);
    const float at[3] = {20.0f, 0.0f, 20.0f};
    stone->set_transform_parts(1, at, 1.0f, 0.0f, 0.0f, 0.0f);
    ASSERT_TRUE(stone->shape_active());
    const auto first = cells_of(stone);
    ASSERT_FALSE(first.empty());
    // The owner moves without its footprint.
    auto* figure = static_cast<worldtest::test_atom_c*>(stone);
    figure->matrix[12] = 30.0f;
    EXPECT_EQ(cells_of(stone), first);
    stone->set_collision_enabled(false);
    EXPECT_FALSE(stone->shape_active());
    EXPECT_EQ(stone->registered_x, 30.0f);
    const auto moved = cells_of(stone);
    EXPECT_FALSE(moved.empty());
    EXPECT_NE(moved, first);
    stone->set_collision_enabled(true);
    EXPECT_TRUE(stone->shape_active());
    // Without a ground shape there is nothing to switch on.
    atom_c* ghost = rock(nullptr);
    ASSERT_NE(ghost, nullptr);
    ghost->set_collision_enabled(true);
    EXPECT_EQ(ghost->flags & COLSHAPE_ACTIVE, 0u);
    map->remove_atom(stone, true);
    map->remove_atom(ghost, true);
    map->flush_dead_atoms();
}

// With its orientation, a square footprint of half-size 1 takes the owner's
// whole rotation as seen from above: a tilt of 60 degrees halves it along
// the tilt, after the heading has turned it; the owner's scale counts unless
// the shapes ignore scale. The heading alone would keep the square whole.
TEST_F(CollisionEnableTest, WithOrientationTheFootprintTakesTheWholeRotation) {
    worldtest::test_kind_scope_c kinds{0};
    constexpr float kTilt = std::numbers::pi_v<float> / 3.0f;
    constexpr float kQuarter = std::numbers::pi_v<float> / 2.0f;
    struct case_s {
        const char* what;
        float scale, heading, tilt_x, tilt_y;
        bool ignore_scale;
        std::vector<std::pair<float, float>> inside, outside;  // offsets from the owner
    };
    const case_s cases[] = {
        {"upright", 1.0f, 0.0f, 0.0f, 0.0f, false, {{0.9f, 0.9f}}, {{1.1f, 0.0f}}},
        {"tilted about x", 1.0f, 0.0f, kTilt, 0.0f, false, {{0.9f, 0.4f}}, {{0.9f, 0.9f}, {0.0f, -0.6f}}},
        {"tilted about z", 1.0f, 0.0f, 0.0f, kTilt, false, {{0.4f, 0.9f}}, {{0.9f, 0.9f}, {-0.6f, 0.0f}}},
        {"turned, then tilted", 1.0f, kQuarter, kTilt, 0.0f, false, {{0.9f, 0.4f}}, {{0.4f, 0.9f}}},
        {"scaled", 2.0f, 0.0f, kTilt, 0.0f, false, {{1.8f, 0.9f}}, {{1.8f, 1.1f}}},
        {"scale ignored", 2.0f, 0.0f, kTilt, 0.0f, true, {{0.9f, 0.4f}}, {{1.1f, 0.0f}, {0.0f, 0.6f}}},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        atom_c* stone = rock("0.6");
        ASSERT_NE(stone, nullptr);
        if (c.ignore_scale) stone->flags |= COLSHAPE_IGNORE_SCALE;
        stone->swap_ground(worldtest::pf_square(1.0f), 1.0f, 0.0f);
        const float at[3] = {20.0f, 0.0f, 20.0f};
        stone->set_transform_parts(31, at, c.scale, c.heading, c.tilt_x, c.tilt_y);
        const auto heading_only = cells_of(stone);
        stone->sync_to_owner(true);
        for (const auto& [x, z] : c.inside)
            EXPECT_TRUE(stone->contains_point(20.0f + x, 20.0f + z)) << x << ", " << z;
        for (const auto& [x, z] : c.outside)
            EXPECT_FALSE(stone->contains_point(20.0f + x, 20.0f + z)) << x << ", " << z;
        // The field holds the new footprint: never more than the heading's.
        const auto oriented = cells_of(stone);
        EXPECT_FALSE(oriented.empty());
        for (const auto& cell : oriented) EXPECT_TRUE(heading_only.count(cell) != 0) << cell.first << ", " << cell.second;
        map->remove_atom(stone, true);
        map->flush_dead_atoms();
    }
}

}  // namespace
