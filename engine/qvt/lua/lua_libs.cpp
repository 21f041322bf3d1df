// The standard libraries of a script state, as the game's scripts expect
// them, and kept to the game's own folders.
//
// The scripts were written for Lua 5.0; this library is 5.1. Where 5.1
// behaves differently in a way the scripts meet, the 5.0 behaviour is
// rebuilt here: table sizes that honour a field "n" and table.setn (getn,
// setn, insert, remove, foreachi, unpack), collectgarbage with a number and
// gcinfo with two results, require of a registered script, and math.random
// over the C runtime's 15-bit generator. Not rebuilt: nested long strings and
// "for k, v in t do" (scripts using them fail to load or run, reported per
// file).
//
// Scripts are content, not programs with the player's rights: os keeps only
// its clock and date functions, io and the file functions of the base
// library reach only the data and player folders (ResolveScriptPath), and
// binary chunks are refused everywhere.
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/lua/lua_stack.h"
#include "engine/qvt/lua/lua_state_machine.h"

#include "engine/servlib/maths/random.h"

#include "platform/win/file_io.h"

#include <sys/stat.h>
#include <climits>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Registry keys of the original functions the wrappers call.
constexpr const char* kSizesKey = "ulm.sizes";
constexpr const char* kCollectKey = "ulm.collectgarbage";
constexpr const char* kIoOpenKey = "ulm.io.open";
constexpr const char* kIoLinesKey = "ulm.io.lines";
constexpr const char* kIoInputKey = "ulm.io.input";
constexpr const char* kIoOutputKey = "ulm.io.output";

std::string g_data_folder;
std::string g_player_folder;

// ---- opening ---------------------------------------------------------------------------

struct OpenStep {
    lua_CFunction opener;
    void (*bridge)(lua_State* state);
};

bool RunOpenStep(lua_State* state, const void* argument) {
    const auto* step = static_cast<const OpenStep*>(argument);
    // Openers must run as Lua functions: they set their own environment.
    lua_pushcfunction(state, step->opener);
    lua_call(state, 0, 0);
    if (step->bridge != nullptr) step->bridge(state);
    return true;
}

bool Open(LuaStateMachine_c& machine, lua_CFunction opener, void (*bridge)(lua_State*)) {
    const OpenStep step{opener, bridge};
    return machine.RunProtected(&RunOpenStep, &step);
}

void SetField(lua_State* state, const char* table, const char* name, lua_CFunction function) {
    lua_getglobal(state, table);
    LuaPushGuardedFunction(state, function);
    lua_setfield(state, -2, name);
    lua_pop(state, 1);
}

void ClearField(lua_State* state, const char* table, const char* name) {
    lua_getglobal(state, table);
    lua_pushnil(state);
    lua_setfield(state, -2, name);
    lua_pop(state, 1);
}

// Keeps table.name in the registry under key.
void KeepOriginal(lua_State* state, const char* table, const char* name, const char* key) {
    lua_getglobal(state, table);
    lua_getfield(state, -1, name);
    lua_setfield(state, LUA_REGISTRYINDEX, key);
    lua_pop(state, 1);
}

// ---- table sizes as 5.0 kept them --------------------------------------------------------

// A number at the top read as a size, -1 when it is not one; pops `count`.
int TakeSize(lua_State* state, int count) {
    int n = -1;
    if (lua_type(state, -1) == LUA_TNUMBER) {
        const double v = lua_tonumber(state, -1);
        n = v >= 0.0 && v <= 2147483647.0 ? static_cast<int>(v) : -1;
    }
    lua_pop(state, count);
    return n;
}

void PushSizes(lua_State* state) {
    lua_getfield(state, LUA_REGISTRYINDEX, kSizesKey);
    if (!lua_istable(state, -1)) {
        lua_pop(state, 1);
        lua_newtable(state);
        lua_newtable(state);
        lua_pushliteral(state, "k");
        lua_setfield(state, -2, "__mode");  // sizes never keep a table alive
        lua_setmetatable(state, -2);
        lua_pushvalue(state, -1);
        lua_setfield(state, LUA_REGISTRYINDEX, kSizesKey);
    }
}

// The size of the table at t: its field "n" when that is a number, else the
// size set by setn, else the count up to the first nil.
int GetN(lua_State* state, int t) {
    if (t < 0) t = lua_gettop(state) + t + 1;
    lua_pushliteral(state, "n");
    lua_rawget(state, t);
    int n = TakeSize(state, 1);
    if (n >= 0) return n;
    PushSizes(state);
    lua_pushvalue(state, t);
    lua_rawget(state, -2);
    n = TakeSize(state, 2);
    if (n >= 0) return n;
    for (n = 1;; ++n) {
        lua_rawgeti(state, t, n);
        const bool end = lua_isnil(state, -1);
        lua_pop(state, 1);
        if (end) break;
    }
    return n - 1;
}

void SetN(lua_State* state, int t, int n) {
    if (t < 0) t = lua_gettop(state) + t + 1;
    lua_pushliteral(state, "n");
    lua_rawget(state, t);
    if (TakeSize(state, 1) >= 0) {
        lua_pushliteral(state, "n");
        lua_pushnumber(state, n);
        lua_rawset(state, t);
        return;
    }
    PushSizes(state);
    lua_pushvalue(state, t);
    lua_pushnumber(state, n);
    lua_rawset(state, -3);
    lua_pop(state, 1);
}

int CheckedGetN(lua_State* state) {
    luaL_checktype(state, 1, LUA_TTABLE);
    return GetN(state, 1);
}

int TableGetN(lua_State* state) {
    lua_pushnumber(state, CheckedGetN(state));
    return 1;
}

int TableSetN(lua_State* state) {
    luaL_checktype(state, 1, LUA_TTABLE);
    SetN(state, 1, luaL_checkint(state, 2));
    lua_settop(state, 1);
    return 1;
}

int TableInsert(lua_State* state) {
    int v = lua_gettop(state);
    int n = CheckedGetN(state) + 1;
    int pos = n;
    if (v != 2) {
        pos = luaL_checkint(state, 2);
        if (pos > n) n = pos;
        v = 3;
    }
    SetN(state, 1, n);
    while (--n >= pos) {
        lua_rawgeti(state, 1, n);
        lua_rawseti(state, 1, n + 1);
    }
    lua_pushvalue(state, v);
    lua_rawseti(state, 1, pos);
    return 0;
}

int TableRemove(lua_State* state) {
    const int n = CheckedGetN(state);
    int pos = luaL_optint(state, 2, n);
    if (n <= 0) return 0;
    SetN(state, 1, n - 1);
    lua_rawgeti(state, 1, pos);
    for (; pos < n; ++pos) {
        lua_rawgeti(state, 1, pos + 1);
        lua_rawseti(state, 1, pos);
    }
    lua_pushnil(state);
    lua_rawseti(state, 1, n);
    return 1;
}

int TableForeachi(lua_State* state) {
    const int n = CheckedGetN(state);
    luaL_checktype(state, 2, LUA_TFUNCTION);
    for (int i = 1; i <= n; ++i) {
        lua_pushvalue(state, 2);
        lua_pushnumber(state, i);
        lua_rawgeti(state, 1, i);
        lua_call(state, 2, 1);
        if (!lua_isnil(state, -1)) return 1;
        lua_pop(state, 1);
    }
    return 0;
}

int BaseUnpack(lua_State* state) {
    const int n = CheckedGetN(state);
    luaL_checkstack(state, n, "table too big to unpack");
    for (int i = 1; i <= n; ++i) lua_rawgeti(state, 1, i);
    return n;
}

// ---- collector ------------------------------------------------------------------------------

// collectgarbage(limit): collects when the limit (in KB, 0 when absent) is
// not above what is in use; option texts go to the library's own.
int BaseCollectGarbage(lua_State* state) {
    if (lua_type(state, 1) == LUA_TSTRING) {
        const int arguments = lua_gettop(state);
        lua_getfield(state, LUA_REGISTRYINDEX, kCollectKey);
        lua_insert(state, 1);
        lua_call(state, arguments, LUA_MULTRET);
        return lua_gettop(state);
    }
    const double limit = luaL_optnumber(state, 1, 0);
    if (limit <= lua_gc(state, LUA_GCCOUNT, 0)) lua_gc(state, LUA_GCCOLLECT, 0);
    return 0;
}

// gcinfo(): the KB in use and the threshold of the next cycle (the
// collector waits until the use doubles).
int BaseGcInfo(lua_State* state) {
    const int used = lua_gc(state, LUA_GCCOUNT, 0);
    lua_pushnumber(state, used);
    lua_pushnumber(state, 2.0 * used);
    return 2;
}

// ---- loading, kept to the game's folders and to source text ---------------------------------------

bool IsBinary(const char* data, std::size_t size) { return size > 0 && data[0] == LUA_SIGNATURE[0]; }

int LoadFailed(lua_State* state) {
    lua_pushnil(state);
    lua_insert(state, -2);
    return 2;
}

int BaseLoadString(lua_State* state) {
    std::size_t size = 0;
    const char* text = luaL_checklstring(state, 1, &size);
    const char* name = luaL_optstring(state, 2, text);
    if (IsBinary(text, size)) {
        lua_pushliteral(state, "binary chunks are refused");
        return LoadFailed(state);
    }
    if (luaL_loadbuffer(state, text, size, name) != 0) return LoadFailed(state);
    return 1;
}

// load(reader [, name]): the pieces are gathered first, so that a binary
// chunk is seen before anything compiles.
int BaseLoad(lua_State* state) {
    luaL_checktype(state, 1, LUA_TFUNCTION);
    const char* name = luaL_optstring(state, 2, "=(load)");
    luaL_Buffer buffer;
    luaL_buffinit(state, &buffer);
    for (;;) {
        lua_pushvalue(state, 1);
        lua_call(state, 0, 1);
        if (lua_isnil(state, -1)) {
            lua_pop(state, 1);
            break;
        }
        if (!lua_isstring(state, -1)) return luaL_error(state, "reader function must return a string");
        if (lua_objlen(state, -1) == 0) {
            lua_pop(state, 1);
            break;
        }
        luaL_addvalue(&buffer);
    }
    luaL_pushresult(&buffer);
    std::size_t size = 0;
    const char* text = lua_tolstring(state, -1, &size);
    if (IsBinary(text, size)) {
        lua_pushliteral(state, "binary chunks are refused");
        return LoadFailed(state);
    }
    if (luaL_loadbuffer(state, text, size, name) != 0) return LoadFailed(state);
    return 1;
}

// Loads a script file for loadfile and dofile; false with the message pushed.
bool LoadScriptFile(lua_State* state, const char* name) {
    const std::string path = LuaStateMachine_c::ResolveScriptPath(name, false);
    if (path.empty()) {
        lua_pushfstring(state, "cannot open %s", name);
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        lua_pushfstring(state, "cannot open %s", name);
        return false;
    }
    luaL_Buffer buffer;
    luaL_buffinit(state, &buffer);
    char block[LUAL_BUFFERSIZE];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) luaL_addlstring(&buffer, block, got);
    std::fclose(file);
    luaL_pushresult(&buffer);
    std::size_t size = 0;
    const char* text = lua_tolstring(state, -1, &size);
    if (IsBinary(text, size)) {
        lua_pop(state, 1);
        lua_pushfstring(state, "%s: binary chunks are refused", name);
        return false;
    }
    // Skip a first line beginning with '#', as the library's own loader does.
    std::size_t skip = 0;
    if (size > 0 && text[0] == '#') {
        while (skip < size && text[skip] != '\n') ++skip;
    }
    lua_pushfstring(state, "@%s", name);
    const int status = luaL_loadbuffer(state, text + skip, size - skip, lua_tostring(state, -1));
    lua_remove(state, -2);  // chunk name
    lua_remove(state, -2);  // text
    return status == 0;
}

int BaseLoadFile(lua_State* state) {
    if (lua_isnoneornil(state, 1)) {
        lua_pushliteral(state, "loadfile without a file name is refused");
        return LoadFailed(state);
    }
    const char* name = luaL_checkstring(state, 1);
    if (!LoadScriptFile(state, name)) return LoadFailed(state);
    return 1;
}

int BaseDoFile(lua_State* state) {
    if (lua_isnoneornil(state, 1)) return luaL_error(state, "dofile without a file name is refused");
    const char* name = luaL_checkstring(state, 1);
    const int top = lua_gettop(state);
    if (!LoadScriptFile(state, name)) return lua_error(state);
    lua_call(state, 0, LUA_MULTRET);
    return lua_gettop(state) - top;
}

// require(name): runs the registered script of that name (or name..".lua")
// once; its result (true when none) is kept in _LOADED.
int BaseRequire(lua_State* state) {
    const char* name = luaL_checkstring(state, 1);
    lua_settop(state, 1);
    lua_getfield(state, LUA_REGISTRYINDEX, "_LOADED");
    if (!lua_istable(state, -1)) {
        lua_pop(state, 1);
        lua_newtable(state);
        lua_pushvalue(state, -1);
        lua_setfield(state, LUA_REGISTRYINDEX, "_LOADED");
    }
    lua_getfield(state, 2, name);
    if (lua_toboolean(state, -1)) return 1;
    lua_pop(state, 1);
    File_c* file = FileOpenByName(name);
    std::string registered = name;
    if (file == nullptr) {
        registered += ".lua";
        file = FileOpenByName(registered.c_str());
    }
    if (file == nullptr) return luaL_error(state, "could not load package `%s'", name);
    const char* data = static_cast<const char*>(file->GetData());
    const std::size_t size = data != nullptr ? file->GetSize() : 0;
    std::string chunk_name = "@" + std::string(file->GetName());
    int status = 0;
    if (IsBinary(data, size)) {
        lua_pushfstring(state, "%s: binary chunks are refused", file->GetName());
        status = LUA_ERRSYNTAX;
    } else {
        status = luaL_loadbuffer(state, size > 0 ? data : "", size, chunk_name.c_str());
    }
    FileClose(file);
    if (status != 0) return lua_error(state);
    lua_pushvalue(state, 1);
    lua_call(state, 1, 1);
    if (lua_isnil(state, -1)) {
        lua_pop(state, 1);
        lua_pushboolean(state, 1);
    }
    lua_pushvalue(state, -1);
    lua_setfield(state, 2, name);
    return 1;
}

void SetFields(lua_State* state, const char* table, const luaL_Reg* functions) {
    for (const luaL_Reg* entry = functions; entry->name != nullptr; ++entry) SetField(state, table, entry->name, entry->func);
}

void BridgeBase(lua_State* state) {
    KeepOriginal(state, "_G", "collectgarbage", kCollectKey);
    static const luaL_Reg functions[] = {
        {"unpack", &BaseUnpack},     {"collectgarbage", &BaseCollectGarbage}, {"gcinfo", &BaseGcInfo},
        {"loadstring", &BaseLoadString}, {"load", &BaseLoad},                 {"loadfile", &BaseLoadFile},
        {"dofile", &BaseDoFile},     {"require", &BaseRequire},               {nullptr, nullptr},
    };
    SetFields(state, "_G", functions);
}

void BridgeTable(lua_State* state) {
    static const luaL_Reg functions[] = {
        {"getn", &TableGetN},     {"setn", &TableSetN},         {"insert", &TableInsert},
        {"remove", &TableRemove}, {"foreachi", &TableForeachi}, {nullptr, nullptr},
    };
    SetFields(state, "table", functions);
}

// ---- math over the C runtime's generator ------------------------------------------------------

int MathRandom(lua_State* state) {
    constexpr float kRandMax = 32767.0f;
    const float r = static_cast<float>(servlib::crt_random().next() % 32767) / kRandMax;
    switch (lua_gettop(state)) {
    case 0:
        lua_pushnumber(state, r);
        break;
    case 1: {
        const int u = luaL_checkint(state, 1);
        luaL_argcheck(state, 1 <= u, 1, "interval is empty");
        lua_pushnumber(state, static_cast<int>(std::floor(r * static_cast<float>(u))) + 1);
        break;
    }
    case 2: {
        const int l = luaL_checkint(state, 1);
        const int u = luaL_checkint(state, 2);
        luaL_argcheck(state, l <= u, 2, "interval is empty");
        lua_pushnumber(state, static_cast<int>(std::floor(r * static_cast<float>(u - l + 1))) + l);
        break;
    }
    default:
        return luaL_error(state, "wrong number of arguments");
    }
    return 1;
}

int MathRandomSeed(lua_State* state) {
    servlib::crt_random().seed(static_cast<std::uint32_t>(luaL_checkint(state, 1)));
    return 0;
}

void BridgeMath(lua_State* state) {
    static const luaL_Reg functions[] = {{"random", &MathRandom}, {"randomseed", &MathRandomSeed}, {nullptr, nullptr}};
    SetFields(state, "math", functions);
}

// ---- io and os --------------------------------------------------------------------------------

bool IsWriteMode(const char* mode) {
    return std::strchr(mode, 'w') != nullptr || std::strchr(mode, 'a') != nullptr || std::strchr(mode, '+') != nullptr;
}

// Calls the original kept under key with the resolved path in place of
// argument 1 and the other arguments as given.
int CallWithPath(lua_State* state, const char* key, const std::string& path) {
    const int arguments = lua_gettop(state);
    lua_pushstring(state, path.c_str());
    lua_replace(state, 1);
    lua_getfield(state, LUA_REGISTRYINDEX, key);
    lua_insert(state, 1);
    lua_call(state, arguments, LUA_MULTRET);
    return lua_gettop(state);
}

int CallAsGiven(lua_State* state, const char* key) {
    const int arguments = lua_gettop(state);
    lua_getfield(state, LUA_REGISTRYINDEX, key);
    lua_insert(state, 1);
    lua_call(state, arguments, LUA_MULTRET);
    return lua_gettop(state);
}

int IoOpen(lua_State* state) {
    const char* name = luaL_checkstring(state, 1);
    const char* mode = luaL_optstring(state, 2, "r");
    const std::string path = LuaStateMachine_c::ResolveScriptPath(name, IsWriteMode(mode));
    if (path.empty()) {
        lua_pushnil(state);
        lua_pushfstring(state, "%s: No such file or directory", name);
        lua_pushnumber(state, 2);
        return 3;
    }
    return CallWithPath(state, kIoOpenKey, path);
}

// io.lines, io.input and io.output take a name or a file (or nothing).
int IoNamed(lua_State* state, const char* key, bool write) {
    if (lua_type(state, 1) != LUA_TSTRING) return CallAsGiven(state, key);
    const char* name = lua_tostring(state, 1);
    const std::string path = LuaStateMachine_c::ResolveScriptPath(name, write);
    if (path.empty()) return luaL_error(state, "%s: No such file or directory", name);
    return CallWithPath(state, key, path);
}

int IoLines(lua_State* state) { return IoNamed(state, kIoLinesKey, false); }
int IoInput(lua_State* state) { return IoNamed(state, kIoInputKey, false); }
int IoOutput(lua_State* state) { return IoNamed(state, kIoOutputKey, true); }

void BridgeIo(lua_State* state) {
    for (const char* name : {"execute", "exit", "remove", "rename", "tmpname", "getenv", "setlocale"})
        ClearField(state, "os", name);
    ClearField(state, "io", "popen");
    ClearField(state, "io", "tmpfile");
    KeepOriginal(state, "io", "open", kIoOpenKey);
    KeepOriginal(state, "io", "lines", kIoLinesKey);
    KeepOriginal(state, "io", "input", kIoInputKey);
    KeepOriginal(state, "io", "output", kIoOutputKey);
    static const luaL_Reg functions[] = {
        {"open", &IoOpen}, {"lines", &IoLines}, {"input", &IoInput}, {"output", &IoOutput}, {nullptr, nullptr},
    };
    SetFields(state, "io", functions);
}

int OpenIoAndOs(lua_State* state) {
    lua_pushcfunction(state, &luaopen_io);
    lua_call(state, 0, 0);
    lua_pushcfunction(state, &luaopen_os);
    lua_call(state, 0, 0);
    return 0;
}

// ---- paths --------------------------------------------------------------------------------------

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A relative name whose parts are none of them "..".
bool IsContainedName(const char* name) {
    if (name == nullptr || name[0] == 0) return false;
    if (name[0] == '/' || name[0] == '\\' || std::strchr(name, ':') != nullptr) return false;
    const char* part = name;
    for (const char* p = name;; ++p) {
        if (*p == '/' || *p == '\\' || *p == 0) {
            if (p - part == 2 && part[0] == '.' && part[1] == '.') return false;
            if (*p == 0) break;
            part = p + 1;
        }
    }
    return true;
}

// The path with every symbolic link followed: the path itself when it
// exists, else its folder's followed by the last part; empty when neither
// exists.
std::string Canonical(const std::string& path) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        std::string result = real;
        std::free(real);
        return result;
    }
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return {};
    if (char* real = ::realpath(path.substr(0, slash).c_str(), nullptr)) {
        std::string result = std::string(real) + path.substr(slash);
        std::free(real);
        return result;
    }
    return {};
}

// The real path of a name inside the folder, or empty when it does not lie
// inside it (a symbolic link may point anywhere).
std::string InFolder(const std::string& folder, const char* name) {
    if (folder.empty()) return {};
    std::string root;
    if (!platform::resolveOnDiskA(folder.c_str(), root)) return {};
    root = Canonical(root);
    if (root.empty()) return {};
    std::string joined = folder;
    if (joined.back() != '/' && joined.back() != '\\') joined += '/';
    for (const char* p = name; *p != 0; ++p) joined += *p == '\\' ? '/' : *p;
    std::string real;
    if (!platform::resolveOnDiskA(joined.c_str(), real)) return {};
    const std::string followed = Canonical(real);
    if (followed.size() <= root.size() || followed.compare(0, root.size(), root) != 0 || followed[root.size()] != '/') return {};
    return real;
}

std::string DataFolder() {
    if (!g_data_folder.empty()) return g_data_folder;
    char root[256];
    FileGetDataRoot(root);
    return root;
}

}  // namespace

bool LuaStateMachine_c::OpenBaseLib() { return Open(*this, &luaopen_base, &BridgeBase); }
bool LuaStateMachine_c::OpenIoLib() { return Open(*this, &OpenIoAndOs, &BridgeIo); }
bool LuaStateMachine_c::OpenStringLib() { return Open(*this, &luaopen_string, nullptr); }
bool LuaStateMachine_c::OpenMathLib() { return Open(*this, &luaopen_math, &BridgeMath); }
bool LuaStateMachine_c::OpenTableLib() { return Open(*this, &luaopen_table, &BridgeTable); }
bool LuaStateMachine_c::OpenDebugLib() { return Open(*this, &luaopen_debug, nullptr); }

bool LuaStateMachine_c::OpenStdLibs() {
    bool ok = OpenBaseLib();
    ok = OpenIoLib() && ok;
    ok = OpenStringLib() && ok;
    ok = OpenMathLib() && ok;
    ok = OpenTableLib() && ok;
    return ok;
}

void LuaStateMachine_c::SetScriptFolders(const std::string& data_folder, const std::string& player_folder) {
    g_data_folder = data_folder;
    g_player_folder = player_folder;
}

std::string LuaStateMachine_c::ResolveScriptPath(const char* name, bool write) {
    if (!IsContainedName(name)) return {};
    if (write) return InFolder(g_player_folder, name);
    std::string path = InFolder(DataFolder(), name);
    if (!path.empty() && IsRegularFile(path)) return path;
    path = InFolder(g_player_folder, name);
    if (!path.empty() && IsRegularFile(path)) return path;
    return {};
}
