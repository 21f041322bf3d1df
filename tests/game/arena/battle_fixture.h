// A battle on a 4 x 6 board for unit tests: the arena with its battle data
// (sides 1 and 4), a session with an open Lua state whose location is the
// arena, and the arena port the test names. Tests add their own units.
#pragma once

#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "engine/qvt/lua/lua_api.h"
#include "game/arena/arena_belligerent.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_spawn.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/lua_funcset.h"
#include "tests/game/arena/board_fixture.h"

namespace battletest {

class battle_session_c final : public session_port_c {
public:
    lua_funcset_c* lua_state() override { return &lua; }
    game_location_c* current_location() const override { return location; }
    lu_storage_c* units() override { return unit_store; }
    logic_unit_c* get_hero_lu() override { return hero; }
    const std::vector<std::unique_ptr<hero_c>>* hero_list() const override { return heroes; }
    std::vector<std::unique_ptr<actor_c>>* actors() override { return actor_list; }
    lua_funcset_c lua;
    game_location_c* location = nullptr;
    lu_storage_c* unit_store = nullptr;  // the test's, when it gives one
    logic_unit_c* hero = nullptr;
    const std::vector<std::unique_ptr<hero_c>>* heroes = nullptr;  // the test's, when it gives one
    std::vector<std::unique_ptr<actor_c>>* actor_list = nullptr;    // the test's, when it gives one
};

class battle_test_c : public boardtest::board_test_c {
protected:
    // Builds the battle with the port installed (it must outlive the test).
    void start_battle(arena_port_c& port, const char* data_name) {
        game_config().config_table().set_par(u"resistances", u"physical");
        boardtest::grid_s g;
        g.rows = 4;
        g.columns = 6;
        build(g);
        data = std::make_unique<location_arena_data_c>(nullptr, data_name);
        arena->location_data = data.get();
        data->location = arena.get();
        auto made = std::make_unique<battle_session_c>();
        made->location = arena.get();
        ASSERT_TRUE(made->lua.OpenStdLibs());
        session = made.get();
        core->session = std::move(made);
        set_arena_port(&port);
        for (std::uint32_t id : {1u, 4u}) {
            data->sides.push_back(std::make_unique<arena_belligerent_c>(id, side_hostility_mask(id)));
            data->sides.back()->data = data.get();
        }
    }
    // Ends the battle: the atoms the test placed leave the arena first.
    template <class Atoms>
    void end_battle(Atoms& atoms) {
        data->executed_attacks.clear();
        arena->running_events.clear();
        for (auto& a : atoms)
            if (a->location() != nullptr) a->set_location(nullptr);
        atoms.clear();
        arena.reset();
        data.reset();
        core->session.reset();
        game_config().config_table().clear();
        board_test_c::TearDown();
        set_arena_port(nullptr);
    }

    // The global as an integer (0 when it is none).
    int lua_int(const char* global) {
        lua_State* L = session->lua.GetLuaStateMachine();
        lua_getglobal(L, global);
        const int out = static_cast<int>(lua_tointeger(L, -1));
        lua_pop(L, 1);
        return out;
    }

    battle_session_c* session = nullptr;
    std::unique_ptr<location_arena_data_c> data;
};

}  // namespace battletest
