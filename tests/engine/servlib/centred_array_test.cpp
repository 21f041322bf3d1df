// The centred sorted pointer array: growth at both ends without moving
// records, the shorter side moved for other insertions, the full array, the
// removal, the centred assignment and random use against a sorted vector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/servlib/memory/centred_array.h"

namespace {

struct centred_record_s {
    std::uint32_t key;
};

struct centred_key_of {
    std::uint32_t operator()(const centred_record_s& r) const { return r.key; }
};

template <std::int32_t N>
using small_array_t = servlib::centred_sorted_array_T<centred_record_s, centred_key_of, N>;

std::vector<std::uint32_t> keys_of(const auto& array) {
    std::vector<std::uint32_t> keys;
    for (std::int32_t k = 0; k < array.size(); ++k) keys.push_back(array.at(k)->key);
    return keys;
}

TEST(CentredArrayTest, StartsInTheMiddleAndGrowsAtBothEndsWithoutMoving) {
    servlib::centred_sorted_array_T<centred_record_s, centred_key_of> array;
    EXPECT_EQ(array.begin_index(), 8192);
    EXPECT_EQ(array.end_index(), 8192);
    EXPECT_EQ(array.find(0), -1);
    centred_record_s r10{10}, r5{5}, r20{20}, r1{1}, r30{30};
    ASSERT_TRUE(array.insert(&r10));
    const std::int32_t at10 = array.begin_index();
    ASSERT_TRUE(array.insert(&r5));   // prepend
    ASSERT_TRUE(array.insert(&r20));  // append
    ASSERT_TRUE(array.insert(&r1));
    ASSERT_TRUE(array.insert(&r30));
    EXPECT_EQ(array.slot(at10), &r10);
    EXPECT_EQ(array.slot(at10 - 1), &r5);
    EXPECT_EQ(array.slot(at10 - 2), &r1);
    EXPECT_EQ(array.slot(at10 + 1), &r20);
    EXPECT_EQ(array.slot(at10 + 2), &r30);
    EXPECT_EQ(keys_of(array), (std::vector<std::uint32_t>{1, 5, 10, 20, 30}));
    EXPECT_EQ(array.find(20), 3);
    EXPECT_EQ(array.find_record(5), &r5);
    EXPECT_EQ(array.find(7), -1);
    EXPECT_EQ(array.find(31), -1);
}

TEST(CentredArrayTest, InsertionMovesTheShorterSide) {
    std::vector<centred_record_s> records{{10}, {20}, {30}, {40}, {50}};
    small_array_t<16> array;
    ASSERT_TRUE(array.assign(std::vector<centred_record_s*>{&records[0], &records[1], &records[2], &records[3],
                                                            &records[4]}));
    EXPECT_EQ(array.begin_index(), 6);
    EXPECT_EQ(array.end_index(), 11);
    struct case_s {
        std::uint32_t key;
        std::int32_t begin, end;  // after the insertion
    } cases[] = {
        {15, 5, 11},  // one record on the left: the left moves down
        {45, 5, 12},  // one record on the right: the right moves up
        {30, 5, 13},  // equal key goes after its equal; four left, three right: right side
    };
    std::vector<centred_record_s> added(std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        added[i].key = cases[i].key;
        const std::int32_t first = array.begin_index(), last = array.end_index() - 1;
        centred_record_s* before_first = array.slot(first);
        centred_record_s* before_last = array.slot(last);
        ASSERT_TRUE(array.insert(&added[i]));
        EXPECT_EQ(array.begin_index(), cases[i].begin) << cases[i].key;
        EXPECT_EQ(array.end_index(), cases[i].end) << cases[i].key;
        // The side that did not move keeps its records in their slots.
        if (array.begin_index() == first)
            EXPECT_EQ(array.slot(first), before_first);
        else
            EXPECT_EQ(array.slot(last), before_last);
    }
    EXPECT_EQ(keys_of(array), (std::vector<std::uint32_t>{10, 15, 20, 30, 30, 40, 45, 50}));
    EXPECT_EQ(array.at(3), &records[2]);
    EXPECT_EQ(array.at(4), &added[2]);
}

TEST(CentredArrayTest, FullEndsAndRemoval) {
    small_array_t<8> array;
    std::vector<centred_record_s> records;
    for (std::uint32_t k = 0; k < 9; ++k) records.push_back({100 - 10 * k});
    // Descending keys all prepend: the left end fills first, then the right
    // side moves.
    for (std::size_t k = 0; k < 8; ++k) ASSERT_TRUE(array.insert(&records[k])) << k;
    EXPECT_EQ(array.begin_index(), 0);
    EXPECT_EQ(array.end_index(), 8);
    EXPECT_FALSE(array.insert(&records[8]));
    EXPECT_EQ(keys_of(array), (std::vector<std::uint32_t>{30, 40, 50, 60, 70, 80, 90, 100}));
    // Removal closes the gap from the end side.
    EXPECT_TRUE(array.remove(&records[5]));  // key 50
    EXPECT_EQ(array.begin_index(), 0);
    EXPECT_EQ(array.end_index(), 7);
    EXPECT_EQ(keys_of(array), (std::vector<std::uint32_t>{30, 40, 60, 70, 80, 90, 100}));
    EXPECT_FALSE(array.remove(&records[5]));
    centred_record_s stranger{60};
    EXPECT_FALSE(array.remove(&stranger));
    // With room only at the right end, an insertion at the front moves the
    // whole range up.
    ASSERT_TRUE(array.insert(&records[8]));  // key 20
    EXPECT_EQ(keys_of(array), (std::vector<std::uint32_t>{20, 30, 40, 60, 70, 80, 90, 100}));
    array.remove_at(-1);
    array.remove_at(8);
    EXPECT_EQ(array.size(), 8);
    // Assigning more records than slots empties the array.
    std::vector<centred_record_s*> many(9, &stranger);
    EXPECT_FALSE(array.assign(many));
    EXPECT_TRUE(array.empty());
    EXPECT_EQ(array.begin_index(), 4);
    EXPECT_TRUE(array.assign(std::vector<centred_record_s*>(8, &stranger)));
    EXPECT_EQ(array.begin_index(), 0);
}

TEST(CentredArrayTest, RandomUseKeepsKeyOrder) {
    small_array_t<256> array;
    std::vector<centred_record_s> pool(256);
    std::vector<centred_record_s*> in;
    std::vector<centred_record_s*> out;
    for (std::size_t k = 0; k < pool.size(); ++k) out.push_back(&pool[k]);
    std::mt19937 random(7112);
    for (int step = 0; step < 2000; ++step) {
        if (!out.empty() && (in.empty() || random() % 3 != 0)) {
            const std::size_t k = random() % out.size();
            centred_record_s* r = out[k];
            r->key = random() % 500;
            ASSERT_TRUE(array.insert(r));
            in.push_back(r);
            out.erase(out.begin() + static_cast<std::ptrdiff_t>(k));
        } else {
            const std::size_t k = random() % in.size();
            ASSERT_TRUE(array.remove(in[k]));
            out.push_back(in[k]);
            in.erase(in.begin() + static_cast<std::ptrdiff_t>(k));
        }
        ASSERT_EQ(array.size(), static_cast<std::int32_t>(in.size()));
        std::vector<std::uint32_t> expected;
        for (const centred_record_s* r : in) expected.push_back(r->key);
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(keys_of(array), expected) << "step " << step;
    }
}

// insert_all ends exactly where inserting each record in turn ends: the same
// records in the same slots (equal keys in the order given, after those
// already in), the same range, and the same refusal past a full array.
TEST(CentredArrayTest, InsertAllMatchesInsertingOneByOne) {
    struct case_s {
        const char* what;
        std::uint32_t before;  // records already in
        std::uint32_t count;   // records given
        std::uint32_t key_range;
    } cases[] = {
        {"empty, distinct keys", 0, 40, 100000}, {"empty, many equal keys", 0, 40, 5},
        {"half full, equal keys", 24, 30, 8},    {"more than room", 10, 70, 50},
        {"ascending then full", 0, 64, 0},       {"nothing given", 5, 0, 10},
    };
    std::mt19937 random(7113);
    for (const case_s& c : cases) {
        small_array_t<64> one, all;
        std::vector<centred_record_s> old_records(c.before), new_records(c.count);
        for (centred_record_s& r : old_records) r.key = random() % 20;
        for (std::uint32_t k = 0; k < c.count; ++k)
            new_records[k].key = c.key_range == 0 ? k : static_cast<std::uint32_t>(random() % c.key_range);
        for (centred_record_s& r : old_records) {
            ASSERT_TRUE(one.insert(&r));
            ASSERT_TRUE(all.insert(&r));
        }
        std::int32_t taken_one = 0;
        for (centred_record_s& r : new_records) taken_one += one.insert(&r) ? 1 : 0;
        std::vector<centred_record_s*> given;
        for (centred_record_s& r : new_records) given.push_back(&r);
        EXPECT_EQ(all.insert_all(given), taken_one) << c.what;
        EXPECT_EQ(all.begin_index(), one.begin_index()) << c.what;
        EXPECT_EQ(all.end_index(), one.end_index()) << c.what;
        for (std::int32_t k = 0; k < one.size(); ++k) ASSERT_EQ(all.at(k), one.at(k)) << c.what << " at " << k;
    }
}

// The same over hundreds to thousands of records whose keys differ in any
// of their four bytes, in only some of them, or not at all: the bulk sort
// must order every byte and keep the order given among equal keys.
TEST(CentredArrayTest, InsertAllMatchesInsertingOneByOneOverWideKeys) {
    struct case_s {
        const char* what;
        std::uint32_t mask;  // the key bits that vary
        std::uint32_t base;  // the bits every key shares
    } cases[] = {
        {"all 32 bits", 0xFFFFFFFFu, 0},         {"low two bytes", 0x0000FFFFu, 0x12340000u},
        {"top byte only", 0xFF000000u, 0x00ABCDEFu}, {"middle bytes, few values", 0x00030300u, 0x40000011u},
        {"one key", 0, 0x7F7F7F7Fu},             {"low and top bytes", 0xFF0000FFu, 0x00555500u},
    };
    std::mt19937 random(7114);
    for (const case_s& c : cases)
        for (int round = 0; round < 4; ++round) {
            small_array_t<4096> one, all;
            const std::uint32_t before = random() % 300, count = 200 + random() % 3600;
            std::vector<centred_record_s> old_records(before), new_records(count);
            for (centred_record_s& r : old_records) r.key = c.base | (static_cast<std::uint32_t>(random()) & c.mask);
            for (centred_record_s& r : new_records) r.key = c.base | (static_cast<std::uint32_t>(random()) & c.mask);
            for (centred_record_s& r : old_records) {
                ASSERT_TRUE(one.insert(&r));
                ASSERT_TRUE(all.insert(&r));
            }
            std::int32_t taken_one = 0;
            for (centred_record_s& r : new_records) taken_one += one.insert(&r) ? 1 : 0;
            std::vector<centred_record_s*> given;
            for (centred_record_s& r : new_records) given.push_back(&r);
            ASSERT_EQ(all.insert_all(given), taken_one) << c.what << " round " << round;
            ASSERT_EQ(all.begin_index(), one.begin_index()) << c.what << " round " << round;
            ASSERT_EQ(all.end_index(), one.end_index()) << c.what << " round " << round;
            for (std::int32_t k = 0; k < one.size(); ++k)
                ASSERT_EQ(all.at(k), one.at(k)) << c.what << " round " << round << " at " << k;
        }
}

}  // namespace
