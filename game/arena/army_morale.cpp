// The morale computation of one army.
#include "game/arena/army_morale.h"

#include "game/arena/arena_unit_params.h"
#include "game/arena/bonus_table.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/morale.h"
#include "game/army/item_builder.h"
#include "game/core/achtung.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/lua_value.h"
#include "game/logic/skill_table.h"

#include "engine/qvt/lua/lua_api.h"
#include "engine/qvt/lua/lua_stack.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// Works out the morale of one army in a single run of calc_army_moral. A first pass over the
// records clears the last run's results and collects the army's races, units and leadership cost;
// a second applies the rules, spells and unit scripts; then the hero's items and skills act
// through bonus tables, and a last loop turns the level into attack and defence bonuses. The order
// matters, because later steps read the value that earlier ones left. morale_run_s carries the
// shared state, and the constant below serves as the leadership of an army without a hero.
constexpr std::int64_t k_morale_no_hero_leadership = 10000000;

// Widens each byte to one UTF-16 unit without decoding. The cast through unsigned char keeps high
// bytes positive: 0xE9 becomes 0x00E9, where a signed char would give 0xFFE9.
std::u16string morale_calc_wide(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (const char c : text) out += static_cast<char16_t>(static_cast<unsigned char>(c));
    return out;
}

// Sums and products of hostile numbers saturate instead of overflowing.
std::int32_t morale_saturate(std::int64_t v) {
    // Callers must widen to 64 bits before they add or multiply; a 32-bit sum would already have
    // overflowed by the time it gets here.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

std::u16string morale_calc_number(std::int32_t n) { return morale_calc_wide(std::to_string(n)); }

// Skips a reason whose full text is already listed, so two equal rules with the same label show
// once although both count towards the morale.
void morale_add_reason(moral_record_s& record, const std::u16string& reason) {
    if (std::find(record.reasons.begin(), record.reasons.end(), reason) == record.reasons.end())
        record.reasons.push_back(reason);
}

std::int32_t morale_chain_value(const arena_actor_logic_params_s& params) {
    return params.params[PARAM_MORAL].effective();
}

void morale_add_flat(arena_actor_logic_params_s& params, std::int32_t index, const std::string& name,
                     std::int32_t flat) {
    param_modificator_desc_s desc = param_modificator_desc_s::from_value(flat);
    desc.set_name(name.c_str());
    params.add_modificator(index, desc);
}

// The block a record's bonuses and removals go to: the client's own, else
// the private actor's (the record's block).
arena_actor_logic_params_s* morale_actor_block(const moral_record_s& record) {
    // With a client its block is returned even when null, with no fallback to the record's params,
    // so callers test the result.
    if (record.client != nullptr) return record.client->logic_params;
    if (client_arena_actor_c* actor = record.actor()) return actor->logic_params;
    return record.params;
}

// Null without a core, a session or a Lua state; calc_army_moral then treats a unit's morale
// script as failed and goes on with the other sources.
lua_funcset_c* morale_lua() {
    return g_core != nullptr && g_core->session != nullptr ? g_core->session->lua_state() : nullptr;
}

// One run's shared state.
struct morale_run_s {
    logic_unit_c* hero = nullptr;
    moral_record_s* records = nullptr;
    std::int32_t count = 0;
    // Running number that ends the modificator names. It is shared by all records and never reset
    // within a run, so two rules of one kind get different names, such as "@mo@rr0" and "@mo@rr1".
    std::int32_t k = 0;

    // A rule adding m with label t to a record: a named modificator with a
    // client, the record's moral without.
    void add_rule(moral_record_s& record, const char* kind, std::int32_t m, const std::u16string& label) {
        // A client's morale lives in its parameter chain and its moral field is left alone here;
        // without a client the sum is kept in moral and the block is not touched.
        if (record.client != nullptr) {
            if (arena_actor_logic_params_s* block = morale_actor_block(record))
                morale_add_flat(*block, PARAM_MORAL, kind + std::to_string(k), m);
            ++k;
        } else {
            record.moral = morale_saturate(static_cast<std::int64_t>(record.moral) + m);
        }
        morale_add_reason(record, morale_calc_number(m) + u"." + label);
    }

    // A bonus table applied to every first stack whose script left the other
    // sources on; the change becomes a reason; later stacks copy theirs.
    void apply_table(bonus_table_c& table, const char* label, const std::u16string& reason_tail) {
        // Only the first stack of each unit is measured. Without a client, stacks of one unit can
        // share the class's block, and a table applied for each of them would act on that block
        // repeatedly.
        for (std::int32_t i = 0; i < count; ++i) {
            moral_record_s& r = records[i];
            if (r.unit_name.empty() || r.script_fixed || r.first_stack != -1) continue;
            arena_actor_logic_params_s* block = morale_actor_block(r);
            if (block == nullptr) continue;
            // The table does not report what it changed, so its effect is the difference of two
            // readings: 1 before and 3 after gives a change of 2 and a reason starting with "2".
            // An unchanged value leaves no reason.
            const std::int32_t before = morale_chain_value(*block);
            table.set_unit_direct(block, r.unit_name, 1);
            table.apply(label);
            const std::int32_t after = morale_chain_value(*block);
            if (after == before) continue;
            const std::int32_t change = morale_saturate(static_cast<std::int64_t>(after) - before);
            // A client's own block already holds the change; without a client it must also be
            // carried over into moral, which is the result there.
            if (r.client == nullptr) r.moral = morale_saturate(static_cast<std::int64_t>(r.moral) + change);
            r.reasons.push_back(morale_calc_number(change) + reason_tail);
        }
        // Runs after the first loop has finished, so the first stacks' results are complete. The
        // assignment replaces a later stack's whole reason list and moral instead of adding to
        // them, so repeating it for each table does no harm.
        for (std::int32_t i = 0; i < count; ++i) {
            moral_record_s& r = records[i];
            if (r.unit_name.empty() || r.script_fixed || r.first_stack < 0 || r.first_stack >= count) continue;
            r.reasons = records[r.first_stack].reasons;
            r.moral = records[r.first_stack].moral;
        }
    }
};

}  // namespace

// ---- records ----------------------------------------------------------------------------------

moral_record_s::moral_record_s() = default;
// The destructor and the moves are defaulted here and not in the header, because unique_ptr needs
// the complete client_arena_actor_c to delete it and the header only declares that class.
moral_record_s::~moral_record_s() = default;
moral_record_s::moral_record_s(moral_record_s&&) noexcept = default;
moral_record_s& moral_record_s::operator=(moral_record_s&&) noexcept = default;

// The caller gets a borrowed pointer. One to a private actor dies with the record, or at the end
// of calc_army_moral when that run made the actor.
client_arena_actor_c* moral_record_s::actor() const {
    if (client != nullptr) return client;
    return private_actor.get();
}

std::u16string moral_record_s::joined_reasons() const {
    std::u16string out;
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        if (i != 0) out += u',';
        out += reasons[i];
    }
    return out;
}

// ---- the script ---------------------------------------------------------------------------------

moral_script_result_s call_moral_script(lua_funcset_c& lua, const char* function, client_arena_actor_c* actor) {
    // The defaults are the failure answer: ok is false and continue_sources is true, so a broken
    // script does not switch off the other morale sources.
    moral_script_result_s result;
    lua_State* state = lua.GetLuaStateMachine();
    if (state == nullptr || function == nullptr) return result;
    // Every path after this restores the saved height, which keeps the Lua stack balanced whether
    // the function is missing, fails or answers.
    const int top = lua_gettop(state);
    LuaRawGetGlobal(state, function);
    if (!lua_isfunction(state, -1)) {
        lua_settop(state, top);
        return result;
    }
    push_arena_unit(state, actor);
    if (!lua.Call(1, 3)) {
        lua_settop(state, top);
        return result;
    }
    // The types are tested strictly, since lua_tonumber would also accept a numeric string and
    // lua_toboolean takes any value. One wrong type rejects the whole answer.
    if (lua_type(state, -3) == LUA_TNUMBER && lua_type(state, -2) == LUA_TBOOLEAN &&
        lua_type(state, -1) == LUA_TBOOLEAN) {
        result.ok = true;
        result.value = static_cast<float>(lua_tonumber(state, -3));
        result.replace = lua_toboolean(state, -2) != 0;
        result.continue_sources = lua_toboolean(state, -1) != 0;
    }
    lua_settop(state, top);
    return result;
}

// ---- the computation ----------------------------------------------------------------------------

void calc_army_moral(logic_unit_c* hero, moral_record_s* records, std::int32_t count) {
    if (records == nullptr || count <= 0) return;
    const moral_holder_s& morale = arena_morale();
    morale_run_s run;
    run.hero = hero;
    run.records = records;
    run.count = count;

    // A record with neither client nor private actor gets a detached actor
    // over its block for the run, so the script and the bonuses have one.
    std::vector<std::int32_t> detached;
    for (std::int32_t i = 0; i < count; ++i) {
        moral_record_s& r = records[i];
        if (r.unit_name.empty() || r.client != nullptr || r.private_actor || r.params == nullptr) continue;
        r.private_actor = std::make_unique<client_arena_actor_c>(r.params, r.unit_name.c_str());
        // Remembers which actors this run made, so that the end of the run destroys those and
        // leaves private actors the caller supplied.
        detached.push_back(i);
    }

    // 1, 2: reset, then stacks of one unit count together.
    for (std::int32_t i = 0; i < count; ++i) {
        records[i].reasons.clear();
        records[i].first_stack = -1;
        records[i].script_fixed = false;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        moral_record_s& r = records[i];
        // A record already claimed by an earlier stack is skipped, so first_stack always points at
        // a stack that is itself a first one. Units A, B, A with counts 5, 3, 7 get first_stack
        // -1, -1, 0 and, after the next loop, totals 12, 3, 12.
        if (r.unit_name.empty() || r.first_stack != -1) continue;
        r.total_count = r.count;
        for (std::int32_t j = i + 1; j < count; ++j)
            if (records[j].unit_name == r.unit_name) {
                records[j].first_stack = i;
                r.total_count = morale_saturate(static_cast<std::int64_t>(r.total_count) + records[j].count);
            }
    }
    for (std::int32_t i = 0; i < count; ++i)
        if (!records[i].unit_name.empty() && records[i].first_stack >= 0)
            records[i].total_count = records[records[i].first_stack].total_count;

    // 3, 4: leadership and the first pass.
    const std::int64_t leadership = hero != nullptr ? hero->item_count_by_name("leadership") : k_morale_no_hero_leadership;
    // The races and the distinct unit names must be complete before any rule is looked up, since a
    // rule for one stack may depend on a later one. This is why the rules wait for a second pass.
    std::uint32_t army_races = 0;
    std::vector<std::string> army_units;
    for (std::int32_t i = 0; i < count; ++i) {
        moral_record_s& r = records[i];
        if (r.unit_name.empty()) continue;
        r.moral = 0;
        if (arena_actor_logic_params_s* block = morale_actor_block(r)) {
            // Must come before anything reads the morale chain, or the previous run's bonuses
            // would count again.
            block->remove_modificators("@mo@", true);
            // The removed nodes would stay linked in their chains until a
            // turn pass purges them; a stack outside battle has none, so
            // every run would lengthen its chains.
            block->purge_detached();
            // What is left in the chain now comes from outside this computation. It already counts
            // in the value, so it is only listed as reasons.
            if (r.client != nullptr)
                for (const param_modificator_s* g = block->params[PARAM_MORAL].chain; g != nullptr; g = g->next_group)
                    for (const param_modificator_s* n = g; n != nullptr; n = n->next_in_group) {
                        if (!n->attached || n->flat == 0) continue;
                        // The name is cut at its first '@': a flat 2 named "abc@7" gives the
                        // reason "2.$abc", and a name without '@' is used whole.
                        const char* at = std::strchr(n->name, '@');
                        const std::string name(n->name, at != nullptr ? static_cast<std::size_t>(at - n->name)
                                                                      : std::strlen(n->name));
                        morale_add_reason(r, morale_calc_number(n->flat) + u".$" + morale_calc_wide(name));
                    }
        }
        const std::int32_t race = r.params != nullptr ? r.params->race : -1;
        army_races |= moral_race_bit(race);
        if (std::find(army_units.begin(), army_units.end(), r.unit_name) == army_units.end())
            army_units.push_back(r.unit_name);
        const std::int64_t cost = r.params != nullptr ? r.params->leadership(r.unit_name.c_str(), hero) : 0;
        // Compares the cost of all stacks of the unit together, so splitting a stack does not
        // help. At cost 80 and 12 creatures the need is 960: leadership 959 is exceeded, 960 is
        // not.
        r.leadership_exceeded = cost * r.total_count > leadership;
    }

    // 5, 6: the onerace rule; a logic context for the scripts.
    moral_answer_s onerace;
    morale.tables.find_onerace(army_races, onerace);
    // Owned at function level because scripts in the loop below get this unit as their logic
    // context, and it must outlive each of those calls.
    std::unique_ptr<logic_unit_c> temporary;
    logic_unit_c* context_unit = hero;
    if (context_unit == nullptr) {
        temporary = std::make_unique<logic_unit_c>(nullptr);
        context_unit = temporary.get();
    }

    // 7: the second pass.
    lua_funcset_c* lua = morale_lua();
    for (std::int32_t i = 0; i < count; ++i) {
        moral_record_s& r = records[i];
        if (r.unit_name.empty()) continue;
        moral_script_result_s script;
        bool script_ran = false;
        const std::string script_name = r.params != nullptr ? r.params->morale : std::string();
        if (!script_name.empty()) {
            if (lua != nullptr) {
                // The two contexts are pushed for this one call and popped in reverse order.
                // call_moral_script reports failure through its result, so the pops are reached
                // then too.
                lua->push_logic_context(context_unit);
                lua->push_au_context(nullptr, 0);
                script = call_moral_script(*lua, script_name.c_str(), r.actor());
                lua->pop_context(lua_context_e::AU);
                lua->pop_logic_context();
            }
            if (script.ok)
                script_ran = true;
            else
                DAchtung("[calc_army_moral] morale script failed: %s", script_name.c_str());
        }
        // The other sources stay on without a script, after a failed one, or when the script asks
        // for them.
        const bool others = !script_ran || script.continue_sources;
        if (others) {
            if (onerace.mod != 0) run.add_rule(r, "@mo@or", onerace.mod, onerace.label);
            const std::int32_t race = r.params != nullptr ? r.params->race : -1;
            moral_answer_s answer;
            // The race rules need a hero, while the one-race and unit-to-unit rules also work for
            // an army without one.
            if (hero != nullptr) {
                std::size_t it = 0;
                while (morale.tables.find_race2race(it, army_races, race, answer))
                    run.add_rule(r, "@mo@rr", answer.mod, answer.label);
                // The search position carries over between calls, so it starts again from 0 for
                // each table.
                it = 0;
                while (morale.tables.find_race2unit(it, army_races, r.unit_name, answer))
                    run.add_rule(r, "@mo@ru", answer.mod, answer.label);
            }
            std::size_t it = 0;
            while (morale.tables.find_unit2unit(it, army_units, r.unit_name, answer))
                run.add_rule(r, "@mo@uu", answer.mod, answer.label);
            if (r.client != nullptr && r.client->penalty_spells >= 1) {
                // One penalty spell gives -1, two or more give -2, and any bonus spell cancels
                // this to 0. The zero is still listed, as "0.buffs".
                const std::int32_t b = r.client->bonus_spells != 0 ? 0 : (r.client->penalty_spells == 1 ? -1 : -2);
                if (arena_actor_logic_params_s* block = morale_actor_block(r))
                    morale_add_flat(*block, PARAM_MORAL, "@mo@buffs", b);
                morale_add_reason(r, morale_calc_number(b) + u".buffs");
            }
        }
        // Applied after the rules so that a replacing script can override them. The script's value
        // itself gets no reason.
        if (script_ran) {
            const std::int32_t rounded = LuaRoundToInt(script.value);
            if (r.client == nullptr) {
                r.moral = script.replace ? rounded : morale_saturate(static_cast<std::int64_t>(r.moral) + rounded);
            } else if (arena_actor_logic_params_s* block = morale_actor_block(r)) {
                // A chain cannot be assigned, so replacing adds the difference: with the value at
                // 2 and a script answer of 5 the modificator is 3. Without replace the full 5 is
                // added.
                const std::int64_t flat =
                    script.replace ? static_cast<std::int64_t>(rounded) - morale_chain_value(*block) : rounded;
                morale_add_flat(*block, PARAM_MORAL, "@mo@script" + std::to_string(run.k),
                                morale_saturate(flat));
                ++run.k;
            }
        }
        // Keeps the item and skill tables below away from this record.
        if (script_ran && !script.continue_sources) r.script_fixed = true;
    }

    // 8: the hero's worn items.
    if (hero != nullptr) {
        for (const item_builder_c* item : bonus_fight_items(*hero)) {
            bonus_table_c table(nullptr, item->object()->fight, BONUS_MORALE_ONLY);
            if (table.empty()) continue;
            const std::string name(item->name().c_str(), item->name().length());
            run.apply_table(table, name.c_str(), u".$" + morale_calc_wide(name));
        }
    }

    // 9: the hero's skills.
    if (hero != nullptr) {
        const skills_ref_s skills;
        const std::int32_t skill_count = hero->skill_count();
        for (std::int32_t i = 0; i < skill_count; ++i) {
            servlib::storage_name_t stored;
            std::int32_t level = 0;
            hero->find_skill(i, &stored, &level);
            const std::string name(stored.c_str(), stored.length());
            // The run writes to the hero here: a level of 255 is stored back as -1, and the skill
            // is then skipped by the next test.
            if (level == 255) {
                level = -1;
                hero->set_skill(name.c_str(), -1);
            }
            if (name.empty() || level < 1) continue;
            const skill_c* skill = skills->find_skill(name.c_str());
            if (skill == nullptr) continue;
            const auto levels = static_cast<std::int32_t>(skill->level_count());
            // A level beyond the skill's table is cut to the last one and stored back in the hero:
            // 5 with three levels becomes 3.
            if (level > levels) {
                level = levels;
                hero->set_skill(name.c_str(), level);
            }
            // Skill levels count from 1, the level records from 0.
            const skill_level_c* record = skill->level(level - 1);
            if (record == nullptr) continue;
            bonus_table_c table(nullptr, record->fight, BONUS_MORALE_ONLY);
            if (table.empty()) continue;
            run.apply_table(table, name.c_str(), u".skill_" + morale_calc_wide(name));
        }
    }

    // 10: leadership, the level's bonuses, the clamp and the reasons.
    for (std::int32_t i = 0; i < count; ++i) {
        moral_record_s& r = records[i];
        // Only a client's block gets the flag, the bonuses and the reason text; other records just
        // get "bad" when it applies and the clamp.
        arena_actor_logic_params_s* block = r.client != nullptr ? r.client->logic_params : nullptr;
        if (r.leadership_exceeded) {
            if (block != nullptr) {
                block->state_flags |= STATE_LEADERSHIP_EXCEEDED;
                // A stack beyond the leadership loses its morale bonuses from an earlier run and
                // gets no new ones, whatever its morale is.
                block->remove_modificators("attack_moral_bonus", false);
                block->remove_modificators("defense_moral_bonus", false);
            }
            morale_add_reason(r, u"bad");
        } else if (block != nullptr) {
            block->state_flags &= ~STATE_LEADERSHIP_EXCEEDED;
            const moral_level_s& level = morale.moral_level(morale_chain_value(*block));
            // A stack measured at the battle start is judged against those
            // values, so a bonus given since does not feed its own morale.
            std::int64_t attack = block->params[PARAM_ATTACK].base;
            std::int64_t defense = block->params[PARAM_DEFENSE].base;
            if (const auto* piece = dynamic_cast<const client_chesspiece_c*>(r.client)) {
                attack = piece->init_pars.get_int("a", static_cast<std::int32_t>(attack));
                defense = piece->init_pars.get_int("d", static_cast<std::int32_t>(defense));
            }
            // The level gives a percentage and fractions are dropped toward zero: attack 25 at 20
            // percent adds 5, attack 7 at 10 percent adds 0.
            morale_add_flat(*block, PARAM_ATTACK, "attack_moral_bonus",
                            morale_saturate(attack * level.attack / 100));
            morale_add_flat(*block, PARAM_DEFENSE, "defense_moral_bonus",
                            morale_saturate(defense * level.defence / 100));
        }
        // Limits the record's number only; the client's parameter chain is not changed by this.
        r.moral = std::clamp(r.moral, -5, 5);
        // Joined last, once "bad" and all other reasons are in the list.
        if (block != nullptr) block->morale_reasons = r.joined_reasons();
    }

    // Frees the actors made at the start; the blocks they worked on belong to the records' params
    // and stay.
    for (const std::int32_t i : detached) records[i].private_actor.reset();
}
