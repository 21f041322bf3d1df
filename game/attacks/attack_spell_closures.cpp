// A spell's attack handed to a battle script: a table of two C closures
// bound to the attack. "avcells" may first cast the spell on a cell and
// then lists where it can act now; "applicable" says whether it may act on
// a unit. Both serve the script run on top of the Attack stack, but read it
// without the set's guard (a script keeps the table beyond its run): with
// no run pushed they read nothing and answer nothing.
#include "game/arena/attack_framework.h"
#include "game/attacks/attack_kind_support.h"

#include "game/arena/arena_attack.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/core/game_ui_port.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/lua_value.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_api.h"
#include "engine/qvt/lua/lua_stack.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr const char* k_closures_source = "fill_spell_attack";

// The top run record, or null; the set's guard (and its box) is skipped.
attack_context_s* closures_context(lua_State* L) {
    lua_funcset_c* lua = lua_funcset_c::of(L);
    return lua != nullptr ? static_cast<attack_context_s*>(lua->top_ptr(lua_context_e::ATTACK)) : nullptr;
}

// The bound side: a number truncated to an integer (anything else, or a
// value no side can have, reads 0).
std::uint32_t closures_side(lua_State* L) {
    const double v = lua_tonumber(L, lua_upvalueindex(2));
    if (!std::isfinite(v) || v < 0.0 || v > 4294967295.0) return 0;
    return static_cast<std::uint32_t>(std::trunc(v));
}

// Casting on a cell drops the screen's pending action mode; a screen other
// than the battle's cannot be current while a battle script runs.
void closures_clear_action_mode() {
    game_ui_port_c* ui = arena_game_ui();
    if (ui == nullptr || ui->current_form() == game_ui_port_c::current_form_e::none) return;
    arena_form_port_c* form = ui->get_arena_form();
    if (ui->current_form() == game_ui_port_c::current_form_e::map || form == nullptr)
        FatalError("NULL pointer conversion: %s:%i", k_closures_source, __LINE__);
    form->clear_action_mode();
}

int closures_avcells(lua_State* L) {
    auto* attack = static_cast<aa_attack_c*>(lua_touserdata(L, lua_upvalueindex(1)));
    attack_context_s* ctx = closures_context(L);
    if (attack == nullptr || ctx == nullptr) return 0;
    const std::uint32_t side = closures_side(L);
    const bool computer = lua_toboolean(L, lua_upvalueindex(3)) != 0;

    if (lua_gettop(L) >= 1) {
        script_target_s target;
        scripted_attack_framework_s::read_target(ctx, LuaStack_c(L), 1, "fill_spell_attack::T::avcells", target);
        if (chesscell_c* cell = target.get_cell()) {
            cell->cell_attack = attack->resolve();
            attack_execute_params_s params;
            params.arena = ctx->battle_data != nullptr ? ctx->battle_data->arena_location() : nullptr;
            params.side = side;
            params.selection = attack_selection_s(cell, -1);
            params.computer = computer ? 1 : 0;
            aa_attack_c::execute(attack, params);
            attack->use();
        }
    }

    game_location_arena_c* arena = scripted_attack_framework_s::arena();
    closures_clear_action_mode();
    chessboard_cell_array_c cells;
    aa_attack_c::calc_avcells(attack, arena, side, cells, nullptr, computer);

    lua_createtable(L, static_cast<int>(cells.size()), 1);
    int i = 0;
    for (chesscell_c* cell : cells) {
        lua_createtable(L, 0, 1);
        lua_pushnumber(L, static_cast<lua_Number>(cell->id));
        lua_setfield(L, -2, "cell");
        lua_rawseti(L, -2, ++i);
    }
    lua_pushnumber(L, static_cast<lua_Number>(i));
    lua_setfield(L, -2, "n");
    return 1;
}

int closures_applicable(lua_State* L) {
    auto* attack = static_cast<aa_attack_c*>(lua_touserdata(L, lua_upvalueindex(1)));
    attack_context_s* ctx = closures_context(L);
    if (attack == nullptr || ctx == nullptr || lua_gettop(L) < 1) return 0;
    script_target_s target;
    scripted_attack_framework_s::read_target(ctx, LuaStack_c(L), 1, "fill_spell_attack::T::applicable", target);
    client_arena_actor_c* unit = target.get_unit();
    if (unit == nullptr) return 0;
    lua_pushboolean(L, attack_rejects_unit_features(*attack, unit) ? 0 : 1);
    return 1;
}

}  // namespace

void scripted_attack_framework_s::make_spell_attack_table(lua_TableValue& table, aa_attack_c* attack,
                                                          std::uint32_t side, bool computer) {
    const lua_LightuserdataValue bound(attack);
    const lua_NumberValue bound_side(static_cast<float>(side));
    const lua_BooleanValue bound_computer(computer);
    table.slot_by_name("avcells") =
        std::make_unique<lua_CClosureValue>(&closures_avcells,
                                            std::initializer_list<const lua_BaseValue*>{&bound, &bound_side,
                                                                                        &bound_computer});
    table.slot_by_name("applicable") = std::make_unique<lua_CClosureValue>(&closures_applicable, attack);
}
