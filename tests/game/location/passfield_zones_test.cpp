// The passability field's zone tables and tag queries, its explored bytes
// with their save item, and the blocked-view display bit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/servlib/storage/storage.h"
#include "game/location/passfield.h"
#include "tests/game/location/passfield_fixture.h"
#include "tests/game/location/world_fixture.h"

namespace {

using worldtest::pf_object_c;
using worldtest::warnings;

// The fixture adds one helper. Tests pass warned() a fragment that holds the table name, the entry
// key and at times the index, so a check ties a warning to one entry without fixing the whole
// message.
class PassfieldZonesTest : public worldtest::WorldTest {
protected:
    static bool warned(const std::string& part) { return warned_with(part); }
};

// A 16 x 16 field record with the given zone folders.
std::unique_ptr<servlib::storage_folder_c> zone_record(
    const std::vector<std::pair<std::string, std::string>>& triggers,
    const std::vector<std::pair<std::string, std::uint32_t>>& arena_tags) {
    // The sizes are in cells and match the 16 x 16 grid of the passfield_c(nullptr, 1, 1) that the
    // tests load this into. The items are handed over with plain new and nothing here deletes
    // them, so they belong to the folder once added.
    auto folder = std::make_unique<servlib::storage_folder_c>("passfield_c");
    folder->add(new servlib::storage_uint_c("pass_szx", 16));
    folder->add(new servlib::storage_uint_c("pass_szy", 16));
    auto* t = new servlib::storage_folder_c("pass_trigger_zones");
    // The two tables are laid out in opposite ways. A trigger entry's key is the zone's name and
    // its value packs slot and text as "3#Dark wood", while an arena entry's key is the tag text
    // itself and its value is the slot. Vectors keep the order of the entries, which matters when
    // two of them claim one slot.
    for (const auto& [key, value] : triggers)
        t->add(new servlib::storage_str_c(key.c_str(), servlib::str_c(value.c_str())));
    folder->add(t);
    auto* a = new servlib::storage_folder_c("pass_arena_tags");
    for (const auto& [key, value] : arena_tags) a->add(new servlib::storage_uint_c(key.c_str(), value));
    folder->add(a);
    return folder;
}

TEST_F(PassfieldZonesTest, ZoneTablesFillTheirSlots) {
    passfield_c field(nullptr, 1, 1);
    field.load(*zone_record({{"forest", "3#Dark wood"},
                             {"marsh", "x#Bog"},  // not a number: slot 0
                             {"first", "5#one"},
                             {"second", "5#two"},  // a later entry takes the slot
                             {"plain", "7"},       // no text
                             {"high", "255#unreachable"},
                             {"huge", "99999999999#x"}},
                            {{"hills", 2}, {"far", 300}}));
    // Slots 1 and 8 were left unfilled, 255 was refused at load, and 0xFFFFFFFF would become -1 if
    // the index were ever treated as signed. Slot 7 counts as found although its text is empty, so
    // the return value and not the text tells a caller whether a zone exists.
    struct case_s {
        std::uint32_t index;
        bool found;
        const char* text;
    };
    const case_s cases[] = {
        {3, true, "Dark wood"}, {0, true, "Bog"}, {5, true, "two"}, {7, true, ""},
        {1, false, nullptr},    {8, false, nullptr}, {255, false, nullptr}, {0xFFFFFFFFu, false, nullptr},
    };
    for (const case_s& c : cases) {
        // Preset so that a failed query can be seen to leave the caller's string alone.
        servlib::str_c result("untouched");
        EXPECT_EQ(field.get_trigger_zone_text(c.index, result), c.found) << c.index;
        EXPECT_STREQ(result.c_str(), c.found ? c.text : "untouched") << c.index;
    }
    ASSERT_NE(field.trigger_zone(3), nullptr);
    EXPECT_STREQ(field.trigger_zone(3)->name.c_str(), "forest");
    // Indices no cell tag can name are refused, naming the key and value.
    EXPECT_TRUE(warned("\"pass_trigger_zones\" entry \"high\": index 255"));
    // No index is matched here, because 99999999999 does not fit in 32 bits (the limit is
    // 4294967295). The entry must still be refused under its key and not wrapped into some valid
    // slot.
    EXPECT_TRUE(warned("\"pass_trigger_zones\" entry \"huge\""));
    EXPECT_TRUE(warned("\"pass_arena_tags\" entry \"far\": index 300"));

    servlib::str_c tag("untouched");
    EXPECT_TRUE(field.get_arena_tag(2, tag));
    EXPECT_STREQ(tag.c_str(), "hills");
    tag = "untouched";
    EXPECT_FALSE(field.get_arena_tag(1, tag));
    // The entry with 300 was refused at load, and asking for 300 must fail as well instead of
    // reading past the table.
    EXPECT_FALSE(field.get_arena_tag(300, tag));
    EXPECT_STREQ(tag.c_str(), "untouched");

    // Each load starts from empty tables.
    field.load(*zone_record({{"lake", "1#Still water"}}, {}));
    servlib::str_c text;
    // Slot 3 held "forest" and arena slot 2 held "hills" before the second load. Both must be
    // gone, although the new record says nothing about either slot.
    EXPECT_FALSE(field.get_trigger_zone_text(3, text));
    EXPECT_TRUE(field.get_trigger_zone_text(1, text));
    EXPECT_FALSE(field.get_arena_tag(2, tag));
    field.clear_trigger_zones();
    EXPECT_FALSE(field.get_trigger_zone_text(1, text));
}

TEST_F(PassfieldZonesTest, ZoneInfoAtAPoint) {
    passfield_c field(nullptr, 1, 1);
    field.load(*zone_record({{"forest", "3#Dark wood"}}, {{"hills", 2}}));
    // Each cell carries three tag bytes: [0] is the trigger zone slot, [1] the plain code and [2]
    // the arena tag slot. Here they give "Dark wood", 9 and "hills".
    passfield_cell_s* tagged = field.cell(4, 5);
    tagged->tags[0] = 3;
    tagged->tags[1] = 9;
    tagged->tags[2] = 2;
    // Tags that point at empty slots give empty strings, not an error. The code 0 is kept as a
    // real value, apart from the 255 that an untagged cell reports.
    passfield_cell_s* empty_slots = field.cell(6, 6);
    empty_slots->tags[0] = 4;  // no zone in slot 4
    empty_slots->tags[1] = 0;
    empty_slots->tags[2] = 200;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct case_s {
        float x, z;
        const char* text;
        const char* tag;
        std::uint8_t code;
    };
    // Coordinates go to the nearest cell: 3.6 and 5.49 give (4, 5), while 4.6 already gives column
    // 5. At the edges -0.6 rounds to -1 and 15.6 to 16, both outside 0..15, and these points, like
    // NaN, read as untagged.
    const case_s cases[] = {
        {4.4f, 4.6f, "Dark wood", "hills", 9},  // rounded to cell (4, 5)
        {3.6f, 5.49f, "Dark wood", "hills", 9},
        {4.6f, 5.0f, "", "", 255},  // the next cell: untagged
        {6.0f, 6.0f, "", "", 0},
        {-0.6f, 3.0f, "", "", 255},  // beyond the field
        {15.6f, 3.0f, "", "", 255},
        {nan, 3.0f, "", "", 255},
    };
    for (const case_s& c : cases) {
        // The stale values show that get_zone_info() overwrites all three fields even when it
        // finds nothing, unlike get_trigger_zone_text(), which leaves its output alone on a miss.
        passfield_zone_info_s info;
        info.trigger_text = "stale";
        info.arena_tag = "stale";
        info.code = 1;
        field.get_zone_info({c.x, c.z}, info);
        EXPECT_STREQ(info.trigger_text.c_str(), c.text) << c.x << "," << c.z;
        EXPECT_STREQ(info.arena_tag.c_str(), c.tag) << c.x << "," << c.z;
        EXPECT_EQ(info.code, c.code) << c.x << "," << c.z;
        EXPECT_EQ(field.get_cell_code({c.x, c.z}), c.code) << c.x << "," << c.z;
    }
}

// The explored byte the stamp formula gives for cell (i, j) from p.
std::uint8_t explored_reference(std::int32_t i, std::int32_t j, double px, double pz) {
    // The byte is the distance in cells, cut down to a whole number. Cell (0, 0) from (2.5, 1.25)
    // gives sqrt(7.8125) = 2.79, so 2. The cap comes before the cast because converting a double
    // that does not fit the byte type is undefined.
    const double d = std::min(std::sqrt((i - px) * (i - px) + (j - pz) * (j - pz)), 255.0);
    return static_cast<std::uint8_t>(d);
}

TEST_F(PassfieldZonesTest, ExploredBytesOnlyShrink) {
    // 18 x 5: a width that is no multiple of four.
    passfield_c field(nullptr, 1, 1);
    field.resize(18, 5);
    for (std::int32_t j = 0; j < 5; ++j)
        for (std::int32_t i = 0; i < 18; ++i) ASSERT_EQ(field.explored_at(i, j), 255u);
    // The third centre lies outside the grid and is still stamped by distance. Cell (17, 0) goes
    // from 255 to 14 with the first centre and to 4 with the second; the third would give 23, so 4
    // stays.
    const std::vector<std::pair<float, float>> centres = {{2.5f, 1.25f}, {17.5f, 4.25f}, {40.0f, -3.0f},
                                                          {9.0f, 2.0f}};
    std::vector<std::uint8_t> expected(18 * 5, 255);
    for (const auto& [px, pz] : centres) {
        field.stamp_explored({px, pz});
        for (std::int32_t j = 0; j < 5; ++j)
            for (std::int32_t i = 0; i < 18; ++i) {
                // Cells are indexed row by row, and the reference keeps the minimum over the
                // centres so far, so each pass checks the accumulated field and not just the
                // latest stamp.
                std::uint8_t& e = expected[static_cast<std::size_t>(j) * 18 + i];
                e = std::min(e, explored_reference(i, j, px, pz));
                ASSERT_EQ(field.explored_at(i, j), e) << i << "," << j << " after " << px << "," << pz;
            }
    }
    EXPECT_EQ(field.explored_at(9, 2), 0u);
    EXPECT_EQ(field.explored_at(17, 4), 0u);  // kept after the view moved away
    EXPECT_EQ(field.explored_at(18, 0), 255u);  // beyond the field

    // Far away, NaN and infinite centres change nothing.
    const std::vector<std::uint8_t> before = expected;
    // From 1e9 each distance is capped at 255, which cannot lower a byte. NaN and infinity must
    // not turn into a small byte on conversion, as that would mark cells explored for good.
    for (const float far : {1e9f, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()})
        field.stamp_explored({far, 0.0f});
    for (std::int32_t j = 0; j < 5; ++j)
        for (std::int32_t i = 0; i < 18; ++i)
            EXPECT_EQ(field.explored_at(i, j), before[static_cast<std::size_t>(j) * 18 + i]);

    field.resize(18, 5);  // a remade grid is unexplored
    EXPECT_EQ(field.explored_at(9, 2), 255u);
    // The stamp brings cell (0, 0) down to 0 first, so the 255 after reset_explored() comes from
    // the reset and not from the resize above.
    field.stamp_explored({0, 0});
    field.reset_explored();
    EXPECT_EQ(field.explored_at(0, 0), 255u);
}

TEST_F(PassfieldZonesTest, ExploredSaveItems) {
    passfield_c field(nullptr, 2, 1);  // 32 x 16 cells, 2 x 1 tiles
    field.stamp_explored({5.0f, 7.0f});
    field.stamp_explored({30.0f, 1.0f});
    servlib::storage_folder_c saved("data");
    saved.add(new servlib::storage_int_c("before", 1));
    field.save_explored(saved);
    std::vector<std::string> keys;
    for (std::uint32_t i = 0; i < saved.count(); ++i) keys.emplace_back(saved.get(i)->name().c_str());
    // On an unsorted folder the three items go after what is already there. The sizes are saved in
    // tiles, 2 and 1, not in the 32 x 16 cells the byte map covers.
    EXPECT_EQ(keys, (std::vector<std::string>{"before", "bytemap", "szx", "szy"}));
    EXPECT_EQ(saved.get_int("szx", 0), 2);
    EXPECT_EQ(saved.get_int("szy", 0), 1);

    passfield_c other(nullptr, 2, 1);
    other.load_explored(saved);
    for (std::int32_t j = 0; j < 16; ++j)
        for (std::int32_t i = 0; i < 32; ++i) ASSERT_EQ(other.explored_at(i, j), field.explored_at(i, j)) << i << "," << j;
    EXPECT_EQ(other.explored_at(5, 7), 0u);

    // A sorted folder takes the items at their sorted places.
    servlib::storage_folder_c sorted("data");
    sorted.add(new servlib::storage_int_c("tail", 1));
    sorted.add(new servlib::storage_int_c("cursor", 1));
    // The folder has to be sorted before the save, since the point is that save_explored() keeps
    // an existing order. Appending would put "bytemap" after "tail".
    sorted.sort(false);
    ASSERT_TRUE(sorted.is_sorted());
    field.save_explored(sorted);
    keys.clear();
    for (std::uint32_t i = 0; i < sorted.count(); ++i) keys.emplace_back(sorted.get(i)->name().c_str());
    EXPECT_EQ(keys, (std::vector<std::string>{"bytemap", "cursor", "szx", "szy", "tail"}));

    // A save of another size, or a "bytemap" that is no data item, leaves
    // every cell unexplored.
    passfield_c bigger(nullptr, 2, 2);
    // Stamping first makes cell (1, 1) 0, so the 255 afterwards shows that a refused load clears
    // the field instead of leaving its old bytes. The save says 2 x 1 tiles and this field has 2 x
    // 2.
    bigger.stamp_explored({1.0f, 1.0f});
    bigger.load_explored(saved);
    EXPECT_EQ(bigger.explored_at(1, 1), 255u);
    EXPECT_EQ(bigger.explored_at(5, 7), 255u);
    servlib::storage_folder_c wrong_kind;
    wrong_kind.add(new servlib::storage_int_c("bytemap", 0));
    // This field still holds the good save loaded above, with 0 at (5, 7), so the check sees that
    // data wiped.
    other.load_explored(wrong_kind);
    EXPECT_EQ(other.explored_at(5, 7), 255u);
}

TEST_F(PassfieldZonesTest, BlockedViewSetsOnlyBit14) {
    passfield_c field(nullptr, 1, 1);
    for (std::int32_t j = 0; j < 16; ++j)
        for (std::int32_t i = 0; i < 16; ++i) {
            // The pattern fills bits 8 to 11 with values that differ from cell to cell; (1, 1)
            // gets 10 << 8 = 0xA00. A stray write to those bits would then show up as a
            // difference.
            std::uint32_t flags = static_cast<std::uint32_t>(((i * 7 + j * 3) & 0xF) << 8);  // bits the test must not move
            if (i == 6 && j > 2) flags |= PASSCELL_OBSTACLE;
            if (j == 12) flags |= PASSCELL_WATER;
            field.cell(i, j)->flags = flags;
        }
    pf_object_c walker(nullptr, "0.4", 2, 2);
    pf_object_c post(nullptr, "0.9", 10, 4);
    // The post is registered before the flags are copied, so whatever this call writes to the
    // cells belongs to the state that the view update must preserve.
    field.update_owner(*post.ground(), {10, 4}, true, &post, 1);
    std::vector<std::uint32_t> before;
    for (std::int32_t j = 0; j < 16; ++j)
        for (std::int32_t i = 0; i < 16; ++i) before.push_back(field.cell(i, j)->flags);

    field.update_blocked_view(&walker);
    int blocked = 0;
    for (std::int32_t j = 0; j < 16; ++j)
        for (std::int32_t i = 0; i < 16; ++i) {
            const std::uint32_t flags = field.cell(i, j)->flags;
            // The expected bit comes from the passability query at the cell's centre, so the
            // display and the movement rule cannot drift apart unnoticed.
            const bool expected = field.is_blocked_at({float(i), float(j)}, walker, nullptr);
            EXPECT_EQ((flags & PASSCELL_VIEW_BLOCKED) != 0, expected) << i << "," << j;
            EXPECT_EQ(flags & ~PASSCELL_VIEW_BLOCKED, before[static_cast<std::size_t>(j) * 16 + i] & ~PASSCELL_VIEW_BLOCKED);
            blocked += expected ? 1 : 0;
        }
    // Without this the loop would also pass if neither the query nor the view ever reported a
    // blocked cell. The three cells below pin down one obstacle, the post and one open cell.
    EXPECT_GT(blocked, 0);
    EXPECT_TRUE(field.cell(6, 8)->flags & PASSCELL_VIEW_BLOCKED);
    EXPECT_TRUE(field.cell(10, 4)->flags & PASSCELL_VIEW_BLOCKED);
    EXPECT_FALSE(field.cell(2, 8)->flags & PASSCELL_VIEW_BLOCKED);

    // A null walker switches the view off: the bit is cleared in all cells and the other flags
    // stay as they were.
    field.update_blocked_view(nullptr);
    for (std::int32_t j = 0; j < 16; ++j)
        for (std::int32_t i = 0; i < 16; ++i)
            EXPECT_EQ(field.cell(i, j)->flags, before[static_cast<std::size_t>(j) * 16 + i] & ~PASSCELL_VIEW_BLOCKED);
    // The post is destroyed before the field, being declared later, so its registration is
    // withdrawn here with the same arguments while both still exist.
    field.update_owner(*post.ground(), {10, 4}, false, &post, 1);
}

}  // namespace
