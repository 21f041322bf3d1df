// The pawn client: a scripted object on the arena (traps, and boss creatures
// whose body covers several cells). It has no player: its hooks, Lua
// functions named in its definition's "scripts", decide what it does. A
// boss is raised by the difficulty, answers for the cells its body covers
// and may have to die before the battle is won.

#include <cstring>
#include <string>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_api.h"
#include "engine/qvt/lua/lua_state_machine.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/number_text.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_commands.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_lists.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_animated.h"
#include "game/atoms/brain_objects.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"
#include "game/logic/logic_server.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/lua_value.h"
#include "game/logic/msg_inpool.h"

namespace {

// Runs a pawn's life in a battle by turning hook names into Lua calls. An entry point reads the
// hook text and the Lua state, builds an attack context on the arena's battle data and lets
// pawn_call return the script's boolean. The client's flags carry the state between calls: whether
// it has acted this turn, is the battle's boss, is dying or dead, or must die for the win. init
// has to come before setup, because setup scales the health and attack that init loads. Death
// enters through on_dead and ends in die, which may destroy the client.
lua_funcset_c* pawn_lua() {
    return g_core != nullptr && g_core->session != nullptr ? g_core->session->lua_state() : nullptr;
}

// The hook text under the key of the definition's "scripts" (empty: none),
// read where the atom reads its other scripts ("pl_can_trap", "pl_trap").
std::string pawn_hook(const atom_c* atom, const char* key) {
    return atom != nullptr ? std::string(atom->script_name(key).c_str()) : std::string();
}

// The pawn's location, which must be an arena.
game_location_arena_c* pawn_arena(const atom_c* atom) {
    // A missing atom, a missing location and a location of another type all end in the same fatal
    // error, so callers use the result without a null test.
    auto* arena = atom != nullptr ? dynamic_cast<game_location_arena_c*>(atom->location()) : nullptr;
    if (arena == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    return arena;
}

// Pushes two values, the cell and its boss part number. The argument count given in pawn_call must
// stay equal to this, or the Lua call would take the wrong stack slots.
void pawn_push_cell(lua_State* L, const void* context) {
    const auto* cell = static_cast<const chesscell_c*>(context);
    lua_UserdataValue<chesscell_c*>(const_cast<chesscell_c*>(cell)).push(L);
    lua_pushnumber(L, static_cast<lua_Number>(cell->boss_part()));
}

// Calls the global function with the Logic and Attack contexts pushed (and
// popped again whatever happens); false when the call failed or answered no
// boolean.
bool pawn_call(lua_funcset_c& lua, attack_context_s& context, const std::string& function, const chesscell_c* cell,
               bool& answer) {
    // The scope object has to live until the call returns, since its destructor takes the contexts
    // away again; both returns below leave through it.
    attack_script_scope_c scope(lua, context, nullptr, 0);
    LuaStateMachine_c& machine = lua;
    if (cell == nullptr)
        return arena_call_boolean(machine, answer, function.c_str(), 0, [](lua_State*, const void*) {}, nullptr);
    return arena_call_boolean(machine, answer, function.c_str(), 2, &pawn_push_cell, cell);
}

// Scales in double and clamps before the cast, because converting an out-of-range double to an
// integer is undefined. For example, 7 by 1.5 gives 10.5 and returns 10, while 2000000000 by 2
// returns INT32_MAX.
std::int32_t pawn_scaled(std::int32_t value, float factor) {
    const double scaled = static_cast<double>(value) * static_cast<double>(factor);
    // The test is negated so that a NaN, which fails any comparison, returns here and never
    // reaches the cast.
    if (!(scaled > -2147483648.0)) return INT32_MIN;
    if (!(scaled < 2147483647.0)) return INT32_MAX;
    return static_cast<std::int32_t>(scaled);  // toward zero
}

}  // namespace

const servlib::storage_folder_c& arena_required_folder(const servlib::storage_folder_c* definition, const char* name) {
    const servlib::storage_folder_c* folder = definition != nullptr ? definition->get_folder(name) : nullptr;
    if (folder == nullptr) FatalError("Folder not found: %s", name);
    return *folder;
}

client_pawn_c::client_pawn_c(atom_c* atom_in) : client_arena_actor_c(atom_in) {
    flags |= CLIENT_FLAG_SIDED | CLIENT_FLAG_PAWN;
    // Decided once, when the client is made: the flag says that the definition has such a hook,
    // not that it has run.
    if (!pawn_hook(atom_in, "pl_aftermove").empty()) flags |= CLIENT_FLAG_AFTERMOVE;
}

void client_pawn_c::init(const servlib::storage_folder_c* definition) {
    client_arena_actor_c::init(definition);
    const servlib::storage_folder_c& params = arena_required_folder(definition, "arena_params");
    // A repeated init reuses the parameter record and loads into it again, so logic_params keeps
    // pointing at the same object.
    if (!owned_params) owned_params = std::make_unique<arena_actor_logic_params_s>(this);
    logic_params = owned_params.get();
    logic_params->load(13, &params, logic_params->count, logic_params->slot, true,
                       atom != nullptr ? atom->name().c_str() : "");
    // The flags are set or cleared explicitly from here on, so a second init leaves nothing behind
    // from an earlier life.
    flags &= ~CLIENT_FLAG_DEAD;
    if (params.get_int("isenemy", 0) != 0)
        flags |= CLIENT_FLAG_ENEMY;
    else
        flags &= ~CLIENT_FLAG_ENEMY;
    const servlib::storage_folder_c& main = arena_required_folder(definition, "main");
    if (servlib::str_to_bool(main.get_str("mustdieforwin"), false))
        flags |= CLIENT_FLAG_MUST_DIE;
    else
        flags &= ~CLIENT_FLAG_MUST_DIE;
}

void client_pawn_c::setup(location_arena_data_c* data) {
    // Gives up an earlier boss role first, while the flag still tells drop_boss that there is
    // something to release.
    if ((flags & CLIENT_FLAG_BOSS) != 0) drop_boss();
    const servlib::storage_folder_c& main = arena_required_folder(atom != nullptr ? atom->definition() : nullptr, "main");
    if (!servlib::str_to_bool(main.get_str("isboss"), false)) return;
    // The flag and the scaling below come only after the battle has accepted this pawn; a refused
    // one keeps its plain health and attack.
    if (data == nullptr || !data->set_boss(this)) return;  // one boss per battle
    flags |= CLIENT_FLAG_BOSS;
    if (logic_params == nullptr) return;
    const game_ui_port_c* ui = arena_game_ui();
    const float health_factor = ui != nullptr ? ui->boss_hp_coefficient() : 1.0f;
    const float attack_factor = ui != nullptr ? ui->boss_attack_coefficient() : 1.0f;
    arena_actor_logic_params_s& p = *logic_params;
    p.params[PARAM_HEALTH].base = pawn_scaled(p.params[PARAM_HEALTH].base, health_factor);
    // The top follows the scaled health, so the boss starts at full: a base of 200 with a factor
    // of 1.5 makes both 300.
    p.top_health = p.params[PARAM_HEALTH].base;
    p.params[PARAM_ATTACK].base = pawn_scaled(p.params[PARAM_ATTACK].effective(), attack_factor);
}

void client_pawn_c::take_turn(bool after_move) {
    if (logic_params == nullptr) return;
    arena_actor_logic_params_s& p = *logic_params;
    // With no count left the pawn still gets its turn if at least one of its attacks carries
    // ATTACK_DEADONLY.
    if (p.count <= 0) {
        bool deadonly = false;
        for (const auto& attack : p.attacks) deadonly = deadonly || (attack && attack->has_flag(ATTACK_DEADONLY));
        if (!deadonly) return;
    }
    aa_attack_c* attack = p.current_attack_record();
    // The hook runs at most once until end_turn clears the flag. A false answer leaves the flag
    // unset, so no command is issued and a later call asks the hook again; a pawn without the hook
    // counts as having answered true.
    if ((flags & CLIENT_FLAG_ACTED) == 0 &&
        call_hook(after_move ? "pl_aftermove" : "pawn_change_attack", nullptr, attack))
        flags |= CLIENT_FLAG_ACTED;
    if ((flags & CLIENT_FLAG_ACTED) == 0 || attack == nullptr) return;
    cmd_server_arena_actor_move_c command(this, (flags & CLIENT_FLAG_ENEMY) != 0 ? 4u : 0u, attack_selection_s{},
                                          false, false, false, nullptr);
    if (ModuleLogicServer_c* server = ModuleLogicServer_c::instance())
        server->execute_command(&command);
    else
        command.execute();
}

// Answers true when there is no hook, no Lua state or a failed call, so a missing or broken script
// doesn't hold the pawn back. pawn_cell_hook takes the opposite default.
bool client_pawn_c::call_hook(const char* key, client_arena_actor_c* target, aa_attack_c* attack) {
    const std::string hook = pawn_hook(atom, key);
    lua_funcset_c* lua = pawn_lua();
    if (hook.empty() || lua == nullptr) return true;
    game_location_arena_c* arena = pawn_arena(atom);
    attack_context_s context(this, attack, arena->battle_data(), get_belligerent(), nullptr, &values);
    if (target != nullptr) {
        // The script gets the target as a cell. A target for which no cell is found leaves the
        // list empty instead of holding a null entry.
        context.targets.cells[0] = aa_attack_c::unit_cell(arena, target);
        context.targets.count = context.targets.cells[0] != nullptr ? 1 : 0;
    }
    bool answer = true;
    if (!pawn_call(*lua, context, hook, nullptr, answer)) {
        GAchtung("LUA function execution failed: %s", key);
        return true;
    }
    return answer;
}

bool client_pawn_c::on_hitback(client_arena_actor_c* attacker, aa_attack_c* attack) {
    (void)attack;  // the pawn answers with its own current attack
    aa_attack_c* own = logic_params != nullptr ? logic_params->current_attack_record() : nullptr;
    const bool answer = call_hook("pl_hitback", attacker, own);
    // Set whatever the hook answered. A take_turn before the next end_turn therefore skips its own
    // hook and goes straight to the attack test and the move command.
    flags |= CLIENT_FLAG_ACTED;
    return answer;
}

void client_pawn_c::on_spawn() {
    const std::string hook = pawn_hook(atom, "pl_onspawn");
    lua_funcset_c* lua = pawn_lua();
    if (hook.empty() || lua == nullptr) return;
    game_location_arena_c* arena = pawn_arena(atom);
    aa_attack_c* own = logic_params != nullptr ? logic_params->current_attack_record() : nullptr;
    attack_context_s context(this, own, arena->battle_data(), get_belligerent(), nullptr, &values);
    bool ignored = false;
    // The answer itself is dropped, but the hook must still return a boolean, since pawn_call
    // reports anything else as a failure.
    if (!pawn_call(*lua, context, hook, nullptr, ignored)) GAchtung("[pl_onspawn] LUA function execution failed: %s", hook.c_str());
}

namespace {

bool pawn_cell_hook(client_pawn_c& pawn, const char* key, client_arena_actor_c* attacker, aa_attack_c* attack,
                    const chesscell_c* cell) {
    // Only the current boss is asked about cells. Other pawns, a null cell, a missing hook and a
    // failed call all yield false.
    if ((pawn.flags & CLIENT_FLAG_BOSS) == 0 || cell == nullptr) return false;
    const std::string hook = pawn_hook(pawn.atom, key);
    lua_funcset_c* lua = pawn_lua();
    if (hook.empty() || lua == nullptr) return false;
    game_location_arena_c* arena = pawn_arena(pawn.atom);
    location_arena_data_c* data = arena->battle_data();
    // Here the attacker is the acting unit of the context, unlike in call_hook, where the pawn is.
    // The values handed over are still the pawn's own. Without an attacker the context is built
    // from the attack alone, with 0 in the belligerent's place.
    std::unique_ptr<attack_context_s> context =
        attacker != nullptr ? std::make_unique<attack_context_s>(attacker, attack, data, attacker->get_belligerent(),
                                                                 nullptr, &pawn.values)
                            : std::make_unique<attack_context_s>(attack, data, 0u, nullptr, &pawn.values);
    bool answer = false;
    if (!pawn_call(*lua, *context, hook, cell, answer)) {
        GAchtung("LUA function execution failed: %s", key);
        return false;
    }
    return answer;
}

}  // namespace

bool client_pawn_c::boss_attack_cell(client_arena_actor_c* attacker, aa_attack_c* attack, const chesscell_c* cell) {
    return pawn_cell_hook(*this, "boss_attack_cell", attacker, attack, cell);
}

bool client_pawn_c::cell_attack_boss(client_arena_actor_c* attacker, aa_attack_c* attack, const chesscell_c* cell) {
    return pawn_cell_hook(*this, "cell_attack_boss", attacker, attack, cell);
}

bool client_pawn_c::on_dead() {
    auto* animated = dynamic_cast<atom_animated_c*>(atom);
    if (animated == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    if (!animated->play_animation("dead", false, false)) {
        die();
        // die may already have destroyed this client, so no member may be touched after it. False
        // tells the caller that no death animation is playing.
        return false;
    }
    flags |= CLIENT_FLAG_DYING;
    // The cell under the atom is released as soon as the animation starts, not when die runs. It
    // is looked up by the first and third coordinates of the position.
    if ((atom->flags & ATOM_ON_BOARD) != 0) {
        game_location_arena_c* arena = pawn_arena(atom);
        float where[4];
        atom->get_position(where);
        if (arena->board != nullptr)
            if (chesscell_c* cell = arena->board->get_cell_at(where[0], where[2], nullptr)) cell->atom = nullptr;
    }
    if (unit != nullptr && ModuleLogicServer_c::instance() != nullptr)
        post_message_to_unit(arena_poster_s{nullptr, MSG_ONDEAD}, unit);
    return true;
}

void client_pawn_c::die() {
    game_location_arena_c* arena = pawn_arena(atom);
    flags |= CLIENT_FLAG_DEAD;
    // Comes before the early return below, so the boss role is given up even when there is no
    // battle data.
    drop_boss();
    // Held in a local, as is the arena, because the real-death branch still needs both once the
    // client's members are gone.
    location_arena_data_c* data = arena->battle_data();
    if (data == nullptr) return;
    if (logic_params != nullptr) logic_params->remove_all_spells();
    if (logic_params != nullptr && (logic_params->unit_flags & UNIT_FLAG_REALDEATH) != 0) {
        // The atom, and this client with it, is gone after this call.
        arena->remove_atom(atom, true);
        data->check_battle_over();
        return;
    }
    set_brain(new brain_arena_actor_dead_c(), false);
    if (logic_params != nullptr) {
        logic_params->params[PARAM_SKIPMOVE].base = -100;
        logic_params->unit_flags &= ~UNIT_FLAG_TAKEDMG;
    }
    // Cleared before the battle is checked, so that this pawn no longer counts as one that still
    // has to die.
    flags &= ~CLIENT_FLAG_MUST_DIE;
    data->check_battle_over();
}

void client_pawn_c::drop_boss() {
    // Makes repeated calls harmless: setup and die both come here without knowing whether the role
    // is still held.
    if ((flags & CLIENT_FLAG_BOSS) == 0) return;
    // Uses a plain cast instead of pawn_arena, so an atom outside an arena just loses the flag and
    // causes no fatal error.
    game_location_arena_c* arena = atom != nullptr ? dynamic_cast<game_location_arena_c*>(atom->location()) : nullptr;
    location_arena_data_c* data = arena != nullptr ? arena->battle_data() : nullptr;
    // The boss leaves the battle's lists, and the battle forgets its boss.
    if (data != nullptr) data->remove_unit(this);
    flags &= ~CLIENT_FLAG_BOSS;
}

void client_pawn_c::end_turn(bool defend, bool wait, bool completed) {
    // Opens the next turn to the hook in take_turn; without this the pawn would go on as if its
    // script had already agreed.
    flags &= ~CLIENT_FLAG_ACTED;
    client_arena_actor_c::end_turn(defend, wait, completed);
}
