// Game.Random(6) called from Lua against a Lua function answering a
// constant: the cost of a draw through the set should stay near a plain
// Lua call.
#include "game/atoms/game_set_random.h"

#include "engine/qvt/kernel/memory/buffer.h"
#include "game/core/module_core.h"
#include "game/logic/lua_funcset.h"

#include <benchmark/benchmark.h>


namespace {

void game_random_bench_run(benchmark::State& state, const char* loop) {
    ModuleCore_c::Instance();
    game_set_random_install();
    lua_funcset_c lua;
    lua.init();
    lua.run_buffer(StringBuffer_c("function constant() return 3 end"), "bench_define");
    const StringBuffer_c body(loop);
    for (auto _ : state) lua.run_buffer(body, "bench_loop");
    state.SetItemsProcessed(state.iterations() * 1000);
    ModuleCore_c::Destroy();
}

void BM_GameRandomFromLua(benchmark::State& state) {
    game_random_bench_run(state, "local s = 0 for i = 1, 1000 do s = s + Game.Random(6) end");
}
BENCHMARK(BM_GameRandomFromLua);

void BM_LuaConstantFunction(benchmark::State& state) {
    game_random_bench_run(state, "local s = 0 for i = 1, 1000 do s = s + constant(6) end");
}
BENCHMARK(BM_LuaConstantFunction);

}  // namespace
