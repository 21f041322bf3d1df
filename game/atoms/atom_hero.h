// atom_hero_c: the player's hero on the adventure map (atom kind 2), always
// paired with a client_hero_c that walks, sails and flies. It takes its
// model from the hero class ("heroclasses" of the configuration), switches
// to the "specialhero" model in locations that ask for one (rebuilt in
// place, so pointers to it stay valid), keeps the core's current hero atom
// and the published hero position, tells the radar radius within which
// other atoms show their minimap marks, and holds its own animation while
// it sits in a boat.
#pragma once

#include <cstdint>

#include "game/atoms/atom_animated.h"

class CamCtl_LookAtLocalHero_c;
class client_hero_c;

// Hero bits of the flags word.
enum : std::uint32_t {
    ATOM_HERO_STARTED = 1u << 27,        // every takt publishes the hero position
    ATOM_HERO_CAMERA_AIMED = 1u << 28,   // the look-at-hero camera has the position
    ATOM_HERO_IN_BOAT = 1u << 29,
};

// Bits of the "hfl" record key.
enum : std::uint32_t {
    ATOM_HERO_HFL_STARTED = 0x1,
    ATOM_HERO_HFL_IN_BOAT = 0x4,
};

class atom_hero_c final : public atom_animated_c {
public:
    // Adopts the client handed as spawn_context (a client_hero_c), else makes
    // one; "radar_radius" (16 when absent).
    explicit atom_hero_c(const atom_create_params_s& params);
    ~atom_hero_c() override;

    // The first hero to enter the world in the running game becomes the
    // core's current hero atom; leaving it saves the camera state.
    void add_to_world(void* world) override;
    void remove_from_world(void* world) override;
    servlib::str_c get_cursor_name() override { return servlib::str_c("nopath"); }
    // Publishes the position (started), steps mutators, attachments and the
    // animation (not in a boat; held = flag), then the client.
    void takt(float dt, bool flag) override;
    // The models take the second value (the location's unit bias).
    void set_light_params(const float v[4]) override { set_models_light_bias(v[1]); }
    void update_info() override {}
    bool save(void* context, void* out, servlib::storage_folder_c& folder, std::uint32_t flags) override;
    // "hfl" sets the started and in-boat bits; the camera is aimed again.
    void load(const servlib::storage_folder_c& folder) override;
    // "flight" or "idle", the client to the atom's place with an idle brain
    // when it has none, on the active list, the position published and the
    // camera aimed.
    void start(std::uint32_t flags) override;

    // "hero_" + the hero class's entry of "heroclasses"; empty without the
    // table or the entry. With check, a name that names no atom falls back
    // to "hero_main_<class>" (classes 0..2) or "hero_main".
    static servlib::str_c get_model_name(bool check);
    // On entering a location: the desired model, or its "specialhero" in a
    // location that asks for it (flag 0x20000); the hero unit's "walking"
    // tells which is in use.
    void update_model(game_location_c* location);
    // Entering a boat releases every attachment.
    void set_in_boat(bool in_boat);
    // Publishes the position and, unless aimed already, gives it to the
    // controller (null: the active camera's look-at-hero controller).
    void aim_camera(CamCtl_LookAtLocalHero_c* controller);
    // Writes the client's position into the core (the hero position).
    void publish_position();

    float radar_radius() const { return radar_radius_; }
    // The hero client (null without one; another class is fatal).
    client_hero_c* hero_client() const;
    // The core's current hero atom, or null.
    static atom_hero_c* current_hero();

private:
    // Destroys and re-makes this atom in place from another definition,
    // keeping its memory, uid, client, hooks, list links and hidden flag.
    void rebuild(servlib::storage_folder_c* definition, const servlib::str_c& name);

    float radar_radius_ = 16.0f;
};

// Fills the registry row of kind 2.
void atom_hero_install();
