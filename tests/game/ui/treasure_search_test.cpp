// The treasure search's nearest-box scan and the dig's free-point search:
// the ring bounds and tie rule, the one try without a field or with a tiny
// pop-up radius, the fall-back around the hero, failure, and replay from a
// seed.
#include <gtest/gtest.h>

#include "game/ui/treasure_search.h"

#include <cmath>
#include <vector>

namespace {

struct spots_s {
    std::vector<std::vector<float>> at;  // empty: no candidate now
    std::int32_t nearest(const float hero[3], float near, float radius) const {
        return treasure::nearest_spot(hero, static_cast<std::uint32_t>(at.size()), near, radius,
                                      [&](std::uint32_t i) { return at[i].empty() ? nullptr : at[i].data(); });
    }
};

TEST(TreasureSearch, TheNearestSpotLiesWithinTheRingAndLaterTiesWin) {
    const float hero[3] = {10.0f, 0.0f, 10.0f};
    struct case_s {
        const char* what;
        spots_s spots;
        float near, radius;
        std::int32_t expected;
    };
    const case_s cases[] = {
        {"radius 0 (no search_radius) finds a box at distance 3", {{{13, 0, 10}}}, 0, 0, -1},
        {"radius 0 finds only a box exactly at the hero", {{{13, 0, 10}, {10, 0, 10}}}, 0, 0, 1},
        {"the nearest within the radius", {{{16, 0, 10}, {12, 0, 10}, {10, 0, 25}}}, 0, 10, 1},
        {"height counts (three dimensions)", {{{10, 9, 10}, {10, 0, 18}}}, 0, 10, 1},
        {"a box nearer than the bound radius gets no marker", {{{11, 0, 10}, {14, 0, 10}}}, 2, 10, 1},
        {"but the dig has no near bound", {{{11, 0, 10}, {14, 0, 10}}}, 0, 10, 0},
        {"a later spot at the same distance wins", {{{13, 0, 10}, {10, 0, 13}, {7, 0, 10}}}, 0, 10, 2},
        {"entries that are no candidate are skipped", {{{}, {12, 0, 10}, {}}}, 0, 10, 1},
        {"the radius itself counts", {{{15, 0, 10}}}, 0, 5, 0},
        {"nothing in range", {{{30, 0, 30}}}, 0, 5, -1},
    };
    for (const case_s& c : cases) EXPECT_EQ(c.spots.nearest(hero, c.near, c.radius), c.expected) << c.what;
}

// The full candidate check is asked only for an entry within the ring and
// not farther than the best so far; a refused entry is passed over.
TEST(TreasureSearch, OnlyEntriesThatCouldWinAreCheckedAndARefusedOneIsPassedOver) {
    const float hero[3] = {10.0f, 0.0f, 10.0f};
    const std::vector<std::vector<float>> at = {{12, 0, 10}, {13, 0, 10}, {30, 0, 30}, {15, 0, 10}, {10, 0, 11}};
    const std::vector<bool> candidate = {false, true, true, true, true};
    std::vector<std::uint32_t> asked;
    const std::int32_t found = treasure::nearest_spot(
        hero, static_cast<std::uint32_t>(at.size()), 0.0f, 10.0f, [&](std::uint32_t i) { return at[i].data(); },
        [&](std::uint32_t i) {
            asked.push_back(i);
            return static_cast<bool>(candidate[i]);
        });
    EXPECT_EQ(found, 4);
    // 2 lies beyond the radius, 3 farther than the best (1) found so far.
    EXPECT_EQ(asked, (std::vector<std::uint32_t>{0, 1, 4}));
}

// The blocked test's calls, with a rule.
struct field_s {
    std::function<bool(float, float)> rule;
    std::vector<std::pair<float, float>> asked;
    treasure::blocked_test_t test() {
        return [this](float x, float z) {
            asked.emplace_back(x, z);
            return rule(x, z);
        };
    }
};

treasure::dig_query_s query(float popup, bool field) {
    treasure::dig_query_s q;
    q.box[0] = 100.0f, q.box[1] = 5.0f, q.box[2] = 100.0f;
    q.hero[0] = 120.0f, q.hero[1] = 7.0f, q.hero[2] = 100.0f;
    q.popup_radius = popup;
    q.search_radius = 30.0f;
    q.has_field = field;
    return q;
}

float planar(float x, float z, const float at[3]) { return std::hypot(x - at[0], z - at[2]); }

TEST(TreasureSearch, WithoutAFieldOrWithATinyRadiusOneTryIsMade) {
    // No field: the first point, untested; R 0 leaves the box where it lies.
    field_s never{[](float, float) { return true; }, {}};
    std::uint32_t state = 77;
    float out[3];
    ASSERT_TRUE(treasure::find_dig_point(query(0.0f, false), &state, never.test(), out));
    EXPECT_TRUE(never.asked.empty());
    EXPECT_FLOAT_EQ(out[0], 100.0f);
    EXPECT_FLOAT_EQ(out[1], 5.0f);
    EXPECT_FLOAT_EQ(out[2], 100.0f);

    // No field, R 6: one point within 6 of the box.
    state = 77;
    ASSERT_TRUE(treasure::find_dig_point(query(6.0f, false), &state, never.test(), out));
    EXPECT_LE(planar(out[0], out[2], query(6.0f, false).box), 6.0f);

    // A field and R 0.01: one test around the box, then the hero's ring.
    field_s free{[](float, float) { return false; }, {}};
    state = 77;
    ASSERT_TRUE(treasure::find_dig_point(query(0.01f, true), &state, free.test(), out));
    EXPECT_EQ(free.asked.size(), 1u);
    EXPECT_LE(planar(out[0], out[2], query(0.01f, true).box), 0.01f);
}

TEST(TreasureSearch, BlockedAroundTheBoxItComesUpAtTheFreePointNearTheHeroNearestToIt) {
    const treasure::dig_query_s q = query(8.0f, true);
    // Everything within 9 of the box is taken; around the hero the half
    // nearer the box (x < 118) is taken as well.
    field_s field{[&](float x, float z) { return planar(x, z, q.box) <= 9.0f || x < 118.0f; }, {}};
    std::uint32_t state = 1234;
    float out[3];
    ASSERT_TRUE(treasure::find_dig_point(q, &state, field.test(), out));
    ASSERT_EQ(field.asked.size(), 512u);
    // The first 256 tries lay around the box, the next 256 around the hero
    // between 1 and max(R, radius) - 1 from it.
    float best = 1e30f;
    for (std::size_t i = 0; i < 512; ++i) {
        const auto [x, z] = field.asked[i];
        if (i < 256) {
            EXPECT_LE(planar(x, z, q.box), 8.0f + 1e-3f);
            continue;
        }
        const float from_hero = planar(x, z, q.hero);
        EXPECT_GE(from_hero, 1.0f - 1e-3f);
        EXPECT_LE(from_hero, 30.0f + 1e-3f);
        if (!field.rule(x, z)) best = std::min(best, planar(x, z, q.box));
    }
    EXPECT_FALSE(field.rule(out[0], out[2]));
    EXPECT_FLOAT_EQ(planar(out[0], out[2], q.box), best);
    EXPECT_FLOAT_EQ(out[1], q.hero[1]);

    // Taken everywhere: failure.
    field_s full{[](float, float) { return true; }, {}};
    state = 1234;
    EXPECT_FALSE(treasure::find_dig_point(q, &state, full.test(), out));
    EXPECT_EQ(full.asked.size(), 512u);
}

TEST(TreasureSearch, OneSeedDigsToOnePoint) {
    field_s free{[](float, float) { return false; }, {}};
    float a[3], b[3], c[3];
    std::uint32_t s1 = 4242, s2 = 4242, s3 = 4243;
    ASSERT_TRUE(treasure::find_dig_point(query(8.0f, true), &s1, free.test(), a));
    ASSERT_TRUE(treasure::find_dig_point(query(8.0f, true), &s2, free.test(), b));
    ASSERT_TRUE(treasure::find_dig_point(query(8.0f, true), &s3, free.test(), c));
    EXPECT_EQ(std::vector<float>(a, a + 3), std::vector<float>(b, b + 3));
    EXPECT_NE(std::vector<float>(a, a + 3), std::vector<float>(c, c + 3));
    // Draws are fractions of the full 32-bit range.
    std::uint32_t state = 9;
    for (int i = 0; i < 1000; ++i) {
        const double f = treasure::dig_fraction(&state);
        ASSERT_GE(f, 0.0);
        ASSERT_LE(f, 1.0);
    }
}

}  // namespace
