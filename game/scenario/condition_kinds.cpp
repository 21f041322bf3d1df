/*
 * Implements the leaf conditions that compare variables, quests, skills, events, keys, random
 * draws, expressions and Lua answers. For each kind load copies the folder's keys into fields,
 * check reads those fields together with the context, and save writes the same keys back onto the
 * folder made by the base class. A missing unit, quest or Lua state makes check answer false,
 * except where QONLINE asks for absence. condition_scenario_factory connects the classes to the
 * registry by kind number.
 */
#include "game/scenario/condition_kinds.h"

#include "game/scenario/quest.h"
#include "game/scenario/quest_pool.h"
#include "game/scenario/scenario_port.h"

#include "game/core/key_state.h"
#include "game/core/module_core.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"
#include "game/logic/lua_funcset.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/maths/random.h"

#include <cstring>
#include <optional>
#include <string>

using servlib::storage_folder_c;
using servlib::storage_name_t;

namespace condition_kinds_detail {

// These helpers hand a newly allocated item to the folder as a raw pointer; the caller keeps
// nothing to release.
void ck_put_uint(storage_folder_c& folder, const char* key, std::uint32_t value) {
    folder.add(new servlib::storage_uint_c(key, value));
}
void ck_put_int(storage_folder_c& folder, const char* key, std::int32_t value) {
    folder.add(new servlib::storage_int_c(key, value));
}
void ck_put_str(storage_folder_c& folder, const char* key, const storage_name_t& value) {
    folder.add(new servlib::storage_str_c(key, value));
}

// "var=" and "itm=" references against the unit, through its registry
// (else the session's); without either the text stays as it is.
storage_name_t ck_resolve_for(logic_unit_c* unit, const storage_name_t& text) {
    // The unit's own registry comes first and the session's is the fallback, so a reference can
    // still be resolved when the unit has none.
    const lu_storage_c* registry = unit != nullptr ? unit->registry() : nullptr;
    if (registry == nullptr) registry = scenario_port().session_registry();
    return registry != nullptr ? registry->resolve_reference(unit, text) : text;
}

// Indexed by op_e in both directions: load turns a tag into its position, save turns the position
// into the tag. Reordering either list alone would change the meaning of stored conditions.
const char* const kCkVarOps[] = {"nm", "nl", "ne", "se", "sb", "sc"};

}  // namespace condition_kinds_detail

using namespace condition_kinds_detail;

// ---- EXPR ----------------------------------------------------------------------------------

bool cs_expression_c::check(const condition_ctx_s& context) {
    return expression_.evaluate(context, scenario_port().expr_functions()) != 0;
}

void cs_expression_c::load(const storage_folder_c& folder) { expression_.load(folder); }

std::unique_ptr<storage_folder_c> cs_expression_c::save() const {
    auto folder = condition_simple_c::save();
    expression_.save(*folder);
    return folder;
}

// ---- VAR -----------------------------------------------------------------------------------

float cs_var_c::to_float(const char* text) {
    if (text == nullptr) return 0.0f;
    const char* p = text;
    const bool negative = *p == '-';
    if (negative) ++p;
    double value = 0.0;
    double scale = 0.0;  // 0 before the first point, then the weight of the next digit
    for (; *p != '\0'; ++p) {
        if (*p == '.') {
            if (scale == 0.0) scale = 0.1;
            continue;
        }
        if (*p < '0' || *p > '9') return 0.0f;
        if (scale == 0.0) {
            value = value * 10.0 + (*p - '0');
        } else {
            value += (*p - '0') * scale;
            scale /= 10.0;
        }
    }
    // The narrowing to float decides what counts as equal: "16777217" and "16777216" become the
    // same value.
    return static_cast<float>(negative ? -value : value);
}

// The first three operators compare numbers and the other three compare texts. Note that op_ne
// tests equality, not difference. Since to_float reads unreadable text as 0, op_ne holds for "abc"
// against "xyz", while op_se does not.
bool cs_var_c::compare(op_e op, const char* left, const char* right) {
    switch (op) {
        case op_nm: return to_float(left) > to_float(right);
        case op_nl: return to_float(left) < to_float(right);
        case op_ne: return to_float(left) == to_float(right);
        case op_se: return std::strcmp(left, right) == 0;
        // Only the first strlen(right) characters count, so an empty right text matches any left
        // text, unlike op_sc below.
        case op_sb: return std::strncmp(left, right, std::strlen(right)) == 0;
        case op_sc:
            // An empty text is contained only in an empty text.
            if (*right == '\0') return *left == '\0';
            return std::strstr(left, right) != nullptr;
    }
    return false;
}

bool cs_var_c::check(const condition_ctx_s& context) {
    bool single = true;
    logic_unit_c* unit = luo.get_lu(&single, context);
    if (unit == nullptr) return false;
    storage_name_t left;
    const char* name = var.c_str();
    const char* point = std::strchr(name, '.');
    // The order of the tests decides how the name is read. A leading "=" wins even when a point
    // follows; then "a.b" asks the unit's item counter for item "a" with query "b"; anything else,
    // including a name starting with a point, is looked up as a variable.
    if (name[0] == '=') {
        left = ck_resolve_for(unit, storage_name_t(name + 1));
    } else if (point != nullptr && point != name) {
        const std::string item(name, static_cast<std::size_t>(point - name));
        left = storage_name_t(std::to_string(unit->item_counter_value(item.c_str(), point + 1)).c_str());
    } else if (const logic_var_c* variable = unit->vars().find(name)) {
        left = variable->eval_lua(unit);
    }
    // The value is resolved against the same unit as the variable, not against the context's self.
    const storage_name_t right = ck_resolve_for(unit, val);
    return compare(op, left.c_str(), right.c_str());
}

void cs_var_c::load(const storage_folder_c& folder) {
    var = folder.get_str("var");
    val = folder.get_str("val");
    const storage_name_t tag = folder.get_str("op");
    // An unknown tag is reported but the condition stays usable, comparing as numbers for
    // equality. Saving it then writes "ne" in place of the unknown tag.
    op = op_ne;
    bool known = false;
    for (std::uint32_t i = 0; i < 6; ++i)
        if (std::strcmp(tag.c_str(), kCkVarOps[i]) == 0) {
            op = static_cast<op_e>(i);
            known = true;
        }
    if (!known) Warning("unknown varcondition op tag: %s", tag.c_str());
    luo.load(folder.find_item("luo"));
}

std::unique_ptr<storage_folder_c> cs_var_c::save() const {
    auto folder = condition_simple_c::save();
    ck_put_str(*folder, "var", var);
    ck_put_str(*folder, "val", val);
    // op indexes the tag table directly, so code that sets the public field must keep it within
    // the six op_e values.
    ck_put_str(*folder, "op", storage_name_t(kCkVarOps[op]));
    luo.save(*folder, "luo");
    return folder;
}

// ---- QUEST ---------------------------------------------------------------------------------

bool cs_quest_c::check(const condition_ctx_s& context) {
    quest_c* quest = context.quest;
    // A nonzero "u" replaces the context's quest completely. If the pool does not hold it the
    // answer is false, without falling back to the context.
    if (u != 0) {
        quest_pool_c* pool = running_quest_pool();
        quest = pool != nullptr ? pool->find(u) : nullptr;
    }
    // Tested before "c" is considered, so a missing quest does not count as having an inactive
    // node.
    if (quest == nullptr) return false;
    const bool active = quest->is_node_active(h.c_str());
    return c != 0 ? active : !active;
}

void cs_quest_c::load(const storage_folder_c& folder) {
    // An absent "c" loads as 0 and asks for an inactive node, the opposite of a newly constructed
    // condition, where c is 1.
    c = folder.get_uint("c");
    u = folder.get_uint("u");
    h = folder.get_str("h");
}

std::unique_ptr<storage_folder_c> cs_quest_c::save() const {
    auto folder = condition_simple_c::save();
    ck_put_uint(*folder, "c", c);
    ck_put_uint(*folder, "u", u);
    ck_put_str(*folder, "h", h);
    return folder;
}

// ---- QONLINE -------------------------------------------------------------------------------

bool cs_quest_online_c::check(const condition_ctx_s&) {
    quest_pool_c* pool = running_quest_pool();
    const quest_c* quest = pool != nullptr ? pool->find(u) : nullptr;
    // Absence has to be answered before the null test below, which turns each other state into
    // false when the quest is missing. State 5 therefore needs a quest that is present.
    if (s == 1) return quest == nullptr;
    if (quest == nullptr) return false;
    switch (s) {
        case 0: return quest->sta == quest_c::kActive;
        case 2: return quest->sta == quest_c::kCompleted;
        case 3: return quest->sta == quest_c::kFailed;
        case 4: return quest->sta == quest_c::kClosed;
        case 5: return quest->sta != quest_c::kActive;
        default: return false;
    }
}

void cs_quest_online_c::load(const storage_folder_c& folder) {
    u = folder.get_uint("u");
    s = folder.get_uint("s");
}

std::unique_ptr<storage_folder_c> cs_quest_online_c::save() const {
    auto folder = condition_simple_c::save();
    ck_put_uint(*folder, "u", u);
    ck_put_uint(*folder, "s", s);
    return folder;
}

// ---- SCRIPT --------------------------------------------------------------------------------

bool cs_script_c::check(const condition_ctx_s& context) {
    // Empty means that no answer was obtained, which is kept apart from a function that answered
    // false. Only the former is reported below, and it covers both a failed call and a missing Lua
    // state.
    std::optional<bool> answer;
    if (lua_funcset_c* lua = logic_game_lua()) {
        // Each push is paired with a scope, so the stacks come back to their
        // depth whether the call answered, failed or unwound.
        lua->push_logic_context_pair(context.target, context.sender);
        lua_context_scope_c logic(*lua, lua_context_e::LOGIC);
        // Declared outside the if so that the OBJ scope lasts until after the call. It is
        // destroyed before the LOGIC scope, in the reverse order of the pushes.
        std::optional<lua_context_scope_c> obj;
        if (context.item != nullptr) {
            lua->push_context_ptr(lua_context_e::OBJ, context.item);
            obj.emplace(*lua, lua_context_e::OBJ);
        }
        answer = lua->call_bool(fn.c_str(), std::string_view(par.c_str(), par.length()));
    }
    if (!answer.has_value()) {
        GAchtung("LUA function execution failed: %s(%s)", fn.c_str(), par.c_str());
        return false;
    }
    return *answer;
}

void cs_script_c::load(const storage_folder_c& folder) {
    fn = folder.get_str("fn");
    par = folder.get_str("par");
}

std::unique_ptr<storage_folder_c> cs_script_c::save() const {
    auto folder = condition_simple_c::save();
    ck_put_str(*folder, "fn", fn);
    ck_put_str(*folder, "par", par);
    return folder;
}

// ---- RND -----------------------------------------------------------------------------------

bool cs_random_c::check(const condition_ctx_s&) {
    // Without the core (tools, tests without it) a state of this kind's own.
    static std::uint32_t own_state = 0;
    // The draw advances state shared with other users of the core's generator, so asking this
    // condition more or fewer times changes the numbers they get next.
    std::uint32_t* state = g_core != nullptr ? &g_core->random_state : &own_state;
    // Each check makes a new draw, so repeated checks can differ. With p at 0.25 a draw of 0.1
    // holds and 0.25 itself does not; with p at 0 no draw from the range can hold.
    return p > servlib::rand_range_f(state, 0.0f, 1.0f);
}

void cs_random_c::load(const storage_folder_c& folder) { p = folder.get_float("p", 0.0f); }

std::unique_ptr<storage_folder_c> cs_random_c::save() const {
    auto folder = condition_simple_c::save();
    folder->add(new servlib::storage_float_c("p", p));
    return folder;
}

// ---- SKILL ---------------------------------------------------------------------------------

bool cs_skill_c::check(const condition_ctx_s& context) {
    // No self unit: no level to compare.
    if (context.self == nullptr) return false;
    const std::int32_t level = context.self->skill_level(s.c_str());
    switch (o) {
        case 0: return level == v;
        case 1: return level != v;
        case 2: return level < v;
        case 3: return level > v;
        default: return false;
    }
}

void cs_skill_c::load(const storage_folder_c& folder) {
    o = folder.get_uint("o");
    s = folder.get_str("s");
    v = folder.get_int("v", 0);
}

std::unique_ptr<storage_folder_c> cs_skill_c::save() const {
    auto folder = condition_simple_c::save();
    ck_put_uint(*folder, "o", o);
    ck_put_str(*folder, "s", s);
    ck_put_int(*folder, "v", v);
    return folder;
}

// ---- CEC -----------------------------------------------------------------------------------

bool cs_custom_event_canceled_c::check(const condition_ctx_s& context) {
    // No self unit: nothing to ask, so the condition does not hold. A
    // negative index names no event that can be cancelled.
    if (context.self == nullptr) return false;
    // A never loaded condition keeps ind at -1 and holds for any self unit. Loading a folder
    // without "ind" gives 0 instead, which does ask the unit.
    if (ind < 0) return true;
    return !context.self->custom_event_canceled(ind);
}

void cs_custom_event_canceled_c::load(const storage_folder_c& folder) { ind = folder.get_int("ind", 0); }

std::unique_ptr<storage_folder_c> cs_custom_event_canceled_c::save() const {
    auto folder = condition_simple_c::save();
    ck_put_int(*folder, "ind", ind);
    return folder;
}

// ---- KEYPRESSED ----------------------------------------------------------------------------

bool cs_keypressed_c::check(const condition_ctx_s&) {
    bool held = false;
    // Each later test can only keep or clear held, so all requested keys must be down together.
    // With fl 5, Shift and Alt are needed and Control is not looked at; with fl 6, held stays
    // false because Shift was not requested. Extra keys held down do not spoil the match.
    if ((fl & 1) != 0) held = key_held(kKeyShift);
    if ((fl & 2) != 0 && held) held = key_held(kKeyControl);
    if ((fl & 4) != 0 && held) held = key_held(kKeyAlt);
    return held;
}

void cs_keypressed_c::load(const storage_folder_c& folder) { fl = folder.get_uint("fl"); }

std::unique_ptr<storage_folder_c> cs_keypressed_c::save() const {
    auto folder = condition_simple_c::save();
    ck_put_uint(*folder, "fl", fl);
    return folder;
}

// ---- registry rows -------------------------------------------------------------------------

namespace condition_kinds_detail {
// Gives the classes a plain function of one common signature, which a condition_factory_t pointer
// can hold. T needs a default constructor, and that constructor sets the kind number.
template <typename T>
std::unique_ptr<condition_simple_c> ck_make_kind() {
    return std::make_unique<T>();
}
}  // namespace condition_kinds_detail

// Runs while the registry table in condition.cpp is being initialized, so it must not depend on
// static objects of this file that may not be constructed yet. A new leaf kind needs a case here
// as well as its number, name and table row.
condition_factory_t condition_scenario_factory(std::uint32_t kind) {
    switch (kind) {
        case condition_simple_c::kind_expr: return ck_make_kind<cs_expression_c>;
        case condition_simple_c::kind_var: return ck_make_kind<cs_var_c>;
        case condition_simple_c::kind_quest: return ck_make_kind<cs_quest_c>;
        case condition_simple_c::kind_qonline: return ck_make_kind<cs_quest_online_c>;
        case condition_simple_c::kind_script: return ck_make_kind<cs_script_c>;
        case condition_simple_c::kind_rnd: return ck_make_kind<cs_random_c>;
        case condition_simple_c::kind_skill: return ck_make_kind<cs_skill_c>;
        case condition_simple_c::kind_cec: return ck_make_kind<cs_custom_event_canceled_c>;
        case condition_simple_c::kind_keypressed: return ck_make_kind<cs_keypressed_c>;
        // Null marks a kind that is not built here. COMPLEX and TRAPSPEC also end up here, as the
        // registry has its own makers for them.
        default: return nullptr;
    }
}
