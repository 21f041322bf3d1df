/*
 * Wires the logic actions into the scenario system at start-up: the context hooks, the action and
 * condition kinds, the Lua sets and the world port. The hooks bracket a scenario call: the push
 * puts a fresh execution record on the Message stack and hands it back as an opaque pointer, and
 * the pop takes that same pointer to release it.
 */
#include "game/actions/actions_install.h"
#include "game/actions/world_action_port.h"

#include "game/actions/action_lua_set.h"
#include "game/atoms/brain_scenario.h"
#include "game/logic/lua_funcset.h"
#include "game/scenario/logic_action.h"
#include "game/actions/actor_platform_actions.h"
#include "game/actions/army_actions.h"
#include "game/actions/embryo_actions.h"
#include "game/actions/item_actions.h"
#include "game/actions/send_for_hero_action.h"
#include "game/actions/run_scenario_action.h"
#include "game/actions/box_form_actions.h"
#include "game/actions/spawn_actions.h"
#include "game/actions/spirit_action.h"
#include "game/actions/switch_location_action.h"
#include "game/actions/teleport_timer_actions.h"
#include "game/actions/condition_world_kinds.h"
#include "game/actions/dialog_actions.h"
#include "game/actions/var_script_actions.h"

namespace actions_install_impl {

// The Action context of a scenario call: an execution record of the
// starting action's message and units on the Message stack.
void* push_scenario_action(lua_funcset_c& lua, const brain_scenario_params_s& params) {
    // The record belongs to the scenario call from here to the matching pop; fields not set below
    // keep what value-initialisation gives them.
    auto* record = new la_execute_params_s();
    record->message = params.message;
    record->self = params.self;
    record->sender = params.sender;
    record->target = params.target;
    lua.push_context_ptr(lua_context_e::MESSAGE, record);
    return record;
}

// The context leaves the stack before the record is freed, so the stack never points at deleted
// memory. Nested calls must pop in the reverse order of their pushes, because pop_context is not
// told which record to take.
void pop_scenario_action(lua_funcset_c& lua, void* record) {
    lua.pop_context(lua_context_e::MESSAGE);
    delete static_cast<la_execute_params_s*>(record);
}

}  // namespace actions_install_impl

void actions_install() {
    brain_action_context_hooks_s hooks;
    hooks.push = &actions_install_impl::push_scenario_action;
    hooks.pop = &actions_install_impl::pop_scenario_action;
    set_brain_action_context_hooks(hooks);
    install_scenario_lua_set();
    register_var_script_actions();
    register_army_actions();
    register_item_actions();
    register_embryo_actions();
    register_box_form_actions();
    register_actor_platform_actions();
    register_spawn_actions();
    register_spirit_action();
    register_switch_location_action();
    register_teleport_timer_actions();
    register_dialog_actions();
    register_send_for_hero_action();
    register_run_scenario_action();
    register_condition_world_kinds();
    install_action_lua_set();
    set_action_world_port(&world_action_port());
}
