/*
 * Holds the replaceable port and seed source that the scenario engine reads through, with a
 * fallback for each when none is set: a headless port, and the millisecond clock.
 */
#include "game/scenario/scenario_port.h"

#include "game/scenario/expression.h"

#include "platform/win/clock.h"

namespace {

scenario_port_c* g_port = nullptr;
scenario_seed_source_t g_seed_source = nullptr;

}  // namespace

scenario_port_c& scenario_port() {
    static scenario_port_c headless;
    return g_port != nullptr ? *g_port : headless;
}

const servlib::expr_function_table_c& scenario_port_c::expr_functions() {
    // Built once, on the first call: operators first, then the built-ins; later calls share the
    // same table.
    static const servlib::expr_function_table_c table = [] {
        servlib::expr_function_table_c t;
        servlib::parser_add_operators(t);
        expr_register_builtins(t);
        return t;
    }();
    return table;
}

void set_scenario_port(scenario_port_c* port) { g_port = port; }

void set_scenario_seed_source(scenario_seed_source_t source) { g_seed_source = source; }

std::uint32_t scenario_seed() {
    return g_seed_source != nullptr ? g_seed_source() : static_cast<std::uint32_t>(platform::timeGetTime());
}
