/*
 * Checks what a unit does with its army: changing a type's count, the price in leadership after
 * item bonuses, fitting stacks into slots, taking units from another unit, and the Lua calls over
 * these. The fixture writes and reads slots through a short-lived army_c attached to the unit, and
 * Stacks turns them into one string, so a test compares the whole army at once. The fixture's hero
 * is also the session's hero, and purchases are counted for that unit but not for others.
 */
#include "tests/game/army/item_fixture.h"

#include "game/logic/army.h"
#include "game/logic/army_lua.h"
#include "game/logic/logic_lua_set.h"
#include "game/logic/logic_var.h"

#include <tuple>

using itemtest::ItemFixture;

namespace {

// Records what the army code asks of the UI. A mark is the slot number, made negative when the
// override is switched off, so switching 2 on and off gives 2 and -2.
struct ArmyUi : itemtest::RecordingUi {
    void set_ui_override(std::int32_t slot, bool on) override { marks.push_back(slot * (on ? 1 : -1)); }
    void request_medal_check() override { ++medal_checks; }
    std::vector<std::int32_t> marks;
    int medal_checks = 0;
};

class UnitArmy : public ItemFixture {
protected:
    void SetUp() override {
        ItemFixture::SetUp();
        aui = InstallUi<ArmyUi>();
        hero = Unit("hero");
        session->hero = hero;
    }
    // The filled slots as "slot:name count", space-separated.
    std::string Stacks(logic_unit_c* unit) {
        // Goes through slots 1 to kSlots and skips those without a name, so an army with no stacks
        // gives an empty string.
        army_c army;
        army.attach(unit);
        std::string out;
        for (int i = 1; i <= army_c::kSlots; ++i) {
            std::string name;
            std::int32_t count = 0;
            army.get_slot(i, &name, &count);
            if (name.empty()) continue;
            if (!out.empty()) out += ' ';
            out += std::to_string(i) + ":" + name + " " + std::to_string(count);
        }
        return out;
    }
    // Sets slots from "slot:name count" pairs; the others are emptied.
    void SetArmy(logic_unit_c* unit, std::initializer_list<std::tuple<int, const char*, std::int32_t>> slots) {
        army_c army;
        army.attach(unit);
        // All slots are emptied first, so stacks of an earlier row cannot stay behind in slots the
        // new list does not name.
        for (int i = 1; i <= army_c::kSlots; ++i) army.clear_slot(i, true);
        for (const auto& [i, name, count] : slots) army.set_slot(i, name, count, true);
    }
    std::string Var(logic_unit_c* unit, const char* name) {
        const logic_var_c* var = unit->vars().find(name);
        return var != nullptr ? var->get_str_value().c_str() : "<none>";
    }

    ArmyUi* aui = nullptr;
    logic_unit_c* hero = nullptr;
};

}  // namespace

TEST_F(UnitArmy, ChangingTheCountOfAUnitType) {
    SetGameUiExists(true);
    logic_unit_c* unit = Unit("u");
    // Every row starts from 14 of A in two stacks. Losses empty the lower slot first and run on
    // into the next: -12 takes 10 from slot 2 and 2 from slot 5. A loss above 14 stops at an empty
    // army, a gain goes to the first stack, and a change of 0 asks for no refresh.
    struct {
        std::int32_t change;
        const char* after;
        int refreshes;
    } cases[] = {
        {-12, "5:A 2", 1},
        {-20, "", 1},
        {-3, "2:A 7 5:A 4", 1},
        {3, "2:A 13 5:A 4", 1},
        {0, "2:A 10 5:A 4", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        SetArmy(unit, {{2, "A", 10}, {5, "A", 4}});
        const int refreshes = ui->refreshes;
        unit->army_change("A", c.change);
        EXPECT_EQ(Stacks(unit), c.after);
        EXPECT_EQ(ui->refreshes - refreshes, c.refreshes);
    }
    // A type the army lacks gains nothing (no new stack), loses nothing.
    SetArmy(unit, {{1, "B", 2}});
    unit->army_change("A", 3);
    unit->army_change("A", -3);
    EXPECT_EQ(Stacks(unit), "1:B 2");
    EXPECT_EQ(aui->stat_get_in("units_kupleno", "A"), 0);  // not the hero's army
    EXPECT_TRUE(aui->marks.empty());
}

// Gains alone count as purchases: +3 and then -3 leave the army as it was, but the statistic stays
// at 3, with one mark and one medal check for the two calls.
TEST_F(UnitArmy, TheHerosPurchasesCount) {
    SetGameUiExists(true);
    SetArmy(hero, {{1, "B", 1}, {2, "A", 10}});
    hero->army_change("A", 3);
    hero->army_change("A", -3);
    EXPECT_EQ(Stacks(hero), "1:B 1 2:A 10");
    EXPECT_EQ(aui->stat_get_in("units_kupleno", "A"), 3);
    EXPECT_EQ(aui->stat_get_in("units_kupleno", "B"), 0);
    // This 1 is not an army slot, as A stands in slot 2.
    EXPECT_EQ(aui->marks, (std::vector<std::int32_t>{1}));
    EXPECT_EQ(aui->medal_checks, 1);
}

// An item's count is a percentage off the leadership cost of the types in its units list, so 15
// turns 100 into 85. A negative count is ignored unless the item has allowneg=1: -10 leaves 100
// for sp_a but gives 110 for zz_all.
TEST_F(UnitArmy, LeadershipAfterItemBonuses) {
    Load(R"(
sp_a {
params {
units=archer,knight
}
}
sp_b {
params {
units=knight
}
}
zz_all {
allowneg=1
params {
units=archer
}
}
aa_before {
params {
units=archer
}
}
)");
    logic_unit_c* unit = Unit("u");
    EXPECT_EQ(unit->leadership_cost(100, "archer"), 100);  // no items
    Entry(unit, "aa_before", {{"count", 50}});              // before the "sp_" run: never counted
    // 15 % off 7 leaves 5.95 and the cost is 6, so the result is rounded and not cut. A type that
    // no list names, or an empty one, keeps its full cost.
    struct {
        std::int32_t sp_a, zz, leadership;
        const char* type;
        std::int32_t cost;
    } cases[] = {
        {15, 0, 100, "archer", 85},   {150, 0, 100, "archer", 0}, {-10, 0, 100, "archer", 100},  // clamped at 0
        {0, -10, 100, "archer", 110}, {15, 0, 100, "knight", 85}, {15, 0, 100, "pikeman", 100},
        {15, 0, 7, "archer", 6},      {15, 0, 100, "", 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sp_a) + " " + std::to_string(c.zz) + " " + c.type);
        // The last row's entries go first, so that counts do not add up from row to row.
        unit->item_remove_entry_by_name("sp_a");
        unit->item_remove_entry_by_name("zz_all");
        Entry(unit, "sp_a", {{"count", c.sp_a}});
        Entry(unit, "zz_all", {{"count", c.zz}});
        EXPECT_EQ(unit->leadership_cost(c.leadership, c.type), c.cost);
    }
    // The product is taken in 64 bits.
    EXPECT_EQ(unit->leadership_cost(INT32_MAX, "archer"), 1825361100);
}

TEST_F(UnitArmy, AddingAndFittingUnits) {
    logic_unit_c* unit = Unit("u");
    SetArmy(unit, {{3, "x", 5}});
    army_c army;
    army.attach(unit);
    // A flat list of name and count in turn. The number passed beside it limits the call to that
    // many slots from the first: with 5, x joins its stack in slot 3 and y takes slot 1, while
    // with 2 both need an empty slot.
    const std::vector<std::string> pairs{"x", "2", "y", "4"};
    EXPECT_TRUE(army.can_fit_units(pairs, 5));
    EXPECT_TRUE(army.can_fit_units(pairs, 2));
    EXPECT_FALSE(army.can_fit_units(pairs, 1));  // one empty slot for two kinds
    EXPECT_EQ(army.add_units(true, pairs, 5, true), 2);
    EXPECT_EQ(Stacks(unit), "3:x 5");  // a dry run changes nothing
    EXPECT_EQ(army.add_units(false, pairs, 5, true), 2);
    EXPECT_EQ(Stacks(unit), "1:y 4 3:x 7");
    EXPECT_EQ(army.add_units(false, {"z", "1"}, 1, true), -1);  // no room: skipped
    // Slots 1 to 4 hold y and x by now, which leaves two empty slots for three new kinds.
    EXPECT_FALSE(army.can_fit_units({"p", "1", "q", "1", "r", "1"}, 4));
    EXPECT_TRUE(army.can_fit_units({"x", "1", "y", "1"}, 3));
    EXPECT_EQ(army_take_stacks(army, "a/1/b", 7), 1);  // an unfinished pair is dropped
    EXPECT_EQ(Stacks(unit), "1:y 4 2:a 1 3:x 7");
    EXPECT_EQ(army_take_stacks(army, "", 7), 0);
}

// The flag chooses the source in both calls: false means the unit's shop list, true its army.
TEST_F(UnitArmy, HasAndTakesUnits) {
    SetGameUiExists(true);
    logic_unit_c* shop = Unit("shop");
    EXPECT_FALSE(shop->has_units(false));
    EXPECT_FALSE(shop->has_units(true));
    shop->shop_units_change("archer", 5);
    shop->shop_units_change("knight", 2);
    EXPECT_TRUE(shop->has_units(false));
    EXPECT_FALSE(shop->has_units(true));
    SetArmy(hero, {{1, "knight", 1}});
    EXPECT_TRUE(shop->take_units(hero, false));
    // The knights join the hero's stack, 1 + 2, and the archers open the next free slot.
    EXPECT_EQ(Stacks(hero), "1:knight 3 2:archer 5");
    EXPECT_EQ(Var(shop, ".shopunits"), "");
    EXPECT_EQ(Var(shop, "template"), "taken_units");
    EXPECT_EQ(Var(shop, "usentm"), "<none>");
    EXPECT_EQ(aui->stat_get_in("units_kupleno", "archer"), 5);
    // An army joining: everything fits, or nothing moves.
    logic_unit_c* band = Unit("band");
    // The hero already fills two of the seven slots, so six new kinds are one too many and the
    // five used further down fit exactly.
    SetArmy(band, {{1, "a", 1}, {2, "b", 1}, {3, "c", 1}, {4, "d", 1}, {5, "e", 1}, {6, "f", 1}});
    EXPECT_TRUE(band->has_units(true));
    EXPECT_FALSE(band->take_units(hero, true));  // 2 + 6 kinds do not fit in seven slots
    // A refused join leaves this mark on the source, and a later join that succeeds removes it.
    EXPECT_EQ(Var(band, "usentm"), "1");
    EXPECT_EQ(Stacks(band), "1:a 1 2:b 1 3:c 1 4:d 1 5:e 1 6:f 1");
    SetArmy(band, {{1, "a", 1}, {2, "b", 1}, {3, "c", 1}, {4, "d", 1}, {5, "e", 1}});
    EXPECT_TRUE(band->take_units(hero, true));
    EXPECT_EQ(Var(band, "template"), "taken_reserv");
    EXPECT_EQ(Var(band, "usentm"), "<none>");
    EXPECT_EQ(Stacks(band), "");
    EXPECT_EQ(Stacks(hero), "1:knight 3 2:archer 5 3:a 1 4:b 1 5:c 1 6:d 1 7:e 1");
    // Shop pairs with a name and a number above 0 only.
    shop->vars().find(".shopunits")->set_str(shop, "/5/x/0/y/z");
    EXPECT_FALSE(shop->has_units(false));
    // Without a game UI nothing counts as moved.
    SetGameUiExists(false);
    logic_unit_c* other = Unit("other");
    shop->shop_units_change("archer", 1);
    shop->vars().find(".shopunits")->set_str(shop, "archer/1");
    // The call returns false without a game UI, yet the archer does arrive, as the next check
    // shows.
    EXPECT_FALSE(shop->take_units(other, false));
    EXPECT_EQ(Stacks(other), "1:archer 1");
}

// Answers Logic.cp_leadship in the script test: 20 for archer and 0 for other names.
std::int32_t unit_army_test_leadership(const char* name) { return std::string(name) == "archer" ? 20 : 0; }

// The rows run in order on one shop and one hero, so a later row sees the army that earlier ones
// left.
TEST_F(UnitArmy, ScriptFunctions) {
    SetGameUiExists(true);
    lua_funcset_c::install_set(lua_set_e::LOGIC, nullptr);
    install_logic_lua_set();
    install_army_lua_bodies();
    set_army_leadership_source(&unit_army_test_leadership);
    session->lua = std::make_unique<lua_funcset_c>();
    session->lua->init();
    logic_unit_c* shop = Unit("shop");
    // The first unit answers the cur_ functions and the second the hero_ functions.
    session->lua->push_logic_context_pair(shop, hero);
    shop->shop_units_change("archer", 5);
    shop->set_garrison_count("knight", 3);
    auto results = [&](const std::string& call) { return itemtest::LuaResults(*session->lua, call); };
    // Expected texts give the number of results, then each value after a letter for its type: n
    // number, b boolean, s string. Joining adds the shop's five archers to the hero's two, and the
    // garrison's knights stay out of it.
    struct {
        const char* call;
        const char* expected;
    } cases[] = {
        {"Logic.cur_lu_unit_count(0)", "1: n5"},
        {"Logic.cur_lu_unit_count(0.6)", "1: n0"},  // rounded to pair 1: none
        {"Logic.cur_lu_garrison_count(0)", "1: n3"},
        {"Logic.cur_lu_garrison_count()", "1: n0"},
        {"Logic.cur_is_units()", "1: btrue"},
        {"Logic.cur_is_units(true)", "1: bfalse"},
        {"Logic.hero_lu_army('archer|2|pike|4')", "0:"},
        {"Logic.hero_lu_army()", "1: sarcher|2|pike|4"},
        {"Logic.hero_lu_army_change('pike', -1.9)", "0:"},  // truncated: one fewer
        {"Logic.hero_lu_army_change('pike')", "0:"},        // both arguments needed
        {"Logic.hero_lu_army()", "1: sarcher|2|pike|3"},
        {"Logic.cur_to_hero_join_units()", "1: btrue"},
        {"Logic.hero_lu_army()", "1: sarcher|7|pike|3"},
        {"Logic.cur_is_units()", "1: bfalse"},
        {"Logic.cp_leadship('archer')", "1: n20"},
        {"Logic.cp_leadship('ghost')", "1: n0"},
    };
    for (const auto& c : cases) EXPECT_EQ(results(c.call), c.expected) << c.call;
    // The leadership source and the function set are global and would outlive the test, so both
    // are reset after the context and the state are gone.
    session->lua->pop_logic_context();
    session->lua.reset();
    set_army_leadership_source(nullptr);
    lua_funcset_c::install_set(lua_set_e::LOGIC, nullptr);
}
