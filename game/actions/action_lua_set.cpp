/*
 * Implements the Lua functions through which action scripts ask about the message being handled,
 * test the surroundings of the unit that handles it, and start events, scenarios and timers. Each
 * body first takes the execute record on top of the MESSAGE context stack and returns no values
 * when there is none, so a script sees nil rather than an error. Questions about poses, paths and
 * collisions go from that record's self or sender to the world port, and the answer is pushed on
 * the Lua stack. Running scenarios and starting timers go through two function pointers that the
 * setters at the end fill in. The name table near the end binds the bodies to their script names
 * when the set is installed.
 */
#include "game/actions/action_lua_set.h"

#include "game/actions/action_world_port.h"
#include "game/actions/var_script_actions.h"
#include "game/scenario/logic_action.h"
#include "game/scenario/scenario_port.h"

#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/msg_inpool.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_stack.h"

#include <cctype>
#include <cmath>
#include <vector>

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 6.2831854820251465f;  // 2 pi as the float the cone test steps by

// Both hooks are null until their setters run, so the callers test them on each call and report
// through GAchtung instead of calling null.
action_run_scenario_fn g_run_scenario = nullptr;
action_timer_fn g_timer = nullptr;

// The record on top of the Message stack, or null (no guard: nothing shown).
la_execute_params_s* action_set_record(lua_State* state) {
    lua_funcset_c* set = lua_funcset_c::of(state);
    // The cast is unchecked: whatever is pushed for the MESSAGE context has to be a
    // la_execute_params_s.
    return set != nullptr ? static_cast<la_execute_params_s*>(set->top_ptr(lua_context_e::MESSAGE)) : nullptr;
}

std::int32_t action_set_int_arg(const LuaStack_c& stack, int index) { return LuaRoundToInt(stack.GetNumber(index)); }

// Compares without regard to case. The unsigned char casts matter because tolower is undefined for
// negative char values other than EOF.
bool action_set_names_equal(const char* a, const char* b) {
    for (; *a != 0 && *b != 0; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    // The loop stops at the first terminator, so the names are equal only if both end here: "abc"
    // against "abcd" compares 0 with 'd' and fails.
    return *a == *b;
}

// The pose of a unit's client; false when the unit has none (or the world
// cannot place it).
bool action_set_client_pose(const logic_unit_c* unit, float (&position)[3], float* yaw, const client_c** client) {
    const client_c* c = action_unit_client(unit);
    if (c == nullptr || !action_world_port().client_pose(*c, position, yaw)) return false;
    // Written on success only, so a caller's pointer keeps its old value on failure; callers that
    // need just the pose pass null.
    if (client != nullptr) *client = c;
    return true;
}

bool action_set_hero_pose(float (&position)[3], const client_c** client) {
    const client_c* hero = action_world_port().hero_client();
    if (hero == nullptr) return false;
    // client_pose also reports a yaw, which callers of this helper have no use for.
    float yaw = 0.0f;
    if (!action_world_port().client_pose(*hero, position, &yaw)) return false;
    if (client != nullptr) *client = hero;
    return true;
}

// Without an argument, gives the current message's name; with one, tells whether the name matches,
// ignoring case. A record without a message gives nothing in the first form but false in the
// second, so a script can use the test directly as a condition.
int action_msg(lua_State* state) {
    la_execute_params_s* record = action_set_record(state);
    if (record == nullptr) return 0;
    LuaStack_c stack(state);
    if (stack.GetTop() < 1) {
        if (record->message == nullptr) return 0;
        stack.PushString(msg_name(record->message->id));
        return 1;
    }
    if (record->message == nullptr) {
        stack.PushBoolean(false);
        return 1;
    }
    const char* wanted = stack.GetString(1);
    stack.PushBoolean(wanted != nullptr && action_set_names_equal(msg_name(record->message->id), wanted));
    return 1;
}

int action_msg_custom_event(lua_State* state) {
    la_execute_params_s* record = action_set_record(state);
    if (record == nullptr || record->message == nullptr || record->message->id != MSG_CUSTOM_EVENT) return 0;
    LuaStack_c stack(state);
    // The unsigned parameter is handed over as signed, so 0xFFFFFFFF reaches the script as -1.
    stack.PushInteger(static_cast<std::int32_t>(record->message->parameter));
    return 1;
}

int action_msg_interaction_layer(lua_State* state) {
    la_execute_params_s* record = action_set_record(state);
    if (record == nullptr || record->message == nullptr) return 0;
    const std::uint32_t id = record->message->id;
    // The range test relies on the interaction messages having consecutive ids from ACTIVE_ON to
    // PASSIVE_OFF; a new id placed between them would be accepted here too.
    if (id < MSG_INTERACTION_ACTIVE_ON || id > MSG_INTERACTION_PASSIVE_OFF) return 0;
    LuaStack_c stack(state);
    const std::uint32_t mask = record->message->parameter;
    if (stack.GetTop() < 1) {
        stack.PushUnsigned(mask);
        return 1;
    }
    // Masking with 31 keeps the shift below the width of the mask, since a larger shift is
    // undefined; layer 33 therefore tests bit 1. With mask 6, layers 1 and 2 answer true and layer
    // 0 false.
    const auto bit = static_cast<std::uint32_t>(action_set_int_arg(stack, 1)) & 31u;
    stack.PushBoolean(((mask >> bit) & 1u) != 0);
    return 1;
}

// The view-cone test of self's client towards the other unit; false when
// self has no client or the other unit is missing.
int action_is_visible(lua_State* state, bool hero) {
    la_execute_params_s* record = action_set_record(state);
    if (record == nullptr) return 0;
    LuaStack_c stack(state);
    float half = kPi * 0.5f;
    // The argument is the full opening of the cone in degrees, turned into half of it in radians:
    // 90 becomes about 0.785. Without an argument the half angle is a quarter turn, a cone of 180
    // degrees.
    if (stack.GetTop() >= 1) half = static_cast<float>(stack.GetNumber(1) * 0.017453292519943295 * 0.5);
    const logic_unit_c* self = record->self;
    const logic_unit_c* other = hero ? scenario_port().hero_unit() : record->sender;
    float client_position[3] = {};
    float f = 0.0f;
    if (self == nullptr || other == nullptr || !action_set_client_pose(self, client_position, &f, nullptr)) {
        stack.PushBoolean(false);
        return 1;
    }
    // The direction runs from self to the other unit on the x/z plane, so height plays no part. It
    // is built from the logic units' positions, while the facing comes from the client.
    float a = action_direction_angle(other->position()[0] - self->position()[0],
                                     other->position()[2] - self->position()[2]);
    while (f < 0.0f) f += kTwoPi;
    while (a < 0.0f) a += kTwoPi;
    // The plain difference can go the long way round the circle, so it is brought back to the
    // short way. With f = 0.1 and a = 6.2 it is 6.1, which becomes about -0.18; with the two
    // swapped, -6.1 becomes about 0.18. For f below pi the difference cannot fall under -pi, so
    // each branch checks one side.
    float d = a - f;
    if (f < kPi) {
        if (d > kPi) d -= kTwoPi;
    } else if (d < -kPi) {
        d += kTwoPi;
    }
    stack.PushBoolean(half >= std::fabs(d));
    return 1;
}
int action_tool_is_visible_src(lua_State* state) { return action_is_visible(state, false); }
int action_tool_is_visible_hero(lua_State* state) { return action_is_visible(state, true); }

// Straight distance on the x/z plane. The two failures differ: no hero pose gives 0, which a
// script cannot tell from standing on the spot, while no pose for self gives no value.
int action_tool_hero_dist(lua_State* state) {
    la_execute_params_s* record = action_set_record(state);
    if (record == nullptr) return 0;
    LuaStack_c stack(state);
    float hero[3] = {};
    if (!action_set_hero_pose(hero, nullptr)) {
        stack.PushNumber(0.0f);
        return 1;
    }
    float self[3] = {};
    float yaw = 0.0f;
    if (!action_set_client_pose(record->self, self, &yaw, nullptr)) return 0;
    const float dx = hero[0] - self[0];
    const float dz = hero[2] - self[2];
    stack.PushNumber(std::sqrt(dx * dx + dz * dz));
    return 1;
}

// Length of the path found to the hero, not the straight distance. Unlike tool_hero_dist, a hero
// without a pose gives no value here, not 0.
int action_tool_hero_dist_path(lua_State* state) {
    la_execute_params_s* record = action_set_record(state);
    if (record == nullptr) return 0;
    float hero[3] = {};
    float self[3] = {};
    float yaw = 0.0f;
    const client_c* client = nullptr;
    if (!action_set_hero_pose(hero, nullptr) || !action_set_client_pose(record->self, self, &yaw, &client)) return 0;
    std::vector<float> points;
    if (!action_world_port().find_path_to_hero(*client, points)) return 0;
    float length = 0.0f;
    // The points are a flat list of coordinate pairs, so each step adds the segment from the
    // previous pair. For 0,0, 3,4, 3,10 the sum is 5 + 6 = 11; a single point gives 0.
    for (std::size_t i = 2; i + 1 < points.size(); i += 2) {
        const float dx = points[i] - points[i - 2];
        const float dz = points[i + 1] - points[i - 1];
        length += std::sqrt(dx * dx + dz * dz);
    }
    LuaStack_c(state).PushNumber(length);
    return 1;
}

int action_tool_hero_in_chase(lua_State* state) {
    la_execute_params_s* record = action_set_record(state);
    if (record == nullptr) return 0;
    LuaStack_c stack(state);
    float hero[3] = {};
    if (!action_set_hero_pose(hero, nullptr)) {
        stack.PushBoolean(false);
        return 1;
    }
    const client_c* client = action_unit_client(record->self);
    std::int32_t node = 0;
    if (client == nullptr || !action_world_port().chase_node(*client, hero[0], hero[2], &node)) {
        // When the node cannot be asked for, the answer is true, the opposite of the answer given
        // without a hero.
        stack.PushBoolean(true);
        return 1;
    }
    // Of the negative nodes -3 alone counts as in chase: 0 and -3 give true, -1 gives false.
    stack.PushBoolean(node >= 0 || node == -3);
    return 1;
}

int action_tool_hero_in_shape(lua_State* state) {
    la_execute_params_s* record = action_set_record(state);
    if (record == nullptr) return 0;
    LuaStack_c stack(state);
    action_world_port_c& world = action_world_port();
    float hero[3] = {};
    const client_c* hero_client = nullptr;
    const client_c* client = action_unit_client(record->self);
    // The order matters: hero_client is set only once action_set_hero_pose has succeeded, and the
    // short circuit keeps the flag test from dereferencing null before that.
    if (stack.GetTop() < 1 || !action_set_hero_pose(hero, &hero_client) ||
        (world.client_flags(*hero_client) & action_world_port_c::kClientFrozen) != 0 || client == nullptr) {
        stack.PushBoolean(false);
        return 1;
    }
    // The collision test is told "boat" when the hero's client carries the hidden flag.
    const bool boat = (world.client_flags(*hero_client) & action_world_port_c::kClientHidden) != 0;
    stack.PushBoolean(world.test_collision(*client, boat, action_set_int_arg(stack, 1), hero[0], hero[2]));
    return 1;
}

int action_tool_layer_radius(lua_State* state) {
    la_execute_params_s* record = action_set_record(state);
    if (record == nullptr) return 0;
    LuaStack_c stack(state);
    // Layer 0 is used when the script names none.
    const std::int32_t layer = stack.GetTop() >= 1 ? action_set_int_arg(stack, 1) : 0;
    const client_c* client = action_unit_client(record->self);
    if (client == nullptr) return 0;
    stack.PushNumber(action_world_port().logic_shape_radius(*client, layer));
    return 1;
}

// Reads a value from the definition of self's client instead of measuring anything; a break at any
// step of the chain gives no value.
int action_tool_fardist(lua_State* state) {
    la_execute_params_s* record = action_set_record(state);
    if (record == nullptr) return 0;
    const client_c* client = action_unit_client(record->self);
    if (client == nullptr) return 0;
    const servlib::storage_folder_c* definition = action_world_port().atom_definition(*client);
    if (definition == nullptr) return 0;
    // A definition without "main" is the storage tree's own fatal stop.
    const servlib::storage_folder_c* main = definition->get_folder("main");
    if (main == nullptr) return 0;
    LuaStack_c(state).PushNumber(main->get_float("fardist", 2.0f));
    return 1;
}

int action_act_custom_event(lua_State* state) {
    la_execute_params_s* record = action_set_record(state);
    if (record == nullptr) return 0;
    LuaStack_c stack(state);
    if (stack.GetTop() < 2) return 0;
    custom_event_core_s core;
    core.td = action_set_int_arg(stack, 1);
    core.idx = action_set_int_arg(stack, 2);
    // Without a usable third argument, core.lu keeps the value it was constructed with.
    if (stack.GetTop() >= 3)
        if (const char* lu = stack.GetString(3)) core.lu.text = lu;
    logic_action_custom_event_c::run(core, *record);
    return 0;
}

// Once there is a record this pushes a boolean, false also when called without arguments. Scripts
// pass st first and the scenario second, whereas the hook takes the scenario first; an absent name
// becomes an empty string.
int action_act_run_scenario(lua_State* state) {
    la_execute_params_s* record = action_set_record(state);
    if (record == nullptr) return 0;
    LuaStack_c stack(state);
    bool result = false;
    if (stack.GetTop() >= 1) {
        const std::int32_t st = action_set_int_arg(stack, 1);
        const char* scnr = stack.GetTop() >= 2 ? stack.GetString(2) : nullptr;
        if (g_run_scenario != nullptr)
            result = g_run_scenario(scnr != nullptr ? scnr : "", st, *record);
        else
            GAchtung("%s", "[Action.act_run_scenario] scenarios are not available");
    }
    stack.PushBoolean(result);
    return 1;
}

// Needs td and idx and does nothing with fewer arguments; the unit text defaults to "$self" and
// per to 1.0.
int action_act_timer(lua_State* state) {
    la_execute_params_s* record = action_set_record(state);
    if (record == nullptr) return 0;
    LuaStack_c stack(state);
    if (stack.GetTop() < 2) return 0;
    const std::int32_t td = action_set_int_arg(stack, 1);
    const std::int32_t idx = action_set_int_arg(stack, 2);
    const char* lu = "$self";
    if (stack.GetTop() >= 3)
        if (const char* text = stack.GetString(3)) lu = text;
    const float per = stack.GetTop() >= 4 ? stack.GetNumber(4) : 1.0f;
    if (g_timer != nullptr)
        g_timer(td, idx, lu, per, *record);
    else
        GAchtung("%s", "[Action.act_timer] logic timers are not available");
    return 0;
}

// The first column is the name scripts call. The null pair marks the end of the list, so new
// entries go above it.
const luaL_Reg kActionBodies[] = {
    {"msg", &action_msg},
    {"msg_interaction_layer", &action_msg_interaction_layer},
    {"msg_custom_event", &action_msg_custom_event},
    {"tool_is_visible_src", &action_tool_is_visible_src},
    {"tool_is_visible_hero", &action_tool_is_visible_hero},
    {"tool_hero_dist", &action_tool_hero_dist},
    {"tool_hero_dist_path", &action_tool_hero_dist_path},
    {"tool_hero_in_chase", &action_tool_hero_in_chase},
    {"tool_hero_in_shape", &action_tool_hero_in_shape},
    {"tool_layer_radius", &action_tool_layer_radius},
    {"tool_fardist", &action_tool_fardist},
    {"act_custom_event", &action_act_custom_event},
    {"act_run_scenario", &action_act_run_scenario},
    {"act_timer", &action_act_timer},
    {nullptr, nullptr},
};

}  // namespace

// Gives the angle in -pi to pi, turned half a circle from plain atan2 so that 0 points along -z:
// (0, -1) gives pi + pi, wrapped to about 0, (0, 1) gives pi, and (1, 0) gives 3/2 pi, wrapped to
// -pi/2.
float action_direction_angle(float dx, float dz) {
    float a = std::atan2(dx, dz) + kPi;
    while (a > kPi) a -= kTwoPi;
    while (a < -kPi) a += kTwoPi;
    return a;
}

// The hooks below are read when a script calls, not here, so they can be set before or after the
// set is installed.
void install_action_lua_set() { lua_funcset_c::install_set(lua_set_e::ACTION, kActionBodies); }

// Replaces the previous hook; passing null puts act_run_scenario back to reporting that scenarios
// are not available.
void set_action_run_scenario(action_run_scenario_fn run) { g_run_scenario = run; }
void set_action_timer(action_timer_fn run) { g_timer = run; }
