// LuaStateMachine_c: the owner of one Lua state, with its last error text,
// the protected-call paths and their reports. The game's own script state
// (lua_funcset_c) is one; screens make short-lived ones of their own.
//
// Lua statuses are read by their names (LUA_ERRRUN, LUA_ERRMEM, LUA_ERRERR),
// never by number. Every C function the binding registers runs through a
// guard that turns a C++ exception of its own into a Lua error, so nothing
// but Lua's own errors crosses the library.
//
// (Other places name OpenBaseLib ... OpenMathLib open_base_lib ...
// open_math_lib.)
#pragma once

#include "engine/qvt/lua/lua_api.h"
#include "engine/qvt/lua/lua_block_cache.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

class ArrayBuffer_c;
class Buffer_c;
class LuaFuncArgs_c;
class client_arena_actor_c;

// The answers of the battle damage script (LuaStateMachine_c::CallCalcDamage).
struct LuaCalcDamage_t {
    float damage = 0.0f;
    float rage = 0.0f;
    std::string animation;
    std::string death_animation;
};

// The two allocation hooks of every Lua state: reallocation (null block
// allocates) and release. The game installs its memory manager's routines
// once at start-up; each state keeps the hooks it was made with. Null
// restores the C runtime's. A shrinking reallocation never fails. The
// state's small blocks are kept for reuse in between (LuaBlockCache_c).
void LuaSetAllocationHooks(LuaReallocHook reallocate, LuaFreeHook release);

// Pushes a C function wrapped in the binding's guard: a std::exception (or
// any other foreign exception) thrown by it becomes a Lua error with its
// text, after the function's destructors ran. Lua's own errors pass through.
void LuaPushGuardedFunction(lua_State* state, lua_CFunction function);

class LuaStateMachine_c {
public:
    static constexpr std::size_t kErrorSize = 256;  // 255 characters and the terminator

    LuaStateMachine_c();
    // Not virtual: the state pointer must be the object's first field, as
    // LuaMetaTable_c owners are read. Derived machines are never deleted
    // through this class.
    ~LuaStateMachine_c();
    LuaStateMachine_c(const LuaStateMachine_c&) = delete;
    LuaStateMachine_c& operator=(const LuaStateMachine_c&) = delete;

    // The owned state; a stack top below zero is logged and the state still
    // answered.
    lua_State* GetLuaStateMachine() const;
    // The machine that owns a state (or one of its threads). Inline: every
    // game function called from a script asks it first.
    static LuaStateMachine_c* FromState(lua_State* state) {
        if (state == nullptr) return nullptr;
        void* user = nullptr;
        lua_getallocf(state, &user);
        return static_cast<LuaStateMachine_c*>(user);
    }
    // The object a derived machine registered for its C functions to find
    // (null for a plain machine).
    void* GetUserObject() const { return m_pUserObject; }

    // base (with coroutines), io (with os), string, math and table, in this
    // order; not the debug library. False when one of them failed.
    bool OpenStdLibs();
    bool OpenBaseLib();
    bool OpenIoLib();
    bool OpenStringLib();
    bool OpenMathLib();
    bool OpenTableLib();
    bool OpenDebugLib();

    // The global table of that name (created when absent) receives one
    // field per entry of the null-terminated array. A global of that name
    // that is not a table is reported with Warning and left alone (false).
    bool OpenLib(const char* name, const luaL_Reg* functions);
    void RegisterFunction(lua_CFunction function, const char* name);
    void SetGlobalInteger(const char* name, std::int32_t value);
    void SetGlobalNumber(const char* name, float value);
    // A global table with an (empty) metatable.
    void CreateClassTable(const char* name);
    // The metatable's __index and __newindex of the global table `name`
    // become the global table `parent` (nil without a parent). False when
    // `name` is not a global table, or `parent` is given and is not one.
    bool SetParentTable(const char* name, const char* parent);

    // Compiles the bytes as a chunk and leaves it on the stack. Binary
    // chunks are refused (this library has no bytecode verifier). On
    // failure the error is reported (ReportError) and the answer is false.
    bool LoadBuffer(const Buffer_c& buffer, const char* chunk_name);
    // Protected call of the value on top, no arguments, all results kept.
    bool RunChunk();
    // Calls the global function with the listed arguments (none without a
    // list) and drops its results. A missing global is no error: false,
    // nothing reported.
    bool ExecuteFunc(const char* name, const LuaFuncArgs_c* arguments);
    // Calls the global function without arguments for one result; true
    // (and the value stored) only when the result is a boolean. A missing
    // function answers false.
    bool CallGetBoolean(bool& result, const char* name);
    // The battle AI's call: the two units as typed userdata, then health,
    // mode, the two critical numbers and the flag; true only when the four
    // results are (number, number, string, string), which are stored.
    bool CallCalcDamage(LuaCalcDamage_t& result, const char* name, client_arena_actor_c* attacker,
                        client_arena_actor_c* target, float health, std::int32_t mode, float critical_factor,
                        float critical_chance, bool flag);
    // Protected call of the function below the pushed arguments; results
    // left on the stack. On failure the stack is as before the function was
    // pushed.
    bool Call(int argument_count, int result_count);
    void Pop(int count);
    // The Lua function on top as a binary chunk; null when it is not a Lua
    // function or has upvalues.
    std::unique_ptr<ArrayBuffer_c> DumpFunction();

    const char* GetLastError() const { return m_LastError; }
    // Runs body(state, argument) in a protected call, the stack left as it
    // was; false when it answered false or raised (the error taken).
    bool RunProtected(bool (*body)(lua_State* state, const void* argument), const void* argument);

    // Takes the message on top into the last error text and pops it.
    void TakeError();
    // TakeError, then "LuaError: %s" on standard output and with Warning.
    void ReportError();

    // Where io.open, io.lines, io.input, io.output, dofile and loadfile may
    // reach: a relative name without ".." inside the data folder (reading)
    // or the player folder (reading and writing), found ignoring case. An
    // empty data folder means the file registry's data root; an empty
    // player folder is never reached (none until the game sets it).
    static void SetScriptFolders(const std::string& data_folder, const std::string& player_folder);
    // The real path a script may open, or empty when the name is refused
    // or (for reading) found in neither folder.
    static std::string ResolveScriptPath(const char* name, bool write);

protected:
    void SetUserObject(void* object) { m_pUserObject = object; }

private:
    static void* Allocate(void* user, void* block, std::size_t old_size, std::size_t new_size);
    // Status line on standard output for a failed protected call.
    static void PrintStatus(int status);
    // The message slot of a failed call; a status Lua does not know (a
    // foreign exception) carries no message.
    void NormaliseError(int status);

    lua_State* m_pLuaVM = nullptr;
    char m_LastError[kErrorSize] = {};
    void* m_pUserObject = nullptr;
    // Destroyed after the state: returns the blocks it kept to the hooks.
    LuaBlockCache_c m_Blocks;
};

static_assert(std::is_standard_layout_v<LuaStateMachine_c>, "the state pointer is the first field");
