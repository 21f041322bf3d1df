// The Game set's queries of the running game, the configuration tables, the
// game variables and spells in battle.
#include "game/app/game_set_support.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_stack.h"
#include "engine/servlib/files/path.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/arena_port.h"
#include "game/core/achtung.h"
#include "game/core/daytime.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"
#include "game/location/location_data.h"
#include "game/logic/logic_server.h"
#include "game/logic/lua_funcset.h"
#include "game/scenario/quest.h"
#include "game/scenario/quest_pool.h"
#include "game/session/game_session.h"
#include "game/session/session_data.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace qx::game_set_query {

using game_set::currentArena;
using game_set::currentLocation;
using game_set::gameUi;

// A null from the stack becomes "", since building a std::string from null is undefined. The copy
// also stays valid while the caller pushes results.
std::string argText(const LuaStack_c& stack, int index) {
    const char* text = stack.GetString(index);
    return text != nullptr ? text : "";
}

// The configuration tables are keyed by 16-bit strings, so Lua text passes through here before
// each lookup.
std::u16string wideOf(const std::string& text) { return game_set::widen(text.c_str()); }

std::string narrowOf(const servlib::bp_str_t& text) { return game_set::narrow(text.c_str(), text.length()); }

// The result holds at least one field, which lets callers use back() freely. Empty fields are
// kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty field.
std::vector<std::string> splitText(const std::string& text, char separator) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(separator, from);
        fields.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return fields;
        from = at + 1;
    }
}

// Null means either no logic server or session data of another type, so callers need a single
// test.
session_data_c* sessionData() {
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    return server != nullptr ? dynamic_cast<session_data_c*>(server->session_data()) : nullptr;
}

// ---- the running game ----------------------------------------------------------------------

int InGame(lua_State* L) {
    LuaStack_c(L).PushBoolean(gameUi() != nullptr);
    return 1;
}

int LocIsArena(lua_State* L) {
    LuaStack_c(L).PushBoolean(currentArena() != nullptr);
    return 1;
}

int LocName(lua_State* L) {
    game_location_c* location = currentLocation();
    LuaStack_c(L).PushString(location != nullptr ? location->get_name().c_str() : "");
    return 1;
}

// Answers whether the arena has at least one of the logic bits named in a comma-separated
// argument. Outside an arena it returns no value rather than false.
int LocType(lua_State* L) {
    LuaStack_c stack(L);
    game_location_c* arena = currentArena();
    if (arena == nullptr) return 0;
    std::vector<std::string> names;
    // A bit's number is its name's position in this list, so the order of the names matters. The
    // UI's list comes first; without a UI the names are read from the configuration table.
    if (game_ui_port_c* ui = gameUi()) {
        names = ui->logic_bit_names();
    } else if (servlib::block_par_c* common = game_config().config_table().get_block(u"arenacommon")) {
        if (const servlib::bp_str_t* bits = common->get_par(u"logic_bits")) names = splitText(narrowOf(*bits), ',');
    }
    std::uint32_t wanted = 0;
    for (const std::string& name : splitText(stack.GetTop() >= 1 ? argText(stack, 1) : std::string(), ',')) {
        const auto found = std::find(names.begin(), names.end(), name);
        // Unknown and empty names are ignored, and the limit of 32 keeps the shift inside the
        // mask. If the list is "x,y,z", asking for "z,x" sets bits 2 and 0, a mask of 5.
        if (!name.empty() && found != names.end() && found - names.begin() < 32)
            wanted |= 1u << (found - names.begin());
    }
    // One shared bit is enough for true. A mask of 0, from a missing argument or only unknown
    // names, gives false.
    stack.PushBoolean((arena_port().logic_bits(arena) & wanted) != 0);
    return 1;
}

int ArenaShape(lua_State* L) {
    game_location_c* arena = currentArena();
    LuaStack_c(L).PushNumber(arena != nullptr ? static_cast<float>(arena_port().shape(arena)) : 0.0f);
    return 1;
}

int CurLocDifficulty(lua_State* L) {
    game_location_c* location = currentLocation();
    LuaStack_c(L).PushInteger(location != nullptr ? location->difficulty : 0);
    return 1;
}

// In an arena the answer comes from the map location the arena belongs to, found by name in the
// session. Elsewhere, and when that lookup fails, the current location's own difficulty stands, so
// a number is returned in every case.
int MapLocDifficulty(lua_State* L) {
    game_location_c* location = currentLocation();
    std::int32_t difficulty = location != nullptr ? location->difficulty : 0;
    game_location_c* arena = currentArena();
    if (arena != nullptr && gameUi() != nullptr) {
        const char* map = arena_port().map_location_name(arena);
        auto* session = g_core != nullptr ? dynamic_cast<game_session_c*>(g_core->session.get()) : nullptr;
        game_location_c* found = session != nullptr && map != nullptr ? session->find_location(map) : nullptr;
        if (found != nullptr)
            difficulty = found->difficulty;
        else
            DAchtung("[MapLocDifficulty]: map not found: %s", map != nullptr ? map : "");
    }
    LuaStack_c(L).PushInteger(difficulty);
    return 1;
}

// Returns two values together or none at all: none outside an arena or when the arena port has no
// parameters to give.
int FightParams(lua_State* L) {
    LuaStack_c stack(L);
    game_location_c* arena = currentArena();
    std::int32_t number = 0;
    float value = 0.0f;
    if (arena == nullptr || !arena_port().fight_params(arena, number, value)) return 0;
    stack.PushInteger(number);
    stack.PushNumber(value);
    return 2;
}

int Day(lua_State* L) {
    session_data_c* data = sessionData();
    if (gameUi() == nullptr || data == nullptr) return 0;
    LuaStack_c(L).PushUnsigned(data->day);
    return 1;
}

// The call fills all three outputs, but a script receives only the current phase.
int DayTime(lua_State* L) {
    std::int32_t phase = 0;
    std::int32_t next = 0;
    float blend = 0.0f;
    get_daytime_blend(&phase, &next, &blend);
    LuaStack_c(L).PushInteger(phase);
    return 1;
}

// The argument's Lua type picks the action. Time(6) sets the time of day to 6, while Time("6")
// hands 6 to the session data's advance_to. Without an argument the time is only read.
int Time(lua_State* L) {
    LuaStack_c stack(L);
    if (stack.GetTop() >= 1) {
        // Changing the time needs the logic server; without one the call returns no value,
        // although a plain read would still answer.
        if (ModuleLogicServer_c::existing() == nullptr) return 0;
        if (lua_type(L, 1) == LUA_TNUMBER) {
            // Numbers outside the day are clamped, not wrapped: 25 becomes 24 and -1 becomes 0.
            set_world_time_of_day(std::clamp(stack.GetNumber(1), 0.0f, 24.0f));
        } else if (session_data_c* data = sessionData()) {
            data->advance_to(servlib::str_c(argText(stack, 1).c_str()).to_float());
        }
    }
    // Read after any change above, so the script gets the time now in force.
    stack.PushNumber(world_time_of_day());
    return 1;
}

// Without a game UI there is no value to return, which a Lua expression sees as nil;
// HSP_difficulty and HSP_moneyk behave alike.
int HSP_class(lua_State* L) {
    game_ui_port_c* ui = gameUi();
    if (ui == nullptr) return 0;
    LuaStack_c(L).PushInteger(ui->hero_class());
    return 1;
}

int HSP_difficulty(lua_State* L) {
    game_ui_port_c* ui = gameUi();
    if (ui == nullptr) return 0;
    LuaStack_c(L).PushInteger(ui->difficulty_index());
    return 1;
}

int HSP_moneyk(lua_State* L) {
    game_ui_port_c* ui = gameUi();
    if (ui == nullptr) return 0;
    LuaStack_c(L).PushNumber(ui->money_coefficient());
    return 1;
}

// Returns 1 without a UI, so a script that multiplies by it leaves its number unchanged.
int AddRageK(lua_State* L) {
    game_ui_port_c* ui = gameUi();
    LuaStack_c(L).PushNumber(ui != nullptr ? ui->rage_coefficient() : 1.0f);
    return 1;
}

int AmountFights(lua_State* L) {
    LuaStack_c(L).PushUnsigned(g_core != nullptr ? g_core->fights : 0);
    return 1;
}

int AmountFightsSuccess(lua_State* L) {
    LuaStack_c(L).PushUnsigned(g_core != nullptr ? g_core->fights_won : 0);
    return 1;
}

int InsideBuilding(lua_State* L) {
    game_ui_port_c* ui = gameUi();
    LuaStack_c(L).PushBoolean(ui != nullptr && ui->building_screen_open());
    return 1;
}

// The port fills the level only when it returns true, so a false answer gives the script no value
// instead of a misleading 0.
int InsideItemLevel(lua_State* L) {
    game_ui_port_c* ui = gameUi();
    std::uint32_t level = 0;
    if (ui == nullptr || !ui->entered_item_level(level)) return 0;
    LuaStack_c(L).PushUnsigned(level);
    return 1;
}

// Takes the quest's number as decimal text and a stage number, and returns that stage's state. An
// unparsable id or an unknown quest returns no value.
int Quest(lua_State* L) {
    LuaStack_c stack(L);
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    if (gameUi() == nullptr || server == nullptr || stack.GetTop() < 2) return 0;
    const std::string id = argText(stack, 1);
    char* end = nullptr;
    const unsigned long uid = std::strtoul(id.c_str(), &end, 10);
    // strtoul stops at the first character it cannot read, so the end pointer must have reached
    // the terminator: "12" passes, "12a" does not.
    if (id.empty() || end == nullptr || *end != '\0') return 0;
    const quest_c* quest = nullptr;
    // The server's running quests are asked first, since their copy carries the progress of this
    // game; the session's own pool serves only when the id is not found there.
    if (const auto* running = dynamic_cast<const quest_pool_c*>(server->quests()))
        quest = running->find(static_cast<std::uint32_t>(uid));
    if (quest == nullptr && g_core != nullptr && g_core->session) {
        if (const auto* library = dynamic_cast<const quest_pool_c*>(g_core->session->session_quests()))
            quest = library->find(static_cast<std::uint32_t>(uid));
    }
    if (quest == nullptr) return 0;
    stack.PushInteger(quest->stage_state(LuaRoundToInt(stack.GetNumber(2))));
    return 1;
}

int Dir2Ang(lua_State* L) {
    LuaStack_c stack(L);
    if (stack.GetTop() != 1) return 0;
    stack.PushNumber(board_direction_to_angle(LuaRoundToInt(stack.GetNumber(1))));
    return 1;
}

int Ang2Dir(lua_State* L) {
    LuaStack_c stack(L);
    if (stack.GetTop() != 1) return 0;
    stack.PushInteger(board_direction_from_angle(static_cast<float>(stack.GetNumber(1))));
    return 1;
}

// Moves a positive x up to the next multiple of a positive step: 7 with step 5 gives (7 / 5 + 1) *
// 5 = 10, while 10 stays 10. A step of 0 returns x as it is, and the test for 0 must come before
// the remainder.
int Round(lua_State* L) {
    LuaStack_c stack(L);
    if (stack.GetTop() != 2) return 0;
    // In 64 bits: the lowest integer divided by -1 has no 32-bit quotient.
    const std::int64_t x = LuaRoundToInt(stack.GetNumber(1));
    const std::int64_t step = LuaRoundToInt(stack.GetNumber(2));
    std::int64_t result = x;
    if (step != 0 && x % step != 0) result = (x / step + 1) * step;
    stack.PushNumber(static_cast<float>(result));
    return 1;
}

// Tells whether x is a multiple of m: 6 and 3 give true, 7 and 3 give false, and x = 0 is a
// multiple of any m but 0. A wrong argument count or m = 0 gives false instead of an error.
int IsEvery(lua_State* L) {
    LuaStack_c stack(L);
    bool every = false;
    if (stack.GetTop() == 2) {
        // Held in 64 bits for the same reason as in Round, here for the remainder by -1.
        const std::int64_t x = LuaRoundToInt(stack.GetNumber(1));
        const std::int64_t m = LuaRoundToInt(stack.GetNumber(2));
        every = m != 0 && x % m == 0;
    }
    stack.PushBoolean(every);
    return 1;
}

// Reads one text from a folder of an atom's data; the third argument replaces the default folder.
// Also listed for the ATTACK set below, so a change here reaches both kinds of script.
int atom_getpar(lua_State* L) {
    LuaStack_c stack(L);
    if (stack.GetTop() < 2) return 0;
    const std::string atom = argText(stack, 1);
    const std::string key = argText(stack, 2);
    const std::string folder_name = stack.GetTop() >= 3 ? argText(stack, 3) : std::string("arena_params");
    const servlib::storage_folder_c* data =
        g_core != nullptr && !atom.empty() ? g_core->find_atom_data(atom.c_str()) : nullptr;
    // A missing atom is reported, but a missing folder further down returns without a word, so
    // scripts may probe for optional folders.
    if (data == nullptr) {
        GAchtung("[atom_getpar] atom '%s' not found", atom.c_str());
        return 0;
    }
    const servlib::storage_folder_c* folder = data->find_folder(folder_name.c_str());
    if (folder == nullptr) return 0;
    stack.PushString(folder->get_str(key.c_str()).c_str());
    return 1;
}

// ---- the configuration tables -----------------------------------------------------------------

// The block the names before the last select, and the last name; null when
// the path is empty or a block is missing.
servlib::block_par_c* configBlock(const std::string& path, std::u16string& last) {
    if (path.empty()) return nullptr;
    // For "a/b/c" the walk enters a and then b, and c is handed back as the last name. A path of a
    // single name stays in the root block.
    const std::vector<std::string> names = splitText(path, '/');
    servlib::block_par_c* block = &game_config().config_table();
    for (std::size_t i = 0; i + 1 < names.size() && block != nullptr; ++i)
        block = block->get_block(wideOf(names[i]).c_str());
    // Set even when a block was missing, so callers must test the returned block and not this
    // name.
    last = wideOf(names.back());
    return block;
}

// Returns no value when the path, a block or the parameter is missing, so a script can tell that
// from an empty text.
int Config(lua_State* L) {
    LuaStack_c stack(L);
    if (stack.GetTop() < 1) return 0;
    std::u16string name;
    servlib::block_par_c* block = configBlock(argText(stack, 1), name);
    const servlib::bp_str_t* value = block != nullptr ? block->get_par(name.c_str()) : nullptr;
    if (value == nullptr) return 0;
    stack.PushString(narrowOf(*value).c_str());
    return 1;
}

// Changes a parameter that already exists and creates none; a wrong path or too few arguments
// returns false. The change is made in the table in memory that Config reads.
int SetConfig(lua_State* L) {
    LuaStack_c stack(L);
    std::u16string name;
    servlib::block_par_c* block = stack.GetTop() >= 2 ? configBlock(argText(stack, 1), name) : nullptr;
    servlib::bp_str_t* value = block != nullptr ? block->get_par(name.c_str()) : nullptr;
    if (value == nullptr) {
        stack.PushBoolean(false);
        return 1;
    }
    const std::u16string wanted = wideOf(argText(stack, 2));
    // An equal value is not written again. The pointer to the old value is not used after set_par,
    // which may replace it.
    if (std::u16string_view(value->c_str(), value->length()) != wanted)
        block->set_par(name.c_str(), wanted.c_str());
    // The reload depends on the third argument alone, so it runs even when the value was already
    // the wanted one. A script can therefore make several changes and ask for one reload with the
    // last.
    if (stack.GetTop() >= 3 && stack.GetBoolean(3)) {
        if (game_ui_port_c* ui = gameUi()) ui->reload_config_tables();
    }
    stack.PushBoolean(true);
    return 1;
}

// Calls the global Lua function named by the second argument once for each parameter directly in a
// block. Here every name in the path is a block, unlike Config, where the last one is a parameter.
int ConfigEnum(lua_State* L) {
    LuaStack_c stack(L);
    if (stack.GetTop() < 2) return 0;
    const std::string path = argText(stack, 1);
    const std::string function = argText(stack, 2);
    if (path.empty()) return 0;
    servlib::block_par_c* block = &game_config().config_table();
    for (const std::string& name : splitText(path, '/')) {
        block = block->get_block(wideOf(name).c_str());
        if (block == nullptr) return 0;
    }
    for (const servlib::block_par_entry_c* e = block->first_entry(); e != nullptr; e = e->next()) {
        // Nested blocks are skipped, not entered.
        if (e->kind() != servlib::bp_kind_par) continue;
        // The stack height is noted before each call and restored after it, which drops the result
        // or the error message; otherwise the stack would grow with every entry.
        const int base = lua_gettop(L);
        lua_getglobal(L, function.c_str());
        lua_pushstring(L, path.c_str());
        int arguments = 2;
        // A named entry with a value calls the function with path, name and value. Any other entry
        // passes the path and one text: the value if there is one, else the name.
        if (e->value() != nullptr && e->name().length() != 0) {
            lua_pushstring(L, narrowOf(e->name()).c_str());
            lua_pushstring(L, narrowOf(*e->value()).c_str());
            arguments = 3;
        } else {
            lua_pushstring(L, narrowOf(e->value() != nullptr ? *e->value() : e->name()).c_str());
        }
        bool stop = false;
        // Only a returned boolean false ends the walk. A function that returns nothing yields nil
        // and goes on, and one that fails, or does not exist, is simply followed by the next
        // entry.
        if (lua_pcall(L, arguments, 1, 0) == 0) stop = lua_isboolean(L, -1) && !lua_toboolean(L, -1);
        lua_settop(L, base);
        if (stop) break;
    }
    return 0;
}

// ---- game variables ----------------------------------------------------------------------

float numberVar(game_ui_port_c& ui, const char* name) {
    // A variable never written reads as 0, which is what lets GVNumInc start counting without a
    // set-up step.
    const servlib::storage_item_base_c* item = ui.game_vars().find_item(name);
    return item != nullptr ? item->get_float() : 0.0f;
}

// Stores first and announces second, so that whoever reacts to the change reads the new value. It
// does not check for reserved names; its callers must.
void setNumberVar(game_ui_port_c& ui, const char* name, float value) {
    ui.game_vars().put(new servlib::storage_float_c(name, value));
    ui.game_var_changed(name);
}

// A missing folder and a missing key both read as 0.
float subNumber(game_ui_port_c& ui, const char* name, const char* key) {
    const servlib::storage_folder_c* folder = ui.game_vars().find_folder(name);
    const servlib::storage_item_base_c* item = folder != nullptr ? folder->find_item(key) : nullptr;
    return item != nullptr ? item->get_float() : 0.0f;
}

// The first write creates the folder. The change is announced under the folder's name, not the
// key, and the reserved-name check is left to the callers, as in setNumberVar.
void setSubNumber(game_ui_port_c& ui, const char* name, const char* key, float value) {
    servlib::storage_folder_c& vars = ui.game_vars();
    servlib::storage_folder_c* folder = vars.find_folder(name);
    if (folder == nullptr) {
        folder = new servlib::storage_folder_c(name);
        folder->sort(false);
        vars.put(folder);
    }
    folder->put(new servlib::storage_float_c(key, value));
    ui.game_var_changed(name);
}

// One argument reads, two or more write. A reserved name can be read, but a write to it is dropped
// silently, and a write returns no value.
int GVNum(lua_State* L) {
    LuaStack_c stack(L);
    game_ui_port_c* ui = gameUi();
    if (ui == nullptr || stack.GetTop() < 1) return 0;
    const std::string name = argText(stack, 1);
    if (stack.GetTop() == 1) {
        stack.PushNumber(numberVar(*ui, name.c_str()));
        return 1;
    }
    if (!ui->is_reserved_game_var(name.c_str())) setNumberVar(*ui, name.c_str(), stack.GetNumber(2));
    return 0;
}

// On an unset variable, adding 2 twice stores 2 and then 4.
int GVNumInc(lua_State* L) {
    LuaStack_c stack(L);
    game_ui_port_c* ui = gameUi();
    if (ui == nullptr || stack.GetTop() < 2) return 0;
    const std::string name = argText(stack, 1);
    if (!ui->is_reserved_game_var(name.c_str()))
        setNumberVar(*ui, name.c_str(), numberVar(*ui, name.c_str()) + stack.GetNumber(2));
    return 0;
}

// Two arguments read a number inside a named folder, three write it. Unlike GVNum, a write returns
// the number, read back from storage; a write to a reserved name returns nothing.
int GVSNum(lua_State* L) {
    LuaStack_c stack(L);
    game_ui_port_c* ui = gameUi();
    if (ui == nullptr || stack.GetTop() < 2) return 0;
    const std::string name = argText(stack, 1);
    const std::string key = argText(stack, 2);
    if (stack.GetTop() == 2) {
        stack.PushNumber(subNumber(*ui, name.c_str(), key.c_str()));
        return 1;
    }
    if (ui->is_reserved_game_var(name.c_str())) return 0;
    setSubNumber(*ui, name.c_str(), key.c_str(), stack.GetNumber(3));
    stack.PushNumber(subNumber(*ui, name.c_str(), key.c_str()));
    return 1;
}

int GVSNumInc(lua_State* L) {
    LuaStack_c stack(L);
    game_ui_port_c* ui = gameUi();
    if (ui == nullptr || stack.GetTop() < 3) return 0;
    const std::string name = argText(stack, 1);
    const std::string key = argText(stack, 2);
    if (!ui->is_reserved_game_var(name.c_str()))
        setSubNumber(*ui, name.c_str(), key.c_str(), subNumber(*ui, name.c_str(), key.c_str()) + stack.GetNumber(3));
    return 0;
}

// The text counterpart of GVNum, with the same rule for reading, writing and reserved names.
int GVStr(lua_State* L) {
    LuaStack_c stack(L);
    game_ui_port_c* ui = gameUi();
    if (ui == nullptr || stack.GetTop() < 1) return 0;
    const std::string name = argText(stack, 1);
    if (stack.GetTop() == 1) {
        stack.PushString(ui->get_game_var(name.c_str()).c_str());
        return 1;
    }
    if (!ui->is_reserved_game_var(name.c_str())) ui->set_game_var(name.c_str(), argText(stack, 2).c_str());
    return 0;
}

// Treats one text variable as a list split at '|'. One argument returns the number of fields, two
// return a field, three write one; fields count from 0.
int GVStrAr(lua_State* L) {
    LuaStack_c stack(L);
    game_ui_port_c* ui = gameUi();
    if (ui == nullptr || stack.GetTop() < 1) return 0;
    const std::string name = argText(stack, 1);
    const std::string text = ui->get_game_var(name.c_str());
    // An empty variable must count as no fields, but splitText would return one empty field, hence
    // the separate case.
    std::vector<std::string> fields = text.empty() ? std::vector<std::string>() : splitText(text, '|');
    if (stack.GetTop() == 1) {
        stack.PushUnsigned(static_cast<std::uint32_t>(fields.size()));
        return 1;
    }
    const std::int32_t index = LuaRoundToInt(stack.GetNumber(2));
    if (stack.GetTop() == 2) {
        // For "a|b|c", index 2 gives "c", while 3 or -1 returns no value.
        if (index < 0 || static_cast<std::size_t>(index) >= fields.size()) return 0;
        stack.PushString(fields[static_cast<std::size_t>(index)].c_str());
        return 1;
    }
    // A negative index names no field; one past the end grows the list
    // with empty fields.
    if (index < 0 || ui->is_reserved_game_var(name.c_str())) return 0;
    // Writing "z" at index 4 of "a|b" grows the list to five fields and stores "a|b|||z".
    if (static_cast<std::size_t>(index) >= fields.size()) fields.resize(static_cast<std::size_t>(index) + 1);
    // The text is not escaped, so a '|' inside it splits into more fields at the next read.
    fields[static_cast<std::size_t>(index)] = argText(stack, 3);
    std::string joined;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i != 0) joined.push_back('|');
        joined += fields[i];
    }
    ui->set_game_var(name.c_str(), joined.c_str());
    return 0;
}

// ---- spells in battle ----------------------------------------------------------------------

int ExecSpell(lua_State* L) {
    // Casts a spell in the current arena. Arguments left out fall back to the parameter block of
    // the script now running, so a spell called from another one can inherit its targets and
    // value.
    LuaStack_c stack(L);
    game_location_c* arena = currentArena();
    if (arena == nullptr || stack.GetTop() < 1) return 0;
    lua_funcset_c* set = lua_funcset_c::of(L);
    // Without a parameter block the defaults are no targets, a value of 1 and no owner.
    const lua_param_record_s* top = set != nullptr ? set->top_param_block() : nullptr;
    lua_param_block_s block{};
    std::int32_t value = 1;
    void* owner = nullptr;
    if (top != nullptr) {
        block = top->block;
        value = top->value;
        owner = top->owner;
    } else {
        DAchtung("someting bad\n");
    }
    if (stack.GetTop() >= 2) {
        // A cell id naming no cell casts nothing (never at a null target).
        void* cell = arena_port().cell_by_id(arena, LuaRoundToInt(stack.GetNumber(2)));
        if (cell == nullptr) return 0;
        // An explicit cell replaces the inherited targets altogether; the block is cleared so that
        // no old target remains beside it. The inherited value and owner are kept.
        block = lua_param_block_s{};
        block.targets[0] = cell;
        block.target_count = 1;
    }
    std::int32_t a = 0;
    // A nil third argument leaves a at 0 but still counts as an argument, so a script can pass nil
    // to reach the fourth.
    const bool with_a = stack.GetTop() >= 3 && !lua_isnil(L, 3);
    if (with_a) a = LuaTruncToInt(stack.GetNumber(3));
    // Overrides the inherited value; nil keeps it. The fraction is cut off here, whereas the cell
    // id above is rounded.
    if (stack.GetTop() >= 4 && !lua_isnil(L, 4)) value = LuaTruncToInt(stack.GetNumber(4));
    const std::string spell = argText(stack, 1);
    // The owner goes along only if three or more arguments were given, and a nil third one is
    // enough: ("s", 5) passes a null owner, ("s", 5, nil) the inherited one.
    arena_port().exec_spell(arena, spell.c_str(), stack.GetTop() >= 3 ? owner : nullptr, block, value, a);
    return 0;
}

}  // namespace qx::game_set_query

namespace qx::game_set {

// These strings are the names scripts use, and the null pair must remain the last entry.
const luaL_Reg kQueryBodies[] = {
    {"InGame", &game_set_query::InGame},
    {"LocIsArena", &game_set_query::LocIsArena},
    {"LocName", &game_set_query::LocName},
    {"LocType", &game_set_query::LocType},
    {"ArenaShape", &game_set_query::ArenaShape},
    {"CurLocDifficulty", &game_set_query::CurLocDifficulty},
    {"MapLocDifficulty", &game_set_query::MapLocDifficulty},
    {"FightParams", &game_set_query::FightParams},
    {"Day", &game_set_query::Day},
    {"DayTime", &game_set_query::DayTime},
    {"Time", &game_set_query::Time},
    {"HSP_class", &game_set_query::HSP_class},
    {"HSP_difficulty", &game_set_query::HSP_difficulty},
    {"HSP_moneyk", &game_set_query::HSP_moneyk},
    {"AddRageK", &game_set_query::AddRageK},
    {"AmountFights", &game_set_query::AmountFights},
    {"AmountFightsSuccess", &game_set_query::AmountFightsSuccess},
    {"InsideBuilding", &game_set_query::InsideBuilding},
    {"InsideItemLevel", &game_set_query::InsideItemLevel},
    {"Quest", &game_set_query::Quest},
    {"Dir2Ang", &game_set_query::Dir2Ang},
    {"Ang2Dir", &game_set_query::Ang2Dir},
    {"Round", &game_set_query::Round},
    {"IsEvery", &game_set_query::IsEvery},
    {"atom_getpar", &game_set_query::atom_getpar},
    {"Config", &game_set_query::Config},
    {"SetConfig", &game_set_query::SetConfig},
    {"ConfigEnum", &game_set_query::ConfigEnum},
    {"GVNum", &game_set_query::GVNum},
    {"GVNumInc", &game_set_query::GVNumInc},
    {"GVSNum", &game_set_query::GVSNum},
    {"GVSNumInc", &game_set_query::GVSNumInc},
    {"GVStr", &game_set_query::GVStr},
    {"GVStrAr", &game_set_query::GVStrAr},
    {"ExecSpell", &game_set_query::ExecSpell},
    {nullptr, nullptr},
};

// Holds the same function as the list above, since it needs only the core's atom data and no game
// UI.
const luaL_Reg kAttackSharedBodies[] = {
    {"atom_getpar", &game_set_query::atom_getpar},
    {nullptr, nullptr},
};

}  // namespace qx::game_set
