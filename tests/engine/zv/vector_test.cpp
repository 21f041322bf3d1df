// The engine's growable array: doubling from 1, the moved elements kept,
// the buffer 16-byte aligned, shared strings in copies, and views that
// neither destroy nor free what they show.
#include "engine/zv/vector.h"

#include "engine/servlib/text/str.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using name_t = servlib::str_template_c<char>;

TEST(ZvVector, DoublesKeepsItsElementsAndSharesStringsInCopies) {
    zv::Vector<name_t> names;
    std::vector<std::uint32_t> capacities;
    for (const char* n : {"slot_head", "slot_body", "slot_hand", "slot_feet", "slot_ring"}) {
        ASSERT_TRUE(names.push_back(name_t(n)));
        capacities.push_back(names.capacity());
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(names.data()) % 16, 0u);
    }
    EXPECT_EQ(capacities, (std::vector<std::uint32_t>{1, 2, 4, 4, 8}));
    ASSERT_EQ(names.size(), 5u);
    EXPECT_STREQ(names[0].c_str(), "slot_head");
    EXPECT_STREQ(names[4].c_str(), "slot_ring");

    {
        zv::Vector<name_t> copy = names;  // the hero inventory's walk copy
        EXPECT_EQ(copy.flags(), 0u);
        EXPECT_NE(copy.data(), names.data());
        EXPECT_EQ(names[2].ref_count(), 2);  // shared, not duplicated
        EXPECT_STREQ(copy[2].c_str(), "slot_hand");
    }
    EXPECT_EQ(names[2].ref_count(), 1);  // the copy gave its references back

    {
        zv::Vector<name_t> shown = zv::Vector<name_t>::view(names.data(), names.size());
        EXPECT_EQ(shown.flags(), zv::Vector<name_t>::kNotOwn);
        EXPECT_FALSE(shown.push_back(name_t("slot_extra")));
        EXPECT_STREQ(shown[1].c_str(), "slot_body");
    }
    // The view went without touching the elements (ASan: no double free).
    EXPECT_STREQ(names[1].c_str(), "slot_body");
    EXPECT_EQ(names[1].ref_count(), 1);

    zv::Vector<name_t> moved = std::move(names);
    EXPECT_EQ(moved.size(), 5u);
    EXPECT_EQ(names.size(), 0u);
}

}  // namespace
