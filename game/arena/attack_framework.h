// scripted_attack_framework_s: the holder of the "Attack" Lua function set
// through which battle scripts act on a running battle. Every function of
// the set finds the script run it serves on the set's context stack (the
// top attack_context_s, pushed by whoever runs battle-script code), decodes
// its unit and place arguments with read_target, and defers what the player
// sees into move events (post_event). The Lua side (read_target, the
// deferral, the set's bodies) is game/attacks'; the arena declares the
// holder because the run record it serves is the arena's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/qvt/lua/lua_api.h"
#include "engine/qvt/lua/lua_func_args.h"
#include "engine/qvt/lua/lua_stack.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_data.h"
#include "game/atoms/arena_port.h"

struct attack_context_s;
struct lua_State;
struct script_target_s;
class LuaStack_c;
class LuaStateMachine_c;
class aa_attack_c;
class client_arena_actor_c;
class item_builder_c;
class chesscell_c;
class lua_TableValue;
class game_location_arena_c;

struct scripted_attack_framework_s {
    // The current run record after the set's guard: null (with the box
    // "Can't use \"Attack\" function set" unless quiet) when no run pushed
    // one. No record is read then.
    static attack_context_s* context(lua_State* state, bool quiet = false);
    // Decodes the Lua value at the index into out (first matching rule):
    // a cell object, a unit object, a number (negative: a ground point;
    // 1000..1999: a spawned atom of this run; 0: the acting unit; else the
    // battle's unit at n - 1), a table's "cell" id. Anything else resolves
    // nothing and, in developer mode, warns "Unknown type of arena unit
    // (%s): %s" with the function's name and the script's position. False
    // when nothing was resolved.
    [[gnu::always_inline]] static bool read_target(attack_context_s* context, const LuaStack_c& stack, int index,
                                                   const char* function, script_target_s& out) {
        return read_target(context, stack.GetState(), index, function, out);
    }
    // The same on the state itself (the set's functions call it on every
    // call: no stack object is made). The type test and the reads of the
    // value are inline (the caller holds the state and index anyway); what
    // is made of the value is not.
    static bool read_target(attack_context_s* context, lua_State* state, int index, const char* function,
                            script_target_s& out);
    // read_target once the value is read (game/attacks/attack_framework.cpp):
    // a number; the value of a cell or unit object (whose tags the inline
    // part has already compared); any other value.
    static constexpr std::size_t k_target_record_size = 2 * sizeof(void*);
    static bool read_target_number(attack_context_s* context, lua_Number value, script_target_s& out);
    static bool read_target_cell(attack_context_s* context, chesscell_c* cell, script_target_s& out);
    static bool read_target_unit(attack_context_s* context, client_arena_actor_c* unit, script_target_s& out);
    static bool read_target_other(attack_context_s* context, lua_State* state, int index, const char* function,
                                  script_target_s& out);
    // Calls the global function with the cell (a cell object) and the flag
    // for one boolean answer, in protected mode; false when the function is
    // missing, the call fails or the answer is no boolean (result then
    // untouched). (game/attacks/attack_scripted.cpp)
    static bool call_cell_filter(LuaStateMachine_c& lua, bool& result, const char* function, chesscell_c* cell,
                                 bool flag);
    // The arena the deferred changes run on: the session's current
    // location, which must be an arena (fatal otherwise).
    static game_location_arena_c* arena();
    // A deferred change: a delay of exactly 0 runs the event at once (and
    // drops it); any other delay queues it at that start time. The run's
    // latest event time becomes at least the delay.
    static void post_event(attack_context_s& context, std::unique_ptr<move_event_s> event, float delay);

    // A spell's attack as scripts receive it: the table's "avcells" closure
    // (bound to the attack, the side and the computer flag) executes the
    // attack on its optional target's cell, then answers the attack's
    // cells as {[i] = {cell = id}, n = count}; its "applicable" closure
    // (bound to the attack) answers whether the attack may act on its
    // target's unit, nothing without one. Both read the top run record
    // without the set's guard and answer nothing when none is pushed.
    // (game/attacks/attack_spell_closures.cpp)
    static void make_spell_attack_table(lua_TableValue& table, aa_attack_c* attack, std::uint32_t side,
                                        bool computer);

    // ---- casting from scripts (game/attacks/attack_set_battle.cpp) ---------------------------
    // The spell of that name (nothing when unknown) cast by the caster: its
    // attack, made without owner at the level, joins the battle's
    // script-made attacks and runs through cast_spell_at_cells.
    static void cast_spell_now(const char* spell, std::int32_t level, std::uint32_t side, std::int32_t first_cell,
                               std::int32_t second_cell, client_arena_actor_c* caster);
    // The attack's cycle restarts; a magic command runs for the caster on
    // the first cell (-1: none) widened by the spell's "multi" (default 1),
    // then, when the second id is not -1, the cycle steps and a second
    // command runs on that cell.
    static void cast_spell_at_cells(aa_attack_c* attack, const item_builder_c* spell, std::uint32_t side,
                                    std::int32_t first_cell, std::int32_t second_cell, client_arena_actor_c* caster);

    // ---- look-ups that push their answer (game/attacks/attack_lookups.cpp) -------------------
    // The neighbour in the direction of the target's cell; off the board,
    // the cell at the point one cell size that way, else that point as a
    // ground point number. A direction outside 0..5 warns "Bad direction
    // to cell adjacent: %i" and pushes nothing. Answers the values pushed.
    static int push_adjacent(script_target_s& target, attack_context_s* context, std::int32_t direction,
                             const LuaStack_c& stack);
    // The cell of the hexagonal neighbourhood by code: 0 the target's own,
    // 1..6 one step in direction (code + 2) mod 6, 7..17 two steps (see
    // the table), higher codes two steps along 6. An empty cell object when
    // no cell lies there.
    static int push_ring_cell(script_target_s& target, attack_context_s* context, std::int32_t code,
                              const LuaStack_c& stack);
    // A cell as a cell object; a target without a unit as the ground point
    // number of its position; a unit as its place in the battle's unit list
    // plus 1 (0 when not listed).
    static int push_target(script_target_s& target, attack_context_s* context, const LuaStack_c& stack);
};

[[gnu::always_inline]] inline bool scripted_attack_framework_s::read_target(attack_context_s* context, lua_State* state, int index,
                                                     const char* function, script_target_s& out) {
    // Numbers first: scripts pass them far more often than objects. Only a
    // full userdata of a record's size may be read as one (a smaller one
    // would be read past its end); its first word, the type tag, tells a
    // cell from a unit and both from anything else of that size.
    using cell_record_t = LuaFuncArgs_c::TypedRecord_t<chesscell_c*>;
    using unit_record_t = LuaFuncArgs_c::TypedRecord_t<client_arena_actor_c*>;
    static_assert(sizeof(cell_record_t) == k_target_record_size && sizeof(unit_record_t) == k_target_record_size);
    const int type = lua_type(state, index);
    if (type == LUA_TNUMBER) {
        const lua_Number v = lua_tonumber(state, index);
        // The common number here, a whole unit number of a run with battle
        // data, is answered in place; any other goes the full way.
        if (context != nullptr && context->battle_data != nullptr && v >= 1.0 && v < 1000.0) {
            const auto n = static_cast<std::int32_t>(v);
            const std::vector<client_arena_actor_c*>& units = context->battle_data->units;
            if (v == static_cast<lua_Number>(n) && static_cast<std::size_t>(n - 1) < units.size()) {
                client_arena_actor_c* const unit = units[static_cast<std::size_t>(n - 1)];
                out = script_target_s(unit);
                out.attack = context->attack;
                return unit != nullptr;
            }
        }
        return read_target_number(context, v, out);
    }
    if (type == LUA_TUSERDATA && lua_objlen(state, index) == k_target_record_size) {
        const void* block = lua_touserdata(state, index);
        const void* tag = static_cast<const cell_record_t*>(block)->type;
        if (tag == LuaFuncArgs_c::ArgumentTyped_t<chesscell_c*>::TypeTag()) {
            chesscell_c* const cell = static_cast<const cell_record_t*>(block)->value;
            out = script_target_s(cell);
            out.attack = context != nullptr ? context->attack : nullptr;
            return cell != nullptr;
        }
        if (tag == LuaFuncArgs_c::ArgumentTyped_t<client_arena_actor_c*>::TypeTag()) {
            client_arena_actor_c* const unit = static_cast<const unit_record_t*>(block)->value;
            out = script_target_s(unit);
            out.attack = context != nullptr ? context->attack : nullptr;
            return unit != nullptr;
        }
    }
    return read_target_other(context, state, index, function, out);
}

// The casting helpers are the Attack set's (game/attacks); code of the arena
// library reaches them through this table, which the Attack set fills when
// it is installed. An empty entry does nothing.
struct arena_cast_hooks_s {
    decltype(&scripted_attack_framework_s::cast_spell_now) cast_spell_now = nullptr;
    decltype(&scripted_attack_framework_s::cast_spell_at_cells) cast_spell_at_cells = nullptr;
    decltype(&scripted_attack_framework_s::make_spell_attack_table) make_spell_attack_table = nullptr;
};
arena_cast_hooks_s& arena_cast_hooks();
