// army_c::split_for_battle on a working copy. The expected slots and the
// random state after each case were worked out by a separate model of the
// rules (the draws step x * 1664525 + 1013904223, mixed, a number below n
// the high half of mix * n).
#include "game/logic/army.h"
#include "game/logic/battle_port.h"

#include "game/core/module_config.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

struct split_unit_s {
    std::int32_t leadership;
    std::int32_t level;
    std::int32_t movetype;
    bool shooter;
};

// The unit types' battle data the split reads.
class SplitBattlePort final : public logic_battle_port_c {
public:
    bool unit_type_data(const char* type, unit_type_data_s& data) override {
        const auto found = units.find(type);
        if (found == units.end()) return false;
        data.leadership = found->second.leadership;
        data.level = found->second.level;
        data.movetype = found->second.movetype;
        data.shooter = found->second.shooter;
        return true;
    }
    std::map<std::string, split_unit_s> units = {
        {"peasant", {5, 1, 0, false}}, {"archer", {4, 1, 0, true}}, {"wolf", {20, 2, 0, false}},
        {"bat", {3, 1, 2, false}},     {"a", {1, 1, 0, false}},     {"b", {1, 1, 0, false}},
        {"c", {1, 1, 0, false}},       {"d", {1, 1, 0, false}},     {"e", {1, 1, 0, false}},
    };
};

std::vector<std::string>& split_reports() {
    static std::vector<std::string> reports;
    return reports;
}
void split_collect(const char* text) { split_reports().push_back(text); }

using split_slots_t = std::vector<std::pair<std::string, std::int32_t>>;

class ArmySplit : public ::testing::Test {
protected:
    void SetUp() override {
        set_logic_battle_port(&port);
        game_config().config_table().clear();
        split_reports().clear();
        WarningCallbacks().Add(&split_collect);
        GAchtungEnable(true);
    }
    void TearDown() override {
        GAchtungEnable(false);
        WarningCallbacks().Remove(&split_collect);
        game_config().config_table().clear();
        set_logic_battle_port(nullptr);
    }
    // Slots 1.. from the list (an empty name leaves the slot empty).
    static void Fill(army_c& army, const split_slots_t& slots) {
        for (std::size_t i = 0; i < slots.size(); ++i)
            if (!slots[i].first.empty()) army.set_slot(static_cast<int>(i) + 1, slots[i].first.c_str(), slots[i].second, false);
    }
    // The ten slots as "name count" (empty slots "-").
    static std::string Slots(army_c& army) {
        std::string out;
        for (int i = 1; i <= army_c::kSlots; ++i) {
            std::string name;
            std::int32_t count = 0;
            army.get_slot(i, &name, &count);
            if (!out.empty()) out += ", ";
            out += name.empty() || count == 0 ? std::string("-") : name + " " + std::to_string(count);
        }
        return out;
    }
    void Config(const char16_t* key, const char16_t* value) { game_config().config_table().add_par(key, value); }

    SplitBattlePort port;
};

TEST_F(ArmySplit, AnArmyWithoutNrsIsLeftAsItIs) {
    army_c army;
    Fill(army, {{"peasant", 10}});
    std::uint32_t seed = 4;
    EXPECT_FALSE(army.split_for_battle(&seed, 5, true));
    EXPECT_EQ(Slots(army), "peasant 10, -, -, -, -, -, -, -, -, -");
    EXPECT_EQ(seed, 4u);
}

// Seed 4 draws target 3; min stacks 5 forces 5.
TEST_F(ArmySplit, StacksAreCutToTheTargetAndStandMirrored) {
    const struct {
        const char* what;
        split_slots_t slots;
        std::uint32_t seed;
        std::int32_t min_stacks;
        const char* expected;
        std::uint32_t seed_after;
    } cases[] = {
        // 10 halved to 5 + 5, the first 5 halved again: 3, 5, 2 on 0, 2, 4.
        {"non-shooter, target 3", {{"peasant", 10}}, 4, 0, "peasant 3, -, peasant 5, -, peasant 2, -, -, -, -, -",
         1020562323u},
        // 12 halved (6, 6), the first 6 cut in three (2, 2, 2), the other 6
        // halved: 2, 3, 2, 2, 3 on 0, 1, 2, 4, 3.
        {"shooter, target 5", {{"archer", 12}}, 1, 5, "archer 2, archer 3, archer 2, archer 3, archer 2, -, -, -, -, -",
         1015568748u},
        // The two equal halves face each other, the other unit in the middle.
        {"two equal and another", {{"peasant", 10}, {"wolf", 1}}, 4, 0,
         "peasant 5, -, wolf 1, -, peasant 5, -, -, -, -, -", 1020562323u},
        // A unit of movetype 2 stronger than the weakest other unit is
        // halved before the strongest (wolf, power 60).
        {"movetype 2", {{"wolf", 3}, {"bat", 10}, {"a", 1}}, 4, 4, "wolf 3, bat 5, -, bat 5, a 1, -, -, -, -, -",
         1020562323u},
        // Three distinct units and target 3: nothing to do.
        {"enough stacks", {{"a", 5}, {"b", 6}, {"c", 7}}, 4, 0, "a 5, b 6, c 7, -, -, -, -, -, -, -", 1020562323u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        army_c army;
        Fill(army, c.slots);
        army.set_nrs();
        std::uint32_t seed = c.seed;
        army.split_for_battle(&seed, c.min_stacks, false);
        EXPECT_EQ(Slots(army), c.expected);
        EXPECT_EQ(seed, c.seed_after);
    }
    EXPECT_TRUE(split_reports().empty());
}

TEST_F(ArmySplit, TheReserveTakesPartsOfActiveStacks) {
    const split_slots_t twos = {{"a", 2}, {"b", 2}, {"c", 2}, {"d", 2}, {"e", 2}};
    const split_slots_t hundreds = {{"a", 100}, {"b", 100}, {"c", 100}, {"d", 100}, {"e", 100}};
    const struct {
        const char* what;
        split_slots_t slots;
        std::uint32_t seed;
        std::vector<std::pair<const char16_t*, const char16_t*>> config;
        const char* expected;
    } cases[] = {
        // Every draw is at most 100: no move.
        {"probability 100", twos, 7, {{u"split_probability", u"100"}}, "a 2, b 2, c 2, d 2, e 2, -, -, -, -, -"},
        // A stack of 2 gives 1 whatever the percent.
        {"count 2", twos, 7, {{u"split_probability", u"-1"}}, "a 1, b 1, c 1, d 1, e 1, a 1, c 1, d 1, e 1, b 1"},
        // max below min: percents between 20 and 60.
        {"inverted range", hundreds, 7,
         {{u"split_probability", u"-1"}, {u"split_percent_min", u"60"}, {u"split_percent_max", u"20"}},
         "a 45, b 59, c 41, d 63, e 52, a 55, c 59, d 37, e 48, b 41"},
        // The defaults (30, 25, 75).
        {"defaults", hundreds, 13, {}, "a 39, b 64, c 57, d 58, e 66, a 61, e 34, c 43, d 42, b 36"},
        // Values that are no numbers read 0: percent 0, amount 1.
        {"not numbers", hundreds, 7,
         {{u"split_probability", u"x"}, {u"split_percent_min", u""}, {u"split_percent_max", u"?"}},
         "a 99, b 99, c 99, d 99, e 99, a 1, c 1, d 1, e 1, b 1"},
        // A filled reserve slot: only the line-up of the reserve half (its
        // one stack to the middle), no move.
        {"reserve filled", {{"a", 2}, {"b", 2}, {"c", 2}, {"d", 2}, {"e", 2}, {"", 0}, {"x", 1}}, 7,
         {{u"split_probability", u"-1"}}, "a 2, b 2, c 2, d 2, e 2, -, -, x 1, -, -"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        game_config().config_table().clear();
        for (const auto& [key, value] : c.config) Config(key, value);
        army_c army;
        Fill(army, c.slots);
        army.set_nrs();
        std::uint32_t seed = c.seed;
        army.split_for_battle(&seed, 0, true);
        EXPECT_EQ(Slots(army), c.expected);
    }
}

TEST_F(ArmySplit, AUnitWithoutBattleDataIsReportedAndKeepsTheDefaults) {
    army_c army;
    Fill(army, {{"ghost", 8}});
    army.set_nrs();
    std::uint32_t seed = 4;
    army.split_for_battle(&seed, 0, false);
    ASSERT_EQ(split_reports().size(), 1u);
    EXPECT_EQ(split_reports()[0], "chesspiece not found: ghost");
    // Leadership 1: 8 halved to 4 + 4, the first halved again.
    EXPECT_EQ(Slots(army), "ghost 2, -, ghost 4, -, ghost 2, -, -, -, -, -");
}

}  // namespace
