// The arena unit client's rules: what its definition gives it, its side by
// the battle's rules, the critical-hit chance, the functions run after a hit
// and the knock-out script.

#include <algorithm>
#include <cmath>
#include <vector>
#include <string>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_api.h"
#include "engine/qvt/lua/lua_stack.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/au_lua_set.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/client_spirit.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/combat_values.h"
#include "game/arena/morale.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_animated.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/lua_value.h"

namespace {

constexpr const char* kClientSource = "client_arena_actor";

// Callers pass their own __LINE__, so the fatal message points at the method that needed the
// arena. No atom, no location and a location of another kind all end as a null cast and the same
// error.
game_location_arena_c* client_arena_of(const client_arena_actor_c& unit, int line) {
    game_location_c* location = unit.atom != nullptr ? unit.atom->location() : nullptr;
    auto* arena = dynamic_cast<game_location_arena_c*>(location);
    if (arena == nullptr) FatalError("NULL pointer conversion: %s:%i", kClientSource, line);
    return arena;
}

// Null while there is no core or no session; callers test it before touching Lua.
lua_funcset_c* client_lua() {
    return g_core != nullptr && g_core->session != nullptr ? g_core->session->lua_state() : nullptr;
}

// The value of a script-data key as a whole number (absent: fallback).
std::int32_t client_script_int(const servlib::storage_folder_c& data, const char* key, std::int32_t fallback) {
    const servlib::storage_item_base_c* item = data.find_item(key);
    return item != nullptr ? item->get_int(fallback) : fallback;
}

}  // namespace

void client_arena_actor_c::init(const servlib::storage_folder_c* definition) {
    client_c::init(definition);
    const servlib::storage_folder_c* params = definition != nullptr ? definition->get_folder("arena_params") : nullptr;
    if (params != nullptr) {
        if (const servlib::storage_folder_c* script_data = params->get_folder("script_data"))
            values.copy_from(*script_data);
        // A definition without "arena_params" skips this whole block, so the function names,
        // labels and script values keep what they held before.
        ondamage_script = params->get_str("ondamage").c_str();
        onmakedamage_script = params->get_str("onmakedamage").c_str();
        // The keys count from 1 and the array from 0: "repl_label1" fills replacement_labels[0].
        for (int i = 0; i < 4; ++i)
            replacement_labels[i] = params->get_str(("repl_label" + std::to_string(i + 1)).c_str()).c_str();
    }
    // Done with or without parameters, so a repeated init also starts with no attached atoms. The
    // 4 is only room reserved ahead, not a limit.
    attached_atoms.clear();
    attached_atoms.shrink_to_fit();
    attached_atoms.reserve(4);
}

aa_attack_c* client_arena_actor_c::find_attack(const char* name) const {
    if (logic_params == nullptr || name == nullptr) return nullptr;
    // Empty slots in the list are skipped; with duplicate names the earlier attack wins.
    for (const std::unique_ptr<aa_attack_c>& a : logic_params->attacks)
        if (a && a->name == name) return a.get();
    return nullptr;
}

// The order of the tests is the rule: each return hides the sources below it. An army stack, for
// example, answers with its side even if its script data holds a "belligerent".
std::uint32_t client_arena_actor_c::get_belligerent(bool with_bonus) const {
    if ((flags & CLIENT_FLAG_BOSS) != 0) return 4;
    if (is_pawn() && (flags & CLIENT_FLAG_ENEMY) != 0) return 4;
    if (atom != nullptr && atom->kind() == CELL_ATOM_CHESSPIECE) return side;
    // This stands before the spirit and pet tests, so with_bonus can change the answer: a pet pawn
    // with "bonus" and "belligerent" 2 gives 2 with it and 1 without.
    if (with_bonus && is_pawn() && values.find_item("bonus") != nullptr)
        return values.find_item("belligerent") != nullptr ? values.get_uint("belligerent") : 0u;
    if ((flags & CLIENT_FLAG_SPIRIT) != 0) return 1;
    // A unit off the arena just fails this test and falls through; unlike client_arena_of, nothing
    // here is fatal.
    if (atom != nullptr)
        if (auto* arena = dynamic_cast<game_location_arena_c*>(atom->location()))
            if (const location_arena_data_c* data = arena->battle_data(); data != nullptr && data->pet == this)
                return 1;
    if (values.find_item("belligerent") != nullptr)
        return static_cast<std::uint32_t>(client_script_int(values, "belligerent", 0));
    // A side the set-up stored for a unit of its own making.
    return side;
}

std::int32_t client_arena_actor_c::get_krit_chance(float& out) const {
    // Set before the early return, so the caller gets 0.5 even when the unit has no block.
    out = 0.5f;
    if (logic_params == nullptr) return 0;
    float k = static_cast<float>(logic_params->params[PARAM_KRIT].effective());
    if (get_belligerent(true) == 1 && logic_hero_lu() != nullptr) {
        // The morale level is looked up only within -5..5; a morale of 8 uses the entry for 5.
        const std::int32_t m = std::clamp(logic_params->get_moral_unclamped(), -5, 5);
        const float p = arena_morale().moral_level(m).krit_prob;
        // With out at 0.5 the bracket comes to 0.6 * 0.5 + 0.7 = 1, so only the morale factor
        // counts: a krit of 20 with a factor of 1.5 gives 30.
        k = k * p * (0.6f * out + 0.7f);
    }
    return LuaRoundToInt(k);
}

void client_arena_actor_c::do_posthit(hit_info_s& hit, client_arena_actor_c* attacker, client_arena_actor_c* target,
                                      const std::vector<posthit_entry_s>& list, std::int32_t n) {
    lua_funcset_c* lua = client_lua();
    lua_State* L = lua != nullptr ? lua->GetLuaStateMachine() : nullptr;
    // The entries form a chain: each function receives the damage, second amount and flags as the
    // entry before it left them, so the order changes the result.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        const posthit_entry_s& entry = *it;
        bool done = false;
        if (L != nullptr) {
            // The height is kept so that the stack can be cut back to it below, whatever a missing
            // function, a failed call or the two results left there.
            const int height = lua_gettop(L);
            const LuaStack_c stack(L);
            if (stack.GetGlobalFunction(entry.function.c_str())) {
                lua_pushnumber(L, hit.damage);
                lua_pushnumber(L, hit.rage);
                push_arena_unit(L, attacker);
                push_arena_unit(L, target);
                lua_pushnumber(L, static_cast<lua_Number>(n));
                lua_pushstring(L, entry.parameter.c_str());
                lua_pushboolean(L, (hit.flags & 2u) != 0 ? 1 : 0);
                lua_pushboolean(L, (hit.flags & 1u) != 0 ? 1 : 0);
                // Two results are asked for, so the damage is at -2 and the second amount at -1;
                // Lua fills in nil for one not returned. The type test turns down numeric strings,
                // which lua_isnumber would accept.
                if (lua->Call(8, 2) && lua_type(L, -2) == LUA_TNUMBER) {
                    const float r = LuaToFloat(lua_tonumber(L, -2));
                    // The scaling needs the old damage, so hit.damage is replaced only afterwards.
                    // With damage 200 and second amount 50, an answer of 100 and nil leaves 25; an
                    // old damage of 0 gives 0 instead of a division by zero. A second result that
                    // is neither nil nor a number keeps the second amount.
                    if (lua_isnil(L, -1))
                        hit.rage = hit.damage == 0.0f ? 0.0f : hit.rage * r / hit.damage;
                    else if (lua_type(L, -1) == LUA_TNUMBER)
                        hit.rage = LuaToFloat(lua_tonumber(L, -1));
                    hit.damage = r;
                    done = true;
                }
            }
            lua_settop(L, height);
        }
        // Without a Lua state every entry is reported here, and the damage tests below still run
        // on the unchanged hit.
        if (!done) GAchtung("[do_posthit] LUA function execution failed: %s", entry.function.c_str());
        // The exact comparison works because a float holds 3000000 without rounding.
        if (hit.damage == 3000000.0f) {
            hit.flags |= 4u;
            hit.damage = 0.0f;
        } else if (hit.damage < 0.0f) {
            // An answer of -40 becomes 40, and with bit 0 cleared the next entry gets false as its
            // last argument.
            hit.damage = -hit.damage;
            hit.flags &= ~1u;
        }
    }
}

void client_arena_actor_c::on_knockout(client_arena_actor_c* target, aa_attack_c* attack) {
    game_location_arena_c* arena = client_arena_of(*this, __LINE__);
    // Raised before the script runs, so the first knock-out passes 1.
    if (logic_params != nullptr) ++logic_params->knockouts;
    lua_funcset_c* lua = client_lua();
    location_arena_data_c* data = arena->battle_data();
    attack_context_s context(this, attack, data, get_belligerent(true), nullptr, &values);
    chesscell_c* target_cell = aa_attack_c::unit_cell(arena, target);
    context.targets.cells[0] = target_cell;
    context.targets.count = 1;
    if (lua != nullptr) {
        // The script's parameter block names the same single target cell as the attack record
        // above; the two must agree.
        lua_param_block_s block{};
        block.targets[0] = target_cell;
        block.target_count = 1;
        block.extra = static_cast<std::uint32_t>(-1);
        lua->push_param_block(this, &block, static_cast<std::int32_t>(get_belligerent(true)));
        {
            // The inner braces end this scope before pop_param_block, so the contexts are undone
            // in the reverse order of their making.
            attack_script_scope_c scope(*lua, context, nullptr, 0);
            bool ignored = false;
            call_lua_number_unit_number(*lua, "on_knockout",
                                        static_cast<float>(logic_params != nullptr ? logic_params->knockouts : 0),
                                        target, arena->max_event_time_left(), ignored);
        }
        lua->pop_param_block();
    }
    // Runs without Lua too; the time it returns is what end_move is given.
    const float t = context.post_damage_events();
    if (arena->is_idle()) arena->end_move(t, false, nullptr, nullptr);
}

bool client_arena_actor_c::on_dead() {
    // The links are cut before the atom is checked and the animation starts, so carrier and
    // carried units are already free of this one.
    detach_all();
    auto* animated = dynamic_cast<atom_animated_c*>(atom);
    if (animated == nullptr) FatalError("NULL pointer conversion: %s:%i", kClientSource, __LINE__);
    return animated->play_animation("dead", false, false);
}

chesscell_c* client_arena_actor_c::get_cell() const {
    game_location_arena_c* arena = client_arena_of(*this, __LINE__);
    return arena->board ? arena->board->get_nearest_cell(position, nullptr) : nullptr;
}

void client_arena_actor_c::get_cells(chesscell_c*& first, chesscell_c*& second) const {
    game_location_arena_c* arena = client_arena_of(*this, __LINE__);
    // Cleared first, so every early return leaves defined results.
    first = second = nullptr;
    if (!arena->board) return;
    const chessboard_c& board = *arena->board;
    first = board.get_nearest_cell(position, nullptr);
    if (first == nullptr) return;
    // Passing the first cell makes the search leave it out.
    second = board.get_nearest_cell(position, first);
    if (second == nullptr) return;
    const auto distance = [this](const chesscell_c& cell) {
        const float dx = cell.centre[0] - position[0], dy = cell.centre[1] - position[1],
                    dz = cell.centre[2] - position[2];
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    };
    // With a cell size of 2, distances 0.3 and 1.7 drop the second cell (0.3 < 0.7), while 0.8 and
    // 1.2 keep it (0.8 is not below 0.2). A difference of exactly half a cell keeps both.
    if (distance(*first) < distance(*second) - 0.5f * board.cell_size) second = nullptr;
}

void client_arena_actor_c::heal(std::int32_t points) {
    // The leading :: is needed: inside the class the plain name finds this method and hides the
    // free function.
    if (logic_params != nullptr) ::heal(*logic_params, points);
}
