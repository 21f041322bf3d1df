// The platform atom on a monorail network of the map: placement, trips with
// their easing and their rider, state animations, contact events and the
// saved state.
#include "game/atoms/atom_platform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/servlib/shape/shape.h"
#include "game/atoms/client_hero.h"
#include "game/location/location_map.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/msg_inpool.h"
#include "tests/game/atoms/client_fixture.h"
#include "tests/game/atoms/map_kind_fixture.h"
#include "tests/game/location/monorail_fixture.h"

namespace {

using namespace mapobj_test;
using railtest::rail_station_s;
using platform::D3DXQUATERNION;

// Runs a platform atom by hand on small rail networks and compares its motion, passengers, events
// and saved tree with worked values. The usual path is define_raft, then network, then place, so
// that the definition and stations exist before the platform is made. Time passes only through
// calls such as takt and steps, and the tests that measure motion or timing set core->frame_dt
// first. Units enter the same location through add_unit, and what the platform posts to logic
// units goes to the message queue, which take_posted reads and empties. The location, the session
// registry and the message queue are state shared by the helpers within a test.
class AtomPlatformTest : public MapKindTest {
protected:
    void SetUp() override {
        MapKindTest::SetUp();
        new SceneObjectClass_Mesh_c("platform");
        SetGameUiExists(true);
        location = clienttest::make_map();
        atom_platform_install();
        walker = clienttest::walker_definition("0.4", {});
        hero_definition = clienttest::walker_definition("0.4", {});
    }
    void TearDown() override {
        // The location goes first, while the logic server and the registered platform kind that
        // its atoms and units depend on still exist. The kind is then unregistered before the base
        // fixture is taken down.
        location.reset();
        ModuleLogicServer_c::destroy();
        atom_register_kind(atom_platform_c::kKind, nullptr);
        MapKindTest::TearDown();
    }

    // "raft": contact circle 6, adhesion circle 2, states "open" (on
    // "open", idle "opened") and "shut" (off "close", on "close2"), plus
    // main keys given.
    servlib::storage_folder_c* define_raft(const char* name = "raft", bool with_states = false,
                                           const char* contact = "6", const char* adhesion = "2") {
        servlib::storage_folder_c* main = nullptr;
        servlib::storage_folder_c* definition =
            define(name, "platform", {{"open", "open.bsa"}, {"close", "close.bsa"}, {"opened", "long.bsa"}}, &main);
        auto* collisions = new servlib::storage_folder_c("collisions");
        collisions->add(new servlib::storage_str_c("contact", servlib::str_c(contact)));
        collisions->add(new servlib::storage_str_c("adhesion", servlib::str_c(adhesion)));
        definition->add(collisions);
        if (with_states) {
            auto* states = new servlib::storage_folder_c("states");
            auto* open = new servlib::storage_folder_c("open");
            open->add(new servlib::storage_str_c("anim_on", servlib::str_c("open")));
            open->add(new servlib::storage_str_c("anim_idle", servlib::str_c("opened")));
            open->add(new servlib::storage_str_c("colshape", servlib::str_c("3")));
            auto* shut = new servlib::storage_folder_c("shut");
            // This state has neither an on animation, an idle animation nor a colshape, so
            // entering it leaves the ground slot empty, and only leaving it plays something.
            shut->add(new servlib::storage_str_c("anim_off", servlib::str_c("close")));
            states->add(open);
            states->add(shut);
            definition->add(states);
        }
        // Keeps the main folder of the latest definition, so a test can add keys such as run_speed
        // or cursor afterwards. A second define_raft call redirects it to the new definition.
        raft_main = main;
        return definition;
    }
    // Routes are lists of indices into the stations given, so {0, 1, 2, 3} runs through the first
    // four in order. The network goes into the current location, so a test that replaces the
    // location must load it again.
    void network(const std::vector<rail_station_s>& stations, const std::vector<std::vector<std::int32_t>>& routes) {
        location->monorails().load(*railtest::rail_network(stations, routes));
    }
    static std::vector<rail_station_s> straight(float step) {
        return {{"s0", 0, 0, 0}, {"s1", step, 0, 0}, {"s2", 2 * step, 0, 0}, {"s3", 3 * step, 0, 0}};
    }
    // The newest platform atom of the location.
    atom_platform_c* newest() {
        atom_platform_c* last = nullptr;
        // Following kind_next to its end gives the last atom of the kind, which is the newest
        // because later platforms stand further down the list. An empty list gives null.
        for (atom_c* a = location->atom_list_head(atom_platform_c::kKind); a != nullptr; a = a->kind_next)
            last = static_cast<atom_platform_c*>(a);
        return last;
    }
    // Returns null when the network refuses the placement, so that an older platform is not
    // mistaken for the new one. The false lets a second platform share the name.
    atom_platform_c* place(const char* name, const char* station) {
        if (!location->monorails().place_platform(name, station, false)) return nullptr;
        return newest();
    }
    // A unit of the kind standing at (x, z), with a logic unit of that name
    // (null: a name of its own).
    client_automoved_c* add_unit(std::uint32_t kind, const char* name, float x, float z) {
        client_automoved_c* client =
            kind == ATOM_KIND_HERO
                ? static_cast<client_automoved_c*>(
                      clienttest::add_client<client_hero_c>(*location, *hero_definition, kind, 1000 + ++unit_uids))
                : clienttest::add_client<client_automoved_c>(*location, *walker, kind, 1000 + ++unit_uids);
        client->set_position3(x, z, 0.0f);
        const std::string own = name != nullptr ? name : "unit" + std::to_string(unit_uids);
        logic_unit_c* unit = session->registry.insert_unit(
            std::make_unique<logic_unit_c>(&session->registry, servlib::storage_name_t(own.c_str())));
        client->bind_unit(unit);
        return client;
    }
    static void move_to(client_automoved_c* client, float x, float z) { client->set_position3(x, z, 0.0f); }
    // What was posted since the last call: "unit:event" each.
    std::vector<std::string> take_posted() {
        msg_pool_c& pool = ModuleLogicServer_c::instance()->messages();
        servlib::storage_folder_c queue;
        pool.save_queue(pool.current(), queue);
        pool.clear_messages();
        std::vector<std::string> posted;
        for (std::uint32_t i = 0; i < queue.count(); ++i) {
            const auto* m = static_cast<const servlib::storage_folder_c*>(queue.get(i));
            EXPECT_EQ(std::string(m->get_str("msg").c_str()), "CUSTOM_EVENT");
            posted.push_back(std::string(m->get_str("tlu").c_str()) + ":" + std::to_string(m->get_int("par")));
        }
        return posted;
    }
    // A logic unit without a client: it can receive events but has no place on the map, so it
    // never appears among the units around a deck.
    logic_unit_c* listener(const char* name) {
        return session->registry.insert_unit(
            std::make_unique<logic_unit_c>(&session->registry, servlib::storage_name_t(name)));
    }
    // Steps until the trip ends (at most n frames).
    static void travel_out(atom_platform_c& p, int n = 100000) {
        for (int i = 0; i < n && p.is_moving(); ++i) p.takt(0.0f, true);
    }

    std::unique_ptr<servlib::storage_folder_c> walker;
    std::unique_ptr<servlib::storage_folder_c> hero_definition;
    servlib::storage_folder_c* raft_main = nullptr;
    int unit_uids = 0;
};

// The speed is measured from outside, as distance gained per frame, and compared with a sine
// easing: it rises from 1 to the trip speed over the ramp and falls back the same way before the
// target.
TEST_F(AtomPlatformTest, TravelEasesInAndOutOverTenUnitsOrHalfTheRoute) {
    struct case_s {
        float step;            // station spacing: the route is 3 steps long
        float speed;
        float full_from, full_to;  // where the full speed holds
        float half_ramp;           // halfway through the easing: sin(pi / 4) of the way to full speed
    };
    // With steps of 10 the route is 30 long and each ramp takes 10, leaving full speed from 10 to
    // 20. With steps of 8/3 the route is 8 long, so each ramp is cut to half of it, 4, and full
    // speed is met only at the middle.
    const case_s cases[] = {{10.0f, 4.0f, 10.0f, 20.0f, 5.0f}, {8.0f / 3.0f, 4.0f, 4.0f, 4.0f, 2.0f}};
    define_raft();
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.step);
        location = clienttest::make_map();
        network(straight(c.step), {{0, 1, 2, 3}});
        atom_platform_c* p = place("ferry", "s0");
        ASSERT_NE(p, nullptr);
        // The small frame keeps the measured average close to the speed at the start of the frame.
        // Near half ramp a frame covers about 0.0031, less than the 0.004 width of the sampling
        // window, so the window cannot be stepped over.
        core->frame_dt = 0.001;
        ASSERT_TRUE(p->travel_to(3, c.speed));
        const double length = 3.0 * c.step;
        double top = 0.0, top_at = 0.0, first = -1.0, last = 0.0;
        int half_ramp_samples = 0;
        while (p->is_moving()) {
            const double before = p->distance();
            p->takt(0.0f, true);
            // The frame that ends the trip is left out, since it may stop at the target before
            // covering a full frame's distance and would give a false speed.
            if (!p->is_moving()) break;
            const double v = (p->distance() - before) / core->frame_dt;
            if (first < 0.0) first = v;
            // Tests the same point of both ramps, measured from the start and from the end. On the
            // long route these are 5 and 25.
            if (std::fabs(before - c.half_ramp) < 0.002 || std::fabs(length - before - c.half_ramp) < 0.002) {
                // For a trip speed of 4 this expects 1 + 3 * sin(pi / 4), about 3.12. A linear
                // ramp would give 2.5 here and fail.
                EXPECT_NEAR(v, 1.0 + (c.speed - 1.0) * std::sin(0.25 * 3.14159265358979), 0.01) << before;
                ++half_ramp_samples;
            }
            last = v;
            if (before >= c.full_from && before <= c.full_to) {
                EXPECT_NEAR(v, c.speed, 1e-3) << before;
            }
            // The strict comparison keeps the first place where the top speed was reached, which
            // on the short route must be the middle, at 4.
            if (v > top) top = v, top_at = before;
        }
        EXPECT_GE(half_ramp_samples, 2) << "both ends sampled";
        EXPECT_NEAR(first, 1.0, 1e-6);
        EXPECT_NEAR(last, 1.0, 0.01);
        EXPECT_NEAR(top, c.speed, 1e-3);
        if (c.full_from == c.full_to) {
            EXPECT_NEAR(top_at, length / 2.0, 0.01) << "full speed only at the middle";
        }
        EXPECT_EQ(p->current_station(), 3);
        float at[4];
        p->get_position(at);
        EXPECT_NEAR(at[0], length, 1e-4);
        // Arrival leaves the target occupied and no longer awaited, frees the start station and
        // takes away the travel reason. A flag left behind would show up in these exact
        // comparisons.
        EXPECT_EQ(location->monorails().station(3)->flags, MONORAIL_STATION_OCCUPIED);
        EXPECT_EQ(location->monorails().station(0)->flags, 0u);
        EXPECT_EQ(p->state_flags & ATOM_REASON_TRAVEL, 0u);
    }
}

// A positive argument wins. Zero or a negative one falls back to run_speed, which is raised to at
// least 0.01, and without that key the speed is 1. So -2 with a run_speed of 2.5 gives 2.5, and 0
// with 0.001 gives 0.01.
TEST_F(AtomPlatformTest, TripSpeedFromTheArgumentOrRunSpeed) {
    struct case_s {
        float argument;
        float run_speed;  // < 0: none in the definition
        float expected;
    };
    const case_s cases[] = {{0.0f, -1.0f, 1.0f}, {0.0f, 0.001f, 0.01f}, {-2.0f, 2.5f, 2.5f}, {3.0f, 2.5f, 3.0f}};
    for (const case_s& c : cases) {
        location = clienttest::make_map();
        // The index of the case makes the names raft0 to raft3, so a run_speed added for one case
        // does not carry over into the next.
        servlib::storage_folder_c* def = define_raft(("raft" + std::to_string(&c - cases)).c_str());
        if (c.run_speed >= 0.0f) raft_main->add(new servlib::storage_float_c("run_speed", c.run_speed));
        network({{"a", 0, 0, 0, {0, 0, 0, 1}, 32, "", def->name().c_str()}, {"b", 20, 0, 0}}, {{0, 1}});
        atom_platform_c* p = place("ferry", "a");
        ASSERT_NE(p, nullptr);
        // A target of -1 leaves the choice to the platform, which can settle it here because just
        // one route starts at the station.
        ASSERT_TRUE(p->travel_to(-1, c.argument)) << "the only route from the station";
        EXPECT_FLOAT_EQ(p->speed(), c.expected);
        EXPECT_EQ(p->trip_start_station(), 0);
        EXPECT_EQ(p->trip_target_station(), 1);
        EXPECT_FALSE(p->travel_to(1, 1.0f)) << "travelling already";
    }
}

// A trip starts with nobody in the contact circle, or with exactly one unit there that stands on
// the deck and then becomes the rider. A second unit nearby or a lone unit off the deck refuses
// it, and a refused trip leaves the station flags as they were.
TEST_F(AtomPlatformTest, TheUnitsOnTheDeckDecideTheTrip) {
    struct unit_s {
        std::uint32_t kind;
        float x, z;
    };
    struct case_s {
        const char* what;
        std::vector<unit_s> units;
        bool leaves;
        bool carried;
    };
    const case_s cases[] = {
        {"nobody: empty trip", {}, true, false},
        {"one army on the deck is carried", {{3, 1.0f, 0.0f}}, true, true},
        {"a character far away does not count", {{6, 1.0f, 0.0f}, {3, 30.0f, 0.0f}}, true, true},
        {"two in the contact area", {{3, 1.0f, 0.0f}, {6, 4.0f, 0.0f}}, false, false},
        {"one at the edge, off the deck", {{3, 4.0f, 0.0f}}, false, false},
    };
    define_raft();
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        location = clienttest::make_map();
        // A quaternion holds the sine and cosine of half the angle, so 0.25 here stands for a turn
        // of 0.5 about the y axis. The platform turns towards it during the trip.
        const D3DXQUATERNION turned{0.0f, std::sin(0.25f), 0.0f, std::cos(0.25f)};  // heading 0.5
        network({{"a", 0, 0, 0}, {"b", 20, 0, 0, turned}}, {{0, 1}});
        atom_platform_c* p = place("ferry", "a");
        ASSERT_NE(p, nullptr);
        std::vector<client_automoved_c*> clients;
        for (const unit_s& u : c.units) clients.push_back(add_unit(u.kind, nullptr, u.x, u.z));
        core->frame_dt = 0.05;
        EXPECT_EQ(p->travel_to(1, 5.0f), c.leaves);
        if (!c.leaves) {
            EXPECT_EQ(location->monorails().station(0)->flags, MONORAIL_STATION_OCCUPIED);
            continue;
        }
        // In the cases that carry somebody, the unit on the deck is listed first, so the front
        // client is the expected rider.
        client_automoved_c* rider = c.carried ? clients.front() : nullptr;
        EXPECT_EQ(p->rider(), rider);
        if (rider == nullptr) continue;
        EXPECT_TRUE(rider->is_frozen());
        for (int i = 0; i < 20; ++i) p->takt(0.0f, true);
        float platform_at[4], rider_at[4];
        p->get_position(platform_at);
        rider->atom->get_position(rider_at);
        // The rider boarded 1 unit along x from the centre, and that offset turns with the deck.
        // The x difference therefore shrinks to the cosine of the platform's angle instead of
        // staying 1.
        EXPECT_NEAR(rider_at[0] - platform_at[0], std::cos(p->angle_z()) * 1.0f, 1e-3) << "carried along";
        EXPECT_NEAR(rider->position[0], rider_at[0], 1e-5);
        travel_out(*p);
        EXPECT_FALSE(rider->is_frozen());
        EXPECT_EQ(p->rider(), nullptr);
        // At the end of the trip the heading read from the carried matrix is written to both the
        // atom and its client. If only one got it, the two would disagree once the unit moves by
        // itself again.
        const float heading = atom_platform_c::matrix_heading(rider->atom->get_matrix());
        EXPECT_NEAR(heading, 0.5f, 1e-4);
        EXPECT_FLOAT_EQ(rider->atom->angle_z(), heading);
        EXPECT_FLOAT_EQ(rider->angle, heading);
        EXPECT_FLOAT_EQ(rider->atom->angle_y(), p->angle_y());
    }
}

// Normally the heading is the atan2 of row 2's x and z. When m21 is -1 or 1 the matrix is tilted a
// quarter turn and those two entries vanish in a true rotation, so rows 0 and 1 are used, with the
// sign of row 1 swapped for 1.
TEST_F(AtomPlatformTest, MatrixHeadingByTheTiltRow) {
    struct case_s {
        float m21;
        float expected;
    };
    // Rows: 0 = (0.6, 0.8, ...), 1 = (0.8, ...), 2 = (0.3, m21, 0.4).
    const case_s cases[] = {{0.5f, std::atan2(0.3f, 0.4f)}, {-1.0f, std::atan2(0.8f, 0.6f)}, {1.0f, std::atan2(-0.8f, 0.6f)}};
    for (const case_s& c : cases) {
        const float m[16] = {0.6f, 0, 0, 0, 0.8f, 0, 0, 0, 0.3f, c.m21, 0.4f, 0, 0, 0, 0, 1};
        EXPECT_FLOAT_EQ(atom_platform_c::matrix_heading(m), c.expected) << c.m21;
    }
}

// Kind 1 is posted at the start and at the arrival, kind 0 only at the arrival. Records are served
// in the order they were added, and one with a station filter hears only postings for that
// station.
TEST_F(AtomPlatformTest, TripAndArrivalEventsWithStationFilters) {
    define_raft();
    network(straight(2.0f), {{0, 1, 2, 3}});
    logic_unit_c* every = listener("every");
    logic_unit_c* at3 = listener("at3");
    logic_unit_c* once = listener("once");
    logic_unit_c* negative = listener("negative");
    atom_platform_c* p = place("ferry", "s0");
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(take_posted().empty()) << "nobody listened at the placement";
    // The arguments are the kind, the unit, the station filter, the event number to post and
    // whether the record is dropped after its first delivery.
    p->subscribe(0, every, -1, 10, false);
    p->subscribe(1, every, -1, 11, false);
    p->subscribe(0, at3, 3, 30, false);
    p->subscribe(1, at3, 3, 31, false);
    p->subscribe(1, once, -1, 41, true);
    p->subscribe(1, once, -1, 41, true);  // a duplicate is ignored
    p->subscribe(1, negative, -5, 51, false);  // any negative station: every station
    ASSERT_EQ(p->listeners().list(1).size(), 4u);
    core->frame_dt = 0.1;
    ASSERT_TRUE(p->travel_to(3, 4.0f));
    // The start carries -1 instead of a station, so the filter 3 of "at3" does not match and it
    // stays silent, while negative filters accept it.
    EXPECT_EQ(take_posted(), (std::vector<std::string>{"every:11", "once:41", "negative:51"}))
        << "the start posts kind 1 with -1";
    EXPECT_EQ(p->listeners().list(1).size(), 3u) << "the auto-unsubscribing record is gone";
    travel_out(*p);
    EXPECT_EQ(take_posted(), (std::vector<std::string>{"every:11", "at3:31", "negative:51", "every:10", "at3:30"}))
        << "arrival: kind 1, then kind 0, with the station";
    ASSERT_TRUE(p->travel_to(0, 4.0f));
    travel_out(*p);
    // This trip ends at station 0, so "at3" hears neither its start nor its arrival, and "once"
    // was dropped during the first trip.
    EXPECT_EQ(take_posted(),
              (std::vector<std::string>{"every:11", "negative:51", "every:11", "negative:51", "every:10"}));
    p->unsubscribe(1, every);
    EXPECT_EQ(p->listeners().list(1).size(), 2u);
}

// A change of state plays the old state's off animation, then the new state's on animation, then
// its idle one, and skips those not defined. A trip is accepted during the off animation, but the
// distance stays 0 until it has ended.
TEST_F(AtomPlatformTest, StateAnimationsPlayOffOnIdleAndTravelWaitsForOff) {
    define_raft("raft", true);
    network(straight(2.0f), {{0, 1, 2, 3}});
    atom_platform_c* p = place("ferry", "s0");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p->get_cursor_name().c_str()), "platform");
    ASSERT_EQ(p->current_state(), 0) << "the station's default state";
    ASSERT_NE(p->ground(), nullptr) << "the state's shape stands in the ground slot";
    EXPECT_NEAR(p->ground()->get_radius(), 3.0f, 1e-5);
    EXPECT_EQ(playing(*p), "open");
    steps(*p, 2);
    EXPECT_EQ(playing(*p), "opened");
    EXPECT_EQ(std::string(p->next_state_name().c_str()), "shut");

    // Back and forth: "open" has no off animation, "shut" none on; the off
    // animation of "shut" is played on the way back to "open".
    p->set_state("shut");
    EXPECT_EQ(p->current_state(), 1);
    EXPECT_EQ(p->ground(), nullptr) << "shut has no shape";
    // The new state is "open", but "shut" has an off animation, so "close" plays first and the
    // flag marks that a trip has to wait.
    p->set_state("open");
    EXPECT_EQ(playing(*p), "close");
    EXPECT_NE(p->platform_flags() & PLATFORM_PLAYING_OFF, 0u);
    core->frame_dt = 0.1;
    // Accepting the trip and moving are separate steps: this returns true while "close" still
    // plays. The second frame ends that animation and starts "open", and by the end of the third
    // the platform has left the station.
    ASSERT_TRUE(p->travel_to(3, 4.0f));
    p->takt(0.0f, true);
    EXPECT_EQ(p->distance(), 0.0) << "waits for the off animation";
    p->takt(0.0f, true);
    EXPECT_EQ(playing(*p), "open");
    EXPECT_EQ(p->platform_flags() & PLATFORM_PLAYING_OFF, 0u);
    p->takt(0.0f, true);
    EXPECT_GT(p->distance(), 0.0);
    steps(*p, 1);
    EXPECT_EQ(playing(*p), "opened");

    // Unknown or current names only clear the animation bits.
    const std::int32_t state = p->current_state();
    for (const char* name : {"nowhere", "open"}) {
        p->set_state(name);
        EXPECT_EQ(p->current_state(), state) << name;
        EXPECT_EQ(p->platform_flags() & (PLATFORM_PLAYING_ON | PLATFORM_PLAYING_OFF), 0u) << name;
    }

    // A definition's cursor wins.
    servlib::storage_folder_c* marked = define_raft("marked");
    raft_main->add(new servlib::storage_str_c("cursor", servlib::str_c("ride")));
    // This platform is built straight from its definition, with no station and no network, because
    // the cursor name needs neither.
    EXPECT_EQ(std::string(keep(new atom_platform_c(params(marked)), "marked")->get_cursor_name().c_str()), "ride");
}

// The contact list holds units between the two circles, and the adhesion list those on the deck.
// Entering the first posts kind 2, leaving it posts kind 4 in either direction, and a hero
// stepping onto the deck posts kind 3.
TEST_F(AtomPlatformTest, ContactEventsFollowTheUnitsAroundTheDeck) {
    define_raft();
    network(straight(10.0f), {{0, 1}});
    atom_platform_c* p = place("ferry", "s0");
    ASSERT_NE(p, nullptr);
    logic_unit_c* watcher = listener("watcher");
    client_automoved_c* army = add_unit(3, "army", 4.0f, 0.0f);  // in the contact area, off the deck
    core->frame_dt = 0.1;

    // Subscribing while tracking is off posts kind 2 at once for the army.
    p->subscribe(2, watcher, -1, 2, false);
    EXPECT_EQ(take_posted(), (std::vector<std::string>{"watcher:2"}));
    EXPECT_NE(p->state_flags & ATOM_REASON_CONTACTS, 0u);
    p->subscribe(3, watcher, -1, 3, false);
    p->subscribe(4, watcher, -1, 4, false);
    EXPECT_TRUE(take_posted().empty()) << "tracking was on: no rebuild";

    struct step_s {
        const char* what;
        std::uint32_t kind;  // 0: the army moves
        float x;
        std::vector<std::string> posted;
        bool timing;  // the check waits for its 0.273 s
    };
    client_automoved_c* hero = nullptr;
    const step_s steps_[] = {
        {"the army steps onto the deck: an adhesion member only, no kind 3", 0, 1.0f, {"watcher:4"}, false},
        {"back to the edge: kind 2", 0, 4.0f, {"watcher:2"}, true},
        {"further away: kind 4", 0, 30.0f, {"watcher:4"}, false},
        {"the hero steps onto the deck: kind 3", 2, 0.5f, {"watcher:3"}, false},
    };
    for (const step_s& s : steps_) {
        if (s.kind == 0)
            move_to(army, s.x, 0.0f);
        else
            hero = add_unit(s.kind, "hero", s.x, 0.0f);
        // Checks run every 0.273 s: one in any three frames of 0.1 s.
        p->takt(0.0f, true);
        p->takt(0.0f, true);
        if (s.timing) {
            EXPECT_TRUE(take_posted().empty()) << s.what;
        }
        p->takt(0.0f, true);
        EXPECT_EQ(take_posted(), s.posted) << s.what;
    }
    EXPECT_EQ(p->adhesion_members(), (std::vector<logic_unit_c*>{hero->unit}));
    EXPECT_TRUE(p->contact_members().empty());

    // A carried or flying hero does not count.
    hero->flags |= CLIENT_HERO_FLYING;
    for (int i = 0; i < 3; ++i) p->takt(0.0f, true);
    EXPECT_TRUE(p->adhesion_members().empty());
    EXPECT_TRUE(take_posted().empty()) << "leaving the deck posts nothing";

    // Kind 5 keeps tracking on and receives nothing; unsubscribing every
    // contact kind lets the platform leave the active list at the next
    // posting.
    for (int k : {2, 3, 4}) p->unsubscribe(k, watcher);
    p->subscribe(5, watcher, -1, 5, false);
    EXPECT_NE(p->state_flags & ATOM_REASON_CONTACTS, 0u);
    p->unsubscribe(5, watcher);
    // The move back to 4 gives the next check a change to report. With no contact listener left,
    // that posting is what switches tracking off.
    move_to(army, 4.0f, 0.0f);
    for (int i = 0; i < 3; ++i) p->takt(0.0f, true);
    EXPECT_TRUE(take_posted().empty());
    EXPECT_EQ(p->state_flags & ATOM_REASON_CONTACTS, 0u);
}

// Removing a unit from the registry does not have to reach the platform: the next delivery finds
// the record without its unit, drops it and goes on to the following one. The result of fire tells
// whether the kind had no listeners at all.
TEST_F(AtomPlatformTest, AUnitThatGoesIsDroppedAtItsFirstDelivery) {
    define_raft();
    network(straight(10.0f), {{0, 1}});
    atom_platform_c* p = place("ferry", "s0");
    ASSERT_NE(p, nullptr);
    logic_unit_c* gone = listener("gone");
    logic_unit_c* stays = listener("stays");
    p->subscribe(0, gone, -1, 1, false);
    p->subscribe(0, stays, -1, 2, false);
    session->registry.remove_unit(gone);
    EXPECT_FALSE(p->fire(0, 0));
    EXPECT_EQ(take_posted(), (std::vector<std::string>{"stays:2"}));
    EXPECT_EQ(p->listeners().list(0).size(), 1u);
    p->unsubscribe(0, stays);
    EXPECT_TRUE(p->fire(0, 0)) << "an empty kind";
}

// Saves one standing and one travelling platform, restores them in a fresh location and saves
// again. Comparing bytes also covers the order of entries and the platform uids, because the rider
// table is keyed by uid.
TEST_F(AtomPlatformTest, SavedStateRoundTripsByteIdentical) {
    define_raft("raft", true);
    const D3DXQUATERNION turned{0.0f, std::sin(0.25f), 0.0f, std::cos(0.25f)};
    network({{"a", 0, 0, 0}, {"b", 20, 0, 0, turned}, {"c", 0, 0, 20}}, {{0, 1}, {2, 0}});
    atom_platform_c* standing = place("ferry", "c");
    atom_platform_c* moving = place("tram", "a");
    ASSERT_NE(standing, nullptr);
    ASSERT_NE(moving, nullptr);
    client_automoved_c* army = add_unit(3, "army", 1.0f, 0.0f);
    // Measured from station "c" at z 20, this unit is 4 away and in the contact area, and the next
    // one is 1 away and on the deck. Both are far from "a", so they do not block the trip that
    // starts there.
    client_automoved_c* near = add_unit(6, "npc", 0.0f, 24.0f);
    client_automoved_c* deck = add_unit(6, "deck", 0.0f, 21.0f);
    logic_unit_c* watcher = listener("watcher");
    // Subscribing to a contact kind builds the member lists at once, which is why they are filled
    // although this platform is never stepped. The message it causes is thrown away below.
    standing->subscribe(2, watcher, -1, 7, false);
    standing->subscribe(0, watcher, 2, 8, true);
    take_posted();
    core->frame_dt = 0.1;
    ASSERT_TRUE(moving->travel_to(1, 2.0f));
    for (int i = 0; i < 10; ++i) moving->takt(0.0f, true);
    ASSERT_TRUE(moving->is_moving());
    ASSERT_EQ(standing->contact_members(), (std::vector<logic_unit_c*>{near->unit}));
    ASSERT_EQ(standing->adhesion_members(), (std::vector<logic_unit_c*>{deck->unit}));

    servlib::storage_folder_c data("data");
    location->monorails().save_state("mnr", data);
    ASSERT_NE(data.find_folder("prilip"), nullptr);
    // Riders are saved in a folder of their own beside the network's, from the platform's uid to
    // the uid of the client it carries.
    EXPECT_EQ(data.find_folder("prilip")->get_uint(std::to_string(moving->uid()).c_str()), army->uid);
    const std::string bytes = worldtest::tree_bytes(data);

    // A new location restores the network state and its platforms.
    auto kept = std::move(location);
    location = clienttest::make_map();
    network({{"a", 0, 0, 0}, {"b", 20, 0, 0, turned}, {"c", 0, 0, 20}}, {{0, 1}, {2, 0}});
    location->monorails().restore_state(*data.find_folder("mnr"));
    // The platforms come back in their saved order, with the tram last, as it was placed.
    atom_platform_c* tram = newest();
    ASSERT_NE(tram, nullptr);
    EXPECT_TRUE(tram->is_moving());
    EXPECT_EQ(location->monorails().station(1)->flags, MONORAIL_STATION_AWAITED);
    // Restoring the network does not bring the rider back, so it is attached by hand. Without this
    // the second save would have no rider entry and the bytes would differ.
    tram->attach_rider(army);
    servlib::storage_folder_c again("data");
    location->monorails().save_state("mnr", again);
    EXPECT_EQ(worldtest::tree_bytes(again), bytes);
    travel_out(*tram);
    EXPECT_EQ(tram->current_station(), 1);
    EXPECT_EQ(tram->rider(), nullptr);
    // The trip above has already let the army off, so the new location can go without a platform
    // still holding a client of the old one.
    location.reset();
    location = std::move(kept);
}

// Builds a saved record by hand with wrong sizes, an unknown state, odd list names and missing
// units. Restoring replaces or skips what cannot be used and keeps the rest of the platform.
TEST_F(AtomPlatformTest, RestoreReadsTolerantly) {
    define_raft("raft", true);
    network(straight(10.0f), {{0, 1}});
    logic_unit_c* watcher = listener("watcher");
    auto record = std::make_unique<servlib::storage_folder_c>("raft");
    record->add(new servlib::storage_uint_c("flags", PLATFORM_ON_NETWORK));
    record->add(new servlib::storage_int_c("station", 1));
    record->add(new servlib::storage_str_c("name", servlib::str_c("ferry")));
    // The 17 floats take 68 bytes, so one array can be cut to 60 bytes for "tr" and given whole
    // for "mdelta". The 5 is an x translation: reading 0 later shows that the matrix was replaced
    // and not partly copied.
    const float m[17] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1, 0};
    record->add(new servlib::storage_file_c("tr", m, 60));      // not 64 bytes: identity
    record->add(new servlib::storage_file_c("mdelta", m, 68));  // likewise
    record->add(new servlib::storage_int_c("curstate", 7));     // no such state: none
    auto* sbs = new servlib::storage_folder_c("sbs");
    for (const char* kind : {"x", "", "7", "3", "4"}) {
        auto* list = new servlib::storage_folder_c(kind);
        auto* entry = new servlib::storage_folder_c();
        // List 4's only entry names no unit.
        entry->add(new servlib::storage_str_c("sbs", servlib::str_c(kind[0] == '4' ? "nobody" : "watcher")));
        entry->add(new servlib::storage_int_c("ev", 9));
        list->add(entry);
        sbs->add(list);
    }
    record->add(sbs);
    record->add(new servlib::storage_str_c("piA", servlib::str_c("watcher/nobody")));
    // The names are separated by slashes. The empty part between the two slashes and the unknown
    // "nobody" are both passed over, which leaves only "watcher".
    record->add(new servlib::storage_str_c("piC", servlib::str_c("nobody//watcher")));
    auto* pl = new servlib::storage_folder_c("pl");
    pl->add(record.release());
    auto* unknown = new servlib::storage_folder_c("no_such_definition");
    pl->add(unknown);
    servlib::storage_folder_c mnr("mnr");
    mnr.add(pl);
    location->monorails().restore_state(mnr);
    atom_platform_c* p = newest();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->kind_next, nullptr) << "the unknown definition made nothing";
    EXPECT_EQ(p->current_station(), 1);
    EXPECT_EQ(p->current_state(), -1);
    EXPECT_EQ(p->ground(), nullptr);
    float at[4];
    p->get_position(at);
    EXPECT_FLOAT_EQ(at[0], 0.0f);
    // In a 4 by 4 matrix stored in a row, the diagonal sits at 0, 5, 10 and 15, so this checks for
    // the identity.
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(p->rider_offset()[i], i % 5 == 0 ? 1.0f : 0.0f);
    // Both entries name the same unit and event, yet both are kept: restoring does not drop
    // duplicates the way subscribe does.
    EXPECT_EQ(p->listeners().list(0).size(), 2u) << "\"x\" and \"\" are kind 0, \"7\" skipped";
    EXPECT_EQ(p->listeners().list(3).size(), 1u);
    EXPECT_EQ(p->listeners().list(4).size(), 1u) << "waiting for a unit";
    EXPECT_EQ(p->listeners().list(0)[0].unit.get<logic_unit_c>(), watcher);
    EXPECT_EQ(p->adhesion_members(), (std::vector<logic_unit_c*>{watcher}));
    EXPECT_EQ(p->contact_members(), (std::vector<logic_unit_c*>{watcher}));

    // The waiting entry without a unit is not saved, nor its list: what is
    // saved reads back as it was written.
    servlib::storage_folder_c data("data");
    location->monorails().save_state("mnr", data);
    const servlib::storage_folder_c* saved = data.find_folder("mnr")->find_folder("pl");
    ASSERT_NE(saved, nullptr);
    ASSERT_EQ(saved->count(), 1u);
    const servlib::storage_folder_c* lists = static_cast<const servlib::storage_folder_c*>(saved->get(0))->find_folder("sbs");
    ASSERT_NE(lists, nullptr);
    EXPECT_NE(lists->find_folder("3"), nullptr);
    EXPECT_EQ(lists->find_folder("4"), nullptr);
}

// The cases share one location and build on each other: the platform placed at "end" makes the
// next case meet an occupied station, and its name makes the unique one fail. At the end of the
// table two platforms called "p" stand at "end" and "far".
TEST_F(AtomPlatformTest, PlacementRemovalAndSending) {
    define_raft();
    servlib::storage_folder_c* other_main = nullptr;
    define("crate", "box", {}, &other_main);
    network({{"end", 0, 0, 0},
             {"middle", 10, 0, 0},
             {"far", 20, 0, 0},
             {"typed", 0, 0, 10, {0, 0, 0, 1}, 32, "open", "crate"},
             {"odd", 0, 0, 20, {0, 0, 0, 1}, 32, "open", "nothing"}},
            {{0, 1, 2}, {3, 0}, {4, 2}});
    location_monorails_c& rails = location->monorails();
    struct case_s {
        const char* what;
        const char* name;
        const char* station;
        bool unique;
        bool placed;
    };
    const case_s cases[] = {
        {"no name", "", "end", false, false},
        {"a station that ends no route", "p", "middle", false, false},
        {"unknown station", "p", "nowhere", false, false},
        {"the station's type is not a platform class", "p", "typed", false, false},
        {"an unknown type falls back to raft_platform (none here)", "p", "odd", false, false},
        {"placed", "p", "end", false, true},
        {"occupied", "q", "end", false, false},
        {"unique: the name exists", "p", "far", true, false},
        {"placed again without unique", "p", "far", false, true},
    };
    for (const case_s& c : cases) EXPECT_EQ(rails.place_platform(c.name, c.station, c.unique), c.placed) << c.what;
    EXPECT_TRUE(rails.platform_exists("p"));
    EXPECT_FALSE(rails.platform_exists("q"));

    core->frame_dt = 0.1;
    EXPECT_FALSE(rails.send_platforms("p", "nowhere", 1.0f));
    EXPECT_TRUE(rails.send_platforms("p", "far", 2.0f)) << "the first that accepts";
    // The head of the list is the platform placed first, at "end". It is the one that can travel
    // to "far", since the other already stands there.
    atom_platform_c* first = location->atom_list_head(atom_platform_c::kKind) != nullptr
                                 ? static_cast<atom_platform_c*>(location->atom_list_head(atom_platform_c::kKind))
                                 : nullptr;
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->is_moving());
    // A trip may head for an occupied station, and then both flags are set. They are cleared
    // separately: removing the standing platform must leave the awaited flag for the one on its
    // way.
    EXPECT_EQ(rails.station(2)->flags, MONORAIL_STATION_OCCUPIED | MONORAIL_STATION_AWAITED);
    EXPECT_TRUE(rails.remove_platforms("p", "far")) << "the one standing at far";
    EXPECT_EQ(rails.station(2)->flags, MONORAIL_STATION_AWAITED);
    EXPECT_FALSE(rails.remove_platforms("", "nowhere"));
    // An empty station name puts no condition on the place, so this also reaches the platform
    // between stations.
    EXPECT_TRUE(rails.remove_platforms("p", ""));
    EXPECT_EQ(rails.station(2)->flags, 0u) << "the travelling one's target is no longer awaited";
    EXPECT_FALSE(rails.platform_exists("p"));
}

}  // namespace

namespace {

// Over the map, a platform on its way is a thing to point at; one standing
// at a station is ground to walk onto.
TEST_F(AtomPlatformTest, AMovingPlatformShowsItsCursorAStandingOneIsGround) {
    define_raft();
    network(straight(10.0f), {{0, 1, 2, 3}});
    atom_platform_c* p = place("ferry", "s0");
    ASSERT_NE(p, nullptr);
    // About 57 from the platform, far outside its contact circle, so the hero neither blocks the
    // trip nor becomes its rider.
    client_automoved_c* hero = add_unit(ATOM_KIND_HERO, "hero", 40.0f, 40.0f);
    core->hero_atom = hero->atom;
    auto* map = static_cast<game_location_map_c*>(location.get());
    const float point[3] = {20.0f, 1024.0f, 20.0f};
    map->set_pick(true, p, point);
    ASSERT_TRUE(map->update_cursor());
    EXPECT_EQ(ui->map_cursor, "arrow");
    core->frame_dt = 0.001;
    ASSERT_TRUE(p->travel_to(3, 4.0f));
    // One frame of 0.001 s barely moves the platform on its 30 unit route. It is enough to have it
    // travelling while the picked point stays the same.
    p->takt(0.0f, true);
    ASSERT_TRUE(p->is_moving());
    ASSERT_TRUE(map->update_cursor());
    EXPECT_EQ(ui->map_cursor, std::string(p->get_cursor_name().c_str()));
    EXPECT_NE(ui->map_cursor, "arrow");
    // The core's pointer is cleared here because the hero's atom goes with the location in
    // TearDown.
    core->hero_atom = nullptr;
}

}  // namespace

namespace {

// Letting the rider off during a trip unfreezes it and gives its client the position it was
// carried to. The trip itself continues, and calling it again with nobody aboard changes nothing.
TEST_F(AtomPlatformTest, ARiderLetOffMidTripStandsWhereItWasCarried) {
    define_raft();
    location = clienttest::make_map();
    network({{"a", 0, 0, 0}, {"b", 20, 0, 0}}, {{0, 1}});
    atom_platform_c* p = place("ferry", "a");
    ASSERT_NE(p, nullptr);
    client_automoved_c* rider = add_unit(3, nullptr, 1.0f, 0.0f);
    core->frame_dt = 0.05;
    ASSERT_TRUE(p->travel_to(1, 5.0f));
    ASSERT_EQ(p->rider(), rider);
    for (int i = 0; i < 20; ++i) p->takt(0.0f, true);
    float carried_to[4];
    rider->atom->get_position(carried_to);
    ASSERT_GT(carried_to[0], 1.5f);  // the deck moved it along

    p->release_rider();
    EXPECT_EQ(p->rider(), nullptr);
    EXPECT_FALSE(rider->is_frozen());
    // The client keeps a position of its own beside the atom's. If it still held the boarding
    // place at x 1, the unit would go on from there and not from where the deck took it.
    EXPECT_FLOAT_EQ(rider->position[0], carried_to[0]);
    EXPECT_FLOAT_EQ(rider->position[2], carried_to[2]);
    // The platform goes on alone: the former rider stays where it stepped off.
    for (int i = 0; i < 20; ++i) p->takt(0.0f, true);
    float after[4];
    rider->atom->get_position(after);
    EXPECT_FLOAT_EQ(after[0], carried_to[0]);
    p->release_rider();  // nobody aboard: nothing
}

}  // namespace
