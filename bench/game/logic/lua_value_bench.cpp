// Captured Lua values: capturing a 1,000-entry table and pushing it back,
// against copying it table to table through the Lua C API (lua_next,
// lua_rawset); and a call wrapper against bare lua_getglobal + lua_pcall.
#include "game/logic/lua_value.h"

#include "engine/qvt/lua/lua_state_machine.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

// The script leaves two globals behind: big, with 500 number keys and 500 string keys, and twice.
// ValueBenchLoad runs it in a fresh machine for each benchmark, ahead of the timed loop. The first
// pair of benchmarks then copies big, the second calls twice with 21, and each iteration leaves
// the Lua stack as it found it.
const char* const kValueBenchScript =
    "big = {} for i = 1, 500 do big[i] = i * 0.5 big['k' .. i] = 'v' .. i end "
    "function twice(a) return a * 2 end";

void ValueBenchLoad(LuaStateMachine_c& machine) {
    lua_State* state = machine.GetLuaStateMachine();
    machine.OpenStdLibs();
    luaL_loadbuffer(state, kValueBenchScript, std::strlen(kValueBenchScript), "=bench");
    lua_pcall(state, 0, 0, 0);
}

void BM_CaptureAndPushTable(benchmark::State& bench) {
    LuaStateMachine_c machine;
    ValueBenchLoad(machine);
    lua_State* state = machine.GetLuaStateMachine();
    for (auto _ : bench) {
        lua_getglobal(state, "big");
        std::unique_ptr<lua_BaseValue> value = lua_BaseValue::from_stack(state, -1);
        // The original leaves the stack before the push, so what is pushed back comes from the
        // captured value alone. That value is freed at the end of each iteration, and this is
        // timed too.
        lua_pop(state, 1);
        value->push(state);
        lua_pop(state, 1);
    }
}
BENCHMARK(BM_CaptureAndPushTable);

void BM_CopyTableThroughTheCApi(benchmark::State& bench) {
    LuaStateMachine_c machine;
    ValueBenchLoad(machine);
    lua_State* state = machine.GetLuaStateMachine();
    for (auto _ : bench) {
        lua_getglobal(state, "big");
        lua_newtable(state);
        // A nil key makes lua_next start at the first entry. With the key on top, the source table
        // is at -3 and the new one at -2.
        lua_pushnil(state);
        while (lua_next(state, -3) != 0) {
            // lua_next left key and value on top. The key is copied and moved under the value,
            // giving key, key, value; lua_rawset then takes the upper two and leaves one key for
            // the next lua_next. The new table is at -4 at that moment.
            lua_pushvalue(state, -2);
            lua_insert(state, -2);
            lua_rawset(state, -4);
        }
        // At the end lua_next has taken the last key, so only the two tables remain.
        lua_pop(state, 2);
    }
}
BENCHMARK(BM_CopyTableThroughTheCApi);

void BM_CallWrapper(benchmark::State& bench) {
    LuaStateMachine_c machine;
    ValueBenchLoad(machine);
    // Built once outside the loop, so the timing covers the call and its result but not the making
    // of the argument.
    const lua_NumberValue argument(21.0f);
    for (auto _ : bench) {
        std::unique_ptr<lua_BaseValue> result = lua_call_global(machine, "twice", {&argument});
        benchmark::DoNotOptimize(result.get());
    }
}
BENCHMARK(BM_CallWrapper);

void BM_BareGlobalCall(benchmark::State& bench) {
    LuaStateMachine_c machine;
    ValueBenchLoad(machine);
    lua_State* state = machine.GetLuaStateMachine();
    for (auto _ : bench) {
        lua_getglobal(state, "twice");
        lua_pushnumber(state, 21.0);
        lua_pcall(state, 1, 1, 0);
        benchmark::DoNotOptimize(lua_tonumber(state, -1));
        lua_pop(state, 1);
    }
}
BENCHMARK(BM_BareGlobalCall);

}  // namespace
