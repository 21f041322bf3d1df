// One "Obj" call from Lua ("name" of the record on top of the set's stack)
// against a registered C function answering a constant: the guard and the
// record read should cost little beside the call itself.
#include "game/army/item_builder.h"
#include "game/army/item_use.h"
#include "game/army/obj_lua_set.h"

#include "engine/qvt/kernel/memory/buffer.h"
#include "game/core/module_core.h"
#include "game/logic/lua_funcset.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <lua.h>
}

namespace {

int obj_bench_constant(lua_State* state) {
    lua_pushnumber(state, 3);
    return 1;
}

void obj_bench_run(benchmark::State& state, const char* call) {
    ModuleCore_c::Instance();
    army_install_obj_set();
    {
        lua_funcset_c lua;
        lua.init();
        lua_State* l = lua.GetLuaStateMachine();
        lua_newtable(l);
        lua_pushcfunction(l, &obj_bench_constant);
        lua_setfield(l, -2, "get");
        lua_setglobal(l, "Const");
        const std::string loop = std::string("function bench_loop() local s for i = 1, 1000 do s = ") + call + " end return s end";
        lua.run_buffer(StringBuffer_c(loop.c_str()), "bench_define");
        const item_builder_c item("long_sword", nullptr);
        item_use_ctx_s use(nullptr, &item, 1, true);
        lua.push_context_ptr(lua_context_e::OBJ, &use);
        for (auto _ : state) {
            lua_getglobal(l, "bench_loop");
            if (lua_pcall(l, 0, 1, 0) != 0) state.SkipWithError(lua_tostring(l, -1));
            lua_pop(l, 1);
        }
        lua.pop_context(lua_context_e::OBJ);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    ModuleCore_c::Destroy();
}

void BM_ObjNameFromLua(benchmark::State& state) { obj_bench_run(state, "Obj.name()"); }
BENCHMARK(BM_ObjNameFromLua);

void BM_ConstantCFunctionFromLua(benchmark::State& state) { obj_bench_run(state, "Const.get()"); }
BENCHMARK(BM_ConstantCFunctionFromLua);

}  // namespace
