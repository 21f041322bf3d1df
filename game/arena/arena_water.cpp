// The arena's water-level change (started by battle scripts) and the
// engine port it runs through.
#include "game/arena/arena_engine_port.h"
#include "game/arena/arena_location.h"

#include <algorithm>
#include <cmath>

namespace {

arena_engine_port_c* g_arena_engine_port = nullptr;

arena_engine_port_c& arena_default_engine_port() {
    static arena_engine_port_c port;
    return port;
}

}  // namespace

arena_engine_port_c& arena_engine_port() {
    return g_arena_engine_port != nullptr ? *g_arena_engine_port : arena_default_engine_port();
}

void set_arena_engine_port(arena_engine_port_c* port) { g_arena_engine_port = port; }

void game_location_arena_c::start_water_change(float height, float duration) {
    // A change of no duration would divide by it: the level stays.
    if (!(duration > 0.0f)) return;
    water_from = arena_engine_port().water_level();
    water_to = height;
    water_duration = duration;
    water_left = duration;
}

void game_location_arena_c::step_water(float dt) {
    if (!(water_left > 0.0f) || !(water_duration > 0.0f)) return;
    water_left = std::max(0.0f, water_left - std::max(0.0f, dt));
    const float pi = 3.14159265358979f;
    const float eased = (1.0f - std::cos(pi * (1.0f - water_left / water_duration))) * 0.5f;
    arena_engine_port().set_water_level(water_from + (water_to - water_from) * eased);
}
