// The attack-parameter table that hint scripts read: the attack's name,
// moves and reload left and its hide-moves flag, and through its metatable
// the attacking unit type's parameter folder of that attack.
#include "game/arena/arena_attack.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom.h"
#include "game/core/module_core.h"

#include "engine/qvt/lua/lua_api.h"
#include "engine/servlib/storage/storage.h"

#include <cstdio>
#include <string>

namespace {

// The folder a lookup path names: the unit type, "arena_params", the
// attack, then the sub-folders asked for. The path is walked anew on every
// lookup, so a table kept by a script never holds a folder that is gone.
const servlib::storage_folder_c* attack_params_folder(lua_State* L, int path) {
    const std::size_t count = lua_objlen(L, path);
    if (count == 0 || g_core == nullptr) return nullptr;
    lua_rawgeti(L, path, 1);
    const char* type = lua_tostring(L, -1);
    const servlib::storage_folder_c* folder = type != nullptr ? g_core->find_atom_data(type) : nullptr;
    lua_pop(L, 1);
    for (std::size_t i = 2; i <= count && folder != nullptr; ++i) {
        lua_rawgeti(L, path, static_cast<int>(i));
        const char* name = lua_tostring(L, -1);
        folder = name != nullptr ? folder->find_folder(name) : nullptr;
        lua_pop(L, 1);
    }
    return folder;
}

void attack_params_push_text(lua_State* L, const servlib::storage_item_base_c& item) {
    switch (item.kind()) {
        case servlib::storage_kind_int:
            lua_pushstring(L, std::to_string(item.get_int(0)).c_str());
            return;
        case servlib::storage_kind_uint:
            lua_pushstring(L, std::to_string(item.get_uint()).c_str());
            return;
        case servlib::storage_kind_float:
        case servlib::storage_kind_double: {
            char text[64];
            std::snprintf(text, sizeof text, "%g", item.get_double());
            lua_pushstring(L, text);
            return;
        }
        default:
            lua_pushstring(L, item.get_str().c_str());
            return;
    }
}

void attack_params_set_metatable(lua_State* L, int table, int path);

// __index (table, key): nothing for a missing key; a sub-folder gives a
// table of the same kind over it; any other parameter its text.
int attack_params_index(lua_State* L) {
    const int path = lua_upvalueindex(1);
    const int type = lua_type(L, 2);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return 0;
    lua_pushvalue(L, 2);
    const std::string key = lua_tostring(L, -1);
    lua_pop(L, 1);
    const servlib::storage_folder_c* folder = attack_params_folder(L, path);
    const servlib::storage_item_base_c* item = folder != nullptr ? folder->find_item(key.c_str()) : nullptr;
    if (item == nullptr) return 0;
    if (item->kind() != servlib::storage_kind_folder) {
        attack_params_push_text(L, *item);
        return 1;
    }
    const std::size_t count = lua_objlen(L, path);
    lua_createtable(L, static_cast<int>(count) + 1, 0);
    const int longer = lua_gettop(L);
    for (std::size_t i = 1; i <= count; ++i) {
        lua_rawgeti(L, path, static_cast<int>(i));
        lua_rawseti(L, longer, static_cast<int>(i));
    }
    lua_pushstring(L, key.c_str());
    lua_rawseti(L, longer, static_cast<int>(count) + 1);
    lua_newtable(L);
    attack_params_set_metatable(L, lua_gettop(L), longer);
    return 1;
}

// Gives the table at index table a metatable whose __index looks keys up
// in the folder of the path at index path (the path is kept by the closure).
void attack_params_set_metatable(lua_State* L, int table, int path) {
    lua_newtable(L);
    lua_pushvalue(L, path);
    lua_pushcclosure(L, &attack_params_index, 1);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, table);
}

}  // namespace

int arena_push_attack_params(lua_State* L, const aa_attack_c& attack) {
    lua_createtable(L, 0, 4);
    const int table = lua_gettop(L);
    lua_pushstring(L, attack.name.c_str());
    lua_setfield(L, table, "name");
    lua_pushnumber(L, static_cast<lua_Number>(attack.moves_left));
    lua_setfield(L, table, "moves_left");
    lua_pushnumber(L, static_cast<lua_Number>(attack.reload_countdown));
    lua_setfield(L, table, "reload_left");
    lua_pushnumber(L, attack.hide_moves != 0 ? 1.0 : 0.0);
    lua_setfield(L, table, "hide_moves");

    const client_arena_actor_c* owner = attack.owner;
    if (owner == nullptr || owner->atom == nullptr || g_core == nullptr) return 1;
    // A ram stands for the unit type it was made as.
    std::string type = owner->atom->name().c_str();
    if (type == "ram") {
        const servlib::storage_item_base_c* tag = owner->values.find_item("initial_tag");
        type = tag != nullptr && tag->kind() != servlib::storage_kind_folder ? tag->get_str().c_str() : "";
    }
    const servlib::storage_folder_c* definition = type.empty() ? nullptr : g_core->find_atom_data(type.c_str());
    const servlib::storage_folder_c* params = definition != nullptr ? definition->find_folder("arena_params") : nullptr;
    if (params == nullptr || params->find_folder(attack.name.c_str()) == nullptr) return 1;
    lua_createtable(L, 3, 0);
    const int path = lua_gettop(L);
    lua_pushstring(L, type.c_str());
    lua_rawseti(L, path, 1);
    lua_pushstring(L, "arena_params");
    lua_rawseti(L, path, 2);
    lua_pushstring(L, attack.name.c_str());
    lua_rawseti(L, path, 3);
    attack_params_set_metatable(L, table, path);
    lua_pop(L, 1);
    return 1;
}
