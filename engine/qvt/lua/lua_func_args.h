// LuaFuncArgs_c: the argument list of a call into Lua. It holds up to eight
// arguments, each an object that pushes itself onto a LuaStack_c; an empty
// list is allowed. LuaStateMachine_c::ExecuteFunc pushes the list in order.
// Typed values (a board cell, a battle unit, an item query) cross as
// ArgumentTyped_t: a full userdata holding the type's identity and the
// value, read back only by the same type.
#pragma once

#include <array>
#include <cstddef>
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

    // The userdata record of a typed value: its type's identity, then the
    // value.
    template <class T>
    struct TypedRecord_t {
        const void* type;
        T value;
    };

    template <class T>
    class ArgumentTyped_t final : public Argument_c {
    public:
        explicit ArgumentTyped_t(T value) : value_(value) {}
        T Get() const { return value_; }
        // A new full userdata holding {TypeTag(), value}.
        void Push(const LuaStack_c& stack) const override { PushValue(stack, value_); }
        static void PushValue(const LuaStack_c& stack, T value);
        // The identity stored first in the userdata of this type.
        static const void* TypeTag() {
            static const char tag = 0;
            return &tag;
        }
        // The value of a userdata of this type at the index; false for any
        // other value.
        static bool FromStack(const LuaStack_c& stack, int index, T& value);

    private:
        T value_;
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
    static void* NewTypedUserdata(const LuaStack_c& stack, std::size_t size);
    static const void* TypedUserdataAt(const LuaStack_c& stack, int index, std::size_t size);

    std::array<std::unique_ptr<Argument_c>, kMaxArguments> arguments_;
    int count_ = 0;
};

template <class T>
void LuaFuncArgs_c::ArgumentTyped_t<T>::PushValue(const LuaStack_c& stack, T value) {
    auto* record = static_cast<TypedRecord_t<T>*>(NewTypedUserdata(stack, sizeof(TypedRecord_t<T>)));
    record->type = TypeTag();
    record->value = value;
}

template <class T>
bool LuaFuncArgs_c::ArgumentTyped_t<T>::FromStack(const LuaStack_c& stack, int index, T& value) {
    const auto* record = static_cast<const TypedRecord_t<T>*>(TypedUserdataAt(stack, index, sizeof(TypedRecord_t<T>)));
    if (record == nullptr || record->type != TypeTag()) return false;
    value = record->value;
    return true;
}
