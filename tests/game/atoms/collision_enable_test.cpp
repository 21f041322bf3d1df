// Switching an object's collision on and off: a shape standing in the
// passability field first moves to where its owner now is.
#include <gtest/gtest.h>

#include <set>

#include "game/location/passfield.h"
#include "tests/game/atoms/client_fixture.h"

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
    worldtest::test_kind_scope_c kinds{{0}};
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

}  // namespace
