/*
 * Runs expression variables end to end: make builds one from a storage folder, an expression
 * evaluates it, and the result is compared with the game state behind it. read evaluates the
 * variable alone, while assign_then_read writes it and then uses it in a second statement. The two
 * can disagree on purpose, since a refused write may still show in the expression, so tests also
 * check var_int, port.globals or the reported texts. The port supplies hero, globals, seed and
 * flags, and tests change it between checks, so the checks depend on their order.
 */
#include "game/scenario/expression.h"
#include "tests/game/scenario/expr_var_fixture.h"

#include "tests/game/scenario/scenario_fixture.h"
#include "tests/game/scenario/trap_fixture.h"

#include <functional>

namespace {

using exprtest::make;
using exprtest::read;

using servlib::storage_folder_c;

servlib::expr_function_table_c& table() { return scenario_function_table(); }


// "v = <text>" then "v" as the result: the write, then what later statements see.
std::int32_t assign_then_read(std::unique_ptr<expr_var_c> var, const char* text, const condition_ctx_s& ctx,
                              expr_c** out = nullptr) {
    // Static so that the pointer given through out stays valid after the return. The next call
    // clears the same expression, so read from it before calling again.
    static expr_c e;
    e.clear();
    const std::uint32_t v = e.add_var(std::move(var));
    // With the text "40 + 2" the first statement writes 42 and the second, the bare variable,
    // gives the result 42.
    for (std::uint32_t w : {v, expr_c::kAssign, e.add_piece(text), expr_c::kEndOfStatement, v}) e.add_word(w);
    if (out != nullptr) *out = &e;
    return e.evaluate(ctx, table());
}


class ExprVarTest : public scenario_test_c {};

TEST_F(ExprVarTest, UnitVariablesThroughSelectors) {
    logic_unit_c* self = add_unit("guard");
    logic_unit_c* other = add_unit("smith");
    condition_ctx_s ctx;
    ctx.self = self;
    // A null lu leaves the key out altogether, which is not the same input as an empty selector.
    auto lu_var = [](const char* lu, const char* vn) {
        return make("lu_var", [=](storage_folder_c& f) {
            if (lu != nullptr) f.add(new servlib::storage_str_c("lu", lu));
            f.add(new servlib::storage_str_c("vn", vn));
        });
    };
    EXPECT_EQ(assign_then_read(lu_var(nullptr, "gold"), "40 + 2", ctx), 42);  // absent selector: "$self"
    EXPECT_EQ(var_int(self, "gold"), 42);
    // The guard already holds 42, so the 0 shows that smith's variable is a separate one and that
    // an unset variable reads as 0.
    EXPECT_EQ(read(lu_var("smith", "gold"), ctx), 0);
    EXPECT_EQ(assign_then_read(lu_var("smith", "gold"), "7", ctx), 7);
    EXPECT_EQ(var_int(other, "gold"), 7);
    EXPECT_EQ(read(lu_var("$self", "gold"), ctx), 42);
    // "$all" reads the default and writes nothing.
    EXPECT_EQ(assign_then_read(lu_var("$all", "gold"), "9", ctx), 9);
    EXPECT_EQ(var_int(self, "gold"), 42);
    EXPECT_EQ(read(lu_var("nobody", "gold"), ctx), 0);
    EXPECT_TRUE(reported("can't find logic unit: nobody"));
    ctx.sender = other;
    EXPECT_EQ(read(lu_var("$send", "gold"), ctx), 7);
    // No hero is set in the port yet, so the selector finds nobody. Once smith is the hero, the
    // same read gives his 7.
    EXPECT_EQ(read(lu_var("$hero", "gold"), ctx), 0);
    port.hero = other;
    EXPECT_EQ(read(lu_var("$hero", "gold"), ctx), 7);
    EXPECT_EQ(read(lu_var("$xyz", "gold"), ctx), 0);
    // The arena is switched on while self is still set, so the report can only come from the arena
    // check. The owner check below needs the reverse: arena off and self null.
    port.arena = true;
    EXPECT_EQ(read(lu_var("$tz", "gold"), ctx), 0);
    EXPECT_TRUE(reported("[luselected_s::get_lu] No trigger zones in arenas"));
    port.arena = false;
    ctx.self = nullptr;
    EXPECT_EQ(read(lu_var("$tz", "gold"), ctx), 0);
    EXPECT_TRUE(reported("[luselected_s::get_lu] No owner"));
    EXPECT_EQ(read(lu_var("$spwn", "gold"), ctx), 0);  // no self: none
    // The part after the second "$" is the name looked up, as the report shows.
    EXPECT_EQ(read(lu_var("$bye$wolves", "gold"), ctx), 0);
    EXPECT_TRUE(reported("can't find embryo: wolves"));
}

TEST_F(ExprVarTest, HeroParameters) {
    logic_unit_c* hero = add_unit("hero");
    port.hero = hero;
    auto herp = [](std::uint32_t hp) {
        return make("herp", [=](storage_folder_c& f) { f.add(new servlib::storage_uint_c("hp", hp)); });
    };
    condition_ctx_s ctx;
    // hp 2: a new "hrank" keeps the watchers of the old one.
    auto old_rank = std::make_unique<logic_var_c>("hrank", 0u);
    // The old value 1 and its one watcher are what the write of 5 has to replace and keep.
    old_rank->set_int(hero, 1);
    old_rank->add_watcher("heroform", "rank");
    hero->vars().add(std::move(old_rank));
    EXPECT_EQ(assign_then_read(herp(2), "5", ctx), 5);
    EXPECT_EQ(var_int(hero, "hrank"), 5);
    ASSERT_EQ(hero->vars().find("hrank")->watchers().size(), 1u);
    EXPECT_EQ(read(herp(2), ctx), 5);
    // hp 1 refuses; the cache still takes the value for later statements.
    auto level = std::make_unique<logic_var_c>("level", 0u);
    level->set_int(hero, 3);
    hero->vars().add(std::move(level));
    EXPECT_EQ(read(herp(1), ctx), 3);
    EXPECT_EQ(assign_then_read(herp(1), "10", ctx), 10);
    EXPECT_EQ(var_int(hero, "level"), 3);
    EXPECT_TRUE(reported("cant change hero level via expression"));
    EXPECT_EQ(read(herp(23), ctx), 0);
    EXPECT_TRUE(reported("Unknown hero param: 23"));
    for (std::uint32_t hp : {0u, 11u, 19u, 20u, 21u}) {
        scenario_reports().clear();
        // Each hp starts with empty report lists, so the count of 1 belongs to that write alone. A
        // parameter that can be read, such as 11 or 21, may still refuse a write.
        DAchtungRecentTexts().clear();
        GAchtungEnable(false);
        GAchtungEnable(true);
        assign_then_read(herp(hp), "1", ctx);
        EXPECT_EQ(scenario_reports().size(), 1u) << hp;
    }
}

TEST_F(ExprVarTest, GlobalValuesRandomIdsAndConstants) {
    condition_ctx_s ctx;
    auto* quests = new storage_folder_c("a");
    // The int 11 sits in folder "a" under the name "b", so the variable reaches it by the path
    // "a/b".
    quests->add(new servlib::storage_int_c("b", 11));
    port.globals.add(quests);
    auto gvar = [] {
        return make("gvar", [](storage_folder_c& f) { f.add(new servlib::storage_str_c("vn", "a/b")); });
    };
    EXPECT_EQ(read(gvar(), ctx), 11);
    // The write is a top-level float "a/b"; the statement after it still
    // sees the value read at the start.
    EXPECT_EQ(assign_then_read(gvar(), "30", ctx), 11);
    const auto* item = port.globals.find_item("a/b");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->kind(), servlib::storage_kind_float);
    EXPECT_EQ(item->get_float(), 30.0f);
    // One write so far, so one medal check; the read before it added none.
    EXPECT_EQ(port.medal_checks(), 1u);
    // The path still leads to the nested 11, even though an item whose whole name is "a/b" now
    // exists beside the folder.
    EXPECT_EQ(read(gvar(), ctx), 11);
    port.ui = false;
    EXPECT_EQ(read(gvar(), ctx), 0);

    auto rndid = [](std::uint32_t ood) {
        return make("rndid", [=](storage_folder_c& f) { f.add(new servlib::storage_uint_c("ood", ood)); });
    };
    // With 0x100 the value depends on the port's seed only, so separate expressions agree. With 0,
    // two reads in a row differ.
    const std::int32_t fixed = read(rndid(0x100), ctx);
    EXPECT_EQ(read(rndid(0x100), ctx), fixed);
    EXPECT_EQ(fixed, static_cast<std::int32_t>(expr_random_mix(port.seed)));
    const std::int32_t a = read(rndid(0), ctx);
    const std::int32_t b = read(rndid(0), ctx);
    EXPECT_NE(a, b);
    expr_c* e = nullptr;
    assign_then_read(rndid(0x100), "5", ctx, &e);
    EXPECT_TRUE(reported("rndid rndid is const per expression"));
    // Unlike hero parameter 1, a refused write here leaves the value held by the expression
    // unchanged too.
    EXPECT_EQ(e->var(0)->value(), fixed);
    read(rndid(1), ctx);
    EXPECT_TRUE(reported("emb rndid: Sorry, not yet ready :("));
    port.has_location = false;
    EXPECT_EQ(read(rndid(0x100), ctx), 0);

    // Every kind saves its keys and loads back the same.
    for (std::uint32_t k = 0; k < expr_var_c::kKinds; ++k) {
        auto v = expr_var_create(k);
        ASSERT_TRUE(v);
        auto saved = v->save();
        EXPECT_EQ(saved->name(), expr_var_c::prefix(k));
        // A key the variable does not know must not stop it from loading as the same kind.
        saved->add(new servlib::storage_str_c("extra", "x"));
        auto loaded = expr_var_create(*saved);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->kind_id(), k);
    }
    // Prefixes are matched by case: "lu_var" makes a variable, "LU_VAR" gives null.
    EXPECT_FALSE(expr_var_create(storage_folder_c("LU_VAR")));
}

}  // namespace
