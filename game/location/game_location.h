// game_location_c: one loaded location, an adventure map or a battle arena.
// It owns every atom placed in it and keeps them three ways: by uid in an
// ordered map of weak references, by kind in 17 intrusive lists (walked
// kinds 0 to 16) and, for the atoms that need a per-frame step, in the
// active list; atoms removed for deletion wait on the dead list until
// flush_dead_atoms. The adventure map (game_location_map_c) and the arena
// derive from it.
//
// (Other places call find_atom location_object_by_uid, renumber_atoms
// recheck_uids or repair_atom_uids, load_current restore_current_location
// or restore_current, ground_height get_height, add_box track_unit or
// add_unit_ref, get_name get_data_name, get_came_from get_return_location,
// finish_dimming prepare_capture,
// load_root's base loader load.)
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/servlib/files/path.h"
#include "engine/servlib/memory/hook.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_watch_grid.h"
#include "game/core/map_camera_params.h"
#include "game/location/escape_handler.h"
#include "game/location/location_embryos.h"
#include "game/location/instance_layout.h"
#include "game/location/landscape.h"
#include "game/location/location_light.h"
#include "game/location/location_water.h"
#include "game/location/monorails.h"
#include "game/location/omni_lights.h"
#include "game/location/sky_mesh.h"

class engine_world_c;
class get_entry_point_c;
class location_data_c;
class logic_unit_c;
class session_port_c;
namespace servlib {
class storage_folder_c;
class storage_item_base_c;
}

// Location flags.
enum : std::uint32_t {
    LOCATION_OWN_BIAS = 0x1,
    LOCATION_WATER_GRID = 0x4,
    LOCATION_NO_STREAMING = 0x8,
    LOCATION_SHOW_WATER = 0x10,
    LOCATION_ARENA = 0x20,
    LOCATION_PASS_DISPLAY = 0x40,
    LOCATION_PICK_HIT = 0x80,
    LOCATION_DESTROYING = 0x100,
    LOCATION_REBUILD_INSTANCING = 0x200,
    LOCATION_LEFT = 0x400,
    LOCATION_GAME_CAMERA = 0x800,
    LOCATION_NEUTRAL_TIME = 0x4000,
    LOCATION_MENU = 0x8000,  // the main menu's scenery: a new game discards its session
    LOCATION_SPECIAL_HERO = 0x20000,
    LOCATION_HERO_FLIES = 0x40000,
    // The bits a location file's "flags" value sets.
    LOCATION_FILE_FLAGS = 0x7081F,
};
// Second location flags word (flags2).
constexpr std::uint32_t LOCATION2_REBUILD_ARENA = 0x8;  // an arena's holes changed: rebuild its board

// Load flags (one word, from the session to the factory, the loader and
// activation).
enum : std::uint32_t {
    LOCATION_LOAD_NO_RESTORE = 0x1,
    LOCATION_LOAD_FROM_SAVE = 0x2,
    LOCATION_LOAD_PLACE_VIEW = 0x4,
    LOCATION_LOAD_SAVED_VIEW = 0x8,
    LOCATION_LOAD_NO_SKY = 0x20,
    LOCATION_LOAD_NO_PROGRESS = 0x100,
    LOCATION_LOAD_DATA_ONLY = 0x200,
    // What "curloc" switches with.
    LOCATION_LOAD_CURLOC = 27,
};

// Parts masks of read_files.
enum : std::uint32_t {
    LOCATION_PARTS_ARENA = 0x01,
    LOCATION_PARTS_MAP = 0x02,
    LOCATION_PARTS_EMBRYOS = 0x04,
    LOCATION_PARTS_UNITS = 0x10,
};

class game_location_c;
// Makes an empty location of one class, owned by the session.
using location_factory_t = game_location_c* (*)(session_port_c* owner);
// The factory of a root folder name ("game_location_map_c" is built in; the
// arena library registers "game_location_arena_c"). Null removes it.
void location_register_class(const char* root_name, location_factory_t factory);
// How "curloc" switches: the session makes the named location current with
// the load flags and answers it (null when it cannot). None is installed
// until the session holds locations.
using location_switcher_t = game_location_c* (*)(const char* name, std::uint32_t flags);
void set_location_switcher(location_switcher_t switcher);
// The save loader of the "curloc" record (state_loader_fn of the game UI's
// table); false when the record is no folder or the switch failed.
bool location_curloc_loader(servlib::storage_item_base_c& record, bool full);
// Start-up: installs the world port the logic server reads location files
// through, and the "curloc" loader in the game UI's table when a game UI
// exists.
void world_install();

class levels_object_c;

class game_location_c : public servlib::hook_target_c {
public:
    // with_field: the landscape keeps a passability field and a flight
    // surface (the adventure map).
    explicit game_location_c(session_port_c* owner, bool with_field = false);
    game_location_c(const game_location_c&) = delete;
    game_location_c& operator=(const game_location_c&) = delete;
    ~game_location_c() override;

    // ---- virtual interface -----------------------------------------------------------
    // Every atom's point update, in walk order.
    virtual void update_atoms(float x, float y, float z);
    virtual const servlib::str_c& get_name() const { return name; }
    // Detaches the atom: out of the uid map (when it is this atom's entry),
    // its kind list and the active list; with delete it is flagged removed
    // and waits on the dead list, else it lives on without an owner.
    virtual void remove_atom(atom_c* atom, bool delete_it);
    virtual location_data_c* bind_location_data() = 0;
    virtual const servlib::str_c& get_came_from() const { return came_from; }
    // The root folder's own keys, then the base loader (location_file.cpp).
    virtual bool load_root(const servlib::storage_folder_c& root, std::uint32_t flags) = 0;
    // Reads "time" of the "curloc" record (0 when missing) into the time of
    // day.
    virtual void load_current(const servlib::storage_folder_c& folder);
    // Adds the "curloc" record ("tag", "time") to the save folder.
    virtual bool save_current(servlib::storage_folder_c& save_folder);
    // Places the player on arrival by the entry the switch chose: the map
    // places its hero for "hero" (location_map.cpp); the base has nothing to
    // place.
    virtual void enter(const char* entry);

    // ---- files and loading (location_file.cpp) --------------------------------------------
    // Fills the empty folder from N.loc, or from the split files (N.map.loc
    // or N.arena.loc as root, N.base.loc as "game_location_c", then the part
    // files of the rows that share a bit with parts). Names go through the
    // file registry.
    static bool read_files(const char* name, servlib::storage_folder_c& folder, std::uint32_t parts);
    // The type factory: the class by the root's name, then load_root. Null
    // for an unknown class ("Unknown location type: %s") or a refused load.
    static game_location_c* create_from_folder(const servlib::storage_folder_c& root, session_port_c* session,
                                               const char* name, std::uint32_t flags);
    // The base loader over the "game_location_c" item: false (reported, the
    // location keeps what it had read) when the item is not a folder or a
    // key is damaged; version receives "version".
    bool load(const servlib::storage_item_base_c* folder, const servlib::storage_folder_c& root, std::uint32_t flags,
              std::int32_t* version);
    // The "curloc" save record: the map view point, the switch to "tag"
    // through the session, then the new current location's load_current.
    // False when no switch is installed or it failed.
    static bool load_curloc(const servlib::storage_folder_c& folder);
    void load_loc_bias(const servlib::storage_folder_c& folder);
    // The string table "astrs" (entry i is the i-th zero-terminated text).
    const std::vector<servlib::str_c>& strings() const { return strings_; }
    location_water_c& water() { return water_; }
    // The location's light and time of day ("location_light").
    location_light_c& light() { return light_; }
    // The world's time of day becomes hours (a switch carries the time of
    // the location left over); an arena's clock stands still.
    void set_time_of_day(float hours) { light_.set_time(hours, (flags & LOCATION_ARENA) != 0); }
    // The static atoms drawn as instanced meshes (instance_layout.h).
    instance_layout_c& instance_layout() { return instance_layout_; }
    // The levels pieces read from "lelems" (the location holds a reference
    // of each).
    const std::vector<levels_object_c*>& levels() const { return levels_; }
    // Takes a piece into the list with the caller's reference, replacing
    // the piece that held its slot (its column and row); a piece joins the
    // engine world while there is one.
    void add_scene_object(levels_object_c* piece);
    // The piece of that slot leaves the list (and the engine world) and is
    // released; false when the slot is empty.
    bool remove_scene_object_at(std::int32_t column, std::int32_t row);
    void remove_all_scene_objects();
    // Lays every piece on the landscape again (all), or only those waiting
    // for it (LEVELS_PLACE_PENDING).
    void refresh_scene_objects(bool all);
    // The layout is rebuilt 2 s from now on the core's countdown (a pending
    // request is replaced); cancel drops a pending one.
    void schedule_instancing_rebuild();
    void cancel_instancing_rebuild();
    // The monorail network ("Monorails").
    location_monorails_c& monorails() { return monorails_; }
    // The omni lights ("omnilights").
    location_omnilights_c& omni_lights() { return omni_lights_; }
    // The sky ("skymesh", "skyoff", "skyfogo", "skyfogh").
    location_skymesh_c& sky() { return sky_; }
    location_landscape_c& landscape() { return landscape_; }
    const location_landscape_c& landscape() const { return landscape_; }
    // The height things stand at at (x, z): the landscape's water or ground
    // height, raised to the highest ground, bridge, platform or levels
    // surface of the engine world's collision world within 500 units above
    // it while the location is current.
    float ground_height(float x, float z, bool use_water) const;
    // ---- the cursor pick (every takt) ---------------------------------------------------
    // Casts the core's cursor ray (127 units from its origin) into the
    // collision world over the eight class masks. Ground (the land objects'
    // or the levels pieces' class alone) sets LOCATION_PICK_HIT with no
    // picked atom; a static mesh ("smesh", "land", "scamcoll") or an
    // animated mesh ("amesh", "bridge", "platform", "acamcoll") sets it with
    // the mesh's owner picked (an object of another type there is the fatal
    // conversion). Nothing hit, no world or another class: neither. The hit
    // point stays for the screens.
    void update_pick();
    // Records a pick: hit (LOCATION_PICK_HIT), the atom picked (may be
    // null) and the hit point (x, y, z; null keeps the last one).
    void set_pick(bool hit, atom_c* atom, const float point[3]);
    atom_c* picked_atom() const { return picked_.get<atom_c>(); }
    // Drops the picked atom when it is this one.
    void clear_picked_atom(const atom_c* atom) {
        if (atom != nullptr && picked_.get<atom_c>() == atom) picked_.clear();
    }
    const float* pick_point() const { return pick_point_; }
    // The view a camera takes when it has nothing else to look at: false
    // when the location has none of its own (the map has one).
    virtual bool get_default_view(float position[4], float direction[4]) const {
        (void)position;
        (void)direction;
        return false;
    }

    // The engine world while the location is current (made by activate,
    // released by deactivate), else null.
    engine_world_c* engine_world() const { return engine_world_; }
    // Every atom enters the engine world (a non-arena atom whose footprint
    // does not stand in the field turns its shapes with its scale and
    // angle first); and leaves it.
    void attach_atoms_to_world();
    void detach_atoms_from_world();

    // ---- atom bookkeeping -----------------------------------------------------------------
    // Full registration (uid map, kind list, owner, transform from the
    // record or the client). Always true.
    bool add_atom(atom_c* atom, const servlib::storage_folder_c* record);
    // Light registration: uid map only for a non-zero uid, then the matrix.
    bool insert_atom(atom_c* atom, const float transform[16]);
    // Null for uid 0, an unknown uid or a dead atom.
    atom_c* find_atom(std::uint32_t uid) const;
    atom_c* find_atom_of_kind(std::uint32_t kind, std::uint32_t uid) const;
    atom_c* atom_list_head(std::uint32_t kind) const;
    // Where the characters and armies stand, for the dynamic atoms' radius
    // watches: taken again after they join or leave the kind lists and at
    // the start of every takt.
    atom_watch_grid_c& watch_grid() { return watch_grid_; }
    // The head of the first non-empty kind list, kinds 0 to 16.
    atom_c* first_atom() const;
    // The next atom in walk order.
    atom_c* next_atom(const atom_c* atom) const;
    void flush_dead_atoms();
    void remove_atoms_of_kind(std::uint32_t kind);
    // Clears the highlights of every atom of the kind.
    void unhighlight_atoms(std::uint32_t kind);
    // Hides the information box of every atom that has one.
    void hide_infoboxes();
    void remove_all_atoms();
    // Raises last uid above every uid in use; with resolve, an atom whose uid
    // an earlier one (in walk order) holds gets a fresh uid (a hero and a
    // boat sharing one are paired first).
    void renumber_atoms(bool resolve);
    // A hero atom and a boat atom (either order) whose logic units sit on
    // each other's client ("boat..." behind the hero, or "hero..." behind
    // the boat) exchange the units; any other pair is left alone.
    static void pair_hero_and_boat(atom_c* a, atom_c* b);
    void reserve_uid(std::uint32_t uid);
    // The next uid (last uid incremented first).
    std::uint32_t new_uid() { return ++last_uid; }
    // Re-keys the uid map after an atom changed its uid.
    void rekey_atom(atom_c* atom, std::uint32_t old_uid);
    location_data_c* get_location_data();
    // Every atom's running dimming is finished (factor 1, no time left), as
    // before the location data copies the live state; a dimming slot that
    // holds another mutator is the fatal conversion.
    void finish_dimming();
    // The tracker camera starts: no atom keeps its never-dim bit, except
    // chess pieces that lie dead or buried.
    void clear_tracker_flags();
    // Every atom in the engine world refreshes its place there; then every
    // levels piece does.
    void refresh_flagged_atoms();
    // Off: the world runs on a neutral default time state
    // (LOCATION_NEUTRAL_TIME set); on: the location's light again, the
    // world's running time kept (the bit cleared).
    void set_location_light(bool on);
    // A pointer atom: the definition the "pointers" block of the game
    // configuration names for name, made with the next uid and inserted
    // facing direction at position (rows: forward, lateral, third axis,
    // position), its brain set up; null when the block names none or the
    // definition is not registered.
    atom_c* spawn_pointer(const char* name, const float position[3], const float direction[3]);

    // Applies step(atom) to every atom in walk order; the step may remove
    // the atom it is given or any later one.
    template <typename F>
    void walk_atoms(F&& step);

    // ---- active list ------------------------------------------------------------------
    void link_active_atom(atom_c* atom);
    void unlink_active_atom(atom_c* atom);
    atom_c* active_head() const { return active_head_; }

    // ---- box units --------------------------------------------------------------------
    // With purge, dead units leave the list first and a listed unit is not
    // added twice.
    void add_box(logic_unit_c* unit, bool purge);
    std::uint32_t box_count() const { return static_cast<std::uint32_t>(boxes_.size()); }
    logic_unit_c* box_unit(std::uint32_t index) const;
    // The box unit at that index when it can be dug up now: buried
    // ("BURRIED"), and either diggable by anyone ("CANDIG") or holding a
    // "digitem" the hero carries; its map object must not be offline. Else null.
    logic_unit_c* diggable_box(std::uint32_t index) const;
    // The positions of the listed units packed in list order (units gone
    // left out), each with its index in the list: the treasure search scans
    // them on every step of the hero. Made again when the list changed or a
    // listed unit moved or ended since they were taken.
    struct box_spot_s {
        float position[3];
        std::uint32_t index;
    };
    const std::vector<box_spot_s>& box_spots() const;

    // ---- activation and switch (location_activation.cpp) ------------------------------------
    // Makes the location current (flags: the load flags). Clears the left
    // bit; makes the engine world of the landscape's size (when the scene's
    // "landobject" class is registered: tools without the 3D layer have
    // none), flags the tiles round the view point, writes the landscape into
    // it, starts streaming, lights, atoms, levels pieces and decals, and
    // makes the world current with its colliders active; unless
    // LOCATION_LOAD_DATA_ONLY, renumbers the uids, sets the location's units
    // active through the session (their START_GAME and ACTIVATED, none while
    // a save loads) and, in the running game, runs the "afterswitch" game
    // variable once with the hero's unit as self.
    virtual void activate(std::uint32_t load_flags);
    // Stops being current: the dead are flushed, the atoms leave the engine
    // world, which is released (no world is current afterwards), the units
    // are set inactive (with a game UI), every platform atom removed.
    virtual void deactivate();
    // The arrival after a switch: previous becomes the came-from name, the
    // location-prepare command runs with the chooser's value, then enter
    // with the chooser's entry (none without a chooser); answers that entry.
    servlib::str_c enter_with(const char* previous, get_entry_point_c* chooser);
    // The frame's view step, after the world's frame, with the camera's eye
    // (x, y, z; null without a camera): in the running game the field's
    // view centre (the explored bytes and the lighting zones, over the
    // game UI's view radius); the passability display follows the core's
    // display bit (shown with the hero's blocked cells refreshed, hidden when
    // the bit goes); every drawn atom and levels piece draws its collision
    // shapes.
    virtual void update_view_center(const float* eye);
    // The frame step: every atom of the active list (a copy: atoms may leave
    // while it runs) gets its takt, a moved one its on_moved; then the dead
    // are flushed. The atoms step by the core's frame time while time runs
    // (update or full; the session passes full unless the game is paused)
    // and by 0 otherwise; full also lets their clients move.
    virtual void takt(bool update, bool full);
    // The handler joins the list; with a delay above 0 its countdown runs on
    // the core's game-time queue.
    void add_escape_handler(std::unique_ptr<on_escape_c> handler, float delay);
    // Deletes a listed handler (the last one takes its place); false when
    // it is not listed.
    bool remove_escape_handler(on_escape_c* handler);
    on_escape_c* find_escape_handler(std::int32_t kind) const;
    bool has_escape_handlers() const { return !escape_handlers_.empty(); }
    // The player's Escape: every handler fires at once, first to last;
    // true when one used the key (or the location went away meanwhile).
    bool run_escape_handlers();
    // A migrator just placed here by activation: when its target unit has a
    // reveal delay above 0 it is held back (hidden, its client frozen, the
    // game UI told that migrators wait) for the reveal that
    // install_migrator_reveal installs; otherwise the UI's wait count is
    // reset, its client's brain starts and, while "afterswitch" waits to
    // run, a boat turns fully transparent.
    void reveal_migrator(atom_c* atom, const logic_unit_c* target);
    // The reveal of the migrators held back since the last call, as one
    // escape handler with the last held one's delay; nothing when none was
    // held.
    void install_migrator_reveal();

    // ---- biases -------------------------------------------------------------------------
    // Detail biases: land (the landscape's mip bias), unit, particle (the
    // particle system's global bias) and other; every atom takes all four
    // (set_light_params) when it joins and at apply_bias.
    float biases[4] = {-0.5f, -0.5f, -0.5f, -0.5f};
    // The "bias" block of the game configuration, sub-block "arena" or
    // "map": "land_bias", "unit_bias", "particle_bias", "other_bias" (a
    // missing block or value keeps the current one).
    void load_config_bias(bool arena);
    // Land bias to the landscape and to every levels piece's instance,
    // particle bias to the particle system, all four to every atom.
    void apply_bias();
    // Every atom takes the four biases.
    void set_atoms_bias();
    // The developer keys: the name of the bias after index (wrapping from
    // "other_bias" to "land_bias"); a bias stepped by 0.1 up or down, then
    // applied. Indices outside 0..3 name and change nothing.
    static const char* next_bias_name(std::int32_t index);
    void step_bias(std::int32_t index, bool up);

    session_port_c* owner = nullptr;
    servlib::str_c name;
    servlib::wstr_c wide_name;
    servlib::str_c kind_name;
    servlib::str_c came_from;
    servlib::str_c playlist;
    std::uint32_t last_uid = 0;
    std::uint32_t flags = 0;
    std::uint32_t flags2 = 0;
    std::int32_t shadow_mask = 0;
    // The hero camera's parameters of the location's own "gamecamera"
    // folder (the defaults without one).
    map_camera_params_s map_camera;

    // ---- drawn this frame (game_render_classes.cpp) ----------------------------------------
    // Before a frame is drawn: every member loses ATOM_DRAWN and gets
    // ATOM_MOVED (not drawn again yet); the list is emptied, not freed.
    void begin_drawn_frame();
    // A drawn owner: ATOM_MOVED cleared; appended (and ATOM_DRAWN set) unless
    // it is a member already. A full list grows to the new count + 1024.
    void note_drawn(colshape_object_c* owner);
    // Takes a member out (an owner that goes while listed).
    void forget_drawn(colshape_object_c* owner);
    const std::vector<colshape_object_c*>& drawn_list() const { return drawn_; }
    std::int32_t difficulty = 0;
    location_data_c* location_data = nullptr;
    // The records of the objects embryos make here (the file's "embs"); null
    // while the army library has installed no list maker.
    std::unique_ptr<location_embryo_list_c> embryos;

protected:
    // The "curloc" folder save_current added.
    servlib::storage_folder_c* write_curloc(servlib::storage_folder_c& save_folder);
    // Takes atoms off the kind list / dead list they are on.
    void unlink_kind(atom_c* atom);
    void enter_uid(atom_c* atom);

private:
    struct atom_list_s {
        atom_c* head = nullptr;
        atom_c* tail = nullptr;
    };
    // Both count as a change of the lists (list_changes_); an appended atom
    // is not yet visited by a running walk.
    void list_append(atom_list_s& list, atom_c* atom);
    void list_remove(atom_list_s& list, atom_c* atom);
    // The list an atom's kind links lead through (its kind list, or the
    // dead list once removed for deletion).
    atom_list_s* list_of(atom_c* atom);

    // The creator's reference while current (before the landscape, which
    // asks for it as it is made).
    engine_world_c* engine_world_ = nullptr;
    std::map<std::uint32_t, servlib::hook_s> uids_;
    atom_list_s kinds_[ATOM_KIND_COUNT];
    atom_list_s dead_;
    std::uint64_t list_changes_ = 0;
    std::uint8_t walk_mark_ = 0;  // the number the running (or last) walk marks with
    // The walk order as last recorded (all kinds, each kind's end index),
    // true to the lists while list_changes_ equals walk_order_changes_.
    std::vector<atom_c*> walk_order_;
    std::size_t walk_order_ends_[ATOM_KIND_COUNT] = {};
    std::uint64_t walk_order_changes_ = 0;
    std::uint32_t walk_depth_ = 0;
    static constexpr std::size_t kWalkPrefetch = 8;
    atom_c* active_head_ = nullptr;
    atom_c* active_tail_ = nullptr;
    std::vector<std::unique_ptr<servlib::hook_s>> boxes_;
    mutable std::vector<box_spot_s> box_spots_;
    mutable std::uint64_t box_spots_moves_ = 0;
    mutable bool box_spots_stale_ = true;
    std::vector<servlib::str_c> strings_;
    location_water_c water_;
    location_light_c light_{"default"};
    location_landscape_c landscape_;
    instance_layout_c instance_layout_{this};
    location_monorails_c monorails_{this};
    location_omnilights_c omni_lights_;
    location_skymesh_c sky_;
    std::vector<levels_object_c*> levels_;
    std::vector<std::unique_ptr<on_escape_c>> escape_handlers_;
    std::unique_ptr<on_escape_before_draw_migrators_c> migrator_reveal_;
    float migrator_reveal_delay_ = 0.0f;
    std::vector<servlib::hook_s> takt_scratch_;
    atom_watch_grid_c watch_grid_;
    std::vector<colshape_object_c*> drawn_;
    servlib::hook_s picked_;
    float pick_point_[4] = {0.0f, 0.0f, 0.0f, 1.0f};

    // What activation does unless only the data is loaded: the saved state
    // back, the session's boats, uids renumbered, the units woken,
    // "afterswitch".
    void activate_game_state();
    // One atom into / out of the engine world (nothing without one).
    void attach_atom(atom_c* atom);
    void detach_atom(atom_c* atom);
    // Makes the engine world of the landscape's size; releases it.
    void create_engine_world();
    void release_engine_world();

    // One record of "atoms" (location_file.cpp).
    void load_atom_record(const servlib::storage_folder_c& record, std::uint32_t flags);
};

template <typename F>
void game_location_c::walk_atoms(F&& step) {
    // The successor is read before the step. When the step changed the lists
    // it may have taken the successor away (deleted, removed, or moved to
    // the dead list, whose links the kind links share): the walk then
    // restarts at the kind's head and skips the atoms it has visited. Atoms
    // before the successor are all visited and appended ones come after it,
    // so an untouched successor is where the restart lands. Each walk marks
    // with its own number, so the marks of earlier walks need no clearing
    // (only when the 8-bit number wraps).
    if (++walk_mark_ == 0) {
        for (std::uint32_t k = 0; k < ATOM_KIND_COUNT; ++k)
            for (atom_c* a = kinds_[k].head; a != nullptr; a = a->kind_next) a->visited = 0;
        walk_mark_ = 1;
    }
    //
    // The walk order is also kept as an array, recorded by an outermost walk
    // that changed no list and trusted while the lists have not changed
    // since: the successor then comes from the array, not from the atom, so
    // the atoms are not read one after another, and nothing is written into
    // them: the atoms visited so far are those at the array's first slots
    // (each atom knows its slot; appending an atom to a list forgets it). A
    // change during the walk falls back to the links and marks for the rest
    // of it.
    const std::uint8_t mark = walk_mark_;
    bool by_order = walk_order_changes_ == list_changes_;
    bool recording = !by_order && walk_depth_ == 0;
    if (recording) walk_order_.clear();
    struct depth_guard_s {
        std::uint32_t& depth;
        explicit depth_guard_s(std::uint32_t& d) : depth(d) { ++depth; }
        ~depth_guard_s() { --depth; }
        depth_guard_s(const depth_guard_s&) = delete;
        depth_guard_s& operator=(const depth_guard_s&) = delete;
    } depth_guard(walk_depth_);
    std::size_t at = 0;
    std::size_t ordered_end = 0;  // the slots visited along the array before a fallback
    const auto seen = [&](const atom_c* a) {
        return a->visited == mark || (a->walk_slot < ordered_end && walk_order_[a->walk_slot] == a);
    };
    for (std::uint32_t k = 0; k < ATOM_KIND_COUNT; ++k) {
        atom_c* atom = kinds_[k].head;
        if (by_order) {
            // Along the array: the kind's atoms are its slots from at on.
            atom_c* const* const order = walk_order_.data();
            const std::size_t size = walk_order_.size();
            const std::size_t end = walk_order_ends_[k];
            bool changed = false;
            while (at < end) {
                atom = order[at++];
                // The atoms lie apart in memory: ask for those a few steps on.
                if (at + kWalkPrefetch < size) __builtin_prefetch(&order[at + kWalkPrefetch]->visited);
                const std::uint64_t changes = list_changes_;
                step(atom);
                if (list_changes_ != changes) {
                    changed = true;
                    break;
                }
            }
            if (!changed) continue;
            ordered_end = at;
            by_order = false;
            recording = false;
            atom = nullptr;
            if (at < end) {
                atom = kinds_[k].head;
                while (atom != nullptr && seen(atom)) atom = atom->kind_next;
            }
        }
        while (atom != nullptr) {
            atom->visited = mark;
            atom_c* next = atom->kind_next;
            if (recording) {
                atom->walk_slot = static_cast<std::uint32_t>(walk_order_.size());
                walk_order_.push_back(atom);
            }
            const std::uint64_t changes = list_changes_;
            step(atom);
            if (list_changes_ != changes) {
                recording = false;
                if (next != nullptr) {
                    next = kinds_[k].head;
                    while (next != nullptr && seen(next)) next = next->kind_next;
                }
            }
            atom = next;
        }
        if (recording) walk_order_ends_[k] = walk_order_.size();
    }
    if (recording) walk_order_changes_ = list_changes_;
}
