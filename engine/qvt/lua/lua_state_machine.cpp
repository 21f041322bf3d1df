/*
 * Owns a Lua state and runs script code in it, turning script failures into false results with a
 * stored message. Native functions go in behind GuardedCall, which changes C++ exceptions into Lua
 * errors. Calls into scripts use lua_pcall; on failure the error value is normalised, reported,
 * then popped into m_LastError by TakeError. Library tables are built under RunProtected, so an
 * error there is caught the same way. Memory comes from the machine's block cache, which takes the
 * global hooks at construction, so hooks must be set before a machine is made.
 */
#include "engine/qvt/lua/lua_state_machine.h"

#include "engine/qvt/kernel/memory/buffer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_func_args.h"
#include "engine/qvt/lua/lua_stack.h"
#include "engine/zv/log.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

// The type Lua's C++ build throws for its own errors (a pointer to its
// private jump record). Only its identity is used, to let those errors pass.
struct lua_longjmp;

namespace {

void* DefaultRealloc(void* block, std::size_t size) { return std::realloc(block, size); }
void DefaultFree(void* block) { std::free(block); }

LuaReallocHook g_realloc = &DefaultRealloc;
LuaFreeHook g_free = &DefaultFree;

}  // namespace

// The state's allocator; its user pointer is the owning machine, whose block
// cache keeps the hooks it was made with: a state never frees through other
// hooks than those that allocated.
void* LuaStateMachine_c::Allocate(void* user, void* block, std::size_t old_size, std::size_t new_size) {
    // Lua calls this for every change of memory: a null block asks for a new one and a new size of
    // 0 frees it, so Reallocate has to serve both cases.
    return static_cast<LuaStateMachine_c*>(user)->m_Blocks.Reallocate(block, old_size, new_size);
}

namespace {

// Reached when an error is raised with no protected call active. Lua ends the process if a panic
// function returns.
int LuaPanic(lua_State* state) {
    const char* text = lua_tostring(state, -1);
    FatalError("Lua: unprotected error (%s)", text != nullptr ? text : "no message");
}

// Valid only inside a catch handler, where there is a current exception to look at. A null type
// counts as not Lua's.
bool IsLuaOwnException() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type != nullptr && *type == typeid(lua_longjmp*);
}

// Upvalue 1 holds the real function. The arguments are untouched on the stack, so the function
// sees them as if Lua had called it directly.
int GuardedCall(lua_State* state) {
    auto function = reinterpret_cast<lua_CFunction>(lua_touserdata(state, lua_upvalueindex(1)));
    // The message is copied here because what() may point into the exception, which is gone after
    // the handler.
    char text[LuaStateMachine_c::kErrorSize];
    try {
        return function(state);
    } catch (const std::exception& error) {
        std::snprintf(text, sizeof text, "%s", error.what());
    } catch (...) {
        // Lua's own error must travel on to the protected call that awaits it; caught here, it
        // would lose its message and status.
        if (IsLuaOwnException()) throw;
        std::snprintf(text, sizeof text, "%s", "unknown C++ exception");
    }
    // Raised outside the handler, once the foreign exception is gone.
    lua_pushstring(state, text);
    // lua_error does not return; the return form only satisfies the int result. Lua has already
    // copied the text, so leaving this frame is harmless to the message.
    return lua_error(state);
}

void LogQxe(int level, const char16_t* function, const char16_t* text) {
    if (zv::isLogEnabled(level, u"QXE")) zv::emitLogRecord(u"lua_state_machine.cpp", __LINE__, function, text, u"QXE", level);
}

// Lives in the frame of RunProtected and reaches the Lua side as a light userdata. The result
// starts as false, so a body cut short by an error leaves it so.
struct ProtectedStep {
    bool (*body)(lua_State* state, const void* argument);
    const void* argument;
    bool result;
};

int RunProtectedStep(lua_State* state) {
    auto* step = static_cast<ProtectedStep*>(lua_touserdata(state, 1));
    // lua_cpcall passes the pointer as the only argument; with it popped, the body starts on an
    // empty stack.
    lua_pop(state, 1);
    step->result = step->body(state, step->argument);
    return 0;
}

struct OpenLibArgs {
    const char* name;
    const luaL_Reg* functions;
};

// Creating tables and setting fields can raise Lua errors, so this runs inside lua_cpcall. An
// existing table is extended: entries of the same name are replaced and others stay. The table
// left on the stack goes away with the call's frame.
bool OpenLibStep(lua_State* state, const void* argument) {
    const auto* args = static_cast<const OpenLibArgs*>(argument);
    LuaRawGetGlobal(state, args->name);
    if (lua_isnil(state, -1)) {
        lua_pop(state, 1);
        lua_newtable(state);
        // One copy is used up by the global assignment, the other stays for the loop.
        lua_pushvalue(state, -1);
        LuaRawSetGlobal(state, args->name);
    } else if (!lua_istable(state, -1)) {
        return false;
    }
    // The list ends at an entry with a null name; a null list just makes the table.
    for (const luaL_Reg* entry = args->functions; entry != nullptr && entry->name != nullptr; ++entry) {
        LuaPushGuardedFunction(state, entry->func);
        lua_setfield(state, -2, entry->name);
    }
    return true;
}

int DumpWriter(lua_State*, const void* bytes, std::size_t size, void* user) {
    if (size == 0) return 0;
    auto* buffer = static_cast<ArrayBuffer_c*>(user);
    // A nonzero answer stops lua_dump, which hands it back to DumpFunction as a failure.
    return buffer->Append(bytes, static_cast<std::uint32_t>(size)) ? 0 : 1;
}

}  // namespace

// A null hook restores the default of that kind. Pass both as a matching pair, since blocks from
// one are released by the other. Machines that already exist are not affected.
void LuaSetAllocationHooks(LuaReallocHook reallocate, LuaFreeHook release) {
    g_realloc = reallocate != nullptr ? reallocate : &DefaultRealloc;
    g_free = release != nullptr ? release : &DefaultFree;
}

// Lua sees each function pushed this way as a C closure over GuardedCall, with the real function
// at the upvalue index GuardedCall reads.
void LuaPushGuardedFunction(lua_State* state, lua_CFunction function) {
    lua_pushlightuserdata(state, reinterpret_cast<void*>(function));
    lua_pushcclosure(state, &GuardedCall, 1);
}

LuaStateMachine_c::LuaStateMachine_c() : m_Blocks(g_realloc, g_free) {
    // lua_newstate already allocates through Allocate, so m_Blocks has to be ready before this
    // call; the initializer list sees to that.
    m_pLuaVM = lua_newstate(&Allocate, this);
    if (m_pLuaVM == nullptr) FatalError("%s", "Lua: cannot create a state (out of memory)");
    lua_atpanic(m_pLuaVM, &LuaPanic);
}

LuaStateMachine_c::~LuaStateMachine_c() {
    // Closing the state frees its memory through m_Blocks, which as a member is destroyed only
    // after this body.
    if (m_pLuaVM != nullptr) lua_close(m_pLuaVM);
    m_pLuaVM = nullptr;
}

// A negative stack height is only logged; the pointer is returned all the same.
lua_State* LuaStateMachine_c::GetLuaStateMachine() const {
    if (m_pLuaVM != nullptr && lua_gettop(m_pLuaVM) < 0)
        LogQxe(0, u"LuaStateMachine_c::GetLuaStateMachine", u"invalid lua stack pointer");
    return m_pLuaVM;
}

bool LuaStateMachine_c::OpenLib(const char* name, const luaL_Reg* functions) {
    OpenLibArgs args{name, functions};
    LuaRawGetGlobal(m_pLuaVM, name);
    const bool conflict = !lua_isnil(m_pLuaVM, -1) && !lua_istable(m_pLuaVM, -1);
    lua_pop(m_pLuaVM, 1);
    if (conflict) {
        Warning("name conflict for module '%s'", name);
        return false;
    }
    // The conflict is ruled out above, so a failure here comes from a Lua error and m_LastError
    // holds its text for the warning.
    if (!RunProtected(&OpenLibStep, &args)) {
        Warning("LuaStateMachine_c::OpenLib %s: %s", name, m_LastError);
        return false;
    }
    return true;
}

// There are two ways to fail: a Lua error, which fills m_LastError, and a body that answers false,
// which leaves the previous text there. The stack height is restored in either case.
bool LuaStateMachine_c::RunProtected(bool (*body)(lua_State*, const void*), const void* argument) {
    const int top = lua_gettop(m_pLuaVM);
    ProtectedStep step{body, argument, false};
    const int status = lua_cpcall(m_pLuaVM, &RunProtectedStep, &step);
    if (status != 0) TakeError();
    lua_settop(m_pLuaVM, top);
    return status == 0 && step.result;
}

void LuaStateMachine_c::RegisterFunction(lua_CFunction function, const char* name) {
    LuaPushGuardedFunction(m_pLuaVM, function);
    LuaRawSetGlobal(m_pLuaVM, name);
}

void LuaStateMachine_c::SetGlobalInteger(const char* name, std::int32_t value) {
    lua_pushnumber(m_pLuaVM, static_cast<float>(value));
    LuaRawSetGlobal(m_pLuaVM, name);
}

void LuaStateMachine_c::SetGlobalNumber(const char* name, float value) {
    lua_pushnumber(m_pLuaVM, value);
    LuaRawSetGlobal(m_pLuaVM, name);
}

// Replaces whatever the name held with a new empty table, where OpenLib would extend it. The
// metatable is attached now, so SetParentTable finds it and only fills in its two fields.
void LuaStateMachine_c::CreateClassTable(const char* name) {
    lua_newtable(m_pLuaVM);
    lua_newtable(m_pLuaVM);  // its metatable; __index and __newindex stay nil
    lua_setmetatable(m_pLuaVM, -2);
    LuaRawSetGlobal(m_pLuaVM, name);
}

// Both names are checked before anything changes, so a false answer leaves the tables as they
// were. A null parent writes nil into both fields and so detaches the table. As __newindex is set
// too, a plain assignment to a field the table lacks goes to the parent, while a raw set stays in
// the table.
bool LuaStateMachine_c::SetParentTable(const char* name, const char* parent) {
    const int top = lua_gettop(m_pLuaVM);
    LuaRawGetGlobal(m_pLuaVM, name);
    if (!lua_istable(m_pLuaVM, -1)) {
        lua_settop(m_pLuaVM, top);
        return false;
    }
    if (parent != nullptr) {
        LuaRawGetGlobal(m_pLuaVM, parent);
        if (!lua_istable(m_pLuaVM, -1)) {
            lua_settop(m_pLuaVM, top);
            return false;
        }
    } else {
        lua_pushnil(m_pLuaVM);
    }
    // name table at top-1, parent (or nil) at top
    if (lua_getmetatable(m_pLuaVM, -2) == 0) {
        lua_newtable(m_pLuaVM);
        lua_pushvalue(m_pLuaVM, -1);
        // The stack is table, parent, metatable, copy, so the table is at -4. The call pops the
        // copy and leaves the metatable on top, just as lua_getmetatable would.
        lua_setmetatable(m_pLuaVM, -4);
    }
    // The parent is at -2 below the metatable. Each lua_setfield pops its copy, so the same
    // indexes serve both fields.
    lua_pushvalue(m_pLuaVM, -2);
    lua_setfield(m_pLuaVM, -2, "__index");
    lua_pushvalue(m_pLuaVM, -2);
    lua_setfield(m_pLuaVM, -2, "__newindex");
    lua_settop(m_pLuaVM, top);
    return true;
}

// On success the compiled function stays on the stack, ready for RunChunk. An empty or null buffer
// is loaded as an empty chunk and succeeds.
bool LuaStateMachine_c::LoadBuffer(const Buffer_c& buffer, const char* chunk_name) {
    const char* data = reinterpret_cast<const char*>(buffer.GetData());
    const std::size_t size = data != nullptr ? buffer.GetSize() : 0;
    // Lua itself picks its binary loader by this first byte, so comparing one character is enough.
    // The size test comes first to keep data[0] in range.
    if (size > 0 && data[0] == LUA_SIGNATURE[0]) {
        // ReportError pops one message from the stack, so one has to be pushed.
        lua_pushfstring(m_pLuaVM, "%s: binary chunks are refused", chunk_name != nullptr ? chunk_name : "?");
        ReportError();
        return false;
    }
    if (luaL_loadbuffer(m_pLuaVM, size > 0 ? data : "", size, chunk_name) != 0) {
        ReportError();
        return false;
    }
    return true;
}

// Statuses without a line of their own, such as a syntax error, print nothing.
void LuaStateMachine_c::PrintStatus(int status) {
    const char* line = nullptr;
    if (status == LUA_ERRRUN)
        line = "Lua: runtime error";
    else if (status == LUA_ERRMEM)
        line = "Lua: memory allocation error";
    else if (status == LUA_ERRERR)
        line = "Lua: error while running the error handler function";
    if (line == nullptr) return;
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// The failure paths read and pop exactly one error slot. For a status outside the known codes that
// slot is overwritten with nil, which they then show as an error with no message.
void LuaStateMachine_c::NormaliseError(int status) {
    if (status == LUA_ERRRUN || status == LUA_ERRMEM || status == LUA_ERRERR || status == LUA_ERRSYNTAX) return;
    // The slot holds whatever was there before the call.
    lua_pushnil(m_pLuaVM);
    // The nil replaces the slot just under it and is popped, so the stack height does not change.
    lua_replace(m_pLuaVM, -2);
}

bool LuaStateMachine_c::RunChunk() {
    // Runs the function on top without arguments and keeps all its results; the caller has to
    // remove them.
    const int status = lua_pcall(m_pLuaVM, 0, LUA_MULTRET, 0);
    if (status == 0) return true;
    NormaliseError(status);
    const char* message = lua_tostring(m_pLuaVM, -1);
    // The message is used before ReportError, which pops the value it belongs to.
    GAchtung("Error executing lua function:\n%s", message != nullptr ? message : "(error with no message)");
    ReportError();
    return false;
}

// A missing function gives false with no report. Push must leave exactly GetCount() values,
// because lua_pcall finds the function by counting down from the top.
bool LuaStateMachine_c::ExecuteFunc(const char* name, const LuaFuncArgs_c* arguments) {
    LuaStack_c stack(m_pLuaVM);
    if (!stack.GetGlobalFunction(name)) return false;
    int count = 0;
    if (arguments != nullptr) {
        arguments->Push(stack);
        count = arguments->GetCount();
    }
    if (lua_gettop(m_pLuaVM) < 0) LogQxe(0, u"LuaStateMachine_c::ExecuteFunc", u"(push) invalid lua stack pointer");
    const int status = lua_pcall(m_pLuaVM, count, 0, 0);
    if (status == 0) return true;
    NormaliseError(status);
    PrintStatus(status);
    const char* message = lua_tostring(m_pLuaVM, -1);
    GAchtung("Error executing lua function '%s':\n%s", name, message != nullptr ? message : "(error with no message)");
    ReportError();
    return false;
}

// Needs the function on the stack with its arguments above it, and uses them up. Success leaves
// exactly result_count values, filled with nil where the script returned fewer; failure leaves
// none of them.
bool LuaStateMachine_c::Call(int argument_count, int result_count) {
    const int status = lua_pcall(m_pLuaVM, argument_count, result_count, 0);
    if (status == 0) return true;
    NormaliseError(status);
    PrintStatus(status);
    const char* message = lua_tostring(m_pLuaVM, -1);
    GAchtung("Error executing lua function:\n%s", message != nullptr ? message : "(error with no message)");
    ReportError();
    return false;
}

// The type test is strict: if the script returns nil or 1, the answer is false and result keeps
// its old value.
bool LuaStateMachine_c::CallGetBoolean(bool& result, const char* name) {
    LuaStack_c stack(m_pLuaVM);
    if (!stack.GetGlobalFunction(name)) return false;
    if (!Call(0, 1)) return false;
    const bool is_boolean = lua_type(m_pLuaVM, -1) == LUA_TBOOLEAN;
    if (is_boolean) result = lua_toboolean(m_pLuaVM, -1) != 0;
    lua_pop(m_pLuaVM, 1);
    return is_boolean;
}

bool LuaStateMachine_c::CallCalcDamage(LuaCalcDamage_t& result, const char* name, client_arena_actor_c* attacker,
                                       client_arena_actor_c* target, float health, std::int32_t mode,
                                       float critical_factor, float critical_chance, bool flag) {
    LuaStack_c stack(m_pLuaVM);
    if (!stack.GetGlobalFunction(name)) return false;
    using unit_argument_t = LuaFuncArgs_c::ArgumentTyped_t<client_arena_actor_c*>;
    // The push order is the parameter order of the script function, and the 7 in Call must match
    // the number of pushes.
    unit_argument_t::PushValue(stack, attacker);
    unit_argument_t::PushValue(stack, target);
    stack.PushNumber(health);
    stack.PushInteger(mode);
    stack.PushNumber(critical_factor);
    stack.PushNumber(critical_chance);
    stack.PushBoolean(flag);
    if (!Call(7, 4)) return false;
    // The first result is the deepest, so damage is at -4 and death_animation at -1. A numeric
    // string such as "5" is refused for damage, and one wrong type leaves the whole result
    // unchanged.
    const bool ok = lua_type(m_pLuaVM, -4) == LUA_TNUMBER && lua_type(m_pLuaVM, -3) == LUA_TNUMBER &&
                    lua_type(m_pLuaVM, -2) == LUA_TSTRING && lua_type(m_pLuaVM, -1) == LUA_TSTRING;
    if (ok) {
        result.damage = LuaToFloat(lua_tonumber(m_pLuaVM, -4));
        result.rage = LuaToFloat(lua_tonumber(m_pLuaVM, -3));
        // The strings are copied with their length before the pop, after which Lua may collect
        // them.
        result.animation.assign(lua_tostring(m_pLuaVM, -2), lua_objlen(m_pLuaVM, -2));
        result.death_animation.assign(lua_tostring(m_pLuaVM, -1), lua_objlen(m_pLuaVM, -1));
    }
    lua_pop(m_pLuaVM, 4);
    return ok;
}

void LuaStateMachine_c::Pop(int count) { lua_pop(m_pLuaVM, count); }

// Works on the function at the top and leaves it there. Null means that it was not a Lua function,
// has upvalues, or could not be written out. The dump begins with LUA_SIGNATURE, so LoadBuffer
// will not take it back.
std::unique_ptr<ArrayBuffer_c> LuaStateMachine_c::DumpFunction() {
    if (lua_type(m_pLuaVM, -1) != LUA_TFUNCTION || lua_iscfunction(m_pLuaVM, -1)) return nullptr;
    // A function with upvalues would come back without them.
    if (lua_getupvalue(m_pLuaVM, -1, 1) != nullptr) {
        // lua_getupvalue pushes the value only if there is one, so only this branch has something
        // to pop.
        lua_pop(m_pLuaVM, 1);
        return nullptr;
    }
    auto buffer = std::make_unique<ArrayBuffer_c>();
    if (lua_dump(m_pLuaVM, &DumpWriter, buffer.get()) != 0) return nullptr;
    return buffer;
}

// The text is copied before the pop, as it belongs to the Lua value. It is cut to fit m_LastError,
// and an error value that is neither string nor number gets the stand-by text.
void LuaStateMachine_c::TakeError() {
    const char* text = lua_tostring(m_pLuaVM, -1);
    std::snprintf(m_LastError, sizeof m_LastError, "%s", text != nullptr ? text : "(error with no message)");
    lua_pop(m_pLuaVM, 1);
}

// Expects the error value on top and removes it. The text remains in m_LastError until the next
// error replaces it.
void LuaStateMachine_c::ReportError() {
    TakeError();
    std::printf("LuaError: %s\n", m_LastError);
    std::fflush(stdout);
    Warning("LuaError: %s", m_LastError);
}
