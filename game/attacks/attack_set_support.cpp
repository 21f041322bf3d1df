/*
 * Gives the body of a script function one object for reading its Lua arguments and pushing its
 * results. Construction fetches the run record and fixes the argument count. The readers compare
 * an index with that count first, so a missing argument yields false, zero or empty text. The
 * board is found through the arena, and the arena through the run record's battle data. The cell,
 * unit and text pushes return 1, the number of results a body reports to Lua.
 */
#include "game/attacks/attack_set_support.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_api.h"
#include "engine/qvt/lua/lua_func_args.h"
#include "engine/servlib/text/str.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/attack_framework.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/attacks/attack_lookups.h"

#include <cmath>
#include <vector>

namespace attack_set {

// The count is taken once, before the body pushes results, so those are never mistaken for
// arguments.
call_s::call_s(lua_State* state, bool quiet)
    : context(scripted_attack_framework_s::context(state, quiet)), stack(state), argc(lua_gettop(state)) {}

// A missing argument resets out, so callers that ignore the answer still hold a default target.
bool call_s::target(int i, const char* function, script_target_s& out) const {
    if (i > argc) {
        out = script_target_s();
        return false;
    }
    return scripted_attack_framework_s::read_target(context, stack, i, function, out);
}

bool call_s::is_number(int i) const { return i <= argc && lua_isnumber(stack.GetState(), i) != 0; }
bool call_s::is_string(int i) const { return i <= argc && lua_type(stack.GetState(), i) == LUA_TSTRING; }
bool call_s::is_boolean(int i) const { return i <= argc && lua_type(stack.GetState(), i) == LUA_TBOOLEAN; }
bool call_s::truth(int i) const { return i <= argc && lua_toboolean(stack.GetState(), i) != 0; }

float call_s::number(int i) const {
    if (!is_number(i)) return 0.0f;
    return LuaToFloat(lua_tonumber(stack.GetState(), i));
}

std::int32_t call_s::rounded(int i) const { return is_number(i) ? LuaRoundToInt(number(i)) : 0; }
std::int32_t call_s::truncated(int i) const { return is_number(i) ? LuaTruncToInt(number(i)) : 0; }

// For a number, lua_tolstring converts the stack slot itself to a string, so is_string(i) turns
// true afterwards.
std::string call_s::text(int i) const {
    if (i > argc || lua_isstring(stack.GetState(), i) == 0) return {};
    std::size_t n = 0;
    const char* t = lua_tolstring(stack.GetState(), i, &n);
    return t != nullptr ? std::string(t, n) : std::string();
}

location_arena_data_c* call_s::data() const { return context != nullptr ? context->battle_data : nullptr; }

// Without battle data or a location this falls back to the current arena, which may be null.
game_location_arena_c* call_s::arena() const {
    location_arena_data_c* d = data();
    if (d == nullptr || d->location == nullptr) return game_location_arena_c::current();
    // A battle fought on a location that is no arena is a fault of the data
    // that must not go on.
    game_location_arena_c* a = d->arena_location();
    if (a == nullptr) FatalError("NULL pointer conversion: %s:%i", "attack_set_support", __LINE__);
    return a;
}

chessboard_c* call_s::board() const {
    game_location_arena_c* a = arena();
    return a != nullptr && a->board ? a->board.get() : nullptr;
}

int call_s::push_cell(chesscell_c* cell) const {
    PushCell(stack, cell);
    return 1;
}

int call_s::push_unit(client_arena_actor_c* unit) const {
    LuaFuncArgs_c::ArgumentTyped_t<client_arena_actor_c*>::PushValue(stack, unit);
    return 1;
}

int call_s::push_text(const std::string& value) const {
    lua_pushlstring(stack.GetState(), value.data(), value.size());
    return 1;
}

// The buffer starts zero-filled, one element longer than the input, and the result ends at the
// first zero in it.
std::u16string widen(const std::string& text) {
    if (text.empty()) return {};
    std::vector<char16_t> wide(text.size() + 1);
    servlib::mb_to_wide(wide.data(), static_cast<std::uint32_t>(wide.size()), text.c_str(),
                        static_cast<std::uint32_t>(text.size()));
    return std::u16string(wide.data());
}

}  // namespace attack_set

void attacks_install_script_functions() {
    attack_set_install_board();
    attack_set_install_data();
    attack_set_install_turns();
    attack_set_install_sequences();
    attack_set_install_appearance();
    attack_set_install_battle();
}
