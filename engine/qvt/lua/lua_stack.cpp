/*
 * Moves values between the Lua stack and native types, mostly with one or two library calls per
 * method on the single state pointer. Typed reads check the value first and report a mismatch with
 * the script position, then still return what Lua yields. Numbers bound for an integer pass
 * through LuaToFloat and then one of the two integer conversions, so oversized doubles turn into
 * infinities and end at the 32-bit limits.
 */
#include "engine/qvt/lua/lua_stack.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_api.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

namespace {

// Both limits are exact in double; a float could not hold 2147483647.
constexpr double kIntMax = 2147483647.0;
constexpr double kIntMin = -2147483648.0;

// The limits are tested before the cast, since casting an out-of-range double is undefined.
// Callers must filter NaN first: it fails both comparisons and would reach the cast.
std::int32_t Saturate(double whole) {
    if (whole >= kIntMax) return INT32_MAX;
    if (whole <= kIntMin) return INT32_MIN;
    return static_cast<std::int32_t>(whole);
}

// A failed type test: reported once among the recent warnings, with the
// script line that made the call.
void ReportTypeTest(const LuaStack_c& stack, const char* test) {
    char location[256];
    GAchtung("%s\nFile: %s", test, stack.GetScriptLocation(location, sizeof location));
}

}  // namespace

// 2.5 has floor 2 and rest 0.5, and as 2 is even it stays 2; 3.5 goes to 4. For -2.5 the floor is
// -3, which is odd, so the result is -2.
std::int32_t LuaRoundToInt(float value) {
    if (std::isnan(value)) return 0;
    const double v = value;
    double whole = std::floor(v);
    const double rest = v - whole;
    // Ties go to the even neighbour; exact in double for every float.
    if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
    return Saturate(whole);
}

// 2.9 gives 2 and -2.9 gives -2; infinity passes through trunc and saturates to INT32_MAX.
std::int32_t LuaTruncToInt(float value) {
    if (std::isnan(value)) return 0;
    return Saturate(std::trunc(static_cast<double>(value)));
}

// NaN fails both comparisons and stays NaN through the cast.
float LuaToFloat(double value) {
    if (value > FLT_MAX) return INFINITY;
    if (value < -FLT_MAX) return -INFINITY;
    return static_cast<float>(value);
}

LuaStack_c::LuaStack_c(lua_State* state) : m_pLuaVM(state) { lua_checkstack(m_pLuaVM, 20); }

int LuaStack_c::GetTop() const { return lua_gettop(m_pLuaVM); }

bool LuaStack_c::CheckStack(int count) const { return lua_checkstack(m_pLuaVM, count) != 0; }

bool LuaStack_c::IsBoolean(int index) const { return lua_type(m_pLuaVM, index) == LUA_TBOOLEAN; }

bool LuaStack_c::IsNumber(int index) const { return lua_isnumber(m_pLuaVM, index) != 0; }

bool LuaStack_c::IsString(int index) const { return lua_type(m_pLuaVM, index) == LUA_TSTRING; }

bool LuaStack_c::IsLightUserdata(int index) const { return lua_type(m_pLuaVM, index) == LUA_TLIGHTUSERDATA; }

const char* LuaStack_c::TypeName(int index) const { return lua_typename(m_pLuaVM, lua_type(m_pLuaVM, index)); }

bool LuaStack_c::GetBoolean(int index) const {
    if (lua_type(m_pLuaVM, index) != LUA_TBOOLEAN) ReportTypeTest(*this, "lua_isboolean( m_pLuaVM, iIndex )");
    return lua_toboolean(m_pLuaVM, index) != 0;
}

float LuaStack_c::GetNumber(int index) const {
    // The string "0" also reads as 0 but passes lua_isnumber, so it is not reported, while nil
    // reads as 0 and is.
    const double value = lua_tonumber(m_pLuaVM, index);
    // Only a 0 can come from a value that is no number: one library call
    // for every other read.
    if (value == 0.0 && lua_isnumber(m_pLuaVM, index) == 0) ReportTypeTest(*this, "lua_isnumber( m_pLuaVM, iIndex )");
    return LuaToFloat(value);
}

const char* LuaStack_c::GetString(int index) const {
    if (lua_isstring(m_pLuaVM, index) == 0) ReportTypeTest(*this, "lua_isstring( m_pLuaVM, iIndex )");
    return lua_tostring(m_pLuaVM, index);
}

// The length leaves out the terminator and counts embedded zeros. After a failed test the answer
// need not be 0: a table gives its own length and a full userdata its block size.
std::size_t LuaStack_c::GetStringLength(int index) const {
    if (lua_isstring(m_pLuaVM, index) == 0) ReportTypeTest(*this, "lua_isstring( m_pLuaVM, iIndex )");
    return lua_objlen(m_pLuaVM, index);
}

const void* LuaStack_c::ToPointer(int index) const {
    switch (lua_type(m_pLuaVM, index)) {
    case LUA_TTABLE:
    case LUA_TFUNCTION:
    case LUA_TTHREAD:
    case LUA_TUSERDATA:
        return lua_topointer(m_pLuaVM, index);
    // Light userdata ends up here as well, so it has no identity by this method.
    default:
        return nullptr;
    }
}

const char* LuaStack_c::GetScriptLocation(char* buffer, std::size_t size) const {
    if (buffer == nullptr || size == 0) return buffer;
    buffer[0] = 0;
    lua_Debug info{};
    // Level 0 is the running C function and level 1 its caller. With no such level the text stays
    // empty.
    if (lua_getstack(m_pLuaVM, 1, &info) == 0) return buffer;
    if (lua_getinfo(m_pLuaVM, "Sl", &info) == 0) return buffer;
    const char* source = info.source != nullptr && info.source[0] != 0 ? info.source + 1 : "";
    std::snprintf(buffer, size, "%s, line: %i", source, info.currentline);
    return buffer;
}

void LuaStack_c::PushNil() const { lua_pushnil(m_pLuaVM); }

void LuaStack_c::PushBoolean(bool value) const { lua_pushboolean(m_pLuaVM, value ? 1 : 0); }

void LuaStack_c::PushNumber(float value) const { lua_pushnumber(m_pLuaVM, value); }

void LuaStack_c::PushInteger(std::int32_t value) const {
    lua_pushnumber(m_pLuaVM, static_cast<float>(value));
}

void LuaStack_c::PushUnsigned(std::uint32_t value) const {
    // Converting from the unsigned type keeps the sign right: 4294967295 arrives as 4294967296,
    // the nearest float, and not as -1.
    lua_pushnumber(m_pLuaVM, static_cast<float>(value));
}

void LuaStack_c::PushString(const char* text) const {
    if (text == nullptr)
        lua_pushnil(m_pLuaVM);
    else
        lua_pushstring(m_pLuaVM, text);
}

// On true the stack is one higher, with the function where lua_pcall wants it, below the arguments
// pushed next.
bool LuaStack_c::GetGlobalFunction(const char* name) const {
    LuaRawGetGlobal(m_pLuaVM, name);
    if (lua_type(m_pLuaVM, -1) == LUA_TFUNCTION) return true;
    lua_pop(m_pLuaVM, 1);
    return false;
}

// The block belongs to Lua's collector and lasts only while the userdata can be reached.
void* LuaStack_c::NewUserdata(std::size_t size) const { return lua_newuserdata(m_pLuaVM, size); }
