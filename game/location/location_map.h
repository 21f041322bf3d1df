// game_location_map_c: the adventure-map location. Its file's root folder
// "game_location_map_c" holds the base folder "game_location_c" and the
// map's own keys: the default arena, the hero tag and the hero start.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "game/location/game_location.h"
#include "game/location/path_graph.h"

class SceneParticleSystem_c;
class client_automoved_c;

class game_location_map_c final : public game_location_c {
public:
    explicit game_location_map_c(session_port_c* owner);
    ~game_location_map_c() override;

    location_data_c* bind_location_data() override;
    // With the game UI the location data (bound when needed) takes the
    // map's state; the map is marked left; characters and armies that are
    // dying, fading or waiting for their death are removed (an atom of those
    // kinds of another class is fatal); then the base's.
    void deactivate() override;
    // The base folder through the base loader, then the named path graphs
    // "paths" (none when absent), "defarena", "hero",
    // "heropos" (8 bytes: x, y; anything else gives 0, 0), "heroang".
    bool load_root(const servlib::storage_folder_c& root, std::uint32_t flags) override;
    // The base record, then the map view point "bmx", "bmy".
    bool save_current(servlib::storage_folder_c& save_folder) override;
    // The entry "hero" places the player's hero: the definition the hero
    // class names (or the core's default hero at the first portal unit,
    // "Hero not defined" without one), its "specialhero" where the map asks
    // for it; made with the next uid at the hero start on the ground, bound
    // to a new "@hero" unit of the "hero" template ("Hero logic unit not
    // found": removed again), added to the server ("Hero not added to
    // server!") and started. Any other entry places nothing.
    void enter(const char* entry) override;
    // The hovered atom leaves with its infobox hidden ("Atom has no
    // infobox: %s:%u" when it has none) and stops being the picked atom; in
    // the running game its client is taken off the logic server; then the
    // base's.
    void remove_atom(atom_c* atom, bool delete_it) override;
    // Clears the left bit and activates with the view placed
    // (LOCATION_LOAD_PLACE_VIEW); in the running game a hero walking a path
    // stops there (its client must be a walking client).
    void activate(std::uint32_t load_flags) override;
    // Full steps flag the next window of the walking clients for a refresh
    // (CLIENT_INTERACT_DUE), round(1000 dt n / 273) of the n of them (1 to
    // n), so that each is flagged about every 273 ms; then the base's.
    void takt(bool update, bool full) override;
    // The base's, then the developer's drawings: with the passability
    // display on, the game camera's target as a ring of the configuration's
    // "descent_area_radius"; in developer mode with P held, the named paths.
    void update_view_center(const float* eye) override;
    // (8 size_x, 1031.5, 8 size_y - 13, 3) looking along (0, -0.5, 1, 1).
    bool get_default_view(float position[4], float direction[4]) const override;

    // ---- what the map screen asks every frame ----------------------------------------------
    // The infobox follows the pick: a picked atom with an infobox is shown
    // and hovered (another hovered one hidden first); no atom picked hides
    // the hovered one. Always false.
    bool update_hover_infobox();
    // Hides the hovered atom's infobox and forgets it.
    void clear_hover_infobox();
    atom_c* hovered_atom() const { return hovered_.get<atom_c>(); }
    // The mouse cursor over the map, given to the game UI: an atom's own
    // cursor (a bridge, or a platform standing still, counts as ground);
    // on ground, for a hero on foot "arrow" where it may enter and stand,
    // for a sailing hero "boat" on water its boat may enter and "anchor"
    // where the hero may land from it (its footprint withdrawn for the
    // test); "nopath" otherwise, without a field or a hero, or off the
    // field. False (nothing set) without the game UI.
    bool update_cursor();
    // The boat-landing marker: the particle effect the game configuration's
    // "pointers"/"landing" names, made and put into the engine world on
    // first use, then placed at the position (x, y, z). Nothing without the
    // name, the effect or a world.
    void show_landing_marker(const float position[3]);
    // Takes the marker out of the engine world and forgets it.
    void drop_pending_object();
    const void* landing_marker() const { return landing_marker_; }
    // The arena for a battle at the world point (x, y, z): the one the
    // field's zone there names, else (or without a point) the default arena.
    servlib::str_c arena_at(const float* point) const;
    // The name of the trigger zone at the world point (x, y, z); empty when
    // none or without a point.
    servlib::str_c area_at(const float* point) const;
    // The way nodes of the named path graph copied into out (each node
    // whole); an unknown name leaves out empty.
    void copy_path(const char* name, path_graph_c& out) const;

    path_graph_set_c paths;
    servlib::str_c default_arena;
    servlib::str_c hero_tag;
    float hero_position[2] = {0.0f, 0.0f};
    float hero_angle = 0.0f;
    std::int32_t refresh_window[2] = {-1, -1};

    // The map's walking clients (client_automoved_c::register_with_location);
    // the array grows by 128 entries. A client is listed once.
    void add_walker(client_automoved_c* client);
    void remove_walker(client_automoved_c* client);
    const std::vector<client_automoved_c*>& walkers() const { return walkers_; }

    // The rancor table: by army uid, whether that army sees the flying hero.
    // set_false changes only an existing entry; set_true inserts or changes
    // and answers whether the value changed.
    void rancor_set_false(std::uint32_t uid);
    bool rancor_set_true(std::uint32_t uid);
    bool rancor(std::uint32_t uid) const;

private:
    // The hovered atom's infobox hidden, the atom no longer picked or
    // hovered.
    void hide_hovered();
    // The ground rule of the cursor at the point (null: the pick gave none).
    const char* ground_cursor(const float* point);

    servlib::hook_s hovered_;
    SceneParticleSystem_c* landing_marker_ = nullptr;  // held by the engine world
    std::vector<client_automoved_c*> walkers_;
    std::unordered_map<std::uint32_t, bool> rancor_;
};

// Where the map's view point comes from when "curloc" is saved: the game
// camera installs its target; without one the view point read by the last
// "curloc" load is kept.
using map_view_point_source_t = bool (*)(float& x, float& y);
void set_map_view_point_source(map_view_point_source_t source);
// The view point "curloc" carried ("bmx", "bmy").
void set_saved_map_view_point(float x, float y);
void saved_map_view_point(float& x, float& y);

// How a map finds its location data: the session installs the look-up of
// its map entry by name (the data then refers back to the map).
using map_data_binder_t = location_data_c* (*)(game_location_c* map);
void set_map_data_binder(map_data_binder_t binder);
