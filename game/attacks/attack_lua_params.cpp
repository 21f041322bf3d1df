// The "Attack" set's functions on a unit's parameters, resistances and
// damage, its named modificators and its features. Every argument is
// checked: scripts are mod content.
#include "game/attacks/attack_lua_units.h"
#include "game/attacks/attack_throw.h"

#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/attack_framework.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom.h"
#include "game/logic/lua_funcset.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_api.h"
#include "engine/qvt/lua/lua_stack.h"
#include "engine/servlib/text/nameset.h"
#include "engine/servlib/text/str_array.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace {

// Names this source in the fatal error that act_applicable raises for a corpse of the wrong kind.
constexpr const char* k_params_source = "aaa_framework_params";

using pctx_t = attack_context_s;

// The first argument's unit, once the caller knows it is present.
client_arena_actor_c* params_read_unit(pctx_t* ctx, lua_State* L, const char* function, script_target_s& target,
                                       bool spawned = false) {
    // The target belongs to the caller and keeps what was read into it, so act_applicable can
    // still ask it for a cell when no unit comes back.
    if (!scripted_attack_framework_s::read_target(ctx, L, 1, function, target)) return nullptr;
    // A unit read straight from the argument needs no look-up.
    if (target.unit != nullptr) return target.unit;
    // The flag sends the look-up through the context instead of the target itself;
    // act_update_init_pars is the one caller that sets it.
    return spawned ? ctx->get_target_unit(target) : target.get_unit();
}

// Adds the checks that params_read_unit leaves to its caller. act_set_mind_immun_feature relies on
// the null context being caught here, while act_get_par has already checked both and calls the
// reader directly.
client_arena_actor_c* params_unit(pctx_t* ctx, lua_State* L, const char* function, script_target_s& target,
                                  bool spawned = false) {
    if (ctx == nullptr || lua_gettop(L) < 1) return nullptr;
    return params_read_unit(ctx, L, function, target, spawned);
}

// Turns a missing unit and a unit without parameters into the same null, so callers can nest the
// look-up and test once.
arena_actor_logic_params_s* params_block(client_arena_actor_c* unit) {
    return unit != nullptr ? unit->logic_params : nullptr;
}

// The text argument, or null for any other kind (a number is no name).
const char* params_text(lua_State* L, int index) {
    // lua_tostring would convert a number to a string in place on the script's stack; testing the
    // type first leaves the argument as it was.
    return lua_type(L, index) == LUA_TSTRING ? lua_tostring(L, index) : nullptr;
}

// The value in effect goes first and the base value second. The getters answer through this on
// every path, so a script that unpacks two results gets numbers, 0 and 0, even when the unit or
// the name is missing.
int params_two(lua_State* L, double a, double b) {
    lua_pushnumber(L, a);
    lua_pushnumber(L, b);
    return 2;
}

// The parameter's index; an unknown name warns and answers -1.
std::int32_t params_index(const char* name) {
    // A null name is mapped to PARAM_COUNT, one past the last index, so it takes the same path as
    // an unknown name and warns with empty text.
    const std::int32_t index = name != nullptr ? get_unit_param_index(name) : PARAM_COUNT;
    if (index < 0 || index >= PARAM_COUNT) {
        GAchtung("Unknown parameter of unit: %s", name != nullptr ? name : "");
        return -1;
    }
    return index;
}

// The action points follow a change of the effective speed, never below 1.
void params_follow_speed(arena_actor_logic_params_s& block, std::int32_t old_speed) {
    // The caller must take old_speed before it changes the modificators. With 3 points left, a
    // speed going from 5 to 7 gives 3 + 7 - 5 = 5; with 2 left, a drop from 5 to 1 gives -2, which
    // is raised to 1. The sum is made in 64 bits so that it cannot overflow before the clamp.
    const std::int64_t points = static_cast<std::int64_t>(block.movement_left) + block.get_speed() - old_speed;
    block.movement_left = static_cast<std::int32_t>(std::clamp<std::int64_t>(points, 1, INT32_MAX));
}

// The descriptor is read from the stack index first onwards, and its name is then set from the
// separate argument; a null name becomes an empty one.
param_modificator_desc_s params_desc(lua_State* L, int first, const char* name) {
    param_modificator_desc_s desc = param_modificator_desc_s::from_lua(L, first);
    desc.set_name(name != nullptr ? name : "");
    return desc;
}

// The unit's first attack flagged base_attack.
aa_attack_c* params_base_attack(const arena_actor_logic_params_s& block) {
    // Empty slots are skipped, and list order decides when several attacks carry the flag. A null
    // answer makes the damage getters return zeros.
    for (const auto& a : block.attacks)
        if (a && a->has_flag(ATTACK_BASE_ATTACK)) return a.get();
    return nullptr;
}

// Both the atom's name and the stored value must match exactly; a missing value counts as not
// being in the phase. While it holds, act_feature and act_applicable treat the unit as immune
// without any feature bit being set.
bool params_gilford_phase_one(const client_arena_actor_c& unit) {
    if (unit.atom == nullptr || std::strcmp(unit.atom->name().c_str(), "gilford") != 0) return false;
    const servlib::storage_item_base_c* phase = unit.values.find_item("giford_phase");
    return phase != nullptr && phase->get_int(0) == 1;
}

bool params_bits_meet(const servlib::buf_granula_c& a, const servlib::buf_granula_c& b) {
    return attack_bits_meet(a, b);
}

// ---- values ---------------------------------------------------------------------------------

// The parameter's index from a script's string argument (any other kind
// names none); an unknown name warns and answers -1.
std::int32_t params_index_at(lua_State* L, int index) {
    // A number is refused here instead of being converted, and it still gives the warning, with an
    // empty name.
    if (lua_type(L, index) != LUA_TSTRING) return params_index(nullptr);
    std::size_t length = 0;
    const char* name = lua_tolstring(L, index, &length);
    // Passing the length Lua already knows saves measuring the string again. Only a failed look-up
    // goes on to params_index, which gives the warning.
    const std::int32_t i = get_unit_param_index(std::string_view(name, length));
    if (i < 0 || i >= PARAM_COUNT) return params_index(name);
    return i;
}

int LUAFN_act_get_par(lua_State* L) {
    pctx_t* ctx = scripted_attack_framework_s::context(L);
    // Two arguments are required here, which also covers the checks that params_read_unit expects
    // its caller to have made.
    if (ctx == nullptr || lua_gettop(L) < 2) return params_two(L, 0, 0);
    script_target_s t;
    arena_actor_logic_params_s* b = params_block(params_read_unit(ctx, L, "act_get_par", t));
    if (b == nullptr) return params_two(L, 0, 0);
    const std::int32_t index = params_index_at(L, 2);
    if (index < 0) return params_two(L, 0, 0);
    return params_two(L, b->params[index].effective(), b->params[index].base);
}

int LUAFN_act_set_par(lua_State* L) {
    pctx_t* ctx = scripted_attack_framework_s::context(L);
    if (ctx == nullptr || lua_gettop(L) < 3) return 0;
    script_target_s t;
    arena_actor_logic_params_s* b = params_block(params_unit(ctx, L, "act_set_par", t));
    if (b == nullptr) return 0;
    const std::int32_t index = params_index_at(L, 2);
    if (index < 0 || lua_type(L, 3) != LUA_TNUMBER) return 0;
    // The fraction is dropped towards zero, so 7.9 gives 7 and -7.9 gives -7. NaN becomes 0, and
    // 1e12 is held to 2147483647: converting a double outside the integer's range is undefined in
    // C++, so the clamp must come before the cast.
    const double v = std::trunc(lua_tonumber(L, 3));
    const std::int32_t value = std::isnan(v) ? 0 : static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
    // Only the base is replaced; modificators attached to the parameter are not touched.
    b->params[index].base = value;
    // The remembered maximum has to move together with the health base, or the two would disagree
    // after a script sets health.
    if (index == PARAM_HEALTH) b->remembered_max_health = value;
    return 0;
}

int LUAFN_act_get_res(lua_State* L) {
    pctx_t* ctx = scripted_attack_framework_s::context(L);
    if (ctx == nullptr || lua_gettop(L) < 2) return params_two(L, 0, 0);
    script_target_s t;
    arena_actor_logic_params_s* b = params_block(params_unit(ctx, L, "act_get_res", t));
    const char* type = params_text(L, 2);
    if (b == nullptr || type == nullptr) return params_two(L, 0, 0);
    return params_two(L, b->get_resistance(type), b->get_base_resistance(type));
}

// Shared body of the two damage getters. It reads the unit's first base attack only, and a missing
// unit, attack or type name, or a type the attack does not have, leaves the index at -1 and
// answers zeros.
int params_damage(lua_State* L, const char* function, bool maximum) {
    pctx_t* ctx = scripted_attack_framework_s::context(L);
    if (ctx == nullptr || lua_gettop(L) < 2) return params_two(L, 0, 0);
    script_target_s t;
    arena_actor_logic_params_s* b = params_block(params_unit(ctx, L, function, t));
    const char* type = params_text(L, 2);
    aa_attack_c* attack = b != nullptr ? params_base_attack(*b) : nullptr;
    const std::int32_t index = attack != nullptr && type != nullptr ? attack->damage_type_index(type) : -1;
    if (index < 0) return params_two(L, 0, 0);
    if (maximum) return params_two(L, attack->get_max_damage(index), attack->get_base_max_damage(index));
    return params_two(L, attack->get_min_damage(index), attack->get_base_min_damage(index));
}
int LUAFN_act_get_dmg_min(lua_State* L) { return params_damage(L, "act_get_dmg_min", false); }
int LUAFN_act_get_dmg_max(lua_State* L) { return params_damage(L, "act_get_dmg_max", true); }

// ---- modificators ---------------------------------------------------------------------------

int LUAFN_act_attach_modificator(lua_State* L) {
    pctx_t* ctx = scripted_attack_framework_s::context(L);
    if (ctx == nullptr || lua_gettop(L) < 3) return 0;
    script_target_s t;
    arena_actor_logic_params_s* b = params_block(params_unit(ctx, L, "act_attach_modificator", t));
    if (b == nullptr) return 0;
    const std::int32_t index = params_index_at(L, 2);
    if (index < 0) return 0;
    // Speed is read before the modificator is added, since afterwards the old value could no
    // longer be had for the movement correction.
    const std::int32_t old_speed = b->get_speed();
    // Argument 2 names the parameter, 3 the modificator, and the descriptor starts at 4. A name
    // that is not a string is taken as empty, not refused.
    b->add_modificator(index, params_desc(L, 4, params_text(L, 3)));
    if (index == PARAM_SPEED) params_follow_speed(*b, old_speed);
    return 0;
}

int LUAFN_act_attach_modificator_res(lua_State* L) {
    pctx_t* ctx = scripted_attack_framework_s::context(L);
    if (ctx == nullptr || lua_gettop(L) < 3) return 0;
    script_target_s t;
    arena_actor_logic_params_s* b = params_block(params_unit(ctx, L, "act_attach_modificator_res", t));
    const char* type = params_text(L, 2);
    if (b == nullptr || type == nullptr) return 0;
    // The arguments are laid out as in act_attach_modificator, with a resistance type in place of
    // the parameter. Action points need no correction, as no speed modificator is involved.
    b->add_resistance_modificator(type, params_desc(L, 4, params_text(L, 3)));
    return 0;
}

int LUAFN_act_attach_dmg_modificator_to_throw_attacks(lua_State* L) {
    pctx_t* ctx = scripted_attack_framework_s::context(L);
    if (ctx == nullptr || lua_gettop(L) < 2) return 0;
    script_target_s t;
    arena_actor_logic_params_s* b =
        params_block(params_unit(ctx, L, "act_attach_dmg_modificator_to_throw_attacks", t));
    const char* type = params_text(L, 2);
    if (b == nullptr || type == nullptr) return 0;
    const char* name = params_text(L, 3);
    // The descriptor gets no name here because attach_damage_modificators builds a separate one
    // for each attack. The three flags ask for thrown attacks only, and for both the minimum and
    // the maximum damage.
    attach_damage_modificators(*b, type, name != nullptr ? name : "", params_desc(L, 4, nullptr), true, true, true);
    return 0;
}

int LUAFN_act_del_modificator(lua_State* L) {
    pctx_t* ctx = scripted_attack_framework_s::context(L);
    if (ctx == nullptr || lua_gettop(L) < 2) return 0;
    script_target_s t;
    arena_actor_logic_params_s* b = params_block(params_unit(ctx, L, "act_del_modificator", t));
    const char* name = params_text(L, 2);
    if (b == nullptr || name == nullptr) return 0;
    // The third argument is optional and counts as false when it is left out.
    const bool prefix = lua_gettop(L) >= 3 && lua_toboolean(L, 3) != 0;
    const std::int32_t old_speed = b->get_speed();
    b->remove_modificators(name, prefix);
    // Nothing here tells which parameters the removed modificators were on, so the correction is
    // made every time; when speed did not change, the difference it adds is zero.
    params_follow_speed(*b, old_speed);
    return 0;
}

int LUAFN_act_update_init_pars(lua_State* L) {
    pctx_t* ctx = scripted_attack_framework_s::context(L);
    if (ctx == nullptr) return 0;
    script_target_s t;
    // A unit that is not a chess piece fails the cast and is left alone, as is a missing one.
    if (auto* piece = dynamic_cast<client_chesspiece_c*>(params_unit(ctx, L, "act_update_init_pars", t, true)))
        piece->update_init_pars();
    return 0;
}

// ---- features -------------------------------------------------------------------------------

int LUAFN_act_set_mind_immun_feature(lua_State* L) {
    pctx_t* ctx = scripted_attack_framework_s::context(L);
    script_target_s t;
    arena_actor_logic_params_s* b = params_block(params_unit(ctx, L, "act_set_mind_immun_feature", t));
    if (b == nullptr) return 0;
    // The ninth feature name: bit 0 of the second byte.
    if (b->features.size() < 2 && !b->features.resize(2)) return 0;
    // The other bits of the byte are kept, and setting the feature twice changes nothing. The
    // position is written out here, so it must stay in step with the order of arena_feature_names,
    // from which act_feature builds its table.
    b->features.bytes()[1] |= 0x1u;
    lua_pushboolean(L, 1);
    return 1;
}

int LUAFN_act_feature(lua_State* L) {
    pctx_t* ctx = scripted_attack_framework_s::context(L);
    if (ctx == nullptr) return 0;
    script_target_s t;
    client_arena_actor_c* u = params_unit(ctx, L, "act_feature", t);
    const char* names = lua_gettop(L) >= 2 ? params_text(L, 2) : nullptr;
    bool answer = false;
    if (u != nullptr && u->logic_params != nullptr && names != nullptr) {
        servlib::str_array_c table;
        // The table keeps the order of arena_feature_names, since a name's place in it decides the
        // bit it is turned into; skipping or sorting entries would make the bits disagree with the
        // unit's own.
        for (const std::string& n : arena_feature_names()) table.add(servlib::str_template_c<char>(n.c_str()));
        servlib::buf_granula_c wanted;
        servlib::bitset_from_names(wanted, table, servlib::str_template_c<char>(names));
        // The name is searched for as a substring, so it is found anywhere in a list of several
        // names. It lets the phase answer true even though the unit's bits do not show the
        // feature.
        answer = params_bits_meet(u->logic_params->features, wanted) ||
                 (std::strstr(names, "magic_immunitet") != nullptr && params_gilford_phase_one(*u));
    }
    lua_pushboolean(L, answer ? 1 : 0);
    return 1;
}

// Whether the run's attack may target a unit of these features.
bool params_applicable(const pctx_t& ctx, const client_arena_actor_c& unit) {
    // This test comes first, so the phase refuses the unit even when the run has no attack, which
    // would otherwise accept anyone.
    if (params_gilford_phase_one(unit)) return false;
    if (ctx.attack == nullptr) return true;
    static const servlib::buf_granula_c none;
    // A unit without parameters is tested against an empty set, so it passes the exclusions but is
    // refused by an attack that requires features.
    const servlib::buf_granula_c& own = unit.logic_params != nullptr ? unit.logic_params->features : none;
    // Exclusion is tested before requirement: a unit with both an excluded and a required feature
    // is refused. An attack that requires nothing accepts whatever is left.
    if (params_bits_meet(own, ctx.attack->nfeatures)) return false;
    return attack_bits_empty(ctx.attack->features) || params_bits_meet(own, ctx.attack->features);
}

int LUAFN_act_applicable(lua_State* L) {
    pctx_t* ctx = scripted_attack_framework_s::context(L);
    if (ctx == nullptr) return 0;
    script_target_s t;
    client_arena_actor_c* u = params_unit(ctx, L, "act_applicable", t);
    bool answer = false;
    if (u != nullptr) {
        answer = params_applicable(*ctx, *u);
    } else if (chesscell_c* cell = lua_gettop(L) >= 1 ? t.get_cell() : nullptr) {
        // When the argument gives no unit, its cell's top corpse is tested instead, by the same
        // rules; a cell without a corpse answers false.
        if (atom_c* corpse = cell->top_corpse()) {
            auto* dead = dynamic_cast<client_chesspiece_c*>(corpse->client());
            // A corpse whose client is not a chess piece is reported as a fatal error, not as a
            // plain false to the script.
            if (dead == nullptr) FatalError("NULL pointer conversion: %s:%i", k_params_source, __LINE__);
            answer = params_applicable(*ctx, *dead);
        }
    }
    lua_pushboolean(L, answer ? 1 : 0);
    return 1;
}

// Pairs each script name with its body; a new function needs a row here to be installed. The empty
// pair marks the end and must stay last.
const luaL_Reg kAttackParamBodies[] = {
    {"act_get_par", &LUAFN_act_get_par},
    {"act_set_par", &LUAFN_act_set_par},
    {"act_get_res", &LUAFN_act_get_res},
    {"act_get_dmg_min", &LUAFN_act_get_dmg_min},
    {"act_get_dmg_max", &LUAFN_act_get_dmg_max},
    {"act_attach_modificator", &LUAFN_act_attach_modificator},
    {"act_attach_modificator_res", &LUAFN_act_attach_modificator_res},
    {"act_attach_dmg_modificator_to_throw_attacks", &LUAFN_act_attach_dmg_modificator_to_throw_attacks},
    {"act_del_modificator", &LUAFN_act_del_modificator},
    {"act_update_init_pars", &LUAFN_act_update_init_pars},
    {"act_set_mind_immun_feature", &LUAFN_act_set_mind_immun_feature},
    {"act_feature", &LUAFN_act_feature},
    {"act_applicable", &LUAFN_act_applicable},
    {nullptr, nullptr},
};

}  // namespace

// Adds a modificator to the minimum damage, the maximum damage or both, for each base attack that
// has the damage type. An attack without the type is passed over, so a unit with no match is left
// unchanged.
void attach_damage_modificators(arena_actor_logic_params_s& block, const char* type, const char* name,
                                const param_modificator_desc_s& desc, bool throws_only, bool minimum, bool maximum) {
    for (std::size_t i = 0; i < block.attacks.size(); ++i) {
        aa_attack_c* attack = block.attacks[i].get();
        if (attack == nullptr || !attack->has_flag(ATTACK_BASE_ATTACK)) continue;
        if (throws_only && dynamic_cast<aa_attack_throw_c*>(attack) == nullptr) continue;
        if (attack->damage_type_index(type) < 0) continue;
        // The digit is the attack's slot in the whole list, counting slots that were skipped. With
        // the name "rage" and matches in slots 0 and 2, the names are "rage.min#0", "rage.max#0",
        // "rage.min#2" and "rage.max#2", so they stay distinct within the block.
        const char digit = static_cast<char>(('0' + i) & 0xFFu);
        const auto attach = [&](const char* tag, bool is_max) {
            const std::string full = std::string(name) + tag + digit;
            param_modificator_s* node = param_modificator_s::make(desc, full.c_str());
            // The block must accept the modificator before the attack is given it; a refused one
            // reaches no attack.
            if (block.register_modificator(node)) {
                if (is_max)
                    attack->add_max_damage_modificator(type, node);
                else
                    attack->add_min_damage_modificator(type, node);
            }
            // The reference obtained from make is given up on both paths, accepted or refused, so
            // the node must not be used after this.
            node->release();
        };
        if (minimum) attach(".min#", false);
        if (maximum) attach(".max#", true);
    }
}

// Until this has run, the functions above are not part of the ATTACK set.
void install_attack_param_lua_bodies() { lua_funcset_c::add_set_bodies(lua_set_e::ATTACK, kAttackParamBodies); }
