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

class action_world_port_c {
public:
    // Client flag bits the callers test.
    static constexpr std::uint32_t kClientHidden = 0x80000;   // aboard a carrier
    static constexpr std::uint32_t kClientFrozen = 0x100000;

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

    // ---- what the actions change of map objects -------------------------------------------
    // Gives the atom's special-logic part the removal state (2 death
    // animation, 3 fade-out, 4 death animation when there is one, else
    // fade-out) and starts its dying sequence.
    virtual void start_dying(const client_c& client, std::int32_t removal_state) {
        (void)client;
        (void)removal_state;
    }
};

// The installed port (a headless default until one is set; null restores it).
action_world_port_c& action_world_port();
void set_action_world_port(action_world_port_c* port);

// The unit's client when the unit is bound to a map object (flag 0x2000)
// and the client is there; null otherwise.
const client_c* action_unit_client(const logic_unit_c* unit);
