// The passability field: the cell rule, occupancy and its pool, the point
// and segment tests, resizing and loading (also of hostile records), and the
// collision shapes' registration in the field.
#include "game/location/passfield.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "engine/servlib/shape/shape.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/client_base.h"
#include "game/atoms/colshape_object.h"
#include "game/location/game_location.h"
#include "game/location/landscape.h"
#include "tests/game/location/passfield_fixture.h"
#include "tests/game/location/world_fixture.h"

namespace {

using worldtest::WorldTest;
using worldtest::warnings;
using worldtest::pf_object_c;
using worldtest::pf_square;

std::int32_t pf_entries(const passfield_c& field) {
    std::int32_t n = 0;
    for (std::int32_t y = 0; y < field.szy(); ++y)
        for (std::int32_t x = 0; x < field.szx(); ++x)
            for (const passfield_owner_s* e = field.cell(x, y)->owners; e != nullptr; e = e->next) ++n;
    return n;
}

std::vector<std::pair<int, int>> pf_cells_of(const passfield_c& field, const colshape_object_c* object) {
    std::vector<std::pair<int, int>> cells;
    for (std::int32_t y = 0; y < field.szy(); ++y)
        for (std::int32_t x = 0; x < field.szx(); ++x)
            for (const passfield_owner_s* e = field.cell(x, y)->owners; e != nullptr; e = e->next)
                if (e->owner == object) cells.emplace_back(x, y);
    return cells;
}

class map_location_c final : public game_location_c {
public:
    map_location_c() : game_location_c(nullptr, true) { name = "fieldmap"; }
    ~map_location_c() override { flags |= LOCATION_DESTROYING; }
    location_data_c* bind_location_data() override { return nullptr; }
    bool load_root(const servlib::storage_folder_c&, std::uint32_t) override { return true; }
};

class PassfieldTest : public WorldTest {};

TEST_F(PassfieldTest, CellRuleAndNeighbourMask) {
    passfield_c field(nullptr, 1, 1);
    pf_object_c walker(nullptr, "0.4", 5, 5);
    pf_object_c boat(nullptr, "0.4", 5, 5);
    boat.flags |= COLSHAPE_ON_WATER;
    pf_object_c ghost(nullptr, "0.4", 5, 5);
    ghost.flags &= ~COLSHAPE_ACTIVE;
    struct case_s {
        std::uint32_t flags;
        bool walker, boat, ghost;
    } cases[] = {
        {0, true, false, true},
        {PASSCELL_OBSTACLE, false, false, true},
        {PASSCELL_WATER, false, true, true},
        {PASSCELL_OBSTACLE | PASSCELL_FREE, true, true, true},
        {PASSCELL_WATER | PASSCELL_FREE, true, true, true},
        {PASSCELL_OBSTACLE | PASSCELL_WATER, false, false, true},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.flags);
        passfield_cell_s* cell = field.cell(5, 5);
        cell->flags = c.flags;
        EXPECT_EQ(field.can_enter(*cell, walker), c.walker);
        EXPECT_EQ(field.can_enter(*cell, boat), c.boat);
        EXPECT_EQ(field.can_enter(*cell, ghost), c.ghost);
        EXPECT_EQ(field.neighbour_mask(5, 5, walker), c.walker ? 0u : 0x10u);
        // The land around the cell blocks the boat.
        EXPECT_EQ(field.neighbour_mask(5, 5, boat), c.boat ? 0x1EFu : 0x1FFu);
        EXPECT_EQ(field.neighbour_mask(5, 5, ghost), 0u);
        // The cell test agrees with the rule for a shape sitting on the cell.
        EXPECT_EQ(walker.cell_point_test(field, *cell, 0.0f, 0.0f), !c.walker);
        EXPECT_EQ(boat.cell_point_test(field, *cell, 0.0f, 0.0f), !c.boat);
        EXPECT_FALSE(ghost.cell_point_test(field, *cell, 0.0f, 0.0f));
    }
    // Bit layout: (x - 1, y + 1) is 1, the row above first, the row below last;
    // cells beyond the field never block.
    field.cell(5, 5)->flags = PASSCELL_OBSTACLE;
    field.cell(4, 6)->flags = PASSCELL_OBSTACLE;
    field.cell(6, 4)->flags = PASSCELL_OBSTACLE;
    field.cell(5, 4)->flags = PASSCELL_OBSTACLE;
    EXPECT_EQ(field.neighbour_mask(5, 5, walker), 0x1u | 0x10u | 0x80u | 0x100u);
    field.cell(0, 0)->flags = PASSCELL_OBSTACLE;
    EXPECT_EQ(field.neighbour_mask(0, 0, walker), 0x10u);
}

TEST_F(PassfieldTest, CellTestsUseTheCellSquareAndItsBlockedNeighbours) {
    passfield_c field(nullptr, 1, 1);
    pf_object_c small(nullptr, "0.3", 0, 0);
    passfield_cell_s* cell = field.cell(5, 5);
    cell->flags = PASSCELL_OBSTACLE;
    // Centre only: a square of half-size 0.5.
    EXPECT_TRUE(small.cell_point_test(field, *cell, 0.79f, 0.0f));
    EXPECT_FALSE(small.cell_point_test(field, *cell, 0.81f, 0.0f));
    EXPECT_FALSE(small.cell_point_test(field, *cell, 0.75f, 0.75f));  // the corner is round for a disc
    // With a blocked neighbour at (6, 5), the shape beside that neighbour hits
    // through the test of (5, 5).
    field.cell(6, 5)->flags = PASSCELL_OBSTACLE;
    EXPECT_TRUE(small.cell_point_test(field, *cell, -1.79f, 0.0f));
    // Contact: the deepest overlap and a push-out direction.
    servlib::shape_contact_s contact{0, 0, 1e9};
    EXPECT_TRUE(small.cell_collides(field, *cell, 0.7f, 0.0f, &contact));
    EXPECT_LT(contact.depth, 0.0);
    // Sweeps over and beside the blocked pair.
    EXPECT_TRUE(small.cell_sweep_test(field, *cell, 3.0f, 5.0f, 8.0f, 5.0f));
    EXPECT_FALSE(small.cell_sweep_test(field, *cell, 3.0f, 6.9f, 8.0f, 6.9f));
    EXPECT_TRUE(small.cell_sweep_test(field, *cell, 6.0f, 3.0f, 6.0f, 8.0f));
}

TEST_F(PassfieldTest, PointTestsBoundsMoverAndIgnored) {
    passfield_c field(nullptr, 1, 1);
    pf_object_c mover(nullptr, "0.4", 3, 3);
    EXPECT_TRUE(field.is_free_at({3.0f, 3.0f}, mover, nullptr));
    // The last column and row exist but are not free.
    EXPECT_FALSE(field.is_free_at({15.0f, 3.0f}, mover, nullptr));
    EXPECT_FALSE(field.is_free_at({3.0f, 15.0f}, mover, nullptr));
    EXPECT_TRUE(field.is_free_at({14.99f, 3.0f}, mover, nullptr));
    EXPECT_FALSE(field.is_free_at({-0.01f, 3.0f}, mover, nullptr));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(field.is_free_at({nan, 3.0f}, mover, nullptr));
    EXPECT_TRUE(field.is_blocked_at({nan, 3.0f}, mover, nullptr));
    // Beyond the field is not blocking for the unbounded test.
    EXPECT_FALSE(field.is_blocked_at({-40.0f, 3.0f}, mover, nullptr));

    pf_object_c other(nullptr, "0.4", 8, 8);
    pf_object_c target(nullptr, "0.4", 11, 8);
    for (pf_object_c* o : {&mover, &other, &target})
        field.update_owner(*o->ground(), {o->x, o->z}, true, o, 1);
    // The mover itself never blocks, even where it is registered.
    EXPECT_TRUE(field.is_free_at({3.2f, 3.0f}, mover, nullptr));
    EXPECT_FALSE(field.is_blocked_at({3.2f, 3.0f}, mover, nullptr));
    // Another object that overlaps does, unless it is the ignored one.
    EXPECT_FALSE(field.is_free_at({8.5f, 8.0f}, mover, nullptr));
    EXPECT_TRUE(field.is_blocked_at({8.5f, 8.0f}, mover, nullptr));
    EXPECT_TRUE(field.is_free_at({11.5f, 8.0f}, mover, &target));
    EXPECT_FALSE(field.is_blocked_at({11.5f, 8.0f}, mover, &target));
    EXPECT_TRUE(field.is_free_at({9.0f, 10.0f}, mover, nullptr));
    // An offline atom is left out; a plain object is never asked.
    other.flags |= COLSHAPE_ATOM;
    other.offline = true;
    EXPECT_TRUE(field.is_free_at({8.5f, 8.0f}, mover, nullptr));
    other.offline = false;
    // Contact: touching the other object, with a push-out record.
    servlib::shape_contact_s contact{0, 0, 1e9};
    EXPECT_TRUE(field.touches_at({8.7f, 8.0f}, mover, contact));
    EXPECT_LT(contact.depth, 0.0);
    servlib::shape_contact_s none{0, 0, 1e9};
    EXPECT_FALSE(field.touches_at({3.0f, 12.0f}, mover, none));
    // Every test leaves the scratch bit clear.
    for (pf_object_c* o : {&mover, &other, &target}) EXPECT_EQ(o->flags & PASSFIELD_SCRATCH_FLAG, 0u);

    // Blocking cells next to the point.
    field.cell(5, 12)->flags = PASSCELL_OBSTACLE;
    EXPECT_FALSE(field.is_free_at({5.0f, 11.2f}, mover, nullptr));
    EXPECT_TRUE(field.is_free_at({5.0f, 10.9f}, mover, nullptr));
}

TEST_F(PassfieldTest, SegmentTests) {
    passfield_c field(nullptr, 1, 1);
    pf_object_c mover(nullptr, "0.4", 2, 2);
    for (std::int32_t y = 0; y < 16; ++y) field.cell(8, y)->flags = PASSCELL_OBSTACLE;
    field.cell(8, 10)->flags = PASSCELL_OBSTACLE | PASSCELL_FREE;
    EXPECT_TRUE(field.is_segment_blocked({2.0f, 4.0f}, {13.0f, 4.0f}, mover, nullptr));
    EXPECT_FALSE(field.is_segment_blocked({2.0f, 10.0f}, {13.0f, 10.0f}, mover, nullptr));
    EXPECT_FALSE(field.is_segment_blocked({2.0f, 4.0f}, {6.0f, 4.0f}, mover, nullptr));
    EXPECT_TRUE(field.is_line_clear({2.0f, 10.0f}, {13.0f, 10.0f}, mover, nullptr));
    EXPECT_FALSE(field.is_line_clear({2.0f, 4.0f}, {13.0f, 4.0f}, mover, nullptr));
    // A zero-length segment tests only the cell under the point.
    EXPECT_FALSE(field.is_segment_blocked({7.0f, 4.0f}, {7.0f, 4.0f}, mover, nullptr));
    EXPECT_TRUE(field.is_segment_blocked({8.0f, 4.0f}, {8.0f, 4.0f}, mover, nullptr));
    // A water line stops a walker in is_line_clear though the swept test
    // passes beside it.
    field.cell(4, 12)->flags = PASSCELL_WATER;
    EXPECT_FALSE(field.is_line_clear({2.0f, 12.0f}, {6.0f, 12.0f}, mover, nullptr));
    // Objects in the swept band block, the ignored one does not.
    pf_object_c post(nullptr, "0.4", 4, 6);
    field.update_owner(*post.ground(), {4, 6}, true, &post, 1);
    EXPECT_TRUE(field.is_segment_blocked({2.0f, 6.0f}, {6.0f, 6.0f}, mover, nullptr));
    EXPECT_FALSE(field.is_segment_blocked({2.0f, 6.0f}, {6.0f, 6.0f}, mover, &post));
    EXPECT_FALSE(field.is_segment_blocked({2.0f, 7.5f}, {6.0f, 7.5f}, mover, nullptr));
}

TEST_F(PassfieldTest, OccupancyMasksDiscsAndPolygons) {
    passfield_c field(nullptr, 1, 1);
    pf_object_c a(nullptr, "1.55", 6, 6);
    // Two masks of one object share an entry; removing one keeps it.
    field.update_owner(*a.ground(), {6, 6}, true, &a, 1);
    const std::int32_t used = field.owners_in_use();
    field.update_owner(*a.ground(), {6, 6}, true, &a, 2);
    EXPECT_EQ(field.owners_in_use(), used);
    EXPECT_EQ(field.cell(6, 6)->owners->mask, 3u);
    field.update_owner(*a.ground(), {6, 6}, false, &a, 1);
    EXPECT_EQ(field.owners_in_use(), used);
    EXPECT_EQ(field.cell(6, 6)->owners->mask, 2u);
    // Removing an object a cell does not hold changes nothing.
    pf_object_c b(nullptr, "0.4", 1, 1);
    field.update_owner(*b.ground(), {6, 6}, false, &b, 3);
    EXPECT_EQ(field.owners_in_use(), used);
    field.update_owner(*a.ground(), {6, 6}, false, &a, 2);
    EXPECT_EQ(field.owners_in_use(), 0);
    EXPECT_EQ(pf_entries(field), 0);

    // The disc covers the cells whose squares it touches: radius 1.55 at a
    // cell centre reaches the 3 x 3 block and the four cells two steps along
    // the axes, not (2, 1) and the like.
    field.update_owner(*a.ground(), {6, 6}, true, &a, 1);
    EXPECT_EQ(pf_cells_of(field, &a).size(), 13u);
    // Removal reaches half a cell further, so a footprint taken off from a
    // place a little beside it still leaves nothing.
    field.update_owner(*a.ground(), {6.45f, 5.6f}, false, &a, 1);
    EXPECT_EQ(pf_entries(field), 0);

    // A shape with an offset covers the cells around its offset centre.
    std::unique_ptr<servlib::shape_c> offset(servlib::shape_c::create("0.3", 3.0f, 0.0f));
    offset->place(1.0f, 0.0f);
    field.update_owner(*offset, {6, 6}, true, &b, 1);
    EXPECT_EQ(pf_cells_of(field, &b), (std::vector<std::pair<int, int>>{{9, 6}}));
    field.update_owner(*offset, {6, 6}, false, &b, 1);

    // A polygon covers its scan-converted cells and is removed one column
    // wider, leaving nothing.
    pf_object_c wall(nullptr, "", 0, 0);
    wall.swap_ground(pf_square(1.0f), 1.0f, 0.0f);
    field.update_owner(*wall.ground(), {7.3f, 7.3f}, true, &wall, 1);
    const auto covered = pf_cells_of(field, &wall);
    EXPECT_EQ(covered.size(), 9u);
    EXPECT_EQ(covered.front(), std::make_pair(6, 6));
    EXPECT_EQ(covered.back(), std::make_pair(8, 8));
    field.update_owner(*wall.ground(), {7.75f, 7.3f}, false, &wall, 1);
    EXPECT_EQ(pf_entries(field), 0);
    EXPECT_EQ(field.owners_in_use(), 0);

    // A walking object's polygon is registered as its disc (radius 1.2 x
    // sqrt 2 around the centroid: 21 cells, where the polygon takes 9).
    wall.swap_ground(pf_square(1.2f), 1.0f, 0.0f);
    field.update_owner(*wall.ground(), {7.0f, 7.0f}, true, &wall, 1);
    EXPECT_EQ(pf_cells_of(field, &wall).size(), 9u);
    field.update_owner(*wall.ground(), {7.0f, 7.0f}, false, &wall, 1);
    wall.flags |= COLSHAPE_WALKING;
    field.update_owner(*wall.ground(), {7.0f, 7.0f}, true, &wall, 1);
    EXPECT_EQ(pf_cells_of(field, &wall).size(), 21u);
    field.update_owner(*wall.ground(), {7.0f, 7.0f}, false, &wall, 1);
    EXPECT_EQ(pf_entries(field), 0);
}

TEST_F(PassfieldTest, RandomRunsKeepTheCountAndLeaveNothing) {
    passfield_c field(nullptr, 2, 2);
    std::mt19937 random(20261214);
    std::uniform_real_distribution<float> coordinate(-3.0f, 35.0f);
    std::vector<std::unique_ptr<pf_object_c>> objects;
    const char* shapes[] = {"0.4", "1.7", "3.2", ""};
    for (int i = 0; i < 24; ++i) {
        objects.push_back(std::make_unique<pf_object_c>(nullptr, shapes[i % 4], coordinate(random), coordinate(random)));
        if (i % 4 == 3) objects.back()->swap_ground(pf_square(0.5f + 0.25f * float(i % 5)), 1.0f, 0.3f * float(i));
        if (i % 6 == 1) objects.back()->flags |= COLSHAPE_WALKING;
    }
    std::vector<int> masks(objects.size(), 0);
    for (int step = 0; step < 600; ++step) {
        const std::size_t k = random() % objects.size();
        pf_object_c& o = *objects[k];
        const std::uint16_t bit = static_cast<std::uint16_t>(1u << (random() % 3));
        const bool add = (masks[k] & bit) == 0;
        field.update_owner(*o.ground(), {o.x, o.z}, add, &o, bit);
        masks[k] ^= bit;
        if (masks[k] == 0 && random() % 3 == 0) {  // move while not registered
            o.x = coordinate(random);
            o.z = coordinate(random);
        }
        ASSERT_EQ(field.owners_in_use(), pf_entries(field)) << "step " << step;
    }
    for (std::size_t k = 0; k < objects.size(); ++k)
        for (std::uint16_t bit = 1; bit <= 4; bit = static_cast<std::uint16_t>(bit << 1))
            if ((masks[k] & bit) != 0)
                field.update_owner(*objects[k]->ground(), {objects[k]->x, objects[k]->z}, false, objects[k].get(), bit);
    EXPECT_EQ(field.owners_in_use(), 0);
    EXPECT_EQ(pf_entries(field), 0);
}

TEST_F(PassfieldTest, ResizeKeepsFlagsAndTagsAndDropsOccupancy) {
    passfield_c field(nullptr, 1, 1);
    pf_object_c a(nullptr, "0.4", 3, 3);
    field.cell(3, 3)->flags = PASSCELL_WATER | PASSCELL_FREE;
    field.cell(3, 3)->tags[1] = 7;
    field.cell(15, 15)->flags = PASSCELL_OBSTACLE;
    field.update_owner(*a.ground(), {3, 3}, true, &a, 1);
    field.resize(10, 20);
    EXPECT_EQ(field.cell_count(), 200);
    EXPECT_EQ(field.cell(3, 3)->flags, PASSCELL_WATER | PASSCELL_FREE);
    EXPECT_EQ(field.cell(3, 3)->tags[1], 7u);
    EXPECT_EQ(field.cell(9, 19)->flags, 0u);
    EXPECT_EQ(field.cell(9, 19)->tags[0], 255u);
    EXPECT_EQ(field.cell(9, 19)->x, 9);
    EXPECT_EQ(field.cell(9, 19)->y, 19);
    EXPECT_EQ(field.owners_in_use(), 0);
    EXPECT_EQ(pf_entries(field), 0);
    EXPECT_EQ(field.pool_capacity(), 800);
    EXPECT_EQ(field.cell_code_at(3.4f, 2.6f), 7u);
    EXPECT_EQ(field.cell_code_at(30.0f, 2.0f), 255u);
}

std::unique_ptr<servlib::storage_folder_c> pf_record(std::uint32_t szx, std::uint32_t szy,
                                                     const std::vector<std::uint8_t>* data) {
    auto folder = std::make_unique<servlib::storage_folder_c>("passfield_c");
    folder->add(new servlib::storage_uint_c("pass_szx", szx));
    folder->add(new servlib::storage_uint_c("pass_szy", szy));
    if (data != nullptr) {
        auto* holder = new servlib::storage_folder_c("passfield_field_c");
        holder->add(new servlib::storage_file_c("passfield_field_data", data->data(),
                                                static_cast<std::uint32_t>(data->size())));
        folder->add(holder);
    }
    return folder;
}

TEST_F(PassfieldTest, LoadReadsCellsAndRefusesHostileRecords) {
    passfield_c field(nullptr, 1, 1);
    // 3 x 2 cells: flags little-endian, then the four tags.
    std::vector<std::uint8_t> data(48, 0);
    for (int i = 0; i < 6; ++i) {
        data[i * 8 + 0] = static_cast<std::uint8_t>(i);
        data[i * 8 + 3] = 0x80;  // a high scratch bit is taken as stored
        for (int t = 0; t < 4; ++t) data[i * 8 + 4 + t] = static_cast<std::uint8_t>(10 * i + t);
    }
    field.load(*pf_record(3, 2, &data));
    ASSERT_EQ(field.szx(), 3);
    ASSERT_EQ(field.szy(), 2);
    EXPECT_EQ(field.cell(2, 1)->flags, 0x80000005u);
    EXPECT_EQ(field.cell(2, 1)->tags[3], 53u);
    EXPECT_EQ(field.cell(1, 0)->tags[0], 10u);
    EXPECT_TRUE(warnings().empty());

    // The widest rows: every cell of a 512 x 3 record lands at its own place.
    std::vector<std::uint8_t> wide(512 * 3 * 8, 0);
    for (std::uint32_t i = 0; i < 512 * 3; ++i) {
        wide[i * 8 + 0] = static_cast<std::uint8_t>(i & 0xFF);
        wide[i * 8 + 1] = static_cast<std::uint8_t>(i >> 8);
    }
    field.load(*pf_record(512, 3, &wide));
    for (std::int32_t y = 0; y < 3; ++y)
        for (std::int32_t x = 0; x < 512; ++x) {
            const passfield_cell_s* c = field.cell(x, y);
            ASSERT_NE(c, nullptr);
            ASSERT_EQ(c->flags, static_cast<std::uint32_t>(y * 512 + x)) << x << ", " << y;
            ASSERT_EQ(c->x, x);
            ASSERT_EQ(c->y, y);
        }
    field.resize(512, 4);  // a resize keeps them in place
    EXPECT_EQ(field.cell(511, 2)->flags, 2u * 512u + 511u);
    EXPECT_EQ(field.cell(0, 1)->flags, 512u);
    EXPECT_EQ(field.cell(0, 3)->flags, 0u);

    // No data item: every cell at flags 0 and tags 255.
    field.load(*pf_record(4, 4, nullptr));
    EXPECT_EQ(field.cell(0, 0)->flags, 0u);
    EXPECT_EQ(field.cell(3, 3)->tags[2], 255u);

    struct hostile_s {
        const char* name;
        std::uint32_t szx, szy;
        std::size_t bytes;
        std::int32_t want_x, want_y;
        const char* message;
    } cases[] = {
        {"width above 512", 513, 4, 0, 0, 0, "\"pass_szx\"/\"pass_szy\" is above 512; the field is left empty (513)"},
        {"height far above", 2, 0xFFFFFFFFu, 0, 0, 0,
         "\"pass_szx\"/\"pass_szy\" is above 512; the field is left empty (4.29497e+09)"},
        {"short data", 3, 2, 21, 3, 2, "\"passfield_field_data\" holds fewer than 8 bytes a cell; bytes (21)"},
    };
    for (const hostile_s& c : cases) {
        SCOPED_TRACE(c.name);
        warnings().clear();
        DAchtungRecentTexts().clear();
        std::vector<std::uint8_t> bytes(c.bytes, 0x11);
        field.load(*pf_record(c.szx, c.szy, c.bytes != 0 ? &bytes : nullptr));
        EXPECT_EQ(field.szx(), c.want_x);
        EXPECT_EQ(field.szy(), c.want_y);
        EXPECT_TRUE(warned_with(std::string("passability field ") + c.message))
            << (warnings().empty() ? "" : warnings().back());
    }
    // The short item filled its two whole cells only.
    EXPECT_EQ(field.cell(1, 0)->flags, 0x11111111u);
    EXPECT_EQ(field.cell(2, 0)->flags, 0u);
    EXPECT_EQ(field.cell(2, 0)->tags[0], 255u);
}

TEST_F(PassfieldTest, HostileShapesAndAFullPool) {
    passfield_c field(nullptr, 1, 1);
    pf_object_c huge(nullptr, "1000000000000000000000000000000", 5, 5);
    ASSERT_NE(huge.ground(), nullptr);
    field.update_owner(*huge.ground(), {5, 5}, true, &huge, 1);
    EXPECT_EQ(field.owners_in_use(), 256);
    field.update_owner(*huge.ground(), {5, 5}, false, &huge, 1);
    EXPECT_EQ(field.owners_in_use(), 0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    pf_object_c wall(nullptr, "", 0, 0);
    wall.swap_ground(pf_square(1.0f), 1.0f, 0.0f);
    for (passfield_point_s p : {passfield_point_s{nan, 4.0f}, passfield_point_s{4.0f, inf},
                                passfield_point_s{-3e9f, 3e9f}, passfield_point_s{2e9f, 5.0f}}) {
        field.update_owner(*huge.ground(), p, true, &huge, 1);
        field.update_owner(*wall.ground(), p, true, &wall, 1);
        EXPECT_EQ(field.owners_in_use(), pf_entries(field));
        field.update_owner(*huge.ground(), p, false, &huge, 1);
        field.update_owner(*wall.ground(), p, false, &wall, 1);
        EXPECT_EQ(field.owners_in_use(), 0);
        EXPECT_FALSE(field.is_free_at(p, wall, nullptr));
        field.is_segment_blocked(p, {4.0f, 4.0f}, wall, nullptr);
        field.is_line_clear({4.0f, 4.0f}, p, wall, nullptr);
    }
    // A huge polygon reaching past every edge still covers the whole field.
    wall.swap_ground(pf_square(1e7f), 1.0f, 0.0f);
    field.update_owner(*wall.ground(), {5, 5}, true, &wall, 1);
    EXPECT_EQ(field.owners_in_use(), 256);
    field.update_owner(*wall.ground(), {5, 5}, false, &wall, 1);
    EXPECT_EQ(field.owners_in_use(), 0);

    // One cell, a pool of 4: the fifth owner is left out with one error.
    field.resize(1, 1);
    std::vector<std::unique_ptr<pf_object_c>> crowd;
    warnings().clear();
    DAchtungRecentTexts().clear();
    for (int i = 0; i < 6; ++i) {
        crowd.push_back(std::make_unique<pf_object_c>(nullptr, "0.3", 0, 0));
        field.update_owner(*crowd.back()->ground(), {0, 0}, true, crowd.back().get(), 1);
    }
    EXPECT_EQ(field.owners_in_use(), 4);
    EXPECT_EQ(pf_entries(field), 4);
    EXPECT_EQ(warnings().size(), 1u);
    EXPECT_TRUE(warned_with("occupancy pool is full; entries left out, capacity (4)"));
    // A freed entry is reused.
    field.update_owner(*crowd[0]->ground(), {0, 0}, false, crowd[0].get(), 1);
    field.update_owner(*crowd[5]->ground(), {0, 0}, true, crowd[5].get(), 1);
    EXPECT_EQ(pf_entries(field), 4);
    EXPECT_EQ(pf_cells_of(field, crowd[5].get()).size(), 1u);
}

TEST_F(PassfieldTest, ShapesRegisterFollowAndLeaveTheField) {
    auto location = std::make_unique<map_location_c>();
    passfield_c* field = location->landscape().passfield();
    ASSERT_NE(field, nullptr);
    ASSERT_EQ(field->szx(), 64);  // 4 tiles of 16 cells
    auto object = std::make_unique<pf_object_c>(location.get(), "0.4", 10, 10);
    object->update_transform(1.0f, 0.0f);
    EXPECT_NE(object->flags & COLSHAPE_REGISTERED, 0u);
    EXPECT_EQ(pf_cells_of(*field, object.get()), (std::vector<std::pair<int, int>>{{10, 10}}));
    // Moving and updating leaves nothing at the old place.
    object->x = 20.0f;
    object->update_transform(2.0f, 0.5f);
    EXPECT_EQ(object->registered_x, 20.0f);
    EXPECT_EQ(pf_cells_of(*field, object.get()).size(), 9u);
    EXPECT_EQ(pf_entries(*field), 9);
    object->set_registered(false);
    EXPECT_EQ(object->flags & COLSHAPE_REGISTERED, 0u);
    EXPECT_EQ(pf_entries(*field), 0);
    object->set_registered(true);
    EXPECT_EQ(pf_entries(*field), 9);
    // A swapped ground shape takes the old one's place in the field.
    auto old = object->swap_ground(pf_square(0.2f), 1.0f, 0.0f);
    EXPECT_EQ(pf_cells_of(*field, object.get()), (std::vector<std::pair<int, int>>{{20, 10}}));
    object->swap_ground(std::move(old), 2.0f, 0.5f);
    EXPECT_EQ(pf_entries(*field), 9);
    // Destruction takes the object out.
    object.reset();
    EXPECT_EQ(pf_entries(*field), 0);
    EXPECT_EQ(field->owners_in_use(), 0);

    // An inactive object transforms its shapes but never registers.
    pf_object_c inactive(location.get(), "0.4", 10, 10);
    inactive.flags &= ~COLSHAPE_ACTIVE;
    inactive.update_transform(1.0f, 0.0f);
    EXPECT_EQ(inactive.flags & COLSHAPE_REGISTERED, 0u);
    EXPECT_EQ(pf_entries(*field), 0);

    // The pass shape stamps free ground and takes it back.
    servlib::storage_folder_c definition("gate");
    auto* collisions = new servlib::storage_folder_c("collisions");
    collisions->add(new servlib::storage_str_c("pass", servlib::str_c("1.0")));
    definition.add(collisions);
    class def_object_c : public colshape_object_c {
    public:
        def_object_c(game_location_c* l, const servlib::storage_folder_c* d) : colshape_object_c(l, d) {}
        void draw_colmesh() override {}
        void get_position(float out[4]) const override {
            out[0] = 30.0f;
            out[1] = 0.0f;
            out[2] = 30.0f;
            out[3] = 1.0f;
        }
    } gate(location.get(), &definition);
    gate.update_transform(1.0f, 0.0f);
    field->cell(30, 31)->flags = PASSCELL_OBSTACLE;
    gate.stamp_pass(true);
    EXPECT_EQ(field->cell(30, 31)->flags, PASSCELL_OBSTACLE | PASSCELL_FREE);
    EXPECT_NE(field->cell(31, 31)->flags & PASSCELL_FREE, 0u);
    EXPECT_EQ(field->cell(32, 30)->flags & PASSCELL_FREE, 0u);
    gate.stamp_pass(false);
    EXPECT_EQ(field->cell(30, 31)->flags, PASSCELL_OBSTACLE);

    // A walking client's owner: fixed orientation, centred footprint.
    class walker_client_c : public client_base_c {
    public:
        bool save(servlib::storage_folder_c*, servlib::storage_folder_c*, servlib::storage_folder_c&,
                  std::uint32_t) override {
            return true;
        }
    } client;
    client.flags = 0x200;
    pf_object_c walker(location.get(), "", 40, 40);
    walker.flags |= COLSHAPE_ATOM | COLSHAPE_ACTIVE;
    const servlib::shape_point_s off_centre[4] = {{1, 1}, {1, 2}, {2, 2}, {2, 1}};
    auto shape = std::make_unique<servlib::shape_c>();
    shape->add_polygon(off_centre, 4);
    walker.swap_ground(std::move(shape), 1.0f, 1.0f);
    walker.apply_client_flags(&client);
    EXPECT_NE(walker.flags & COLSHAPE_WALKING, 0u);
    EXPECT_EQ(walker.ground()->get_center().x, 0.0f);
    walker.update_transform(1.0f, 2.0f);
    EXPECT_FLOAT_EQ(walker.ground()->get_points()[0].x, 1.0f);  // not turned
    client.flags = 0;
    walker.apply_client_flags(&client);
    EXPECT_EQ(walker.flags & COLSHAPE_WALKING, 0u);
}

TEST_F(PassfieldTest, LandscapeLoadsItsField) {
    map_location_c location;
    servlib::storage_folder_c land("location_landscape_c");
    land.add(new servlib::storage_int_c("lsizex", 2));
    land.add(new servlib::storage_int_c("lsizey", 1));
    std::vector<std::uint8_t> data(8 * 4, 0);
    data[8] = PASSCELL_WATER;
    land.add(pf_record(2, 2, &data).release());
    location.flags |= LOCATION_NO_STREAMING;
    location.landscape().serialize(land, 0, -1);
    const passfield_c* field = location.landscape().passfield();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->szx(), 2);
    EXPECT_EQ(field->cell(1, 0)->flags, PASSCELL_WATER);
    // A resize of the landscape remakes the field at 16 cells a tile.
    location.landscape().resize(3, 2);
    EXPECT_EQ(location.landscape().passfield()->szx(), 48);
    EXPECT_EQ(location.landscape().passfield()->szy(), 32);
}

}  // namespace
