/*
 * Keeps a bounded list of owned arguments and replays it onto a Lua stack; the two userdata
 * helpers make the raw Lua calls for the header's templates.
 */
#include "engine/qvt/lua/lua_func_args.h"

#include "engine/qvt/lua/lua_api.h"
#include "engine/qvt/lua/lua_stack.h"

bool LuaFuncArgs_c::Add(std::unique_ptr<Argument_c> argument) {
    if (argument == nullptr || count_ >= kMaxArguments) return false;
    arguments_[static_cast<std::size_t>(count_++)] = std::move(argument);
    return true;
}

void LuaFuncArgs_c::Clear() {
    for (int i = 0; i < count_; ++i) arguments_[static_cast<std::size_t>(i)].reset();
    count_ = 0;
}

void LuaFuncArgs_c::Push(const LuaStack_c& stack) const {
    // Add refuses null, so every slot below count_ can be dereferenced unchecked.
    for (int i = 0; i < count_; ++i) arguments_[static_cast<std::size_t>(i)]->Push(stack);
}

void* LuaFuncArgs_c::NewTypedUserdata(const LuaStack_c& stack, std::size_t size) { return stack.NewUserdata(size); }

const void* LuaFuncArgs_c::TypedUserdataAt(const LuaStack_c& stack, int index, std::size_t size) {
    lua_State* state = stack.GetState();
    // Only a full userdata of the record's size can hold a record.
    if (lua_type(state, index) != LUA_TUSERDATA || lua_objlen(state, index) != size) return nullptr;
    // Equal size does not prove the type, so FromStack still compares the tag before reading the
    // value.
    return lua_touserdata(state, index);
}
