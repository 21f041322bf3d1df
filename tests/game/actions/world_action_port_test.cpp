// The world's answers to the actions over real clients on a real map: the
// port actions_install() sets, what it reads and changes of walking, hero
// and boat clients, and a LOGIC condition reaching a hero in a boat sent to a
// character through it.
#include "game/actions/world_action_port.h"

#include "game/actions/actions_install.h"
#include "game/atoms/atom_registry.h"
#include "game/atoms/client_hero.h"
#include "game/logic/logic_server.h"
#include "game/scenario/condition.h"
#include "game/scenario/condition_ctx.h"

#include "game/atoms/atom_platform.h"
#include "tests/game/atoms/client_fixture.h"
#include "tests/game/location/monorail_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

namespace {

// The session of the map test: its registry, the map as the current
// location, and the names of the loaded locations.
class port_test_session_c final : public session_port_c {
public:
    lu_storage_c* units() override { return &registry; }
    game_location_c* current_location() const override { return current; }
    // One name is known at a time: a null name or a name other than "loaded" gives null. The null
    // test must come first, because comparing a std::string with a null pointer is undefined.
    game_location_c* find_location(const char* name) const override {
        return name != nullptr && loaded == name ? loaded_location : nullptr;
    }
    lu_storage_c registry;
    // Borrowed pointer; a test sets it to null to put the session in the state of having no
    // current location.
    game_location_c* current = nullptr;
    std::string loaded;
    game_location_c* loaded_location = nullptr;
};

// Builds on the map fixture: its SetUp makes the map and the core first, then a session that
// points at that map is put into the core, and last the actions are installed. Tests reach the
// world through action_world_port() and compare its answers with the client objects themselves.
class WorldActionPortTest : public clienttest::map_client_test_c {
protected:
    void SetUp() override {
        map_client_test_c::SetUp();
        port_session = new port_test_session_c();
        // The core owns the session from here on. The raw pointer kept in port_session lets tests
        // change the session later and is good as long as the core holds this session.
        core->session.reset(port_session);
        port_session->current = map.get();
        // The same name is given to units in bound_unit(), so a unit's location label and the
        // loaded location agree.
        port_session->loaded = "fieldmap";
        port_session->loaded_location = map.get();
        actions_install();
    }
    void TearDown() override {
        // The port is reached through a global function, so it is taken out before the base
        // fixture tears down the state it reads.
        set_action_world_port(nullptr);
        map_client_test_c::TearDown();
    }
    template <class C>
    C* add(std::uint32_t kind, std::uint32_t uid, float x, float z) {
        // Kind and C have to match, since the caller gets the client back as a C*: 2 goes with
        // client_hero_c, 3 with client_automoved_c and 15 with client_boat_c in these tests. The x
        // and z given here are read back as position[0] and position[2].
        C* c = clienttest::add_client<C>(*map, *definition, kind, uid);
        c->set_position3(x, z, 0.0f);
        return c;
    }
    // Makes a unit in the session's registry that carries the client's uid and the map's name,
    // then ties the client to it. After this the pair can be followed both ways: client->unit and
    // action_unit_client(unit).
    logic_unit_c* bound_unit(client_c* client, const char* name) {
        logic_unit_c* unit = clienttest::add_map_unit(port_session->registry, name, "fieldmap", client->uid);
        client->bind_unit(unit);
        return unit;
    }

    port_test_session_c* port_session = nullptr;
    // Covers the three atom kinds the tests of this fixture add: hero, walker and boat.
    worldtest::test_kind_scope_c kinds{{2, 3, 15}};
};

// Reads one walker through each getter of the port and compares the result with the walker's own
// fields, then takes the current location away to see the answers without one.
TEST_F(WorldActionPortTest, InstalledAtStartAndReadsRealClients) {
    // Compares addresses, so it shows that actions_install() put in this very port object and not
    // merely one that behaves alike.
    ASSERT_EQ(&action_world_port(), &world_action_port());
    action_world_port_c& port = action_world_port();
    auto* walker = add<client_automoved_c>(3, 7, 10.0f, 12.0f);
    walker->set_angle(0.5f, true);
    logic_unit_c* unit = bound_unit(walker, "walker7");

    // Goes from the unit back to the client, the direction an action takes, as it starts from a
    // logic unit.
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
    // The test never sets this bit, so an automoved client must carry it from its creation.
    EXPECT_NE(port.client_flags(*client) & action_world_port_c::kClientWalking, 0u);
    EXPECT_TRUE(port.map_location_current());
    EXPECT_TRUE(port.location_loaded("fieldmap"));
    EXPECT_FALSE(port.location_loaded("elsewhere"));
    // A null name must be answered with false, not passed on to a string comparison.
    EXPECT_FALSE(port.location_loaded(nullptr));
    // Only the session's pointer changes here; the map and the walker still exist, so the next
    // answer comes from asking the session anew.
    port_session->current = nullptr;
    EXPECT_FALSE(port.map_location_current());
    EXPECT_EQ(port.hero_client(), nullptr);
}

// Changes one walker through the port and reads the effect from the client and from its atom,
// because a change that reached just one of the two would leave what is drawn and what is
// simulated apart.
TEST_F(WorldActionPortTest, ChangesReachTheClientAndItsAtom) {
    action_world_port_c& port = action_world_port();
    auto* walker = add<client_automoved_c>(3, 7, 10.0f, 12.0f);

    port.place_client(*walker, 20.0f, 30.0f);
    EXPECT_FLOAT_EQ(walker->position[0], 20.0f);
    EXPECT_FLOAT_EQ(walker->position[2], 30.0f);
    // The atom's matrix keeps its translation in elements 12 to 14, so x is read at 12 and z at
    // 14.
    const float* m = walker->atom->get_matrix();
    EXPECT_FLOAT_EQ(m[12], 20.0f);  // the atom went with it
    EXPECT_FLOAT_EQ(m[14], 30.0f);

    port.set_client_angle(*walker, 1.25f);
    EXPECT_FLOAT_EQ(walker->angle, 1.25f);

    // Sets two bits at once, then clears one: the bits under the mask go from 0x9 to 0x1, which
    // shows that clearing 0x8 leaves the moving bit alone.
    port.set_client_flags(*walker, action_world_port_c::kClientMoving | 0x8, true);
    EXPECT_EQ(walker->flags & 0x9u, 0x9u);
    port.set_client_flags(*walker, 0x8, false);
    EXPECT_EQ(walker->flags & 0x9u, 0x1u);

    // Hiding has to touch both sides, the atom's hidden flag and the client's disabled flag, and
    // showing has to undo both.
    port.set_client_hidden(*walker, true);
    EXPECT_NE(walker->atom->flags & ATOM_HIDDEN, 0u);
    EXPECT_NE(walker->flags & CLIENT_DISABLED, 0u);
    port.set_client_hidden(*walker, false);
    EXPECT_EQ(walker->atom->flags & ATOM_HIDDEN, 0u);
    EXPECT_EQ(walker->flags & CLIENT_DISABLED, 0u);

    logic_unit_c* unit = bound_unit(walker, "walker7");
    // bound_unit() has already tied the two, so the tie is cut first; otherwise the checks below
    // would pass even if attach_client() did nothing.
    walker->detach_unit();
    port.attach_client(*unit, *walker);
    EXPECT_EQ(walker->unit, unit);
    EXPECT_EQ(action_unit_client(unit), walker);
}

// Three walkers stand in a row at x 10, 11 and 14. With circles of 0.6, two of them touch up to a
// distance of 1.2, so a and b at distance 1 collide, while a and the far one at distance 4 do not.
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
    // Layer 1, a negative layer and layer 8 must each be answered with false, without a shape
    // being read.
    for (const Case c : {Case{1, false}, Case{-1, false}, Case{8, false}}) {
        float out[3] = {};
        EXPECT_EQ(port.logic_shape_center(*a, c.layer, out), c.found) << c.layer;
    }
    EXPECT_FLOAT_EQ(port.logic_shape_radius(*a, 0), 0.6f);
    EXPECT_TRUE(port.clients_collide(*a, *b, 0));
    EXPECT_FALSE(port.clients_collide(*a, *far, 0));
    // The pair that overlaps on layer 0 does not collide on layers 1 and 9, so the layer number
    // really chooses the shapes compared.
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
    // The walker is not a hero aboard anything, and asking about it gives null, not an error.
    EXPECT_EQ(port.hero_boat(*npc), nullptr);
    // Embarking changes two answers at once: the port now finds the boat for the hero, and the
    // hero's flags show it hidden.
    boat->embark(hero);
    EXPECT_EQ(port.hero_boat(*hero), boat);
    EXPECT_NE(port.client_flags(*hero) & action_world_port_c::kClientHidden, 0u);

    // The character's layer 0 against the hero's boat were it at (x, z).
    EXPECT_TRUE(port.test_collision(*npc, true, 0, 30.5f, 30.0f));
    // This is where the boat really floats, some 27 units from the character. The true answer
    // above came with the boat still here, so the given point counts and not the boat's own
    // position. There, 0.5 from the character, the point lies inside the 0.6 circle.
    EXPECT_FALSE(port.test_collision(*npc, true, 0, 12.0f, 10.0f));
    EXPECT_FALSE(port.test_collision(*npc, true, -1, 30.5f, 30.0f));

    // The link is read from the boat's side: the boat answers with its puppet, the puppet itself
    // answers null.
    port.link_marionette(*boat, *npc);
    EXPECT_EQ(port.marionette_puppet(*boat), npc);
    EXPECT_EQ(port.marionette_puppet(*npc), nullptr);  // a walker has no marionette side

    condition_ctx_s ctx;
    // The sender is the unit of the character the boat was just linked to; condition 7 below
    // depends on that link as well as on the boat's flags.
    ctx.sender = npc_unit;
    // Builds a LOGIC condition from a storage folder, as loaded data would, with "who" fixed at 0,
    // and checks it against ctx. A condition that could not be created counts as false too.
    const auto logic = [&](std::uint32_t what) {
        servlib::storage_folder_c folder("LOGIC");
        folder.add(new servlib::storage_uint_c("who", 0));
        folder.add(new servlib::storage_uint_c("what", what));
        auto condition = condition_create(folder);
        return condition != nullptr && condition->check(ctx);
    };
    EXPECT_TRUE(logic(6)) << "the hero is aboard";
    EXPECT_FALSE(logic(7)) << "the boat was not sent for the hero";
    // Nothing but this flag changes between the two checks of condition 7, so the flag alone turns
    // the answer from false to true.
    port.set_client_flags(*boat, action_world_port_c::kClientSentForHero, true);
    EXPECT_TRUE(logic(7));
    // Condition 6 follows the hero's present state: with the hero ashore it is false again, though
    // link and flag were not touched.
    boat->disembark();
    EXPECT_FALSE(logic(6));
}

// Follows platforms through their whole life: placed at a station, read, switched to another
// state, sent along the route and removed. The station flags are checked beside the platforms,
// since both must tell the same story at each step.
TEST_F(WorldActionPortTest, MonorailsAndPlatformsOfTheCurrentLocation) {
    // A model-less platform kind with one state; stations a, b joined by a
    // route, c on none.
    auto def = worldtest::make_definition("raft", "platform");
    auto* collisions = new servlib::storage_folder_c("collisions");
    collisions->add(new servlib::storage_str_c("contact", servlib::str_c("6")));
    collisions->add(new servlib::storage_str_c("adhesion", servlib::str_c("2")));
    def->add(collisions);
    auto* states = new servlib::storage_folder_c("states");
    // Two states are declared; a newly placed platform is seen below to report "open", and "shut"
    // serves as the state to switch to.
    states->add(new servlib::storage_folder_c("open"));
    states->add(new servlib::storage_folder_c("shut"));
    def->add(states);
    // Ownership goes to the core's atom store with release(), so the local pointer must not be
    // used after this line.
    core->atoms.insert_owned("raft", def.release());
    // Stations are numbered in the order listed, a 0, b 1 and c 2, and the pair {0, 1} is the
    // route between a and b.
    map->monorails().load(*railtest::rail_network({{"a", 0, 0, 0}, {"b", 20, 0, 0}, {"c", 0, 0, 20}}, {{0, 1}}));
    action_world_port_c& port = action_world_port();
    auto* walker = add<client_automoved_c>(3, 7, 40.0f, 40.0f);

    EXPECT_EQ(port.station_index("b"), 1);
    EXPECT_EQ(port.station_index("nowhere"), -1);
    port.place_platform("tram", "c", false);  // c ends no route
    EXPECT_TRUE(port.platforms("tram").empty());
    port.place_platform("tram", "a", false);
    port.place_platform("tram2", "b", true);
    // Two calls asked for a "tram", but the one at c was refused, so a list of one is expected.
    const std::vector<atom_c*> trams = port.platforms("tram");
    ASSERT_EQ(trams.size(), 1u);
    EXPECT_EQ(port.platforms("tra").size(), 0u) << "whole names only";
    std::uint32_t flags = 0;
    ASSERT_TRUE(port.station_state("a", &flags));
    EXPECT_EQ(flags, MONORAIL_STATION_OCCUPIED);
    EXPECT_FALSE(port.station_state("nowhere", &flags));

    // Standing at a station means its index in "station" and "moving" false; the loop further down
    // checks the opposite pair.
    action_world_port_c::platform_state_s state;
    ASSERT_TRUE(port.platform_state(trams[0], state));
    EXPECT_EQ(state.station, 0);
    EXPECT_FALSE(state.moving);
    EXPECT_EQ(std::string(state.stop.c_str()), "open") << "the station's default state";
    port.select_stop(trams[0], "shut");
    ASSERT_TRUE(port.platform_state(trams[0], state));
    EXPECT_EQ(std::string(state.stop.c_str()), "shut");
    ASSERT_NE(port.platform_listeners(trams[0]), nullptr);
    // The walker's atom is no platform: it has no listeners, and platform_state() refuses it with
    // false.
    EXPECT_EQ(port.platform_listeners(walker->atom), nullptr);
    EXPECT_FALSE(port.platform_state(walker->atom, state));

    port.send_platforms("tram", "b", 2.0f);  // b is occupied by tram2: the trip goes anyway
    port.send_platforms("tram2", "", 2.0f);   // the only route from b leads to a
    // Between stations a platform belongs to neither, so its station is -1 and the trip is
    // described by departure and destination.
    for (atom_c* moving : {trams[0], port.platforms("tram2").front()}) {
        ASSERT_TRUE(port.platform_state(moving, state));
        EXPECT_TRUE(state.moving);
        EXPECT_EQ(state.station, -1);
    }
    ASSERT_TRUE(port.platform_state(trams[0], state));
    EXPECT_EQ(state.departure, 0);
    EXPECT_EQ(state.destination, 1);
    ASSERT_TRUE(port.station_state("b", &flags));
    // tram2 has left b, which ends the occupied flag, and tram is on its way there, which sets the
    // awaited one. The exact comparison would fail if either flag lingered.
    EXPECT_EQ(flags, MONORAIL_STATION_AWAITED);

    // Removing by name takes the travelling platform out and frees the
    // station it was heading for.
    port.remove_platforms("tram", "nowhere");  // no such station: nothing
    EXPECT_EQ(port.platforms("tram").size(), 1u);
    // An empty station name sets no limit, so the platform is taken out although it is between
    // stations. tram2 stays, because the names differ.
    port.remove_platforms("tram", "");
    EXPECT_TRUE(port.platforms("tram").empty());
    EXPECT_EQ(port.platforms("tram2").size(), 1u);
    ASSERT_TRUE(port.station_state("b", &flags));
    EXPECT_EQ(flags, 0u);
}

// A character kind as the spawn makes it: with a client unless its "main"
// says "client" 0, animated when it says "animated" 1; it notes its start
// and the animations it plays.
class spawn_atom_c final : public worldtest::test_atom_c {
public:
    using worldtest::test_atom_c::test_atom_c;
    // Keeps the flags of each call, so a test sees both how often the atom was started and with
    // what.
    void start(std::uint32_t flags) override { starts.push_back(flags); }
    // Returns true as if the animation had begun; the two bool arguments are ignored and just the
    // name is kept.
    bool play_animation(const char* name, bool, bool) override {
        played.emplace_back(name);
        return true;
    }
    std::vector<std::uint32_t> starts;
    std::vector<std::string> played;
};

// Factory for kind 6. The definition must have a "main" folder, as it is read without a check. A
// missing "client" counts as 1 and a missing "animated" as 0, so "ghost" with client 0 gets no
// client, and "dancer" with animated 1 gets both a client and the flag.
atom_c* spawn_make_character(const atom_create_params_s& params) {
    auto* atom = new spawn_atom_c(params, 6);
    const servlib::storage_folder_c* main = params.definition->find_folder("main");
    if (main->get_int("client", 1) != 0) {
        auto client = std::make_unique<client_c>(atom);
        client->init(params.definition);
        // The atom takes ownership of its client, so deleting the atom ends the client too.
        atom->set_client(std::move(client));
    }
    if (main->get_int("animated", 0) != 0) atom->flags |= ATOM_ANIMATED;
    return atom;
}

// The session data the add-client command reaches.
class spawn_session_data_c final : public server_session_data_c {
public:
    void new_session_id() override {}
    void clear_boats() override {}
    void add_boat(const char*, const servlib::storage_folder_c&, std::uint32_t) override {}
    void logic_event(std::int32_t) override {}
    // Writes each call as "location:uid", for example "fieldmap:41", and a null location as an
    // empty name. The cast relies on the port handing over real client_c objects.
    void add_client(const char* location, client_base_c* client) override {
        added.emplace_back(std::string(location != nullptr ? location : "") + ":" +
                           std::to_string(static_cast<client_c*>(client)->uid));
    }
    std::vector<std::string> added;
};

// Adds to the base fixture a factory for kind 6 and three character definitions, so the port's
// create, add, register and start calls can be followed on atoms that record what happens to them.
class WorldSpawnTest : public WorldActionPortTest {
protected:
    void SetUp() override {
        WorldActionPortTest::SetUp();
        // Registering gives back the factory that was there before; it is kept because the table
        // of kinds outlives this test.
        saved_npc = atom_register_kind(6, &spawn_make_character);
        // The order fixes the indexes used with data(): 0 is "imp", 1 is "dancer" and 2 is
        // "ghost".
        for (const auto& [name, client, animated] :
             {std::tuple<const char*, int, int>{"imp", 1, 0}, {"dancer", 1, 1}, {"ghost", 0, 0}}) {
            servlib::storage_folder_c* main = nullptr;
            // make_definition() fills "main" with the definition's inner folder, which the
            // definition keeps; the two keys are added to it afterwards.
            definitions.push_back(worldtest::make_definition(name, "npc", &main));
            main->add(new servlib::storage_int_c("client", client));
            main->add(new servlib::storage_int_c("animated", animated));
        }
    }
    void TearDown() override {
        // Puts the earlier factory back and drops the session data factory, so neither this file's
        // atoms nor its session data show up in tests that run later.
        atom_register_kind(6, saved_npc);
        ModuleLogicServer_c::set_session_data_factory(nullptr);
        WorldActionPortTest::TearDown();
    }
    const servlib::storage_folder_c& data(std::size_t i) { return *definitions[i]; }
    // Valid just for atoms made by spawn_make_character(), which holds for clients got from
    // create_atom() with these definitions.
    static spawn_atom_c& atom_of(const client_c& client) { return *static_cast<spawn_atom_c*>(client.atom); }

    atom_factory_t saved_npc = nullptr;
    std::vector<std::unique_ptr<servlib::storage_folder_c>> definitions;
};

// Walks the spawn in the order an action uses: create, add to the location, register with the
// server, start. Each step is checked before the next, since creating alone must not make the atom
// visible in its location.
TEST_F(WorldSpawnTest, ASpawnedAtomTakesTheNextUidAndJoinsItsLocation) {
    action_world_port_c& port = action_world_port();
    // With the last uid at 40 the new atom must get 41, and the counter must move on to 41.
    map->last_uid = 40;
    const client_c* client = port.create_atom("fieldmap", "imp", data(0));
    ASSERT_NE(client, nullptr);
    ASSERT_NE(client->atom, nullptr);
    EXPECT_EQ(client->atom->uid(), 41u);
    EXPECT_EQ(map->last_uid, 41u);
    EXPECT_STREQ(client->atom->name().c_str(), "imp");
    EXPECT_EQ(map->find_atom(41), nullptr) << "not in the location before it is added";

    // Read as x, y, z and one more value: the client ends with 3 in position[0] and 4 in
    // position[2].
    const float at[4] = {3.0f, 1.0f, 4.0f, 1.0f};
    servlib::storage_name_t name;
    ASSERT_TRUE(port.add_new_atom(*client, at, 2.0f, 0.5f, true, &name));
    EXPECT_EQ(map->find_atom(41), client->atom);
    EXPECT_EQ(client->atom->location(), map.get());
    EXPECT_FLOAT_EQ(client->position[0], 3.0f);
    EXPECT_FLOAT_EQ(client->position[2], 4.0f);
    EXPECT_FLOAT_EQ(client->scale, 2.0f);
    EXPECT_FLOAT_EQ(client->angle, 0.5f);
    const float* m = client->atom->get_matrix();
    EXPECT_FLOAT_EQ(m[12], 3.0f);  // placed from its client
    EXPECT_FLOAT_EQ(m[14], 4.0f);
    EXPECT_NE(client->atom->flags & action_world_port_c::kAtomInherited, 0u);

    // The add-client command reaches the running server's session data.
    ModuleLogicServer_c::set_session_data_factory(
        []() -> std::unique_ptr<server_session_data_c> { return std::make_unique<spawn_session_data_c>(); });
    // The server has to start after the factory is set, because the cast on the next line needs
    // session data made by that factory.
    ModuleLogicServer_c::instance()->start_server(nullptr, true);
    auto* server_data = static_cast<spawn_session_data_c*>(ModuleLogicServer_c::instance()->session_data());
    ASSERT_NE(server_data, nullptr);
    port.register_client(*client);
    EXPECT_EQ(server_data->added, std::vector<std::string>{"fieldmap:41"});

    // Started with the opacity; a plain atom plays no animation.
    port.start_atom(*client, 0.25f, "wave");
    EXPECT_EQ(atom_of(*client).starts, std::vector<std::uint32_t>{0});
    // An opacity of 0.25 arrives as alpha 64, a quarter of 256.
    EXPECT_EQ(atom_of(*client).alpha, 64);
    EXPECT_TRUE(atom_of(*client).played.empty());
    const client_c* dancer = port.create_atom("fieldmap", "dancer", data(1));
    ASSERT_NE(dancer, nullptr);
    ASSERT_TRUE(port.add_new_atom(*dancer, at, 1.0f, 0.0f, false, &name));
    EXPECT_EQ(dancer->atom->flags & action_world_port_c::kAtomInherited, 0u);
    // The dancer is animated, yet an empty name plays nothing; of the two starts just the second
    // leaves a record.
    port.start_atom(*dancer, 1.0f, "");
    port.start_atom(*dancer, 1.0f, "wave");
    EXPECT_EQ(atom_of(*dancer).played, std::vector<std::string>{"wave"});
}

// Goes through the ways a spawn can fail, checking that a refused atom leaves nothing in the
// location, and that registering without a server does not bring one into being.
TEST_F(WorldSpawnTest, NothingIsMadeOrKeptWhereTheWorldCannotTakeIt) {
    action_world_port_c& port = action_world_port();
    map->last_uid = 7;
    EXPECT_EQ(port.create_atom("elsewhere", "imp", data(0)), nullptr) << "no such location loaded";
    EXPECT_EQ(port.create_atom(nullptr, "imp", data(0)), nullptr);
    // A refusal for a missing location comes before a uid is taken, so the counter stays at 7.
    EXPECT_EQ(map->last_uid, 7u);
    // An atom without a client cannot be handed out: it is made and dropped.
    EXPECT_EQ(port.create_atom("fieldmap", "ghost", data(2)), nullptr);
    // With the counter at 7, 8 is the next uid, and nothing may be found under it.
    EXPECT_EQ(map->find_atom(8), nullptr);

    // An atom whose location went away is refused, named and deleted.
    const client_c* client = port.create_atom("fieldmap", "imp", data(0));
    ASSERT_NE(client, nullptr);
    // Cuts the atom off from its location between creating and adding it, which makes
    // add_new_atom() refuse it.
    client->atom->set_location(nullptr);
    const float at[4] = {1.0f, 0.0f, 1.0f, 1.0f};
    servlib::storage_name_t name;
    // The call deletes the refused atom, so "client" must not be used after this line. The name is
    // copied out because the atom can no longer be asked for it.
    EXPECT_FALSE(port.add_new_atom(*client, at, 1.0f, 0.0f, false, &name));
    EXPECT_STREQ(name.c_str(), "imp");
    EXPECT_EQ(map->find_atom(9), nullptr);

    // Without a logic server the add-client command is not made.
    ModuleLogicServer_c::destroy();
    const client_c* late = port.create_atom("fieldmap", "imp", data(0));
    ASSERT_NE(late, nullptr);
    ASSERT_TRUE(port.add_new_atom(*late, at, 1.0f, 0.0f, false, &name));
    // existing() looks without creating, while instance() would make a server, so the next check
    // shows that registering did not call for one.
    port.register_client(*late);
    EXPECT_EQ(ModuleLogicServer_c::existing(), nullptr);
}

}  // namespace
