/*
 * Runs the local server's commands on atoms, clients and locations, and turns walking orders into
 * brains on a client. A command carries its arguments as fields, and execute() checks the pointers
 * it needs, then acts and, in many commands, leaves a code in result. Walking orders first resolve
 * the client to a walker, then reuse the brain at the head of its chain or push a new one, and
 * steer it by messages. Since a client may refuse a pushed brain, the chain is checked before the
 * message that starts it. Bookkeeping of clients and locations goes to the session data, which may
 * be absent.
 */
#include "game/atoms/server_command.h"
#include "game/location/location_data.h"

#include <cmath>
#include <cstring>

#include "game/atoms/arena_port.h"
#include "game/atoms/atom.h"
#include "game/atoms/brain_path.h"
#include "game/atoms/brain_way_walk.h"
#include "game/atoms/client_hero.h"
#include "game/core/module_core.h"
#include "game/location/game_location.h"
#include "game/location/passfield.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"

namespace server_command_impl {

constexpr float kHalfPi = 1.57079632679489661923f;
constexpr std::uint32_t kCmdUnitInDialog = 64;
// The hero's client and the boat it rides: disabled, or kept disabled
// while its collisions are off.
constexpr std::uint32_t kEnableMask = CLIENT_DISABLED | CLIENT_KEPT_DISABLED;

// Null when there is no server or it has no session, so the callers test the result before using
// it.
server_session_data_c* session_data() {
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    return server != nullptr ? server->session_data() : nullptr;
}

// The name the session data keeps the location's record under: a map's own
// name, an arena's data name (its battle's record) once it is bound.
const char* location_name(const game_location_c* location) {
    if (location == nullptr) return "";
    if (location->location_data != nullptr) return location->location_data->name().c_str();
    return location->get_name().c_str();
}

// A null brain is skipped, so callers can pass the head of an empty chain without testing it.
void send(brain_c* brain, std::uint32_t code) {
    if (brain == nullptr) return;
    brain_msg_s msg{};
    msg.code = code;
    brain->command(msg);
}

// Compares addresses and never reads through brain, so it may be asked about a brain the client
// has already deleted.
bool in_chain(const client_c* client, const brain_c* brain) {
    for (const brain_c* b = client->brains; b != nullptr; b = b->next)
        if (b == brain) return true;
    return false;
}

// Pushes the brain; false (and the brain gone) when the client refused it.
bool push_brain(client_c* client, brain_c* brain) {
    // set_brain gives no answer that is used here; a refusal shows only as the brain missing from
    // the chain afterwards.
    client->set_brain(brain, true);
    return in_chain(client, brain);
}

client_hero_c* hero_of(client_c* client) { return dynamic_cast<client_hero_c*>(client); }

// The hero's walking collisions follow its ground shape: active with one,
// else out of the field and inactive.
void restore_hero_collision(atom_c* atom) {
    if (atom == nullptr) return;
    if (atom->ground() != nullptr) {
        atom->flags |= COLSHAPE_ACTIVE;
    } else {
        atom->unregister();
        atom->flags &= ~COLSHAPE_ACTIVE;
    }
}

}  // namespace server_command_impl

using namespace server_command_impl;

// ---- location prepare ----------------------------------------------------------------------------

void cmd_server_location_prepare_c::execute() {
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    // A server flagged kNotLocal prepares nothing here. With no server at all the command goes on:
    // an arena is still prepared, only without a record.
    if (server != nullptr && (server->flags() & ModuleLogicServer_c::kNotLocal) != 0) return;
    if (location == nullptr) return;
    server_session_data_c* data = session_data();
    if ((location->flags & LOCATION_ARENA) != 0) {
        arena_port().prepare_arena(location);
        if (data != nullptr) data->prepare_arena_record(location, argument);
    } else if (data != nullptr) {
        data->prepare_map_record(location);
    }
}

// ---- atoms -----------------------------------------------------------------------------------------

cmd_server_addatom_c::cmd_server_addatom_c(const float position_in[4], game_location_c* location_in, float angle_in,
                                           const char* class_name_in, atom_c** out_in)
    : cmd_server_c(CMD_SERVER_ADD_ATOM),
      location(location_in),
      angle(angle_in),
      class_name(class_name_in != nullptr ? class_name_in : ""),
      out(out_in) {
    std::memcpy(position, position_in, sizeof position);
}

void cmd_server_addatom_c::execute() {
    // Set before the checks, so the code says that an add was attempted, not that it worked.
    // Success shows only in *out, which is left untouched on failure; a caller that reads it must
    // set it to null beforehand.
    result = CMD_RESULT_ATOM_TRIED;
    if (class_name.empty() || location == nullptr || g_core == nullptr) return;
    servlib::storage_folder_c* data = g_core->find_atom_data(class_name.c_str());
    if (data == nullptr) return;
    atom_c* atom = atom_c::create(location, location->new_uid(), class_name, data, nullptr, nullptr, nullptr);
    if (atom == nullptr) return;
    // The class data may give a spawn scale; 1 leaves the size alone. The same scale and angle go
    // into the matrix and into apply_transform, so the atom and its inserted transform agree.
    const float scale = atom->get_main_float("spawnscale", 1.0f);
    float m[16];
    atom_c::compose_transform(m, position, scale, angle, 0.0f, 0.0f);
    atom->apply_transform(m, scale, angle, 0.0f, 0.0f);
    if (!location->insert_atom(atom, m)) return;
    if (out != nullptr) *out = atom;
    // In an arena the new atom ends up unregistered and inactive, whatever its class data set up.
    if ((location->flags & LOCATION_ARENA) != 0) {
        if ((atom->flags & COLSHAPE_REGISTERED) != 0) atom->set_registered(false);
        atom->flags &= ~COLSHAPE_ACTIVE;
    }
}

void cmd_server_delatom_c::execute() {
    if (location != nullptr && atom != nullptr) location->remove_atom(atom, true);
    result = 0;
}

// ---- clients ---------------------------------------------------------------------------------------

cmd_server_addclient_c::~cmd_server_addclient_c() { delete brain; }

void cmd_server_addclient_c::execute() {
    if (server_session_data_c* data = session_data()) data->add_client(location_name(location), client);
    // Ownership passes to the client here. The field is cleared first, so the destructor deletes
    // nothing and a second run installs nothing. With a null client the brain stays in the field
    // and dies with the command.
    if (brain != nullptr && client != nullptr) {
        brain_c* installed = brain;
        brain = nullptr;
        client->set_brain(installed, false);
    }
    result = CMD_RESULT_CLIENT_ADDED;
}

void cmd_server_delclient_c::execute() {
    if (server_session_data_c* data = session_data()) data->remove_client(location_name(location), client);
    result = CMD_RESULT_CLIENT_DELETED;
}

// ---- logic event -----------------------------------------------------------------------------------

void cmd_server_logic_event_c::execute() {
    // Without a location the event goes to the session. With one, only an arena reacts, through
    // its turn; an event for an ordinary map is dropped.
    if (location == nullptr) {
        if (server_session_data_c* data = session_data()) data->logic_event(code);
        return;
    }
    location_data_c* data = location->get_location_data();
    if ((location->flags & LOCATION_ARENA) != 0) arena_port().drive_turn(data, code);
}

// ---- walking ---------------------------------------------------------------------------------------

bool walk_client_to(client_c* client, float px, float pz, float limit, bool run) {
    client_automoved_c* walker = brain_walker(client);
    if (walker == nullptr) return false;
    passfield_c* field = walker->atom != nullptr ? walker->atom->field() : nullptr;
    if (field == nullptr) return false;
    // The request lives in the walker, so a search overwrites the previous one even when it finds
    // no path.
    passfield_path_s& request = walker->path_request;
    request.mover = walker->atom;
    request.ignored = nullptr;
    // Paths are searched on the ground plane: elements 0 and 2 of the position are x and z, and
    // the height is left out.
    request.start = {walker->position[0], walker->position[2]};
    request.goal = {px, pz};
    request.radius = limit;
    if (!field->find_path(request)) return false;

    auto* brain = new brain_map_actor_follow_path_c(brain_map_actor_follow_path_c::kGiveUp |
                                                    brain_map_actor_follow_path_c::kQuietEnd);
    // An uninterruptible head must stay in front, so the new brain is queued right behind it.
    // Otherwise it is pushed, which the client may refuse.
    if (walker->brains != nullptr && (walker->brains->flags & BRAIN_UNINTERRUPTIBLE) != 0) {
        walker->insert_after_head(brain);
    } else if (!push_brain(walker, brain)) {
        // The path exists, and that is what the result reports. Callers therefore neither try
        // another angle nor answer CMD_RESULT_NO_WAY.
        return true;
    }
    if (walker->unit != nullptr) walker->unit->set_flags(kCmdUnitInDialog, false);
    brain_msg_s go{};
    go.code = BRAIN_MSG_GO;
    go.f[0] = px;
    go.f[1] = pz;
    go.f[2] = 1024.0f;
    go.run = run ? 1 : 0;
    brain->command(go);
    return true;
}

void cmd_server_map_actor_walk_c::execute() {
    result = 0;
    client_automoved_c* walker = brain_walker(client);
    if (walker == nullptr) return;
    // Looks for a reachable spot on the circle round the point, starting on the side where the
    // walker stands. If no spot works, result stays 0. A walker exactly on the point has no
    // direction, so dx and dz stay 0 and the candidates are the point itself.
    if (mode == MAP_WALK_APPROACH) {
        const float radius = parameter;
        float dx = walker->position[0] - x;
        float dz = walker->position[2] - z;
        const float length = std::sqrt(dx * dx + dz * dz);
        if (length > 0.0f) {
            dx /= length;
            dz /= length;
        }
        dx *= radius;
        dz *= radius;
        // An angle of 1/radius moves the candidate about one unit along the circle, whatever its
        // size. With radius 4 the step is 0.25, giving seven angles from 0 to 1.5.
        const float step = 1.0f / radius;
        // Tries both sides of the starting direction at growing angles, under a quarter turn each
        // way. For a walker at (10, 0), the point (0, 0) and radius 4, the first candidate is (4,
        // 0), then about (3.88, 0.99) and (3.88, -0.99).
        for (float a = 0.0f; a < kHalfPi; a += step) {
            const float c = std::cos(a), s = std::sin(a);
            if (walk_client_to(walker, x + dx * c - dz * s, z + dx * s + dz * c, radius + 2.0f, false)) return;
            if (walk_client_to(walker, x + dx * c + dz * s, z - dx * s + dz * c, radius + 2.0f, false)) return;
        }
        return;
    }
    if (mode == MAP_WALK_TO_POINT) {
        passfield_c* field = walker->atom != nullptr ? walker->atom->field() : nullptr;
        passfield_point_s point{};
        if (field == nullptr || !field->find_nearest_free_point({x, z}, 6.0f, *walker->atom, point)) {
            result = CMD_RESULT_NO_WAY;
            return;
        }
        // The limit grows by the distance the goal was shifted. If (10, 10) was asked for and (13,
        // 14) is free, the shift is 5 and the limit 7.
        const float limit = std::hypot(point.x - x, point.z - z) + 2.0f;
        if (!walk_client_to(walker, point.x, point.z, limit, true)) result = CMD_RESULT_NO_WAY;
        return;
    }

    // From here on the modes are direct control, refused while the client is aboard. The two modes
    // above return earlier and skip this check and the clean-up below.
    if ((walker->flags & CLIENT_ABOARD) != 0) return;
    walker->flags &= ~CLIENT_TO_HERO;
    if (walker->atom != nullptr && walker->atom->kind() == ATOM_KIND_HERO) {
        if (client_hero_c* hero = hero_of(walker)) hero->detach(hero);
    }
    // A path being followed gives way to direct control. This can change the chain, so the cases
    // below read the head afresh.
    if (walker->brains != nullptr && walker->brains->type == BRAIN_FOLLOW_PATH) walker->set_brain(nullptr, false);

    switch (mode) {
    case MAP_WALK_GO: {
        brain_c* head = walker->brains;
        // Another kind of head is told to stop walking first; a walk-and-rotate brain already in
        // front is reused instead of being stacked again.
        if (head != nullptr && head->type != BRAIN_WALK_AND_ROTATE) send(head, BRAIN_MSG_STOP_WALKING);
        if (walker->brains == nullptr || walker->brains->type != BRAIN_WALK_AND_ROTATE) {
            if (!push_brain(walker, new brain_map_actor_walk_and_rotate_c())) return;
        }
        send(walker->brains, BRAIN_MSG_WALK);
        break;
    }
    case MAP_WALK_STOP_WALKING:
        send(walker->brains, BRAIN_MSG_STOP_WALKING);
        break;
    case MAP_WALK_TURN: {
        brain_msg_s turn{};
        turn.code = BRAIN_MSG_TURN;
        turn.f[0] = parameter;
        if (walker->brains == nullptr || walker->brains->type != BRAIN_WALK_AND_ROTATE) {
            send(walker->brains, BRAIN_MSG_STOP_TURNING);
            if (!push_brain(walker, new brain_map_actor_walk_and_rotate_c())) return;
        }
        // The chain cannot be empty here: either its head was just tested or push_brain found the
        // new brain in it.
        walker->brains->command(turn);
        break;
    }
    case MAP_WALK_STOP_TURNING:
        send(walker->brains, BRAIN_MSG_STOP_TURNING);
        break;
    case MAP_WALK_STOP:
        send(walker->brains, BRAIN_MSG_STOP);
        break;
    // An unknown mode sends no message, but the clean-up before the switch has already taken
    // place.
    default:
        break;
    }
}

cmd_server_actor_follow_path_c::cmd_server_actor_follow_path_c(client_c* client_in, atom_c* target_in,
                                                               std::uint8_t run_in, std::uint8_t exact_in,
                                                               const float destination_in[4])
    : cmd_server_c(CMD_SERVER_ACTOR_FOLLOW_PATH), client(client_in), target(target_in), run(run_in), exact(exact_in) {
    std::memcpy(destination, destination_in, sizeof destination);
}

void cmd_server_actor_follow_path_c::execute() {
    result = 0;
    client_automoved_c* walker = brain_walker(client);
    if (walker == nullptr) return;
    // A named way takes precedence over target and destination. A way-walk brain at the head is
    // given the new way; otherwise one is pushed. msg.text points into this command's string and
    // is valid only as long as the command lives.
    if (!way.empty()) {
        if (walker->brains != nullptr && walker->brains->type == BRAIN_WAY_WALK) {
            brain_msg_s msg{};
            msg.code = BRAIN_MSG_WAY;
            msg.text = way.c_str();
            walker->brains->command(msg);
        } else {
            push_brain(walker, new brain_map_actor_way_walk_c(way.c_str()));
        }
        return;
    }

    walker->flags &= ~CLIENT_TO_HERO;
    client_hero_c* hero = hero_of(brain_hero_client());
    client_boat_c* boat = hero != nullptr ? hero->get_boat() : nullptr;
    // While the hero has a boat, an order aimed at the hero's atom is redirected to the boat's.
    atom_c* goal_atom = target;
    if (goal_atom != nullptr && (goal_atom->flags & COLSHAPE_ATOM) != 0 && hero != nullptr &&
        goal_atom->client() == hero && boat != nullptr)
        goal_atom = boat->atom;

    // An order to the hero or its boat settles which of the two is enabled. With a boat, the hero
    // is disabled and the boat enabled. Without one, the hero is enabled again, unless it is
    // flying or frozen, when its flags and collision stay as they are.
    if (hero != nullptr && (walker == hero || (boat != nullptr && walker == boat))) {
        if (boat != nullptr) {
            boat->detach(boat);
            hero->flags = (hero->flags | CLIENT_DISABLED) & ~CLIENT_KEPT_DISABLED;
            boat->flags &= ~kEnableMask;
        } else {
            if (!hero->fly_mode() && !hero->is_frozen()) {
                hero->flags &= ~kEnableMask;
                restore_hero_collision(hero->atom);
            }
            hero->detach(hero);
        }
    }

    if (walker->brains == nullptr || walker->brains->type != BRAIN_FOLLOW_PATH) {
        // The exact choice is fixed when the brain is made; a follow-path brain already at the
        // head keeps its own and just gets the new goal.
        const std::uint32_t construction = exact != 0 ? brain_map_actor_follow_path_c::kShortSearch : 0;
        if (!push_brain(walker, new brain_map_actor_follow_path_c(construction))) return;
    }
    brain_msg_s go{};
    go.code = BRAIN_MSG_GO;
    // The message takes x, z, then y: a destination of (10, 2, 30, 1) is sent as 10, 30, 2, and
    // its fourth element is not used.
    go.f[0] = destination[0];
    go.f[1] = destination[2];
    go.f[2] = destination[1];
    go.target = goal_atom;
    go.run = run;
    walker->brains->command(go);
}

void cmd_server_actor_break_path_c::execute() {
    result = 0;
    if (client == nullptr) return;
    client->flags &= ~CLIENT_TO_HERO;
    client_c* hero_client = brain_hero_client();
    if (client == hero_client) {
        if (client_hero_c* hero = hero_of(client)) {
            if (client_boat_c* boat = hero->get_boat())
                boat->detach(boat);
            else
                hero->detach(hero);
        }
    }
    send(client->brains, BRAIN_MSG_STOP);
    // The stop message reaches only the head, while path brains can also wait deeper in the chain,
    // as walk_client_to queues them. They are flagged, not unlinked, so the loop can keep
    // following next.
    for (brain_c* b = client->brains; b != nullptr; b = b->next)
        if (b->type == BRAIN_FOLLOW_PATH || b->type == BRAIN_WAY_WALK) b->flags |= BRAIN_FINISHED;
}
