// The world's answers to the actions over real clients on a real map: the
// port actions_install() sets, what it reads and changes of walking, hero
// and boat clients, and a LOGIC condition reaching a hero in a boat sent to a
// character through it.
#include "game/actions/world_action_port.h"

#include "game/actions/actions_install.h"
#include "game/atoms/client_hero.h"
#include "game/scenario/condition.h"
#include "game/scenario/condition_ctx.h"

#include "game/atoms/atom_platform.h"
#include "tests/game/atoms/client_fixture.h"
#include "tests/game/location/monorail_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// The session of the map test: its registry, the map as the current
// location, and the names of the loaded locations.
class port_test_session_c final : public session_port_c {
public:
    lu_storage_c* units() override { return &registry; }
    game_location_c* current_location() const override { return current; }
    bool has_location(const char* name) const override { return name != nullptr && loaded == name; }
    lu_storage_c registry;
    game_location_c* current = nullptr;
    std::string loaded;
};

class WorldActionPortTest : public clienttest::map_client_test_c {
protected:
    void SetUp() override {
        map_client_test_c::SetUp();
        port_session = new port_test_session_c();
        core->session.reset(port_session);
        port_session->current = map.get();
        port_session->loaded = "fieldmap";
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
    logic_unit_c* bound_unit(client_c* client, const char* name) {
        logic_unit_c* unit = clienttest::add_map_unit(port_session->registry, name, "fieldmap", client->uid);
        client->bind_unit(unit);
        return unit;
    }

    port_test_session_c* port_session = nullptr;
    worldtest::test_kind_scope_c kinds{{2, 3, 15}};
};

TEST_F(WorldActionPortTest, InstalledAtStartAndReadsRealClients) {
    ASSERT_EQ(&action_world_port(), &world_action_port());
    action_world_port_c& port = action_world_port();
    auto* walker = add<client_automoved_c>(3, 7, 10.0f, 12.0f);
    walker->set_angle(0.5f, true);
    logic_unit_c* unit = bound_unit(walker, "walker7");

    const client_c* client = action_unit_client(unit);
    ASSERT_EQ(client, walker);
    float position[3] = {};
    float yaw = 0.0f;
    ASSERT_TRUE(port.client_pose(*client, position, &yaw));
    EXPECT_FLOAT_EQ(position[0], 10.0f);
    EXPECT_FLOAT_EQ(position[2], 12.0f);
    EXPECT_FLOAT_EQ(yaw, 0.5f);
    EXPECT_EQ(port.client_id(*client), 7u);
    EXPECT_EQ(port.client_unit(*client), unit);
    EXPECT_EQ(port.client_atom(*client), walker->atom);
    EXPECT_EQ(port.client_atom_kind(*client), 3);
    EXPECT_EQ(port.atom_definition(*client), definition.get());
    EXPECT_EQ(port.client_flags(*client), walker->flags);
    EXPECT_NE(port.client_flags(*client) & action_world_port_c::kClientWalking, 0u);
    EXPECT_TRUE(port.map_location_current());
    EXPECT_TRUE(port.location_loaded("fieldmap"));
    EXPECT_FALSE(port.location_loaded("elsewhere"));
    EXPECT_FALSE(port.location_loaded(nullptr));
    port_session->current = nullptr;
    EXPECT_FALSE(port.map_location_current());
    EXPECT_EQ(port.hero_client(), nullptr);
}

TEST_F(WorldActionPortTest, ChangesReachTheClientAndItsAtom) {
    action_world_port_c& port = action_world_port();
    auto* walker = add<client_automoved_c>(3, 7, 10.0f, 12.0f);

    port.place_client(*walker, 20.0f, 30.0f);
    EXPECT_FLOAT_EQ(walker->position[0], 20.0f);
    EXPECT_FLOAT_EQ(walker->position[2], 30.0f);
    const float* m = walker->atom->get_matrix();
    EXPECT_FLOAT_EQ(m[12], 20.0f);  // the atom went with it
    EXPECT_FLOAT_EQ(m[14], 30.0f);

    port.set_client_angle(*walker, 1.25f);
    EXPECT_FLOAT_EQ(walker->angle, 1.25f);

    port.set_client_flags(*walker, action_world_port_c::kClientMoving | 0x8, true);
    EXPECT_EQ(walker->flags & 0x9u, 0x9u);
    port.set_client_flags(*walker, 0x8, false);
    EXPECT_EQ(walker->flags & 0x9u, 0x1u);

    port.set_client_hidden(*walker, true);
    EXPECT_NE(walker->atom->flags & ATOM_HIDDEN, 0u);
    EXPECT_NE(walker->flags & CLIENT_DISABLED, 0u);
    port.set_client_hidden(*walker, false);
    EXPECT_EQ(walker->atom->flags & ATOM_HIDDEN, 0u);
    EXPECT_EQ(walker->flags & CLIENT_DISABLED, 0u);

    logic_unit_c* unit = bound_unit(walker, "walker7");
    walker->detach_unit();
    port.attach_client(*unit, *walker);
    EXPECT_EQ(walker->unit, unit);
    EXPECT_EQ(action_unit_client(unit), walker);
}

TEST_F(WorldActionPortTest, ShapesOfTheLogicLayers) {
    action_world_port_c& port = action_world_port();
    auto* a = add<client_automoved_c>(3, 1, 10.0f, 10.0f);  // layer 0: a circle of 0.6
    auto* b = add<client_automoved_c>(3, 2, 11.0f, 10.0f);
    auto* far = add<client_automoved_c>(3, 3, 14.0f, 10.0f);

    float center[3] = {};
    ASSERT_TRUE(port.logic_shape_center(*a, 0, center));
    EXPECT_FLOAT_EQ(center[0], 10.0f);
    EXPECT_FLOAT_EQ(center[2], 10.0f);
    struct Case {
        std::int32_t layer;
        bool found;
    };
    for (const Case c : {Case{1, false}, Case{-1, false}, Case{8, false}}) {
        float out[3] = {};
        EXPECT_EQ(port.logic_shape_center(*a, c.layer, out), c.found) << c.layer;
    }
    EXPECT_FLOAT_EQ(port.logic_shape_radius(*a, 0), 0.6f);
    EXPECT_TRUE(port.clients_collide(*a, *b, 0));
    EXPECT_FALSE(port.clients_collide(*a, *far, 0));
    EXPECT_FALSE(port.clients_collide(*a, *b, 1));
    EXPECT_FALSE(port.clients_collide(*a, *b, 9));
}

// The hero sits in a boat sent for the hero and linked to a character: LOGIC
// 0/7 asks the world through the port and finds the character's unit.
TEST_F(WorldActionPortTest, LogicConditionReachesTheHeroInItsBoat) {
    action_world_port_c& port = action_world_port();
    auto* hero = add<client_hero_c>(2, 1, 10.0f, 10.0f);
    auto* boat = add<client_boat_c>(15, 2, 12.0f, 10.0f);
    auto* npc = add<client_automoved_c>(3, 3, 30.0f, 30.0f);
    logic_unit_c* npc_unit = bound_unit(npc, "npc3");

    ASSERT_EQ(port.hero_client(), hero);
    EXPECT_EQ(port.hero_boat(*hero), nullptr);
    EXPECT_EQ(port.hero_boat(*npc), nullptr);
    boat->embark(hero);
    EXPECT_EQ(port.hero_boat(*hero), boat);
    EXPECT_NE(port.client_flags(*hero) & action_world_port_c::kClientHidden, 0u);

    // The character's layer 0 against the hero's boat were it at (x, z).
    EXPECT_TRUE(port.test_collision(*npc, true, 0, 30.5f, 30.0f));
    EXPECT_FALSE(port.test_collision(*npc, true, 0, 12.0f, 10.0f));
    EXPECT_FALSE(port.test_collision(*npc, true, -1, 30.5f, 30.0f));

    port.link_marionette(*boat, *npc);
    EXPECT_EQ(port.marionette_puppet(*boat), npc);
    EXPECT_EQ(port.marionette_puppet(*npc), nullptr);  // a walker has no marionette side

    condition_ctx_s ctx;
    ctx.sender = npc_unit;
    const auto logic = [&](std::uint32_t what) {
        servlib::storage_folder_c folder("LOGIC");
        folder.add(new servlib::storage_uint_c("who", 0));
        folder.add(new servlib::storage_uint_c("what", what));
        auto condition = condition_create(folder);
        return condition != nullptr && condition->check(ctx);
    };
    EXPECT_TRUE(logic(6)) << "the hero is aboard";
    EXPECT_FALSE(logic(7)) << "the boat was not sent for the hero";
    port.set_client_flags(*boat, action_world_port_c::kClientSentForHero, true);
    EXPECT_TRUE(logic(7));
    boat->disembark();
    EXPECT_FALSE(logic(6));
}

TEST_F(WorldActionPortTest, MonorailsAndPlatformsOfTheCurrentLocation) {
    // A model-less platform kind with one state; stations a, b joined by a
    // route, c on none.
    auto def = worldtest::make_definition("raft", "platform");
    auto* collisions = new servlib::storage_folder_c("collisions");
    collisions->add(new servlib::storage_str_c("contact", servlib::str_c("6")));
    collisions->add(new servlib::storage_str_c("adhesion", servlib::str_c("2")));
    def->add(collisions);
    auto* states = new servlib::storage_folder_c("states");
    states->add(new servlib::storage_folder_c("open"));
    states->add(new servlib::storage_folder_c("shut"));
    def->add(states);
    core->atoms.insert_owned("raft", def.release());
    map->monorails().load(*railtest::rail_network({{"a", 0, 0, 0}, {"b", 20, 0, 0}, {"c", 0, 0, 20}}, {{0, 1}}));
    action_world_port_c& port = action_world_port();
    auto* walker = add<client_automoved_c>(3, 7, 40.0f, 40.0f);

    EXPECT_EQ(port.station_index("b"), 1);
    EXPECT_EQ(port.station_index("nowhere"), -1);
    port.place_platform("tram", "c", false);  // c ends no route
    EXPECT_TRUE(port.platforms("tram").empty());
    port.place_platform("tram", "a", false);
    port.place_platform("tram2", "b", true);
    const std::vector<atom_c*> trams = port.platforms("tram");
    ASSERT_EQ(trams.size(), 1u);
    EXPECT_EQ(port.platforms("tra").size(), 0u) << "whole names only";
    std::uint32_t flags = 0;
    ASSERT_TRUE(port.station_state("a", &flags));
    EXPECT_EQ(flags, MONORAIL_STATION_OCCUPIED);
    EXPECT_FALSE(port.station_state("nowhere", &flags));

    action_world_port_c::platform_state_s state;
    ASSERT_TRUE(port.platform_state(trams[0], state));
    EXPECT_EQ(state.station, 0);
    EXPECT_FALSE(state.moving);
    EXPECT_EQ(std::string(state.stop.c_str()), "open") << "the station's default state";
    port.select_stop(trams[0], "shut");
    ASSERT_TRUE(port.platform_state(trams[0], state));
    EXPECT_EQ(std::string(state.stop.c_str()), "shut");
    ASSERT_NE(port.platform_listeners(trams[0]), nullptr);
    EXPECT_EQ(port.platform_listeners(walker->atom), nullptr);
    EXPECT_FALSE(port.platform_state(walker->atom, state));

    port.send_platforms("tram", "b", 2.0f);  // b is occupied by tram2: the trip goes anyway
    port.send_platforms("tram2", "", 2.0f);   // the only route from b leads to a
    for (atom_c* moving : {trams[0], port.platforms("tram2").front()}) {
        ASSERT_TRUE(port.platform_state(moving, state));
        EXPECT_TRUE(state.moving);
        EXPECT_EQ(state.station, -1);
    }
    ASSERT_TRUE(port.platform_state(trams[0], state));
    EXPECT_EQ(state.departure, 0);
    EXPECT_EQ(state.destination, 1);
    ASSERT_TRUE(port.station_state("b", &flags));
    EXPECT_EQ(flags, MONORAIL_STATION_AWAITED);
}

}  // namespace
