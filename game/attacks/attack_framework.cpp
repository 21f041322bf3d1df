// The "Attack" set's conventions: the context guard, how arguments name
// units and places, and how visible changes are deferred.
#include "game/arena/attack_framework.h"

#include "game/arena/arena_attack.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/arena_port.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_animated.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/lua_funcset.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_api.h"
#include "engine/qvt/lua/lua_func_args.h"
#include "engine/qvt/lua/lua_stack.h"

#include <algorithm>
#include <string>

namespace {

constexpr const char* k_framework_lua_source = "aaa_framework";

// The developer bit of the core's game flags.
bool framework_dev_mode() { return g_core != nullptr && (g_core->flags & CORE_DEV_MODE) != 0; }

// The developer warning of an argument that names no unit or place; kept
// out of read_target, whose numeric path runs on nearly every set call.
[[gnu::noinline, gnu::cold]] void framework_warn_unknown_target(lua_State* L, int index, const char* function) {
    const LuaStack_c stack(L);
    const int type = lua_type(L, index);
    std::string description;
    if (type == LUA_TBOOLEAN)
        description = std::string("bool : ") + (lua_toboolean(L, index) != 0 ? "true" : "false");
    else if (type == LUA_TSTRING)
        description = std::string("str : ") + lua_tostring(L, index);
    else
        description = "crap";
    char where[512];
    description += "\nScript file name: ";
    description += stack.GetScriptLocation(where, sizeof where);
    GAchtung("Unknown type of arena unit (%s): %s", function != nullptr ? function : "", description.c_str());
}

}  // namespace

attack_context_s* scripted_attack_framework_s::context(lua_State* state, bool quiet) {
    lua_funcset_c* lua = lua_funcset_c::of(state);
    if (lua == nullptr) return nullptr;
    // A record on top is the common case; the guard (and its box) only
    // runs without one.
    if (void* top = lua->top_attack()) return static_cast<attack_context_s*>(top);
    lua->check_attack_set(quiet);
    return nullptr;
}

namespace {

// The rarer arguments, kept out of read_target's body so that the common
// ones (a cell or unit object, a unit number) run through a short one.

// A number: a ground point (negative), a spawned atom (1000..1999), the
// acting unit (0) or the battle's unit n - 1.
[[gnu::noinline]] bool framework_read_number(attack_context_s* record, location_arena_data_c* data, lua_Number v,
                                             script_target_s& out) {
    // Whole numbers a float holds exactly (every unit and point number a
    // script passes) need no rounding; others round as floats.
    const bool whole = v > -16777216.0 && v < 16777216.0 && v == static_cast<lua_Number>(static_cast<std::int32_t>(v));
    const std::int32_t n = whole ? static_cast<std::int32_t>(v) : LuaRoundToInt(LuaToFloat(v));
    if (n < 0) {
        // -(index + 1) of a ground point; -2^31 has no positive
        // counterpart and names none.
        float x = 0.0f, z = 0.0f;
        if (data == nullptr || n == INT32_MIN || !data->get_point(-n - 1, x, z)) return false;
        game_location_arena_c* arena = data->arena_location();
        out.position[0] = x;
        out.position[1] = arena != nullptr && arena->board ? arena->board->height : 0.0f;
        out.position[2] = z;
        out.position[3] = 0.0f;
        return true;
    }
    if (n >= 1000 && n <= 1999) {
        out.spawned_id = n;
        const aseq_description_s* d = record != nullptr ? record->spawned_description(n) : nullptr;
        atom_animated_c* atom = d != nullptr ? d->animated() : nullptr;
        auto* client = atom != nullptr ? dynamic_cast<client_c*>(atom->client()) : nullptr;
        if (client != nullptr) {
            std::copy(client->position, client->position + 3, out.position);
            out.position[3] = 0.0f;
            if ((client->flags & CLIENT_FLAG_SIDED) != 0) out.unit = dynamic_cast<client_arena_actor_c*>(client);
        }
        return true;
    }
    if (n == 0) {
        out.unit = record != nullptr ? record->attacker : nullptr;
        return out.unit != nullptr;
    }
    if (data != nullptr && static_cast<std::size_t>(n - 1) < data->units.size())
        out.unit = data->units[static_cast<std::size_t>(n - 1)];
    return out.unit != nullptr;
}

// A table's "cell" id.
[[gnu::noinline]] bool framework_read_table(location_arena_data_c* data, lua_State* L, int index,
                                            script_target_s& out) {
    lua_getfield(L, index, "cell");
    const bool numeric = lua_type(L, -1) == LUA_TNUMBER;
    const std::int32_t id = numeric ? LuaRoundToInt(LuaToFloat(lua_tonumber(L, -1))) : 0;
    lua_pop(L, 1);
    game_location_arena_c* arena = data != nullptr ? data->arena_location() : nullptr;
    if (numeric && arena != nullptr && arena->board) out.cell = arena->board->get_cell_by_id(id);
    return out.cell != nullptr;
}

}  // namespace

namespace {

// A fresh answer: nothing read yet, the record's attack.
void framework_clear_target(attack_context_s* record, script_target_s& out) {
    out = script_target_s();
    out.attack = record != nullptr ? record->attack : nullptr;
}

// The end of every read that named nothing.
[[gnu::noinline]] bool framework_nothing(lua_State* L, int index, const char* function) {
    if (framework_dev_mode()) framework_warn_unknown_target(L, index, function);
    return false;
}

}  // namespace

bool scripted_attack_framework_s::read_target_number(attack_context_s* record, lua_Number v, script_target_s& out) {
    // read_target answers a whole unit number of a run with battle data in
    // place; this is the full way for every number.
    framework_clear_target(record, out);
    return framework_read_number(record, record != nullptr ? record->battle_data : nullptr, v, out);
}

bool scripted_attack_framework_s::read_target_cell(attack_context_s* record, chesscell_c* cell, script_target_s& out) {
    framework_clear_target(record, out);
    out.cell = cell;
    return cell != nullptr;
}

bool scripted_attack_framework_s::read_target_unit(attack_context_s* record, client_arena_actor_c* unit,
                                                   script_target_s& out) {
    framework_clear_target(record, out);
    out.unit = unit;
    return unit != nullptr;
}

bool scripted_attack_framework_s::read_target_other(attack_context_s* record, lua_State* L, int index,
                                                    const char* function, script_target_s& out) {
    framework_clear_target(record, out);
    if (lua_type(L, index) == LUA_TTABLE &&
        framework_read_table(record != nullptr ? record->battle_data : nullptr, L, index, out))
        return true;
    return framework_nothing(L, index, function);
}

game_location_arena_c* scripted_attack_framework_s::arena() {
    game_location_c* location =
        g_core != nullptr && g_core->session != nullptr ? g_core->session->current_location() : nullptr;
    auto* arena = dynamic_cast<game_location_arena_c*>(location);
    if (arena == nullptr) FatalError("NULL pointer conversion: %s:%i", k_framework_lua_source, __LINE__);
    return arena;
}

void scripted_attack_framework_s::post_event(attack_context_s& record, std::unique_ptr<move_event_s> event,
                                             float delay) {
    if (!event) return;
    game_location_arena_c* where = arena();
    if (delay == 0.0f) {
        event->execute(where);
    } else {
        event->start = delay;
        where->add_move_event(std::move(event));
    }
    record.latest_event_time = std::max(record.latest_event_time, delay);
}
