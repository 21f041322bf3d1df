// What the binding's tests share: the warnings and GAchtung texts a test
// caused, and a machine with the standard libraries open.
#pragma once

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_state_machine.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace luatest {

class Warnings {
public:
    Warnings() {
        texts().clear();
        WarningCallbacks().Add(&collect);
        GAchtungEnable(true);
    }
    ~Warnings() {
        WarningCallbacks().Remove(&collect);
        GAchtungEnable(false);
    }
    Warnings(const Warnings&) = delete;
    Warnings& operator=(const Warnings&) = delete;

    static std::vector<std::string>& texts() {
        static std::vector<std::string> list;
        return list;
    }
    // GAchtung drops repeats of its last 16 texts: push them out, so that a
    // test may expect the same text again.
    void forgetRecent() {
        static int round = 0;
        ++round;
        for (int i = 0; i < 16; ++i) GAchtung("filler %d.%d", round, i);
        texts().clear();
    }
    bool contains(const std::string& text) const {
        for (const std::string& t : texts())
            if (t == text) return true;
        return false;
    }
    bool anyStartsWith(const std::string& prefix) const {
        for (const std::string& t : texts())
            if (t.rfind(prefix, 0) == 0) return true;
        return false;
    }

private:
    static void collect(const char* text) { texts().emplace_back(text); }
};

// Runs a chunk of source text; fails the test with Lua's message.
inline void Run(LuaStateMachine_c& machine, const char* source, const char* name = "=test") {
    lua_State* state = machine.GetLuaStateMachine();
    ASSERT_EQ(luaL_loadbuffer(state, source, std::char_traits<char>::length(source), name), 0)
        << lua_tostring(state, -1);
    if (lua_pcall(state, 0, 0, 0) != 0) {
        ADD_FAILURE() << lua_tostring(state, -1);
        lua_pop(state, 1);
    }
}

// The global as a number (NaN when it is not one).
inline double Global(LuaStateMachine_c& machine, const char* name) {
    lua_State* state = machine.GetLuaStateMachine();
    lua_getglobal(state, name);
    const double value = lua_isnumber(state, -1) ? lua_tonumber(state, -1) : std::numeric_limits<double>::quiet_NaN();
    lua_pop(state, 1);
    return value;
}

inline std::string GlobalText(LuaStateMachine_c& machine, const char* name) {
    lua_State* state = machine.GetLuaStateMachine();
    lua_getglobal(state, name);
    const char* text = lua_tostring(state, -1);
    std::string value = text != nullptr ? text : "<nil>";
    lua_pop(state, 1);
    return value;
}

}  // namespace luatest
