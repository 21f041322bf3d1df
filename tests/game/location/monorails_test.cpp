/*
 * Checks monorail networks from loading through curve building, placement by distance and route
 * lookup to saving station flags. The tests turn lists of stations and routes into an in-memory
 * folder, load it into a location_monorails_c and query the result by index. A station that cannot
 * be read keeps its place as a null entry, so the indexes inside routes still point at the right
 * stations. The geometry tests call build on a route first, because length is 0 and place_at fails
 * until then. No network is shared between tests.
 */
#include "game/location/monorails.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/servlib/storage/storage.h"
#include "tests/game/location/monorail_fixture.h"
#include "tests/game/location/world_fixture.h"

namespace {

using platform::D3DXQUATERNION;
using namespace railtest;

// Four stations evenly spaced 10 apart on the x axis.
std::vector<rail_station_s> rail_straight() {
    return {{"s0", 0, 0, 0}, {"s1", 10, 0, 0}, {"s2", 20, 0, 0}, {"s3", 30, 0, 0}};
}

// Spoils one station and leaves a gap among the routes, then checks that the later entries still
// answer to the index they had in the folder.
TEST(MonorailsTest, StationsAndRoutesKeepFileIndices) {
    std::vector<rail_station_s> stations = rail_straight();
    stations[1].way_point_bytes = 28;  // the 28-byte way point: an empty entry
    auto folder = rail_network(stations, {{0, 2}, {3, 2}});
    // A route with a short "Indexes" has no stations; a missing route folder
    // is an empty entry.
    servlib::storage_folder_c* routes = folder->find_folder("Routes");
    // Stored as folder "3" while "2" does not exist, and claims three indexes where two are
    // present.
    routes->add(rail_route_folder("short", {0, 1}, 3, 3));
    // Raises the count from 2 to 4 so that index 3 is in range; index 2 then falls on the gap.
    routes->put(new servlib::storage_int_c("RoutesCount", 4));

    location_monorails_c rails;
    rails.load(*folder);
    ASSERT_EQ(rails.station_count(), 4);
    EXPECT_EQ(rails.station(1), nullptr);
    ASSERT_NE(rails.station(2), nullptr);
    EXPECT_STREQ(rails.station(2)->name.c_str(), "s2");
    EXPECT_STREQ(rails.station(2)->default_state.c_str(), "open");
    EXPECT_STREQ(rails.station(2)->platform_type.c_str(), "raft");
    EXPECT_EQ(rails.station(2)->network, &rails);
    EXPECT_EQ(rails.station(2)->way_point.position[0], 20.0f);
    EXPECT_EQ(rails.find_station_index("s3"), 3);
    // "s1" is in the folder, but its entry is empty, so there is no name left to match.
    EXPECT_EQ(rails.find_station_index("s1"), -1);
    EXPECT_EQ(rails.find_station_index(""), -1);
    EXPECT_EQ(rails.find_station("s0"), rails.station(0));
    EXPECT_EQ(rails.station(-1), nullptr);
    EXPECT_EQ(rails.station(4), nullptr);

    ASSERT_EQ(rails.route_count(), 4);
    EXPECT_EQ(rails.route(2), nullptr);
    ASSERT_NE(rails.route(3), nullptr);
    EXPECT_TRUE(rails.route(3)->indexes().empty());
    EXPECT_EQ(rails.route(3)->first_station(), -1);
    EXPECT_STREQ(rails.route(1)->name().c_str(), "r1");
    // The routes are {0, 2} and {3, 2}, so 0, 2 and 3 are ends. Station 1 appears just in the
    // short route, whose indexes were dropped, and so must not count.
    EXPECT_TRUE(rails.is_route_end(0));
    EXPECT_TRUE(rails.is_route_end(2));
    EXPECT_TRUE(rails.is_route_end(3));
    EXPECT_FALSE(rails.is_route_end(1));

    // Without "Stations" nothing is read, routes included; loading replaces.
    folder->remove("Stations");
    rails.load(*folder);
    EXPECT_EQ(rails.station_count(), 0);
    EXPECT_EQ(rails.route_count(), 0);
}

// Each row either drops one item of the station or swaps it for an integer of the same name.
// "DefState" is the one item a station can lack and still be read.
TEST(MonorailsTest, StationNeedsTextsAndWayPoint) {
    struct case_s {
        const char* drop;
        const char* replace_with_int;
        bool read;
    } cases[] = {
        {nullptr, nullptr, true},           {"StationName", nullptr, false}, {"PlatformType", nullptr, false},
        {"WayPoint", nullptr, false},       {"DefState", nullptr, true},     {nullptr, "StationName", false},
        {nullptr, "WayPoint", false},
    };
    for (const case_s& c : cases) {
        auto folder = rail_network({{"a", 1, 2, 3}}, {});
        servlib::storage_folder_c* st = folder->find_folder("Stations")->find_folder("0");
        if (c.drop != nullptr) st->remove(c.drop);
        if (c.replace_with_int != nullptr) {
            // The text or file item goes first, so that the integer is the one item under that
            // name and the loader meets a wrong type, not a missing item.
            st->remove(c.replace_with_int);
            st->add(new servlib::storage_int_c(c.replace_with_int, 1));
        }
        location_monorails_c rails;
        rails.load(*folder);
        // The count stays 1 even for the rows that fail: an unreadable station is a null entry,
        // not a shorter list.
        ASSERT_EQ(rails.station_count(), 1);
        EXPECT_EQ(rails.station(0) != nullptr, c.read) << (c.drop ? c.drop : c.replace_with_int ? c.replace_with_int : "all");
    }
}

// The stored count is an upper limit, not a size to trust: a billion claimed stations with four
// folders present must give four entries.
TEST(MonorailsTest, HugeCountsReadOnlyThePresentFolders) {
    auto folder = rail_network(rail_straight(), {{0, 3}});
    folder->find_folder("Stations")->put(new servlib::storage_int_c("StationsCount", 1000000000));
    folder->find_folder("Routes")->put(new servlib::storage_int_c("RoutesCount", 1000000000));
    location_monorails_c rails;
    rails.load(*folder);
    EXPECT_EQ(rails.station_count(), 4);
    EXPECT_EQ(rails.route_count(), 1);
    // A count below the folders present reads only that many.
    folder->find_folder("Stations")->put(new servlib::storage_int_c("StationsCount", 2));
    rails.load(*folder);
    EXPECT_EQ(rails.station_count(), 2);
}

TEST(MonorailsTest, SegmentsRepeatTheEndStations) {
    // Route 0, 1, 2: segment 1 runs over way points 0, 0, 1, 2 and segment 2
    // over 0, 1, 2, 2; the coefficients show which points were used.
    std::vector<rail_station_s> stations = {{"a", 0, 0, 0}, {"b", 10, 0, 0}, {"c", 10, 0, 10}};
    // A quarter turn about y, unlike the identity at the other two stations, so the orientation
    // checks below can tell the middle station from its neighbours.
    stations[1].q = D3DXQUATERNION{0.0f, 0.70710678f, 0.0f, 0.70710678f};
    location_monorails_c rails;
    rails.load(*rail_network(stations, {{0, 1, 2}}));
    monorail_route_c* route = rails.route(0);
    ASSERT_TRUE(route->build());
    ASSERT_EQ(route->segments().size(), 2u);
    monorail_segment_s expect1, expect2;
    const auto wp = [&](int i) { return rails.station(i)->way_point; };
    // The expected coefficients come from calling set_points directly with the end station
    // doubled. The comparison is exact, so build has to pass the same points in the same order.
    expect1.set_points(wp(0), wp(0), wp(1), wp(2));
    expect2.set_points(wp(0), wp(1), wp(2), wp(2));
    for (int r = 0; r < 4; ++r)
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(route->segments()[0].c[r][i], expect1.c[r][i]) << r << "," << i;
            EXPECT_EQ(route->segments()[1].c[r][i], expect2.c[r][i]) << r << "," << i;
        }
    // c3 of segment 1 = 0.5 (-A + 3B - 3C + D) with A = B = station 0.
    EXPECT_FLOAT_EQ(route->segments()[0].c[3][0], 0.5f * (0 + 0 - 30 + 10));
    // The middle station closes the first segment and opens the second, so its y of 0.7071 must
    // show up in both.
    EXPECT_EQ(route->segments()[0].end_orientation.y, stations[1].q.y);
    EXPECT_EQ(route->segments()[1].start_orientation.y, stations[1].q.y);
    // Each segment ends where the next starts.
    float end[4], start[4];
    // Parameter 1 of the first segment and 0 of the second both lie on station 1, at (10, 0, 0).
    route->segments()[0].position_at(1.0f, end);
    route->segments()[1].position_at(0.0f, start);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(end[i], start[i], 1e-5f);
}

// On a straight line the distance travelled equals x, so length and placement can be checked
// against plain numbers: three gaps of 10 make 30.
TEST(MonorailsTest, StraightRouteLengthAndPlacement) {
    location_monorails_c rails;
    rails.load(*rail_network(rail_straight(), {{0, 1, 2, 3}}));
    monorail_route_c* route = rails.route(0);
    float p[4];
    D3DXQUATERNION q;
    EXPECT_FALSE(route->place_at(1.0, p, &q));  // not built yet
    EXPECT_EQ(route->length(), 0.0);
    ASSERT_TRUE(route->build());
    EXPECT_NEAR(route->length(), 30.0, 1e-4);

    // Distances outside the route clamp to its ends: -5 gives x = 0 and 1e9 gives x = 30. The call
    // still returns true.
    struct case_s {
        double d;
        float x;
    } cases[] = {{-5.0, 0.0f}, {0.0, 0.0f}, {15.0, 15.0f}, {12.5, 12.5f}, {30.0, 30.0f}, {1e9, 30.0f}};
    for (const case_s& c : cases) {
        ASSERT_TRUE(route->place_at(c.d, p, &q));
        EXPECT_NEAR(p[0], c.x, 1e-3f) << c.d;
        EXPECT_EQ(p[1], 0.0f);
        EXPECT_NEAR(p[3], 1.0f, 1e-6f);
        EXPECT_NEAR(q.w, 1.0f, 1e-6f);
    }
    // Placement is by arc length on the end segments too, where the curve's
    // parameter is not uniform: steps of 0.5 move 0.5.
    float prev[4];
    route->place_at(0.0, prev, &q);
    // 0.5 is exact in binary, so the sum has no drift and the last pass lands on 30 itself.
    for (double d = 0.5; d <= 30.0; d += 0.5) {
        route->place_at(d, p, &q);
        EXPECT_NEAR(p[0] - prev[0], 0.5f, 2e-3f) << d;
        std::memcpy(prev, p, sizeof p);
    }
}

// Compares points 0.05 apart along a bent route. Over so short a piece the chord is almost as long
// as the arc, so the straight distance between them must also be close to 0.05.
TEST(MonorailsTest, CurvedPlacementMovesByArcLengthAndTurns) {
    std::vector<rail_station_s> stations = {{"a", 0, 0, 0}, {"b", 10, 0, 0}, {"c", 10, 0, 10}, {"d", 0, 5, 10}};
    stations[1].q = D3DXQUATERNION{0.0f, 0.0f, 0.0f, 1.0f};
    stations[2].q = D3DXQUATERNION{0.0f, 0.70710678f, 0.0f, 0.70710678f};
    location_monorails_c rails;
    rails.load(*rail_network(stations, {{0, 1, 2, 3}}));
    monorail_route_c* route = rails.route(0);
    ASSERT_TRUE(route->build());
    const double total = route->length();
    // A loose lower bound: the straight lines between the stations already add up to 10 + 10 +
    // 11.18 = 31.18.
    EXPECT_GT(total, 25.0);
    float a[4], b[4];
    D3DXQUATERNION q;
    // The condition keeps the second point short of the end, where clamping would shrink the step
    // and fail the check.
    for (double d = 0.0; d + 0.05 < total; d += 0.7) {
        route->place_at(d, a, &q);
        route->place_at(d + 0.05, b, &q);
        const float step = std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) +
                                     (b[2] - a[2]) * (b[2] - a[2]));
        EXPECT_NEAR(step, 0.05f, 2e-3f) << d;
    }
    // Halfway along the middle segment the orientation is halfway between
    // its stations' (45 degrees about y).
    const double first = route->segments()[0].total, middle = route->segments()[1].total;
    route->place_at(first + middle / 2, a, &q);
    // A quaternion holds half the angle, so a 45 degree turn has y = sin(22.5 degrees), which is
    // sin(pi / 8), about 0.383.
    EXPECT_NEAR(q.y, std::sin(3.14159265 / 8), 1e-4);
    EXPECT_NEAR(q.w, std::cos(3.14159265 / 8), 1e-4);
    route->place_at(total, a, &q);
    EXPECT_NEAR(a[1], 5.0f, 1e-5f);
    EXPECT_EQ(q.w, 1.0f);
}

TEST(MonorailsTest, RoutesThatCannotBuild) {
    std::vector<rail_station_s> stations = rail_straight();
    stations[2].way_point_bytes = 31;
    location_monorails_c rails;
    // In order: a single station, an empty station (index 2), an index past the end, a negative
    // index, no stations at all, and a good pair. The first five must fail for these different
    // reasons, and the sixth shows that the network itself is usable.
    rails.load(*rail_network(stations, {{0}, {0, 2}, {0, 9}, {0, -1}, {}, {0, 3}}));
    for (int r = 0; r < 5; ++r) {
        EXPECT_FALSE(rails.route(r)->build()) << r;
        EXPECT_FALSE(rails.route(r)->build()) << r;  // asked again: the same answer
        EXPECT_EQ(rails.route(r)->length(), 0.0);
    }
    EXPECT_TRUE(rails.route(5)->build());
}

TEST(MonorailsTest, FarFlungWayPointsStillMeasure) {
    // Way points far apart make the quadrature disagree at every depth: the
    // depth cap ends it with a finite length.
    std::vector<rail_station_s> stations = {{"a", 0, 0, 0}, {"b", 3e18f, -2e18f, 1e3f}, {"c", -3e18f, 1e18f, 7e17f}};
    location_monorails_c rails;
    rails.load(*rail_network(stations, {{0, 1, 2}}));
    ASSERT_TRUE(rails.route(0)->build());
    EXPECT_TRUE(std::isfinite(rails.route(0)->length()));
    // The first leg alone spans about 3.6e18 in a straight line, so a smaller result would mean
    // that the measuring lost part of the curve.
    EXPECT_GT(rails.route(0)->length(), 1e18);
    float p[4];
    D3DXQUATERNION q;
    EXPECT_TRUE(rails.route(0)->place_at(rails.route(0)->length() * 0.999, p, &q));
}

// Looks up routes by their end stations. A -1 as the target accepts any other end, but the match
// must be unique: 3 starts two routes and gives null, while 0 ends just {2, 0} and gives that
// route in reverse.
TEST(MonorailsTest, FindRoute) {
    static const char* const names[] = {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7"};
    std::vector<rail_station_s> stations;
    for (int i = 0; i < 8; ++i) stations.push_back({names[i], float(i), 0, float(i % 3)});
    location_monorails_c rails;
    // r0: 3 -> 5, r1: 3 -> 6, r2: 7 -> 1 (loop-free), r3: 4 -> 4 (first = last), r4: 2 -> 0
    rails.load(*rail_network(stations, {{3, 4, 5}, {3, 6}, {7, 1}, {4, 2, 4}, {2, 0}}));
    struct case_s {
        std::int32_t from, to;
        int route;
        bool reverse;
    } cases[] = {
        {3, -1, -1, false},  // two routes start at 3
        {3, 5, 0, false},    {3, 6, 1, false}, {5, 3, 0, true},  {1, 7, 2, true},
        {7, -1, 2, false},   {1, -1, 2, true}, {4, 4, 3, false},  // first = last found forward
        {4, -1, -1, false},  // a route starting and ending at 4: two ends
        {-1, 3, -1, false},  {3, 7, -1, false}, {0, -1, 4, true},
    };
    for (const case_s& c : cases) {
        // Starts as the opposite of the expected value, so the check below passes only if
        // find_route writes the flag itself.
        bool reverse = !c.reverse;
        monorail_route_c* found = rails.find_route(c.from, c.to, &reverse);
        EXPECT_EQ(found, c.route < 0 ? nullptr : rails.route(c.route)) << c.from << "->" << c.to;
        if (found != nullptr) {
            EXPECT_EQ(reverse, c.reverse) << c.from << "->" << c.to;
        }
    }
}

// Saves flags, restores them into a second network loaded from the same stations, and saves again
// to compare the two trees.
TEST(MonorailsTest, StationFlagsSaveAndRestore) {
    std::vector<rail_station_s> stations = rail_straight();
    // Station 1 becomes an empty entry. It still takes up a word in the saved data, written as 0,
    // so the words after it stay in line with the station indexes.
    stations[1].way_point_bytes = 0;
    location_monorails_c rails;
    rails.load(*rail_network(stations, {}));
    rails.station(0)->flags = MONORAIL_STATION_OCCUPIED;
    // The extra bit 0x40 shows that the whole word is kept, not just the named flags: 2 | 0x40 is
    // read back as 0x42.
    rails.station(3)->flags = MONORAIL_STATION_AWAITED | 0x40;
    servlib::storage_folder_c data;
    rails.save_state("mnr", data);
    const servlib::storage_folder_c* saved = data.find_folder("mnr");
    ASSERT_NE(saved, nullptr);
    const auto* words = static_cast<const servlib::storage_file_c*>(saved->find_item("stflags"));
    ASSERT_NE(words, nullptr);
    // Four stations at 4 bytes each.
    ASSERT_EQ(words->size(), 16u);
    std::uint32_t size = 0;
    std::uint32_t stored[4];
    std::memcpy(stored, words->get_data(size), 16);
    EXPECT_EQ(stored[0], 1u);
    EXPECT_EQ(stored[1], 0u);
    EXPECT_EQ(stored[3], 0x42u);

    location_monorails_c again;
    again.load(*rail_network(stations, {}));
    again.restore_state(*saved);
    EXPECT_EQ(again.station(3)->flags, 0x42u);
    servlib::storage_folder_c data2;
    again.save_state("mnr", data2);
    EXPECT_EQ(worldtest::tree_bytes(data2), worldtest::tree_bytes(data));

    // Fewer words than stations: only those are taken; no stations, no
    // "stflags".
    const std::uint32_t one = 2;
    servlib::storage_folder_c part;
    part.add(new servlib::storage_file_c("stflags", &one, 4));
    // One word covers station 0 alone. Station 3 keeps the 0x42 from the earlier restore, so
    // restoring does not clear the stations it has no word for.
    again.restore_state(part);
    EXPECT_EQ(again.station(0)->flags, 2u);
    EXPECT_EQ(again.station(3)->flags, 0x42u);
    location_monorails_c empty;
    servlib::storage_folder_c data3;
    empty.save_state("mnr", data3);
    EXPECT_EQ(data3.find_folder("mnr")->find_item("stflags"), nullptr);
}

}  // namespace
