// The location's grid of character and army positions against the walk over
// both kind lists it stands in for: the same answers over seeded scenes,
// exact at the radius, and renewed when atoms join, leave or a frame starts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "game/atoms/atom_watch_grid.h"
#include "game/location/game_location.h"
#include "tests/game/atoms/atom_fixture.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// What a walk over the kind lists answers: characters with an active shape
// first, then armies, squared distance over three coordinates below the limit.
bool walk_answer(const game_location_c& location, const float here[3], float limit) {
    for (const std::uint32_t kind : {6u, 3u})
        for (const atom_c* other = location.atom_list_head(kind); other != nullptr; other = other->kind_next) {
            if (kind == 6 && (other->flags & COLSHAPE_ACTIVE) == 0) continue;
            float there[4];
            other->get_position(there);
            const float dx = here[0] - there[0], dy = here[1] - there[1], dz = here[2] - there[2];
            if (dx * dx + dy * dy + dz * dz < limit) return true;
        }
    return false;
}

class AtomWatchGridTest : public ::testing::Test {
protected:
    void SetUp() override { worldtest::world_test_begin(); }
    void TearDown() override {
        location.reset();
        worldtest::world_test_end();
    }
    worldtest::test_atom_c* place(std::uint32_t kind, float x, float y, float z, bool active = true) {
        atom_create_params_s p;
        p.location = location.get();
        auto* atom = new worldtest::test_atom_c(p, kind);
        atom->matrix[12] = x;
        atom->matrix[13] = y;
        atom->matrix[14] = z;
        if (active) atom->flags |= COLSHAPE_ACTIVE;
        location->add_atom(atom, nullptr);
        return atom;
    }
    bool ask(float x, float y, float z, float limit) {
        const float here[3] = {x, y, z};
        return location->watch_grid().anyone_within(*location, here, limit);
    }

    std::unique_ptr<worldtest::test_location_c> location = std::make_unique<worldtest::test_location_c>();
};

TEST_F(AtomWatchGridTest, AnswersAsTheWalkOverSeededScenesWithAtomsMoving) {
    const float radii_sq[] = {-1.0f, 0.0f, 1e-6f, 0.25f, 9.0f, 16.0f, 16.0001f, 100.0f, 1e4f, 1e8f, kInf, kNaN};
    for (const std::uint32_t seed : {1u, 2u, 3u, 4u}) {
        location = std::make_unique<worldtest::test_location_c>();
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> wide(-200.0f, 200.0f);
        std::uniform_int_distribution<int> edge(-50, 50);
        std::uniform_int_distribution<int> pick(0, 9);
        const auto coordinate = [&]() -> float {
            switch (pick(random)) {
                case 0: return static_cast<float>(edge(random)) * 4.0f;  // on a cell's edge
                case 1: return std::nextafter(static_cast<float>(edge(random)) * 4.0f, -kInf);
                case 2: return wide(random) * 1e4f;                     // far out
                default: return wide(random);
            }
        };
        std::vector<worldtest::test_atom_c*> placed;
        for (int i = 0; i < 400; ++i)
            placed.push_back(
                place(i % 2 == 0 ? 6u : 3u, coordinate(), wide(random) * 0.01f, coordinate(), pick(random) < 4));
        // Positions that are within no radius.
        place(3, kNaN, 0.0f, 0.0f);
        place(6, kInf, 0.0f, -kInf);
        place(3, 0.0f, kNaN, 0.0f);
        int answered_yes = 0;
        for (int q = 0; q < 300; ++q) {
            float here[3] = {coordinate(), wide(random) * 0.01f, coordinate()};
            if (q == 0) here[0] = kNaN;
            if (q == 1) here[2] = kInf;
            for (const float limit : radii_sq) {
                // Now and then atoms walk between the checks: after one
                // check or after several.
                if (q % 5 == 0 || (q % 5 == 1 && limit == radii_sq[0])) {
                    const float to[3] = {coordinate(), wide(random) * 0.01f, coordinate()};
                    placed[static_cast<std::size_t>(pick(random)) * 40]->set_transform_parts(1, to, 1.0f, 0.0f, 0.0f,
                                                                                          0.0f);
                }
                const bool expected = walk_answer(*location, here, limit);
                answered_yes += expected ? 1 : 0;
                ASSERT_EQ(ask(here[0], here[1], here[2], limit), expected)
                    << "seed " << seed << " query " << q << " at (" << here[0] << ", " << here[1] << ", " << here[2]
                    << ") radius_sq " << limit;
            }
        }
        EXPECT_GT(answered_yes, 300) << "the scenes must hold near atoms too (seed " << seed << ")";
        EXPECT_EQ(location->watch_grid().entry_count(), 400u) << "non-finite positions are left out";
    }
}

TEST_F(AtomWatchGridTest, ExactAtTheRadiusAcrossCellEdges) {
    struct case_s {
        const char* what;
        float army[3];
        float here[3];
        float limit;
        bool inside;
    };
    const case_s cases[] = {
        {"squared distance equal to the limit is outside", {3, 0, 4}, {0, 0, 0}, 25.0f, false},
        {"just above it is inside", {3, 0, 4}, {0, 0, 0}, std::nextafter(25.0f, kInf), true},
        {"height counts", {0, 5, 0}, {0, 0, 0}, 16.0f, false},
        {"a neighbouring cell below zero", {-0.001f, 0, 0}, {3.999f, 0, 0}, 16.01f, true},
        {"two cells away, reached", {-4.5f, 0, 8.5f}, {3.5f, 0, 0.5f}, 128.5f, true},
        {"two cells away, short", {-4.5f, 0, 8.5f}, {3.5f, 0, 0.5f}, 127.5f, false},
        {"far from the map", {1e7f, 0, -1e7f}, {1e7f + 2.0f, 0, -1e7f}, 5.0f, true},
    };
    for (const case_s& c : cases) {
        location = std::make_unique<worldtest::test_location_c>();
        place(3, c.army[0], c.army[1], c.army[2]);
        EXPECT_EQ(ask(c.here[0], c.here[1], c.here[2], c.limit), c.inside) << c.what;
        EXPECT_EQ(walk_answer(*location, c.here, c.limit), c.inside) << c.what << " (the walk)";
    }
}

TEST_F(AtomWatchGridTest, RenewedWhenAtomsMoveJoinOrLeaveOrAFrameStarts) {
    worldtest::test_atom_c* army = place(3, 50.0f, 0.0f, 0.0f);
    worldtest::test_atom_c* character = place(6, -50.0f, 0.0f, 0.0f);
    EXPECT_FALSE(ask(0, 0, 0, 4.0f));
    // Moved between two checks of one frame: the second check sees it, as
    // a walk over the lists would.
    const float near_army[3] = {1.0f, 0.0f, 0.0f};
    army->set_transform_parts(1, near_army, 1.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_TRUE(ask(0, 0, 0, 4.0f));
    const float away[3] = {50.0f, 0.0f, 0.0f};
    army->set_transform_parts(1, away, 1.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_FALSE(ask(0, 0, 0, 4.0f));
    const float near_character[3] = {0.0f, 0.0f, -1.0f};
    character->set_transform_parts(1, near_character, 1.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_TRUE(ask(0, 0, 0, 4.0f));
    location->remove_atom(character, true);
    location->flush_dead_atoms();
    EXPECT_FALSE(ask(0, 0, 0, 4.0f));
    // A placement read from a record counts as a move too.
    servlib::storage_folder_c record("atom");
    const float spot[4] = {0.0f, 0.0f, 1.5f, 1.0f};
    record.add(new servlib::storage_file_c("pos", spot, sizeof spot));
    army->read_transform_params(record);
    EXPECT_TRUE(ask(0, 0, 0, 4.0f));
    // Written past the setters, a position is taken at the location's next
    // frame.
    army->matrix[12] = army->matrix[14] = 50.0f;
    location->takt(true, true);
    EXPECT_FALSE(ask(0, 0, 0, 4.0f));
    army->matrix[12] = 1.0f;
    army->matrix[14] = 0.0f;
    location->takt(true, true);
    EXPECT_TRUE(ask(0, 0, 0, 4.0f));
    // Leaving the lists (alive, ownerless) renews it at once.
    location->remove_atom(army, false);
    EXPECT_FALSE(ask(0, 0, 0, 4.0f));
    delete army;
    // So does joining them; a character's active shape is read at the query.
    character = place(6, 0.0f, 0.0f, 1.0f, false);
    EXPECT_FALSE(ask(0, 0, 0, 4.0f));
    character->flags |= COLSHAPE_ACTIVE;
    EXPECT_TRUE(ask(0, 0, 0, 4.0f));
    // Removed for deletion: gone before the dead atoms are flushed.
    location->remove_atom(character, true);
    EXPECT_FALSE(ask(0, 0, 0, 4.0f));
    location->flush_dead_atoms();
    EXPECT_FALSE(ask(0, 0, 0, 4.0f));
    EXPECT_FALSE(ask(0, 0, 0, 4.0f));  // the second check takes the grid
    EXPECT_EQ(location->watch_grid().entry_count(), 0u);
}

TEST_F(AtomWatchGridTest, TheFirstCheckAfterAChangeWalksTheSecondTakesTheGrid) {
    worldtest::test_atom_c* army = place(3, 1.0f, 0.0f, 0.0f);
    const atom_watch_grid_c& grid = location->watch_grid();
    struct step_s {
        const char* what;
        std::function<void()> change;  // before the three checks
    };
    const float there[3] = {1.5f, 0.0f, 0.0f};
    const step_s steps[] = {
        {"a new frame", [&] { location->takt(true, true); }},
        {"a move", [&] { army->set_transform_parts(1, there, 1.0f, 0.0f, 0.0f, 0.0f); }},
        {"an atom joining", [&] { place(6, 50.0f, 0.0f, 0.0f); }},
    };
    for (const step_s& s : steps) {
        s.change();
        const std::uint64_t builds = grid.builds(), walks = grid.walks();
        EXPECT_TRUE(ask(0, 0, 0, 4.0f)) << s.what;
        EXPECT_EQ(grid.walks() - walks, 1u) << s.what;
        EXPECT_EQ(grid.builds() - builds, 0u) << s.what;
        EXPECT_TRUE(ask(0, 0, 0, 4.0f)) << s.what;
        EXPECT_TRUE(ask(0, 0, 0, 4.0f)) << s.what;
        EXPECT_EQ(grid.walks() - walks, 1u) << s.what;
        EXPECT_EQ(grid.builds() - builds, 1u) << s.what;
    }
}

}  // namespace
