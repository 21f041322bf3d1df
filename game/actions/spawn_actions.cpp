#include "game/actions/spawn_actions.h"

#include "game/actions/action_ui.h"
#include "game/actions/action_world_port.h"

#include "game/logic/logic_server.h"
#include "game/logic/msg_inpool.h"

using servlib::storage_folder_c;

// ---- SELFDESTRUCT ---------------------------------------------------------------------------

void logic_action_selfdestruct_c::load(const storage_folder_c& folder) { sdo = folder.get_int("sdo", 0); }

std::unique_ptr<storage_folder_c> logic_action_selfdestruct_c::save() const {
    auto folder = logic_action_c::save();
    folder->add(new servlib::storage_int_c("sdo", sdo));
    return folder;
}

void logic_action_selfdestruct_c::execute(la_execute_params_s& params) {
    if (action_game_ui() == nullptr) return;
    if (sdo == kRemoveMessage) {
        // The unit removes itself when the message is delivered.
        auto* message = new msg_inpool_c(MSG_REMOVING, MSG_TO_TARGET);
        logic_unit_c* unit = params.target != nullptr ? params.target : params.self;
        if (unit != nullptr) message->set_target(unit);
        ModuleLogicServer_c::instance()->post_message(message);
        return;
    }
    if (sdo < 1 || sdo > 3) return;
    const client_c* client = action_unit_client(params.self);
    if (client == nullptr) return;
    action_world_port_c& world = action_world_port();
    const std::int32_t kind = world.client_atom_kind(*client);
    if (kind != kAtomArmy && kind != kAtomNpc) return;
    world.start_dying(*client, sdo + 1);
}

void register_spawn_actions() {
    logic_action_register_kind(logic_action_c::kind_selfdestruct,
                               [] { return std::unique_ptr<logic_action_c>(new logic_action_selfdestruct_c); });
}
