// LuaFuncArgs_c: the argument list of a call into Lua. It holds up to eight
// arguments, each an object that pushes itself onto a LuaStack_c; an empty
// list is allowed. LuaStateMachine_c::ExecuteFunc pushes the list in order.
// The typed argument kinds are built on Argument_c by the code that needs
// them.
#pragma once

#include <array>
#include <memory>

class LuaStack_c;

class LuaFuncArgs_c {
public:
    static constexpr int kMaxArguments = 8;

    class Argument_c {
    public:
        virtual ~Argument_c() = default;
        virtual void Push(const LuaStack_c& stack) const = 0;
    };

    LuaFuncArgs_c() = default;
    LuaFuncArgs_c(const LuaFuncArgs_c&) = delete;
    LuaFuncArgs_c& operator=(const LuaFuncArgs_c&) = delete;

    // Appends an argument; false (and the argument dropped) when the list
    // is full or the argument is null.
    bool Add(std::unique_ptr<Argument_c> argument);
    int GetCount() const { return count_; }
    // Deletes every held argument; the count becomes 0.
    void Clear();
    // Each argument pushes itself, in list order.
    void Push(const LuaStack_c& stack) const;

private:
    std::array<std::unique_ptr<Argument_c>, kMaxArguments> arguments_;
    int count_ = 0;
};
