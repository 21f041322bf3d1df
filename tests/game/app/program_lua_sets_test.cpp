// What the program's start-up installs into the battle scripts' "Attack" set
// and the items' "Obj" set: init reports no name of either without a body,
// and every name is a function a script can call.
#include <string>

#include <gtest/gtest.h>

#include "engine/qvt/lua/lua_api.h"
#include "game/app/game_set.h"
#include "game/core/core_hooks.h"
#include "game/core/module_core.h"
#include "game/logic/army.h"
#include "game/logic/battle_port.h"
#include "game/logic/logic_server.h"
#include "game/logic/lua_funcset.h"
#include "game/session/game_session.h"
#include "tests/engine/zv/log_capture.h"

TEST(ProgramLuaSets, EveryAttackAndObjNameHasABodyAfterStartUp) {
    ModuleCore_c::Instance();
    game_session_install();
    qx::installGameSet();
    {
        zvtest::CaptureTracer log;
        lua_funcset_c lua;
        lua.init();
        for (const zvtest::Captured& record : log.records) {
            const std::string text(record.text.begin(), record.text.end());
            EXPECT_NE(record.text.rfind(u"Lua set Attack:", 0), 0u) << text;
            EXPECT_NE(record.text.rfind(u"Lua set Obj:", 0), 0u) << text;
        }
        // The lists every mod's scripts are written against.
        EXPECT_EQ(lua_set_table[static_cast<int>(lua_set_e::ATTACK)].count, 207u);
        EXPECT_EQ(lua_set_table[static_cast<int>(lua_set_e::OBJ)].count, 25u);
        lua_State* L = lua.GetLuaStateMachine();
        for (lua_set_e set : {lua_set_e::ATTACK, lua_set_e::OBJ}) {
            const lua_set_names_s& names = lua_set_table[static_cast<int>(set)];
            std::string missing;
            for (std::size_t i = 0; i < names.count; ++i) {
                lua_getglobal(L, names.name);
                lua_getfield(L, -1, names.functions[i]);
                if (lua_type(L, -1) != LUA_TFUNCTION) missing += std::string(" ") + names.functions[i];
                lua_pop(L, 2);
            }
            EXPECT_EQ(missing, "") << names.name;
        }
    }
    set_logic_battle_port(nullptr);
    set_army_leadership_source(nullptr);
    CoreHooks() = core_hooks_s{};
    ModuleLogicServer_c::destroy();
    ModuleCore_c::Destroy();
}
