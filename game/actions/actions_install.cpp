#include "game/actions/actions_install.h"

#include "game/actions/action_lua_set.h"
#include "game/actions/actor_platform_actions.h"
#include "game/actions/army_actions.h"
#include "game/actions/send_for_hero_action.h"
#include "game/actions/box_form_actions.h"
#include "game/actions/spawn_actions.h"
#include "game/actions/spirit_action.h"
#include "game/actions/switch_location_action.h"
#include "game/actions/teleport_timer_actions.h"
#include "game/actions/condition_world_kinds.h"
#include "game/actions/dialog_actions.h"
#include "game/actions/var_script_actions.h"

void actions_install() {
    register_var_script_actions();
    register_army_actions();
    register_box_form_actions();
    register_actor_platform_actions();
    register_spawn_actions();
    register_spirit_action();
    register_switch_location_action();
    register_teleport_timer_actions();
    register_dialog_actions();
    register_send_for_hero_action();
    register_condition_world_kinds();
    install_action_lua_set();
}
