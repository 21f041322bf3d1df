#include "engine/qvt/lua/lua_func_args.h"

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
    for (int i = 0; i < count_; ++i) arguments_[static_cast<std::size_t>(i)]->Push(stack);
}
