/*
 * Checks that Lua values survive the trip into C++ value objects and back. Scripts build globals
 * in a Lua state, the fixture reads them off the stack into an owned tree of values, and the tests
 * inspect that tree or push it back under a second global and let a script compare the two.
 * Captured tables hold their entries sorted by key type and then by value, so several tests walk
 * the entries in step with an expected order. Others cover number reads from slots, the table
 * shared through the core, and the wrappers that call Lua functions by name.
 */
#include "game/logic/lua_value.h"

#include "game/core/achtung.h"
#include "game/core/core_hooks.h"
#include "game/core/module_core.h"
#include "game/logic/logic_hooks.h"

#include "engine/qvt/lua/lua_func_args.h"
#include "engine/qvt/lua/lua_stack.h"
#include "tests/engine/qvt/lua/lua_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// Googletest builds a new fixture for each test, so every test starts with its own Lua state and
// sees no globals left by another.
class LuaValueTest : public ::testing::Test {
protected:
    // The scripts call tostring, setmetatable and pairs, so the libraries must be open first; a
    // fatal failure here keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(machine.OpenStdLibs()); }
    lua_State* L() const { return machine.GetLuaStateMachine(); }
    void run(const char* source) { luatest::Run(machine, source); }
    // The captured value of a global.
    std::unique_ptr<lua_BaseValue> capture(const char* global) {
        // A global that was never set pushes nil, so an unknown name is captured as a nil value.
        lua_getglobal(L(), global);
        std::unique_ptr<lua_BaseValue> value = lua_BaseValue::from_stack(L(), -1);
        // The capture reads the value in place and leaves it on the stack, so it is popped here to
        // keep the stack level.
        lua_pop(L(), 1);
        return value;
    }
    // The one value that push leaves on the stack is taken off again by lua_setglobal, so the
    // stack ends level.
    void set_global(const char* name, const lua_BaseValue& value) {
        value.push(L());
        lua_setglobal(L(), name);
    }
    LuaStateMachine_c machine;
};

// Adds its first argument to the number bound as upvalue 1, so with 40 bound a call with 2 returns
// 42. The result is right only if the upvalue travels with the function.
int lua_value_test_add(lua_State* state) {
    lua_pushnumber(state, lua_tonumber(state, lua_upvalueindex(1)) + lua_tonumber(state, 1));
    return 1;
}

// Compares its argument with upvalue 2, not 1, so it also shows that upvalues keep their
// positions.
int lua_value_test_pointer(lua_State* state) {
    lua_pushboolean(state, lua_touserdata(state, lua_upvalueindex(2)) == lua_touserdata(state, 1));
    return 1;
}

}  // namespace

TEST_F(LuaValueTest, KeysOrderByTypeThenValue) {
    lua_TableValue table;
    // The number 1 and the text "1" must stay two entries, because the type is compared before the
    // value.
    const lua_NumberValue one(1.0f);
    const lua_StringValue one_text("1");
    lua_slot_set(table.slot_by_key(one), 10);
    lua_slot_set(table.slot_by_key(one_text), 20);
    // Same bytes, another string object: the same entry.
    lua_slot_set(table.slot_by_name("1"), 30);
    // An index is looked up as a number key, so this finds the entry made with the key 1.0 and
    // replaces 10 by 40.
    lua_slot_set(table.slot_by_index(1), 40);
    // Four writes leave two entries: 40 over 10 under the number, and 30 over 20 under the text.
    ASSERT_EQ(table.entries().size(), 2u);
    auto it = table.entries().begin();
    // LUA_TNUMBER is 3 and LUA_TSTRING is 4, so the number key comes first.
    EXPECT_EQ(it->first->type(), LUA_TNUMBER);
    EXPECT_EQ(lua_slot_to_float(it->second), 40.0f);
    ++it;
    EXPECT_EQ(it->first->type(), LUA_TSTRING);
    EXPECT_EQ(lua_slot_to_float(it->second), 30.0f);

    // Tables as keys are never the same entry, even the same table twice,
    // and keep the order their keys were made in.
    lua_TableValue first;
    lua_TableValue second;
    // The later declared table is written first, so the expected 2, 1, 3 follows the order of the
    // writes and not that of the declarations.
    lua_slot_set(table.slot_by_key(second), 2);
    lua_slot_set(table.slot_by_key(first), 1);
    lua_slot_set(table.slot_by_key(first), 3);
    // The two scalar entries from above plus one entry for each of the three writes with a table
    // as key.
    ASSERT_EQ(table.entries().size(), 5u);
    std::vector<float> order;
    for (const auto& [key, value] : table.entries())
        if (key->type() == LUA_TTABLE) order.push_back(lua_slot_to_float(value));
    EXPECT_EQ(order, (std::vector<float>{2.0f, 1.0f, 3.0f}));
}

TEST_F(LuaValueTest, TableWithMetatableRoundTrips) {
    // Five entries: 1, 2, x, true and sub. The one under true holds false, which Lua stores like
    // any other value; only nil would leave no entry.
    run("t = { 1, 2, x = 'a', [true] = false, sub = { k = 5 } }"
        "setmetatable(t, { __index = { fallback = 7 }, tag = 'meta' })");
    std::unique_ptr<lua_BaseValue> value = capture("t");
    ASSERT_EQ(value->type(), LUA_TTABLE);
    const auto& table = static_cast<const lua_TableValue&>(*value);
    EXPECT_EQ(table.entries().size(), 5u);
    // The metatable's own entries, __index and tag, are kept apart from the table's entries and
    // are not counted among the five.
    EXPECT_EQ(table.metatable().size(), 2u);

    std::unique_ptr<lua_BaseValue> copy = value->clone();
    // Dropping the original before the copy is used means the clone has to own its nested table
    // and metatable rather than point into the source.
    value.reset();
    set_global("u", *copy);
    // The fallback lookup works only if the pushed table really has its metatable set, and u ~= t
    // shows that pushing builds a new table.
    run("ok = tostring(u[1] == 1 and u[2] == 2 and u.x == 'a' and u[true] == false and u.sub.k == 5"
        " and u.fallback == 7 and getmetatable(u).tag == 'meta' and u ~= t)");
    EXPECT_EQ(luatest::GlobalText(machine, "ok"), "true");
}

TEST_F(LuaValueTest, ScalarsCaptureAsTheGameKeepsThem) {
    // A full userdata is captured as a light one that holds the block's address. The global keeps
    // the block alive for the comparison, as Lua would otherwise be free to collect it.
    void* block = lua_newuserdata(L(), 8);
    lua_setglobal(L(), "full");
    // Two of these change on the way: 16777217 is 2^24 + 1, which a float rounds to 16777216, and
    // the text ends at its zero byte, leaving 'a'.
    run("big = 16777217 neg = -2.5 s = 'a\\0b' yes = true");
    std::unique_ptr<lua_BaseValue> full = capture("full");
    ASSERT_EQ(full->type(), LUA_TLIGHTUSERDATA);
    EXPECT_EQ(static_cast<const lua_LightuserdataValue&>(*full).pointer(), block);

    struct {
        const char* global;
        const char* check;
    } cases[] = {
        {"big", "back == 16777216"},
        {"neg", "back == -2.5"},
        {"s", "back == 'a'"},
        {"yes", "back == true"},
        {"nothing", "back == nil"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<lua_BaseValue> value = capture(c.global);
        // The unset global must give a nil value object. A null pointer means something else: a
        // type that cannot be captured, such as the thread below.
        ASSERT_NE(value, nullptr) << c.global;
        set_global("back", *value);
        run((std::string("ok = tostring(") + c.check + ")").c_str());
        EXPECT_EQ(luatest::GlobalText(machine, "ok"), "true") << c.global;
    }
    // The thread stays on the stack until after the capture, which has no form for it and answers
    // null.
    lua_newthread(L());
    EXPECT_EQ(lua_BaseValue::from_stack(L(), -1), nullptr);
    lua_pop(L(), 1);
}

TEST_F(LuaValueTest, SelfReachingTableEndsAsNilWithOneReport) {
    luatest::Warnings warnings;
    DAchtungRecentTexts().clear();
    // Three shapes that a plain recursive copy could not finish or would follow too far: mt
    // reaches itself through its metatable and __index, loop through an entry two levels down, and
    // deep is a long chain without a cycle.
    run("mt = {} mt.__index = mt setmetatable(mt, mt) loop = { inner = { } } loop.inner.back = loop"
        " deep = {} local d = deep for i = 1, 100 do d.next = {} d = d.next end");
    std::unique_ptr<lua_BaseValue> value = capture("loop");
    const auto& loop = static_cast<lua_TableValue&>(*value);
    const auto& inner = static_cast<lua_TableValue&>(*lua_slot_by_name(value.get(), "inner"));
    EXPECT_EQ(loop.entries().size(), 1u);
    // The cycle is cut where it closes: loop and inner are captured, and the entry that leads back
    // to loop holds nil.
    EXPECT_EQ(lua_slot_by_name(const_cast<lua_TableValue*>(&inner), "back")->type(), LUA_TNIL);
    // Counted before mt and deep are captured, so the single report belongs to loop alone.
    EXPECT_EQ(warnings.texts().size(), 1u);

    EXPECT_NE(capture("mt"), nullptr);
    std::unique_ptr<lua_BaseValue> deep = capture("deep");
    int depth = 0;
    lua_BaseValue* level = deep.get();
    // Follows the chain until a slot is empty or holds something other than a table, such as the
    // nil that ends a cut capture.
    while (level != nullptr && level->type() == LUA_TTABLE) {
        ++depth;
        level = static_cast<lua_TableValue*>(level)->slot_by_name("next").get();
    }
    // The script makes a chain of 101 tables, deep and the 100 below it. The capture keeps 64 of
    // them, with deep counted as the first.
    EXPECT_EQ(depth, 64);
}

TEST_F(LuaValueTest, CClosuresKeepTheirUpvaluesAndScriptFunctionsBecomeNil) {
    lua_pushnumber(L(), 40);
    // Pops the 40 and binds it as upvalue 1 of the new closure.
    lua_pushcclosure(L(), &lua_value_test_add, 1);
    lua_setglobal(L(), "add40");
    run("function script() end");
    std::unique_ptr<lua_BaseValue> add = capture("add40");
    ASSERT_EQ(add->type(), LUA_TFUNCTION);
    EXPECT_EQ(static_cast<const lua_CClosureValue&>(*add).upvalue_count(), 1);
    // The clone is a temporary that lives until the end of this statement, which is long enough
    // because set_global pushes it at once.
    set_global("again", *add->clone());
    run("sum = again(2)");
    EXPECT_EQ(luatest::Global(machine, "sum"), 42.0);
    // A function written in Lua is captured as a nil value, not as a null pointer, so a table that
    // holds one can still be captured.
    EXPECT_EQ(capture("script")->type(), LUA_TNIL);

    int marker = 0;
    // The null first upvalue must still take up a position when pushed, or the marker would move
    // to 1 and the function would not find it at 2.
    const lua_CClosureValue two(&lua_value_test_pointer, nullptr, &marker);
    set_global("is_marker", two);
    // Light userdata compare by address, so the script can hand over the same pointer that the
    // closure carries.
    lua_pushlightuserdata(L(), &marker);
    lua_setglobal(L(), "marker");
    run("hit = tostring(is_marker(marker))");
    EXPECT_EQ(luatest::GlobalText(machine, "hit"), "true");
}

TEST_F(LuaValueTest, SlotReadsAndTheSharedTable) {
    // Texts are read by their leading digits, so '12ab' gives 12, and one too large for an int
    // stops at 2147483647. Booleans read as 1 or 0, a table as 0.
    struct {
        const char* source;
        float expected;
    } cases[] = {{"v = '12ab'", 12.0f}, {"v = {}", 0.0f},   {"v = true", 1.0f},
                 {"v = false", 0.0f},   {"v = 2.5", 2.5f}, {"v = '99999999999'", 2147483647.0f}};
    for (const auto& c : cases) {
        run(c.source);
        lua_slot_t slot = capture("v");
        EXPECT_EQ(lua_slot_to_float(slot), c.expected) << c.source;
    }
    // A slot that holds no value at all reads as 0 too, so callers need no null check before
    // reading.
    EXPECT_EQ(lua_slot_to_float(lua_slot_t()), 0.0f);
    EXPECT_EQ(max_float(1.0f, 2.0f), 2.0f);
    // The two zeros compare equal here, so this line cannot tell which one came back; the sign
    // check on the next line does.
    EXPECT_EQ(max_float(-0.0f, 0.0f), 0.0f);
    EXPECT_TRUE(std::signbit(max_float(0.0f, -0.0f)));  // equal: the second

    // A value that is no table reaches the core's shared table.
    logic_install_core_hooks();
    ModuleCore_c* core = ModuleCore_c::Instance();
    // The hooks must be installed before this line, since the shared table is created through them
    // and then handed to the core.
    core->lua_globals.reset(CoreHooks().create_lua_globals());
    lua_NumberValue number(3.0f);
    // Each entry is written by one route and read by the other: the name through a number and then
    // through null, the index through null and then through a number. Both must therefore land in
    // the same table.
    lua_slot_set(lua_slot_by_name(&number, "shared"), "text");
    lua_slot_set(lua_slot_by_index(nullptr, 2), 5);
    lua_slot_t& again = lua_slot_by_name(nullptr, "shared");
    ASSERT_EQ(again->type(), LUA_TSTRING);
    EXPECT_STREQ(static_cast<const lua_StringValue&>(*again).c_str(), "text");
    EXPECT_EQ(lua_slot_to_float(lua_slot_by_index(&number, 2)), 5.0f);
    // The reference taken above points into the shared table, so it must not be used once the core
    // is gone.
    ModuleCore_c::Destroy();
}

TEST_F(LuaValueTest, CallWrappersCaptureTheResultOrReportTheError) {
    luatest::Warnings warnings;
    DAchtungRecentTexts().clear();
    run("function join(a, b, c) return tostring(a) .. tostring(b) .. tostring(c) end "
        "function fail() error('broken') end");
    // Kept so that the later checks can show the wrappers leave the stack level after errors as
    // well as after results.
    const int top = lua_gettop(L());
    const lua_StringValue a("a");
    const lua_NumberValue three(3.0f);
    // A null argument is passed as nil and keeps its place, so the parts join as "a", "nil" and
    // "3".
    std::unique_ptr<lua_BaseValue> result = lua_call_global(machine, "join", {&a, nullptr, &three});
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(static_cast<const lua_StringValue&>(*result).c_str(), "anil3");

    // Calling a name that was never set is a Lua error, so it takes the same route as a failing
    // function: a warning and a null result.
    EXPECT_EQ(lua_call_global(machine, "missing", {&a}), nullptr);
    EXPECT_TRUE(warnings.anyStartsWith("Error executing lua function 'missing':\n"));
    EXPECT_EQ(lua_call_global(machine, "fail", {}), nullptr);
    EXPECT_TRUE(warnings.anyStartsWith("Error executing lua function 'fail':\n"));
    EXPECT_EQ(lua_gettop(L()), top);

    // With a table: the result, or the failure's message as the answer.
    run("function total(t) return t.a + t.b end");
    lua_TableValue table;
    lua_slot_set(table.slot_by_name("a"), 2);
    lua_slot_set(table.slot_by_name("b"), 40);
    // The table arrives as the function's only argument, and 2 + 40 gives 42.
    result = lua_call_global_with_table(machine, "total", table);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(lua_slot_to_float(result), 42.0f);
    DAchtungRecentTexts().clear();
    // Here a failure comes back as a string value, not as null, so a caller cannot tell it from a
    // real text result by the pointer alone.
    result = lua_call_global_with_table(machine, "fail", table);
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->type(), LUA_TSTRING);
    // Lua puts the position in the chunk before the message, so the text is searched and not
    // compared whole.
    EXPECT_NE(std::string(static_cast<const lua_StringValue&>(*result).c_str()).find("broken"), std::string::npos);
    EXPECT_TRUE(warnings.anyStartsWith("Error executing lua function 'fail':\n"));
    result = lua_call_global_with_table(machine, "missing", table);
    ASSERT_NE(result, nullptr);  // the "attempt to call" text
    // The message has no leading digits, so a caller that reads the answer as a number gets 0 from
    // a failed call.
    EXPECT_EQ(lua_slot_to_float(result), 0.0f);
    EXPECT_EQ(lua_gettop(L()), top);
}

TEST_F(LuaValueTest, MixedKeysWalkInTypeThenValueOrderAndAreFoundAgain) {
    // Keys of every storable type, written to the script table in a
    // scrambled order: the captured walk is by type number, then by value.
    int first = 0;
    int second = 0;
    // The script cannot write a pointer itself, so both addresses are set as globals that it can
    // use as keys.
    lua_pushlightuserdata(L(), &second);
    lua_setglobal(L(), "p2");
    lua_pushlightuserdata(L(), &first);
    lua_setglobal(L(), "p1");
    run("t = {} t.b = 1 t[3] = 2 t[true] = 3 t[-2.5] = 4 t.a = 5 t[false] = 6 t[p2] = 7 t[1] = 8 t[p1] = 9"
        " t[''] = 10 t[100] = 11 t.ab = 12");
    std::unique_ptr<lua_BaseValue> value = capture("t");
    ASSERT_EQ(value->type(), LUA_TTABLE);
    auto& table = static_cast<lua_TableValue&>(*value);

    // Which of the two locals has the lower address is up to the compiler. std::less gives a total
    // order even for unrelated pointers, where the plain operator promises none.
    const bool p1_first = std::less<const void*>()(&first, &second);
    // The values stand in the order their keys should be walked: booleans are type 1, light
    // userdata 2, numbers 3 and strings 4.
    const std::vector<float> expected = {
        6, 3,                          // false, true
        p1_first ? 9.0f : 7.0f,        // light userdata by address
        p1_first ? 7.0f : 9.0f,
        4, 8, 2, 11,                   // -2.5, 1, 3, 100
        10, 5, 12, 1,                  // "", "a", "ab", "b"
    };
    std::vector<float> walked;
    for (const auto& [key, slot] : table.entries()) walked.push_back(lua_slot_to_float(slot));
    EXPECT_EQ(walked, expected);

    // Each key is found where it is, with a key made apart from the capture.
    struct {
        std::unique_ptr<lua_BaseValue> key;
        float value;
    } cases[] = {
        {std::make_unique<lua_BooleanValue>(false), 6}, {std::make_unique<lua_BooleanValue>(true), 3},
        {std::make_unique<lua_LightuserdataValue>(&first), 9}, {std::make_unique<lua_NumberValue>(-2.5f), 4},
        {std::make_unique<lua_NumberValue>(100.0f), 11}, {std::make_unique<lua_StringValue>(""), 10},
        {std::make_unique<lua_StringValue>("ab"), 12}, {std::make_unique<lua_StringValue>("b"), 1},
    };
    for (const auto& c : cases) {
        const auto it = table.entries().find(c.key.get());
        // Must hold before the entry is read, since the end iterator has none.
        ASSERT_NE(it, table.entries().end()) << c.value;
        EXPECT_EQ(lua_slot_to_float(it->second), c.value);
    }
    // find only looks: the missing key 2 gives the end and the count stays at twelve, whereas
    // asking for a slot would add an entry.
    const lua_NumberValue absent(2.0f);
    EXPECT_EQ(table.entries().find(&absent), table.entries().end());
    EXPECT_EQ(table.entries().size(), expected.size());
}

TEST_F(LuaValueTest, KeysAddedInAnyOrderStayOrderedAndSlotsAreFoundAgain) {
    // Keys added from the top down and from both ends inwards: every slot
    // asked for again is the one written, and the walk stays ascending.
    lua_TableValue table;
    // The even keys from 200 down to 2, so each new key belongs before all those already there.
    for (int i = 200; i >= 1; i -= 2) lua_slot_set(table.slot_by_index(i), i);
    // The odd keys in pairs, 1 and 199, then 3 and 197, up to 99 and 101, so they fall between the
    // even keys already stored.
    for (int i = 1, j = 199; i < j; i += 2, j -= 2) {
        lua_slot_set(table.slot_by_index(i), i);
        lua_slot_set(table.slot_by_index(j), j);
    }
    // 101 was already written in the last pair, so this must reuse its entry. That leaves 100 even
    // keys, 100 odd keys and "n", 201 in all.
    lua_slot_set(table.slot_by_index(101), 101);
    lua_slot_set(table.slot_by_name("n"), 200);
    ASSERT_EQ(table.entries().size(), 201u);
    float previous = 0.0f;
    for (const auto& [key, slot] : table.entries()) {
        if (key->type() != LUA_TNUMBER) continue;
        const float k = static_cast<const lua_NumberValue&>(*key).value();
        // Starting from 0, a strict rise shows both the order and that no number occurs twice.
        EXPECT_GT(k, previous);
        EXPECT_EQ(lua_slot_to_float(slot), k);
        previous = k;
    }
    EXPECT_EQ(previous, 200.0f);
    // The text key was added last and also sorts last, since strings come after numbers.
    EXPECT_EQ(std::prev(table.entries().end())->first->type(), LUA_TSTRING);
    // Asking again adds nothing.
    for (int i = 1; i <= 200; ++i) EXPECT_EQ(lua_slot_to_float(table.slot_by_index(i)), static_cast<float>(i));
    EXPECT_EQ(table.entries().size(), 201u);
}

TEST_F(LuaValueTest, LargeNestedTablesWithMetatablesRoundTrip) {
    // Two thousand entries of mixed keys, nested tables in the entries and
    // in the metatable: the copy pushed back holds every entry.
    run("big = {} for i = 1, 1000 do big[i] = { v = i * 0.5, [i % 7] = 'x' .. i } big['k' .. i] = i end "
        "big[true] = 'yes' "
        "setmetatable(big, { __index = function() end, tag = { deep = { 1, 2, 3 } }, [5] = 'five' })");
    std::unique_ptr<lua_BaseValue> value = capture("big");
    ASSERT_EQ(value->type(), LUA_TTABLE);
    const auto& table = static_cast<const lua_TableValue&>(*value);
    // 1000 index keys, 1000 keys such as 'k1', and the key true.
    EXPECT_EQ(table.entries().size(), 2001u);
    EXPECT_EQ(table.metatable().size(), 3u);  // the script function is kept as nil
    // Strictly less between neighbours rules out equal keys as well as wrong order. The loop forms
    // it + 1 before its first test, so it needs at least one entry.
    for (auto it = table.entries().begin(); it + 1 != table.entries().end(); ++it)
        EXPECT_TRUE(lua_value_less_s::compare(it->first.get(), (it + 1)->first.get()));

    set_global("back", *value);
    // Multiples of 0.5 up to 500 are exact as floats, so the script can compare them with ==.
    // Counting with pairs also catches entries that should not be there, which the lookups alone
    // would miss.
    run("ok = true n = 0 "
        "for i = 1, 1000 do local e = back[i] "
        "  if e.v ~= i * 0.5 or e[i % 7] ~= 'x' .. i or back['k' .. i] ~= i then ok = false end end "
        "for k in pairs(back) do n = n + 1 end "
        "local m = getmetatable(back) "
        "ok = tostring(ok and n == 2001 and back[true] == 'yes' and m.tag.deep[3] == 3 and m[5] == 'five' "
        "  and rawequal(back, big) == false)");
    EXPECT_EQ(luatest::GlobalText(machine, "ok"), "true");
}

TEST_F(LuaValueTest, KeysEqualAsFloatsKeepTheOneTheWalkMetLast) {
    // 2^24 and 2^24 + 1 are one float: one entry stays, the value Lua's own
    // walk of the table gives last (the capture reads in that walk's order).
    run("t = { [16777216] = 'low', [16777217] = 'high', [0.1] = 'a', [0.1 + 1e-12] = 'b' } "
        "last = nil for k, v in pairs(t) do if k > 1 then last = v end end");
    std::unique_ptr<lua_BaseValue> value = capture("t");
    auto& table = static_cast<lua_TableValue&>(*value);
    const lua_NumberValue big(16777216.0f);
    const auto it = table.entries().find(&big);
    ASSERT_NE(it, table.entries().end());
    ASSERT_EQ(it->second->type(), LUA_TSTRING);
    EXPECT_EQ(std::string(static_cast<const lua_StringValue&>(*it->second).c_str()),
              luatest::GlobalText(machine, "last"));
    EXPECT_EQ(table.entries().size(), 2u);
}

namespace {

// Tables whose keys come in Lua's walk in every arrangement a capture
// meets: an array part followed by keys that all sort after it, or by keys
// that sort among and before it; long texts sharing their first eight
// bytes (and bytes above 127); numbers equal as floats. The captured walk
// is the keys in type, then value order (texts by their bytes), each with
// the value Lua's own walk met last for it.
TEST_F(LuaValueTest, CapturedKeysFollowTheOrderWhateverTheWalkGivesFirst) {
    // 'sharedpr' has exactly eight bytes and 'sharedp' seven, so the texts that tie on those eight
    // bytes must be settled by what follows. Bytes 200 and 255 sort after the ASCII letters only
    // if bytes are compared as unsigned.
    const char* const scripts[] = {
        // array part, then texts only
        "t = {} for i = 1, 9 do t[i] = 'n' .. i end "
        "for _, i in ipairs({31, 4, 17, 8, 25, 1, 12}) do t['sharedprefix_' .. i] = 's' .. i end "
        "t.sharedpr = 'eight' t.sharedp = 'seven' t['sharedpr\\200x'] = 'high' t['sharedprefix'] = 'twelve'",
        // array part, then numbers before and among it, a boolean, float twins
        "t = {'a', 'b', 'c'} t[0.5] = 'half' t[-7] = 'minus' t[2.5] = 'mid' t[true] = 'yes' "
        "t[16777216] = 'low' t[16777217] = 'high' t.z = 'zed'",
        // no array part: long texts only
        "t = {} for _, w in ipairs({'abcdefgh', 'abcdefghZ', 'abcdefgh\\255', 'abcdefgg', 'abcdefghA', "
        "'abcdefghAA', 'abcdefg', 'b'}) do t[w] = w .. '!' end",
        // one entry; nothing at all
        "t = {k = 'v'}",
        "t = {}",
    };
    // A separate model of the key order, so the expected walk does not lean on the comparison
    // under test. Booleans use the number field as 0 or 1, and std::string compares its bytes as
    // unsigned.
    struct key_s {
        int type;
        float number;
        std::string text;
        bool operator<(const key_s& other) const {
            if (type != other.type) return type < other.type;
            if (type == LUA_TNUMBER) return number < other.number;
            if (type == LUA_TBOOLEAN) return number < other.number;
            return text < other.text;
        }
    };
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        run(script);
        // What Lua's walk gives, the later of two equal keys winning.
        std::map<key_s, std::string> expected;
        lua_getglobal(L(), "t");
        // A nil key starts the walk. Each lua_next then takes the key on top and pushes the next
        // key with its value, or nothing at the end.
        lua_pushnil(L());
        while (lua_next(L(), -2) != 0) {
            key_s key{lua_type(L(), -2), 0.0f, {}};
            // Narrowing to float makes 16777216 and 16777217 one map key, as they are in the
            // capture.
            if (key.type == LUA_TNUMBER) key.number = static_cast<float>(lua_tonumber(L(), -2));
            if (key.type == LUA_TBOOLEAN) key.number = lua_toboolean(L(), -2) != 0 ? 1.0f : 0.0f;
            // Only for keys that are already strings: lua_tostring changes a number in place,
            // which would confuse the next lua_next.
            if (key.type == LUA_TSTRING) key.text = lua_tostring(L(), -2);
            // Assigning overwrites an earlier equal key, which is how the later one wins.
            expected[key] = lua_tostring(L(), -1);
            // Drops the value but leaves the key, which the next step of the walk needs.
            lua_pop(L(), 1);
        }
        lua_pop(L(), 1);

        std::unique_ptr<lua_BaseValue> value = capture("t");
        ASSERT_EQ(value->type(), LUA_TTABLE);
        const auto& table = static_cast<const lua_TableValue&>(*value);
        // The sizes must match first, because want moves along with the loop and is not tested
        // against its own end.
        ASSERT_EQ(table.entries().size(), expected.size());
        auto want = expected.begin();
        for (const auto& [key, slot] : table.entries()) {
            ASSERT_EQ(key->type(), want->first.type);
            if (key->type() == LUA_TNUMBER) {
                EXPECT_EQ(static_cast<const lua_NumberValue&>(*key).value(), want->first.number);
            }
            if (key->type() == LUA_TSTRING) {
                EXPECT_EQ(static_cast<const lua_StringValue&>(*key).c_str(), want->first.text);
            }
            ASSERT_EQ(slot->type(), LUA_TSTRING);
            EXPECT_EQ(static_cast<const lua_StringValue&>(*slot).c_str(), want->second);
            ++want;
        }
        // Pushed back and captured again: the same walk.
        value->push(L());
        lua_setglobal(L(), "again");
        std::unique_ptr<lua_BaseValue> again = capture("again");
        const auto& copy = static_cast<const lua_TableValue&>(*again);
        // The loop below tests only the first iterator for its end, so equal sizes keep the second
        // one in range.
        ASSERT_EQ(copy.entries().size(), table.entries().size());
        for (auto a = table.entries().begin(), b = copy.entries().begin(); a != table.entries().end(); ++a, ++b) {
            // Neither key being less than the other is what equal means in this order.
            EXPECT_FALSE(lua_value_less_s::compare(a->first.get(), b->first.get()));
            EXPECT_FALSE(lua_value_less_s::compare(b->first.get(), a->first.get()));
        }
    }
}

}  // namespace

// Texts of every length around the held-in-place limit, some with a zero
// byte inside: a captured text is its bytes up to the first zero, keeps
// nothing past it, orders by its first eight bytes and pushes back whole.
TEST_F(LuaValueTest, TextsOfEveryShortLengthCaptureUpToTheirFirstZero) {
    for (std::size_t length = 0; length <= lua_StringValue::kShortLength + 3; ++length) {
        // A zero at the full length means no zero at all. Otherwise it falls in the middle, so
        // length 5 gives "ab", a zero and "de", of which "ab" is kept.
        for (const std::size_t zero_at : {length, length / 2}) {
            std::string bytes;
            for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
            if (zero_at < length) bytes[zero_at] = '\0';
            const std::string text = bytes.substr(0, zero_at);
            SCOPED_TRACE(::testing::Message() << "length " << length << ", zero at " << zero_at);
            // The length is passed along, since a plain C string would end at the zero before Lua
            // saw the rest.
            lua_pushlstring(L(), bytes.data(), bytes.size());
            std::unique_ptr<lua_BaseValue> value = lua_BaseValue::from_stack(L(), -1);
            lua_pop(L(), 1);
            ASSERT_EQ(value->type(), LUA_TSTRING);
            const auto& captured = static_cast<const lua_StringValue&>(*value);
            EXPECT_EQ(captured.length(), text.size());
            EXPECT_EQ(std::string(captured.c_str()), text);
            // Bytes left over from behind the zero would change this prefix and with it the sort
            // order, even though c_str() would look right.
            EXPECT_EQ(captured.order_prefix(), lua_StringValue::prefix_of(text.c_str()));
            captured.push(L());
            // Asking for the length shows whether more was pushed than the text up to the zero.
            std::size_t pushed_length = 0;
            const char* pushed = lua_tolstring(L(), -1, &pushed_length);
            EXPECT_EQ(std::string(pushed, pushed_length), text);
            lua_pop(L(), 1);
        }
    }
}
