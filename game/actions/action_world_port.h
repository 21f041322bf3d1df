// What the logic actions and the Action Lua set read of the world objects
// (clients, their atoms, brains, shapes and the passability field) that the
// map-object library builds on top of the logic units: one port with plain
// answers for "no client anywhere", which the world installs at start-up and
// tests replace. The decisions (cones, distances, chase answers) are made by
// the callers; the port only answers what a client is and where it stands.
#pragma once

#include "engine/servlib/storage/storage.h"

#include <cstdint>
#include <vector>

class atom_c;
class client_c;
class logic_unit_c;
class platform_listeners_c;

class action_world_port_c {
public:
    // Client flag bits the callers test.
    static constexpr std::uint32_t kClientHidden = 0x80000;   // aboard a carrier
    static constexpr std::uint32_t kClientFrozen = 0x100000;
    static constexpr std::uint32_t kClientSentForHero = 0x1;

    virtual ~action_world_port_c() = default;

    // The client's position (x, y, z) and yaw in radians.
    virtual bool client_pose(const client_c& client, float (&position)[3], float* yaw) {
        (void)client;
        (void)position;
        (void)yaw;
        return false;
    }
    // The client's flags word.
    virtual std::uint32_t client_flags(const client_c& client) {
        (void)client;
        return 0;
    }
    // The atom the client moves, or null.
    virtual atom_c* client_atom(const client_c& client) {
        (void)client;
        return nullptr;
    }
    // Takes the client off the moving platform that carries it (it stands
    // where it was carried to); false when none carries it.
    virtual bool take_off_platform(const client_c& client) {
        (void)client;
        return false;
    }
    // The client's atom when it plays animations, else null.
    virtual atom_c* animated_atom(const client_c& client) {
        (void)client;
        return nullptr;
    }
    // The client's id (the map object's uid).
    virtual std::uint32_t client_id(const client_c& client) {
        (void)client;
        return 0;
    }
    // Asks the client's atom to take that aggression state.
    virtual void set_aggression(const client_c& client, std::int32_t state) {
        (void)client;
        (void)state;
    }
    // The kind of the client's atom (3: an army on the map), -1 without one.
    virtual std::int32_t client_atom_kind(const client_c& client) {
        (void)client;
        return -1;
    }
    // The definition folder of the client's atom, or null.
    virtual const servlib::storage_folder_c* atom_definition(const client_c& client) {
        (void)client;
        return nullptr;
    }
    // The hero's client; null without a hero on the map.
    virtual const client_c* hero_client() { return nullptr; }
    // A path over the current location's passability field from the
    // client's position to the hero client (its boat while the hero sits in
    // one), searched with value 25.0 into a 1024-byte point buffer; the
    // points as x, z pairs. False when the search fails.
    virtual bool find_path_to_hero(const client_c& client, std::vector<float>& points_xz) {
        (void)client;
        (void)points_xz;
        return false;
    }
    // The chase answer of the client's first way-walk brain at (x, z):
    // false when the client has no way-walk brain.
    virtual bool chase_node(const client_c& client, float x, float z, std::int32_t* node) {
        (void)client;
        (void)x;
        (void)z;
        (void)node;
        return false;
    }
    // Whether the client's logic shape of that layer touches the other
    // client (the hero's, or its boat when `boat`) at (x, z).
    virtual bool test_collision(const client_c& client, bool boat, std::int32_t layer, float x, float z) {
        (void)client;
        (void)boat;
        (void)layer;
        (void)x;
        (void)z;
        return false;
    }
    // The radius of the client's logic shape of that layer (0 and a report
    // when the atom has none).
    virtual float logic_shape_radius(const client_c& client, std::int32_t layer) {
        (void)client;
        (void)layer;
        return 0.0f;
    }

    // Client flag bit of walking clients (the only ones a teleport moves).
    static constexpr std::uint32_t kClientWalking = 0x200;

    // ---- what the actions change of map objects -------------------------------------------
    // Gives the atom's special-logic part the removal state (2 death
    // animation, 3 fade-out, 4 death animation when there is one, else
    // fade-out) and starts its dying sequence.
    virtual void start_dying(const client_c& client, std::int32_t removal_state) {
        (void)client;
        (void)removal_state;
    }
    // The boat the hero's client sits in, or null.
    virtual const client_c* hero_boat(const client_c& client) {
        (void)client;
        return nullptr;
    }
    // Puts a walking client on the ground at (x, z), or a boat on the
    // water there together with its rider.
    virtual void place_client(const client_c& client, float x, float z) {
        (void)client;
        (void)x;
        (void)z;
    }
    // What a platform map object answers: the station it stands at (-1
    // none), whether it moves, the stations it left and goes to (-1 none),
    // its current stop's name (empty without one).
    struct platform_state_s {
        std::int32_t station = -1;
        bool moving = false;
        std::int32_t departure = -1;
        std::int32_t destination = -1;
        servlib::storage_name_t stop;
    };
    virtual bool platform_state(atom_c* platform, platform_state_s& state) {
        (void)platform;
        (void)state;
        return false;
    }
    // The state word of the monorails' station of that name; false when
    // there is none.
    virtual bool station_state(const char* station, std::uint32_t* state) {
        (void)station;
        (void)state;
        return false;
    }
    // Turns the client to the yaw at once.
    virtual void set_client_angle(const client_c& client, float yaw) {
        (void)client;
        (void)yaw;
    }
    // Sets or clears bits of the client's flags word (kClientMoving: the
    // client walks).
    static constexpr std::uint32_t kClientMoving = 0x1;
    virtual void set_client_flags(const client_c& client, std::uint32_t mask, bool on) {
        (void)client;
        (void)mask;
        (void)on;
    }
    // The client stops re-evaluating its interactions (client flag bit 27)
    // until its unit is clicked or loses a battle.
    virtual void pause_client_interactions(const client_c& client) { (void)client; }
    // Executes the logic server's break-path command for the client (it
    // stops walking); nothing without a game server.
    virtual void break_path(const client_c& client) { (void)client; }
    // Hides the client's atom and disables the client (flag 0x80), or shows
    // and enables them again.
    virtual void set_client_hidden(const client_c& client, bool hidden) {
        (void)client;
        (void)hidden;
    }

    // ---- sending the hero to an object --------------------------------------------------
    // Whether the current location is an adventure map.
    virtual bool map_location_current() { return false; }
    // The logic unit bound to the client, or null.
    virtual logic_unit_c* client_unit(const client_c& client) {
        (void)client;
        return nullptr;
    }
    // The world centre of the client's collision shape on the logic layer
    // (0..7); false when it has none there.
    virtual bool logic_shape_center(const client_c& client, std::int32_t layer, float (&center)[3]) {
        (void)client, (void)layer, (void)center;
        return false;
    }
    // The passability field's point for a boat within the radius of the
    // client's position; false when there is none.
    virtual bool find_landing_point(const client_c& client, float radius, float (&point)[3]) {
        (void)client, (void)radius, (void)point;
        return false;
    }
    // The point from which a boat interacts with the client on the layer.
    virtual bool find_approach_point(const client_c& client, std::int32_t layer, float (&point)[3]) {
        (void)client, (void)layer, (void)point;
        return false;
    }
    // The point next to the target's map object the mover walks to (a
    // castle's toward the mover; boxes, characters and armies from the
    // passability field); false for other kinds.
    virtual bool approach_point(const client_c& target, const client_c& mover, float (&point)[3]) {
        (void)target, (void)mover, (void)point;
        return false;
    }
    // The collision radius of the client's map object.
    virtual float atom_radius(const client_c& client) {
        (void)client;
        return 0.0f;
    }
    // Whether the two clients' collision shapes on the logic layer intersect.
    virtual bool clients_collide(const client_c& a, const client_c& b, std::int32_t layer) {
        (void)a, (void)b, (void)layer;
        return false;
    }
    // A sound of the scene's sound table by name at the point: an emitter
    // added to the current scene world, started, leaving when it is done.
    // False when no emitter can be made there.
    virtual bool play_sound_at(const char* name, const float (&position)[3]) {
        (void)name, (void)position;
        return false;
    }
    // The mover's map object takes the scenario text.
    virtual void set_scenario_text(const client_c& mover, const char* text) { (void)mover, (void)text; }
    // The mover records the target's map object and the layer (the boat
    // approach's pair, or the follow mode's).
    virtual void set_send_target(const client_c& mover, const client_c* target, std::int32_t layer,
                                 bool boat_approach) {
        (void)mover, (void)target, (void)layer, (void)boat_approach;
    }
    // The mover works out its interactions again.
    virtual void reevaluate_interactions(const client_c& mover) { (void)mover; }
    // Executes the logic server's follow-path command for the mover toward
    // the point, with the target (null: none).
    virtual void follow_path(const client_c& mover, const float (&point)[3], const client_c* target) {
        (void)mover, (void)point, (void)target;
    }
    // Links the mover to the target as its marionette.
    virtual void link_marionette(const client_c& mover, const client_c& target) { (void)mover, (void)target; }
    // Whether the mover's current brain follows a path, and whether it finished.
    virtual bool follow_path_brain(const client_c& mover, bool* finished) {
        (void)mover, (void)finished;
        return false;
    }
    // The mover's follow-path brain goes for the target (and tells the
    // arrival when asked).
    virtual void set_follow_path_target(const client_c& mover, const client_c& target, bool arrival_event) {
        (void)mover, (void)target, (void)arrival_event;
    }

    // ---- new map objects ------------------------------------------------------------------
    // Atom flag bits the spawn reads and passes on.
    static constexpr std::uint32_t kAtomInherited = 0x10000;
    // The client flag of the hero's client.
    static constexpr std::uint32_t kClientHero = 0x400;

    // The atom flags of the client's atom (0 without one).
    virtual std::uint32_t atom_flags(const client_c& client) {
        (void)client;
        return 0;
    }
    // Whether a location of that name is loaded.
    virtual bool location_loaded(const char* location) {
        (void)location;
        return false;
    }
    // The location's atom uid counter grows by one and an atom of the class
    // is made under that uid from its data: its client, null when no atom
    // was made.
    virtual const client_c* create_atom(const char* location, const char* atom,
                                        const servlib::storage_folder_c& data) {
        (void)location;
        (void)atom;
        (void)data;
        return nullptr;
    }
    // Places the new atom's client (position, scale, yaw in radians), gives
    // the atom flag kAtomInherited when asked, and adds the atom to its
    // location from its client. False when the location refuses it: the
    // atom is then deleted and `name` holds its name.
    virtual bool add_new_atom(const client_c& client, const float (&position)[4], float scale, float yaw,
                              bool inherited, servlib::storage_name_t* name) {
        (void)client;
        (void)position;
        (void)scale;
        (void)yaw;
        (void)inherited;
        (void)name;
        return false;
    }
    // Binds the unit to the client (the unit keeps the client, the client
    // the unit).
    virtual void attach_client(logic_unit_c& unit, const client_c& client) {
        (void)unit;
        (void)client;
    }
    // Registers the client with the game server at once (the add-client
    // command, no brain).
    virtual void register_client(const client_c& client) { (void)client; }
    // Starts the atom (idle animation, idle brain, the location's live
    // atoms), gives it the opacity and, when `animation` is not empty and the
    // atom is animated, plays it.
    virtual void start_atom(const client_c& client, float opacity, const char* animation) {
        (void)client;
        (void)opacity;
        (void)animation;
    }

    // ---- locations ----------------------------------------------------------------------
    // Gives the loaded location of that name the landscape texture pack
    // (kept with its saved state and opened at its next load); at_once also
    // opens "tex_" + pack + ".stream" now and fetches every tile's texture
    // again. False when no such location is loaded.
    virtual bool switch_land_texture_pack(const char* location, const char16_t* pack, bool at_once) {
        (void)location;
        (void)pack;
        (void)at_once;
        return false;
    }

    // ---- monorails of the current location ------------------------------------------------
    // The platform map objects (atom kind 16) of the current location whose
    // platform name is `name` byte for byte, in the location's list order.
    virtual std::vector<atom_c*> platforms(const char* name) {
        (void)name;
        return {};
    }
    // The listener lists the platform owns, null when it is no platform.
    virtual platform_listeners_c* platform_listeners(atom_c* platform) {
        (void)platform;
        return nullptr;
    }
    // The platform selects its own stop of that name.
    virtual void select_stop(atom_c* platform, const char* stop) {
        (void)platform;
        (void)stop;
    }
    // The index of the current location's station of that name, -1 when
    // there is none.
    virtual std::int32_t station_index(const char* station) {
        (void)station;
        return -1;
    }
    // A new platform named `name` at the station; with unique nothing
    // happens when a platform of that name exists.
    virtual void place_platform(const char* name, const char* station, bool unique) {
        (void)name;
        (void)station;
        (void)unique;
    }
    // Without a station name every platform named `name` leaves the
    // location; with one (which must exist) those of them standing there,
    // or with an empty name every platform standing there.
    virtual void remove_platforms(const char* name, const char* station) {
        (void)name;
        (void)station;
    }
    // With a station name the first platform named `name` that can leave
    // for it travels there; with an empty one every such platform leaves
    // its station. The speed, when not above 0, is the platform's
    // "run_speed", at least 0.01.
    virtual void send_platforms(const char* name, const char* station, float speed) {
        (void)name;
        (void)station;
        (void)speed;
    }
    // The client a send-for-hero mover is linked to as its marionette
    // puppet, or null.
    virtual const client_c* marionette_puppet(const client_c& client) {
        (void)client;
        return nullptr;
    }
    // The client's radius query: whether one of its current contacts on a
    // layer of the mask (bits 0..8) is of the atom kind named by the tag
    // (by_kind) or is the map object named by it (an empty tag matches any
    // contact); mask bit 31 first tests the map zone under the client
    // against the tag.
    virtual bool in_radius(const client_c& client, const char* tag, std::uint32_t layers, bool by_kind) {
        (void)client;
        (void)tag;
        (void)layers;
        (void)by_kind;
        return false;
    }
};

// The installed port (a headless default until one is set; null restores it).
action_world_port_c& action_world_port();
void set_action_world_port(action_world_port_c* port);

// The unit's client when the unit is bound to a map object (flag 0x2000)
// and the client is there; null otherwise.
const client_c* action_unit_client(const logic_unit_c* unit);
