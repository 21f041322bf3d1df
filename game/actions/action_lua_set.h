// The "Action" Lua function set: what a script run by a logic action (or by
// a scenario brain) asks of the execution record on top of the Message
// stack: the message's name, custom event and interaction layers; view
// cones and distances between the acting unit, the sender and the hero;
// and the cores of CUSTOM_EVENT, RUN_SCENARIO and TIMER run from a script.
//
// The set has no guard of its own: with the Message stack empty every
// function returns nothing and reads nothing.
#pragma once

#include <cstdint>

struct la_execute_params_s;

// Installs the set's bodies into the game's Lua state (from its next init).
void install_action_lua_set();

// atan2(dx, dz) + pi, brought into [-pi, pi]: the direction angle of a
// vector on the ground plane.
float action_direction_angle(float dx, float dz);

// The RUN_SCENARIO core and the TIMER execution, run by act_run_scenario
// and act_timer; installed by the code that builds those actions. Without
// them act_run_scenario answers false and act_timer does nothing (each
// reported once).
using action_run_scenario_fn = bool (*)(const char* scnr, std::int32_t st, la_execute_params_s& params);
using action_timer_fn = void (*)(std::int32_t td, std::int32_t idx, const char* lu, float per,
                                 la_execute_params_s& params);
void set_action_run_scenario(action_run_scenario_fn run);
void set_action_timer(action_timer_fn run);
