// The unit queries of the "Attack" set. Each function runs the set's guard
// first (without a run record it shows the guard's box and answers its
// default, reading nothing), decodes its unit with read_target and checks
// every other argument: scripts are mod content.
#include "game/attacks/attack_lua_units.h"
#include "game/attacks/attack_kind_support.h"
#include "game/attacks/attack_local_events.h"

#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/attack_framework.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/combat_values.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_animated.h"
#include "game/atoms/atom_chesspiece.h"
#include "game/atoms/atom_pawn.h"
#include "game/core/module_core.h"
#include "game/logic/lua_funcset.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_api.h"
#include "engine/qvt/lua/lua_func_args.h"
#include "engine/qvt/lua/lua_stack.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

namespace {

// Stands for the source in the fatal messages of act_size and act_get_armour.
constexpr const char* k_units_source = "aaa_framework_units";

using ctx_t = attack_context_s;

// The guard in its reporting form; act_belligerent also uses the quiet one.
ctx_t* units_ctx(lua_State* L) { return scripted_attack_framework_s::context(L); }

// A script's number: rounded to nearest (truncated when asked), saturated
// to 32 bits; a NaN reads 0.
std::int32_t units_int(const LuaStack_c& stack, int index, bool truncate = false) {
    // Rounding takes 2.7 to 3 and -2.7 to -3, truncation takes them to 2 and -2. The clamp must
    // come before the cast, since converting an out-of-range double is undefined.
    const double v = lua_tonumber(stack.GetState(), index);
    if (std::isnan(v)) return 0;
    const double r = truncate ? std::trunc(v) : std::round(v);
    return static_cast<std::int32_t>(std::clamp(r, -2147483648.0, 2147483647.0));
}

// Doesn't accept numeric strings. An absent argument has the type LUA_TNONE and fails as well, so
// this also tells whether an optional number was given.
bool units_is_number(lua_State* L, int index) { return lua_type(L, index) == LUA_TNUMBER; }

// The first argument's unit (spawned units when asked), or null.
client_arena_actor_c* units_unit(ctx_t* ctx, lua_State* L, const char* function, script_target_s& target,
                                 bool spawned = false) {
    // The context must not be null here, so callers test it first. The caller's target stays
    // filled even when no unit is found, which lets act_size go on to the cell and act_dir to the
    // spawned object.
    if (lua_gettop(L) < 1) return nullptr;
    if (!scripted_attack_framework_s::read_target(ctx, L, 1, function, target)) return nullptr;
    // A unit read straight from the argument needs no look-up (the common
    // case: a unit number or a unit object).
    if (target.unit != nullptr) return target.unit;
    return spawned ? ctx->get_target_unit(target) : target.get_unit();
}

// Passes null through, so it can wrap units_unit directly and leave its caller with one test for
// both a missing unit and a missing parameter block.
arena_actor_logic_params_s* units_block(client_arena_actor_c* unit) {
    return unit != nullptr ? unit->logic_params : nullptr;
}

int units_number(lua_State* L, double value) {
    lua_pushnumber(L, value);
    return 1;
}
int units_bool(lua_State* L, bool value) {
    lua_pushboolean(L, value ? 1 : 0);
    return 1;
}
// Null becomes an empty string, so the script gets text in either case.
int units_text(lua_State* L, const char* text) {
    lua_pushstring(L, text != nullptr ? text : "");
    return 1;
}

// Alive means having a parameter block with at least 1 health on the top creature.
bool units_alive(const client_arena_actor_c* unit) {
    const arena_actor_logic_params_s* b = unit != nullptr ? unit->logic_params : nullptr;
    return b != nullptr && b->top_health >= 1;
}

// Judged by the kind stored in the atom, not by the C++ class. act_belligerent and act_get_armour
// need both this test and a cast.
bool units_is_piece(const client_arena_actor_c* unit) {
    return unit != nullptr && unit->atom != nullptr && unit->atom->kind() == CELL_ATOM_CHESSPIECE;
}

// The flags in the parameter block win over the unit's own copy, which serves only when there is
// no block. The unit must not be null.
std::uint32_t units_state_word(const client_arena_actor_c* unit) {
    return unit->logic_params != nullptr ? unit->logic_params->unit_flags : unit->unit_flags;
}

// A boolean row: no arguments, nothing; an unresolved unit, false.
template <typename Test>
int units_flag_row(lua_State* L, const char* function, Test&& test) {
    // The test runs only on a unit that was found, so it can take a reference; it must check
    // logic_params itself if it needs them.
    ctx_t* ctx = units_ctx(L);
    if (ctx == nullptr || lua_gettop(L) < 1) return 0;
    script_target_s target;
    client_arena_actor_c* unit = units_unit(ctx, L, function, target);
    return units_bool(L, unit != nullptr && test(*ctx, *unit));
}

// A boolean row that answers nothing without a unit.
template <typename Test>
int units_optional_flag_row(lua_State* L, const char* function, Test&& test) {
    // Here a missing unit gives no result at all, so a script can tell "no such unit" from "flag
    // not set", which units_flag_row answers alike with false.
    ctx_t* ctx = units_ctx(L);
    if (ctx == nullptr) return 0;
    script_target_s target;
    client_arena_actor_c* unit = units_unit(ctx, L, function, target);
    if (unit == nullptr) return 0;
    return units_bool(L, test(*unit));
}

void units_refresh_info(atom_c* atom) {
    // A null atom or one of another class fails the cast and is left alone. Hiding comes before
    // the update.
    if (auto* piece = dynamic_cast<atom_chesspiece_c*>(atom)) {
        piece->hide_floating_info();
        piece->update_floating_info();
    }
}

// ---- identity -------------------------------------------------------------------------------

int LUAFN_act_uid(lua_State* L) {
    // The answer is 0 without a run, a unit or an atom.
    ctx_t* ctx = units_ctx(L);
    if (ctx == nullptr) return units_number(L, 0);
    script_target_s t;
    client_arena_actor_c* u = units_unit(ctx, L, "act_uid", t);
    // Unsigned: a uid at or above 2^31 stays positive.
    return units_number(L, u != nullptr && u->atom != nullptr ? static_cast<double>(u->atom->uid()) : 0.0);
}

int LUAFN_act_name(lua_State* L) {
    ctx_t* ctx = units_ctx(L);
    if (ctx == nullptr) return units_text(L, "");
    script_target_s t;
    client_arena_actor_c* u = units_unit(ctx, L, "act_name", t);
    return units_text(L, u != nullptr && u->atom != nullptr ? u->atom->name().c_str() : "");
}

int LUAFN_act_race(lua_State* L) {
    ctx_t* ctx = units_ctx(L);
    if (ctx == nullptr) return units_text(L, "");
    script_target_s t;
    client_arena_actor_c* u = units_unit(ctx, L, "act_race", t);
    arena_actor_logic_params_s* b = units_block(u);
    if (b == nullptr) return units_text(L, "");
    std::string race;
    // A negative race, or one past the end of the name list, leaves the text empty instead of
    // reading outside the list.
    if (b->race >= 0) {
        const std::vector<std::string> names = arena_current_race_names();
        if (static_cast<std::size_t>(b->race) < names.size()) race = names[static_cast<std::size_t>(b->race)];
    }
    // With a second argument the function compares instead of naming and answers a boolean;
    // anything but a string compares as false. Without a unit the answer is an empty text in both
    // forms.
    if (lua_gettop(L) >= 2) {
        const char* name = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
        return units_bool(L, name != nullptr && race == name);
    }
    return units_text(L, race.c_str());
}

int LUAFN_act_level(lua_State* L) {
    ctx_t* ctx = units_ctx(L);
    if (ctx == nullptr) return units_number(L, -1);
    script_target_s t;
    arena_actor_logic_params_s* b = units_block(units_unit(ctx, L, "act_level", t));
    if (b == nullptr) return units_number(L, -1);
    const std::int32_t old = b->level;
    // Truncated, then cut to 8 bits: 2.9 is stored as 2 and 300 as 44. A second argument that
    // isn't a number makes the call a plain read.
    if (lua_gettop(L) >= 2 && units_is_number(L, 2))
        b->level = static_cast<std::uint8_t>(units_int(LuaStack_c(L), 2, true));
    return units_number(L, old);
}

int LUAFN_act_count(lua_State* L) {
    ctx_t* ctx = units_ctx(L);
    if (ctx == nullptr) return units_number(L, 0);
    // The answer is one more than the number of units: 5 units give 6, and a run without battle
    // data gives 1. Only a missing run gives 0.
    const std::size_t units = ctx->battle_data != nullptr ? ctx->battle_data->units.size() : 0;
    return units_number(L, static_cast<double>(units) + 1.0);
}

int LUAFN_act_slot(lua_State* L) {
    ctx_t* ctx = units_ctx(L);
    if (ctx == nullptr) return units_number(L, -1);
    script_target_s t;
    arena_actor_logic_params_s* b = units_block(units_unit(ctx, L, "act_slot", t));
    if (b == nullptr) return units_number(L, -1);
    const std::int32_t old = b->slot;
    // An absent argument's type is LUA_TNONE: no count needed.
    if (units_is_number(L, 2)) {
        // The low 8 bits, signed.
        const auto bits = static_cast<std::uint8_t>(static_cast<std::uint32_t>(units_int(LuaStack_c(L), 2)) & 0xFFu);
        // Values from 128 to 255 become negative: 200 is stored as -56 and 255 as -1.
        b->slot = static_cast<std::int8_t>(bits);
    }
    return units_number(L, old);
}

// ---- stack ----------------------------------------------------------------------------------

int LUAFN_act_size(lua_State* L) {
    ctx_t* ctx = units_ctx(L);
    if (ctx == nullptr) return units_number(L, 0);
    script_target_s t;
    client_arena_actor_c* u = units_unit(ctx, L, "act_size", t);
    arena_actor_logic_params_s* b = units_block(u);
    // Reached without a unit or without its block. The target decoded by units_unit still knows
    // its cell; with no arguments nothing was decoded, hence the count test before get_cell.
    if (b == nullptr) {
        // An empty cell: the first size of its top corpse.
        chesscell_c* cell = lua_gettop(L) >= 1 ? t.get_cell() : nullptr;
        atom_c* corpse = cell != nullptr ? cell->top_corpse() : nullptr;
        if (corpse == nullptr) return units_number(L, 0);
        // A corpse must belong to a battle unit. A client of another class, or none, makes the
        // cast null and stops the program.
        auto* dead = dynamic_cast<client_arena_actor_c*>(corpse->client());
        if (dead == nullptr) FatalError("NULL pointer conversion: %s:%i", k_units_source, __LINE__);
        return units_number(L, dead->logic_params != nullptr ? dead->logic_params->initial_count : 0);
    }
    const std::int32_t old = b->count;
    // An absent argument's type is LUA_TNONE: no count needed.
    if (units_is_number(L, 2)) {
        // The size is kept twice, in the parameter block and in the unit, and both must be set
        // together. The floating info is then refreshed so that it shows the new number.
        b->count = units_int(LuaStack_c(L), 2);
        u->count = b->count;
        units_refresh_info(u->atom);
    }
    return units_number(L, old);
}

int LUAFN_act_initsize(lua_State* L) {
    ctx_t* ctx = units_ctx(L);
    if (ctx == nullptr) return units_number(L, 0);
    script_target_s t;
    arena_actor_logic_params_s* b = units_block(units_unit(ctx, L, "act_initsize", t));
    if (b == nullptr) return units_number(L, 0);
    const std::int32_t old = b->initial_count;
    // Changes only the initial size; the current count and the floating info stay as they are.
    if (lua_gettop(L) >= 2 && units_is_number(L, 2)) b->initial_count = units_int(LuaStack_c(L), 2);
    return units_number(L, old);
}

int LUAFN_act_totalhp(lua_State* L) {
    ctx_t* ctx = units_ctx(L);
    if (ctx == nullptr) return units_number(L, 0);
    script_target_s t;
    arena_actor_logic_params_s* b = units_block(units_unit(ctx, L, "act_totalhp", t));
    // The total comes from total_health and can't be set here; act_hp deals with the top
    // creature's health.
    return units_number(L, b != nullptr ? b->total_health() : 0);
}

int LUAFN_act_hp(lua_State* L) {
    ctx_t* ctx = units_ctx(L);
    if (ctx == nullptr) return units_number(L, 0);
    script_target_s t;
    // Spawned units count here too, unlike in most of the stack queries.
    client_arena_actor_c* u = units_unit(ctx, L, "act_hp", t, true);
    arena_actor_logic_params_s* b = units_block(u);
    if (b == nullptr) return units_number(L, 0);
    // The answer is the health before the change. The new value is not written here: it goes into
    // an event posted with the delay.
    const std::int32_t old = b->top_health;
    // An absent argument's type is LUA_TNONE: no count needed.
    if (units_is_number(L, 2)) {
        const LuaStack_c stack(L);
        // The floating info goes while the health changes (atoms of other
        // classes have none to hide).
        if (auto* pawn = dynamic_cast<atom_pawn_c*>(u->atom))
            pawn->hide_floating_info();
        else if (auto* piece = dynamic_cast<atom_chesspiece_c*>(u->atom))
            piece->hide_floating_info();
        // The optional third argument is the delay. Infinite, NaN and negative values become 0, so
        // the event queue gets a usable time.
        float delay = units_is_number(L, 3) ? stack.GetNumber(3) : 0.0f;
        if (!std::isfinite(delay) || delay < 0.0f) delay = 0.0f;
        scripted_attack_framework_s::post_event(*ctx, std::make_unique<attack_local_events::act_hp::move_event_temp_s>(u, units_int(stack, 2)),
                                                delay);
    }
    return units_number(L, old);
}

int LUAFN_act_leadership(lua_State* L) {
    ctx_t* ctx = units_ctx(L);
    if (ctx == nullptr) return units_number(L, 0);
    script_target_s t;
    arena_actor_logic_params_s* b = units_block(units_unit(ctx, L, "act_leadership", t));
    if (b == nullptr) return units_number(L, 0);
    // The value comes as text by name. A missing value gives 0, and so does text that doesn't
    // start with a number, as strtod then reads nothing.
    const std::optional<std::string> text = get_named_value(*b, "leadership");
    return units_number(L, text ? std::strtod(text->c_str(), nullptr) : 0.0);
}

int LUAFN_act_exp(lua_State* L) {
    ctx_t* ctx = units_ctx(L);
    if (ctx == nullptr || lua_gettop(L) < 1) return 0;
    script_target_s t;
    arena_actor_logic_params_s* b = units_block(units_unit(ctx, L, "act_exp", t));
    if (b == nullptr) return units_number(L, 0);
    // Without the core the factor falls back to 0.1, so a leadership value of 50 gives 5. This
    // reads the numeric leadership_value, not the named text act_leadership uses.
    const float k = g_core != nullptr ? g_core->exp_from_lead_k : 0.1f;
    return units_number(L, static_cast<double>(static_cast<float>(b->leadership_value) * k));
}

int LUAFN_act_moral(lua_State* L) {
    ctx_t* ctx = units_ctx(L);
    if (ctx == nullptr) return units_number(L, 0);
    script_target_s t;
    arena_actor_logic_params_s* b = units_block(units_unit(ctx, L, "act_moral", t));
    // A unit outside the army has morale 0 whatever its parameter says. For the others the
    // effective value is held between -5 and 5, so 8 answers 5.
    if (b == nullptr || (b->unit_flags & UNIT_FLAG_OUT_OF_ARMY) != 0) return units_number(L, 0);
    return units_number(L, std::clamp(b->params[PARAM_MORAL].effective(), -5, 5));
}

// ---- action points and moves ----------------------------------------------------------------

constexpr std::uint32_t k_units_hidden_ap = 0x2u;  // second state word, bit 1
// An upper limit only: act_ap cuts larger numbers to it, while negative ones reach movement_left
// unchanged.
constexpr std::int32_t k_units_max_ap = 88;

int LUAFN_act_ap(lua_State* L) {
    ctx_t* ctx = units_ctx(L);
    if (ctx == nullptr) return units_number(L, 0);
    script_target_s t;
    arena_actor_logic_params_s* b = units_block(units_unit(ctx, L, "act_ap", t));
    if (b == nullptr) return units_number(L, 0);
    // With the hidden bit set the script reads 0, but movement_left keeps its real value and a
    // write below still changes it.
    const std::int32_t old = (b->state_flags & k_units_hidden_ap) != 0 ? 0 : b->movement_left;
    if (lua_gettop(L) >= 2 && units_is_number(L, 2))
        b->movement_left = std::min(units_int(LuaStack_c(L), 2), k_units_max_ap);
    return units_number(L, old);
}

int LUAFN_act_movesleft(lua_State* L) {
    ctx_t* ctx = units_ctx(L);
    if (ctx == nullptr) return 0;
    script_target_s t;
    arena_actor_logic_params_s* b = units_block(units_unit(ctx, L, "act_movesleft", t));
    if (b == nullptr) return 0;
    // An absent argument's type is LUA_TNONE: no count needed.
    if (units_is_number(L, 2)) {
        // Unlike the other setters this one answers nothing, and it truncates instead of rounding.
        b->moves_left = units_int(LuaStack_c(L), 2, true);
        return 0;
    }
    return units_number(L, b->moves_left);
}

int LUAFN_act_mt(lua_State* L) {
    ctx_t* ctx = units_ctx(L);
    if (ctx == nullptr) return units_number(L, 0);
    script_target_s t;
    client_arena_actor_c* u = units_unit(ctx, L, "act_mt", t);
    if (u == nullptr) return units_number(L, 0);
    // Bits 0..2 as a signed 3-bit value.
    const std::int32_t bits = static_cast<std::int32_t>(units_state_word(u) & UNIT_FLAG_MOVETYPE_MASK);
    // The values 0 to 3 stay as they are and 4 to 7 become -4 to -1, so 7 answers -1.
    return units_number(L, bits >= 4 ? bits - 8 : bits);
}

int LUAFN_act_edge(lua_State* L) {
    ctx_t* ctx = units_ctx(L);
    if (ctx == nullptr || lua_gettop(L) < 2) return units_number(L, 0);
    script_target_s t;
    arena_actor_logic_params_s* b = units_block(units_unit(ctx, L, "act_edge", t, true));
    // The write is allowed only when bits 16 to 19 of the word are not all zero. Otherwise the
    // answer is 0 and nothing changes, the same answer as for storing a 0.
    if (b == nullptr || ((b->edge_word >> 16) & 0xFu) == 0 || !units_is_number(L, 2)) return units_number(L, 0);
    // Keeps the low 4 bits, so 18 becomes 2. The next line clears bits 20 to 23 and puts the value
    // there: 5 sets 0x500000, and the rest of the word stays. The answer is the new value, not the
    // old one.
    const std::uint32_t value = static_cast<std::uint32_t>(units_int(LuaStack_c(L), 2)) & 0xFu;
    b->edge_word = (b->edge_word & ~0xF00000u) | (value << 20);
    return units_number(L, value);
}

int LUAFN_act_get_current_attack(lua_State* L) {
    ctx_t* ctx = units_ctx(L);
    if (ctx == nullptr) return units_number(L, -1);
    script_target_s t;
    arena_actor_logic_params_s* b = units_block(units_unit(ctx, L, "act_get_current_attack", t));
    // -1 stands for a missing run, unit or block, so a script can tell it from attack 0.
    return units_number(L, b != nullptr ? b->current_attack : -1);
}

int LUAFN_act_spells(lua_State* L) {
    ctx_t* ctx = units_ctx(L);
    if (ctx == nullptr) return units_number(L, 0);
    script_target_s t;
    arena_actor_logic_params_s* b = units_block(units_unit(ctx, L, "act_spells", t));
    // The same list size that act_spell_count answers.
    return units_number(L, b != nullptr ? static_cast<double>(b->spells.size()) : 0.0);
}

int LUAFN_act_get_armour(lua_State* L) {
    ctx_t* ctx = units_ctx(L);
    if (ctx == nullptr) return 0;
    script_target_s t;
    auto* piece = dynamic_cast<client_chesspiece_c*>(units_unit(ctx, L, "act_get_armour", t));
    // A missing unit, a unit of another class or kind and a piece without armour all end in no
    // result. The cast accepts the null that units_unit may return.
    atom_c* armour = piece != nullptr && units_is_piece(piece) ? piece->armour.get<atom_c>() : nullptr;
    if (armour == nullptr) return 0;
    // Armour is worn only as a battle unit: anything else is a broken board.
    auto* worn = armour->client() != nullptr ? dynamic_cast<client_arena_actor_c*>(armour->client()) : nullptr;
    if (worn == nullptr) FatalError("NULL pointer conversion: %s:%i", k_units_source, __LINE__);
    // Hands the script the armour's battle unit as a unit object rather than a number.
    LuaFuncArgs_c::ArgumentTyped_t<client_arena_actor_c*>::PushValue(LuaStack_c(L), worn);
    return 1;
}

// The transformation list is the "transformto" text of the unit's
// definition: the unit can transform when its first entry is present.
int LUAFN_act_cantransform(lua_State* L) {
    return units_flag_row(L, "act_cantransform", [](ctx_t&, client_arena_actor_c& u) {
        // The first character is read only after the empty test, and text that begins with a
        // terminator counts as no list.
        return u.logic_params != nullptr && !u.logic_params->transformto.empty() &&
               u.logic_params->transformto.front() != '\0';
    });
}

// ---- side -----------------------------------------------------------------------------------

std::uint32_t units_side(const client_arena_actor_c* unit) { return unit->get_belligerent(); }

int LUAFN_act_belligerent(lua_State* L) {
    // Without arguments the run's side; without a run quietly 1.
    if (lua_gettop(L) < 1) {
        ctx_t* quiet = scripted_attack_framework_s::context(L, true);
        return units_number(L, quiet != nullptr ? quiet->side : 1);
    }
    ctx_t* ctx = units_ctx(L);
    if (ctx == nullptr) return units_number(L, 0);
    script_target_s t;
    client_arena_actor_c* u = units_unit(ctx, L, "act_belligerent", t, true);
    // Both the class and the atom's kind must be that of a chess piece; other units answer side 0.
    auto* piece = dynamic_cast<client_chesspiece_c*>(u);
    if (piece == nullptr || !units_is_piece(u)) return units_number(L, 0);
    if (lua_gettop(L) < 2) return units_number(L, piece->current_side());
    // An explicit nil asks for the side the piece keeps in first_side. It has to be tested before
    // the number check, which would treat nil as a plain read of the current side.
    if (lua_isnil(L, 2)) return units_number(L, static_cast<double>(static_cast<std::uint32_t>(piece->first_side)));
    if (!units_is_number(L, 2)) return units_number(L, piece->current_side());
    const std::uint32_t old = piece->current_side();
    const std::int32_t side = units_int(LuaStack_c(L), 2);
    // The change goes through the battle data, and only for a positive side. Otherwise the side
    // stays as it is; the answer is the previous side in both cases.
    if (ctx->battle_data != nullptr && side > 0) ctx->battle_data->set_unit_side(piece, static_cast<std::uint32_t>(side));
    return units_number(L, old);
}

// The side an ally/enemy question measures against.
bool units_hostility(ctx_t& ctx, lua_State* L, std::uint32_t& hostility) {
    // The side is taken from the numeric second argument, else from the attacker, else from the
    // run. A side the battle data doesn't know gives false, and then both act_ally and act_enemy
    // answer false.
    std::uint32_t side = 0;
    if (lua_gettop(L) >= 2 && units_is_number(L, 2))
        side = static_cast<std::uint32_t>(units_int(LuaStack_c(L), 2, true));
    else if (ctx.attacker != nullptr)
        side = ctx.attacker->get_belligerent();
    else
        side = ctx.side;
    const arena_belligerent_c* record = ctx.battle_data != nullptr ? ctx.battle_data->get_belligerent(side) : nullptr;
    if (record == nullptr) return false;
    hostility = record->hostility;
    return true;
}

int LUAFN_act_ally(lua_State* L) {
    return units_flag_row(L, "act_ally", [L](ctx_t& ctx, client_arena_actor_c& u) {
        std::uint32_t hostility = 0;
        if (!units_alive(&u) || !units_hostility(ctx, L, hostility)) return false;
        const std::uint32_t side = units_side(&u);
        // Sides are bits and hostility is a mask of the hostile ones. With a mask of 12, a unit of
        // side 2 is an ally (2 & 12 = 0) and one of side 4 is not.
        return side != 0 && (side & hostility) == 0;
    });
}

// Not the plain opposite of act_ally: a dead unit, a unit of side 0 and an unknown asking side are
// false in both.
int LUAFN_act_enemy(lua_State* L) {
    return units_flag_row(L, "act_enemy", [L](ctx_t& ctx, client_arena_actor_c& u) {
        std::uint32_t hostility = 0;
        if (!units_alive(&u) || !units_hostility(ctx, L, hostility)) return false;
        const std::uint32_t side = units_side(&u);
        return side != 0 && (side & hostility) != 0;
    });
}

int LUAFN_act_attacker(lua_State* L) {
    // Compares the object itself, so the answer is false when the run has no attacker.
    return units_flag_row(L, "act_attacker", [](ctx_t& ctx, client_arena_actor_c& u) { return &u == ctx.attacker; });
}

int LUAFN_act_human(lua_State* L) {
    return units_flag_row(L, "act_human", [](ctx_t&, client_arena_actor_c& u) {
        const std::uint32_t side = units_side(&u);
        // Only sides 1 and 2 count, and the unit need not be alive.
        return side == 1 || side == 2;
    });
}

int LUAFN_act_nonhuman(lua_State* L) {
    return units_flag_row(L, "act_nonhuman", [](ctx_t& ctx, client_arena_actor_c& u) {
        const std::uint32_t side = units_side(&u);
        // Must be a chess piece of side 4, 8 or 16 and not the attacker. It is no complement of
        // act_human: side 0 is false in both.
        return units_is_piece(&u) && &u != ctx.attacker && (side == 4 || side == 8 || side == 16);
    });
}

// ---- kind and state -------------------------------------------------------------------------

int LUAFN_act_pawn(lua_State* L) {
    return units_flag_row(L, "act_pawn", [](ctx_t&, client_arena_actor_c& u) { return u.is_pawn(); });
}

int LUAFN_act_chesspiece(lua_State* L) {
    return units_flag_row(L, "act_chesspiece", [](ctx_t&, client_arena_actor_c& u) { return units_is_piece(&u); });
}

int LUAFN_act_temporary(lua_State* L) {
    return units_optional_flag_row(L, "act_temporary", [](client_arena_actor_c& u) {
        return (units_state_word(&u) & UNIT_FLAG_OUT_OF_ARMY) != 0;
    });
}

int LUAFN_act_takesdmg(lua_State* L) {
    return units_flag_row(L, "act_takesdmg", [](ctx_t&, client_arena_actor_c& u) {
        // A dead unit answers false even when its flag is still set.
        return units_alive(&u) && (units_state_word(&u) & UNIT_FLAG_TAKEDMG) != 0;
    });
}

int LUAFN_act_ooc(lua_State* L) {
    return units_optional_flag_row(L, "act_ooc", [](client_arena_actor_c& u) {
        return (units_state_word(&u) & UNIT_FLAG_OUT_OF_CONTROL) != 0;
    });
}

int LUAFN_act_is_thrower(lua_State* L) {
    return units_optional_flag_row(L, "act_is_thrower", [](client_arena_actor_c& u) {
        // Tests the block's second state word, not the one units_state_word returns. A unit
        // without a block answers false rather than nothing.
        return u.logic_params != nullptr && (u.logic_params->state_flags & STATE_THROWER) != 0;
    });
}

int LUAFN_act_busy(lua_State* L) {
    return units_flag_row(L, "act_busy", [](ctx_t& ctx, client_arena_actor_c& u) {
        // The attacker is left out before the busy test, so it doesn't report itself as busy.
        return &u != ctx.attacker && attack_unit_busy(&u);
    });
}

int LUAFN_act_equal(lua_State* L) {
    ctx_t* ctx = units_ctx(L);
    if (ctx == nullptr || lua_gettop(L) < 1) return 0;
    if (lua_gettop(L) < 2) return units_bool(L, false);
    const LuaStack_c stack(L);
    // Each argument needs its own target, as a target holds the result of a single read.
    script_target_s a, b;
    client_arena_actor_c* first =
        scripted_attack_framework_s::read_target(ctx, stack, 1, "act_equal", a) ? a.get_unit() : nullptr;
    client_arena_actor_c* second =
        scripted_attack_framework_s::read_target(ctx, stack, 2, "act_equal", b) ? b.get_unit() : nullptr;
    // Two arguments that both fail to resolve are not equal: the null test comes first.
    return units_bool(L, first != nullptr && first == second);
}

int LUAFN_act_need_cure(lua_State* L) {
    return units_flag_row(L, "act_need_cure", [](ctx_t&, client_arena_actor_c& u) {
        return u.logic_params != nullptr && is_wounded(*u.logic_params);
    });
}

// ---- place ----------------------------------------------------------------------------------

int LUAFN_act_dir(lua_State* L) {
    ctx_t* ctx = units_ctx(L);
    if (ctx == nullptr || lua_gettop(L) < 1) return 0;
    script_target_s t;
    // The unit's facing angle is turned into a board direction. The target is used again below
    // when there is no unit.
    if (client_arena_actor_c* u = units_unit(ctx, L, "act_dir", t)) return units_number(L, chesscell_c::direction_from_angle(u->angle));
    if (t.spawned_id >= 0)
        if (aseq_description_s* d = ctx->spawned_description(t.spawned_id)) {
            // A spawned object may have an animated or a plain atom, and the animated one is
            // preferred. If its atom has no client of the expected class, the angle counts as 0.
            atom_c* atom = d->animated() != nullptr ? static_cast<atom_c*>(d->animated()) : d->plain();
            if (atom != nullptr) {
                const auto* client = dynamic_cast<const client_c*>(atom->client());
                const float angle = client != nullptr ? client->angle : 0.0f;
                return units_number(L, chesscell_c::direction_from_angle(angle));
            }
        }
    return 0;
}

int LUAFN_act_get_center(lua_State* L) {
    ctx_t* ctx = units_ctx(L);
    // Starts at the origin, so three numbers are answered even without a run or a readable target.
    float p[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    if (ctx != nullptr && lua_gettop(L) >= 1) {
        script_target_s t;
        if (scripted_attack_framework_s::read_target(ctx, LuaStack_c(L), 1, "act_get_center", t)) {
            // A unit on a cell answers the cell's centre, not its own position.
            if (chesscell_c* c = t.get_cell())
                std::copy(c->centre, c->centre + 3, p);
            else
                t.get_position(p);
        }
    }
    // The second and third coordinates change places for scripts: a point (10, 20, 30) is pushed
    // as 10, 30, 20.
    lua_pushnumber(L, p[0]);
    lua_pushnumber(L, p[2]);
    lua_pushnumber(L, p[1]);
    return 3;
}

// The null pair ends the list and must stay last. A new query needs a row here before scripts can
// call it.
const luaL_Reg kAttackUnitBodies[] = {
    {"act_uid", &LUAFN_act_uid},
    {"act_name", &LUAFN_act_name},
    {"act_race", &LUAFN_act_race},
    {"act_level", &LUAFN_act_level},
    {"act_count", &LUAFN_act_count},
    {"act_slot", &LUAFN_act_slot},
    {"act_size", &LUAFN_act_size},
    {"act_initsize", &LUAFN_act_initsize},
    {"act_totalhp", &LUAFN_act_totalhp},
    {"act_hp", &LUAFN_act_hp},
    {"act_leadership", &LUAFN_act_leadership},
    {"act_exp", &LUAFN_act_exp},
    {"act_moral", &LUAFN_act_moral},
    {"act_ap", &LUAFN_act_ap},
    {"act_movesleft", &LUAFN_act_movesleft},
    {"act_mt", &LUAFN_act_mt},
    {"act_edge", &LUAFN_act_edge},
    {"act_belligerent", &LUAFN_act_belligerent},
    {"act_ally", &LUAFN_act_ally},
    {"act_enemy", &LUAFN_act_enemy},
    {"act_attacker", &LUAFN_act_attacker},
    {"act_human", &LUAFN_act_human},
    {"act_nonhuman", &LUAFN_act_nonhuman},
    {"act_pawn", &LUAFN_act_pawn},
    {"act_chesspiece", &LUAFN_act_chesspiece},
    {"act_temporary", &LUAFN_act_temporary},
    {"act_takesdmg", &LUAFN_act_takesdmg},
    {"act_ooc", &LUAFN_act_ooc},
    {"act_is_thrower", &LUAFN_act_is_thrower},
    {"act_busy", &LUAFN_act_busy},
    {"act_equal", &LUAFN_act_equal},
    {"act_dir", &LUAFN_act_dir},
    {"act_get_center", &LUAFN_act_get_center},
    {"act_get_current_attack", &LUAFN_act_get_current_attack},
    {"act_need_cure", &LUAFN_act_need_cure},
    {"act_spells", &LUAFN_act_spells},
    {"act_get_armour", &LUAFN_act_get_armour},
    {"act_cantransform", &LUAFN_act_cantransform},
    {nullptr, nullptr},
};

}  // namespace

// Adds these bodies to the ATTACK set; the table is static, so its names and functions stay valid
// afterwards.
void install_attack_unit_lua_bodies() { lua_funcset_c::add_set_bodies(lua_set_e::ATTACK, kAttackUnitBodies); }
