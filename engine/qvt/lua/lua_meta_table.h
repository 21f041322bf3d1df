// LuaMetaTable_c: a named global Lua table of text keys and integer values
// that native code reads and writes, and that goes into the engine's object
// archives (class name "LuaMetaTable_c").
//
// Archive form: label "LuaMetaTable_c"; the owner as a pointer reference;
// the name (length-prefixed, at most 64 characters); the entry count (i32);
// per entry the key (length-prefixed, at most 256 characters) and the value
// (i32). Reading makes a new table object with the read name and owner.
#pragma once

#include <cstddef>
#include <cstdint>

struct lua_State;
class Serializeable_c;
class Serializer_c;

class LuaMetaTable_c {
public:
    static constexpr std::size_t kNameSize = 64;  // 63 characters and the terminator
    static constexpr std::size_t kKeySize = 256;

    // The owner is an object whose first field is the lua_State pointer (a
    // LuaStack_c or a LuaStateMachine_c); it is not owned. Creates the global
    // table of that name; a name already taken is reported with Warning and
    // the existing global stays.
    LuaMetaTable_c(const char* name, void* owner);
    // Sets the global of that name to nil.
    virtual ~LuaMetaTable_c();
    LuaMetaTable_c(const LuaMetaTable_c&) = delete;
    LuaMetaTable_c& operator=(const LuaMetaTable_c&) = delete;

    // Set, Get, Take and Foreach need the global to be a table: when it is
    // nil or not a table they answer false and touch nothing.
    bool Set(const char* key, std::int32_t value);
    // The value truncated toward zero, when the entry is a number or a
    // numeric string.
    bool Get(const char* key, std::int32_t* value);
    // As Get; a found entry is then set to nil.
    bool Take(const char* key, std::int32_t* value);
    // Once per entry: the key text (null for a key that is neither string
    // nor number; number keys are converted on a copy, never in place), the
    // value truncated, the user pointer. Wrong keys and values are logged.
    using ForeachCallback = void (*)(const char* key, std::int32_t value, void* user);
    bool Foreach(ForeachCallback callback, void* user);

    // Records the stack top and leaves the global table on the stack; false
    // (nothing left) when the global is nil.
    bool PushTable();
    void PopTable();

    // The serializer registered for the class.
    virtual Serializer_c* GetSerializer() const;

    // Writes *object, or reads a new object into it.
    static void Serialize(Serializeable_c& archive, LuaMetaTable_c** object);

    const char* GetName() const { return m_Name; }
    void* GetOwner() const { return m_pOwner; }

private:
    lua_State* State() const { return m_pOwner != nullptr ? *static_cast<lua_State* const*>(m_pOwner) : nullptr; }
    // Pushes the global only when it is a table.
    bool PushIfTable();
    bool Read(const char* key, std::int32_t* value, bool take);

    char m_Name[kNameSize] = {};
    void* m_pOwner = nullptr;
    std::int32_t m_SavedTop = -1;
};
