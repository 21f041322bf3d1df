// Values derived from a unit's parameter block.
#include "game/arena/combat_values.h"

#include "game/arena/arena_attack.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/au_lua_set.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/morale.h"
#include "game/atoms/atom.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_ports.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/lua_value.h"

#include "engine/qvt/lua/lua_api.h"
#include "engine/qvt/lua/lua_stack.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/str.h"

#include <algorithm>
#include <cstring>

namespace {

// Turns a unit's parameter block into display texts and applies healing to its stack.
// unit_tag_text() answers the name itself and hands other tags to get_tag_text(), which reads
// effective values and colours them against a reference from the caller's folder or the block's
// base. The health functions treat a stack as one pool, (count - 1) * health + top_health, so
// count and top_health have to change together.
const char16_t* const k_tag_green = u"<color=0,255,0>";
const char16_t* const k_tag_red = u"<color=255,56,19>";

std::u16string tag_number(std::int64_t n) {
    const std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
}

// The reference under the key, the default when the key is absent; none
// without the folder.
std::optional<std::int32_t> tag_reference(const servlib::storage_folder_c* init_pars, const char* key,
                                          std::int32_t fallback) {
    if (init_pars == nullptr) return std::nullopt;
    if (init_pars->find_item(key) == nullptr) return fallback;
    return init_pars->get_int(key, fallback);
}

// The text coloured by compared against reference (plain without one).
std::u16string tag_coloured(const std::u16string& text, std::int64_t compared, std::optional<std::int32_t> reference) {
    // Equal values stay plain: against a reference of 10, a compared 12 gives green and 8 gives
    // red. The compared number may differ from the one in the text.
    if (!reference || compared == *reference) return text;
    return (compared > *reference ? k_tag_green : k_tag_red) + text + u"</color>";
}

std::int32_t tag_speed(const arena_actor_logic_params_s& p) { return p.get_speed(); }

// The damage range of attack 0, corrected by the script when the battle is
// on an arena.
void tag_damage_range(const arena_actor_logic_params_s& p, std::int32_t& min, std::int32_t& max) {
    // Zeroed first, so a unit without an attack yields 0 and 0.
    min = max = 0;
    if (p.attacks.empty() || !p.attacks[0]) return;
    aa_attack_c* attack = p.attacks[0].get();
    attack_damage_range_s range;
    attack->get_damage_range(range);
    min = range.min;
    max = range.max;
    // From here on each early return leaves the attack's own uncorrected range in place.
    if (g_core == nullptr || g_core->session == nullptr) return;
    auto* arena = dynamic_cast<game_location_arena_c*>(g_core->session->current_location());
    lua_funcset_c* lua = g_core->session->lua_state();
    if (arena == nullptr || lua == nullptr) return;
    client_arena_actor_c* unit = p.owner;
    // A unit that is not a chesspiece is passed to the script as side 0.
    const auto* piece = dynamic_cast<const client_chesspiece_c*>(unit);
    const std::uint32_t side = piece != nullptr ? piece->current_side() : 0u;
    lua_param_block_s block{};
    block.targets[0] = unit != nullptr ? aa_attack_c::unit_cell(arena, unit) : nullptr;
    block.target_count = 1;
    block.extra = static_cast<std::uint32_t>(-1);  // no direction
    // Stands in for the unit's values when there is no owner. It is declared before the context
    // that receives its address, so it outlives it.
    servlib::storage_folder_c scratch;
    servlib::storage_folder_c* values = unit != nullptr ? &unit->values : &scratch;
    attack_context_s context(unit, attack, arena->battle_data(), side, values, values);
    lua_State* state = lua->GetLuaStateMachine();
    // The height is remembered so that whatever the script call leaves on the Lua stack can be
    // dropped afterwards.
    const int top = lua_gettop(state);
    lua->push_param_block(unit, &block, static_cast<std::int32_t>(side));
    lua->push_au_context(nullptr, 0);
    lua->push_context_ptr(lua_context_e::ATTACK, &context);
    // The bounds go out as integer records; either records or numbers
    // come back.
    std::int32_t new_min = 0, new_max = 0;
    // The results go into separate variables, so a failed call leaves min and max untouched.
    if (call_lua_unit_int_int(*lua, "correct_damage_minmax", unit, min, max, new_min, new_max))
        min = new_min, max = new_max;
    lua_settop(state, top);
    // The contexts and the parameter block are popped in the reverse order of their pushes; a new
    // push above needs its matching pop here.
    lua->pop_context(lua_context_e::ATTACK);
    lua->pop_context(lua_context_e::AU);
    lua->pop_param_block();
}

}  // namespace

// ---- named values -------------------------------------------------------------------------------

std::vector<std::string> arena_current_race_names() {
    // The interface's race list wins when it has entries; without an interface, or with an empty
    // list, the arena's own names are used.
    if (game_ui_port_c* ui = arena_game_ui()) {
        const auto names = ui->race_names();
        if (!names.empty()) return {names.begin(), names.end()};
    }
    return arena_race_names();
}

std::optional<std::string> get_named_value(const arena_actor_logic_params_s& params, const char* name) {
    if (name == nullptr) return std::nullopt;
    if (std::strcmp(name, "level") == 0) return std::to_string(params.level);
    if (std::strcmp(name, "count") == 0) return std::to_string(params.count);
    if (std::strcmp(name, "leadership") == 0) return std::to_string(params.leadership_value);
    if (std::strcmp(name, "race") == 0) {
        // A race index below zero or past the end of the list gives no value, the same answer as
        // an unknown name.
        if (params.race < 0) return std::nullopt;
        const std::vector<std::string> races = arena_current_race_names();
        const auto index = static_cast<std::size_t>(params.race);
        if (index < races.size()) return races[index];
        return std::nullopt;
    }
    return std::nullopt;
}

// ---- health -------------------------------------------------------------------------------------

std::int32_t get_health(const arena_actor_logic_params_s& p) { return p.params[PARAM_HEALTH].effective(); }
std::int32_t get_krit(const arena_actor_logic_params_s& p) { return p.params[PARAM_KRIT].effective(); }
std::int32_t get_disspec(const arena_actor_logic_params_s& p) { return p.params[PARAM_DISSPEC].effective(); }
std::int32_t get_skipmove(const arena_actor_logic_params_s& p) { return p.params[PARAM_SKIPMOVE].effective(); }
std::int32_t get_autofight(const arena_actor_logic_params_s& p) { return p.params[PARAM_AUTOFIGHT].effective(); }

bool is_wounded(const arena_actor_logic_params_s& p) { return p.top_health < get_health(p); }

// With an initial count of 10, a stack of 9 has losses, and so has a stack of 10 with a wounded
// top creature. A stack of 12 has none, even when its top creature is wounded.
bool has_losses(const arena_actor_logic_params_s& p) {
    return p.count < p.initial_count || (p.count == p.initial_count && is_wounded(p));
}

// Heals the top creature only and never changes count. With health 50 and top_health 30, 10 points
// give 40 and 40 points stop at 50.
void heal(arena_actor_logic_params_s& p, std::int32_t points) {
    const std::int32_t m = get_health(p);
    if (p.top_health >= m) return;
    p.top_health = static_cast<std::int32_t>(std::min<std::int64_t>(static_cast<std::int64_t>(p.top_health) + points, m));
}

// Heals and revives up to the initial count. The result is not the amount healed: it is the new
// top_health, 0 for a full or emptied stack, or the initial count when the stack is already larger
// than that.
std::int32_t add_health(arena_actor_logic_params_s& p, std::int32_t points) {
    const std::int64_t m = get_health(p);
    const std::int64_t n = p.initial_count;
    if (p.count > n) return p.initial_count;
    if (p.count == n && !is_wounded(p)) return 0;
    // The pool is computed in 64 bits and capped at a full initial stack. With health 50, count 3,
    // top_health 20 and an initial count of 5, 100 points give 100 + 100 + 20 = 220, below the cap
    // of 250.
    const std::int64_t total = std::min((static_cast<std::int64_t>(p.count) - 1) * m + points + p.top_health, n * m);
    // Health 0 makes the cap 0 and ends up here, before the divisions below.
    if (total < 1) {
        // Nothing left to stand on: the stack keeps one creature of no health.
        p.count = 1;
        p.top_health = 0;
        return 0;
    }
    // Shifting by one keeps a full top creature whole: a pool of 100 at health 50 gives count 2
    // and top_health 50, not 3 and 0. A pool of 220 gives 5 and 20.
    p.count = static_cast<std::int32_t>((total - 1) / m + 1);
    p.top_health = static_cast<std::int32_t>((total - 1) % m + 1);
    return p.top_health;
}

// One creature of no health is an empty pool, so add_health() builds the stack from the points
// alone: 120 points at health 50 give count 3 and top_health 20, if the initial count allows it.
std::int32_t resurrect(arena_actor_logic_params_s& p, std::int32_t points) {
    p.count = 1;
    p.top_health = 0;
    return add_health(p, points);
}

// ---- tag texts ----------------------------------------------------------------------------------

std::u16string get_tag_text(const arena_actor_logic_params_s& p, const std::u16string& tag, bool movement_pair,
                            const char* unit_type, const servlib::storage_folder_c* init_pars) {
    // The base in brackets, or nothing when it equals the shown value: base 10 with 12 shown gives
    // "(10)".
    auto base_pair = [&](std::int32_t index, std::int32_t shown) -> std::u16string {
        const std::int32_t base = p.params[index].base;
        return base == shown ? std::u16string() : u"(" + tag_number(base) + u")";
    };
    if (tag == u"attack") {
        const std::int32_t v = p.params[PARAM_ATTACK].effective();
        // The text shows the plain effective value, while the colour comes from the value asked
        // for with "attack_moral_bonus", so the two need not be the same number.
        return tag_coloured(tag_number(v), p.params[PARAM_ATTACK].effective("attack_moral_bonus"),
                            tag_reference(init_pars, "a", p.params[PARAM_ATTACK].base));
    }
    if (tag == u"attack2") return base_pair(PARAM_ATTACK, p.params[PARAM_ATTACK].effective());
    if (tag == u"defense") {
        const std::int32_t v = p.params[PARAM_DEFENSE].effective();
        return tag_coloured(tag_number(v), p.params[PARAM_DEFENSE].effective("defense_moral_bonus"),
                            tag_reference(init_pars, "d", p.params[PARAM_DEFENSE].base));
    }
    if (tag == u"defense2") return base_pair(PARAM_DEFENSE, p.params[PARAM_DEFENSE].effective());
    if (tag == u"initiative") {
        const std::int32_t v = p.params[PARAM_INITIATIVE].effective();
        return tag_coloured(tag_number(v), v, tag_reference(init_pars, "i", p.params[PARAM_INITIATIVE].base));
    }
    if (tag == u"initiative2") return base_pair(PARAM_INITIATIVE, p.params[PARAM_INITIATIVE].effective());
    if (tag == u"movement") {
        const std::int32_t speed = tag_speed(p);
        const std::u16string coloured =
            tag_coloured(tag_number(speed), speed, tag_reference(init_pars, "s", p.params[PARAM_SPEED].base));
        // A unit that has taken its turn or must skip moving shows 0 left, whatever movement_left
        // still holds.
        const std::int32_t left =
            (p.state_flags & STATE_TURN_TAKEN) != 0 || get_skipmove(p) != 0 ? 0 : p.movement_left;
        // Speed 5 with 2 left reads "2/5"; only the speed part carries the colour.
        if (movement_pair && left != speed) return tag_number(left) + u"/" + coloured;
        return coloured;
    }
    if (tag == u"movement2") return base_pair(PARAM_SPEED, tag_speed(p));
    if (tag == u"krit" || tag == u"krit2") {
        const float factor = arena_morale().moral_level(p.get_moral_unclamped()).krit_prob;
        const std::int32_t krit = get_krit(p);
        if (tag == u"krit2") {
            const std::int32_t base = p.params[PARAM_KRIT].base;
            // Compared before rounding and before the cap of 100, unlike the percentage shown by
            // "krit".
            if (static_cast<float>(base) == static_cast<float>(krit) * factor) return {};
            return u"(" + tag_number(base) + u"%)";
        }
        // A krit of 80 with factor 1.5 is 120 and shows as 100%. The colour compares krit without
        // the factor, so the factor alone does not change it.
        const std::int32_t percent = std::min(LuaRoundToInt(static_cast<float>(krit) * factor), 100);
        return tag_coloured(tag_number(percent) + u"%", krit, tag_reference(init_pars, "k", p.params[PARAM_KRIT].base));
    }
    if (tag == u"health2") {
        const std::int32_t h = get_health(p);
        const std::optional<std::int32_t> ref = tag_reference(init_pars, "h", p.params[PARAM_HEALTH].base);
        // A health that differs from the reference is always shown, coloured. Otherwise it
        // appears, plain, only when the top creature's health differs from it: health 50 with
        // top_health 30 gives "(50)", with 50 nothing.
        if (ref && h != *ref) return u"(" + tag_coloured(tag_number(h), h, ref) + u")";
        return h == p.top_health ? std::u16string() : u"(" + tag_number(h) + u")";
    }
    if (tag == u"healthl") {
        const std::u16string text = tag_number(p.top_health);
        return p.top_health < get_health(p) ? k_tag_red + text + u"</color>" : text;
    }
    if (tag == u"level") return tag_number(p.level);
    if (tag == u"number") return tag_number(p.count);
    if (tag == u"leadership") {
        std::string type = unit_type != nullptr ? unit_type : "";
        // The owner's atom name is used only when the caller passes no type; without either the
        // type stays empty.
        if (unit_type == nullptr && p.owner != nullptr && p.owner->atom != nullptr) type = p.owner->atom->name().c_str();
        const std::int32_t value = p.leadership(type.c_str(), logic_hero_lu());
        const std::u16string text = tag_number(value);
        // Here the lower number is the good one, so it turns green; a higher one stays plain.
        return value < p.leadership_value ? k_tag_green + text + u"</color>" : text;
    }
    if (tag == u"damage") {
        std::int32_t min = 0, max = 0;
        if (!p.attacks.empty() && p.attacks[0]) {
            attack_damage_range_s base;
            p.attacks[0]->get_damage_range(base);
            tag_damage_range(p, min, max);
            // The attack's uncorrected range is the fallback even without a folder, so the
            // script's correction still shows as a colour.
            const std::int32_t ref_min = tag_reference(init_pars, "n", base.min).value_or(base.min);
            const std::int32_t ref_max = tag_reference(init_pars, "x", base.max).value_or(base.max);
            const std::u16string text = tag_number(min) + u"-" + tag_number(max);
            // The maximum decides the colour first, and the minimum counts only when the maximum
            // matches. Against 3-10, 5-9 is red and 5-10 is green.
            if (max != ref_max) return tag_coloured(text, max, ref_max);
            return tag_coloured(text, min, ref_min);
        }
        return tag_number(min) + u"-" + tag_number(max);
    }
    if (tag == u"features") return p.features_label.empty() ? std::u16string() : u"<label=" + p.features_label + u">";
    // An unknown tag stays visible in the text: "foo" becomes "?hz?foo?".
    std::u16string out = u"?hz?" + tag;
    out += u'?';
    return out;
}

std::u16string unit_tag_text(const client_arena_actor_c& unit, const std::u16string& tag,
                             const servlib::storage_folder_c* init_pars) {
    // Answered before the block is checked, because the name comes from the atom; a unit without a
    // block still gets its label.
    if (tag == u"name") {
        std::u16string name;
        if (unit.atom != nullptr && unit.atom->name().length() > 0) {
            const servlib::str_c& n = unit.atom->name();
            // One zero-filled element beyond the byte length leaves room for the terminator, and
            // assign() stops at the first zero.
            std::vector<char16_t> wide(n.length() + 1);
            servlib::mb_to_wide(wide.data(), static_cast<std::uint32_t>(wide.size()), n.c_str(), n.length());
            name.assign(wide.data());
        }
        return u"<label=cpn_" + name + u">";
    }
    if (unit.logic_params == nullptr) return {};
    return get_tag_text(*unit.logic_params, tag, true, nullptr, init_pars);
}
