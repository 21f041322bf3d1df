/*
 * Keeps text-to-integer entries in a global Lua table that is found again by name on each access,
 * so no reference to the table itself is held. An access takes the state from the owner, pushes
 * the global, works on it with raw gets and sets, and puts the stack back to the height noted in
 * m_SavedTop, which is -1 between accesses. Archiving is built on the same accessors: writing
 * walks the table with Foreach, and reading fills it with Set.
 */
#include "engine/qvt/lua/lua_meta_table.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/lua/lua_api.h"
#include "engine/qvt/lua/lua_stack.h"
#include "engine/zv/log.h"
#include "engine/zv/text.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

class LuaMetaTableSerializer_c final : public Serializer_c {
public:
    LuaMetaTableSerializer_c() : Serializer_c("LuaMetaTable_c") {}
    void SerializeObject(Serializeable_c& archive, void** object) override {
        LuaMetaTable_c::Serialize(archive, reinterpret_cast<LuaMetaTable_c**>(object));
    }
};

// The function-local static is built on the first call, so the serializer exists even if another
// static initializer asks for it before g_registered is set.
LuaMetaTableSerializer_c& TheSerializer() {
    static LuaMetaTableSerializer_c serializer;
    return serializer;
}
// Registered with the serializer when the program starts.
[[maybe_unused]] Serializer_c& g_registered = TheSerializer();

void LogForeach(const std::string& text) {
    if (!zv::isLogEnabled(1, u"QXE")) return;
    char16_t wide[512];
    // The capacity is given in char16_t units, 512, not in bytes.
    zv::ansiToWide(text.c_str(), wide, sizeof wide / sizeof wide[0]);
    zv::emitLogRecord(u"lua_meta_table.cpp", __LINE__, u"LuaMetaTable_c::Foreach", wide, u"QXE", 1);
}

// Taking the array by reference keeps its size known here: longer names are cut to 63 characters,
// the result is terminated, and null gives an empty name.
void CopyName(char (&out)[LuaMetaTable_c::kNameSize], const char* name) {
    std::snprintf(out, sizeof out, "%s", name != nullptr ? name : "");
}

}  // namespace

LuaMetaTable_c::LuaMetaTable_c(const char* name, void* owner) : m_pOwner(owner) {
    CopyName(m_Name, name);
    lua_State* state = State();
    if (state == nullptr) return;
    // Made only for its constructor, which reserves the stack slots used below.
    LuaStack_c stack(state);
    const int top = lua_gettop(state);
    LuaRawGetGlobal(state, m_Name);
    // Anything but nil counts as taken, so a number or function under this name also stays; Set
    // and Get then fail on it.
    if (!lua_isnil(state, -1)) {
        Warning("LuaMetaTable_c ctor: Creating table %s. ALREADY EXISTS.", m_Name);
        lua_settop(state, top);
        return;
    }
    lua_pop(state, 1);
    lua_newtable(state);
    LuaRawSetGlobal(state, m_Name);
    lua_settop(state, top);
}

// State() reads through m_pOwner here, so the owner must still be alive when this object goes.
LuaMetaTable_c::~LuaMetaTable_c() {
    lua_State* state = State();
    if (state == nullptr) return;
    lua_pushnil(state);
    LuaRawSetGlobal(state, m_Name);
}

Serializer_c* LuaMetaTable_c::GetSerializer() const { return &TheSerializer(); }

// Accepts any global that is not nil, unlike PushIfTable. Each true answer needs one PopTable;
// after false nothing was pushed, and a PopTable would remove a slot of someone else.
bool LuaMetaTable_c::PushTable() {
    lua_State* state = State();
    if (state == nullptr) return false;
    m_SavedTop = lua_gettop(state);
    LuaRawGetGlobal(state, m_Name);
    if (lua_isnil(state, -1)) {
        lua_pop(state, 1);
        m_SavedTop = -1;
        return false;
    }
    return true;
}

void LuaMetaTable_c::PopTable() {
    if (lua_State* state = State()) lua_pop(state, 1);
    m_SavedTop = -1;
}

// On true the table sits at m_SavedTop + 1 and the caller must restore that height and reset
// m_SavedTop. The slots reserved here cover the caller's own pushes too.
bool LuaMetaTable_c::PushIfTable() {
    lua_State* state = State();
    if (state == nullptr) return false;
    lua_checkstack(state, 20);
    m_SavedTop = lua_gettop(state);
    LuaRawGetGlobal(state, m_Name);
    if (!lua_istable(state, -1)) {
        lua_settop(state, m_SavedTop);
        m_SavedTop = -1;
        return false;
    }
    return true;
}

bool LuaMetaTable_c::Set(const char* key, std::int32_t value) {
    if (key == nullptr || !PushIfTable()) return false;
    lua_State* state = State();
    lua_pushstring(state, key);
    lua_pushnumber(state, static_cast<float>(value));
    // The key is at -2 and the value at -1, which puts the table at -3. The raw set bypasses any
    // __newindex of the table.
    lua_rawset(state, -3);
    lua_settop(state, m_SavedTop);
    m_SavedTop = -1;
    return true;
}

bool LuaMetaTable_c::Get(const char* key, std::int32_t* value) { return Read(key, value, false); }

bool LuaMetaTable_c::Take(const char* key, std::int32_t* value) { return Read(key, value, true); }

// A missing key reads as nil, which is no number, so the answer is false and *value keeps its old
// content. A null value pointer turns the call into a test for presence.
bool LuaMetaTable_c::Read(const char* key, std::int32_t* value, bool take) {
    if (key == nullptr || !PushIfTable()) return false;
    lua_State* state = State();
    lua_pushstring(state, key);
    lua_rawget(state, -2);
    const bool found = lua_isnumber(state, -1) != 0;
    if (found && value != nullptr) *value = LuaTruncToInt(LuaToFloat(lua_tonumber(state, -1)));
    if (found && take) {
        // Dropping the value brings the table back to the top, so that with key and nil pushed it
        // is at -3 for the raw set.
        lua_pop(state, 1);
        lua_pushstring(state, key);
        lua_pushnil(state);
        lua_rawset(state, -3);
    }
    lua_settop(state, m_SavedTop);
    m_SavedTop = -1;
    return found;
}

bool LuaMetaTable_c::Foreach(ForeachCallback callback, void* user) {
    if (!PushIfTable()) return false;
    lua_State* state = State();
    // An absolute index, because the pushes in the loop shift every relative one.
    const int table = lua_gettop(state);
    lua_pushnil(state);
    while (lua_next(state, table) != 0) {
        // Key at -2, value at -1. A number key is read through a copy: the
        // walk needs the key slot as it is.
        lua_pushvalue(state, -2);
        // The copy is now at -1, the value at -2 and the original key at -3. The key text belongs
        // to the copy and is only good until the pop below, so a callback that keeps it must copy
        // it.
        const int key_type = lua_type(state, -1);
        const char* key = key_type == LUA_TSTRING || key_type == LUA_TNUMBER ? lua_tostring(state, -1) : nullptr;
        if (key == nullptr) LogForeach(std::string("wrong ") + m_Name + " table key");
        const bool number = lua_isnumber(state, -2) != 0;
        if (!number)
            LogForeach(std::string("not int value for key ") + (key != nullptr ? key : "") + " in table " + m_Name);
        const std::int32_t value = number ? LuaTruncToInt(LuaToFloat(lua_tonumber(state, -2))) : 0;
        if (callback != nullptr) callback(key, value, user);
        // The original key stays on top, where lua_next expects it.
        lua_pop(state, 2);  // key copy and value
    }
    lua_settop(state, m_SavedTop);
    m_SavedTop = -1;
    return true;
}

// Both directions must handle the fields in the same order, or old archives no longer read back.
void LuaMetaTable_c::Serialize(Serializeable_c& archive, LuaMetaTable_c** object) {
    struct Entry {
        char key[kKeySize];
        std::int32_t value;
    };
    if (!archive.Label("LuaMetaTable_c")) return;
    if (!archive.IsReading()) {
        LuaMetaTable_c* table = *object;
        Serializer_c::FixupPointer(archive, &table->m_pOwner);
        char name[kNameSize];
        CopyName(name, table->m_Name);
        archive.SerializeString(name, sizeof name);
        // The count goes before the entries, so they are collected first. If the global is no
        // table, Foreach adds nothing and a count of 0 is written.
        std::vector<Entry> entries;
        entries.reserve(16);
        table->Foreach(
            [](const char* key, std::int32_t value, void* user) {
                Entry entry{};
                std::snprintf(entry.key, sizeof entry.key, "%s", key != nullptr ? key : "");
                entry.value = value;
                static_cast<std::vector<Entry>*>(user)->push_back(entry);
            },
            &entries);
        std::int32_t count = static_cast<std::int32_t>(entries.size());
        archive.Serialize(&count, 4);
        for (Entry& entry : entries) {
            archive.SerializeString(entry.key, sizeof entry.key);
            archive.Serialize(&entry.value, 4);
        }
        return;
    }
    void* owner = nullptr;
    Serializer_c::FixupPointer(archive, &owner);
    char name[kNameSize] = {};
    if (!archive.SerializeString(name, sizeof name)) return;
    std::int32_t count = 0;
    if (!archive.Serialize(&count, 4)) return;
    // Only the sign is checked: nothing is allocated from the count, and the loop ends at the
    // first failed read.
    if (count < 0) {
        archive.Damaged("LuaMetaTable_c: negative entry count %d in '%s' file", count, archive.GetName());
        return;
    }
    // An object already in the slot keeps its own name and owner; the values read for them are
    // then dropped.
    if (*object == nullptr) *object = new LuaMetaTable_c(name, owner);
    for (std::int32_t i = 0; i < count && !archive.HasError(); ++i) {
        Entry entry{};
        if (!archive.SerializeString(entry.key, sizeof entry.key)) return;
        if (!archive.Serialize(&entry.value, 4)) return;
        (*object)->Set(entry.key, entry.value);
    }
}
