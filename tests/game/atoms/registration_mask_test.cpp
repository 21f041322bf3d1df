// The mask an object's ground shape stands under in the passability field:
// its client's logic layers, or the one mask of objects without layers; a
// registration is always removed under the mask it was made with.
#include <gtest/gtest.h>

#include <set>

#include "game/location/passfield.h"
#include "tests/game/atoms/client_fixture.h"

namespace {

class RegistrationMaskTest : public clienttest::map_client_test_c {
protected:
    void SetUp() override {
        map_client_test_c::SetUp();
        field = map->landscape().passfield();
        ASSERT_NE(field, nullptr);
    }
    // The masks under which the object stands anywhere in the field.
    std::set<std::uint32_t> masks_of(const colshape_object_c* object) const {
        std::set<std::uint32_t> masks;
        for (std::int32_t z = 0; z < field->szy(); ++z)
            for (std::int32_t x = 0; x < field->szx(); ++x)
                for (const passfield_owner_s* e = field->cell(x, z)->owners; e != nullptr; e = e->next)
                    if (e->owner == object) masks.insert(e->mask);
        return masks;
    }

    passfield_c* field = nullptr;
};

TEST_F(RegistrationMaskTest, TheClientsLayersAreTheMaskAndTheRegistrationLeavesAsItCame) {
    worldtest::test_kind_scope_c kinds{{0, 3}};
    // An atom without a client (a rock) stands under the one mask.
    servlib::storage_folder_c* main = nullptr;
    auto rock_definition = worldtest::make_definition("rock", "static", &main);
    auto* collisions = new servlib::storage_folder_c("collisions");
    collisions->add(new servlib::storage_str_c("ground", servlib::str_c("0.6")));
    rock_definition->add(collisions);
    atom_c* rock = atom_c::create(map.get(), 1, servlib::str_c("rock"), rock_definition.get(), nullptr, nullptr,
                                  nullptr);
    ASSERT_NE(rock, nullptr);
    map->add_atom(rock, nullptr);
    const float at[3] = {20.0f, 0.0f, 20.0f};
    rock->set_transform_parts(1, at, 1.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(masks_of(rock), (std::set<std::uint32_t>{COLSHAPE_FIELD_MASK}));

    // A walker with layers 0 and 3 stands under both.
    auto layered = clienttest::walker_definition("0.4", {{0, "0.6"}, {3, "1.0"}});
    worldtest::test_atom_c* walker = clienttest::add_walker(*map, *layered, 2, 10.0f, 10.0f);
    EXPECT_EQ(masks_of(walker), (std::set<std::uint32_t>{0x9u}));
    EXPECT_EQ(walker->registered_mask(), 0x9u);

    // Its layers change (layer 3 only): the move removes the old footprint
    // under 0x9 and the new one stands under 0x8, nothing left behind.
    auto only_three = clienttest::walker_definition("0.4", {{3, "1.0"}});
    auto* client = static_cast<client_automoved_c*>(walker->client());
    client->init(only_three.get());
    EXPECT_EQ(client->layer_mask, 0x8u);
    client->set_position3(14.0f, 10.0f, 0.0f);
    EXPECT_EQ(masks_of(walker), (std::set<std::uint32_t>{0x8u}));

    // Leaving the map removes every entry of both objects.
    const std::int32_t before = field->owners_in_use();
    map->remove_atom(walker, true);
    map->remove_atom(rock, true);
    map->flush_dead_atoms();
    EXPECT_TRUE(masks_of(walker).empty());
    EXPECT_LT(field->owners_in_use(), before);
    EXPECT_EQ(field->owners_in_use(), 0);
}

}  // namespace
