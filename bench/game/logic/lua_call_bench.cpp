// A game call into Lua (look-up by name, a Logic record pushed and popped
// around a protected call) against the bare library calls, and argument
// reads through LuaStack_c against lua_tonumber.
#include "game/logic/lua_funcset.h"

#include "engine/qvt/lua/lua_stack.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

// Two pairs of benchmarks: one calls hook through lua_funcset_c and through plain lua_pcall, the
// other sums eight stack slots through LuaStack_c and through lua_tonumber. Each benchmark has a
// Lua state of its own, prepared before its timed loop. Load runs this script in the states that
// need hook.
const char* const kScript = "function hook(a) return a + 1 end";

void Load(lua_State* state) {
    luaL_loadbuffer(state, kScript, std::strlen(kScript), "=bench");
    lua_pcall(state, 0, 0, 0);
}

void BM_GameCallWithLogicContext(benchmark::State& bench) {
    lua_funcset_c set;
    set.OpenStdLibs();
    Load(set.GetLuaStateMachine());
    // No unit lives at this address, so nothing called in the loop may read through it. hook uses
    // only its number argument.
    auto* unit = reinterpret_cast<logic_unit_c*>(0x10);
    for (auto _ : bench) {
        set.push_logic_context(unit);
        // The scope sits inside the loop body so that it ends once for each push, also when hook
        // is not found or the call fails.
        lua_context_scope_c scope(set, lua_context_e::LOGIC);
        LuaStack_c stack(set.GetLuaStateMachine());
        if (stack.GetGlobalFunction("hook")) {
            stack.PushInteger(1);
            if (set.Call(1, 1)) {
                benchmark::DoNotOptimize(stack.GetNumber(-1));
                // The call was asked for one result; without this pop the stack would grow by one
                // slot per iteration.
                set.Pop(1);
            }
        }
    }
}
BENCHMARK(BM_GameCallWithLogicContext);

void BM_RawLuaCall(benchmark::State& bench) {
    lua_State* state = luaL_newstate();
    luaL_openlibs(state);
    Load(state);
    for (auto _ : bench) {
        lua_getglobal(state, "hook");
        lua_pushnumber(state, 1);
        if (lua_pcall(state, 1, 1, 0) == 0) {
            benchmark::DoNotOptimize(lua_tonumber(state, -1));
            lua_pop(state, 1);
        }
    }
    lua_close(state);
}
BENCHMARK(BM_RawLuaCall);

void BM_LuaStackReads(benchmark::State& bench) {
    LuaStateMachine_c machine;
    lua_State* state = machine.GetLuaStateMachine();
    // Puts 0, 1.5, 3 up to 10.5 in slots 1 to 8, so each pass of the loop sums to 42. Reading
    // leaves the slots in place, so they are pushed only once.
    for (int i = 0; i < 8; ++i) lua_pushnumber(state, i * 1.5);
    LuaStack_c stack(state);
    for (auto _ : bench) {
        float sum = 0;
        for (int i = 1; i <= 8; ++i) sum += stack.GetNumber(i);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_LuaStackReads);

void BM_RawToNumber(benchmark::State& bench) {
    lua_State* state = luaL_newstate();
    // The same eight values as in BM_LuaStackReads; they fit in the free slots Lua guarantees a
    // new state, so no stack check is needed.
    for (int i = 0; i < 8; ++i) lua_pushnumber(state, i * 1.5);
    for (auto _ : bench) {
        float sum = 0;
        for (int i = 1; i <= 8; ++i) sum += static_cast<float>(lua_tonumber(state, i));
        benchmark::DoNotOptimize(sum);
    }
    lua_close(state);
}
BENCHMARK(BM_RawToNumber);

}  // namespace
