// The two settings files: app.ini (app_config_c: what the game needs before
// anything else; read, never written) and game.ini (game_config_c: the
// player's options, read when the configuration module starts and written
// back when it stops). Each binds its keys to fields of its own through a
// Config_c container; the files are console scripts of "sets ~key" and
// "setf ~key" lines. game_config_c also carries the data tables read on
// demand (load_tables).
#pragma once

#include "engine/qvt/kernel/data/config.h"
#include "engine/servlib/storage/blockpar.h"

#include <cstdint>
#include <memory>
#include <string>

// The base of both settings files.
class cfg_base_c {
public:
    virtual ~cfg_base_c() = default;
    // Binds every key to its field with its default.
    virtual void declare() = 0;

    Config_c& container() { return config_; }
    const std::string& path() const { return path_; }

protected:
    cfg_base_c() = default;
    Config_c config_;
    std::string path_;  // 8-bit
};

class app_config_c : public cfg_base_c {
public:
    // Registers itself as the global app configuration.
    app_config_c();
    ~app_config_c() override;
    void declare() override;

    char language[32] = {};
    char session[64] = {};
    char sessionadd[64] = {};
    char16_t sessionadd_wide[64] = {};  // UTF-16 copy of sessionadd, at most 63 units
    char auto_location[128] = {};
    char main_menu_form[32] = {};
    std::int32_t cache_base_size = 0;     // MiB
    std::int32_t cache_reserve_size = 0;  // MiB
    char personal_path[260] = {};
    char server_path[260] = {};
    // The share service of the posting screen (empty: nothing is posted),
    // its proof value and the social networks' authorisation prefixes.
    char share_address[260] = {};
    char share_signature[128] = {};
    char share_auth_fb[260] = {};
    char share_auth_tw[260] = {};
    char share_auth_vk[260] = {};

    // What the game's start makes of the keys once the file is loaded: an
    // empty session becomes "addon" with no add-on.
    void settle_session();
};

// The parameter-preset table (built by the armies library from the
// "parpresets" block of config.txt); opaque here.
class parameter_presets_c {
public:
    virtual ~parameter_presets_c() = default;
};
// Builds the preset table from the block; installed by the armies library.
using presets_builder_t = std::unique_ptr<parameter_presets_c> (*)(const servlib::block_par_c& block);
void set_presets_builder(presets_builder_t builder);

class game_config_c : public cfg_base_c {
public:
    // Path: the data folder + "game.ini"; registers itself as the global
    // game configuration.
    game_config_c();
    ~game_config_c() override;
    void declare() override;

    // (Re)reads the data tables: config.txt and handlers.txt only while the
    // session folders are mounted (handlers keeps its content otherwise),
    // multi_hint.txt, animations.txt, army_info.txt and resolutions.txt
    // always; a missing file leaves its table empty.
    void load_tables();
    // The config table, loading the tables first when it is still empty
    // (what every reader does).
    servlib::block_par_c& config_table();

    // Setters the game UI applies options through: each stores the field
    // and pushes the value into the engine.
    void set_camera_sensitivity(float value);
    void set_shadow_resolution(std::int32_t n);
    void set_anim_speed(std::int32_t n);
    void set_clip_distance(std::int32_t n);
    void set_fsaa(bool on);
    void set_vsync(bool on);
    void set_gamma(float g);
    void set_master_volume(float v);
    void set_music(float volume, bool on);
    void set_refresh_rate(std::int32_t n);
    void set_shadow_mesh(bool on);
    void set_shadowmap_4sample(bool on);
    bool shadowmap_4sample() const;
    void set_sounds(float volume, bool on);
    void set_filter(std::int32_t n);
    // Stores the option and hands it to the water hook (none by default).
    void set_water_quality(std::int32_t n);

    std::int32_t FirstRun = 1;
    std::int32_t HeroSkin = -1;
    std::int32_t AutoCamera = 2;
    std::int32_t ScreenResoultionX = 0;
    std::int32_t ScreenResoultionY = 0;
    std::int32_t AspectRatioX = 0;
    std::int32_t AspectRatioY = 0;
    std::int32_t shadowresolution = 512;
    std::int32_t bookquality = 5;
    float map_camera_sens_x = 0.2f;
    float map_camera_sens_y = 0.2f;
    float arena_camera_sens_x = 0.2f;
    float arena_camera_sens_y = 0.2f;
    float arena_camera_wheel_sens = 1.0f;
    float map_camera_wheel_sens = 1.0f;
    float map_camera_dist_sens = 2.0f;
    float cl_master_vol = 1.0f;
    float cl_sounds_vol = 0.9f;
    float cl_music_vol = 0.9f;
    float r_gamma = 1.0f;
    std::int32_t r_filter = 2;
    std::int32_t r_use_adapter = 0;
    std::int32_t r_anim_speed = 0;
    std::int32_t r_clip_distance = 0;
    std::int32_t r_water_quality = 0;
    std::int32_t r_refresh_rate = 0;
    std::int32_t splitnumchar = 39;
    std::int32_t in_mem_maps = 2;
    std::int32_t in_mem_arenas = 2;
    std::int32_t apprehensive_must_die = 0;
    bool disable_3d_mainpanel = false;
    std::int32_t StereoCamProjType = 0;
    float StereoEyesDist = 0.1f;
    float stereo_offtime = 10.0f;
    bool EnableStereoMode = false;
    bool r_shadow_mesh = true;
    bool save_combat_replay_log = false;
    bool SlowSave = false;
    bool highlight_arena = true;
    bool windowed = false;
    bool RotateRadar = false;
    bool EnableAutosave = true;
    bool DisableCaptains = false;
    std::int32_t ShowFlyingDead = 2;
    bool r_vsync = false;
    bool r_fsaa = false;
    bool DisableFightLog = false;
    bool cl_sounds = true;
    bool cl_music = true;
    bool cl_movies = true;
    bool cl_menu3d = true;
    bool cl_uncam = false;
    bool EnableWSAD = false;
    bool clip_cursor = true;
    bool fight_info = false;

    servlib::block_par_c config;
    servlib::block_par_c handlers;
    servlib::block_par_c multi_hint;
    servlib::block_par_c animations;
    servlib::block_par_c army_info;
    servlib::block_par_c resolutions;
    std::unique_ptr<parameter_presets_c> presets;
};

// The settings-file table: the app configuration and the game configuration
// while they exist, else null.
app_config_c* g_app_config();
game_config_c* g_game_config();
// "<session>/<add-on>" of the app configuration ("/" without one): the
// campaign a save records.
std::string app_campaign_text();

// Declares and loads both files (the player's game.ini in the personal
// folder wins over the data folder's), settles the session and the language
// and sets the first-run flag.
void load_settings_files();
// Writes game.ini into the personal folder (into its "data" folder when the
// personal folder holds one or is the current folder) and registers it.
// False when the file could not be written.
bool save_game_ini();

// Where a changed water quality goes beyond the stored option (the
// application points it at the engine water; null stores only).
void game_config_set_water_quality_hook(void (*hook)(std::int32_t level));
