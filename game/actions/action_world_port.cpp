/*
 * Keeps an unowned pointer to the installed world port, with one shared default object behind it,
 * and finds a unit's client only while its bound flag is set.
 */
#include "game/actions/action_world_port.h"

#include "game/logic/logic_unit.h"

namespace {
action_world_port_c* g_action_world = nullptr;
}  // namespace

action_world_port_c& action_world_port() {
    static action_world_port_c headless;
    return g_action_world != nullptr ? *g_action_world : headless;
}

void set_action_world_port(action_world_port_c* port) { g_action_world = port; }

const client_c* action_unit_client(const logic_unit_c* unit) {
    if (unit == nullptr || (unit->flags() & logic_unit_c::kBound) == 0) return nullptr;
    return unit->client();
}
