// The world's answers to the logic actions: action_world_port_c over the
// live clients and atoms of the world library (client_c and its walking,
// hero and boat kinds, atom_c, the session's current location, its
// passability field). Installed by actions_install().
#pragma once

#include "game/actions/action_world_port.h"

class world_action_port_c : public action_world_port_c {
public:
    bool client_pose(const client_c& client, float (&position)[3], float* yaw) override;
    std::uint32_t client_flags(const client_c& client) override;
    atom_c* client_atom(const client_c& client) override;
    atom_c* animated_atom(const client_c& client) override;
    bool take_off_platform(const client_c& client) override;
    std::uint32_t client_id(const client_c& client) override;
    void set_aggression(const client_c& client, std::int32_t state) override;
    std::int32_t client_atom_kind(const client_c& client) override;
    const servlib::storage_folder_c* atom_definition(const client_c& client) override;
    // The first client of the current location (kinds in order) with the
    // hero's client flag.
    const client_c* hero_client() override;
    bool test_collision(const client_c& client, bool boat, std::int32_t layer, float x, float z) override;
    // The field's path from the client to the hero (its boat while aboard),
    // the hero's own shape left out of the tests.
    bool find_path_to_hero(const client_c& client, std::vector<float>& points_xz) override;
    // ---- destinations over the passability field --------------------------------------------
    // The hero's boat's water point near land within the radius of the
    // client; false without a boat aboard which the hero sits.
    bool find_landing_point(const client_c& client, float radius, float (&point)[3]) override;
    // Where the hero's client touches the client on the layer.
    bool find_approach_point(const client_c& client, std::int32_t layer, float (&point)[3]) override;
    // A castle: out along the line from it to the mover until the mover's
    // shape leaves the castle's; a box, character or army: the free point
    // next to it the field finds; other kinds: false.
    bool approach_point(const client_c& target, const client_c& mover, float (&point)[3]) override;
    // The bounding radius of the atom's ground shape (0 without one).
    float atom_radius(const client_c& client) override;
    // A walking mover keeps the target's atom uid and the layer: the stop
    // pair (follow mode) or the goal pair (boat approach).
    void set_send_target(const client_c& mover, const client_c* target, std::int32_t layer,
                         bool boat_approach) override;
    // A walking mover runs the text instead of its atom's scenario when it
    // arrives.
    void set_scenario_text(const client_c& mover, const char* text) override;
    // The loaded location's landscape takes the pack name; at once (on a
    // location that streams) it opens the pack and fetches every tile's
    // texture again.
    bool switch_land_texture_pack(const char* location, const char16_t* pack, bool at_once) override;
    // An emitter of the scene's sound table (none without a current scene
    // world or a row of that name).
    bool play_sound_at(const char* name, const float (&position)[3]) override;
    float logic_shape_radius(const client_c& client, std::int32_t layer) override;
    const client_c* hero_boat(const client_c& client) override;
    // A walking client goes to (x, z) on the ground; any other client only
    // takes the position.
    void place_client(const client_c& client, float x, float z) override;
    void set_client_angle(const client_c& client, float yaw) override;
    void set_client_flags(const client_c& client, std::uint32_t mask, bool on) override;
    void pause_client_interactions(const client_c& client) override;
    void set_client_hidden(const client_c& client, bool hidden) override;
    bool map_location_current() override;
    logic_unit_c* client_unit(const client_c& client) override;
    bool logic_shape_center(const client_c& client, std::int32_t layer, float (&center)[3]) override;
    bool clients_collide(const client_c& a, const client_c& b, std::int32_t layer) override;
    // A walking client ends its interactions and reports the current ones
    // afresh.
    void reevaluate_interactions(const client_c& mover) override;
    void link_marionette(const client_c& mover, const client_c& target) override;
    const client_c* marionette_puppet(const client_c& client) override;
    std::uint32_t atom_flags(const client_c& client) override;
    // A location the session has loaded (by exact name).
    bool location_loaded(const char* location) override;
    void attach_client(logic_unit_c& unit, const client_c& client) override;
    // ---- new map objects: the loaded location's next uid, the atom made
    // by its class; an atom made without a client is deleted (reported).
    const client_c* create_atom(const char* location, const char* atom,
                                const servlib::storage_folder_c& data) override;
    // The client's position, scale and angle place the atom, which joins
    // its location (a refused atom is deleted).
    bool add_new_atom(const client_c& client, const float (&position)[4], float scale, float yaw, bool inherited,
                      servlib::storage_name_t* name) override;
    // The logic server's add-client command for the client in its atom's
    // location, no brain (nothing without a logic server).
    void register_client(const client_c& client) override;
    void start_atom(const client_c& client, float opacity, const char* animation) override;
    // Armies and characters (their special-logic part) take the removal
    // state and start dying; other atoms are left alone.
    void start_dying(const client_c& client, std::int32_t removal_state) override;
    bool in_radius(const client_c& client, const char* tag, std::uint32_t layers, bool by_kind) override;
    // The walks, through the logic server's commands and the client's
    // brains (nothing without a logic server).
    void break_path(const client_c& client) override;
    void follow_path(const client_c& mover, const float (&point)[3], const client_c* target) override;
    bool follow_path_brain(const client_c& mover, bool* finished) override;
    void set_follow_path_target(const client_c& mover, const client_c& target, bool arrival_event) override;
    bool chase_node(const client_c& client, float x, float z, std::int32_t* node) override;
    // The monorails and platform atoms of the current location.
    std::vector<atom_c*> platforms(const char* name) override;
    platform_listeners_c* platform_listeners(atom_c* platform) override;
    bool platform_state(atom_c* platform, platform_state_s& state) override;
    bool station_state(const char* station, std::uint32_t* state) override;
    void select_stop(atom_c* platform, const char* stop) override;
    std::int32_t station_index(const char* station) override;
    void place_platform(const char* name, const char* station, bool unique) override;
    void remove_platforms(const char* name, const char* station) override;
    void send_platforms(const char* name, const char* station, float speed) override;
};

// The one instance actions_install() sets.
world_action_port_c& world_action_port();
