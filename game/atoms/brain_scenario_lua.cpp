// The "Scenario" Lua function set: the scripts of a scenario talk back to
// the scenario brain of the atom on top of the Atom stack.
#include <cmath>
#include <cstring>

#include "engine/qvt/lua/lua_api.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_animated.h"
#include "game/atoms/brain_scenario.h"
#include "game/atoms/client.h"
#include "game/atoms/client_automoved.h"
#include "game/atoms/client_hero.h"
#include "game/core/achtung.h"
#include "game/core/game_camera_port.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/escape_handler.h"
#include "game/location/game_location.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/unit_traps.h"

namespace scenario_lua_impl {

constexpr float kTurnSpeed = -8.3f;  // a turn at 8.3 rad/s

// The atom of the Atom stack, after the guard (null: nothing to do).
atom_c* scenario_atom(lua_State* state) {
    lua_funcset_c* set = lua_funcset_c::of(state);
    // The guard has to pass before the top record is read.
    if (set == nullptr || !set->check_atom_set()) return nullptr;
    lua_atom_record_s* record = set->top_atom();
    return record != nullptr ? record->atom : nullptr;
}

// Accepts null, so the result of scenario_atom() can be passed straight in.
client_c* atom_client(atom_c* atom) { return atom != nullptr ? dynamic_cast<client_c*>(atom->client()) : nullptr; }

// The scenario brain of the atom (its client's head); a head of another
// kind is the script's error.
brain_client_scenario_c* scenario_brain(lua_State* state, atom_c* atom, const char* function) {
    client_c* client = atom_client(atom);
    auto* brain = client != nullptr ? dynamic_cast<brain_client_scenario_c*>(client->brains) : nullptr;
    if (brain == nullptr)
        luaL_error(state, "Scenario.%s: atom [%s] is not running a scenario", function,
                   atom != nullptr ? atom->name().c_str() : "");
    return brain;
}

// Null without a core, a session or a hero unit, so callers need just one test.
client_c* hero_client() {
    logic_unit_c* hero = g_core != nullptr && g_core->session != nullptr ? g_core->session->get_hero_lu() : nullptr;
    return hero != nullptr ? hero->client() : nullptr;
}

// Direction angle of (dx, dz): atan2(dx, dz) + pi, brought into [-pi, pi].
float direction_angle(float dx, float dz) {
    float a = std::atan2(dx, dz) + static_cast<float>(M_PI);
    if (a > static_cast<float>(M_PI)) a -= 2.0f * static_cast<float>(M_PI);
    return a;
}

// Stops a walking client and finishes its walking brains (stop: way-walk
// brains too).
void halt_client(client_c* client, bool way_walks_too, bool stop_turning) {
    auto* walker = dynamic_cast<client_automoved_c*>(client);
    if (walker == nullptr) return;
    walker->finish_segment(0, true);
    // The brains are only marked here, not unlinked, so the walk along next stays valid. The whole
    // chain is searched, as a walking brain can lie below the scenario brain at the head.
    for (brain_c* b = walker->brains; b != nullptr; b = b->next)
        if (b->type == BRAIN_FOLLOW_PATH || (way_walks_too && b->type == BRAIN_WAY_WALK)) b->flags |= BRAIN_FINISHED;
    if (stop_turning) walker->set_turn_speed(0.0f);
}

// The boat the atom's hero client rides, or null.
client_boat_c* ridden_boat(atom_c* atom) {
    auto* hero = dynamic_cast<client_hero_c*>(atom_client(atom));
    return hero != nullptr ? hero->get_boat() : nullptr;
}

int scenario_halt(lua_State* state, bool way_walks_too) {
    atom_c* atom = scenario_atom(state);
    if (atom == nullptr) return 0;
    // The optional first argument asks to stop turning as well; when it is absent the turn goes
    // on.
    const bool stop_turning = lua_gettop(state) >= 1 && lua_toboolean(state, 1) != 0;
    client_c* halted = atom_client(atom);
    // While the hero rides a boat, the boat's client is halted in place of the hero's.
    if (client_boat_c* boat = ridden_boat(atom)) halted = boat;
    halt_client(halted, way_walks_too, stop_turning);
    return 0;
}

int scenario_stop(lua_State* state) { return scenario_halt(state, true); }
int scenario_nomove(lua_State* state) { return scenario_halt(state, false); }

int scenario_breakable(lua_State* state) {
    atom_c* atom = scenario_atom(state);
    if (atom == nullptr) return 0;
    // Clears the flag on the scenario brain itself, which must be at the head; otherwise the
    // script gets an error.
    scenario_brain(state, atom, "breakable")->flags &= ~BRAIN_UNINTERRUPTIBLE;
    return 0;
}

int scenario_delay(lua_State* state) {
    atom_c* atom = scenario_atom(state);
    if (atom == nullptr) return 0;
    // Exactly two arguments are taken, seconds and callback name. The count is tested before the
    // brain is looked up, so a wrong count gives a notice and not a Lua error.
    if (lua_gettop(state) != 2) {
        DAchtung("Scenario.delay: incorrect number of params");
        return 0;
    }
    brain_client_scenario_c* brain = scenario_brain(state, atom, "delay");
    // lua_tonumber gives 0 for a value that is no number, which makes a countdown of zero.
    const double seconds = lua_tonumber(state, 1);
    const char* callback = lua_tostring(state, 2);
    // lua_tostring gives null for anything but a string or a number; the callback name is then
    // empty.
    brain->set_callback(brain_client_scenario_c::CB_DELAY, callback != nullptr ? callback : "");
    brain->set_countdown(brain_client_scenario_c::CB_DELAY, seconds);
    return 0;
}

// Stores the callback in the brain, then puts an escape handler for that brain into the current
// location.
int scenario_onescape(lua_State* state) {
    atom_c* atom = scenario_atom(state);
    if (atom == nullptr) return 0;
    if (lua_gettop(state) != 1) {
        DAchtung("Scenario.onescape: incorrect number of params");
        return 0;
    }
    brain_client_scenario_c* brain = scenario_brain(state, atom, "onescape");
    const char* callback = lua_tostring(state, 1);
    brain->set_callback(brain_client_scenario_c::CB_ESCAPE, callback != nullptr ? callback : "");
    game_location_c* location = g_core != nullptr && g_core->session != nullptr ? g_core->session->current_location()
                                                                               : nullptr;
    // The callback stays stored even when there is no location to take a handler.
    if (location == nullptr) return 0;
    // The scenario handler found in the location goes before the new one is added, so a second
    // call replaces the first and the old handler does not linger with its earlier brain.
    if (on_escape_c* old = location->find_escape_handler(ESCAPE_SCENARIO)) location->remove_escape_handler(old);
    location->add_escape_handler(make_scenario_escape_handler(brain), 0.0f);
    return 0;
}

// The callback name lives in the brain, and the brain itself is what gets registered with the UI
// as listener. Without a UI just the name is stored.
int scenario_onlocswitch(lua_State* state) {
    atom_c* atom = scenario_atom(state);
    if (atom == nullptr) return 0;
    if (lua_gettop(state) != 1) {
        DAchtung("Scenario.onlocswitch: incorrect number of params");
        return 0;
    }
    brain_client_scenario_c* brain = scenario_brain(state, atom, "onlocswitch");
    const char* callback = lua_tostring(state, 1);
    brain->set_callback(brain_client_scenario_c::CB_LOCATION_SWITCH, callback != nullptr ? callback : "");
    if (g_core != nullptr && g_core->ui != nullptr) g_core->ui->add_location_switch_listener(brain);
    return 0;
}

// Needs an atom on the stack but no scenario brain, so it does not raise the error of
// scenario_brain(). A call without arguments is ignored without a notice.
int scenario_formsolo(lua_State* state) {
    if (scenario_atom(state) == nullptr || lua_gettop(state) < 1) return 0;
    const char* form = lua_tostring(state, 1);
    if (g_core != nullptr && g_core->ui != nullptr) g_core->ui->close_forms_except(form != nullptr ? form : "");
    return 0;
}

// Returns true once the tracker call has been made and false when the track name is missing.
int scenario_playcamtrack(lua_State* state) {
    atom_c* atom = scenario_atom(state);
    if (atom == nullptr) return 0;
    if (lua_gettop(state) < 1) {
        lua_pushboolean(state, 0);
        return 1;
    }
    brain_client_scenario_c* brain = scenario_brain(state, atom, "playcamtrack");
    camera_track_s frame;
    // The tracker gets a copy of the atom's matrix as it is at this moment, in a local that lives
    // only until this function returns.
    std::memcpy(frame.M, atom->get_matrix(), sizeof frame.M);
    // Without a second argument the lifetime is 0.
    frame.lifetime = lua_gettop(state) >= 2 ? static_cast<float>(lua_tonumber(state, 2)) : 0.0f;
    const char* track = lua_tostring(state, 1);
    game_camera_port().start_tracker(track != nullptr ? track : "", &frame, 0);
    // The counter is raised first and its new value is stored: at 4 it becomes 5 and the brain
    // keeps 5 as the number of its track.
    brain->camera_track = static_cast<std::int32_t>(++camera_track_counter());
    atom->flags |= ATOM_NEVER_DIM;
    lua_pushboolean(state, 1);
    return 1;
}

// Turns the atom's client towards the hero. The hero's own atom is refused, since the difference
// of positions would be zero and give no direction.
int scenario_rotate_to_hero(lua_State* state) {
    atom_c* atom = scenario_atom(state);
    client_c* hero = hero_client();
    if (atom == nullptr || hero == nullptr || hero->atom == atom) return 0;
    auto* walker = dynamic_cast<client_automoved_c*>(atom_client(atom));
    if (walker == nullptr) return 0;
    // Target minus own position, on x and z only: with the hero 3 units along +x the pair is (3,
    // 0) and the angle -pi / 2.
    walker->turn_to(direction_angle(hero->position[0] - walker->position[0], hero->position[2] - walker->position[2]),
                    kTurnSpeed);
    return 0;
}

// Plays the animation (kept) on the atom, or on the boat the hero rides;
// the optional second argument is the callback run when it ends.
int scenario_animate(lua_State* state) {
    atom_c* atom = scenario_atom(state);
    if (atom == nullptr) return 0;
    if (lua_gettop(state) < 1) {
        DAchtung("Scenario.animate: incorrect number of params");
        lua_pushboolean(state, 0);
        return 1;
    }
    // An atom that cannot be animated returns false before the callback is touched, so an earlier
    // callback stays in place.
    if ((atom->flags & ATOM_ANIMATED) == 0) {
        lua_pushboolean(state, 0);
        return 1;
    }
    // The callback is stored before the animation starts, so it is already there however soon the
    // end comes. With one argument the former callback is kept.
    if (lua_gettop(state) >= 2) {
        const char* callback = lua_tostring(state, 2);
        scenario_brain(state, atom, "animate")
            ->set_callback(brain_client_scenario_c::CB_ANIMATION, callback != nullptr ? callback : "");
    }
    atom_c* player = atom;
    // The callback was set on the brain of the stack's atom, while the animation may play on the
    // boat's atom.
    if (client_boat_c* boat = ridden_boat(atom); boat != nullptr && boat->atom != nullptr) player = boat->atom;
    const char* name = lua_tostring(state, 1);
    const bool had = player->play_animation(name != nullptr ? name : "", true, false);
    // Only a boat's atom gets this mark; the scenario's own atom plays without it.
    if (player != atom) player->flags |= ATOM_SCENARIO_ANIMATION;
    lua_pushboolean(state, had ? 1 : 0);
    return 1;
}

// Ends the animated atom's current animation (its client's head hears of
// it when the atom is done with it).
int scenario_animend(lua_State* state) {
    atom_c* atom = scenario_atom(state);
    if (atom == nullptr || (atom->flags & ATOM_ANIMATED) == 0) return 0;
    if (auto* animated = dynamic_cast<atom_animated_c*>(atom)) animated->end_animation();
    return 0;
}

// The hero turns to the atom and plays "attack".
int scenario_heroattack(lua_State* state) {
    atom_c* atom = scenario_atom(state);
    client_c* hero = hero_client();
    if (atom == nullptr || hero == nullptr || hero->atom == atom) return 0;
    float at[4];
    atom->get_position(at);
    if (auto* walker = dynamic_cast<client_automoved_c*>(hero))
        walker->turn_to(direction_angle(at[0] - walker->position[0], at[2] - walker->position[2]), kTurnSpeed);
    // The attack plays even when the hero's client could not be turned.
    if (hero->atom != nullptr) hero->atom->play_animation("attack", false, false);
    return 0;
}

// A missing atom, client, unit or trap set makes this a no-op; atom_client() passes the null on.
int scenario_proceed_waiting_messages(lua_State* state) {
    client_c* client = atom_client(scenario_atom(state));
    logic_unit_c* unit = client != nullptr ? client->unit : nullptr;
    if (unit != nullptr && unit->traps() != nullptr) unit_traps_port().flush_delayed(*unit->traps());
    return 0;
}

// Takes "location.portal" and an optional callback. A portal placed in the current location is
// reached by moving the client at once; otherwise the arrival is queued and the session changes
// location.
int scenario_teleport(lua_State* state) {
    atom_c* atom = scenario_atom(state);
    if (atom == nullptr) return 0;
    if (lua_gettop(state) < 1) {
        DAchtung("Scenario.teleport: incorrect number of params");
        lua_pushboolean(state, 0);
        return 1;
    }
    brain_client_scenario_c* brain = scenario_brain(state, atom, "teleport");
    if (lua_gettop(state) >= 2) {
        const char* callback = lua_tostring(state, 2);
        brain->set_callback(brain_client_scenario_c::CB_TELEPORT, callback != nullptr ? callback : "");
    }
    const char* target = lua_tostring(state, 1);
    // The split is at the first dot: "harbor.gate" gives location "harbor" and portal "gate",
    // "a.b.c" gives "a" and "b.c". Without a dot the whole text is the location and the portal
    // name is empty.
    const char* dot = target != nullptr ? std::strchr(target, '.') : nullptr;
    const servlib::str_c location = dot != nullptr ? servlib::str_c(target, static_cast<std::uint32_t>(dot - target))
                                                   : servlib::str_c(target != nullptr ? target : "");
    const servlib::str_c portal_name(dot != nullptr ? dot + 1 : "");
    session_port_c* session = g_core != nullptr ? g_core->session.get() : nullptr;
    lu_storage_c* units = session != nullptr ? session->units() : nullptr;
    // The portal is looked up by its own name alone; the test below then compares the location the
    // portal unit is in, not the one written in the argument.
    logic_unit_c* portal = units != nullptr ? units->find_by_portal(portal_name.c_str()) : nullptr;
    const char* current = session != nullptr ? session->current_location_name() : nullptr;
    client_c* client = atom_client(atom);
    // A hero in a boat goes alone: the boat puts it off first.
    if (client_boat_c* boat = ridden_boat(atom)) boat->disembark();
    if (portal != nullptr && (portal->flags() & logic_unit_c::kPlaced) != 0 && current != nullptr &&
        std::strcmp(portal->location().c_str(), current) == 0) {
        // The client also takes over the angle of the portal's client, if the portal has one.
        if (auto* walker = dynamic_cast<client_automoved_c*>(client)) {
            walker->set_position(portal->position()[0], portal->position()[2]);
            if (client_c* portal_client = portal->client()) walker->set_angle(portal_client->angle, true);
        }
        // A countdown of zero makes the callback due without calling it from inside this function,
        // while the script is still running.
        brain->set_countdown(brain_client_scenario_c::CB_TELEPORT, 0.0);
    } else if (session != nullptr) {
        // The arrival is queued before the change of location is requested, so the session already
        // knows it when the change begins.
        session->queue_arrival_at_portal(atom, location.c_str(), portal_name.c_str());
        session->goto_location(location.c_str(), nullptr);
    }
    lua_pushboolean(state, 1);
    return 1;
}

// The left column holds the names that scripts call. The null pair ends the list and has to stay
// last.
const luaL_Reg kScenarioBodies[] = {
    {"stop", &scenario_stop},
    {"nomove", &scenario_nomove},
    {"animate", &scenario_animate},
    {"animend", &scenario_animend},
    {"delay", &scenario_delay},
    {"playcamtrack", &scenario_playcamtrack},
    {"onescape", &scenario_onescape},
    {"onlocswitch", &scenario_onlocswitch},
    {"formsolo", &scenario_formsolo},
    {"teleport", &scenario_teleport},
    {"breakable", &scenario_breakable},
    {"rotate_to_hero", &scenario_rotate_to_hero},
    {"heroattack", &scenario_heroattack},
    {"proceed_waiting_messages", &scenario_proceed_waiting_messages},
    {nullptr, nullptr},
};

}  // namespace scenario_lua_impl

// The table is static, so the pointer handed over stays valid for the whole run.
void install_scenario_lua_set() { lua_funcset_c::add_set_bodies(lua_set_e::SCENARIO, scenario_lua_impl::kScenarioBodies); }
