// The Lua library as the binding uses it. The library is the C++ build of
// Lua 5.1 (pkg-config lua5.1-c++), so its functions have C++ linkage and its
// errors are C++ exceptions: include these headers, never lua.hpp (which
// would declare them extern "C").
#pragma once

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

// Globals read and written raw, so that a script's metatable on the globals
// table (a "strict" module raising on unknown names) never raises outside a
// protected call. The value to set is on top; it is popped.
inline void LuaRawGetGlobal(lua_State* state, const char* name) {
    lua_pushstring(state, name);
    lua_rawget(state, LUA_GLOBALSINDEX);
}
inline void LuaRawSetGlobal(lua_State* state, const char* name) {
    lua_pushstring(state, name);
    lua_insert(state, -2);
    lua_rawset(state, LUA_GLOBALSINDEX);
}
