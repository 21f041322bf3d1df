#include "game/attacks/attack_lookups.h"

#include "game/arena/arena_attack.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/attack_framework.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_api.h"
#include "engine/qvt/lua/lua_func_args.h"
#include "engine/qvt/lua/lua_stack.h"
#include "engine/servlib/storage/blockpar.h"

#include <string>

namespace {

location_arena_data_c* lookup_data(attack_context_s* context) {
    return context != nullptr ? context->battle_data : nullptr;
}

chessboard_c* lookup_board(attack_context_s* context) {
    location_arena_data_c* data = lookup_data(context);
    game_location_arena_c* arena = data != nullptr ? data->arena_location() : nullptr;
    if (arena == nullptr) arena = game_location_arena_c::current();
    return arena != nullptr && arena->board ? arena->board.get() : nullptr;
}

// The ground point's number, -(index + 1); 0 without battle data.
std::int32_t lookup_point_number(attack_context_s* context, float x, float z) {
    location_arena_data_c* data = lookup_data(context);
    if (data == nullptr) return 0;
    return -(data->add_point(x, z) + 1);
}

}  // namespace

namespace {

// The registry key of the state's cell objects: a table with weak values
// from a cell's id + 1 to the object last made for a cell of that id.
const char k_cell_objects_key = 0;

// Pushes the state's table of cell objects, made on first use.
void push_cell_objects(lua_State* L) {
    lua_pushlightuserdata(L, const_cast<char*>(&k_cell_objects_key));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1)) return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_pushlightuserdata(L, const_cast<char*>(&k_cell_objects_key));
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

}  // namespace

void PushCellObjects(lua_State* L) { push_cell_objects(L); }

void PushCellFrom(const LuaStack_c& stack, int objects, chesscell_c* cell) {
    using record_t = LuaFuncArgs_c::TypedRecord_t<chesscell_c*>;
    lua_State* L = stack.GetState();
    if (cell == nullptr || cell->id < 0 || cell->id == INT32_MAX) {
        LuaFuncArgs_c::ArgumentTyped_t<chesscell_c*>::PushValue(stack, cell);
        return;
    }
    // Kept by id, an integer key (array slot) is found without hashing;
    // the object is taken only when it holds this very address, so a cell
    // of the same id on another board (or at a reused address) gets its
    // own object and takes the slot over. Only this table's owner stores
    // there: every value is a cell record.
    const int slot = cell->id + 1;
    lua_rawgeti(L, objects, slot);
    const auto* held = static_cast<const record_t*>(lua_touserdata(L, -1));
    if (held != nullptr && held->value == cell) return;
    lua_pop(L, 1);
    LuaFuncArgs_c::ArgumentTyped_t<chesscell_c*>::PushValue(stack, cell);
    lua_pushvalue(L, -1);
    lua_rawseti(L, objects, slot);
}

void PushCell(const LuaStack_c& stack, chesscell_c* cell) {
    if (cell == nullptr) {
        LuaFuncArgs_c::ArgumentTyped_t<chesscell_c*>::PushValue(stack, cell);
        return;
    }
    // A cell keeps one object while a script holds it: paths and cell lists
    // hand out the same cells over and over, and a new object each time
    // was most of their cost. The object only ever holds the address.
    lua_State* L = stack.GetState();
    if (lua_checkstack(L, 4) == 0) {
        LuaFuncArgs_c::ArgumentTyped_t<chesscell_c*>::PushValue(stack, cell);
        return;
    }
    push_cell_objects(L);
    PushCellFrom(stack, lua_gettop(L), cell);
    lua_remove(L, -2);
}

int scripted_attack_framework_s::push_adjacent(script_target_s& target, attack_context_s* context,
                                               std::int32_t direction, const LuaStack_c& stack) {
    if (direction < 0 || direction > 5) {
        // Negative directions are no index either.
        GAchtung("Bad direction to cell adjacent: %i", direction);
        return 0;
    }
    chesscell_c* cell = target.get_cell();
    if (cell != nullptr && cell->neighbour(direction) != nullptr) {
        PushCell(stack, cell->neighbour(direction));
        return 1;
    }
    chessboard_c* board = lookup_board(context);
    float from[4];
    if (cell != nullptr)
        for (int i = 0; i < 4; ++i) from[i] = cell->centre[i];
    else
        target.get_position(from);
    float point[2];
    chesscell_c::point_in_direction(from[0], from[2], board != nullptr ? board->cell_size : 0.0f, direction, point);
    chesscell_c* there = board != nullptr ? board->get_cell_at(point[0], point[1], nullptr) : nullptr;
    if (there != nullptr) {
        PushCell(stack, there);
        return 1;
    }
    stack.PushInteger(lookup_point_number(context, point[0], point[1]));
    return 1;
}

int scripted_attack_framework_s::push_ring_cell(script_target_s& target, attack_context_s* context, std::int32_t code,
                                                const LuaStack_c& stack) {
    // Two steps by their codes (1..6; 0 none): code c steps in direction
    // (c + 2) mod 6.
    static const std::int32_t k_steps[18][2] = {
        {0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {6, 1}, {1, 1},
        {2, 1}, {2, 2}, {3, 2}, {3, 3}, {4, 3}, {4, 4}, {5, 4}, {5, 5}, {6, 5},
    };
    const std::int32_t row = code < 0 ? 0 : code;
    const std::int32_t* steps = row <= 17 ? k_steps[row] : nullptr;
    const std::int32_t first = steps != nullptr ? steps[0] : 6, second = steps != nullptr ? steps[1] : 6;
    chessboard_c* board = lookup_board(context);
    const float size = board != nullptr ? board->cell_size : 0.0f;
    float from[4];
    target.get_position(from);
    float point[2] = {from[0], from[2]};
    for (const std::int32_t step : {first, second})
        if (step != 0) chesscell_c::point_in_direction(point[0], point[1], size, (step + 2) % 6, point);
    PushCell(stack, board != nullptr ? board->get_cell_at(point[0], point[1], nullptr) : nullptr);
    return 1;
}

int scripted_attack_framework_s::push_target(script_target_s& target, attack_context_s* context,
                                             const LuaStack_c& stack) {
    if (target.cell != nullptr) {
        PushCell(stack, target.cell);
        return 1;
    }
    client_arena_actor_c* unit = target.get_unit();
    if (unit == nullptr) {
        stack.PushInteger(lookup_point_number(context, target.position[0], target.position[2]));
        return 1;
    }
    std::int32_t place = 0;
    if (location_arena_data_c* data = lookup_data(context))
        for (std::size_t i = 0; i < data->units.size(); ++i)
            if (data->units[i] == unit) {
                place = static_cast<std::int32_t>(i) + 1;
                break;
            }
    stack.PushInteger(place);
    return 1;
}

bool get_hero_class_param(const char* name, std::u16string& out) {
    if (name == nullptr) return false;
    const servlib::block_par_c& config = game_config().config_table();
    const servlib::block_par_c* classes = config.get_block(u"heroclasses");
    if (classes == nullptr) return false;
    const std::int32_t hero_class = g_core != nullptr && g_core->ui != nullptr ? g_core->ui->hero_class() : 0;
    const std::string digits = std::to_string(hero_class);
    const std::u16string key(digits.begin(), digits.end());
    const servlib::bp_str_t* class_name = classes->get_par(key.c_str());
    if (class_name == nullptr) return false;
    std::u16string block_name = u"hero_";
    block_name.append(class_name->c_str(), class_name->length());
    const servlib::block_par_c* block = config.get_block(block_name.c_str());
    if (block == nullptr) return false;
    const std::string narrow(name);
    const std::u16string parameter(narrow.begin(), narrow.end());
    const servlib::bp_str_t* value = block->get_par(parameter.c_str());
    if (value == nullptr) return false;
    out.assign(value->c_str(), value->length());
    return true;
}

