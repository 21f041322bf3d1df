// Damage reactions, after-damage clean-up, spell ends and spell queries.
#include "game/arena/damage_reception.h"

#include "game/arena/arena_attack.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"
#include "game/army/item_builder.h"
#include "game/atoms/atom_chesspiece.h"
#include "game/core/achtung.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/lua_value.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_api.h"
#include "engine/servlib/storage/storage.h"

#include <algorithm>
#include <cstring>
#include <climits>
#include <memory>
#include <utility>

namespace {

// Gives on_damage and end_spell the current location as an arena. A missing core, session or
// location leaves the pointer null, so it ends in the same fatal error as a location of another
// kind; line is the caller's own line, for the message.
game_location_arena_c* damage_current_arena(int line) {
    game_location_c* location =
        g_core != nullptr && g_core->session != nullptr ? g_core->session->current_location() : nullptr;
    auto* arena = dynamic_cast<game_location_arena_c*>(location);
    if (arena == nullptr) FatalError("NULL pointer conversion: %s:%i", "client_arena_actor", line);
    return arena;
}

// Null while there is no core or session. Both callers test for it before they push any context.
lua_funcset_c* damage_lua() {
    return g_core != nullptr && g_core->session != nullptr ? g_core->session->lua_state() : nullptr;
}

// The cast also takes a null unit, so null and units that are no chess piece both give side 0.
std::uint32_t damage_side_word(const client_arena_actor_c* unit) {
    const auto* piece = dynamic_cast<const client_chesspiece_c*>(unit);
    return piece != nullptr ? piece->current_side() : 0u;
}

// The unit's parameter-block context, its Logic context (the hero, or a
// temporary unit) and an empty AU context, popped in reverse.
class damage_scope_c {
public:
    // The block names the unit's own cell as its single target. Without a hero, an empty temporary
    // logic unit stands in, so a Logic context is pushed in either case and the destructor can pop
    // all three without asking which case it was.
    damage_scope_c(lua_funcset_c& lua, game_location_arena_c* arena, client_arena_actor_c* unit) : lua_(lua) {
        block_.targets[0] = aa_attack_c::unit_cell(arena, unit);
        block_.target_count = 1;
        block_.extra = static_cast<std::uint32_t>(-1);
        logic_unit_c* hero = logic_hero_lu();
        if (hero == nullptr) {
            temporary_ = std::make_unique<logic_unit_c>(nullptr);
            hero = temporary_.get();
        }
        lua_.push_param_block(unit, &block_, static_cast<std::int32_t>(damage_side_word(unit)));
        lua_.push_logic_context(hero);
        lua_.push_au_context(nullptr, 0);
    }
    // The body runs before the members are destroyed, so block_ and the temporary hero are still
    // alive while the contexts that were given their addresses are popped.
    ~damage_scope_c() {
        lua_.pop_context(lua_context_e::AU);
        lua_.pop_logic_context();
        lua_.pop_param_block();
    }
    // A copy would pop the same three contexts a second time.
    damage_scope_c(const damage_scope_c&) = delete;
    damage_scope_c& operator=(const damage_scope_c&) = delete;

private:
    lua_funcset_c& lua_;
    lua_param_block_s block_{};
    std::unique_ptr<logic_unit_c> temporary_;
};

// Calls the global function with the arguments pushed by push (their
// number); ok when it ran. The Lua stack is left as it was.
template <class Push>
bool damage_call(lua_funcset_c& lua, const char* name, int count, Push&& push, bool* boolean_result = nullptr) {
    // The height is noted before anything is pushed, so both exits can drop the function, its
    // arguments and the result in one step, whatever the script left behind.
    lua_State* state = lua.GetLuaStateMachine();
    const int top = lua_gettop(state);
    LuaRawGetGlobal(state, name);
    // push has not run yet, so an absent function costs nothing and simply answers false.
    if (!lua_isfunction(state, -1)) {
        lua_settop(state, top);
        return false;
    }
    push(state);
    // One result is requested; Lua fills it with nil when the script returns nothing.
    const bool ran = lua.Call(count, 1);
    bool ok = ran;
    // A caller that passes boolean_result demands a boolean: nil or a number then counts as
    // failure even though the function ran, and *boolean_result keeps its former value.
    if (ran && boolean_result != nullptr) {
        ok = lua_type(state, -1) == LUA_TBOOLEAN;
        if (ok) *boolean_result = lua_toboolean(state, -1) != 0;
    }
    lua_settop(state, top);
    return ok;
}

// One hook: a run record pushed on the Attack context around the call; the
// end time of its events.
float damage_hook(lua_funcset_c& lua, attack_context_s& context, const char* name, float start, float hit, bool killed,
                  const std::int32_t* attacker_side) {
    // The context is pushed by address, so it has to outlive the pop below; the callers keep it as
    // a local around this call.
    lua.push_context_ptr(lua_context_e::ATTACK, &context);
    // Three arguments or, with an attacker side, four. The count must match what the lambda
    // pushes. The answer of damage_call is dropped, so a missing script is no error here and the
    // context's events are still posted.
    damage_call(lua, name, attacker_side != nullptr ? 4 : 3, [&](lua_State* state) {
        lua_pushnumber(state, start);
        lua_pushnumber(state, hit);
        lua_pushboolean(state, killed ? 1 : 0);
        if (attacker_side != nullptr) lua_pushnumber(state, *attacker_side);
    });
    const float end = context.post_damage_events();
    lua.pop_context(lua_context_e::ATTACK);
    return end;
}

// The first entry with exactly this name, case included. Empty slots and entries without a spell
// are passed over, and a null name finds nothing. The pointer belongs to the list and lasts only
// as long as the entry.
actor_spell_s* damage_find_spell(const arena_actor_logic_params_s& params, const char* name) {
    if (name == nullptr) return nullptr;
    for (const auto& entry : params.spells)
        if (entry && entry->spell != nullptr && std::strcmp(entry->spell->name().c_str(), name) == 0)
            return entry.get();
    return nullptr;
}

}  // namespace

// ---- the reaction ---------------------------------------------------------------------------------

float on_damage(client_arena_actor_c& unit, aa_attack_c* attack, float start_time, float hit_time, bool killed,
                std::int32_t attacker_side) {
    game_location_arena_c* arena = damage_current_arena(__LINE__);
    lua_funcset_c* lua = damage_lua();
    // The arena was already required above, so a wrong location is fatal even when there is no Lua
    // state.
    if (lua == nullptr) return 0.0f;
    location_arena_data_c* data = arena->battle_data();
    const std::uint32_t side = damage_side_word(&unit);
    float r1 = 0.0f;
    float r2 = 0.0f;
    {
        damage_scope_c scope(*lua, arena, &unit);
        // The unit's own script comes first. Its end time is not kept; only the common script and
        // the attacker's script count for the answer.
        if (!unit.ondamage_script.empty()) {
            aa_attack_c* current = unit.logic_params != nullptr ? unit.logic_params->current_attack_record() : nullptr;
            attack_context_s context(&unit, current, data, side, &unit.values, &unit.values);
            damage_hook(*lua, context, unit.ondamage_script.c_str(), start_time, hit_time, killed, &attacker_side);
        }
        {
            // The attack record is fetched again, since the unit's own script may have run in
            // between.
            aa_attack_c* current = unit.logic_params != nullptr ? unit.logic_params->current_attack_record() : nullptr;
            attack_context_s context(&unit, current, data, side, &unit.values, &unit.values);
            r1 = damage_hook(*lua, context, "ondamage_common", start_time, hit_time, killed, &attacker_side);
        }
        client_arena_actor_c* attacker = attack != nullptr ? attack->owner : nullptr;
        // The third hook sees the attacker as its unit and works on the attack's custom
        // parameters. The parameter block pushed by scope is still that of the damaged unit.
        if (attacker != nullptr && !attacker->onmakedamage_script.empty()) {
            attack_context_s context(attacker, attack, data, attacker->get_belligerent(), &attack->custom_params,
                                     &attacker->values);
            // The damaged unit's cell becomes the first target, so the attacker's script can find
            // whom it hit.
            context.targets.cells[0] = aa_attack_c::unit_cell(arena, &unit);
            context.targets.direction = 1;
            // The null side makes this a call with three arguments, while the two hooks above pass
            // four.
            r2 = damage_hook(*lua, context, attacker->onmakedamage_script.c_str(), start_time, hit_time, killed,
                             nullptr);
        }
    }
    // With r1 = 2.5 and r2 = 3.0 the answer is 3.0. r2 stays 0 when there is no attacker or it has
    // no script.
    return r1 > r2 ? r1 : r2;
}

// ---- after damage ---------------------------------------------------------------------------------

void after_damage(arena_actor_logic_params_s& params) {
    // One stamp serves the whole pass and goes unchanged to each expire_group_on_damage call
    // below.
    const std::uint16_t stamp = next_param_pass_stamp();

    // Spells ending on damage. An entry leaves the list before its end is
    // announced: the "onremove" script may add or remove spells, so the
    // entry is held here and destroyed exactly once.
    for (std::size_t i = 0; i < params.spells.size();) {
        // Empty slots are stepped over and stay in the list.
        if (!params.spells[i] || params.spells[i]->dod == 0) {
            ++i;
            continue;
        }
        std::unique_ptr<actor_spell_s> held = std::move(params.spells[i]);
        if (held->spell != nullptr) {
            const std::string name(held->spell->name().c_str());
            // A spell's modificators are found by its name plus a suffix: a spell "x" owns
            // "x@par@", "x@dmg@" and "x@res@". They are removed before end_spell, so the
            // "onremove" script runs after their removal.
            for (const char* kind : {"@par@", "@dmg@", "@res@"}) params.remove_modificators((name + kind).c_str(), true);
        }
        // The last entry fills the gap, so order is not kept. i does not advance: with A, B, C and
        // A ending, the list becomes C, B and C is tested next. The size is read anew each round
        // because the script may change the list.
        params.spells[i] = std::move(params.spells.back());
        params.spells.pop_back();
        end_spell(*held, params.owner, false, true);
    }

    for (auto* list : {&params.master_hits, &params.slave_hits})
        for (std::size_t i = 0; i < list->size();) {
            // Any mark other than 0 removes the entry, again by moving the last one into its place
            // and testing that one next.
            if ((*list)[i].removal_mark == 0) {
                ++i;
                continue;
            }
            (*list)[i] = std::move(list->back());
            list->pop_back();
        }

    // Remembered before the pass, because the chain may be gone afterwards and the movement must
    // still be corrected then.
    const bool speed_chain = params.params[PARAM_SPEED].chain != nullptr;
    const std::int32_t speed_before = speed_chain ? params.get_speed() : 0;
    // Two steps: this loop only lets nodes expire, the next one takes those no longer attached out
    // of the list. Erasing here would disturb the loop that is walking the vector.
    for (param_modificator_s* node : params.modificators) expire_group_on_damage(node, stamp);
    for (std::size_t i = 0; i < params.modificators.size();) {
        param_modificator_s* node = params.modificators[i];
        if (node->attached) {
            ++i;
            continue;
        }
        params.modificators[i] = params.modificators.back();
        params.modificators.pop_back();
        // Released only after its pointer has left the list, so the list holds no released node.
        node->release();
    }
    if (speed_chain) {
        // The speed change of the expiry pass is added to the movement left: 5 left and speed
        // falling from 6 to 4 gives 5 + 4 - 6 = 3. With 1 left it gives -1, which becomes 1 below.
        // The sum is made in 64 bits so it cannot overflow.
        const std::int64_t left =
            static_cast<std::int64_t>(params.movement_left) + params.get_speed() - speed_before;
        params.movement_left = left < 1 ? 1 : static_cast<std::int32_t>(std::min<std::int64_t>(left, INT32_MAX));
    }
}

// ---- spell end --------------------------------------------------------------------------------------

void end_spell(const actor_spell_s& entry, client_arena_actor_c* unit, bool timed_out, bool by_damage) {
    // An entry without a spell changes nothing, not even the counters.
    if (unit == nullptr || entry.spell == nullptr) return;
    const std::string type(entry.spell->params().get_str("type").c_str());
    // Each call lowers the counter by one, so it must be made once per ended spell. Other types
    // touch neither counter.
    if (type == "bonus") --unit->bonus_spells;
    if (type == "penalty") --unit->penalty_spells;
    // Comes after the counters, so the markers are updated with the new numbers already in place.
    if (auto* piece = dynamic_cast<atom_chesspiece_c*>(unit->atom)) piece->update_markers();

    const item_spell_data_s* spell = entry.spell->spell();
    // Leaves before the arena is asked for, so a spell without a script can also end where the
    // current location is no arena.
    if (spell == nullptr || spell->onremove.length() == 0) return;
    // A copy of the name, still needed for the message after the script has run.
    const std::string function(spell->onremove.c_str());
    game_location_arena_c* arena = damage_current_arena(__LINE__);
    lua_funcset_c* lua = damage_lua();
    bool ok = false;
    if (lua != nullptr) {
        damage_scope_c scope(*lua, arena, unit);
        // A running attack's record takes the removal's results; else one of
        // its own.
        std::unique_ptr<attack_context_s> own;
        // A nested call, such as a spell ended while an attack's script runs, finds a record on
        // top and pushes none.
        if (lua->top_ptr(lua_context_e::ATTACK) == nullptr) {
            own = std::make_unique<attack_context_s>(unit, nullptr, arena->battle_data(), damage_side_word(unit),
                                                     entry.parameters.get(), &unit->values);
            lua->push_context_ptr(lua_context_e::ATTACK, own.get());
        }
        bool answer = false;
        // The value of answer is not used; passing it makes damage_call insist on a boolean
        // result.
        ok = damage_call(
            *lua, function.c_str(), 3,
            [&](lua_State* state) {
                push_arena_unit(state, unit);
                lua_pushboolean(state, timed_out ? 1 : 0);
                lua_pushboolean(state, by_damage ? 1 : 0);
            },
            &answer);
        // Only a record made here is posted and popped. A borrowed one stays on the stack for
        // whoever pushed it.
        if (own) {
            own->post_damage_events();
            lua->pop_context(lua_context_e::ATTACK);
        }
    }
    // Reached for a missing Lua state, a missing function, a failed call and a result that is no
    // boolean.
    if (!ok) GAchtung("[spell onremove] LUA function execution failed: %s", function.c_str());
}

// ---- queries ----------------------------------------------------------------------------------------

bool has_spell(const arena_actor_logic_params_s& params, const char* name) {
    return damage_find_spell(params, name) != nullptr;
}

// Counts every slot, empty ones included, so it is the upper bound for the index of
// spell_get_name.
std::int32_t spell_count(const arena_actor_logic_params_s& params) {
    return static_cast<std::int32_t>(params.spells.size());
}

const char* spell_get_name(const arena_actor_logic_params_s& params, std::int32_t index) {
    if (index < 0 || index >= spell_count(params)) {
        DAchtung("[spell_get_name]: index out of range");
        return nullptr;
    }
    const actor_spell_s* entry = params.spells[static_cast<std::size_t>(index)].get();
    // The pointer refers to the spell's own name and is not a copy. Null here means an empty slot
    // and comes without a message.
    return entry != nullptr && entry->spell != nullptr ? entry->spell->name().c_str() : nullptr;
}

std::uint8_t spell_get_dod(const arena_actor_logic_params_s& params, const char* name) {
    const actor_spell_s* e = damage_find_spell(params, name);
    // 0 stands both for an unknown spell and for one that does not end on damage; has_spell tells
    // them apart.
    return e != nullptr ? e->dod : 0;
}

std::uint8_t spell_set_dod(arena_actor_logic_params_s& params, const char* name, std::uint8_t value) {
    actor_spell_s* e = damage_find_spell(params, name);
    if (e == nullptr) return 0;
    // Answers the former value: setting 1 on an entry that had 0 returns 0. after_damage ends the
    // spell at its next pass if the value is not 0.
    return std::exchange(e->dod, value);
}

std::int32_t spell_get_duration(const arena_actor_logic_params_s& params, const char* name) {
    const actor_spell_s* e = damage_find_spell(params, name);
    return e != nullptr ? e->duration : 0;
}

std::int32_t spell_set_duration(arena_actor_logic_params_s& params, const char* name, std::int32_t value) {
    actor_spell_s* e = damage_find_spell(params, name);
    if (e == nullptr) return 0;
    // Answers the former duration, as spell_set_dod does for its value; an unknown spell gives 0
    // and nothing is stored.
    return std::exchange(e->duration, value);
}

std::optional<std::string> spell_get_param(const arena_actor_logic_params_s& params, const char* spell,
                                           const char* key) {
    const actor_spell_s* e = damage_find_spell(params, spell);
    // No value means that the spell, its folder or the key is absent. A parameter that exists with
    // empty text comes back as an empty string instead.
    if (e == nullptr || e->parameters == nullptr || key == nullptr) return std::nullopt;
    const servlib::storage_item_base_c* item = e->parameters->find_item(key);
    if (item == nullptr) return std::nullopt;
    return std::string(item->get_str().c_str());
}

void spell_set_param(arena_actor_logic_params_s& params, const char* spell, const char* key, const char* value) {
    actor_spell_s* e = damage_find_spell(params, spell);
    if (e == nullptr || key == nullptr) return;
    // An entry may have no folder until its first parameter is set, so one is made on demand.
    if (e->parameters == nullptr) e->parameters = std::make_unique<servlib::storage_folder_c>();
    // A null value is stored as the empty text and does not remove the key.
    e->parameters->put(new servlib::storage_str_c(key, servlib::storage_name_t(value != nullptr ? value : "")));
}
