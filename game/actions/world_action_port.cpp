/*
 * Carries out on the running world what the actions ask for: reading and moving clients, searching
 * paths, spawning and removing atoms, steering walks and driving platforms. A call reaches the
 * world through the client it is given and that client's atom, through the session's current or a
 * named loaded location, or through a command run on the logic server. Nothing is kept in the port
 * itself; state lives in clients, atoms, brains and locations. Spawning has an order: create_atom
 * makes the atom and hands back its client, and add_new_atom then places it and enters it into its
 * location, deleting it if that fails. Where a needed object is absent, calls mostly return false,
 * null or a neutral value, or do nothing.
 */
#include "game/actions/world_action_port.h"

#include <cmath>
#include <cstring>

#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/scene_sound.h"
#include "engine/servlib/shape/shape.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_platform.h"
#include "game/atoms/atom_registry.h"
#include "game/atoms/brain_path.h"
#include "game/atoms/brain_way_walk.h"
#include "game/atoms/client.h"
#include "game/atoms/client_automoved.h"
#include "game/atoms/client_hero.h"
#include "game/atoms/server_command.h"
#include "game/atoms/special_logic_part.h"
#include "game/core/achtung.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"
#include "game/location/landscape.h"
#include "game/location/location_map.h"
#include "game/location/passfield.h"
#include "game/logic/logic_server.h"

namespace {

// The port hands clients out as const; the world's operations change them.
client_c& world_port_mutable(const client_c& client) { return const_cast<client_c&>(client); }

// Null both before the core or session exists and while the session has no current location, so
// callers need just one null test.
game_location_c* world_port_current_location() {
    return g_core != nullptr && g_core->session ? g_core->session->current_location() : nullptr;
}

// The name is tested first, so find_location never receives null. Null here also covers a missing
// core or session.
game_location_c* world_port_loaded_location(const char* name) {
    if (name == nullptr || g_core == nullptr || !g_core->session) return nullptr;
    return g_core->session->find_location(name);
}

// Valid layers run from 0 to CLIENT_LAYER_COUNT - 1. The sign is tested before the cast, so a
// negative layer is refused as negative and not as a huge unsigned number.
bool world_port_layer_ok(std::int32_t layer) {
    return layer >= 0 && static_cast<std::uint32_t>(layer) < CLIENT_LAYER_COUNT;
}

// The marionette side of a client: the hero's and boats' clients carry one.
sfh_marionetka_c* world_port_marionette(const client_c& client) {
    // The cast goes by the client's runtime type and gives null for a client without that side;
    // link_marionette and marionette_puppet both test for it.
    return dynamic_cast<sfh_marionetka_c*>(&world_port_mutable(client));
}

}  // namespace

// Reads the client's own fields, not the atom's transform, so it works without an atom and always
// succeeds. A caller that doesn't need the angle passes null for yaw.
bool world_action_port_c::client_pose(const client_c& client, float (&position)[3], float* yaw) {
    position[0] = client.position[0];
    position[1] = client.position[1];
    position[2] = client.position[2];
    if (yaw != nullptr) *yaw = client.angle;
    return true;
}

std::uint32_t world_action_port_c::client_flags(const client_c& client) { return client.flags; }

atom_c* world_action_port_c::client_atom(const client_c& client) { return client.atom; }

// Searches the platforms of the client's own location, which need not be the session's current
// one. The rider is matched by address, and the search ends at the first platform carrying this
// client. False means that nothing was released.
bool world_action_port_c::take_off_platform(const client_c& client) {
    game_location_c* location = client.atom != nullptr ? client.atom->location() : nullptr;
    if (location == nullptr) return false;
    for (atom_c* a = location->atom_list_head(atom_platform_c::kKind); a != nullptr; a = a->kind_next) {
        auto* platform = dynamic_cast<atom_platform_c*>(a);
        if (platform == nullptr || platform->rider() != &client) continue;
        platform->release_rider();
        return true;
    }
    return false;
}

// Gives the atom just when it carries ATOM_ANIMATED, the same condition start_atom sets before it
// plays an animation.
atom_c* world_action_port_c::animated_atom(const client_c& client) {
    return client.atom != nullptr && (client.atom->flags & ATOM_ANIMATED) != 0 ? client.atom : nullptr;
}

std::uint32_t world_action_port_c::client_id(const client_c& client) { return client.uid; }

void world_action_port_c::set_aggression(const client_c& client, std::int32_t state) {
    if (client.atom != nullptr) client.atom->set_aggro(state);
}

// Without an atom the kind is -1, which can't be mistaken for a list index, since those start at
// 0.
std::int32_t world_action_port_c::client_atom_kind(const client_c& client) {
    return client.atom != nullptr ? static_cast<std::int32_t>(client.atom->kind()) : -1;
}

const servlib::storage_folder_c* world_action_port_c::atom_definition(const client_c& client) {
    return client.atom != nullptr ? client.atom->definition() : nullptr;
}

// No hero pointer is cached: each call walks the current location's atom lists, kind by kind,
// until a client flagged CLIENT_HERO turns up. Callers that need the hero more than once should
// keep the result for the length of their own call. Null when there is no current location or no
// flagged client in it.
const client_c* world_action_port_c::hero_client() {
    game_location_c* location = world_port_current_location();
    if (location == nullptr) return nullptr;
    for (std::uint32_t kind = 0; kind < ATOM_KIND_COUNT; ++kind)
        for (atom_c* atom = location->atom_list_head(kind); atom != nullptr; atom = atom->kind_next)
            if (auto* client = dynamic_cast<client_c*>(atom->client()))
                if ((client->flags & CLIENT_HERO) != 0) return client;
    return nullptr;
}

// Tests against the hero, or against the hero's boat when boat is set. With boat set and no boat
// present the answer is false; it doesn't fall back to the hero. The coordinates are the spot to
// test at, as clients_collide shows by passing the second client's own position.
bool world_action_port_c::test_collision(const client_c& client, bool boat, std::int32_t layer, float x, float z) {
    if (!world_port_layer_ok(layer)) return false;
    const client_c* other = hero_client();
    if (other != nullptr && boat) other = hero_boat(*other);
    if (other == nullptr) return false;
    return client.test_collision(*other, static_cast<std::uint32_t>(layer), x, z);
}

// Fills points_xz with x, z pairs, so three path points give six floats. The vector is cleared
// only after a path was found; on failure the caller's old contents stay.
bool world_action_port_c::find_path_to_hero(const client_c& client, std::vector<float>& points_xz) {
    const client_c* hero = hero_client();
    // A hero aboard is reached by way of the boat, so the boat's position and atom replace the
    // hero's. If there is no boat, hero becomes null and the search is refused below.
    if (hero != nullptr && (hero->flags & CLIENT_ABOARD) != 0) hero = hero_boat(*hero);
    passfield_c* field = client.atom != nullptr ? client.atom->field() : nullptr;
    if (hero == nullptr || field == nullptr) return false;
    passfield_path_s request;
    request.mover = client.atom;
    // The goal lies where this atom stands, so the request names it as ignored; otherwise the
    // target itself could count as an obstacle at the end of the path.
    request.ignored = hero->atom;
    request.start = {client.position[0], client.position[2]};
    // The passfield works in the ground plane: index 0 is x and index 2 is z, while the height at
    // index 1 is left out.
    request.goal = {hero->position[0], hero->position[2]};
    request.radius = 25.0f;
    if (!field->find_path(request)) return false;
    points_xz.clear();
    for (const passfield_point_s& p : request.points) {
        points_xz.push_back(p.x);
        points_xz.push_back(p.z);
    }
    return true;
}

// Searches for the hero's boat, in the field of the boat's atom, around the given client's
// position and within radius. No hero, boat, atom or field gives false, and point is then left
// unwritten.
bool world_action_port_c::find_landing_point(const client_c& client, float radius, float (&point)[3]) {
    const client_c* hero = hero_client();
    const client_c* boat = hero != nullptr ? hero_boat(*hero) : nullptr;
    passfield_c* field = boat != nullptr && boat->atom != nullptr ? boat->atom->field() : nullptr;
    if (field == nullptr) return false;
    passfield_position_s found;
    if (!field->find_landing_point(*boat->atom, found, {client.position[0], client.position[2]}, radius)) return false;
    point[0] = found.x;
    point[1] = found.y;
    point[2] = found.z;
    return true;
}

// The search uses the hero's field and the hero's atom as the one approaching, with the client's
// atom as the object approached on the given layer.
bool world_action_port_c::find_approach_point(const client_c& client, std::int32_t layer, float (&point)[3]) {
    const client_c* hero = hero_client();
    if (!world_port_layer_ok(layer) || hero == nullptr || hero->atom == nullptr || client.atom == nullptr) return false;
    passfield_c* field = hero->atom->field();
    passfield_point_s found{};
    if (field == nullptr ||
        !field->find_approach_point(*hero->atom, *client.atom, static_cast<std::uint32_t>(layer), found))
        return false;
    point[0] = found.x;
    // The found point has x and z only, so the height is taken from the client.
    point[1] = client.position[1];
    point[2] = found.z;
    return true;
}

// Chooses the method by the target atom's kind: boxes, characters and armies ask the passfield for
// a free point nearby, castles are stepped away from geometrically, and other kinds are refused.
// The field is required even for castles, although their branch doesn't search it.
bool world_action_port_c::approach_point(const client_c& target, const client_c& mover, float (&point)[3]) {
    atom_c* object = target.atom;
    atom_c* walker = mover.atom;
    passfield_c* field = object != nullptr ? object->field() : nullptr;
    if (field == nullptr || walker == nullptr) return false;
    constexpr std::uint32_t kArmy = 3, kBox = 4, kCastle = 5, kCharacter = 6;
    const std::uint32_t kind = object->kind();
    if (kind == kBox || kind == kCharacter || kind == kArmy) {
        const passfield_position_s found = field->find_free_point_near_client(*object, *walker);
        point[0] = found.x;
        point[1] = found.y;
        point[2] = found.z;
        return true;
    }
    if (kind != kCastle) return false;
    // Out from the castle toward the mover (straight ahead when they stand
    // on one spot), a quarter cell at a time, until the mover's shape no
    // longer overlaps the castle's; at most as far as both radii and 16
    // cells more.
    float dx = mover.position[0] - target.position[0];
    float dz = mover.position[2] - target.position[2];
    // Turns the offset into a unit direction, so that distance below is in world units. A mover 30
    // in x and 40 in z away has length 50 and direction (0.6, 0.8).
    const float length = std::sqrt(dx * dx + dz * dz);
    if (length > 0.0f) {
        dx /= length;
        dz /= length;
    } else {
        dx = 0.0f;
        dz = 1.0f;
    }
    constexpr float kStep = 0.25f;
    // Bounds the loop below. With radii of 40 and 10 the reach is 66, so at most 264 quarter steps
    // are made, and shapes still overlapping there leave the distance at 66.
    const float reach = atom_radius(target) + atom_radius(mover) + 16.0f;
    float distance = 0.0f;
    while (distance < reach && object->overlaps(*walker, dx * distance, dz * distance, nullptr)) distance += kStep;
    // Shapes that take no part in collisions never overlap: the radii
    // keep the mover off the castle then.
    if (distance == 0.0f) distance = atom_radius(target) + atom_radius(mover);
    // With direction (0.6, 0.8) and distance 66 the point lies 39.6 in x and 52.8 in z from the
    // castle. The height is the castle's own.
    point[0] = target.position[0] + dx * distance;
    point[1] = target.position[1];
    point[2] = target.position[2] + dz * distance;
    return true;
}

// Zero stands for no atom or no ground shape, which lets approach_point add radii without testing
// for either.
float world_action_port_c::atom_radius(const client_c& client) {
    const servlib::shape_c* ground = client.atom != nullptr ? client.atom->ground() : nullptr;
    return ground != nullptr ? ground->get_bound_radius() : 0.0f;
}

// Records what the mover is heading for by uid and layer, in the goal pair for a boat approach and
// in the stop pair otherwise. The other pair keeps its values. Movers that aren't automoved are
// ignored.
void world_action_port_c::set_send_target(const client_c& mover, const client_c* target, std::int32_t layer,
                                          bool boat_approach) {
    auto* walker = dynamic_cast<client_automoved_c*>(&world_port_mutable(mover));
    if (walker == nullptr) return;
    // The uid is stored instead of a pointer. Zero is written when there is no target or it has no
    // atom, so passing null clears an earlier target.
    const std::uint32_t uid = target != nullptr && target->atom != nullptr ? target->atom->uid() : 0;
    if (boat_approach) {
        walker->goal_uid = uid;
        walker->goal_layer = layer;
    } else {
        walker->stop_uid = uid;
        walker->stop_layer = layer;
    }
}

bool world_action_port_c::play_sound_at(const char* name, const float (&position)[3]) {
    // Tested before the emitter is made, so none is spawned without a world to take it.
    if (g_currentSceneWorld == nullptr) return false;
    SceneSound_c* emitter = SceneSpawnSoundEmitter(name);
    if (emitter == nullptr) return false;
    // Enabled, at the point with no turn, in the world (which takes the
    // made reference), started, and gone once it has played.
    emitter->objectFlags &= ~SceneFlag_Disabled;
    emitter->SetPosition(Vec4_t{position[0], position[1], position[2], 1.0f});
    g_currentSceneWorld->AddObject(emitter);
    emitter->Play();
    emitter->RequestStop();
    return true;
}

// The new pack name is stored in any case, and true means just that the location is loaded.
// Textures are reopened and reassigned in this call only if at_once is set and the location isn't
// flagged LOCATION_NO_STREAMING.
bool world_action_port_c::switch_land_texture_pack(const char* location, const char16_t* pack, bool at_once) {
    game_location_c* target = world_port_loaded_location(location);
    if (target == nullptr) return false;
    location_landscape_c& land = target->landscape();
    land.set_pack_name(servlib::wstr_c(pack != nullptr ? pack : u""));
    if (at_once && (target->flags & LOCATION_NO_STREAMING) == 0) {
        land.open_texture_pack();
        // The flag must be raised before update runs, since it requests the texture assignment
        // from that update.
        land.update_flags |= LANDSCAPE_ASSIGN_TEXTURES;
        land.update();
    }
    return true;
}

// A null text is stored as an empty string, which replaces whatever arrival scenario the walker
// had.
void world_action_port_c::set_scenario_text(const client_c& mover, const char* text) {
    if (auto* walker = dynamic_cast<client_automoved_c*>(&world_port_mutable(mover)))
        walker->arrival_scenario = servlib::str_c(text != nullptr ? text : "");
}

float world_action_port_c::logic_shape_radius(const client_c& client, std::int32_t layer) {
    // A negative layer is passed on as the count, one past the last valid index, so that it takes
    // the client's own out-of-range path.
    if (layer < 0) return client.logic_shape_radius(CLIENT_LAYER_COUNT);  // reported, 0
    return client.logic_shape_radius(static_cast<std::uint32_t>(layer));
}

// Null for a client that isn't a hero as well as for a hero without a boat. Callers here treat
// both cases alike.
const client_c* world_action_port_c::hero_boat(const client_c& client) {
    const auto* hero = dynamic_cast<const client_hero_c*>(&client);
    return hero != nullptr ? hero->get_boat() : nullptr;
}

// Automoved clients are moved through their own set_position; for others the two coordinates are
// written directly. In that direct case the height stays as it was and the atom's transform isn't
// touched here.
void world_action_port_c::place_client(const client_c& client, float x, float z) {
    if (auto* walker = dynamic_cast<client_automoved_c*>(&world_port_mutable(client))) {
        walker->set_position(x, z);
        return;
    }
    client_c& c = world_port_mutable(client);
    c.position[0] = x;
    c.position[2] = z;
}

void world_action_port_c::set_client_angle(const client_c& client, float yaw) {
    if (auto* walker = dynamic_cast<client_automoved_c*>(&world_port_mutable(client))) {
        walker->set_angle(yaw, true);
        return;
    }
    world_port_mutable(client).angle = yaw;
}

// Changes just the bits in mask: with flags 6 and mask 2, on leaves 6 and off gives 4.
void world_action_port_c::set_client_flags(const client_c& client, std::uint32_t mask, bool on) {
    client_c& c = world_port_mutable(client);
    if (on)
        c.flags |= mask;
    else
        c.flags &= ~mask;
}

// Automoved clients have their own way of pausing, so they are asked to do it; for the rest the
// flag is all that is set.
void world_action_port_c::pause_client_interactions(const client_c& client) {
    client_c& c = world_port_mutable(client);
    if (auto* walker = dynamic_cast<client_automoved_c*>(&c))
        walker->pause_interactions();
    else
        c.flags |= CLIENT_INTERACT_PAUSED;
}

// Hiding has two halves: the atom stops being drawn and the client is marked CLIENT_DISABLED. Both
// follow the same value, so showing undoes both. A client without an atom still gets the flag.
void world_action_port_c::set_client_hidden(const client_c& client, bool hidden) {
    if (client.atom != nullptr) client.atom->set_nodraw(hidden);
    set_client_flags(client, CLIENT_DISABLED, hidden);
}

bool world_action_port_c::map_location_current() {
    return dynamic_cast<game_location_map_c*>(world_port_current_location()) != nullptr;
}

logic_unit_c* world_action_port_c::client_unit(const client_c& client) { return client.unit; }

// False for a layer out of range or one without a shape; center is then left unwritten.
bool world_action_port_c::logic_shape_center(const client_c& client, std::int32_t layer, float (&center)[3]) {
    if (!world_port_layer_ok(layer)) return false;
    const servlib::shape_c* shape = client.logic_shape(static_cast<std::uint32_t>(layer));
    if (shape == nullptr) return false;
    // Shapes are placed around the client: their points are offsets in (x, z).
    const servlib::shape_point_s c = shape->get_center();
    // The shape is two-dimensional, so its y is the world's z. A client at x 100, z 200 with a
    // shape centre of (5, -3) gives x 105, z 197.
    center[0] = client.position[0] + c.x;
    center[1] = client.position[1];
    center[2] = client.position[2] + c.y;
    return true;
}

// Tests with b at its present position, unlike test_collision, whose caller supplies the spot.
bool world_action_port_c::clients_collide(const client_c& a, const client_c& b, std::int32_t layer) {
    if (!world_port_layer_ok(layer)) return false;
    return a.test_collision(b, static_cast<std::uint32_t>(layer), b.position[0], b.position[2]);
}

void world_action_port_c::reevaluate_interactions(const client_c& mover) {
    if (auto* walker = dynamic_cast<client_automoved_c*>(&world_port_mutable(mover))) walker->pulse_interactions();
}

void world_action_port_c::link_marionette(const client_c& mover, const client_c& target) {
    if (sfh_marionetka_c* link = world_port_marionette(mover))
        link->attach(&world_port_mutable(mover), &world_port_mutable(target));
}

const client_c* world_action_port_c::marionette_puppet(const client_c& client) {
    sfh_marionetka_c* link = world_port_marionette(client);
    return link != nullptr ? link->puppet() : nullptr;
}

std::uint32_t world_action_port_c::atom_flags(const client_c& client) {
    return client.atom != nullptr ? client.atom->flags : 0;
}

bool world_action_port_c::location_loaded(const char* location) {
    return world_port_loaded_location(location) != nullptr;
}

// The atom gets a fresh uid from the target location. This call doesn't enter it there with
// add_atom; the caller continues with add_new_atom, using the returned client. Null means that the
// location isn't loaded, the name is null, or no atom with a client could be made.
const client_c* world_action_port_c::create_atom(const char* location, const char* atom,
                                                 const servlib::storage_folder_c& data) {
    game_location_c* target = world_port_loaded_location(location);
    if (target == nullptr || atom == nullptr) return nullptr;
    // The core's atom table holds the definitions the atoms read.
    atom_c* made = atom_c::create(target, target->new_uid(), servlib::str_c(atom),
                                  const_cast<servlib::storage_folder_c*>(&data), nullptr, nullptr, nullptr);
    if (made == nullptr) return nullptr;
    auto* client = dynamic_cast<client_c*>(made->client());
    if (client == nullptr) {
        DAchtung("Spawned atom has no client: %s", atom);
        // An atom without a client can't be handed back, so it is destroyed here. It is detached
        // from its location before the delete, the same order add_new_atom uses.
        made->set_location(nullptr);
        delete made;
        return nullptr;
    }
    return client;
}

// Takes a client from create_atom and gives both it and its atom the pose before the atom enters
// the location. On false with an atom present, that atom has been deleted, so the caller must drop
// its pointers to it. The name is filled in only in that case and lets the caller still report
// which atom failed.
bool world_action_port_c::add_new_atom(const client_c& client, const float (&position)[4], float scale, float yaw,
                                       bool inherited, servlib::storage_name_t* name) {
    client_c& placed = world_port_mutable(client);
    atom_c* atom = placed.atom;
    if (atom == nullptr) return false;
    for (int i = 0; i < 4; ++i) placed.position[i] = position[i];
    placed.scale = scale;
    placed.angle = yaw;
    const float at[3] = {position[0], position[1], position[2]};
    atom->set_transform_parts(1 | 2 | 4, at, scale, yaw, 0.0f, 0.0f);
    // Set before add_atom, so the atom already carries the mark when the location takes it in.
    if (inherited) atom->flags |= kAtomInherited;
    game_location_c* location = atom->location();
    if (location != nullptr && location->add_atom(atom, nullptr)) return true;
    // Copied out now, because the atom that owns the name is deleted two steps later.
    if (name != nullptr) *name = servlib::storage_name_t(atom->name().c_str());
    atom->set_location(nullptr);
    delete atom;
    return false;
}

// Uses the existing server and doesn't create one; without a server or an atom the client isn't
// registered and the caller isn't told.
void world_action_port_c::register_client(const client_c& client) {
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    if (server == nullptr || client.atom == nullptr) return;
    cmd_server_addclient_c command(&world_port_mutable(client), client.atom->location(), nullptr);
    server->execute_command(&command);
}

// The atom is started first, then given its opacity and, if it is an animated one, the named
// animation. A null or empty name leaves the animation alone.
void world_action_port_c::start_atom(const client_c& client, float opacity, const char* animation) {
    atom_c* atom = client.atom;
    if (atom == nullptr) return;
    atom->start(0);
    atom->set_alpha(opacity);
    if (animation != nullptr && *animation != '\0' && (atom->flags & ATOM_ANIMATED) != 0)
        atom->play_animation(animation, false, false);
}

void world_action_port_c::start_dying(const client_c& client, std::int32_t removal_state) {
    auto* part = dynamic_cast<special_logic_part_c*>(client.atom);
    if (part == nullptr) return;
    // The life state is set before self_destruct, so the removal begins with the requested state
    // already in place.
    part->set_life_state(static_cast<std::uint32_t>(removal_state));
    part->self_destruct();
}

void world_action_port_c::attach_client(logic_unit_c& unit, const client_c& client) {
    world_port_mutable(client).bind_unit(&unit);
}

// A null tag is replaced with an empty string, so the client's own test receives a valid one.
bool world_action_port_c::in_radius(const client_c& client, const char* tag, std::uint32_t layers, bool by_kind) {
    return world_port_mutable(client).in_radius(tag != nullptr ? tag : "", layers, by_kind);
}

// The one shared port, made on the first call and kept until the program ends.
world_action_port_c& world_action_port() {
    static world_action_port_c port;
    return port;
}

// ---- walks ---------------------------------------------------------------------------------------

void world_action_port_c::break_path(const client_c& client) {
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    if (server == nullptr) return;
    cmd_server_actor_break_path_c command(&world_port_mutable(client));
    server->execute_command(&command);
}

// Sends the mover to a point, with an optional target atom, through the logic server. The brain
// this sets up can afterwards be queried with follow_path_brain and tuned with
// set_follow_path_target.
void world_action_port_c::follow_path(const client_c& mover, const float (&point)[3], const client_c* target) {
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    if (server == nullptr) return;
    const float destination[4] = {point[0], point[1], point[2], 1.0f};
    cmd_server_actor_follow_path_c command(&world_port_mutable(mover), target != nullptr ? target->atom : nullptr, 1, 1,
                                           destination);
    server->execute_command(&command);
}

// Looks just at the head of the brain list, so a follow-path brain further down isn't reported.
// The return value tells whether such a brain is at the head, and finished is written only then.
bool world_action_port_c::follow_path_brain(const client_c& mover, bool* finished) {
    const auto* brain = dynamic_cast<const brain_map_actor_follow_path_c*>(mover.brains);
    if (brain == nullptr) return false;
    if (finished != nullptr) *finished = brain->finished();
    return true;
}

// Needs the follow-path brain at the head of the list, otherwise nothing happens. arrival_event
// can only add the flag: passing false doesn't clear one set earlier.
void world_action_port_c::set_follow_path_target(const client_c& mover, const client_c& target, bool arrival_event) {
    auto* brain = dynamic_cast<brain_map_actor_follow_path_c*>(mover.brains);
    if (brain == nullptr) return;
    brain->set_target(&world_port_mutable(target));
    if (arrival_event) brain->flags |= brain_map_actor_follow_path_c::kArrivalEvent;
}

// Walks the whole brain chain, unlike follow_path_brain, and asks the first way-walk brain for its
// node. True means that such a brain exists; the node itself is whatever it answers.
bool world_action_port_c::chase_node(const client_c& client, float x, float z, std::int32_t* node) {
    for (const brain_c* b = client.brains; b != nullptr; b = b->next)
        if (const auto* way = dynamic_cast<const brain_map_actor_way_walk_c*>(b)) {
            if (node != nullptr) *node = way->chase_node(x, z);
            return true;
        }
    return false;
}

// ---- monorails and platforms ----------------------------------------------------------------

std::vector<atom_c*> world_action_port_c::platforms(const char* name) {
    std::vector<atom_c*> found;
    game_location_c* location = world_port_current_location();
    if (location == nullptr) return found;
    for (atom_c* a = location->atom_list_head(atom_platform_c::kKind); a != nullptr; a = a->kind_next) {
        const auto* platform = dynamic_cast<const atom_platform_c*>(a);
        // strcmp needs a real string, hence the replacement for a null name.
        if (platform != nullptr && std::strcmp(platform->platform_name().c_str(), name != nullptr ? name : "") == 0)
            found.push_back(a);
    }
    return found;
}

platform_listeners_c* world_action_port_c::platform_listeners(atom_c* platform) {
    auto* p = dynamic_cast<atom_platform_c*>(platform);
    return p != nullptr ? &p->listeners() : nullptr;
}

// Takes a snapshot of the platform's station, motion, trip ends and stop. It isn't updated
// afterwards, and an atom that is no platform leaves state unwritten.
bool world_action_port_c::platform_state(atom_c* platform, platform_state_s& state) {
    const auto* p = dynamic_cast<const atom_platform_c*>(platform);
    if (p == nullptr) return false;
    state.station = p->current_station();
    state.moving = p->is_moving();
    state.departure = p->trip_start_station();
    state.destination = p->trip_target_station();
    const std::int32_t current = p->current_state();
    // The current state is an index into states(). A negative index means there is none, and the
    // stop then gets a default name instead of a lookup.
    state.stop = current >= 0 ? servlib::storage_name_t(p->states()[static_cast<std::size_t>(current)]->name.c_str())
                              : servlib::storage_name_t();
    return true;
}

// Hands out the station's raw flags. State may be null when the caller just wants to know whether
// the station exists.
bool world_action_port_c::station_state(const char* station, std::uint32_t* state) {
    game_location_c* location = world_port_current_location();
    const monorail_station_s* found = location != nullptr ? location->monorails().find_station(station) : nullptr;
    if (found == nullptr) return false;
    if (state != nullptr) *state = found->flags;
    return true;
}

void world_action_port_c::select_stop(atom_c* platform, const char* stop) {
    if (auto* p = dynamic_cast<atom_platform_c*>(platform)) p->set_state(stop);
}

// Without a current location the result is -1, which is no valid index.
std::int32_t world_action_port_c::station_index(const char* station) {
    game_location_c* location = world_port_current_location();
    return location != nullptr ? location->monorails().find_station_index(station) : -1;
}

// Like remove_platforms and send_platforms, this goes to the monorails of the current location and
// does nothing, without a report, when there is none.
void world_action_port_c::place_platform(const char* name, const char* station, bool unique) {
    if (game_location_c* location = world_port_current_location())
        location->monorails().place_platform(name, station, unique);
}

void world_action_port_c::remove_platforms(const char* name, const char* station) {
    if (game_location_c* location = world_port_current_location())
        location->monorails().remove_platforms(name, station);
}

void world_action_port_c::send_platforms(const char* name, const char* station, float speed) {
    if (game_location_c* location = world_port_current_location())
        location->monorails().send_platforms(name, station, speed);
}
