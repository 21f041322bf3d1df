// ModuleCore_c: the game's central module and singleton. It owns the game UI
// root, the running session, the language table, the data tables every game
// subsystem reads (atoms, animation descriptions, lists, hit matrix, level
// codes, camera files), the game clock with its timer queues, the mouse
// cursors, the file data cache and two 32-bit state words. Game code reaches
// it through g_core, which is null before the object exists and after it is
// destroyed.
//
// The rule side reads g_core, so this header names no window, input or
// render type: cursor handles are opaque words, the UI and the session are
// ports (game_ui_port.h, session_port.h), and what libraries above the core
// own here (skills, embryos, the logic-unit library, the Lua globals, battle
// parameters, animation descriptions) is held through core_owned_c and built
// through the hooks of core_hooks.h.
//
// (Other places call tick_clock advance_clock, chesspiece_names unit_names,
// find_embryo_by_id find_embryo_definition, get_track_file get_cam_track,
// drop_cached_file uncache_file or release_cached_file.)
#pragma once

#include "engine/qvt/kernel/files/core_services.h"
#include "engine/qvt/kernel/module.h"
#include "engine/servlib/files/path.h"  // str_c, wstr_c
#include "engine/servlib/text/str.h"
#include "engine/servlib/text/str_array.h"
#include "engine/servlib/text/string_hash.h"
#include "engine/servlib/maths/timer.h"
#include "game/core/anim_description.h"
#include "game/core/core_owned.h"
#include "game/core/progress_bar.h"
#include "game/core/screen_port.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class File_c;
class game_ui_port_c;
class session_port_c;
class embryo_library_c;
class embryo_c;
class addon_desc_c;
class core_helper_c;
namespace servlib {
class servlang_c;
class storage_folder_c;
class storage_item_base_c;
class block_par_c;
}  // namespace servlib

// Second state word bits the core itself sets and tests.
enum : std::uint32_t {
    CORE_DEV_MODE = 0x1,
    CORE_PAUSED = 0x4,
    CORE_FRAME_COUNTDOWN = 0x20,
    CORE_FIXED_CLOCK = 0x40,
    CORE_HERO_SPOT = 0x80,
    CORE_UI_LOADING = 0x1000,  // set by the game UI while it loads
    CORE_ACTION_CAMERA = 0x10000,  // a camera frame event fired: fast animation stays off until the battle clears it
    CORE_CURSOR_HIDDEN = 0x2000,
    CORE_CACHE_INSTALLED = 0x4000,
    CORE_CURSOR_LOCKED = 0x800000,
    CORE_DEV_OMNI_OFF = 0x200,   // developer key: the location's omni lights are off
    CORE_DEV_MUSIC_OFF = 0x400,  // developer key: music muted
    CORE_PASSFIELD_DISPLAY = 0x100000,  // shows the passability overlay; levels pieces count as drawn
    CORE_SWITCH_DELAY = 0x8000000,  // a location switch waits for its delay
    CORE_ITEM_CARRIED = 0x2000000,  // an inventory item is carried with the mouse
    CORE_SESSION_MOUNTED = 0x40000000,
    // The embryo world: a record without contents is rolled when it spawns
    // (the regeneration switch); set while a location's records spawn. Both
    // keep clear of 0x400000, the six-frame input flush the map screen tests.
    CORE_EMBRYO_REGENERATE = 0x200000,
    CORE_EMBRYO_SPAWNING = 0x80000000u,
};
// Interaction-word bits (ModuleCore_c::interaction_flags).
enum : std::uint32_t {
    CORE_INTERACTION_BOX_SPAWN = 0x80,       // a box embryo spawns a box: its add_to_world only clears the bit
    CORE_INTERACTION_NO_WATER_TEST = 0x200,  // characters skip their water test at start
};
// Option-word bits.
enum : std::uint32_t {
    CORE_OPTION_DIMMING = 0x80,  // atoms that hide the camera's target are dimmed
};
// First state word bits that stop the session's per-tick step (0x40 while a
// location loads, 0x100 while one unloads).
enum : std::uint32_t {
    CORE_STATE_NO_TICK_MASK = 0x4 | 0x8 | 0x40,
    CORE_STATE_LOADING = 0x40,
    CORE_STATE_UNLOADING = 0x100,
    // Input arrived in developer mode (saves record it).
    CORE_STATE_DEV_MODE_USED = 0x20,
    // Developer key: sound effects muted (kept here: the second word's
    // 0x1000 is the loading screen).
    CORE_STATE_DEV_SOUNDS_OFF = 0x1000,
};

// Indices into ModuleCore_c::uniqs, the per-game counters; each is advanced
// by the code that owns it and all are cleared when a new game starts.
enum : std::uint32_t {
    CORE_UNIQ_UNIT_SERIAL = 0,     // the serial of the last unit made from a template
    CORE_UNIQ_LAST_BOAT = 1,       // the last boat id (logic server)
    CORE_UNIQ_PLAYED_SECONDS = 2,  // seconds of play (game session)
    CORE_UNIQ_PSEUDO_SLOT = 3,     // names the "@" body slots of effect, set and medal items
    CORE_UNIQ_ITEM_ID = 4,         // ids of copies equipped by chests
};

// The scenario's interaction record: a growable byte buffer and a distance.
struct core_interaction_s {
    std::vector<std::uint8_t> buffer;  // capacity 1024 at creation
    std::uint32_t used = 0;
    float distance = 25.0f;
    std::uint32_t last = 0;
};

// One cell of the hit matrix: its text and value.
struct hit_cell_s {
    float value = 0.0f;
    servlib::str_c text;
};
struct hit_row_s {
    StringHash_T<32, hit_cell_s*> cells;
};

// A camera track block: at least 13 bytes, magic 0x1111, a non-zero key rate
// (a rate of 0 never ends and has no length), and exactly 12 + 32 x count
// bytes.
bool CameraTrack_IsValid(const void* block, std::size_t size);

// A camera data file held by the core: bytes with their size.
struct core_file_buffer_s {
    std::vector<std::uint8_t> data;
};

// One loaded mouse cursor.
struct core_cursor_s {
    void* handle = nullptr;  // the platform cursor handle
    servlib::str_c name;
    servlib::str_c source;
};

// The frame's copy of the active camera: its view, the view's inverse
// (whose last row is the eye) and its projection, row-major 4 x 4 as the
// device takes them; identity until a camera is active.
struct core_camera_s {
    float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// The world ray under the mouse: origin (w 1) and unit direction.
struct core_ray_s {
    float origin[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float direction[4] = {0.0f, 0.0f, 1.0f, 0.0f};
};

// What the user-message hook receives with message 1987: the text that came
// in (may be empty) and the place for the script call's answer.
struct core_user_message_s {
    std::string result;
    const char* text = nullptr;
    std::uint32_t length = 0;
};

class ModuleCore_c final : public Module_c, public ModuleCoreServices_c {
public:
    // The one object: g_core, created on the first call.
    static ModuleCore_c* Instance();
    // Destroys the object (the start-up chain's singleton teardown, tests).
    static void Destroy();

    bool Initialize() override;
    void Shutdown() override;
    // Console, timer, input, profiler and file modules, null-terminated.
    Module_c* const* Dependencies() override;

    // Application activation: resume the keyboard and mouse; deactivation
    // suspends both and releases the cursor clip.
    void activate();
    void deactivate();

    void load_game_data();
    void delete_core_data();

    // ---- per frame --------------------------------------------------------------
    void tick_clock();
    bool count_frame(std::uint32_t& frames);
    void tick_game_timers(double dt);
    void poll_input();
    void update_session();
    // The save's "core" record: the counters, a fresh random seed and the
    // pending game-time countdowns (each written by its owner). Deferred
    // actions run first. False when an owner could not write its countdown.
    bool save_core(servlib::storage_folder_c& parent);
    // Restores what save_core wrote (the countdowns through the game UI's
    // record loaders).
    void load_core(servlib::storage_folder_c& folder);

    // ---- clock and timers ---------------------------------------------------------
    void freeze_time(float fps);
    void unfreeze_time();
    // Runs the subscriber's fired operation at the next update of
    // realtime_timers; a second post before that replaces the first.
    void post_deferred(servlib::timer_subscriber_c* subscriber);

    // ---- video recording (the screen to an AVI file in fixed 1/30 s steps) -------------
    // Finishes a running recording first; records only with full-screen
    // antialiasing off and when the render side can make a writer.
    void start_video_recording(const char* path);
    void stop_video_recording();
    // Hands the presented frame to the writer (the frame callback, while
    // recording).
    void capture_video_frame();

    // ---- language -------------------------------------------------------------------
    // Rebuilds the table from the registered ".lng" files of the app.ini language.
    void load_language();
    // The same for a given language code.
    void load_language(const char* code);
    static servlib::wstr_c make_label(const char* key);
    servlib::wstr_c translate(const char* key) const;

    // ---- folders (the file system asks through CoreServices) ---------------------------
    std::string folder_path(int kind, bool trailing_separator) const override;
    std::string ensure_folder(int kind, bool trailing_separator) const;
    bool path_in_folder(const char* path, int kind) const override;
    bool file_in_folder(const File_c* file, int kind) const override;
    bool is_file_allowed(const char* folder, const char* name) const override;
    void drop_cached_file(const char* name) override;

    // ---- tables ---------------------------------------------------------------------
    void load_hit_matrix();
    // The same from the bytes of a "hit_matrix.csv".
    void parse_hit_matrix(const std::uint8_t* bytes, std::size_t size);
    // The cell of a row and column, or null.
    const hit_cell_s* hit_cell(const char* row, const char* column) const;
    void load_lists();
    std::uint32_t list_size(const char* name) const;
    const servlib::str_c& list_item(const char* name, std::uint32_t index) const;
    void load_level_shapes();
    void load_levtris();
    const std::uint32_t* find_levtris(const char* name) const;
    const core_file_buffer_s* get_track_file(const char* name);
    const core_file_buffer_s* get_shaker_file(const char* name);
    // CameraTrack_IsValid over the bytes.
    static bool is_track_file(const std::vector<std::uint8_t>& bytes);
    // The cached form of a shaker file; false when the bytes are no shaker file.
    static bool make_shaker_entry(const std::vector<std::uint8_t>& bytes, core_file_buffer_s& entry);
    embryo_c* find_embryo_by_id(std::uint32_t id) const;

    // ---- atoms ----------------------------------------------------------------------
    void load_atoms();
    servlib::storage_folder_c* find_atom_data(const char* name) const;
    // The atom's battle parameters, built once through the arena's hook.
    core_owned_c* get_atom_data(const char* name);
    anim_description_s* get_anim_desc(const char* atom, const char* animation);
    void clear_anim_descs();
    // Runs the scene-class hook, which registers the classes and fills the masks.
    void register_scene_classes();

    // ---- cursors --------------------------------------------------------------------
    void load_cursors();
    void set_cursor(const char* name, bool lock);
    void unlock_cursor();
    void show_cursor(bool show);
    int apply_cursor();
    void destroy_cursors();

    // ---- file data cache --------------------------------------------------------------
    void install_file_cache();
    // The same with the limits in MiB (app.ini's "cache_base_size" and
    // "cache_reserve_size").
    void install_file_cache(std::uint32_t base_mib, std::uint32_t reserve_mib);
    static void on_file_opened(File_c* file);
    static void on_file_removed(File_c* file);
    void close_file_cache();

    // ---- session add-ons (addons.cpp) -------------------------------------------------
    // Lays the add-on campaign named by app.ini's "sessionadd" over the
    // registered files (once per process, before load_game_data).
    void mount_session_addon();
    // A file met in the add-on folder (or an entry of its packs): taken into
    // the pending list, its properties captured, or its pack opened.
    void add_addon_file(File_c* file);
    // Registers the pending files over the registered ones by the add-on
    // rules; what may not replace is deleted.
    void commit_addon_files();
    // Unregisters the registered file of that name (the part after the last
    // '/' or '\', lower-cased): a pack entry, a language overlay with its
    // layers, or a loose file (deleted from disk when asked). Answers the name.
    std::string remove_file(const char* name, bool delete_from_disk);
    // The campaigns of the sessions folder for the add-on list: the list is
    // emptied, the base campaign comes first (the "addon" folder fills it),
    // then every folder whose properties give a name and a description.
    // Answers the running campaign's descriptor.
    addon_desc_c* build_addon_list(std::vector<std::unique_ptr<addon_desc_c>>& list);
    // Every descriptor's number of saves (its session, or app.ini's when
    // empty, and its add-on).
    void count_addon_saves(std::vector<std::unique_ptr<addon_desc_c>>& list) const;

    // The add-on mount state.
    struct addon_state_s {
        std::vector<std::uint8_t> properties_text;  // "properties.txt" as read
        bool properties_read = false;
        servlib::wstr_c addon_name;
        servlib::wstr_c addon_desc;
        servlib::wstr_c addon_based;
        std::vector<std::string> excluded;  // names the add-on hides
        std::vector<File_c*> pending;       // owned until registered
        // The registration-time exclusion test's cache.
        mutable std::string exclusion_folder;
        mutable bool exclusion_folder_is_base = false;
        mutable bool exclusion_folder_known = false;
    };
    addon_state_s addon;

    // ---- state ----------------------------------------------------------------------
    // The eleven owned members of the core data block.
    std::unique_ptr<game_ui_port_c> ui;
    std::unique_ptr<session_port_c> session;
    std::unique_ptr<servlib::servlang_c> language;
    std::unique_ptr<std::map<std::string, std::string>> level_shapes;
    std::unique_ptr<core_owned_c> skills;
    std::unique_ptr<embryo_library_c> embryos;
    std::unique_ptr<core_owned_c> lu_library;
    std::unique_ptr<StringHash_T<256, core_owned_c*>> arena_params;
    std::unique_ptr<core_owned_c> lua_globals;
    std::unique_ptr<core_interaction_s> interaction;
    core_helper_c* helpers = nullptr;

    servlib::timer_c realtime_timers;
    servlib::timer_c log_timers;

    StringHash_T<16384, servlib::storage_folder_c*> atoms;
    StringHash_T<16384, anim_table_t*> anim_descs;
    // The anim_descs slot the last get_anim_desc found its atom in: requests
    // come in runs for one atom. Only a hint: the slot is checked (key,
    // state, value) before it is used.
    std::uint32_t last_anim_atom_slot = UINT32_MAX;
    servlib::str_array_c chesspiece_names;
    servlib::str_c hero_atom_name;
    servlib::str_c boat_atom_name;

    StringHash_T<32, servlib::str_array_c*> lists;

    double tick_countdown = 1.005;
    double frame_dt = 0.0;
    // What the terrain asks of each tile texture it draws: the mip level
    // (-1: no requests) and the priority, set per tile by the game's hook.
    std::int32_t stream_level = -1;
    float stream_priority = 1024.0f;
    double clock = 0.0;
    float fixed_fps = 0.0f;

    StringHash_T<32, hit_row_s*> hit_matrix;
    std::unordered_map<std::string, std::uint32_t> levtris;
    // The camera tracks of "cam_tracks.txt", read at Initialize by the
    // camera code (CoreHooks().load_camera_tracks).
    std::unique_ptr<core_owned_c> camera_tracks;
    // The ramp correction records of "ramp_correction.txt", read at
    // Initialize by the landscape code (CoreHooks().load_ramp_corrections).
    std::unique_ptr<core_owned_c> ramp_corrections;
    std::map<std::string, std::unique_ptr<core_file_buffer_s>> track_files;
    std::map<std::string, std::unique_ptr<core_file_buffer_s>> shaker_files;

    std::uint32_t uniqs[7] = {};

    servlib::str_c cursor_name;
    void* cursor_current = nullptr;
    void* cursor_default = nullptr;
    std::vector<std::unique_ptr<core_cursor_s>> cursors;

    std::vector<File_c*> cached;
    std::uint32_t cache_used = 0;
    std::uint32_t cache_low = 0;
    std::uint32_t cache_high = 0;

    std::uint32_t random_state = 0;
    // The "bars" sub-block the loading screen draws its ring from (the
    // start of a progress run chooses it; 0 is the first).
    std::uint32_t bars_index = 0;
    // The scripts' own generators (Game.RandomAlloc); a freed slot is null
    // and taken again by the next allocation. Not saved.
    std::vector<std::unique_ptr<std::uint32_t>> random_states;
    // The battles fought and won (the battle's end counts them).
    std::uint32_t fights = 0;
    std::uint32_t fights_won = 0;
    // Scene class masks, filled by the scene-class hook.
    struct scene_masks_s {
        std::uint32_t acamcoll = 0, scamcoll = 0, landobject = 0, amesh = 0, smesh_land = 0, bridge = 0,
                      platform = 0, lvls = 0;
    } scene_masks;
    servlib::str_c default_name{"default"};

    // Slots other subsystems keep here and maintain themselves.
    void* hero_atom = nullptr;
    float hero_spot[4] = {0.0f, 1024.0f, 0.0f, 1.0f};
    // The look-at-hero camera's state, written when the hero leaves the
    // scene world.
    std::vector<std::uint8_t> hero_camera_state;
    // Written by the frame callback on every frame with an active camera.
    core_camera_s camera;
    core_ray_s pick_ray;
    // The game camera's target point (x, y, z, 1), kept by the game camera.
    float camera_target[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    // The player's option word (CORE_OPTION_*).
    std::uint32_t options = 0;
    std::int32_t landscape_tile_level = -1;
    float landscape_tile_size = 1024.0f;
    std::int32_t shadow_resolution = 0;
    std::int32_t frame_countdown = 0;
    std::int32_t minimap_border = 0;
    float exp_from_lead_k = 0.1f;
    std::uint32_t frame_counter = 0;
    std::uint32_t passfield_display_word = 0;
    std::uint32_t frames_this_second = 0;
    std::uint32_t fps = 0;
    double fps_countdown = 1.0;

    ProgressBar progress_bar;
    // Set while the location factory builds a location (left set when the
    // class is unknown).
    bool creating_location = false;
    std::unique_ptr<video_writer_c> video_writer;  // while recording

    std::uint32_t state = 0;  // first state word
    std::uint32_t flags = 0;  // second state word
    std::uint32_t interaction_flags = 0;  // CORE_INTERACTION_*

private:
    ModuleCore_c();
    ~ModuleCore_c() override;
    friend struct core_access_s;

    void clear_atoms();
    void clear_lists();
    void clear_hit_matrix();
    bool load_cursor_entry(core_cursor_s& entry);
    void destroy_cursor_entry(core_cursor_s& entry);
    void remove_cached(std::size_t index);
    // drop_cached_file for the file itself, without a look-up.
    void drop_cached(File_c* file);

    class activation_c;
    std::unique_ptr<activation_c> activation_;
    bool lua_hooks_installed_ = false;
};

extern ModuleCore_c* g_core;

// The save loader table's entry for the "core" record (every game UI port
// registers it): g_core's load_core; false for a record that is no folder.
bool core_record_loader(servlib::storage_item_base_c& record, bool full);

// A wide text split at a separator: every separator ends a part, empty parts
// stay, and an empty text gives one empty part.
void split_wstring(const servlib::wstr_c& text, char16_t separator, servlib::wstr_array_c& parts);
// An 8-bit text converted to UTF-16 and lower-cased.
servlib::wstr_c lower_wide_copy(const char* text);
