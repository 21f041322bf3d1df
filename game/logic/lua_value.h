// Captured Lua values: a copy of a Lua value that outlives the call that
// produced it and can be pushed back onto any Lua stack (battle AI answers,
// attack scripts, parameter tables handed to scripts). A captured table keeps
// its entries, and its metatable's, in arrays ordered by key: type number
// first, then the key's own order. Numbers are kept as 4-byte floats, as the
// scripts were written for them; full userdata come back as light userdata
// at the same address; a Lua (not C) function is captured as nil, since only
// a C function and its upvalues can be pushed back.
//
// The call wrappers call a global Lua function with captured arguments and
// capture its one result; an error is reported ("Error executing lua
// function '%s':\n%s") and answers null, the stack left as it was.
//
// (Other places name the wrappers lua_call_global and run_lua_function.)
#pragma once

#include "engine/qvt/lua/lua_api.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class LuaStateMachine_c;
struct lua_capture_s;
class chesscell_c;
class client_arena_actor_c;

class lua_BaseValue {
public:
    lua_BaseValue(const lua_BaseValue&) = delete;
    lua_BaseValue& operator=(const lua_BaseValue&) = delete;
    virtual ~lua_BaseValue() = default;

    // The Lua type number (LUA_TNIL ... LUA_TUSERDATA), held in the value
    // so that ordering keys costs no call.
    int type() const { return type_; }
    virtual std::unique_ptr<lua_BaseValue> clone() const = 0;
    virtual void push(lua_State* state) const = 0;
    // Strict order among values of the same type.
    virtual bool less(const lua_BaseValue& other) const = 0;

    // The value at the index, captured; null for a type that cannot be
    // (threads).
    static std::unique_ptr<lua_BaseValue> from_stack(lua_State* state, int index);
    // The same within a capture under way (nested tables and upvalues).
    static std::unique_ptr<lua_BaseValue> from_stack(lua_State* state, int index, lua_capture_s& capture);

    // Values are made and dropped by the thousand per script call: freed
    // blocks are kept per size and thread for the next value.
    static void* operator new(std::size_t size);
    static void operator delete(void* pointer, std::size_t size) noexcept;

protected:
    explicit lua_BaseValue(int type) : type_(static_cast<std::uint8_t>(type)) {}

private:
    static std::unique_ptr<lua_BaseValue> capture_table(lua_State* state, int index, lua_capture_s& capture);
    static std::unique_ptr<lua_BaseValue> capture_closure(lua_State* state, int index, lua_capture_s& capture);
    std::uint8_t type_;
};

// Key order of the captured tables: type number first, then the key's own
// order. Numbers, strings, booleans and light userdata are ordered here
// directly; the rest ask the value.
struct lua_value_less_s {
    static bool compare(const lua_BaseValue* a, const lua_BaseValue* b);
    bool operator()(const lua_BaseValue* a, const lua_BaseValue* b) const { return compare(a, b); }
};

using lua_slot_t = std::unique_ptr<lua_BaseValue>;

// The entries of a captured table: one array of (key, value) pairs kept
// sorted by lua_value_less_s, so walking it gives the keys in order and a
// look-up is a binary search. A slot reference or iterator holds until the
// next key is added to the same table (adding may move the array).
class lua_value_map_c {
public:
    using value_type = std::pair<lua_slot_t, lua_slot_t>;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;

    lua_value_map_c() = default;
    lua_value_map_c(lua_value_map_c&&) noexcept = default;
    lua_value_map_c& operator=(lua_value_map_c&&) noexcept = default;
    lua_value_map_c(const lua_value_map_c&) = delete;
    lua_value_map_c& operator=(const lua_value_map_c&) = delete;

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void clear() { entries_.clear(); }
    void reserve(std::size_t count) { entries_.reserve(count); }

    // The entry of an equal key, else end().
    iterator find(const lua_BaseValue* key);
    const_iterator find(const lua_BaseValue* key) const;
    // The value slot of the key, made empty when absent (the key is then
    // taken; otherwise it is dropped).
    lua_slot_t& operator[](lua_slot_t key);
    // The key's entry made or replaced; true when it was made.
    std::pair<iterator, bool> insert_or_assign(lua_slot_t key, lua_slot_t value);
    // The key's entry made; an existing one is kept (false).
    std::pair<iterator, bool> emplace(lua_slot_t key, lua_slot_t value);
    // As emplace; a key above every key so far is added at the end at once.
    iterator emplace_hint(const_iterator hint, lua_slot_t key, lua_slot_t value);

    // Bulk filling: entries added in any order, then put in order once;
    // of equal keys the one added last stays.
    void append_unordered(lua_slot_t key, lua_slot_t value) {
        make_room();
        entries_.emplace_back(std::move(key), std::move(value));
    }
    void order_appended();

private:
    // A first block for a few entries at once: most tables hold a handful
    // and would otherwise grow one, two, four, eight.
    void make_room() {
        if (entries_.size() == entries_.capacity() && entries_.capacity() < 8) entries_.reserve(8);
    }
    iterator lower_bound(const lua_BaseValue* key);
    std::vector<value_type> entries_;
};

using lua_value_map_t = lua_value_map_c;

class lua_NilValue final : public lua_BaseValue {
public:
    lua_NilValue() : lua_BaseValue(LUA_TNIL) {}
    std::unique_ptr<lua_BaseValue> clone() const override { return std::make_unique<lua_NilValue>(); }
    void push(lua_State* state) const override { lua_pushnil(state); }
    bool less(const lua_BaseValue&) const override { return false; }
};

class lua_BooleanValue final : public lua_BaseValue {
public:
    explicit lua_BooleanValue(bool value) : lua_BaseValue(LUA_TBOOLEAN), value_(value ? 1 : 0) {}
    bool value() const { return value_ != 0; }
    std::unique_ptr<lua_BaseValue> clone() const override { return std::make_unique<lua_BooleanValue>(value()); }
    void push(lua_State* state) const override { lua_pushboolean(state, value_ != 0); }
    bool less(const lua_BaseValue& other) const override {
        return value_ < static_cast<const lua_BooleanValue&>(other).value_;
    }

private:
    std::uint8_t value_;
};

class lua_LightuserdataValue final : public lua_BaseValue {
public:
    explicit lua_LightuserdataValue(void* pointer) : lua_BaseValue(LUA_TLIGHTUSERDATA), pointer_(pointer) {}
    void* pointer() const { return pointer_; }
    std::unique_ptr<lua_BaseValue> clone() const override {
        return std::make_unique<lua_LightuserdataValue>(pointer_);
    }
    void push(lua_State* state) const override { lua_pushlightuserdata(state, pointer_); }
    bool less(const lua_BaseValue& other) const override;

private:
    void* pointer_;
};

class lua_NumberValue final : public lua_BaseValue {
public:
    explicit lua_NumberValue(float value) : lua_BaseValue(LUA_TNUMBER), value_(value) {}
    float value() const { return value_; }
    std::unique_ptr<lua_BaseValue> clone() const override { return std::make_unique<lua_NumberValue>(value_); }
    void push(lua_State* state) const override { lua_pushnumber(state, value_); }
    bool less(const lua_BaseValue& other) const override {
        return value_ < static_cast<const lua_NumberValue&>(other).value_;
    }

private:
    float value_;
};

// An 8-bit string; the text ends at its first zero byte. A short text is
// held in the value itself; a longer one is shared between clones.
class lua_StringValue final : public lua_BaseValue {
public:
    using text_t = std::shared_ptr<const std::string>;
    static constexpr std::size_t kShortLength = 23;

    explicit lua_StringValue(const char* text);
    explicit lua_StringValue(const text_t& text);
    lua_StringValue(const lua_StringValue& other);
    lua_StringValue& operator=(const lua_StringValue&) = delete;

    const char* c_str() const { return long_ ? long_->c_str() : short_; }
    std::size_t length() const { return length_; }
    // Whether both hold one shared text (then they are equal).
    bool shares_text(const lua_StringValue& other) const { return long_ != nullptr && long_ == other.long_; }
    std::unique_ptr<lua_BaseValue> clone() const override { return std::make_unique<lua_StringValue>(*this); }
    void push(lua_State* state) const override;
    bool less(const lua_BaseValue& other) const override;

    // The first eight bytes, zero-padded past the end, as one number whose
    // order is the bytes' order (most keys differ there: no strcmp).
    std::uint64_t order_prefix() const { return prefix_; }
    static std::uint64_t prefix_of(const char* text) {
        std::uint64_t prefix = 0;
        int i = 0;
        for (; i < 8 && text[i] != 0; ++i) prefix = (prefix << 8) | static_cast<unsigned char>(text[i]);
        return i == 0 ? 0 : i < 8 ? prefix << (8 * (8 - i)) : prefix;
    }

private:
    void assign(const char* text, std::size_t length, const text_t* shared);

    std::uint64_t prefix_ = 0;
    std::uint32_t length_ = 0;
    text_t long_;
    char short_[kShortLength + 1] = {};
};

class lua_TableValue final : public lua_BaseValue {
public:
    lua_TableValue();
    lua_TableValue(const lua_TableValue& other);
    explicit lua_TableValue(const lua_value_map_t& entries);
    // The table at the index with its metatable's pairs; an index above
    // the stack top gives an empty table.
    lua_TableValue(lua_State* state, int index);

    lua_value_map_t& entries() { return entries_; }
    const lua_value_map_t& entries() const { return entries_; }
    lua_value_map_t& metatable() { return metatable_; }
    const lua_value_map_t& metatable() const { return metatable_; }

    std::unique_ptr<lua_BaseValue> clone() const override { return std::make_unique<lua_TableValue>(*this); }
    void push(lua_State* state) const override;
    // Tables as keys are never equal: they keep the order they were made in.
    bool less(const lua_BaseValue& other) const override {
        return serial_ < static_cast<const lua_TableValue&>(other).serial_;
    }

    // The value slot of the key (made, empty, when absent).
    lua_slot_t& slot_by_key(const lua_BaseValue& key);
    lua_slot_t& slot_by_index(std::int32_t index);
    lua_slot_t& slot_by_name(const char* name);

    static void copy_map(const lua_value_map_t& from, lua_value_map_t& to);

private:
    friend class lua_BaseValue;
    void read(lua_State* state, int index, lua_capture_s* capture);

    std::uint64_t serial_;
    lua_value_map_t entries_;
    lua_value_map_t metatable_;
};

class lua_CClosureValue final : public lua_BaseValue {
public:
    static constexpr int kMaxUpvalues = 3;
    lua_CClosureValue(const lua_CClosureValue& other);
    lua_CClosureValue(lua_CFunction function, void* upvalue);
    lua_CClosureValue(lua_CFunction function, void* first, void* second);
    lua_CClosureValue(lua_CFunction function, const lua_TableValue& upvalue);
    // Copies of up to kMaxUpvalues values, in order (the rest are dropped).
    lua_CClosureValue(lua_CFunction function, std::initializer_list<const lua_BaseValue*> upvalues);
    // The C function at the index with up to three upvalues.
    lua_CClosureValue(lua_State* state, int index);

    lua_CFunction function() const { return function_; }
    int upvalue_count() const { return count_; }
    const lua_BaseValue* upvalue(int index) const { return upvalues_[index].get(); }

    std::unique_ptr<lua_BaseValue> clone() const override { return std::make_unique<lua_CClosureValue>(*this); }
    void push(lua_State* state) const override;
    bool less(const lua_BaseValue& other) const override;

private:
    friend class lua_BaseValue;
    lua_CClosureValue() : lua_BaseValue(LUA_TFUNCTION) {}
    lua_CFunction function_ = nullptr;
    int count_ = 0;
    lua_slot_t upvalues_[kMaxUpvalues];
};

// A typed pointer that scripts receive as a full userdata of the typed
// argument record (LuaFuncArgs_c::ArgumentTyped_t<T>).
template <class T>
class lua_UserdataValue final : public lua_BaseValue {
public:
    explicit lua_UserdataValue(T pointer) : lua_BaseValue(LUA_TUSERDATA), pointer_(pointer) {}
    T pointer() const { return pointer_; }
    std::unique_ptr<lua_BaseValue> clone() const override { return std::make_unique<lua_UserdataValue>(pointer_); }
    void push(lua_State* state) const override;
    bool less(const lua_BaseValue& other) const override;

private:
    T pointer_;
};

extern template class lua_UserdataValue<chesscell_c*>;
extern template class lua_UserdataValue<client_arena_actor_c*>;

// A slot of a value expected to be a table: the table's own, else one of
// the core's shared script table (lua_globals), so there is always a slot.
lua_slot_t& lua_slot_by_name(lua_BaseValue* value, const char* name);
lua_slot_t& lua_slot_by_index(lua_BaseValue* value, std::int32_t index);

// Slot setters: the previous value goes first.
void lua_slot_set(lua_slot_t& slot, std::int32_t value);
void lua_slot_set(lua_slot_t& slot, float value);
void lua_slot_set(lua_slot_t& slot, void* pointer);
void lua_slot_set(lua_slot_t& slot, const char* text);
void lua_slot_set(lua_slot_t& slot, const lua_StringValue::text_t& text);
void lua_slot_set_nil(lua_slot_t& slot);
void lua_slot_set(lua_slot_t& slot, const lua_TableValue& table);

// Boolean 0 or 1, a number as it is, a string's leading decimal integer;
// 0 for anything else or an empty slot.
float lua_slot_to_float(const lua_slot_t& slot);
// The larger; b when they are equal.
float max_float(float a, float b);

// Calls the global function with the arguments (a null argument is nil)
// for one result and answers it captured; null on an error, which is
// reported. The Lua stack is left as it was.
std::unique_ptr<lua_BaseValue> lua_call_global(LuaStateMachine_c& state, const char* name,
                                               std::initializer_list<const lua_BaseValue*> arguments);
// Calls the global function protected with the table as its one argument
// for one result. A failure is written to the log as lua_call_global's and
// its message is the answer; otherwise the result. Null when the call left
// nothing. The Lua stack is left as it was.
std::unique_ptr<lua_BaseValue> lua_call_global_with_table(LuaStateMachine_c& state, const char* name,
                                                          const lua_TableValue& table);
// Pushes a battle unit as its typed userdata.
void push_arena_unit(lua_State* state, client_arena_actor_c* unit);

// The shared script table the core keeps (made through the core's hook).
void lua_value_install_core_hooks();
