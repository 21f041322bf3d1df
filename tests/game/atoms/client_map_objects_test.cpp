// The map objects' clients: an army engaged by the hero and saved while
// engaged, interaction tracking under the hero's interaction bits, and the
// box's collision suspension with its "cafl" save.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/servlib/storage/storage.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "game/atoms/client_hero.h"
#include "game/atoms/client_map_objects.h"
#include "game/core/module_core.h"
#include "game/logic/logic_unit.h"
#include "game/logic/msg_inpool.h"
#include "tests/engine/qvt/kernel/expect_fatal.h"
#include "tests/game/atoms/client_fixture.h"

namespace {

using worldtest::test_atom_c;
using worldtest::tree_bytes;

constexpr float kMapTestPi = 3.14159265358979323846f;

class MapObjectClientTest : public clienttest::map_client_test_c {
protected:
    // An atom of the kind on the map with a client of class C at (x, z).
    template <class C>
    C* add(std::uint32_t kind, std::uint32_t uid, float x, float z) {
        C* c = clienttest::add_client<C>(*map, *definition, kind, uid);
        atom_c* atom = c->atom;
        const float at[3] = {x, 0.0f, z};
        atom->set_transform_parts(1, at, 1.0f, 0.0f, 0.0f, 0.0f);
        c->position[0] = x;
        c->position[2] = z;
        return c;
    }

    worldtest::test_kind_scope_c kinds{{3, 4, 5, 6}};
};

TEST_F(MapObjectClientTest, EngagedArmyFacesTheHeroAndSavesItsOldMotion) {
    auto* army = add<client_army_c>(3, 1, 10.0f, 10.0f);
    army->set_angle(-kMapTestPi / 2.0f, true);
    army->start_segment(-kMapTestPi / 2.0f, 3.0f, nullptr, false, false);
    servlib::storage_folder_c before("c");
    ASSERT_TRUE(army->save(nullptr, nullptr, before, 1));

    core->hero_spot[0] = 10.0f;
    core->hero_spot[2] = 14.0f;  // straight along +z: angle pi
    army->engage();
    EXPECT_TRUE(army->engaged());
    EXPECT_FLOAT_EQ(army->speed, 0.0f);
    EXPECT_NE(army->flags & CLIENT_TURNING, 0u);
    EXPECT_FLOAT_EQ(army->target_angle, kMapTestPi);
    EXPECT_FLOAT_EQ(std::fabs(army->turn_speed), 8.3f);
    // A second engagement keeps the stopped state.
    army->engage();
    EXPECT_FLOAT_EQ(army->saved_motion->speed, 0.0f);
    army->saved_motion->speed = 2.0f;  // as the first engagement kept it

    // The save holds the motion before the engagement; the army stays engaged.
    servlib::storage_folder_c engaged("c");
    ASSERT_TRUE(army->save(nullptr, nullptr, engaged, 1));
    std::string where;
    EXPECT_TRUE(client_check_record(engaged, &where)) << where;
    EXPECT_FLOAT_EQ(engaged.get_float("amsp", -1.0f), 2.0f);
    EXPECT_FLOAT_EQ(engaged.get_float("amds", -1.0f), 3.0f);
    EXPECT_FLOAT_EQ(army->speed, 0.0f);
    EXPECT_NE(army->flags & CLIENT_TURNING, 0u);

    army->release();
    EXPECT_FALSE(army->engaged());
    EXPECT_FLOAT_EQ(army->speed, 2.0f);
    EXPECT_FLOAT_EQ(army->distance, 3.0f);
    EXPECT_FLOAT_EQ(army->target_angle, -kMapTestPi / 2.0f);
    army->release();  // nothing to release
    EXPECT_FLOAT_EQ(army->speed, 2.0f);
}

TEST_F(MapObjectClientTest, ArmiesStopTrackingWhileTheHeroIsBusyCharactersDoNot) {
    auto* army = add<client_army_c>(3, 1, 10.0f, 10.0f);
    auto* npc = add<client_npc_c>(6, 2, 10.5f, 10.0f);
    army->next = npc;
    npc->prev = army;
    army->flags |= CLIENT_INTERACT_ALWAYS;
    npc->flags |= CLIENT_INTERACT_ALWAYS;
    for (std::uint32_t bit : {0x20000u, 0x4000000u, 0x8000000u, 0x100u}) {
        core->flags |= bit;
        EXPECT_TRUE(hero_interaction_mode());
        army->update(0.1f);
        npc->update(0.1f);
        EXPECT_TRUE(army->contact_records().empty()) << bit;
        EXPECT_EQ(npc->contact_records().size(), 1u) << bit;
        core->flags &= ~bit;
    }
    EXPECT_FALSE(hero_interaction_mode());
    army->update(0.1f);
    EXPECT_EQ(army->contact_records().size(), 1u);
    army->next = npc->prev = nullptr;
}

TEST_F(MapObjectClientTest, BoxCollisionSuspensionAndItsSave) {
    definition->find_folder("main")->add(new servlib::storage_int_c("selfdestruct", 1));
    auto* box = add<client_box_c>(4, 1, 5.0f, 5.0f);
    EXPECT_NE(box->flags & CLIENT_BOX_SELF_DESTRUCT, 0u);
    ASSERT_NE(box->atom->flags & COLSHAPE_REGISTERED, 0u);

    box->set_collision_active(false);
    EXPECT_EQ(box->atom->flags & (COLSHAPE_ACTIVE | COLSHAPE_REGISTERED), 0u);
    EXPECT_NE(box->flags & CLIENT_DISABLED, 0u);
    servlib::storage_folder_c off("c");
    ASSERT_TRUE(box->save(nullptr, nullptr, off, 1));
    EXPECT_EQ(off.get_uint("cafl"), 0x2u | 0x8u | 0x40u);

    // A fresh box loading the suspended state stays out of the field and
    // comes back in when collisions return.
    auto* copy = add<client_box_c>(4, 2, 5.0f, 5.0f);
    copy->load(off);
    EXPECT_EQ(copy->atom->flags & (COLSHAPE_ACTIVE | COLSHAPE_REGISTERED), 0u);
    EXPECT_NE(copy->flags & CLIENT_DISABLED, 0u);
    servlib::storage_folder_c again("c");
    ASSERT_TRUE(copy->save(nullptr, nullptr, again, 1));
    EXPECT_EQ(again.get_uint("cafl"), off.get_uint("cafl"));
    copy->set_collision_active(true);
    EXPECT_NE(copy->atom->flags & COLSHAPE_REGISTERED, 0u);
    EXPECT_EQ(copy->flags & CLIENT_DISABLED, 0u);

    box->set_collision_active(true);
    servlib::storage_folder_c on("c");
    ASSERT_TRUE(box->save(nullptr, nullptr, on, 1));
    EXPECT_EQ(on.get_uint("cafl"), 0x2u | 0x20u);

    // A castle has no self-destruct.
    auto* castle = add<client_castle_c>(5, 3, 20.0f, 20.0f);
    EXPECT_EQ(castle->flags & CLIENT_BOX_SELF_DESTRUCT, 0u);
}

// The wrong class where a kind is required ends the program; here the unwind
// hook turns that end into an exception naming the conversion.
TEST_F(MapObjectClientTest, AUnitToldToRemoveItselfTakesItsMapObjectAlong) {
    for (const bool destroying : {false, true}) {
        const std::uint32_t uid = destroying ? 2 : 1;
        auto* army = add<client_army_c>(3, uid, 10.0f, 10.0f);
        logic_unit_c* bound = clienttest::add_map_unit(session->registry, destroying ? "gone2" : "gone1", "fieldmap", uid);
        army->bind_unit(bound);
        if (destroying) map->flags |= LOCATION_DESTROYING;
        msg_inpool_c message(MSG_REMOVING, MSG_TO_TARGET);
        message.set_target(bound);
        bound->receive_message(message);
        EXPECT_NE(bound->flags() & logic_unit_c::kRemoved, 0u) << destroying;
        atom_c* found = map->find_atom(uid);
        const bool gone = found == nullptr || (found->flags & ATOM_REMOVED) != 0;
        EXPECT_EQ(gone, !destroying) << "a location being destroyed keeps its atoms for itself";
        map->flags &= ~LOCATION_DESTROYING;
    }
}

TEST_F(MapObjectClientTest, WrongClassesAreTheFatalConversion) {
    using fataltest::expect_fatal;
    auto* army_on_box = add<client_army_c>(4, 1, 10.0f, 10.0f);
    auto* npc_on_army = add<client_npc_c>(3, 2, 20.0f, 20.0f);
    auto* hero = add<client_hero_c>(3, 3, 30.0f, 30.0f);
    auto* walker = add<client_npc_c>(6, 4, 40.0f, 40.0f);
    client_anabiosis_c stored(std::make_unique<servlib::storage_folder_c>("c"));
    worldtest::test_location_c plain_location;

    expect_fatal("army client on a box", [&] { army_on_box->update(0.1f); });
    expect_fatal("character client on an army", [&] { npc_on_army->update(0.1f); });
    walker->next = &stored;
    expect_fatal("a placeholder among live clients", [&] { walker->collect_contacts(client_contact_buffer()); });
    walker->next = nullptr;
    expect_fatal("a walking client in a location that is no map", [&] { walker->register_with_location(&plain_location); });
    hero->boat_hook.set_target(walker);
    expect_fatal("a boat hook on another class", [&] { hero->get_boat(); });
    hero->boat_hook.clear();
}

}  // namespace
