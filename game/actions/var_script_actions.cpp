/*
 * Lets a scenario change a unit's variables and item counters, evaluate expressions, call Lua
 * functions and raise or restore custom events. Each action loads its settings from a storage
 * folder, saves them under the same keys, and takes its units and context from the execution
 * parameters. Expressions and scripts report back through params.stop, which they set to 1 or
 * leave alone. Variable and counter changes are written to the selected unit at once, whereas icon
 * refreshes and custom events outside mode 2 are posted to the logic server as messages.
 */
#include "game/actions/var_script_actions.h"

#include "game/actions/action_world_port.h"
#include "game/scenario/scenario_port.h"

#include "game/core/achtung.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/msg_inpool.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/text/number_text.h"

#include <cstring>
#include <optional>
#include <string>

using servlib::storage_folder_c;
using servlib::storage_item_base_c;
using servlib::storage_name_t;

namespace {

// Indexed by op_e in both directions: load turns a matching text into its index and save turns the
// op back into text. The order must therefore follow the enum, and changing a text would make
// already saved actions unreadable.
const char* const kVarModOps[] = {"add", "sub", "set"};

// "var=" and "itm=" references resolved against the unit, through the
// unit's registry (else the session's); other texts unchanged.
storage_name_t varmod_resolve(logic_unit_c* unit, const storage_name_t& value) {
    const lu_storage_c* registry = unit->registry();
    if (registry == nullptr) registry = scenario_port().session_registry();
    return registry != nullptr ? registry->resolve_reference(unit, value) : value;
}

// Set stores the text as it is; add and sub work on numbers. A text that does not parse counts as
// 0 and so does a variable without a value, so "add" with "abc" leaves a counter at its current
// number.
void varmod_apply(logic_unit_c* owner, logic_var_c& variable, logic_action_modify_variable_c::op_e op,
                  const storage_name_t& text) {
    if (op == logic_action_modify_variable_c::op_set) {
        variable.set_str(owner, text);
        return;
    }
    std::int32_t n = 0;
    if (!servlib::str_to_int(text.c_str(), n)) n = 0;
    const std::int32_t current = variable.value() != nullptr ? variable.get_int(0) : 0;
    // Scenario counters wrap like the game's 32-bit arithmetic.
    const auto sum = op == logic_action_modify_variable_c::op_add
                         ? static_cast<std::uint32_t>(current) + static_cast<std::uint32_t>(n)
                         : static_cast<std::uint32_t>(current) - static_cast<std::uint32_t>(n);
    // The sum was formed unsigned because signed overflow is undefined in C++. Adding 1 to
    // 2147483647 gives -2147483648.
    variable.set_int(owner, static_cast<std::int32_t>(sum));
}

// Writes an item counter through the unit's item counters: only "count"
// (mode 0) and "limit" (mode 1) are item values a scenario may set.
void varmod_set_item_counter(logic_unit_c& unit, const storage_name_t& item, const storage_name_t& counter,
                             std::int32_t value) {
    std::int32_t mode = 0;
    if (std::strcmp(counter.c_str(), "limit") == 0) {
        mode = 1;
    } else if (std::strcmp(counter.c_str(), "count") != 0) {
        // Any other counter name is reported and the item is left untouched.
        DAchtung("Unknown item value: %s", counter.c_str());
        return;
    }
    unit.item_counter_set(item_template_find(item.c_str()), value, mode, false);
}

// Sets the expression factor for one evaluation and puts 1 back however
// the evaluation ends.
struct expr_factor_scope_s {
    explicit expr_factor_scope_s(std::int32_t factor) { set_expr_factor(factor); }
    ~expr_factor_scope_s() { set_expr_factor(1); }
    // A copy would put the factor back to 1 when it was destroyed, possibly while the original
    // scope was still evaluating.
    expr_factor_scope_s(const expr_factor_scope_s&) = delete;
    expr_factor_scope_s& operator=(const expr_factor_scope_s&) = delete;
};

}  // namespace

// ---- MODIFY_VAR ---------------------------------------------------------------------

void logic_action_modify_variable_c::load(const storage_folder_c& folder) {
    tgt.load(folder.find_item("tgt"));
    fl = folder.get_uint("fl", 0);
    // Clearing first keeps a second load from appending to the old list. A missing or non-folder
    // "mods" then leaves an action that changes nothing.
    mods.clear();
    const storage_item_base_c* list = folder.find_item("mods");
    if (list == nullptr || list->kind() != servlib::storage_kind_folder) return;
    const auto* children = static_cast<const storage_folder_c*>(list);
    for (std::uint32_t i = 0; i < children->count(); ++i) {
        const storage_item_base_c* child = children->get(i);
        if (child == nullptr || child->kind() != servlib::storage_kind_str)
            FatalError("NULL pointer conversion: %s:%i", "logic_action_modify_var", __LINE__);
        mod_s mod;
        const std::string name = child->name().c_str();
        // The child's name selects what is changed, split at the first dot. "potion.count" gives
        // var "potion" and field "count", an item counter; "gold" or ".gold" gives an empty var
        // and field "gold", a unit variable.
        const std::size_t dot = name.find('.');
        if (dot == std::string::npos) {
            mod.field = name.c_str();
        } else {
            mod.var = name.substr(0, dot).c_str();
            mod.field = name.substr(dot + 1).c_str();
        }
        const std::string text = child->get_str().c_str();
        // The text holds the op and its operand, split at the first slash only, so "set/a/b" keeps
        // "a/b" as its value. "add/5" gives op_add with "5", and a text without a slash has an
        // empty value.
        const std::size_t slash = text.find('/');
        const std::string tag = text.substr(0, slash);
        mod.value = slash == std::string::npos ? "" : text.substr(slash + 1).c_str();
        mod.op = op_set;
        bool known = false;
        for (std::uint8_t k = 0; k < 3; ++k)
            if (tag == kVarModOps[k]) {
                mod.op = static_cast<op_e>(k);
                known = true;
            }
        // An unknown tag is only warned about: the entry stays in the list as a set with whatever
        // followed the slash.
        if (!known) Warning("unknown varmod op tag: %s", tag.c_str());
        mods.push_back(std::move(mod));
    }
}

std::unique_ptr<storage_folder_c> logic_action_modify_variable_c::save() const {
    auto folder = logic_action_c::save();
    tgt.save(*folder, "tgt");
    folder->add(new servlib::storage_uint_c("fl", fl));
    auto* list = new storage_folder_c("mods");
    for (const mod_s& mod : mods) {
        // The dot is written even when var is empty, so a unit variable "gold" is saved as
        // ".gold". load splits that back into an empty var and "gold".
        const std::string name = std::string(mod.var.c_str()) + "." + mod.field.c_str();
        const std::string text = std::string(kVarModOps[mod.op]) + "/" + mod.value.c_str();
        list->add(new servlib::storage_str_c(name.c_str(), text.c_str()));
    }
    folder->add(list);
    return folder;
}

// Applies the entries in list order to one unit. Each value is resolved just before its entry is
// applied, so a "var=" reference sees what earlier entries have written.
void logic_action_modify_variable_c::execute(la_execute_params_s& params) {
    bool single = true;
    logic_unit_c* unit = tgt.get_lu(&single, params);
    if (unit == nullptr) return;
    for (const mod_s& mod : mods) {
        if (mod.var.length() == 0) {
            logic_var_c* variable = unit->vars().find(mod.field);
            if (variable == nullptr) {
                // A missing variable is created first, so changing a new name takes effect instead
                // of being dropped. The set owns the object once it is moved in, hence the second
                // lookup.
                unit->vars().put(std::make_unique<logic_var_c>(mod.field, 0), mod.field);
                variable = unit->vars().find(mod.field);
            }
            varmod_apply(unit, *variable, mod.op, varmod_resolve(unit, mod.value));
        } else {
            // An item counter is not a logic_var_c, so its number is copied into a temporary one,
            // changed by the same code as a variable, and written back. The temporary belongs to
            // no unit, which is why its owner is null.
            logic_var_c temporary(storage_name_t(""), 0);
            temporary.set_int(nullptr, unit->item_counter_value(mod.var.c_str(), mod.field.c_str()));
            varmod_apply(nullptr, temporary, mod.op, varmod_resolve(unit, mod.value));
            const std::int32_t value = temporary.value() != nullptr ? temporary.get_int(0) : 0;
            varmod_set_item_counter(*unit, mod.var, mod.field, value);
        }
    }
    // Posted once after the whole list, so the refresh follows the final values rather than each
    // step.
    if ((fl & kRefreshIcon) != 0) {
        auto* message = new msg_inpool_c(MSG_REFRESH_ICON, MSG_TO_TARGET);
        message->set_target(unit);
        ModuleLogicServer_c::instance()->post_message(message);
    }
}

// ---- EXPRESSION ---------------------------------------------------------------------

void logic_action_expression_c::load(const storage_folder_c& folder) {
    expression.load(folder);
    term = folder.get_str("term");
}

std::unique_ptr<storage_folder_c> logic_action_expression_c::save() const {
    auto folder = logic_action_c::save();
    expression.save(*folder);
    if (term.length() != 0) folder->add(new servlib::storage_str_c("term", term));
    return folder;
}

void logic_action_expression_c::execute(la_execute_params_s& params) {
    {
        // The inner block ends the factor's scope as soon as the evaluation is done, so the factor
        // is already back to 1 when the term is checked.
        expr_factor_scope_s factor(static_cast<std::int32_t>(params.factor));
        expression.evaluate(params, scenario_port().expr_functions());
    }
    if (term.length() == 0) return;
    // The first variable named by term decides: a non-zero value sets stop, while zero leaves it
    // as it was. If no variable has that name, stop is not touched either.
    for (std::uint32_t i = 0; i < expression.var_count(); ++i) {
        const expr_var_c* var = expression.var(i);
        if (std::strcmp(var->name().c_str(), term.c_str()) != 0) continue;
        if (var->value() != 0) params.stop = 1;
        return;
    }
}

// ---- EXECUTE_SCRIPT -----------------------------------------------------------------

void logic_action_execute_script_c::load(const storage_folder_c& folder) {
    fname = folder.get_str("fname");
    par = folder.get_str("par");
}

std::unique_ptr<storage_folder_c> logic_action_execute_script_c::save() const {
    auto folder = logic_action_c::save();
    folder->add(new servlib::storage_str_c("fname", fname));
    folder->add(new servlib::storage_str_c("par", par));
    return folder;
}

// Builds the Lua contexts the function may read, calls it with par, and turns a true answer into a
// stop. The target is preferred as the unit, with the acting unit as the fallback.
void logic_action_execute_script_c::execute(la_execute_params_s& params) {
    logic_unit_c* unit = params.target != nullptr ? params.target : params.self;
    lua_funcset_c* lua = logic_game_lua();
    // Declared outside the block so that it outlives the context scopes. It stays empty when there
    // is no Lua state or the call gives no result, which is different from an answer of false.
    std::optional<bool> answer;
    if (lua != nullptr) {
        // Every push is paired with a scope, so the stacks come back to
        // their depth whether the call answered, failed or unwound.
        lua->push_logic_context_pair(unit, params.sender);
        lua_context_scope_c logic(*lua, lua_context_e::LOGIC);
        lua->push_context_ptr(lua_context_e::MESSAGE, &params);
        lua_context_scope_c message(*lua, lua_context_e::MESSAGE);
        // These contexts are pushed only when their object exists, so their scopes are optional
        // too; an unconditional scope would pop something never pushed. They are destroyed in
        // reverse order of declaration, before the MESSAGE and LOGIC scopes.
        std::optional<lua_context_scope_c> atom, obj, bonus;
        if (const client_c* client = action_unit_client(unit))
            if (atom_c* a = action_world_port().client_atom(*client)) {
                lua->push_atom_context(a);
                atom.emplace(*lua, lua_context_e::ATOM);
            }
        if (params.item != nullptr) {
            lua->push_context_ptr(lua_context_e::OBJ, params.item);
            obj.emplace(*lua, lua_context_e::OBJ);
        }
        if (params.bonus != nullptr) {
            lua->push_context_ptr(lua_context_e::BONUS, params.bonus);
            bonus.emplace(*lua, lua_context_e::BONUS);
        }
        answer = lua->call_bool(fname.c_str(), std::string_view(par.c_str(), par.length()));
    }
    // A failed call is reported and does not stop anything; only an explicit true does.
    if (!answer.has_value()) {
        GAchtung("LUA function execution failed: %s", fname.c_str());
        return;
    }
    if (*answer) params.stop = 1;
}

// ---- CUSTOM_EVENT -------------------------------------------------------------------

void logic_action_custom_event_c::load(const storage_folder_c& folder) {
    core.idx = folder.get_int("idx", 0);
    core.td = folder.get_int("td", 0);
    core.lu.load(folder.find_item("lu"));
}

std::unique_ptr<storage_folder_c> logic_action_custom_event_c::save() const {
    auto folder = logic_action_c::save();
    folder->add(new servlib::storage_int_c("idx", core.idx));
    folder->add(new servlib::storage_int_c("td", core.td));
    core.lu.save(*folder, "lu");
    return folder;
}

void logic_action_custom_event_c::run(const custom_event_core_s& core, la_execute_params_s& params) {
    bool single = true;
    logic_unit_c* unit = core.lu.get_lu(&single, params);
    // Mode 2 lifts an earlier cancellation directly on the unit and posts no message; without a
    // unit it does nothing.
    if (core.td == 2) {
        if (unit != nullptr) unit->uncancel_custom_event(core.idx);
        return;
    }
    // The selector's single flag becomes the message's second argument, 1 for one unit and 0
    // otherwise. Without a resolved unit the target stays unset, but the message is still posted.
    auto* message = new msg_inpool_c(MSG_CUSTOM_EVENT, single ? 1u : 0u);
    if (unit != nullptr) message->set_target(unit);
    message->set_source(params.self);
    // Mode 1 sends the negated index: idx 5 becomes -5, carried in the unsigned parameter as
    // 0xFFFFFFFB. Subtracting unsigned keeps the lowest 32-bit value from overflowing. Other modes
    // send idx unchanged.
    const std::int32_t parameter = core.td == 1 ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(core.idx))
                                                : core.idx;
    message->parameter = static_cast<std::uint32_t>(parameter);
    ModuleLogicServer_c::instance()->post_message(message);
}

// Ties each kind to a factory that returns a fresh action with its default fields; load fills in
// the settings afterwards.
void register_var_script_actions() {
    logic_action_register_kind(logic_action_c::kind_modify_var,
                               [] { return std::unique_ptr<logic_action_c>(new logic_action_modify_variable_c); });
    logic_action_register_kind(logic_action_c::kind_expression,
                               [] { return std::unique_ptr<logic_action_c>(new logic_action_expression_c); });
    logic_action_register_kind(logic_action_c::kind_execute_script,
                               [] { return std::unique_ptr<logic_action_c>(new logic_action_execute_script_c); });
    logic_action_register_kind(logic_action_c::kind_custom_event,
                               [] { return std::unique_ptr<logic_action_c>(new logic_action_custom_event_c); });
}
