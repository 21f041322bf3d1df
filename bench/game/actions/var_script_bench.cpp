// EXECUTE_SCRIPT of a function that reads Action.msg() and answers false,
// against calling the same function straight through the Lua state; ten
// MODIFY_VAR "add/1" against the ten variable writes they come down to.
#include "game/actions/actions_install.h"
#include "game/actions/var_script_actions.h"

#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/msg_inpool.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Compares two scripted actions with the plain calls underneath them. The session supplies a Lua
// state and a unit registry to the global core, and the fixture fills them with one script
// function and one unit holding ten integer variables. Each benchmark builds its own fixture, so
// variable values do not carry over from one to the next. The fixture's destructor destroys the
// core, so nothing taken from the session may be used after that.
class bench_session_c final : public session_port_c {
public:
    lua_funcset_c* lua_state() override { return &lua; }
    lu_storage_c* units() override { return &registry; }
    lua_funcset_c lua;
    lu_storage_c registry;
};

// The parameter is declared but not read; the text comes from Action.msg(). Both script benchmarks
// use the global name reads_msg, so a rename has to reach them too.
constexpr const char* kScript = "function reads_msg(text) local m = Action.msg() return false end";

// The core with a session whose Lua state has the game's sets and the
// function, and one unit.
struct bench_game_s {
    // Neither pointer owns its object: the session is moved into the core, and the unit into the
    // session's registry.
    bench_session_c* session = nullptr;
    logic_unit_c* unit = nullptr;
    bench_game_s() {
        ModuleCore_c* core = ModuleCore_c::Instance();
        auto made = std::make_unique<bench_session_c>();
        // Taken before the move below, which leaves made empty.
        session = made.get();
        core->session = std::move(made);
        actions_install();
        session->lua.init();
        lua_State* state = session->lua.GetLuaStateMachine();
        // Loading only compiles the chunk; running it defines the global function. Whichever step
        // fails leaves one error message on the stack, and the pop removes it.
        if (luaL_loadbuffer(state, kScript, std::strlen(kScript), "=bench") != 0 || lua_pcall(state, 0, 0, 0) != 0)
            lua_pop(state, 1);
        unit = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "u"));
        for (int i = 0; i < 10; ++i) {
            const std::string name = "v" + std::to_string(i);
            unit->vars().put(std::make_unique<logic_var_c>(servlib::storage_name_t(name.c_str()), 0u),
                             servlib::storage_name_t(name.c_str()));
            // Gives each variable, v0 to v9, an integer value before any timing starts.
            unit->vars().find(name.c_str())->set_int(unit, 0);
        }
    }
    ~bench_game_s() { ModuleCore_c::Destroy(); }
};

void BM_ExecuteScriptReadingTheMessage(benchmark::State& state) {
    bench_game_s game;
    logic_action_execute_script_c action;
    action.fname = "reads_msg";
    // One message serves all passes and is given up through release() after the loop, not by
    // delete.
    msg_inpool_c* message = new msg_inpool_c(MSG_CLICK_INFO, MSG_TO_TARGET);
    for (auto _ : state) {
        // Fresh parameters in each pass keep a stop flag set by one execution from reaching the
        // next.
        la_execute_params_s params;
        params.message = message;
        params.self = game.unit;
        action.execute(params);
        benchmark::DoNotOptimize(params.stop);
    }
    message->release();
}
BENCHMARK(BM_ExecuteScriptReadingTheMessage);

// The baseline: the same function called by name, its answer read.
void BM_LuaCallOfTheFunction(benchmark::State& state) {
    bench_game_s game;
    lua_State* lua = game.session->lua.GetLuaStateMachine();
    for (auto _ : state) {
        lua_getglobal(lua, "reads_msg");
        lua_pushstring(lua, "");
        // The call consumes the function and its argument and leaves one value, the answer or an
        // error message, so the single pop below balances the stack either way.
        if (lua_pcall(lua, 1, 1, 0) == 0) benchmark::DoNotOptimize(lua_toboolean(lua, -1));
        lua_pop(lua, 1);
    }
}
BENCHMARK(BM_LuaCallOfTheFunction);

void BM_TenModifyVarAddOne(benchmark::State& state) {
    bench_game_s game;
    // Builds the action's stored form by hand: MODIFY_VAR holds the folder mods, which holds v0 to
    // v9, each with the text "add/1".
    servlib::storage_folder_c stored("MODIFY_VAR");
    auto* list = new servlib::storage_folder_c("mods");
    for (int i = 0; i < 10; ++i)
        list->add(new servlib::storage_str_c(("v" + std::to_string(i)).c_str(), servlib::str_c("add/1")));
    stored.add(list);
    logic_action_modify_variable_c loaded;
    // Loading happens once, outside the loop, so only execute is timed.
    loaded.load(stored);
    for (auto _ : state) {
        la_execute_params_s params;
        params.self = game.unit;
        loaded.execute(params);
    }
}
BENCHMARK(BM_TenModifyVarAddOne);

// The baseline: the ten integer writes.
void BM_TenSetInt(benchmark::State& state) {
    bench_game_s game;
    logic_var_c* vars[10];
    // Looks the variables up ahead of the loop, which leaves name searches out of the baseline.
    for (int i = 0; i < 10; ++i) vars[i] = game.unit->vars().find(("v" + std::to_string(i)).c_str());
    std::int32_t n = 0;
    for (auto _ : state) {
        // Each pass writes a new number, 1, then 2 and so on, so no write repeats the value
        // already stored.
        ++n;
        for (logic_var_c* v : vars) v->set_int(game.unit, n);
    }
}
BENCHMARK(BM_TenSetInt);

}  // namespace
