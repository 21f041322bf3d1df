/*
 * Checks the layers between C++ and Lua: number conversions, the LuaStack_c wrapper, and the
 * machine's calls, error reports, libraries, class tables, function dumps and allocation hooks.
 * Apart from the pure number checks, each test builds its own machine and looks at returned
 * values, globals, warnings, printed text or the height of the Lua stack. The list of warnings is
 * shared by the whole process, so a test that reads it holds a Warnings object, which empties the
 * list and collects while it lives.
 */
#include "engine/qvt/lua/lua_func_args.h"
#include "engine/qvt/lua/lua_meta_table.h"
#include "engine/qvt/lua/lua_stack.h"
#include "engine/qvt/lua/lua_state_machine.h"

#include "engine/qvt/kernel/memory/buffer.h"

#include "tests/engine/qvt/lua/lua_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace {

using luatest::Warnings;

// Rounding sends ties to the even neighbour: 2.5 gives 2 and 3.5 gives 4. In both conversions
// values outside the range stop at the nearest int32 limit and NaN gives 0, cases in which a plain
// C++ cast is undefined.
TEST(LuaNumbers, RoundedAndTruncatedConversions) {
    struct Case {
        float value;
        std::int32_t rounded;
        std::int32_t truncated;
    };
    const Case cases[] = {
        {2.5f, 2, 2},
        {3.5f, 4, 3},
        {-2.5f, -2, -2},
        {2.7f, 3, 2},
        {-2.7f, -3, -2},
        {0.5f, 0, 0},
        {-0.5f, 0, 0},
        {1.5f, 2, 1},
        // Past 2^22 the old 1.5*2^23 trick breaks; these must still be exact.
        {4194304.5f, 4194304, 4194304},
        {4194305.5f, 4194306, 4194305},
        {8388607.5f, 8388608, 8388607},
        {16777216.0f, 16777216, 16777216},
        {3.0e9f, INT32_MAX, INT32_MAX},
        {-3.0e9f, INT32_MIN, INT32_MIN},
        {-2147483648.0f, INT32_MIN, INT32_MIN},
        {INFINITY, INT32_MAX, INT32_MAX},
        {-INFINITY, INT32_MIN, INT32_MIN},
        {NAN, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LuaRoundToInt(c.value), c.rounded) << c.value;
        EXPECT_EQ(LuaTruncToInt(c.value), c.truncated) << c.value;
    }
    // Beyond the range of float the result is an infinity that keeps the sign.
    EXPECT_EQ(LuaToFloat(1e300), INFINITY);
    EXPECT_EQ(LuaToFloat(-1e300), -INFINITY);
    EXPECT_EQ(LuaToFloat(0.25), 0.25f);
}

TEST(LuaStack, PushesGoThroughFloat) {
    LuaStateMachine_c machine;
    lua_State* state = machine.GetLuaStateMachine();
    LuaStack_c stack(state);
    // 16777217 is 2^24 + 1, the first positive integer a float cannot hold, so it comes back one
    // smaller.
    stack.PushInteger(16777217);
    EXPECT_EQ(lua_tonumber(state, -1), 16777216.0);
    // 2^31 does not fit an int32; it must arrive as a positive number.
    stack.PushUnsigned(0x80000000u);
    EXPECT_EQ(lua_tonumber(state, -1), 2147483648.0);
    // The stack holds the float nearest to 0.1 widened to double, which differs from the double
    // 0.1.
    stack.PushNumber(0.1f);
    EXPECT_EQ(lua_tonumber(state, -1), static_cast<double>(0.1f));
    stack.PushString(nullptr);
    EXPECT_TRUE(lua_isnil(state, -1));
    EXPECT_EQ(stack.GetTop(), 4);
    // Four values are on the stack, so index 10 lies above the top.
    EXPECT_STREQ(stack.TypeName(10), "no value");
    // Index -2 is the 0.1f, just below the nil pushed for the null string.
    EXPECT_EQ(stack.GetNumber(-2), 0.1f);
    machine.Pop(4);
}

TEST(LuaStack, TypeTestsAndReads) {
    Warnings warnings;
    LuaStateMachine_c machine;
    lua_State* state = machine.GetLuaStateMachine();
    LuaStack_c stack(state);
    lua_pushnumber(state, 5);
    // Stricter than lua_isstring, which accepts numbers; GetString still converts the number
    // without a warning.
    EXPECT_FALSE(stack.IsString(1));
    EXPECT_TRUE(stack.IsNumber(1));
    EXPECT_STREQ(stack.GetString(1), "5");
    EXPECT_EQ(stack.GetStringLength(1), 1u);
    EXPECT_TRUE(warnings.texts().empty());

    lua_pushnil(state);
    EXPECT_FALSE(stack.GetBoolean(2));
    // contains compares whole texts, so this also checks that nothing follows "File: " when no
    // script is running.
    EXPECT_TRUE(warnings.contains("lua_isboolean( m_pLuaVM, iIndex )\nFile: "));

    // Also empties the list; otherwise the next check could be met by the warning already given
    // for slot 2.
    warnings.forgetRecent();
    lua_pushnumber(state, 0);
    // The type is wrong, which causes the warning, but the value still follows Lua's rule that the
    // number 0 is true.
    EXPECT_TRUE(stack.GetBoolean(3));
    EXPECT_TRUE(warnings.contains("lua_isboolean( m_pLuaVM, iIndex )\nFile: "));

    lua_newtable(state);
    // A failed read has a fixed result besides its warning: 0 for a number, null for a string.
    EXPECT_EQ(stack.GetNumber(4), 0.0f);
    EXPECT_TRUE(warnings.contains("lua_isnumber( m_pLuaVM, iIndex )\nFile: "));
    EXPECT_EQ(stack.GetString(4), nullptr);
    EXPECT_TRUE(warnings.contains("lua_isstring( m_pLuaVM, iIndex )\nFile: "));
    EXPECT_NE(stack.ToPointer(4), nullptr);
    EXPECT_EQ(stack.ToPointer(1), nullptr);
    lua_settop(state, 0);
}

// A C function that reads its first argument as a boolean.
int ReadBoolean(lua_State* state) {
    LuaStack_c stack(state);
    stack.PushBoolean(stack.GetBoolean(1));
    return 1;
}

TEST(LuaStack, TypeWarningNamesTheScriptLine) {
    Warnings warnings;
    LuaStateMachine_c machine;
    machine.RegisterFunction(&ReadBoolean, "read_boolean");
    luatest::Run(machine, "local a = 1\n\nread_boolean(7)\n", "@scripts/quest.lua");
    EXPECT_TRUE(warnings.contains("lua_isboolean( m_pLuaVM, iIndex )\nFile: scripts/quest.lua, line: 3"));
}

TEST(LuaStateMachine, MissingFunctionIsNoError) {
    Warnings warnings;
    LuaStateMachine_c machine;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(machine.ExecuteFunc("nowhere", nullptr));
    lua_State* state = machine.GetLuaStateMachine();
    lua_pushnumber(state, 3);
    lua_setglobal(state, "number");
    // A global that is not a function is treated like a missing one: the answer is false, with no
    // attempt to call it and no report.
    EXPECT_FALSE(machine.ExecuteFunc("number", nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(warnings.texts().empty());
    EXPECT_EQ(lua_gettop(state), 0);
}

TEST(LuaStateMachine, AStrictGlobalsTableNeverRaisesOutsideACall) {
    LuaStateMachine_c machine;
    machine.OpenStdLibs();
    // What "strict" modules do: unknown globals raise when read or written.
    luatest::Run(machine, "setmetatable(_G, { __index = function(t, k) error('undeclared ' .. k) end,"
                          " __newindex = function(t, k, v) error('assign to undeclared ' .. k) end })");
    testing::internal::CaptureStdout();
    // This lookup starts outside any protected call, where standard Lua answers an error by
    // calling its panic function and then ending the process. It must therefore not set off the
    // raising __index.
    EXPECT_FALSE(machine.ExecuteFunc("nowhere", nullptr));
    LuaStack_c stack(machine.GetLuaStateMachine());
    EXPECT_FALSE(stack.GetGlobalFunction("nowhere"));
    // The name is new, so an ordinary assignment would go through __newindex and raise.
    machine.SetGlobalInteger("declared", 3);
    machine.CreateClassTable("Klass");
    EXPECT_FALSE(machine.SetParentTable("Missing", nullptr));
    {
        // Creating the table and clearing it at the end of this block both have to get past the
        // strict globals.
        LuaMetaTable_c table("counters", &machine);
        EXPECT_TRUE(table.Set("a", 1));
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // An ordinary read is fine now: the key exists, so Lua does not consult __index.
    EXPECT_EQ(luatest::Global(machine, "declared"), 3.0);
    EXPECT_EQ(lua_gettop(machine.GetLuaStateMachine()), 0);
}

// The smallest argument type: Push puts exactly one value on the stack.
class NumberArgument final : public LuaFuncArgs_c::Argument_c {
public:
    explicit NumberArgument(float value) : value_(value) {}
    void Push(const LuaStack_c& stack) const override { stack.PushNumber(value_); }

private:
    float value_;
};

TEST(LuaStateMachine, ExecuteFuncPushesTheListInOrder) {
    LuaStateMachine_c machine;
    machine.OpenStdLibs();
    luatest::Run(machine, "function keep(...) got = table.concat({...}, ',') end");
    LuaFuncArgs_c arguments;
    for (int i = 1; i <= LuaFuncArgs_c::kMaxArguments; ++i) EXPECT_TRUE(arguments.Add(std::make_unique<NumberArgument>(float(i))));
    // The list is full at 8, as the result below shows; the ninth argument is refused and never
    // reaches the function.
    EXPECT_FALSE(arguments.Add(std::make_unique<NumberArgument>(9.0f)));
    EXPECT_TRUE(machine.ExecuteFunc("keep", &arguments));
    EXPECT_EQ(luatest::GlobalText(machine, "got"), "1,2,3,4,5,6,7,8");
    // After Clear the same list can be passed again, here for a call without arguments.
    arguments.Clear();
    EXPECT_EQ(arguments.GetCount(), 0);
    EXPECT_TRUE(machine.ExecuteFunc("keep", &arguments));
    EXPECT_EQ(luatest::GlobalText(machine, "got"), "");
}

TEST(LuaStateMachine, ErrorReportsOfEachCallPath) {
    Warnings warnings;
    LuaStateMachine_c machine;
    machine.OpenStdLibs();
    // The last function passes level 0 to error, so no position is added and its message is
    // exactly 300 characters long. The second raises a table, which has no text to report.
    luatest::Run(machine,
                 "function fails() error('x') end\n"
                 "function fails_table() error({}) end\n"
                 "function fails_long() error(string.rep('y', 300), 0) end\n",
                 "@fail.lua");
    lua_State* state = machine.GetLuaStateMachine();
    lua_pushnumber(state, 42);  // something below the call that must stay

    struct Case {
        const char* function;
        bool execute;  // ExecuteFunc rather than Call
        // Expected from GetLastError and, after "LuaError: ", in the printed text and in a second
        // warning.
        std::string stored;
        std::string warning;
    };
    // The stored message is cut at 255 characters, while the warning carries all 300.
    const std::string long_text(255, 'y');
    const Case cases[] = {
        {"fails", false, "fail.lua:1: x", "Error executing lua function:\nfail.lua:1: x"},
        {"fails_table", false, "(error with no message)", "Error executing lua function:\n(error with no message)"},
        {"fails_long", false, long_text, "Error executing lua function:\n" + std::string(300, 'y')},
        {"fails", true, "fail.lua:1: x", "Error executing lua function 'fails':\nfail.lua:1: x"},
    };
    for (const Case& c : cases) {
        // The first and last cases give the same LuaError text. With the old list still in place,
        // the last one could pass on a warning from the first.
        warnings.forgetRecent();
        testing::internal::CaptureStdout();
        bool ok = true;
        if (c.execute) {
            ok = machine.ExecuteFunc(c.function, nullptr);
        } else {
            LuaStack_c stack(state);
            ASSERT_TRUE(stack.GetGlobalFunction(c.function));
            // Calls the function that GetGlobalFunction left on the stack, with 0 arguments and 1
            // result wanted.
            ok = machine.Call(0, 1);
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(ok) << c.function;
        EXPECT_EQ(machine.GetLastError(), c.stored) << c.function;
        EXPECT_EQ(out, "Lua: runtime error\nLuaError: " + c.stored + "\n") << c.function;
        EXPECT_TRUE(warnings.contains(c.warning)) << c.function;
        EXPECT_TRUE(warnings.contains("LuaError: " + c.stored)) << c.function;
        // Only the 42 is left: a failed call leaves neither a result nor the error message behind,
        // on either path.
        ASSERT_EQ(lua_gettop(state), 1) << c.function;
        EXPECT_EQ(lua_tonumber(state, 1), 42);
    }
}

TEST(LuaStateMachine, RunChunkAndLoadBufferFailures) {
    Warnings warnings;
    LuaStateMachine_c machine;
    machine.OpenStdLibs();
    StringBuffer_c bad("x = = 1");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(machine.LoadBuffer(bad, "@bad.lua"));
    // Octal 033 is byte 27, the start of a precompiled chunk.
    StringBuffer_c binary("\033Lua rest");
    EXPECT_FALSE(machine.LoadBuffer(binary, "@bin.lua"));
    // This refusal keeps the @ of the chunk name; messages made by Lua itself, as for top.lua
    // below, drop it.
    EXPECT_STREQ(machine.GetLastError(), "@bin.lua: binary chunks are refused");
    StringBuffer_c raising("error('top')");
    // The loaded chunk waits on the stack until RunChunk takes it from there.
    ASSERT_TRUE(machine.LoadBuffer(raising, "@top.lua"));
    EXPECT_FALSE(machine.RunChunk());
    const std::string out = testing::internal::GetCapturedStdout();
    // RunChunk prints no status line of its own.
    EXPECT_EQ(out.find("Lua: runtime error"), std::string::npos);
    EXPECT_NE(out.find("LuaError: bad.lua:1:"), std::string::npos);
    EXPECT_STREQ(machine.GetLastError(), "top.lua:1: top");
    EXPECT_TRUE(warnings.contains("Error executing lua function:\ntop.lua:1: top"));
    EXPECT_EQ(lua_gettop(machine.GetLuaStateMachine()), 0);
}

// Counts destructor runs, to show whether objects local to a C function are destroyed when an
// error leaves it.
struct Watched {
    static int destroyed;
    ~Watched() { ++destroyed; }
};
int Watched::destroyed = 0;

// In a Lua built as C, luaL_error leaves by longjmp and would skip the destructor of watched; the
// count in the test shows that it runs here.
int RaisesLuaError(lua_State* state) {
    Watched watched;
    return luaL_error(state, "lua says no");
}

// The exception has to become a Lua error, so that pcall in the script receives its what() text as
// the message.
int ThrowsCpp(lua_State*) {
    Watched watched;
    throw std::runtime_error("boom");
}

TEST(LuaStateMachine, GuardedFunctionsUnwindAndReport) {
    LuaStateMachine_c machine;
    machine.OpenStdLibs();
    machine.RegisterFunction(&RaisesLuaError, "raises");
    machine.RegisterFunction(&ThrowsCpp, "throws");
    Watched::destroyed = 0;
    luatest::Run(machine,
                 "ok1, e1 = pcall(raises)\n"
                 "ok2, e2 = pcall(throws)\n");
    EXPECT_EQ(Watched::destroyed, 2);
    // No position stands before the text: the caller of raises is pcall, a C function, so
    // luaL_error finds no source line to name.
    EXPECT_EQ(luatest::GlobalText(machine, "e1"), "lua says no");
    EXPECT_EQ(luatest::GlobalText(machine, "e2"), "boom");
}

TEST(LuaStateMachine, OpenLibReportsNameConflicts) {
    Warnings warnings;
    LuaStateMachine_c machine;
    machine.OpenBaseLib();
    const luaL_Reg functions[] = {{"read", &ReadBoolean}, {nullptr, nullptr}};
    luatest::Run(machine, "Game = 5 Obj = { keep = 1 }");
    // Game already holds a number, which cannot take functions, so OpenLib refuses and warns.
    EXPECT_FALSE(machine.OpenLib("Game", functions));
    EXPECT_TRUE(warnings.contains("name conflict for module 'Game'"));
    // Obj is already a table: the functions are added and its own entry keep survives. Bonus does
    // not exist yet and is created.
    EXPECT_TRUE(machine.OpenLib("Obj", functions));
    EXPECT_TRUE(machine.OpenLib("Bonus", functions));
    luatest::Run(machine, "a = Obj.keep b = tostring(Obj.read(true)) c = tostring(Bonus.read(false))");
    EXPECT_EQ(luatest::Global(machine, "a"), 1.0);
    EXPECT_EQ(luatest::GlobalText(machine, "b"), "true");
    EXPECT_EQ(luatest::GlobalText(machine, "c"), "false");
    EXPECT_EQ(lua_gettop(machine.GetLuaStateMachine()), 0);
}

TEST(LuaStateMachine, ClassTablesAndParents) {
    LuaStateMachine_c machine;
    machine.CreateClassTable("Base");
    machine.CreateClassTable("Derived");
    luatest::Run(machine, "Base.value = 7");
    EXPECT_TRUE(machine.SetParentTable("Derived", "Base"));
    luatest::Run(machine, "v = Derived.value Derived.other = 3 w = Base.other");
    EXPECT_EQ(luatest::Global(machine, "v"), 7.0);
    // Writes reach the parent as well: other was assigned through Derived, yet it is found in
    // Base.
    EXPECT_EQ(luatest::Global(machine, "w"), 3.0);
    EXPECT_FALSE(machine.SetParentTable("Missing", "Base"));
    EXPECT_FALSE(machine.SetParentTable("Derived", "Missing"));
    // A null parent cuts the link. value was only ever stored in Base, so Derived no longer finds
    // it.
    EXPECT_TRUE(machine.SetParentTable("Derived", nullptr));
    luatest::Run(machine, "v = Derived.value");
    EXPECT_TRUE(std::isnan(luatest::Global(machine, "v")));
    EXPECT_EQ(lua_gettop(machine.GetLuaStateMachine()), 0);
}

TEST(LuaStateMachine, DumpFunctionRefusesUpvaluesAndCFunctions) {
    LuaStateMachine_c machine;
    luatest::Run(machine, "function plain(a) return a * 2 end\n"
                          "local k = 3 function closed(a) return a * k end\n");
    lua_State* state = machine.GetLuaStateMachine();
    lua_getglobal(state, "plain");
    // Dumps the function on top of the stack and leaves it there, hence the pop after each call.
    // The bytes go back in through luaL_loadbuffer, since the machine's own LoadBuffer refuses
    // binary chunks.
    std::unique_ptr<ArrayBuffer_c> dumped = machine.DumpFunction();
    ASSERT_NE(dumped, nullptr);
    lua_pop(state, 1);
    // The bytes load back into a working function.
    ASSERT_EQ(luaL_loadbuffer(state, reinterpret_cast<const char*>(dumped->GetData()), dumped->GetSize(), "=dump"), 0);
    lua_pushnumber(state, 21);
    ASSERT_EQ(lua_pcall(state, 1, 1, 0), 0);
    EXPECT_EQ(lua_tonumber(state, -1), 42.0);
    lua_pop(state, 1);

    // closed uses the local k. Dumped bytecode does not carry the values of upvalues, so a
    // reloaded copy would have lost the 3; the answer is null instead.
    lua_getglobal(state, "closed");
    EXPECT_EQ(machine.DumpFunction(), nullptr);
    lua_pop(state, 1);
    // A C function has no bytecode to dump.
    machine.RegisterFunction(&ReadBoolean, "cfun");
    lua_getglobal(state, "cfun");
    EXPECT_EQ(machine.DumpFunction(), nullptr);
    lua_pop(state, 1);
    EXPECT_EQ(lua_gettop(state), 0);
}

// Both counters count calls, not bytes or live blocks: resizing an existing block adds to
// g_allocated too.
std::size_t g_allocated = 0;
std::size_t g_freed = 0;
void* CountingRealloc(void* block, std::size_t size) {
    ++g_allocated;
    return std::realloc(block, size);
}
void CountingFree(void* block) {
    ++g_freed;
    std::free(block);
}

TEST(LuaStateMachine, AllocationGoesThroughTheHooks) {
    g_allocated = g_freed = 0;
    // The hooks go in before the machine is built and come out after it is destroyed. Changing
    // them in between would hand blocks from one allocator to the other.
    LuaSetAllocationHooks(&CountingRealloc, &CountingFree);
    {
        LuaStateMachine_c machine;
        machine.OpenBaseLib();
        EXPECT_EQ(LuaStateMachine_c::FromState(machine.GetLuaStateMachine()), &machine);
        luatest::Run(machine, "t = {} for i = 1, 100 do t[i] = tostring(i) end");
    }
    LuaSetAllocationHooks(nullptr, nullptr);
    // The loop stores 100 different strings, and Lua allocates string objects one by one; with the
    // machine's own blocks on top, the count passes 100. Closing the state frees them again.
    EXPECT_GT(g_allocated, 100u);
    EXPECT_GT(g_freed, 100u);
}

}  // namespace
