// Expression variables that read and write the item counters, armies, spell
// books and running quests of logic units, over the session item table of
// the item system.
#include "game/scenario/expression.h"
#include "tests/game/scenario/expr_var_fixture.h"
#include "game/scenario/quest_pool.h"

#include "game/logic/army.h"
#include "game/logic/logic_var.h"

#include "tests/game/army/item_fixture.h"
#include "tests/game/scenario/quest_fixture.h"
#include "tests/game/scenario/scenario_fixture.h"
#include "tests/game/scenario/trap_fixture.h"

#include <functional>
#include <string>

namespace {

using exprtest::make;
using exprtest::read;

using servlib::storage_folder_c;


std::unique_ptr<expr_var_c> herp(std::uint32_t hp) {
    return make("herp", [=](storage_folder_c& f) { f.add(new servlib::storage_uint_c("hp", hp)); });
}

std::unique_ptr<expr_var_c> keyed(const char* prefix, const char* lu, const char* key, const char* text) {
    return make(prefix, [=](storage_folder_c& f) {
        f.add(new servlib::storage_str_c("lu", lu));
        f.add(new servlib::storage_str_c(key, text));
    });
}

// "v = <value>" then "v": what a write leaves for the statements after it.
std::int32_t assign(std::unique_ptr<expr_var_c> var, std::int32_t value, const condition_ctx_s& ctx) {
    expr_c e;
    const std::uint32_t v = e.add_var(std::move(var));
    const std::string text = std::to_string(value);
    for (std::uint32_t w : {v, expr_c::kAssign, e.add_piece(text.c_str()), expr_c::kEndOfStatement, v}) e.add_word(w);
    return e.evaluate(ctx, scenario_function_table());
}


class ExprVarItems : public itemtest::ItemFixture {
protected:
    void SetUp() override {
        ItemFixture::SetUp();
        Load(R"(
money {
}
crystals {
}
intellect {
count=3
}
mana {
limit=40
}
rage {
limit=30
}
experience {
}
leadership {
}
defense {
}
attack {
}
rune_might {
}
rune_mind {
}
rune_magic {
}
booksize {
count=10
}
gold {
limit=20
}
)");
        hero = Unit("hero");
        box = Unit("box");
        session->hero = hero;
        port.registry = &registry;
        port.hero = hero;
        set_scenario_port(&port);
        ctx.self = box;
    }
    void TearDown() override {
        set_scenario_port(nullptr);
        ItemFixture::TearDown();
    }
    std::int32_t var_int(logic_unit_c* unit, const char* name) const {
        const logic_var_c* v = unit->vars().find(name);
        return v != nullptr && v->value() != nullptr ? v->get_int(-999) : -999;
    }

    test_port_c port;
    logic_unit_c* hero = nullptr;
    logic_unit_c* box = nullptr;
    condition_ctx_s ctx;
};

TEST_F(ExprVarItems, HeroParametersReachTheHerosCounters) {
    // hp, counter, limit (not count), forced (the stored count).
    const struct {
        std::uint32_t hp;
        const char* name;
        bool limit;
    } rows[] = {
        {3, "intellect", false}, {4, "money", false},      {5, "crystals", false},   {6, "mana", false},
        {7, "mana", true},       {8, "rage", false},       {9, "rage", true},        {12, "leadership", false},
        {13, "defense", false},  {14, "attack", false},    {15, "rune_might", false}, {16, "rune_mind", false},
        {17, "rune_magic", false}, {18, "booksize", false}, {22, "intellect", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(assign(herp(row.hp), 17, ctx), 17) << row.hp;
        const std::int32_t stored = row.limit ? hero->item_limit_by_name(row.name) : hero->item_count_by_name(row.name);
        EXPECT_EQ(stored, 17) << row.hp;
        EXPECT_EQ(read(herp(row.hp), ctx), 17) << row.hp;
    }
    // Counts keep their counters' rules: mana's limit 17 (row 7) holds the count.
    EXPECT_EQ(assign(herp(6), 50, ctx), 50);
    EXPECT_EQ(hero->item_count_by_name("mana"), 17);
    // 22 reads the stored count and writes it as given, past the limit's rules.
    hero->item_counter_set(Item("intellect"), 5, 0, true);
    EXPECT_EQ(read(herp(22), ctx), 5);
    // Without a hero reads keep the default and writes do nothing.
    port.hero = nullptr;
    EXPECT_EQ(read(herp(4), ctx), 0);
    EXPECT_EQ(assign(herp(4), 99, ctx), 99);
    EXPECT_EQ(hero->item_count_by_name("money"), 17);
}

TEST_F(ExprVarItems, ExperienceOnlyGrowsByTheDifference) {
    hero->item_counter_set(Item("experience"), 40, 0, true);
    EXPECT_EQ(read(herp(10), ctx), 40);
    assign(herp(10), 25, ctx);
    EXPECT_EQ(hero->item_count_by_name("experience"), 40);
    assign(herp(10), 100, ctx);
    EXPECT_EQ(hero->item_count_by_name("experience"), 100);
    EXPECT_EQ(read(herp(11), ctx), 0);  // the limit
}

TEST_F(ExprVarItems, HeroArmySlots) {
    {
        army_c army;
        army.attach(hero);
        army.set_slot(1, "peasant", 5, true);
        army.set_slot(3, "archer", 2, true);
        army.set_slot(9, "archer", 4, true);
    }
    // Seven slots counted, two filled.
    EXPECT_EQ(read(herp(21), ctx), 5);
    // Ten slots counted for the creature.
    EXPECT_EQ(read(keyed("lu_cp", "hero", "cp", "archer"), ctx), 6);
    assign(keyed("lu_cp", "hero", "cp", "archer"), 10, ctx);
    army_c after;
    after.attach(hero);
    EXPECT_EQ(after.count_unit("archer", 7), 10);
    EXPECT_EQ(after.count_unit("peasant", 10), 5);
}

TEST_F(ExprVarItems, UnitCountersLimitsAndTheBoxesShownCount) {
    // The hero's count stays within the limit; another unit takes the count
    // it is given (its limit set to 0 first) and, when the unit hands out
    // that item ("ctaken"), its "count" variable shows it.
    assign(keyed("lu_itm", "hero", "cn", "gold"), 30, ctx);
    EXPECT_EQ(hero->item_count_by_name("gold"), 20);
    box->vars().put(std::make_unique<logic_var_c>(servlib::storage_name_t("ctaken"), 0u), "ctaken");
    box->vars().find("ctaken")->set_str(box, "gold");
    EXPECT_EQ(assign(keyed("lu_itm", "$self", "cn", "gold"), 30, ctx), 30);
    EXPECT_EQ(box->item_count_by_name("gold"), 30);
    EXPECT_EQ(box->item_limit_by_name("gold"), 0);
    EXPECT_EQ(var_int(box, "count"), 30);
    EXPECT_EQ(read(keyed("lu_itm", "box", "cn", "gold"), ctx), 30);
    // "ln" is the limit (kept at least the count, by the counter's rules).
    EXPECT_EQ(assign(keyed("lu_itm", "box", "ln", "gold"), 45, ctx), 45);
    EXPECT_EQ(box->item_limit_by_name("gold"), 45);
    EXPECT_EQ(read(keyed("lu_itm", "box", "ln", "gold"), ctx), 45);
    EXPECT_EQ(var_int(box, "count"), 45);
    // Another item taken leaves "count" alone.
    assign(keyed("lu_itm", "box", "cn", "money"), 7, ctx);
    EXPECT_EQ(var_int(box, "count"), 45);
    EXPECT_EQ(box->item_count_by_name("money"), 7);
    // An item nobody defines, and a selector naming nobody: the default.
    EXPECT_EQ(assign(keyed("lu_itm", "box", "cn", "nothing"), 3, ctx), 3);
    EXPECT_EQ(read(keyed("lu_itm", "box", "cn", "nothing"), ctx), 0);
    EXPECT_EQ(read(keyed("lu_itm", "nobody", "cn", "gold"), ctx), 0);
}

TEST_F(ExprVarItems, ScrollsOfTheSpellBook) {
    hero->book_add_scroll("fireball", 2, false);
    EXPECT_EQ(read(keyed("lu_sc", "hero", "sc", "fireball"), ctx), 2);
    EXPECT_EQ(read(keyed("lu_sc", "hero", "sc", "haste"), ctx), 0);
    assign(keyed("lu_sc", "hero", "sc", "fireball"), 5, ctx);
    assign(keyed("lu_sc", "hero", "sc", "haste"), 1, ctx);
    EXPECT_EQ(hero->book_scroll_charges("fireball"), 5);
    EXPECT_EQ(hero->book_scroll_charges("haste"), 1);
    // The item in use is not made by this game yet: "itm_cp" keeps the default.
    auto item_param = make("itm_cp", [](storage_folder_c& f) { f.add(new servlib::storage_str_c("na", "uses")); });
    EXPECT_EQ(read(std::move(item_param), ctx), 0);
}

class ExprVarQuests : public questtest::quest_test_c {};

TEST_F(ExprVarQuests, QuestVariablesOfTheRunningPool) {
    quest_pool_install();
    quest_pool_c library;
    auto folder = std::make_unique<storage_folder_c>("quest");
    folder->add(questtest::quest_folder(12, 0, 1, {0, 0}, {}));
    library.load(*folder, false);
    logic_unit_c* unit = add_unit("quest_12");
    quest_c* quest = running_quest_pool()->add(*library.find(12));
    ASSERT_EQ(quest->unit(), unit);
    quest->flags &= ~quest_c::kUpdated;
    auto q_var = [](std::uint32_t qu) {
        return make("q_var", [=](storage_folder_c& f) {
            f.add(new servlib::storage_uint_c("qu", qu));
            f.add(new servlib::storage_str_c("vn", "found"));
        });
    };
    condition_ctx_s ctx;
    // Without the game UI: the default, nothing written.
    port.ui = false;
    EXPECT_EQ(assign(q_var(12), 4, ctx), 4);
    EXPECT_EQ(var_int(unit, "found"), -999);
    port.ui = true;
    EXPECT_EQ(assign(q_var(12), 4, ctx), 4);
    EXPECT_EQ(var_int(unit, "found"), 4);
    EXPECT_NE(quest->flags & quest_c::kUpdated, 0u);
    EXPECT_EQ(read(q_var(12), ctx), 4);
    EXPECT_EQ(read(q_var(99), ctx), 0);
}

}  // namespace
