// The game UI's script call of an echo function (handler look-up, the four
// contexts, the call, the string answer) against lua_getglobal + lua_pcall
// of the same function on the same state; and 1,000 "var" tags resolved by
// the forms' built-in tags against the registry's variable query called
// directly.
#include "game/ui/ui_game.h"

#include "engine/qvt/lua/lua_api.h"
#include "game/core/form_processing.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"
#include "game/logic/lua_funcset.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Times two paths through the game UI, each beside the bare call under it. A world installs a
// session in the core singleton, so code that asks the core for its session gets this Lua state,
// registry and hero. The core owns the session; the world and the benchmarks only borrow pointers
// into it. Each benchmark builds its own world before the timed loop, so setup is not measured.
struct bench_session_s final : session_port_c {
    lua_funcset_c* lua_state() override { return &lua; }
    logic_unit_c* get_hero_lu() override { return hero; }
    lu_storage_c* units() override { return &registry; }
    lua_funcset_c lua;
    lu_storage_c registry;
    logic_unit_c* hero = nullptr;
};

// A core with a session whose script state holds echo, and a hero.
struct bench_world_s {
    bench_world_s() {
        auto made = std::make_unique<bench_session_s>();
        // Taken before the move below, which leaves made null.
        session = made.get();
        ModuleCore_c::Instance()->session = std::move(made);
        session->lua.init();
        const char* script = "function echo(s) return s end";
        lua_State* state = session->lua.GetLuaStateMachine();
        // Loading only compiles the chunk and leaves it on the stack; the lua_pcall after it runs
        // the chunk, and that run defines the global echo.
        luaL_loadbuffer(state, script, std::strlen(script), "=bench");
        lua_pcall(state, 0, 0, 0);
        session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
        session->hero->vars().put(std::make_unique<logic_var_c>("title", 4), "title");
        session->hero->vars().find("title")->set_str(session->hero, "Sir");
    }
    ~bench_world_s() { ModuleCore_c::Destroy(); }
    bench_session_s* session = nullptr;
};

void BM_GameUiScriptCall(benchmark::State& bench) {
    bench_world_s world;
    // Declared after the world, so it is destroyed before the core goes.
    UI_Game_c ui;
    for (auto _ : bench) benchmark::DoNotOptimize(ui.gcall("echo", "text"));
}
BENCHMARK(BM_GameUiScriptCall);

void BM_BareLuaCallOnTheSameState(benchmark::State& bench) {
    bench_world_s world;
    lua_State* state = world.session->lua.GetLuaStateMachine();
    for (auto _ : bench) {
        lua_getglobal(state, "echo");
        lua_pushstring(state, "text");
        if (lua_pcall(state, 1, 1, 0) == 0) {
            std::size_t length = 0;
            const char* answer = lua_tolstring(state, -1, &length);
            // Copies the answer into a std::string, so the bare call also pays for a string
            // result. A null answer becomes an empty string.
            benchmark::DoNotOptimize(std::string(answer != nullptr ? answer : "", length));
        }
        // lua_pcall leaves one value whether it succeeds (the result) or fails (the error
        // message), so one pop balances both cases; without it the stack would grow with every
        // iteration.
        lua_pop(state, 1);
    }
}
BENCHMARK(BM_BareLuaCallOnTheSameState);

void BM_ThousandVarTags(benchmark::State& bench) {
    bench_world_s world;
    // One iteration is 1,000 tags, so a reported 1 ms means 1 us per tag.
    for (auto _ : bench)
        for (int i = 0; i < 1000; ++i) {
            std::u16string text;
            game_form_c::resolve_builtin_tag(text, "form", "hero", "caption", u"var", u"title");
            benchmark::DoNotOptimize(text);
        }
}
BENCHMARK(BM_ThousandVarTags);

void BM_ThousandRegistryQueries(benchmark::State& bench) {
    bench_world_s world;
    lu_storage_c& registry = world.session->registry;
    for (auto _ : bench)
        for (int i = 0; i < 1000; ++i)
            benchmark::DoNotOptimize(registry.watch_var(servlib::storage_name_t("hero"), servlib::storage_name_t("title"),
                                                        servlib::storage_name_t("form"),
                                                        servlib::storage_name_t("caption")));
}
BENCHMARK(BM_ThousandRegistryQueries);

}  // namespace
