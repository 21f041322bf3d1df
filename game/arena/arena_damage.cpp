// Damage: the arena's Lua damage function gives the raw numbers, special
// result codes are read from them, and the stack's losses follow; applying a
// result later changes the unit, the statistics and the screen and queues
// the strike back or the end of the move.
#include "game/arena/arena_attack.h"

#include "game/arena/arena_attack_context.h"
#include "game/core/exact_cast.h"
#include "game/arena/arena_commands.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/damage_reception.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_pawn.h"
#include "game/atoms/brain_run_anim_seq.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_stack.h"
#include "engine/qvt/lua/lua_state_machine.h"
#include "game/arena/combat_values.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

namespace {

constexpr const char* k_damage_source = "arena_actor_attack";

// Sums are made in 64 bits and clamped here, so an overflow stops at the end of the 32-bit range
// instead of wrapping: 3000000000 becomes 2147483647.
std::int32_t damage_saturate(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Never returns null: a null unit, a unit without an atom or an atom in another kind of location
// ends in the fatal error, so callers use the result unchecked.
game_location_arena_c* damage_arena_of(const client_arena_actor_c* unit) {
    game_location_c* location = unit != nullptr && unit->atom != nullptr ? unit->atom->location() : nullptr;
    // Every blow asks; the class is final, so its exact type answers.
    auto* arena = exact_cast<game_location_arena_c>(location);
    if (arena == nullptr) FatalError("NULL pointer conversion: %s:%i", k_damage_source, __LINE__);
    return arena;
}

lua_funcset_c* damage_lua() {
    return g_core != nullptr && g_core->session != nullptr ? g_core->session->lua_state() : nullptr;
}

// A missing unit or missing parameters read as 0. apply_damage counts on this when it asks for the
// hit-back protection of an attack that has no owner.
std::int32_t damage_param(const client_arena_actor_c* unit, std::int32_t index) {
    if (unit == nullptr || unit->logic_params == nullptr) return 0;
    return unit->logic_params->params[index].effective();
}

// Special result codes of the damage function, on the hit's damage.
void damage_read_codes(hit_info_s& hit, damage_result_s& result, std::int32_t total_health) {
    // This range is read first because it can carry a plain amount or another code under it.
    // 6000250 leaves 250 damage with the strike back cancelled; 8000000 leaves 2000000, read below
    // as special healing; 5999900 leaves -100, a healing of 100.
    if (hit.damage >= 5000000.0f) {
        result.flags &= ~DAMAGE_STRIKE_BACK;
        hit.damage -= 6000000.0f;
    }
    if (hit.damage == 1000000.0f) {
        result.flags |= DAMAGE_SPECIAL;
        hit.damage = 0.0f;
    } else if (hit.damage == 2000000.0f) {
        result.flags |= DAMAGE_SPECIAL | DAMAGE_HEALING;
        hit.damage = 0.0f;
    } else if (hit.damage == 3000000.0f) {
        result.flags |= DAMAGE_NO_NUMBER;
        hit.damage = 0.0f;
    } else if (hit.damage == 4000000.0f) {
        result.flags |= DAMAGE_HALVES;
        hit.damage = static_cast<float>(total_health / 2);
    } else {
        // A plain answer carries its direction in the sign: -40 becomes 40 with the healing flag.
        // The floor then lifts anything below 1, so an answer of 0 still counts as 1.
        if (hit.damage < 0.0f) {
            hit.damage = -hit.damage;
            result.flags |= DAMAGE_HEALING;
        }
        if (hit.damage < 1.0f) hit.damage = 1.0f;
    }
}

bool damage_is_magic_pawn(const client_arena_actor_c* unit) {
    if (dynamic_cast<const client_pawn_c*>(unit) == nullptr) return false;
    const servlib::storage_item_base_c* item = unit->values.find_item("creator");
    return item != nullptr && std::string(item->get_str().c_str()) == "magic";
}

// The returned pointer looks into keep, so it is valid only while the caller's string lives and
// stays unchanged.
const char* damage_unit_name(const client_arena_actor_c* unit, std::string& keep) {
    if ((unit->unit_flags & UNIT_FLAG_NAMED) != 0) {
        keep = unit->block_name.c_str();
    } else {
        keep = unit->atom != nullptr ? unit->atom->name().c_str() : "";
    }
    return keep.c_str();
}

void damage_stat_add_in(game_ui_port_c& ui, const char* group, const char* name, std::int64_t amount) {
    const std::int64_t sum = static_cast<std::int64_t>(ui.stat_get_in(group, name)) + amount;
    ui.stat_set_in(group, name, damage_saturate(sum));
}

void damage_stat_add(game_ui_port_c& ui, const char* name, std::int64_t amount) {
    const std::int64_t sum = static_cast<std::int64_t>(ui.stat_get(name)) + amount;
    ui.stat_set(name, damage_saturate(sum));
    ui.request_medal_check();
}

// Books one hit under the dealer's side and kind. total_before has to be the health the stack had
// before the blow, so apply_damage calls this before it writes the new count and health.
void damage_statistics(aa_attack_c& attack, const damage_result_s& result, location_arena_data_c* data,
                       std::int32_t total_before) {
    game_ui_port_c* ui = arena_game_ui();
    if (ui == nullptr) return;
    client_arena_actor_c* dealer = attack.owner;
    if (dealer == nullptr && data != nullptr) dealer = data->current_unit;
    if (dealer == nullptr) return;
    // Overkill is not counted: a stack with 44 health left that takes 100 adds 44, while a stack
    // that survives a hit of 27 adds 27.
    const std::int64_t counted = result.new_count < 1 ? total_before : result.damage;
    if (dealer->get_belligerent() != 1) {
        if (result.killed > 0) damage_stat_add(*ui, "ma_heartless", result.killed);
        damage_stat_add(*ui, "ma_troubleseeker", counted);
        return;
    }
    damage_stat_add(*ui, "ma_enemy_of_all_life", counted);
    client_arena_actor_c* owner = attack.owner;
    if (owner != nullptr && !damage_is_magic_pawn(owner)) {
        if (owner->spirit) {
            damage_stat_add(*ui, "damage_spirits", counted);
        } else if (data != nullptr && owner == data->pet) {
            damage_stat_add(*ui, "damage_pet", counted);
            damage_stat_add_in(*ui, "latest_battle", "pet_damage", counted);
        } else if (dynamic_cast<client_pawn_c*>(owner) == nullptr) {
            damage_stat_add(*ui, "damage_army", counted);
            std::string keep;
            const char* unit_name = damage_unit_name(owner, keep);
            damage_stat_add_in(*ui, "units_stats", unit_name, counted);
            damage_stat_add_in(*ui, "latest_battle_units_damage", unit_name, counted);
        }
    } else {
        // An attack that does not count its damage adds 0 here, yet the amount still enters the
        // totals before and after this branch.
        const std::int64_t magic = attack.counts_damage() ? counted : 0;
        damage_stat_add(*ui, "damage_magic", magic);
        damage_stat_add_in(*ui, "latest_battle", "magic_damage", magic);
    }
    damage_stat_add_in(*ui, "latest_battle", "total_damage", counted);
}

}  // namespace

float arena_latest_event_time(game_location_arena_c* arena) {
    float latest = arena_port().battle_time(arena);
    if (arena != nullptr)
        for (const auto& e : arena->running_events)
            if (e) latest = std::max(latest, e->start);
    return latest;
}

// ---- computation --------------------------------------------------------------------------

bool aa_attack_c::can_provoke_retaliation(const client_arena_actor_c* target) const {
    // Settles at computation time whether the blow may be answered. apply_damage decides again
    // from the parameters as they stand when the hit is applied.
    if (!has_flag(ATTACK_MOVEATTACK) || (move_options() & MOVEATTACK_NO_RETALIATION) != 0) return false;
    if (owner == nullptr || target == nullptr || target->logic_params == nullptr) return false;
    if (damage_param(owner, PARAM_HITBACKPROTECT) != 0) return false;
    // A value of 2 answers without limit; 1 answers only while hit_counter is 0, and apply_damage
    // raises that counter for each strike back that is not itself a counter.
    const std::int32_t hitback = damage_param(target, PARAM_HITBACK);
    return hitback == 2 || (hitback == 1 && target->logic_params->hit_counter == 0);
}

// Runs the attacker's post-hit scripts and then the target's for the same hit, which calc_damage
// reads back afterwards. Without an attacker, or with skip_attacker_scripts set, only the target's
// list runs.
void aa_attack_c::run_posthit_scripts(hit_info_s& hit, client_arena_actor_c* attacker, client_arena_actor_c* target,
                                      const item_builder_c* item, std::int32_t item_owner, std::int32_t mode,
                                      bool skip_attacker_scripts) {
    lua_funcset_c* lua = damage_lua();
    if (lua == nullptr || target == nullptr || target->logic_params == nullptr) return;
    // Most blows meet no post-hit script: then no context is made at all.
    const bool attacker_runs = attacker != nullptr && !skip_attacker_scripts && attacker->logic_params != nullptr &&
                               !attacker->logic_params->master_hits.empty();
    if (!attacker_runs && target->logic_params->slave_hits.empty()) return;
    game_location_arena_c* arena = damage_arena_of(target);
    location_arena_data_c* data = arena->battle_data();
    const auto piece_side = [](const client_arena_actor_c* unit) -> std::uint32_t {
        return unit->atom != nullptr && unit->atom->kind() == CELL_ATOM_CHESSPIECE ? unit->get_belligerent() : 0u;
    };
    servlib::storage_folder_c* storage = owner != nullptr ? &owner->values : &custom_params;
    std::unique_ptr<attack_context_s> context =
        attacker != nullptr
            ? std::make_unique<attack_context_s>(attacker, this, data, piece_side(attacker), &custom_params, storage)
            : std::make_unique<attack_context_s>(this, data, 0u, &custom_params, storage);
    context->item = item;
    context->item_owner = item_owner;
    context->targets.count = 0;
    // Declared after the context, so it is destroyed first, while the context it was given still
    // exists. Keep that order.
    attack_script_scope_c scope(*lua, *context, this, has_flag(ATTACK_AD_FACTOR) ? 1 : 0);
    // Each list runs inside a parameter-block context of its unit, aimed at
    // the context's cells.
    const auto run_list = [&](client_arena_actor_c* unit, const std::vector<posthit_entry_s>& list) {
        lua_param_block_s block{};
        for (std::int32_t i = 0; i < context->targets.count; ++i) block.targets[i] = context->targets.cells[i];
        block.target_count = static_cast<std::uint32_t>(context->targets.count);
        block.extra = static_cast<std::uint32_t>(-1);
        lua->push_param_block(unit, &block, static_cast<std::int32_t>(piece_side(unit)));
        client_arena_actor_c::do_posthit(hit, attacker, target, list, mode);
        lua->pop_param_block();
    };
    if (attacker != nullptr) {
        // The unit whose list runs has its own cell first: the attacker's scripts see attacker,
        // target, and the swap below turns this into target, attacker for the slave list.
        context->targets.cells[0] = unit_cell(arena, attacker);
        context->targets.cells[1] = unit_cell(arena, target);
        context->targets.count = 2;
        if (attacker_runs) run_list(attacker, attacker->logic_params->master_hits);
        std::swap(context->targets.cells[0], context->targets.cells[1]);
    } else {
        context->targets.cells[0] = unit_cell(arena, target);
        context->targets.count = 1;
    }
    run_list(target, target->logic_params->slave_hits);
}

// Decodes the script's answer, scales it, passes it through the post-hit scripts, rounds it and
// works out the losses, leaving the target's count and health for apply_damage to write. On entry
// result.flags already matter: DAMAGE_STRIKE_BACK, DAMAGE_NO_FOLLOWUP and DAMAGE_INPUT_FLAG are
// read as the caller's wishes.
void aa_attack_c::calc_damage(damage_result_s& result, client_arena_actor_c* target, float factor,
                              const item_builder_c* item,
                              std::int32_t item_owner, std::int32_t mode, bool skip_attacker_scripts,
                              bool sure_critical) {
    result.target = target;
    result.damage = 0;
    result.pet_emotion = 0;
    if (damage_type_count() == 0) return;
    game_location_arena_c* arena = damage_arena_of(target);
    arena_actor_logic_params_s* block = target->logic_params;
    if (block == nullptr) FatalError("NULL pointer conversion: %s:%i", k_damage_source, __LINE__);
    result.flags &= ~DAMAGE_HEALING;
    location_arena_data_c* data = arena->battle_data();
    if (data != nullptr) data->last_rage = 0;

    float chance = owner != nullptr ? static_cast<float>(damage_param(owner, PARAM_KRIT)) : 0.0f;
    if (sure_critical) chance = 100.0f;
    float critical = 0.0f;
    if (has_flag(ATTACK_BASE_ATTACK) && owner != nullptr && !has_flag(ATTACK_NO_OWNER_CELL))
        if (game_ui_port_c* ui = arena_game_ui()) critical = ui->critical_damage_coefficient();

    hit_info_s hit;
    LuaCalcDamage_t answer;
    lua_funcset_c* lua = damage_lua();
    bool ok = false;
    if (lua != nullptr) {
        // Context and scope live only inside this block, so they are gone before
        // run_posthit_scripts sets up its own pair.
        attack_context_s context(owner, this, data, owner != nullptr ? owner->get_belligerent() : 0, &custom_params,
                                 &custom_params);
        context.item = item;
        context.item_owner = item_owner;
        context.targets.cells[0] = unit_cell(arena, target);
        context.targets.count = 1;
        attack_script_scope_c scope(*lua, context, this, has_flag(ATTACK_AD_FACTOR) ? 1 : 0, item, item_owner);
        ok = lua->CallCalcDamage(answer, arena->adscript.c_str(), owner, target, static_cast<float>(get_health(*block)),
                                 mode, critical, chance, (result.flags & DAMAGE_INPUT_FLAG) != 0);
    }
    if (ok) {
        // The float bridge: NaN reads as 0.
        hit.damage = std::isnan(answer.damage) ? 0.0f : answer.damage;
        hit.rage = std::isnan(answer.rage) ? 0.0f : answer.rage;
        hit.damage_animation = answer.animation;
        hit.death_animation = answer.death_animation;
    }
    // Codes have to be read before the factor is applied. Scaled by 0.5 first, a 2000000 for
    // special healing would arrive as 1000000 and lose the healing flag.
    damage_read_codes(hit, result, block->total_health());
    result.damage_animation = hit.damage_animation.empty() ? "damage" : hit.damage_animation;
    result.death_animation = hit.death_animation.empty() ? "death" : hit.death_animation;
    if (ok) {
        hit.damage *= factor;
        // The hit's flag bits speak to the scripts: 2 repeats the caller's input flag, 1 is the
        // planned strike back, 4 hides the damage number. Bits 1 and 4 are read back after the
        // scripts.
        hit.flags = (hit.flags & ~2u) | ((result.flags & DAMAGE_INPUT_FLAG) != 0 ? 2u : 0u);
        bool strike_back = (result.flags & DAMAGE_STRIKE_BACK) != 0 && can_provoke_retaliation(target) &&
                           (result.flags & DAMAGE_NO_FOLLOWUP) == 0;
        if (!block->attacks.empty() && block->attacks.front() != nullptr &&
            block->attacks.front()->has_flag(ATTACK_MOVEATTACK) &&
            (block->attacks.front()->move_options() & MOVEATTACK_ANSWERABLE) != 0)
            strike_back = true;
        hit.flags = (hit.flags & ~1u) | (strike_back ? 1u : 0u);
        run_posthit_scripts(hit, owner, target, item, item_owner, mode, skip_attacker_scripts);
        // The scripts have the last word: the flag is rebuilt from bit 1, so they can grant a
        // strike back as well as cancel one.
        result.flags = (result.flags & ~DAMAGE_STRIKE_BACK) | ((hit.flags & 1u) != 0 ? DAMAGE_STRIKE_BACK : 0u);
        if ((hit.flags & 4u) != 0) result.flags |= DAMAGE_NO_NUMBER;
        // Set again so that neither the factor nor a script changes it. The halving rounds down: a
        // total of 75 gives 37.
        if ((result.flags & DAMAGE_HALVES) != 0) hit.damage = static_cast<float>(block->total_health() / 2);
    } else {
        DAchtung("LUA function execution failed: %s", arena->adscript.c_str());
    }

    result.damage = LuaRoundToInt(hit.damage);
    result.rage = LuaRoundToInt(hit.rage);
    result.killed = 0;

    // The stack's losses, computed rather than counted down one creature at
    // a time: a script may return any damage.
    const std::int64_t max = get_health(*block);
    const std::int64_t count = block->count;
    // Worked case: 5 creatures of 10 health, the top one at 4, damage 27. first is -23 and needed
    // is (1 + 23 + 10 - 1) / 10 = 3, so 2 remain and the top one has -23 + 30 = 7. The total went
    // from 44 to 17, exactly 27 less.
    const std::int64_t first = static_cast<std::int64_t>(block->top_health) - result.damage;
    std::int64_t new_health = first;
    std::int64_t new_count = count;
    std::int64_t killed = 0;
    if (first < 1) {
        // Guards the division below against a health of 0. An already empty stack gives killed 1
        // and new_count -1, which the tests for new_count below 1 still take as dead.
        if (count < 1 || max < 1) {
            killed = std::max<std::int64_t>(count, 1);
            new_count = count - killed;
        } else {
            // Rounds up to the least number of kills that brings the top back to at least 1. A
            // first of exactly 0 needs 1 kill, and the next creature then stands at full health.
            const std::int64_t needed = (1 - first + max - 1) / max;  // kills until the top lives again
            if (needed >= count) {
                killed = count;
                new_count = 0;
                // For a wiped-out stack the health holds the overkill: a total of 44 minus a
                // damage of 50 leaves -6.
                new_health = first + (count - 1) * max;
            } else {
                killed = needed;
                new_count = count - needed;
                new_health = first + needed * max;
            }
        }
    }
    result.killed = damage_saturate(killed);
    result.new_count = damage_saturate(new_count);
    result.new_health = damage_saturate(new_health);

    // Only mode 0 records the damage, capped at the total health the target has before the result
    // is applied.
    if (mode == 0 && owner != nullptr)
        owner->values.put(new servlib::storage_int_c("last_dmg", std::min(result.damage, block->total_health())));
    if (result.new_count < 1) result.rage = damage_saturate(static_cast<std::int64_t>(result.rage) * 2);
    if (data != nullptr) data->last_rage = result.rage;
}

// Builds a result that wipes out the stack without a script. The flags and animation names stay as
// the caller set them, and the 0x20 check only reports: the kill is filled in either way.
void aa_attack_c::fill_instant_kill(damage_result_s& result, client_arena_actor_c* target) {
    arena_actor_logic_params_s* block = target != nullptr ? target->logic_params : nullptr;
    if (block == nullptr) FatalError("NULL pointer conversion: %s:%i", k_damage_source, __LINE__);
    if ((block->unit_flags & 0x20u) == 0)
        DAchtung("Instant kill of immortal arena actor: %s", target->atom != nullptr ? target->atom->name().c_str() : "");
    result.target = target;
    result.damage = damage_saturate(static_cast<std::int64_t>(block->count) * get_health(*block));
    result.rage = 0;
    result.killed = block->count;
    result.new_health = 0;
    result.new_count = 0;
}

// ---- application --------------------------------------------------------------------------

void aa_attack_c::apply_damage(const damage_result_s& result, bool retaliate, bool counter) {
    // Carries out a computed result. Count and health are overwritten with the values in result,
    // not reduced by its damage.
    client_arena_actor_c* target = result.target;
    game_location_arena_c* arena = damage_arena_of(target);
    arena_actor_logic_params_s* block = target->logic_params;
    if (block == nullptr) FatalError("NULL pointer conversion: %s:%i", k_damage_source, __LINE__);
    location_arena_data_c* data = arena->battle_data();
    if (data != nullptr) data->flags &= ~0x200u;
    if (result.pet_emotion != 0 && data != nullptr) data->play_pet_emotion(static_cast<std::int32_t>(result.pet_emotion));

    damage_statistics(*this, result, data, block->total_health());

    block->top_health = result.new_health;
    block->count = result.new_count;
    // The unit keeps its own copy of the count, and both must change together.
    target->count = result.new_count;

    if ((result.flags & DAMAGE_NO_NUMBER) == 0)
        if (game_ui_port_c* ui = arena_game_ui())
            if (arena_form_port_c* form = ui->get_arena_form()) {
                // Setting 1 shows the number killed instead of the damage; setting 2 shows the
                // damage and, if something died, the killed number as a second one with its own
                // flag; other values show the damage alone.
                const std::int32_t setting = ui->damage_number_setting();
                form->add_floating_number(target, setting == 1 ? result.killed : result.damage, result.flags);
                if (setting == 2 && result.killed > 0)
                    form->add_floating_number(target, result.killed, result.flags | DAMAGE_KILLED_NUMBER);
            }

    if (result.rage > 0)
        if (logic_unit_c* hero = logic_hero_lu()) hero->item_add_amount_by_name("rage", result.rage);

    // What damage ends on the block; a pawn's floating info shows the new
    // state.
    after_damage(*block);
    if (auto* pawn = dynamic_cast<atom_pawn_c*>(target->atom)) {
        pawn->hide_floating_info();
        pawn->update_floating_info();
    }

    if (result.new_count < 1) {
        // The bits are remembered before they are cleared, because only a dying unit that had one
        // of them set calls for the auras to be rebuilt.
        const std::uint32_t area = block->state_flags & 0xF0000u;
        block->state_flags &= ~0xF0000u;
        if (area != 0) arena->flags |= ARENA_AURA_REBUILD;
        // The dealer learns of its knock-out.
        if (owner != nullptr) owner->on_knockout(target, this);
    }

    // What follows only chooses and queues the follow-up, so with this flag neither a strike back
    // nor an end of move is queued.
    if ((result.flags & DAMAGE_NO_FOLLOWUP) != 0) return;

    const bool lives = result.new_count >= 1;
    const std::int32_t hitback = damage_param(target, PARAM_HITBACK);
    const bool may_strike = hitback == 2 || counter || (hitback == 1 && block->hit_counter == 0);
    const bool protect_ok = damage_param(owner, PARAM_HITBACKPROTECT) == 0 || counter;
    // Only a move-attack provokes a strike back; every other kind's options
    // read as 0 (a kind that asks for one anyway gets the end of the move).
    const bool retaliation = lives && retaliate && owner != nullptr && protect_ok && may_strike &&
                             has_flag(ATTACK_MOVEATTACK) && (move_options() & MOVEATTACK_NO_RETALIATION) == 0;
    const float latest = arena_latest_event_time(arena);
    std::unique_ptr<arena_timed_event_s> event;
    if (retaliation) {
        // Uses up the single answer of a target whose hit-back value is 1; a counter leaves it
        // available.
        if (!counter) ++block->hit_counter;
        if (auto* pawn = dynamic_cast<client_pawn_c*>(target))
            pawn->on_hitback(owner, owner->logic_params != nullptr ? owner->logic_params->current_attack_record() : nullptr);
        else
            block->select_base_attack();
        attack_selection_s empty;
        const bool allow = (move_options() & MOVEATTACK_ANSWERABLE) != 0 && !counter;
        auto command = std::make_unique<cmd_server_arena_actor_move_c>(target, target->get_belligerent(), empty, allow,
                                                                       true, false, owner);
        event = std::make_unique<move_event_command_s>(latest + 0.001f, std::move(command));
    } else {
        client_arena_actor_c* current = data != nullptr ? data->current_unit : nullptr;
        // With the latest event at 12.5, a survivor that was allowed to answer but does not leads
        // to an end of move at 12.6; otherwise it comes at 12.501.
        const float delay = lives && retaliate ? 0.1f : 0.001f;
        event = std::make_unique<move_event_move_done_s>(latest + delay, current, counter ? owner : nullptr);
    }
    // The brains get a bare pointer, so they must be linked before the event is moved into the
    // queue and the local owner is empty. An attack may have no owner, hence the null test.
    for (client_arena_actor_c* unit : {owner, target}) {
        if (unit == nullptr) continue;
        if (auto* brain = dynamic_cast<brain_run_anim_seq_c*>(unit->brains)) {
            // The brain holds the event while its sequence runs: both times
            // wait for it.
            brain->link_damage_record(event.get());
        }
    }
    arena_port().add_move_event(arena, std::move(event));
}
