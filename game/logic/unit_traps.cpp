#include "game/logic/unit_traps.h"

namespace {
unit_traps_port_c* g_port = nullptr;
}  // namespace

unit_traps_port_c& unit_traps_port() {
    static unit_traps_port_c none;
    return g_port != nullptr ? *g_port : none;
}

void set_unit_traps_port(unit_traps_port_c* port) { g_port = port; }
