// The Lua library as the binding uses it. The library is the C++ build of
// Lua 5.1 (pkg-config lua5.1-c++), so its functions have C++ linkage and its
// errors are C++ exceptions: include these headers, never lua.hpp (which
// would declare them extern "C").
#pragma once

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
