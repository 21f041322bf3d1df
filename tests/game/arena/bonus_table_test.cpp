/*
 * Loads bonus tables from storage folders built in memory and checks what they keep and what
 * applying them does to a unit. A test describes its entries, turns them into a folder, makes a
 * bonus_table_c with load flags, binds it to the fixture's params with set_unit_direct and calls
 * apply with the name of the source. Results are read back from params: effective values, attack
 * damage, resistances and the registered modificators. Error messages are looked up among the
 * recent texts, which the fixture empties before each test.
 */
#include "game/arena/bonus_table.h"

#include "game/arena/arena_attack.h"
#include "game/arena/arena_unit_params.h"
#include "game/core/achtung.h"
#include "game/core/module_config.h"

#include "engine/servlib/storage/storage.h"
#include "tests/game/arena/attack_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using bonus_keys_t = std::vector<std::pair<const char*, const char*>>;

struct bonus_entry_spec_s {
    bonus_keys_t keys;
    bonus_keys_t filter;  // a "filter" child folder when not empty
    // This flag alone decides whether a "filter" folder is written; pairs put in filter without it
    // are ignored by bonus_folder.
    bool with_filter = false;
};

// Entries become child folders named b0, b1 and so on by position, while loose pairs go straight
// into the root as text items, in front of the entries. That lets a test show that a text item
// lying beside the entries is not taken for one.
std::unique_ptr<servlib::storage_folder_c> bonus_folder(const std::vector<bonus_entry_spec_s>& entries,
                                                        const bonus_keys_t& loose = {}) {
    auto root = std::make_unique<servlib::storage_folder_c>("fight");
    for (const auto& [k, v] : loose) root->add(new servlib::storage_str_c(k, v));
    int n = 0;
    for (const bonus_entry_spec_s& e : entries) {
        auto* entry = new servlib::storage_folder_c(("b" + std::to_string(n++)).c_str());
        for (const auto& [k, v] : e.keys) entry->add(new servlib::storage_str_c(k, v));
        if (e.with_filter) {
            auto* filter = new servlib::storage_folder_c("filter");
            for (const auto& [k, v] : e.filter) filter->add(new servlib::storage_str_c(k, v));
            entry->add(filter);
        }
        root->add(entry);
    }
    return root;
}

// The names of the attached registered nodes, in registry order.
std::string bonus_node_names(const arena_actor_logic_params_s& params) {
    std::string out;
    for (const param_modificator_s* node : params.modificators) {
        // A node can be registered without being attached; such a node changes nothing here and is
        // left out of the names.
        if (!node->attached) continue;
        if (!out.empty()) out += ' ';
        // An unnamed node shows as "-", so that it still takes a place in the string and an
        // unexpected one makes the comparison fail.
        out += node->name[0] != 0 ? node->name : "-";
    }
    return out;
}

// The block reads the damage types when it is made: the configuration
// comes first.
struct BonusTableConfig {
    // Only these two resistances exist for the tests, which is why "ice" is later reported as not
    // found while "fire" works.
    BonusTableConfig() {
        game_config().config_table().set_par(u"resistances", u"physical,fire");
        game_config().config_table().set_par(u"races", u"human,elf");
    }
};

// The configuration is a base class because bases are constructed before members: the table is
// filled before params is made. Filling it in SetUp would be too late, as params exists by then.
class BonusTable : public testing::Test, private BonusTableConfig {
protected:
    void SetUp() override {
        DAchtungRecentTexts().clear();
        params.load(12, nullptr, 5, 1, false, "imp");
        // Level 2 is what the entry filters are compared with: "2" passes and ">5" fails.
        params.level = 2;
        for (const char* name : {"hit", "shot"}) {
            auto f = attacktest::folder(name, {});
            attacktest::add_damage(*f, {{"physical", "2,4"}});
            params.attacks.push_back(std::make_unique<attacktest::probe_attack_c>(nullptr, f.get()));
            params.attacks.back()->name = name;
        }
        params.attacks[1]->flags &= ~ATTACK_BASE_ATTACK;  // not a base attack: dbonus passes it by
    }
    void TearDown() override { game_config().config_table().clear(); }

    arena_actor_logic_params_s params;
};

}  // namespace

// Each row gives the entries and the load flags, then what must remain. The number of pbonus lists
// is the expected number of kept entries, and dbonus_sizes runs parallel to it. A size of 2 stands
// for the two pieces of "physical,3". An entry left with neither list disappears, but one that
// loses only its pbonus stays for its dbonus.
TEST_F(BonusTable, LoadFlagsKeepTheListsTheyName) {
    struct case_s {
        const char* what;
        std::vector<bonus_entry_spec_s> entries;
        bonus_keys_t loose;
        std::uint32_t flags;
        std::vector<std::vector<std::string>> pbonus;  // per kept entry
        std::vector<std::size_t> dbonus_sizes;
    };
    const bonus_entry_spec_s moral_and_damage{{{"pbonus", "moral, 2"}, {"dbonus", "physical,3"}}, {}, false};
    const case_s cases[] = {
        {"no flags", {moral_and_damage}, {}, 0, {{"moral", "2"}}, {2}},
        {"drop morale keeps the dbonus", {moral_and_damage}, {}, BONUS_DROP_MORALE, {{}}, {2}},
        {"morale only keeps the pbonus", {moral_and_damage}, {}, BONUS_MORALE_ONLY, {{"moral", "2"}}, {0}},
        {"morale only drops other pbonuses", {{{{"pbonus", "attack,1"}}, {}, false}}, {}, BONUS_MORALE_ONLY, {}, {}},
        {"a filter alone is no entry", {{{}, {{"level", "1"}}, true}}, {}, 0, {}, {}},
        {"text items only", {}, {{"pbonus", "attack,1"}}, 0, {}, {}},
        {"pieces trimmed", {{{{"pbonus", " attack ,\t3\r\n"}}, {}, false}}, {}, 0, {{"attack", "3"}}, {0}},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        const auto folder = bonus_folder(c.entries, c.loose);
        const bonus_table_c table(nullptr, *folder, c.flags);
        // This has to stop the test on a mismatch, since the loop below indexes the entries by the
        // expected count.
        ASSERT_EQ(table.entries().size(), c.pbonus.size());
        for (std::size_t i = 0; i < c.pbonus.size(); ++i) {
            EXPECT_EQ(table.entries()[i]->pbonus, c.pbonus[i]);
            EXPECT_EQ(table.entries()[i]->dbonus.size(), c.dbonus_sizes[i]);
        }
    }
}

// One table holds an entry for each outcome, so the test also shows that a failing entry does not
// stop those after it. A parameter name without a value, as in "defense", counts as 1.
TEST_F(BonusTable, ApplyChangesTheUnitsParametersDamageResistancesAndAttacks) {
    const auto folder = bonus_folder({
        {{{"pbonus", "defense"}}, {}, false},
        {{{"pbonus", "speedy,2"}, {"dbonus", "physical,3"}}, {}, false},
        {{{"rbonus", "fire,10"}}, {}, false},
        {{{"rbonus", "ice,10"}}, {}, false},
        {{{"pbonus", "attack,5"}}, {{"level", ">5"}}, true},  // fails for level 2
        {{{"pbonus", "initiative,0,50,0,2,1,3,quick"}}, {{"level", "2"}}, true},
        {{{"attack_on", "hit, shot"}, {"attack_off", "hit"}}, {}, false},
    });
    bonus_table_c table(nullptr, *folder, 0);
    // The values are taken before apply, because the expectations are relative to whatever load
    // gave the unit.
    const std::int32_t defense = params.params[PARAM_DEFENSE].effective();
    const std::int32_t attack = params.params[PARAM_ATTACK].effective();
    const std::int32_t initiative = params.params[PARAM_INITIATIVE].base;
    // The second attack starts disabled so that "attack_on" has something to undo; the first is
    // named in both lists.
    params.attacks[1]->flags |= ATTACK_DISABLED;
    table.set_unit_direct(&params, "imp", 1);
    table.apply("sword");

    EXPECT_EQ(params.params[PARAM_DEFENSE].effective(), defense + 1);
    EXPECT_TRUE(DAchtungRecentTexts().contains("pbonus(sword): Unknown parameter of unit: speedy"));
    // The dbonus of the same entry still applies, to base attacks only.
    EXPECT_EQ(params.attacks[0]->get_min_damage(0), 5);
    // The damage 2 to 4 plus 3 gives 5 to 7. The second attack keeps its maximum of 4 because
    // SetUp took its base attack flag away.
    EXPECT_EQ(params.attacks[0]->get_max_damage(0), 7);
    EXPECT_EQ(params.attacks[1]->get_max_damage(0), 4);
    EXPECT_EQ(params.get_resistance("fire"), params.get_base_resistance("fire") + 10);
    EXPECT_TRUE(DAchtungRecentTexts().contains("Resistance not found: ice"));
    EXPECT_EQ(params.params[PARAM_ATTACK].effective(), attack);
    // flat 0, 50 % of base, duration 2, expires on damage, group 3, named.
    const param_modificator_s* quick = nullptr;
    for (const param_modificator_s* n : params.modificators)
        if (std::strcmp(n->name, "quick") == 0) quick = n;
    ASSERT_NE(quick, nullptr);
    EXPECT_EQ(quick->duration, 2);
    EXPECT_EQ(quick->expire_on_damage, 1);
    EXPECT_EQ(quick->group, 3);
    // The percentage is rounded up to a whole point: a base of 5 would gain (250 + 99) / 100 = 3,
    // a base of 4 exactly 2.
    EXPECT_EQ(params.params[PARAM_INITIATIVE].effective(), initiative + (initiative * 50 + 99) / 100);
    // On and off: off wins; on enables the other.
    EXPECT_TRUE(params.attacks[0]->has_flag(ATTACK_DISABLED));
    EXPECT_FALSE(params.attacks[1]->has_flag(ATTACK_DISABLED));
}

// Both tables carry the same bonus named "mine", yet each apply must make its own node under a
// counted name. With a shared name the second would replace the first and morale would be 1
// instead of 2. The tables are gone when the nodes are checked, so the nodes must not depend on
// them.
TEST_F(BonusTable, MoraleBonusesOfTwoSourcesAreTwoNodes) {
    const auto folder = bonus_folder({{{{"pbonus", "moral,1,0,0,0,0,0,mine"}}, {}, false}});
    // The counter keeps running between tests, so the expected names are built from its value at
    // this point.
    const std::uint32_t first = bonus_morale_counter();
    for (const char* item : {"sword", "shield"}) {
        bonus_table_c table(nullptr, *folder, BONUS_MORALE_ONLY);
        table.set_unit_direct(&params, "imp", 1);
        table.apply(item);
    }
    EXPECT_EQ(bonus_node_names(params),
              "@mo@mod" + std::to_string(first) + " @mo@mod" + std::to_string(first + 1));
    EXPECT_EQ(params.get_moral_unclamped(), 2);
}

TEST_F(BonusTable, NamedDamageBonusUpdatesItsPairInPlace) {
    param_modificator_desc_s desc = param_modificator_desc_s::from_value(2);
    desc.set_name("rune");
    add_damage_modificator(params, "physical", desc, false);
    // Adding under the same name again replaces the old amount: 2 + 5 = 7 and 4 + 5 = 9. If the
    // first bonus of 2 stayed beside it, the results would be 9 and 11.
    desc.flat = 5;
    add_damage_modificator(params, "physical", desc, false);
    EXPECT_EQ(bonus_node_names(params), "rune.min0 rune.max0");
    EXPECT_EQ(params.attacks[0]->get_min_damage(0), 7);
    EXPECT_EQ(params.attacks[0]->get_max_damage(0), 9);
    // Throw attacks only: the probes are move-attacks.
    add_damage_modificator(params, "physical", param_modificator_desc_s::from_value(1), true);
    // Had the extra 1 been applied to this attack, the maximum would be 10.
    EXPECT_EQ(params.attacks[0]->get_max_damage(0), 9);
}
