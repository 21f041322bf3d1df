// A script calling Logic.cur_lu_name (guard, record, unit name) against an
// empty C function registered the same way, 1,000 calls per iteration.
#include "game/logic/logic_lua_set.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/logic/lua_funcset.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

// Both benchmarks go through logic_set_bench_run and differ only in which of these two Lua
// functions it calls. It builds a registry with one unit and a Lua function set, runs this script
// to define the functions, then makes the unit the current Logic context. The counting loop is on
// the Lua side, so the one protected call per iteration is spread over 1,000 C calls.
const char* const kLogicSetBenchScript =
    "function call_name(n) for i = 1, n do Logic.cur_lu_name() end end\n"
    "function call_empty(n) for i = 1, n do Empty.nothing() end end\n";

int logic_set_bench_nothing(lua_State*) { return 0; }
// The pair of nulls ends the list, as the Lua library expects.
const luaL_Reg kLogicSetBenchEmpty[] = {{"nothing", &logic_set_bench_nothing}, {nullptr, nullptr}};

void logic_set_bench_run(benchmark::State& bench, const char* function) {
    install_logic_lua_set();
    lu_storage_c registry;
    logic_unit_c* unit = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "bench_unit"));
    lua_funcset_c set;
    set.init();
    set.OpenLib("Empty", kLogicSetBenchEmpty);
    lua_State* state = set.GetLuaStateMachine();
    luaL_loadbuffer(state, kLogicSetBenchScript, std::strlen(kLogicSetBenchScript), "=bench");
    lua_pcall(state, 0, 0, 0);
    set.push_logic_context(unit);
    // Declared after the set, so the scope ends before the set is destroyed.
    lua_context_scope_c scope(set, lua_context_e::LOGIC);
    for (auto _ : bench) {
        lua_getglobal(state, function);
        lua_pushnumber(state, 1000);
        // A failed call leaves its error message on the stack; popping it keeps the stack level
        // between iterations.
        if (lua_pcall(state, 1, 0, 0) != 0) lua_pop(state, 1);
    }
    bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations() * 1000));
    // The installed set is held by the class, not by this object, so it is taken out again for
    // whatever runs next.
    lua_funcset_c::install_set(lua_set_e::LOGIC, nullptr);
}

void BM_LogicCurLuName(benchmark::State& bench) { logic_set_bench_run(bench, "call_name"); }
BENCHMARK(BM_LogicCurLuName);

void BM_EmptyCFunction(benchmark::State& bench) { logic_set_bench_run(bench, "call_empty"); }
BENCHMARK(BM_EmptyCFunction);

}  // namespace
