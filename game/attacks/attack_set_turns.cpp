// The "Attack" set's functions that change the course of a battle: another
// turn, attack charges and reloads, damage, death, healing, post-hit
// scripts, summoning and turning a piece back in time.
#include "game/attacks/attack_set_support.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_api.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_attack_events.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_mutator_event.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/attack_framework.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/combat_values.h"
#include "game/atoms/anim_sequence.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_animated.h"
#include "game/atoms/atom_chesspiece.h"
#include "game/atoms/brain.h"
#include "game/atoms/brain_objects.h"
#include "game/atoms/mutator.h"
#include "game/atoms/server_command.h"
#include "game/attacks/attack_local_events.h"
#include "game/attacks/attack_throw.h"
#include "game/core/achtung.h"
#include "game/core/module_core.h"
#include "game/logic/logic_server.h"
#include "game/logic/lua_funcset.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>

namespace attack_set_turns {

using attack_set::call_s;

// Limits only the list of struck pawns kept in the run record; act_damage still strikes a further
// pawn but no longer lists it.
constexpr std::size_t k_max_hit_pawns = 20;

// Reads c.context without a test, so a body must have checked the run record before calling this.
// Null covers a missing argument as well as a target that resolves to no unit.
client_arena_actor_c* unit_of(const call_s& c, int i, const char* function) {
    script_target_s t;
    if (!c.target(i, function, t)) return nullptr;
    return c.context->get_target_unit(t);
}

// Points at the unit's own list, so changes made through it reach the unit. Entries may be null,
// and the loops below test each one.
std::vector<std::unique_ptr<aa_attack_c>>* attacks_of(client_arena_actor_c* unit) {
    return unit != nullptr && unit->logic_params != nullptr ? &unit->logic_params->attacks : nullptr;
}

aa_attack_c* attack_named(client_arena_actor_c* unit, const std::string& name) {
    return unit != nullptr ? unit->find_attack(name.c_str()) : nullptr;
}

// The battle's record of the unit that was acting when it died.
void note_current_death(location_arena_data_c* data, client_arena_actor_c* unit) {
    // The death of any other unit leaves the record as it was.
    if (data != nullptr && unit == data->current_unit) data->current_unit_died = unit;
}

// Has two forms. With a true second argument the battle data grants the turn directly and the
// script gets no result; the third argument is passed along and counts as true when absent.
// Otherwise the run record grants an extra action and its answer is pushed.
int act_again(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    if (c.argc < 1) return c.push_bool(false);
    script_target_s t;
    c.target(1, "scripted_attack_framework_s::LUAFN_act_again", t);
    if (c.argc >= 2 && c.truth(2)) {
        client_arena_actor_c* unit = t.get_unit();
        location_arena_data_c* data = c.data();
        if (unit != nullptr && data != nullptr) data->act_again(unit, c.argc >= 3 ? c.truth(3) : true);
        return 0;
    }
    return c.push_bool(c.context->give_extra_action(t));
}

// An absent amount counts as 0. An absent third argument is passed on as a null name, while one
// that is present but is neither text nor a number arrives as empty text.
int act_charge(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    client_arena_actor_c* unit = unit_of(c, 1, "scripted_attack_framework_s::LUAFN_act_charge");
    const std::int32_t amount = c.argc >= 2 ? c.rounded(2) : 0;
    const std::string only = c.argc >= 3 ? c.text(3) : std::string();
    if (unit != nullptr && unit->logic_params != nullptr)
        unit->logic_params->charge_attacks(amount, c.argc >= 3 ? only.c_str() : nullptr);
    return 0;
}

// Ready to use now: no reload countdown, moves left, and for a dead-only
// attack of an empty stack, nothing standing on its owner's cell.
bool usable(aa_attack_c& a, game_location_arena_c* arena) {
    if (a.reload_countdown != 0) return false;
    if (a.moves_left != ATTACK_MOVES_UNLIMITED && a.moves_left <= 0) return false;
    // The cell is looked at only when the owner's stack is empty. Without an arena or a cell the
    // test is passed over and the attack counts as usable.
    if (a.has_flag(ATTACK_DEADONLY) && a.owner != nullptr && a.owner->count < 1) {
        chesscell_c* cell = arena != nullptr ? aa_attack_c::unit_cell(arena, a.owner) : nullptr;
        if (cell != nullptr && cell->atom != nullptr) return false;
    }
    return true;
}

// Answers true only if at least one attack went from usable to not usable. Attacks that were
// already spent are exhausted again but do not count as a change.
int act_discharge(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    client_arena_actor_c* unit = unit_of(c, 1, "scripted_attack_framework_s::LUAFN_act_discharge");
    const std::string only = c.argc >= 2 ? c.text(2) : std::string();
    game_location_arena_c* arena = c.arena();
    bool changed = false;
    if (auto* list = attacks_of(unit))
        for (auto& a : *list) {
            if (!a || (c.argc >= 2 && a->name != only)) continue;
            // Must be asked before exhaust, which alters the very state that usable reads.
            const bool before = usable(*a, arena);
            a->exhaust();
            if (before && !usable(*a, arena)) changed = true;
        }
    return c.push_bool(changed);
}

// The answer tells whether a unit was found, not whether an attack needed reloading.
int act_reload(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    client_arena_actor_c* unit = unit_of(c, 1, "scripted_attack_framework_s::LUAFN_act_reload");
    if (auto* list = attacks_of(unit))
        for (auto& a : *list)
            if (a) a->make_ready();
    return c.push_bool(unit != nullptr);
}

// An attack that is not disabled counts if its countdown is running or some of its limited moves
// are spent: with moves 3 and moves_left 2 the answer is true. A missing unit gives no result at
// all instead of false.
int act_need_charge_or_reload(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    client_arena_actor_c* unit = unit_of(c, 1, "scripted_attack_framework_s::LUAFN_act_need_charge_or_reload");
    if (unit == nullptr) return 0;
    bool need = false;
    if (auto* list = attacks_of(unit))
        for (auto& a : *list)
            if (a && !a->has_flag(ATTACK_DISABLED) &&
                (a->reload_countdown > 0 || (a->moves_left != ATTACK_MOVES_UNLIMITED && a->moves_left < a->moves)))
                need = true;
    return c.push_bool(need);
}

// Flips only the disabled bit and keeps the other flags. Leaving out the third argument enables
// the attack.
int act_enable_attack(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 2) return 0;
    client_arena_actor_c* unit = unit_of(c, 1, "scripted_attack_framework_s::LUAFN_act_enable_attack");
    aa_attack_c* a = attack_named(unit, c.text(2));
    if (a == nullptr) return 0;
    if (c.argc < 3 || c.truth(3))
        a->flags &= ~ATTACK_DISABLED;
    else
        a->flags |= ATTACK_DISABLED;
    return 0;
}

// An attack must both carry the base flag and be of the throw class. Disabled attacks count too.
int act_has_throw_attacks(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    client_arena_actor_c* unit = unit_of(c, 1, "scripted_attack_framework_s::LUAFN_act_has_throw_attacks");
    bool any = false;
    if (auto* list = attacks_of(unit))
        for (auto& a : *list)
            if (a && a->has_flag(ATTACK_BASE_ATTACK) && dynamic_cast<aa_attack_throw_c*>(a.get()) != nullptr) any = true;
    return c.push_bool(any);
}

// Joins the names with commas and no trailing one. The result is empty text when the unit is
// missing or no attack passes the filter.
int act_get_attacks(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    client_arena_actor_c* unit = unit_of(c, 1, "scripted_attack_framework_s::LUAFN_act_get_attacks");
    const std::string filter = c.argc >= 2 ? c.text(2) : std::string();
    std::string out;
    if (auto* list = attacks_of(unit))
        for (auto& a : *list) {
            if (!a) continue;
            // An unknown filter lets every attack through.
            if (filter == "reload" && a->reload <= 0) continue;
            // This filter looks at the moves still left, the next one at the full allowance, so an
            // attack with moves 2 and moves_left 0 is listed only under "moves_initial".
            if (filter == "moves" && a->moves_left <= 0) continue;
            if (filter == "moves_initial" && a->moves <= 0) continue;
            if (!out.empty()) out += ",";
            out += a->name;
        }
    return c.push_text(out);
}

// Needs exactly two arguments; a third one makes it return nothing. The value is the attack's full
// reload, while act_attack_reload_moves_left gives the running countdown.
int act_get_attack_reload_moves_total(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc != 2) return 0;
    aa_attack_c* a =
        attack_named(unit_of(c, 1, "scripted_attack_framework_s::LUAFN_act_get_attack_reload_moves_total"), c.text(2));
    return a != nullptr ? c.push_int(a->reload) : 0;
}

// Two arguments read the countdown, three set it. A third argument that is no number sets 0, which
// usable takes as reloaded.
int act_attack_reload_moves_left(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 2) return 0;
    aa_attack_c* a =
        attack_named(unit_of(c, 1, "scripted_attack_framework_s::LUAFN_act_attack_reload_moves_left"), c.text(2));
    if (a == nullptr) return 0;
    if (c.argc < 3) return c.push_int(a->reload_countdown);
    a->reload_countdown = c.truncated(3);
    return c.push_bool(true);
}

// Replaces any script the unit already had. A second argument that is neither text nor a number
// clears it.
int act_onattack(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 2) return 0;
    if (client_arena_actor_c* unit = unit_of(c, 1, "scripted_attack_framework_s::LUAFN_act_onattack"))
        unit->onattack_script = c.text(2);
    return 0;
}

// Shared body of the master and slave variants, which differ in the list they fill and in the
// function name given to the target reader. The duration of -100 applies only when the third
// argument is left out; one that is present but not a number gives 0.
int add_posthit(lua_State* L, arena_actor_logic_params_s::posthit_list_e list, const char* function) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 2) return 0;
    client_arena_actor_c* unit = unit_of(c, 1, function);
    if (unit == nullptr || unit->logic_params == nullptr) return c.push_bool(false);
    const std::string script = c.text(2);
    const std::int32_t duration = c.argc >= 3 ? c.rounded(3) : -100;
    const std::string text = c.argc >= 4 ? c.text(4) : std::string();
    unit->logic_params->set_posthit(script.c_str(), duration, text.c_str(), list);
    return c.push_bool(true);
}

int act_posthitmaster(lua_State* L) {
    return add_posthit(L, arena_actor_logic_params_s::POSTHIT_MASTER, "scripted_attack_framework_s::LUAFN_act_posthitmaster");
}

int act_posthitslave(lua_State* L) {
    return add_posthit(L, arena_actor_logic_params_s::POSTHIT_SLAVE, "scripted_attack_framework_s::LUAFN_act_posthitslave");
}

// The arena's collecting list pointed at a description's events while a
// blow is computed, given back on every way out.
class collect_scope_c {
public:
    // Remembers the list that was active before, so scopes may nest and each one puts back its
    // predecessor's. With no arena the scope does nothing.
    collect_scope_c(game_location_arena_c* arena, std::vector<std::unique_ptr<move_event_s>>* list)
        : arena_(arena), saved_(arena != nullptr ? arena->collect_list : nullptr) {
        if (arena_ != nullptr) arena_->collect_list = list;
    }
    ~collect_scope_c() {
        if (arena_ != nullptr) arena_->collect_list = saved_;
    }
    // A copy would put the saved list back a second time, perhaps in the middle of another scope.
    collect_scope_c(const collect_scope_c&) = delete;
    collect_scope_c& operator=(const collect_scope_c&) = delete;

private:
    game_location_arena_c* arena_;
    std::vector<std::unique_ptr<move_event_s>>* saved_;
};

// Returns false without adding anything when the description, its animated atom or its sequence is
// missing. The callers here ignore the answer, so a unit that cannot be animated still takes its
// damage or dies.
bool add_animation(aseq_description_s* d, const char* name, std::uint32_t word) {
    atom_animated_c* atom = d != nullptr ? d->animated() : nullptr;
    if (atom == nullptr || !d->sequence) return false;
    anim_options_s o;
    o.word = word;
    return atom->aseq_add_animation(*d->sequence, name, o);
}

// Both the atom's name and the stored phase must match. A unit with no stored phase reads as 0 and
// so fails the test.
bool is_gilford_phase3(client_arena_actor_c* unit) {
    if (unit->atom == nullptr || std::strcmp(unit->atom->name().c_str(), "gilford") != 0) return false;
    return unit->values.get_int("giford_phase", 0) == 3;
}

// Strikes one unit with the run's attack: picks who is really hit, computes the damage into that
// unit's description, then queues the matching animation. It answers whether the unit is
// destroyed, false when the run has no attack, and nothing when there is no living unit or no
// description. The health test comes before the switch to armour, so it concerns the wearer.
int act_damage(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    client_arena_actor_c* unit = unit_of(c, 1, "scripted_attack_framework_s::LUAFN_act_damage");
    if (unit == nullptr || unit->top_health() < 1) return 0;
    // A piece in armour is struck through its armour.
    if (auto* piece = dynamic_cast<client_chesspiece_c*>(unit)) {
        if (atom_c* armour = piece->armour.get<atom_c>()) {
            auto* worn = armour->client() != nullptr ? dynamic_cast<client_arena_actor_c*>(armour->client()) : nullptr;
            if (worn == nullptr) FatalError("NULL pointer conversion: %s:%i", "attack_set_turns", __LINE__);
            unit = worn;
        }
    }
    // Fetched after the switch to armour, so damage, events and animation are recorded for the
    // piece that was struck and not for its wearer.
    aseq_description_s* d = c.context->get_unit_aseq_description(unit, true, true);
    if (d == nullptr) return 0;
    if (unit->is_pawn()) {
        auto* pawn = static_cast<client_pawn_c*>(unit);
        auto& hit = c.context->hit_pawns;
        // Each pawn is listed once, however many blows it takes in the run.
        if (hit.size() < k_max_hit_pawns && std::find(hit.begin(), hit.end(), pawn) == hit.end()) hit.push_back(pawn);
    }
    aa_attack_c* attack = c.context->attack;
    if (attack == nullptr) return c.push_bool(false);
    {
        // Events raised while the blow is computed go to this description. The enclosing braces
        // end the redirection before the animations are added below.
        collect_scope_c collecting(c.arena(), &d->collected_events);
        // Starts from a blank result so that nothing of an earlier blow on the same unit remains.
        // The flag below has to be set after this, or the reset would wipe it.
        d->damage = damage_result_s();
        if ((c.context->retaliation & 1u) != 0) d->damage.flags |= DAMAGE_INPUT_FLAG;
        float factor = 1.0f;
        // With no attacker there is no distance to weigh, and the factor stays 1.
        if (client_arena_actor_c* own = c.context->attacker) {
            game_location_arena_c* arena = c.arena();
            chesscell_c* from = arena != nullptr ? aa_attack_c::unit_cell(arena, own) : nullptr;
            chesscell_c* to = arena != nullptr ? aa_attack_c::unit_cell(arena, unit) : nullptr;
            factor = attack->get_damage_factor(from, to, -1);
        }
        // A missing second argument reaches the calculation as 0.
        attack->calc_damage(d->damage, unit, factor, c.context->spell_item, c.context->spell_level, c.rounded(2),
                            false, false);
    }
    // Decided by the count left after the blow: a stack going from 5 to 1 survives, one going to 0
    // is destroyed.
    const bool destroyed = d->damage.new_count < 1;
    if (destroyed) {
        add_animation(d, d->damage.death_animation.c_str(), ANIM_OPTION_LINKED);
        note_current_death(c.data(), unit);
        c.context->killed_units.push_back(unit);
    } else if (is_gilford_phase3(unit)) {
        // This branch comes after the test for destruction, so a killing blow in phase 3 still
        // plays the ordinary death animation.
        add_animation(d, "damage_dragon", 0);
    } else {
        add_animation(d, d->damage.damage_animation.c_str(), 0);
    }
    return c.push_bool(destroyed);
}

// Reads back what act_damage or act_kill stored in the target's description earlier in the run, so
// it belongs after them. It gives two results, the damage first and then the number killed.
int act_damage_results(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    script_target_s t;
    c.target(1, "scripted_attack_framework_s::LUAFN_act_damage_results", t);
    aseq_description_s* d = c.context->find_aseq_description(t, false, false);
    if (d == nullptr) return 0;
    c.push_int(d->damage.damage);
    c.push_int(d->damage.killed);
    return 2;
}

// The text is stored in either case; the flag is set only for a true third argument. A call with
// two arguments therefore replaces the text and clears the flag.
int act_damage_addlog(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 2) return 0;
    client_arena_actor_c* unit = unit_of(c, 1, "scripted_attack_framework_s::LUAFN_act_damage_addlog");
    if (unit == nullptr) return 0;
    unit->damage_log = c.text(2);
    if (c.argc >= 3 && c.truth(3))
        unit->flags |= CLIENT_FLAG_DAMAGE_LOG;
    else
        unit->flags &= ~CLIENT_FLAG_DAMAGE_LOG;
    return 0;
}

// With no arguments the attacker itself dies by the direct route, with neither option set. With a
// unit given, the second argument asks for a real death and defaults to false, while the third
// chooses a kill booked as damage and defaults to true. So act_kill(u) books damage, and
// act_kill(u, true, false) empties the stack directly and marks a real death.
int act_kill(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    client_arena_actor_c* unit = nullptr;
    bool real = false, as_damage = false;
    if (c.argc < 1) {
        unit = c.context->attacker;
    } else {
        unit = unit_of(c, 1, "scripted_attack_framework_s::LUAFN_act_kill");
        real = c.argc >= 2 && c.truth(2);
        as_damage = c.argc < 3 || c.truth(3);
    }
    if (unit == nullptr) return c.push_bool(false);
    aseq_description_s* d = c.context->get_unit_aseq_description(unit, true, true);
    if (d == nullptr) return c.push_bool(false);
    arena_actor_logic_params_s* block = unit->logic_params;
    if (as_damage) {
        // The run's attack fills in the result when there is one. Otherwise it is built by hand: 5
        // creatures with a health of 10 give damage 50 and killed 5. A unit without logic
        // parameters has health 0 here, so its damage is 0.
        if (c.context->attack != nullptr) {
            c.context->attack->fill_instant_kill(d->damage, unit);
        } else {
            const std::int32_t health = block != nullptr ? get_health(*block) : 0;
            d->damage = damage_result_s();
            d->damage.target = unit;
            d->damage.damage = unit->count * health;
            d->damage.killed = unit->count;
        }
        // The logic parameters' flags take precedence over the unit's own copy. A unit without
        // this flag is reported, but no branch here spares it.
        const std::uint32_t flags = block != nullptr ? block->unit_flags : unit->unit_flags;
        if ((flags & UNIT_FLAG_TAKEDMG) == 0)
            GAchtung("Instant kill of immortal arena actor: %s", unit->atom != nullptr ? unit->atom->name().c_str() : "");
    } else {
        // The count is held in the logic parameters and again in the unit, so both are cleared
        // together. The description gets the same zeros because the answer at the end is read from
        // it.
        if (block != nullptr) {
            block->top_health = 0;
            block->count = 0;
        }
        unit->count = 0;
        d->damage.new_count = 0;
        d->damage.new_health = 0;
    }
    if (real) {
        // The flag also exists in two places and is set in both, so readers of either copy agree.
        if (block != nullptr) block->unit_flags |= UNIT_FLAG_REALDEATH;
        unit->unit_flags |= UNIT_FLAG_REALDEATH;
    }
    const char* animation = "death";
    if (real) {
        const brain_c* brain = unit->brains;
        // A unit whose brain is already the arena's dead one gets "erase" in place of "realdeath".
        // This matters only for a real death; any other uses "death".
        animation = brain != nullptr && brain->type == BRAIN_ARENA_DEAD ? "erase" : "realdeath";
    }
    add_animation(d, animation, ANIM_OPTION_LINKED);
    note_current_death(c.data(), unit);
    return c.push_bool(d->damage.new_count < 1);
}

// With one argument the run record revives the target and its answer is pushed. With two, the
// amount is added to the unit's health directly and the script gets no result.
int act_resurrect(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    script_target_s t;
    c.target(1, "scripted_attack_framework_s::LUAFN_act_resurrect", t);
    if (c.argc < 2) return c.push_bool(c.context->resurrect(t, 1, 0.0f, nullptr));
    client_arena_actor_c* unit = c.context->get_target_unit(t);
    if (unit == nullptr || unit->logic_params == nullptr) return 0;
    arena_actor_logic_params_s& block = *unit->logic_params;
    // Kept for comparison, so that the piece fades in only if its total health really changed.
    const std::int32_t before = block.total_health();
    add_health(block, c.truncated(2));
    // The unit carries its own copy of the count, which must follow the one that add_health may
    // have changed.
    unit->count = block.count;
    if (block.total_health() != before)
        if (auto* piece = dynamic_cast<atom_chesspiece_c*>(unit->atom)) piece->fade_in();
    return 0;
}

// Heals a wounded unit and records the number to show over it. An unhurt unit is refused with
// false unless the amount is negative; a negative amount passes, changes no health and is only
// shown.
int act_cure(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 2) return 0;
    client_arena_actor_c* unit = unit_of(c, 1, "scripted_attack_framework_s::LUAFN_act_cure");
    if (unit == nullptr || unit->logic_params == nullptr) return c.push_bool(false);
    const float time = c.argc >= 3 ? c.number(3) : 0.0f;
    // Happens before the check for wounds, so even a refused cure can move the latest event time.
    // It only ever moves forward: 2.0 stays 2.0 when the time given is 1.5.
    if (c.argc >= 3) c.context->latest_event_time = std::max(c.context->latest_event_time, time);
    const std::int32_t amount = c.rounded(2);
    if (!is_wounded(*unit->logic_params) && amount >= 0) return c.push_bool(false);
    // Only an animated unit can show its number.
    if (dynamic_cast<atom_animated_c*>(unit->atom) == nullptr)
        FatalError("NULL pointer conversion: %s:%i", "attack_set_turns", __LINE__);
    if (amount > 0) heal(*unit->logic_params, amount);
    if (aseq_description_s* d = c.context->get_unit_aseq_description(unit, true, false)) {
        d->number.set = true;
        d->number.time = time;
        // This is the amount the script asked for, not the health actually restored.
        d->number.amount = amount;
    }
    if (auto* piece = dynamic_cast<atom_chesspiece_c*>(unit->atom))
        piece->hide_floating_info();
    return c.push_bool(true);
}

int act_after_hit_cell(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    client_arena_actor_c* unit = unit_of(c, 1, "scripted_attack_framework_s::LUAFN_act_after_hit_cell");
    chessboard_c* b = c.board();
    if (unit == nullptr || b == nullptr) return 0;
    // Where the queued movements leave the unit: per horizontal coordinate
    // the move that ends last wins.
    float p[3] = {unit->position[0], unit->position[1], unit->position[2]};
    // Starting at the lowest float lets the first movement found for a coordinate win over having
    // none.
    float ends[2] = {-FLT_MAX, -FLT_MAX};
    if (game_location_arena_c* arena = c.arena())
        for (const auto& e : arena->running_events) {
            const auto* add = dynamic_cast<const move_event_add_mutator_s*>(e.get());
            if (add == nullptr || unit->atom == nullptr || add->target_atom() != unit->atom) continue;
            // The two move classes are tried in turn and handled alike through their common base.
            const mutator_nonlinear_c* move = dynamic_cast<const mutator_move_to_c*>(add->mutator.get());
            if (move == nullptr) move = dynamic_cast<const mutator_move_to_noupd_c*>(add->mutator.get());
            if (move == nullptr || (move->channel != MUTATOR_POS_X && move->channel != MUTATOR_POS_Z)) continue;
            const int k = move->channel == MUTATOR_POS_X ? 0 : 1;
            const float end = add->start + move->remaining;
            // Of two X moves ending at 1.5 and 2.0, the target of the second is kept, in whatever
            // order they are queued. On equal ends the later entry in the list wins.
            if (end < ends[k]) continue;
            ends[k] = end;
            // Index 0 goes to X and index 1 to Z; the height in p[1] is never changed. Since p is
            // a copy, the unit itself does not move.
            p[k == 0 ? 0 : 2] = move->target();
        }
    chesscell_c* cell = b->get_nearest_cell(p, nullptr);
    return cell != nullptr ? c.push_cell(cell) : 0;
}

// Takes a piece off the board's bookkeeping, or back with a false second argument. Switching it
// off only passes the state to the piece; no cell is filled here.
int act_no_cell_update(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    client_arena_actor_c* unit = unit_of(c, 1, "scripted_attack_framework_s::LUAFN_act_no_cell_update");
    auto* piece = unit != nullptr ? dynamic_cast<atom_chesspiece_c*>(unit->atom) : nullptr;
    if (piece == nullptr) return 0;
    const bool on = c.argc < 2 || c.truth(2);
    if (on) {
        game_location_arena_c* arena = c.arena();
        // The cell is emptied only if it holds this very piece, so another atom that has moved in
        // keeps its place.
        if (chesscell_c* cell = arena != nullptr ? aa_attack_c::unit_cell(arena, unit) : nullptr)
            if (cell->atom == piece) cell->atom = nullptr;
    }
    piece->set_off_board(on);
    return 0;
}

// Summons a chesspiece. The arguments are place, side, atom name, then optionally angle, count and
// army slot. The atom is created and its client filled in, then it joins the battle data, and only
// then the arena and its cell. Past the opening check every path answers -1, so the result does
// not tell success from failure.
int act_spawn(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 3) return 0;
    const std::string name = c.text(3);
    servlib::storage_folder_c* definition =
        g_core != nullptr && !name.empty() ? g_core->find_atom_data(name.c_str()) : nullptr;
    if (definition == nullptr) {
        GAchtung("[act_spawn] atom not found: %s", name.c_str());
        return c.push_int(-1);
    }
    const servlib::storage_folder_c* main = definition->find_folder("main");
    const servlib::storage_folder_c* params = definition->find_folder("arena_params");
    // Only definitions of class "chesspiece" are accepted, because the code below needs a
    // chesspiece client. The "arena_params" folder may be missing and is then passed to load as
    // null.
    if (main == nullptr || std::strcmp(main->get_str("class").c_str(), "chesspiece") != 0) return c.push_int(-1);
    game_location_arena_c* arena = c.arena();
    location_arena_data_c* data = c.data();
    if (arena == nullptr || data == nullptr) return c.push_int(-1);
    script_target_s place;
    c.target(1, "scripted_attack_framework_s::LUAFN_act_spawn", place);
    float position[4];
    place.get_position(position);
    const float given = c.argc >= 4 ? c.number(4) : chesscell_c::direction_to_angle(0);
    // Turning the angle into a direction and back snaps it, so the piece faces one of the board's
    // directions whatever the script gave.
    const float angle = chesscell_c::direction_to_angle(chesscell_c::direction_from_angle(given));
    // A stack of no creatures is no stack: a script's count below 1 summons one.
    const std::int32_t count = std::max(1, c.argc >= 5 ? c.rounded(5) : 1);
    // A slot left out becomes -1, which marks the unit below as outside the army. An argument that
    // is no number becomes slot 0 instead.
    const std::int32_t slot = c.argc >= 6 ? c.rounded(6) : -1;

    // The pointer owns the atom until it is released to the arena, so the return below destroys an
    // atom that has the wrong kind of client.
    std::unique_ptr<atom_c> atom(
        atom_c::create(arena, arena->new_uid(), servlib::str_c(name.c_str()), definition, nullptr, nullptr, nullptr));
    auto* client = atom != nullptr ? dynamic_cast<client_chesspiece_c*>(atom->client()) : nullptr;
    if (client == nullptr) return c.push_int(-1);
    atom->flags |= 0x10000u;
    const float scale = main->get_float("spawnscale", 1.0f);
    std::memcpy(client->position, position, sizeof client->position);
    client->position[3] = 1.0f;
    client->scale = scale;
    client->angle = angle;
    float m[16];
    atom_c::compose_transform(m, position, scale, 0.0f, 0.0f, angle);
    atom->set_placement(scale, 0.0f, 0.0f, angle);

    auto block = std::make_unique<arena_actor_logic_params_s>(client);
    // load takes an 8-bit slot, hence the clamp: slot 200 is passed as 127, while army_slot below
    // keeps 200.
    block->load(12, params, count, static_cast<std::int8_t>(std::clamp(slot, -128, 127)), true, name.c_str());
    // owned_params holds the block, and logic_params is a plain pointer to the same block.
    // Replacing the first without the second would leave a dangling pointer.
    client->owned_params = std::move(block);
    client->logic_params = client->owned_params.get();
    // Copied from the loaded block, so the unit agrees with whatever count load settled on.
    client->count = client->logic_params->count;
    client->army_slot = slot;
    client->block_name = servlib::str_c(name.c_str());
    std::uint32_t side = static_cast<std::uint32_t>(c.truncated(2));
    // Side 0 means the script chose none: the run's side is used, or 4 if that is 0 as well.
    if (side == 0) side = c.context->side != 0 ? c.context->side : 4u;
    // Set only while still negative, so a first side that is already known is kept.
    if (client->first_side < 0) client->first_side = static_cast<std::int32_t>(side);
    if (slot == -1) {
        client->logic_params->unit_flags |= UNIT_FLAG_OUT_OF_ARMY;
        client->unit_flags |= UNIT_FLAG_OUT_OF_ARMY;
    }
    const client_arena_actor_c* own = c.context->attacker;
    client->values.put(new servlib::storage_str_c(
        "creator", servlib::str_c(own != nullptr && own->atom != nullptr ? own->atom->name().c_str() : "magic")));

    // Searched first so that the unit cannot stand twice in the battle's list.
    if (std::find(data->units.begin(), data->units.end(), client) == data->units.end()) data->units.push_back(client);
    // The side is set before add_to_side, which is given the unit alone and no side.
    client->set_belligerent(side);
    data->add_to_side(client);
    client->logic_params->movement_left = client->logic_params->get_speed();
    // Attacks for the dead start out disabled on a fresh unit; act_enable_attack can switch them
    // on by name.
    for (auto& a : client->logic_params->attacks)
        if (a && a->has_flag(ATTACK_DEADONLY)) a->flags |= ATTACK_DISABLED;
    // Whatever stands on the target cell is released before the new piece is added to the arena.
    if (chesscell_c* under = arena->board->get_cell_at(position[0], position[2], nullptr))
        if (under->atom != nullptr) arena->board->release_atom_except(under->atom, nullptr);
    // The location takes the atom in full (uid, kind list, owner); the
    // matrix follows once the atom knows its location, which sloping
    // ground reads.
    atom_c* placed = atom.release();
    arena->add_atom(placed, nullptr);
    placed->set_transform_matrix(m);
    // The command carries the new client, the arena and an idle brain. It goes through the logic
    // server when there is one and is executed on the spot otherwise.
    cmd_server_addclient_c command(client, arena, new brain_arena_actor_idle_c(false));
    if (ModuleLogicServer_c* server = ModuleLogicServer_c::instance())
        server->execute_command(&command);
    else
        command.execute();
    placed->start(0);
    // Looked up again after the steps above, and filled only if still empty, so an occupant set
    // meanwhile is not overwritten.
    if (chesscell_c* under = arena->board->get_cell_at(position[0], position[2], nullptr))
        if (under->atom == nullptr) under->atom = placed;
    aa_attack_c* source = c.context->attack;
    aa_attack_c* current = client->logic_params->current_attack_record();
    // For an attack with this flag, the summoned unit's current attack takes over the minimum and
    // maximum damage of each damage type of the summoning attack.
    if (source != nullptr && current != nullptr && source->has_flag(ATTACK_NO_OWNER_CELL))
        for (std::int32_t i = 0; i < source->damage_type_count(); ++i)
            current->set_damage(i, source->get_min_damage(i), source->get_max_damage(i));
    return c.push_int(-1);
}

// With one argument the piece goes back at once and the answer is a boolean. With a time, the
// return is posted as an event and the script gets the cell nearest to where the piece will stand.
int act_time_return(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    client_arena_actor_c* unit = unit_of(c, 1, "scripted_attack_framework_s::LUAFN_act_time_return");
    // A cast of null gives null, so the one test below covers both a missing unit and one that is
    // no chesspiece.
    auto* piece = dynamic_cast<client_chesspiece_c*>(unit);
    if (piece == nullptr) return 0;
    if (c.argc < 2) return c.push_bool(piece->time_return(false, true, nullptr));
    // There are two slots, and this picks the one that snapshot_slot does not name: 0 gives 1, and
    // 1 gives 0.
    snapshot_stream_s& slot = piece->time_return_slots[(piece->snapshot_slot + 1) % 2];
    // Starts as the present position, which is what the answer rests on if the slot was never
    // written.
    float where[4] = {piece->position[0], piece->position[1], piece->position[2], piece->position[3]};
    if (slot.written) {
        // Only the first four floats are read, so the position has to stay at the head of the
        // snapshot. The piece itself is not changed by this look ahead.
        slot.begin(false);
        slot.transfer(where, sizeof where);
    }
    const float time = c.number(2);
    scripted_attack_framework_s::post_event(
        *c.context, std::make_unique<move_event_time_return_s>(0.0f, piece), time);
    chessboard_c* b = c.board();
    chesscell_c* cell = b != nullptr ? b->get_nearest_cell(where, nullptr) : nullptr;
    return c.push_cell(cell);
}

// Pairs the names scripts call with their bodies. The null pair marks the end, so new entries go
// before it.
const luaL_Reg k_bodies[] = {
    {"act_again", &act_again},
    {"act_charge", &act_charge},
    {"act_discharge", &act_discharge},
    {"act_reload", &act_reload},
    {"act_need_charge_or_reload", &act_need_charge_or_reload},
    {"act_enable_attack", &act_enable_attack},
    {"act_has_throw_attacks", &act_has_throw_attacks},
    {"act_get_attacks", &act_get_attacks},
    {"act_get_attack_reload_moves_total", &act_get_attack_reload_moves_total},
    {"act_attack_reload_moves_left", &act_attack_reload_moves_left},
    {"act_onattack", &act_onattack},
    {"act_posthitmaster", &act_posthitmaster},
    {"act_posthitslave", &act_posthitslave},
    {"act_damage", &act_damage},
    {"act_damage_results", &act_damage_results},
    {"act_damage_addlog", &act_damage_addlog},
    {"act_kill", &act_kill},
    {"act_resurrect", &act_resurrect},
    {"act_cure", &act_cure},
    {"act_after_hit_cell", &act_after_hit_cell},
    {"act_no_cell_update", &act_no_cell_update},
    {"act_spawn", &act_spawn},
    {"act_time_return", &act_time_return},
    {nullptr, nullptr},
};

}  // namespace attack_set_turns

// The table is a constant at namespace scope, so it remains valid after this call returns.
void attack_set_install_turns() { lua_funcset_c::add_set_bodies(lua_set_e::ATTACK, attack_set_turns::k_bodies); }
