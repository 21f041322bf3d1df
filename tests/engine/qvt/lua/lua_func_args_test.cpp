/*
 * Runs Lua functions from C++ and checks what crosses in each direction: typed pointers passed as
 * arguments and read back inside a C function, a strict boolean result, and the four results of a
 * damage formula. A test owns its machine, defines the functions through luatest::Run and reads
 * the outcome from globals or from the output argument. The boolean and damage tests also check
 * that the Lua stack ends empty, even after failed calls.
 */
#include "engine/qvt/lua/lua_func_args.h"
#include "engine/qvt/lua/lua_stack.h"
#include "tests/engine/qvt/lua/lua_fixture.h"

#include <gtest/gtest.h>

class client_arena_actor_c;

namespace {

struct FuncArgsCell {
    int x;
};

// Gives Lua two results: whether argument 1 could be read as a FuncArgsCell*, then the cell's x,
// or -1 when there is no cell to read from.
int func_args_test_read_cell(lua_State* state) {
    FuncArgsCell* cell = nullptr;
    const bool ok = LuaFuncArgs_c::ArgumentTyped_t<FuncArgsCell*>::FromStack(LuaStack_c(state), 1, cell);
    lua_pushboolean(state, ok);
    lua_pushnumber(state, ok && cell != nullptr ? cell->x : -1);
    return 2;
}

}  // namespace

TEST(LuaFuncArgsTest, TypedValuesComeBackOnlyAsTheirOwnType) {
    LuaStateMachine_c machine;
    ASSERT_TRUE(machine.OpenStdLibs());
    lua_State* state = machine.GetLuaStateMachine();
    FuncArgsCell cell{7};
    LuaFuncArgs_c arguments;
    arguments.Add(std::make_unique<LuaFuncArgs_c::ArgumentTyped_t<FuncArgsCell*>>(&cell));
    // A typed argument of another pointer type; read must refuse it where a cell is wanted, just
    // as it refuses the plain number 5.
    arguments.Add(std::make_unique<LuaFuncArgs_c::ArgumentTyped_t<int*>>(nullptr));
    lua_register(state, "read", &func_args_test_read_cell);
    luatest::Run(machine, "function check(c, other) ok1, x = read(c) ok1 = tostring(ok1) ok2 = tostring(read(other))"
                          " ok3 = tostring(read(5)) end");
    EXPECT_TRUE(machine.ExecuteFunc("check", &arguments));
    EXPECT_EQ(luatest::GlobalText(machine, "ok1"), "true");
    EXPECT_EQ(luatest::Global(machine, "x"), 7.0);
    EXPECT_EQ(luatest::GlobalText(machine, "ok2"), "false");
    EXPECT_EQ(luatest::GlobalText(machine, "ok3"), "false");
}

TEST(LuaFuncArgsTest, CallGetBooleanTakesOnlyABoolean) {
    LuaStateMachine_c machine;
    ASSERT_TRUE(machine.OpenStdLibs());
    luatest::Run(machine, "function yes() return true end function no() return false end "
                          "function num() return 1 end function bad() error('x') end");
    struct {
        const char* name;
        bool answer;
        bool value;
    } cases[] = {{"yes", true, true}, {"no", true, false}, {"num", false, false},
                 {"bad", false, false}, {"missing", false, false}};
    for (const auto& c : cases) {
        bool value = false;
        // num returns 1, which Lua itself counts as true, yet the call answers false and leaves
        // value alone, as it does for a raised error and for a missing global.
        EXPECT_EQ(machine.CallGetBoolean(value, c.name), c.answer) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
        EXPECT_EQ(lua_gettop(machine.GetLuaStateMachine()), 0) << c.name;
    }
}

TEST(LuaFuncArgsTest, CalcDamageNeedsTwoNumbersAndTwoStrings) {
    LuaStateMachine_c machine;
    ASSERT_TRUE(machine.OpenStdLibs());
    luatest::Run(machine,
                 "function calc(a, t, health, mode, cf, cc, flag)"
                 "  return health * cf + mode, cc, tostring(flag), type(a) .. type(t) end "
                 "function short() return 1, 2, 'x' end");
    // A made-up address that must not be dereferenced; the script only asks for its type.
    auto* attacker = reinterpret_cast<client_arena_actor_c*>(std::uintptr_t{0x1000});
    LuaCalcDamage_t result;
    ASSERT_TRUE(machine.CallCalcDamage(result, "calc", attacker, nullptr, 10.0f, 3, 1.5f, 0.25f, true));
    // health * cf + mode is 10 * 1.5 + 3 = 18, exact in float, so an exact comparison holds.
    EXPECT_EQ(result.damage, 18.0f);
    EXPECT_EQ(result.rage, 0.25f);
    EXPECT_EQ(result.animation, "true");
    // The null second pointer also arrives as userdata, not as nil.
    EXPECT_EQ(result.death_animation, "userdatauserdata");
    // short returns 1, 2 and 'x' but no fourth value, so the call fails.
    EXPECT_FALSE(machine.CallCalcDamage(result, "short", attacker, attacker, 1.0f, 0, 1.0f, 0.0f, false));
    EXPECT_FALSE(machine.CallCalcDamage(result, "missing", attacker, attacker, 1.0f, 0, 1.0f, 0.0f, false));
    EXPECT_EQ(lua_gettop(machine.GetLuaStateMachine()), 0);
}
