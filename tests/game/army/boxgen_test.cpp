// Box generation scripts: the "Boxgen" functions acting on the variant a
// script builds, and the runner's answers and failures.
#include "tests/game/army/box_fixture.h"

#include "game/army/boxgen.h"

namespace {

using armytest::warnings;
using boxtest::BoxFixture;

// Runs small Lua scripts through exec_genbox_script and checks what they leave in a box_variant_s.
// A test loads its functions with Lua, calls Run with a function name, then reads the variant's
// fields or the Lua globals the script assigned. The items below give the scripts one plain
// object, two scrolls of different schools and the mana resource. The random state lives in the
// fixture and is reseeded by each Run, so a draw depends on the seed alone and not on earlier
// runs.
const char* const kBoxgenItems = R"(
mana {
}
sword {
category=o
level=1
race=human
propbits=p16
}
fire {
category=spell
school=1
level=1
profit=1
}
warp {
category=spell
school=5
level=1
profit=1
}
)";

class Boxgen : public BoxFixture {
protected:
    void SetUp() override {
        BoxFixture::SetUp();
        LoadItems(kBoxgenItems);
    }
    // Runs the named script over a fresh variant.
    bool Run(const char* function, box_variant_s& variant, std::uint32_t seed = 5) {
        // Reseeding before the call makes runs with an equal seed comparable; the script draws
        // through the pointer, so the member changes as it runs.
        state = seed;
        return exec_genbox_script(variant, &state, function, 0xFFFFFFFFu);
    }
    std::uint32_t state = 0;
};

TEST_F(Boxgen, ResourceAmountsGoToTheRegularOrTheLimitSlot) {
    Lua(R"(
function a() Boxgen.parcount('mana', 7.5) return true end
function b() Boxgen.parcount('mana', 8.5) return true end
function c() Boxgen.parlimit('mana', 3) return true end
function d() Boxgen.parcount('money', '100:200') return true end
function e() Boxgen.parcount('gold', 5) Boxgen.parcount('mana') Boxgen.parlimit('money', 1) return true end
function f() Boxgen.parlimit('rage', -1.5) return false end
)");
    // Amounts round half to even: 7.5 and 8.5 both give "8", and -1.5 gives "-2". Script e stores
    // nothing, since 'gold', a missing amount and a limit on money are each ignored; slot 99
    // stands for no slot. Script f answers false, yet its amount stays in the variant.
    const struct {
        const char* script;
        std::uint32_t slot;
        const char* amount;
        bool result;
    } cases[] = {
        {"a", 10, "8", true}, {"b", 10, "8", true}, {"c", 12, "3", true},
        {"d", 1, "100:200", true}, {"e", 99, "", true}, {"f", 13, "-2", false},
    };
    for (const auto& c : cases) {
        box_variant_s variant;
        EXPECT_EQ(Run(c.script, variant), c.result) << c.script;
        // Going through all slots also catches an amount written to the wrong one, such as mana's
        // limit (12) landing in its count (10).
        for (std::uint32_t i = 0; i < kBoxResourceKinds; ++i)
            EXPECT_EQ(variant.resources[i], i == c.slot ? c.amount : "") << c.script << " slot " << i;
    }
}

TEST_F(Boxgen, RandomNumbersComeFromTheBoxsState) {
    Lua(R"(
function one() r = Boxgen.rnd(1) return true end
function many() t = {} for i = 1, 200 do t[i] = Boxgen.rnd() end return true end
)");
    box_variant_s variant;
    // rnd(1) has 0 as its only outcome, so the seed must not matter.
    for (std::uint32_t seed = 0; seed < 20; ++seed) {
        ASSERT_TRUE(Run("one", variant, seed));
        EXPECT_EQ(luatest::Global(*box_session->lua, "r"), 0.0);
    }
    ASSERT_TRUE(Run("many", variant, 11));
    // The start values lie outside the expected 0 to 99, so the first number replaces both. With
    // an empty t they would stay 1000 and -1, and the check that hi exceeds lo would fail.
    luatest::Run(*box_session->lua,
                 "lo, hi = 1000, -1 for i = 1, 200 do lo = math.min(lo, t[i]) hi = math.max(hi, t[i]) end");
    EXPECT_GE(luatest::Global(*box_session->lua, "lo"), 0.0);
    EXPECT_LE(luatest::Global(*box_session->lua, "hi"), 99.0);
    EXPECT_GT(luatest::Global(*box_session->lua, "hi"), luatest::Global(*box_session->lua, "lo"));
    // The same state draws the same numbers.
    ASSERT_TRUE(Run("many", variant, 11));
    const double first = luatest::Global(*box_session->lua, "hi");
    ASSERT_TRUE(Run("many", variant, 11));
    EXPECT_EQ(luatest::Global(*box_session->lua, "hi"), first);
}

TEST_F(Boxgen, ItemsAndScrollsAreListedOrRuledByTrialRolls) {
    Lua(R"(
function none() found = Boxgen.object(9) return true end
function some() found = Boxgen.object(1) return true end
function twice() Boxgen.scroll('fire', 1) Boxgen.scroll('fire', 3.4) return true end
function wrong() Boxgen.object('fire', 1) Boxgen.scroll('sword', 1) Boxgen.object('nothing', 1) return true end
function listed() Boxgen.object('sword', '1:2') return true end
function map() found = Boxgen.scroll() return true end
function rule() found = Boxgen.scroll(1, 2) return true end
function norule() found = Boxgen.scroll(9, 2) return true end
)");
    // The level names the economy row whose level weights rule: row 9
    // weighs every level 0.
    auto rows = Block("1 { profit=100 }\n9 { profit=0,0,0,0,0 }");
    box_ui->economy_table().read_difficulty_records(rows.get());
    box_variant_s none;
    ASSERT_TRUE(Run("none", none));
    // Global is compared as a number, so the boolean is mapped to 1 or 0. Comparing with false,
    // not just testing for falsehood, keeps a nil answer from passing.
    luatest::Run(*box_session->lua, "ok = (found == false) and 1 or 0");
    EXPECT_EQ(luatest::Global(*box_session->lua, "ok"), 1.0);
    EXPECT_TRUE(none.ir_type.empty() && none.ir_level.empty() && none.ir_race.empty());

    box_variant_s some;
    ASSERT_TRUE(Run("some", some));
    luatest::Run(*box_session->lua, "ok = (found == true) and 1 or 0");
    EXPECT_EQ(luatest::Global(*box_session->lua, "ok"), 1.0);
    EXPECT_EQ(some.ir_type, (std::vector<std::string>{"*"}));
    EXPECT_EQ(some.ir_race, (std::vector<std::string>{"dwarf", "elf", "human"})) << "every race, highest bit first";

    box_variant_s twice;
    ASSERT_TRUE(Run("twice", twice));
    // The second call for the same scroll replaces the first count: 3.4 rounds to 3, while a sum
    // of 1 and 3.4 would have given 4.
    EXPECT_EQ(twice.items, (std::vector<std::string>{"fire", "3"}));
    box_variant_s wrong;
    ASSERT_TRUE(Run("wrong", wrong));
    // A scroll passed to object, an object passed to scroll and an unknown name are all skipped
    // without failing the script.
    EXPECT_TRUE(wrong.items.empty());
    box_variant_s listed;
    ASSERT_TRUE(Run("listed", listed));
    // A range is kept as text here; no number is drawn from it yet.
    EXPECT_EQ(listed.items, (std::vector<std::string>{"sword", "1:2"}));
    box_variant_s map;
    ASSERT_TRUE(Run("map", map));
    // Without arguments scroll lists a concrete item instead of writing a rule: warp, the one
    // school 5 scroll in the table.
    EXPECT_EQ(map.items, (std::vector<std::string>{"warp", "1"}));

    box_variant_s rule;
    ASSERT_TRUE(Run("rule", rule));
    EXPECT_EQ(rule.sr_school, (std::vector<std::string>{"*"}));
    EXPECT_EQ(rule.sr_count, "2");
    box_variant_s norule;
    ASSERT_TRUE(Run("norule", norule));
    EXPECT_TRUE(norule.sr_school.empty() && norule.sr_level.empty() && norule.sr_count.empty());
    box_ui->economy_table().clear();
}

TEST_F(Boxgen, FailingScriptsAnswerFalseAndLeaveTheStacksAsTheyWere) {
    lua_funcset_c& lua = Lua(R"(
function broken() Boxgen.parcount('mana', 4) error('boom') end
function number() return 1 end
function nested() Boxgen.parcount('money', 5) return true end
)");
    // Measured after loading and before the first run, so any value a failed run leaves on the
    // stack shows as a difference.
    const std::size_t boxgen = lua.depth(lua_context_e::BOXGEN);
    // Three ways to fail: an error raised midway, an answer that is not a boolean, and a function
    // that does not exist. Only the first one gets as far as storing mana.
    const struct {
        const char* script;
        const char* mana;
    } cases[] = {{"broken", "4"}, {"number", ""}, {"missing", ""}};
    for (const auto& c : cases) {
        warnings().clear();
        box_variant_s variant;
        EXPECT_FALSE(Run(c.script, variant)) << c.script;
        EXPECT_TRUE(warned(std::string("[exec_genbox_script] LUA function execution failed: ") + c.script)) << c.script;
        EXPECT_EQ(variant.resources[10], c.mana) << "what ran before the failure stays: " << c.script;
        EXPECT_EQ(lua.depth(lua_context_e::BOXGEN), boxgen) << c.script;
    }
    // Outside a script run the functions do nothing.
    luatest::Run(lua, "r = Boxgen.rnd(5)");
    luatest::Run(lua, "none = (r == nil) and 1 or 0");
    EXPECT_EQ(luatest::Global(lua, "none"), 1.0);
    // A script within a script's variant: each sees its own record.
    box_variant_s variant;
    EXPECT_TRUE(Run("nested", variant));
    EXPECT_EQ(variant.resources[1], "5");
}

}  // namespace
