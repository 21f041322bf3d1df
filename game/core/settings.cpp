/*
 * Fills the fields of two settings objects from their ini files, applies what follows from the
 * loaded values, and writes the game options back. A constructor registers its object in a
 * file-level pointer, which load_settings_files, save_game_ini and the accessors then use, so the
 * objects must exist before loading. Loading runs declare first, because that binds keys to
 * fields, then reads the file, then settles the session and language. The game object's setters
 * change the bound fields and, for several options, an engine variable or hook as well. Its data
 * tables are read separately, by load_tables.
 */
#include "game/core/settings.h"

#include "game/core/app_state.h"

#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/files/core_services.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/files/path.h"
#include "engine/zv/text.h"

#include "platform/win/file_io.h"
#include "platform/win/find_file.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Neither pointer owns its object: the constructors set them and the destructors clear them, so
// null means that no such configuration exists at the moment.
app_config_c* g_app = nullptr;
game_config_c* g_game = nullptr;
// Stays null until set_presets_builder is called; load_tables then leaves presets empty.
presets_builder_t g_presets_builder = nullptr;

// Cuts a text that is too long and still terminates it: a 32-byte field keeps at most 31
// characters. Null is written as an empty string.
void copy_text(char* out, std::size_t capacity, const char* text) {
    std::snprintf(out, capacity, "%s", text != nullptr ? text : "");
}

// The length test has to come first, since text.size() - n would wrap around for a text shorter
// than the tail. The comparison is case-sensitive.
bool ends_with(const std::string& text, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// True for a folder as well as for a file; save_game_ini relies on that when it looks for a "data"
// folder.
bool path_exists(const char* path) { return platform::GetFileAttributesA(path) != platform::INVALID_FILE_ATTRIBUTES; }

// One table file read whole through the file system into the block; a
// missing file leaves the block empty.
void read_table(servlib::block_par_c& block, const char* name) {
    // Nothing here clears the block when the file is missing, so the caller must pass one that is
    // already empty, as load_tables does.
    File_c* file = FileOpenByName(name);
    if (file == nullptr) return;
    block.load_from_buffer(file->GetData(), file->GetSize(), false);
    FileClose(file);
}

}  // namespace

// ---- app.ini --------------------------------------------------------------------

app_config_c::app_config_c() {
    // The file name is appended directly, so the folder text has to bring its own trailing
    // separator.
    path_ = CoreServices().folder_path(ModuleCoreServices_c::kDataFolder, true) + "app.ini";
    g_app = this;
}

app_config_c::~app_config_c() {
    // If a newer object has registered itself in the meantime, its registration must survive the
    // end of this one.
    if (g_app == this) g_app = nullptr;
}

// Must run before the file is loaded, as a key has no field to go to until it is bound. The sizes
// passed with the character arrays are those of the fields themselves, so changing an array's
// length in the class needs no change here.
void app_config_c::declare() {
    config_.AddString("language", language, sizeof language, "eng");
    config_.AddString("session", session, sizeof session, "base");
    config_.AddString("sessionadd", sessionadd, sizeof sessionadd, "");
    zv::ansiToWide(sessionadd, sessionadd_wide, 64);
    config_.AddString("auto_location", auto_location, sizeof auto_location, "");
    config_.AddString("main_menu_form", main_menu_form, sizeof main_menu_form, "arena");
    config_.AddInteger("cache_base_size", &cache_base_size, 48);
    config_.AddInteger("cache_reserve_size", &cache_reserve_size, 16);
    config_.AddString("personal_path", personal_path, sizeof personal_path,
                      "%PERSONAL%\\My Games\\Ulmgard Morrow");
    config_.AddString("server_path", server_path, sizeof server_path, "http://localhost:1380/ach/");
    config_.AddString("share_address", share_address, sizeof share_address, "");
    config_.AddString("share_signature", share_signature, sizeof share_signature, "");
    config_.AddString("share_auth_fb", share_auth_fb, sizeof share_auth_fb, "https://www.facebook.com/dialog/oauth");
    config_.AddString("share_auth_tw", share_auth_tw, sizeof share_auth_tw, "https://api.twitter.com/oauth/authorize");
    config_.AddString("share_auth_vk", share_auth_vk, sizeof share_auth_vk, "https://oauth.vk.com/authorize");
}

void app_config_c::settle_session() {
    // declare gives "base" as the default, so during load_settings_files an empty session comes
    // from the file. With session "" and sessionadd "x" the result is "addon" and "", which
    // app_campaign_text reports as "addon/".
    if (session[0] == 0) {
        copy_text(session, sizeof session, "addon");
        // Has to precede the conversion below, or the wide copy would keep an add-on that the
        // narrow field no longer has.
        sessionadd[0] = 0;
    }
    // The wide copy follows the loaded value, not only the declared default.
    zv::ansiToWide(sessionadd, sessionadd_wide, 64);
}

// ---- game.ini -------------------------------------------------------------------

void set_presets_builder(presets_builder_t builder) { g_presets_builder = builder; }

game_config_c::game_config_c() {
    path_ = CoreServices().folder_path(ModuleCoreServices_c::kDataFolder, true) + "game.ini";
    g_game = this;
}

game_config_c::~game_config_c() {
    // The preset table goes first: its builder's library may own its code.
    presets.reset();
    if (g_game == this) g_game = nullptr;
}

// The key texts are the ones existing ini files hold, odd spellings included; renaming one would
// cut it off from values already saved. The defaults repeat the initialisers in the class, so a
// change to one belongs in both places.
void game_config_c::declare() {
    Config_c& c = config_;
    c.AddInteger("FirstRun", &FirstRun, 1);
    c.AddInteger("ScreenResoultionX", &ScreenResoultionX, 0);
    c.AddInteger("ScreenResoultionY", &ScreenResoultionY, 0);
    c.AddBoolean("windowed", &windowed, false);
    c.AddInteger("AspectRatioX", &AspectRatioX, 0);
    c.AddInteger("AspectRatioY", &AspectRatioY, 0);
    c.AddInteger("shadowresolution", &shadowresolution, 512);
    c.AddInteger("bookquality", &bookquality, 5);
    c.AddFloat("map_camera_sens_x", &map_camera_sens_x, 0.2f);
    c.AddFloat("map_camera_sens_y", &map_camera_sens_y, 0.2f);
    c.AddFloat("map_camera_wheel_sens", &map_camera_wheel_sens, 1.0f);
    c.AddFloat("map_camera_dist_sens", &map_camera_dist_sens, 2.0f);
    c.AddFloat("arena_camera_sens_x", &arena_camera_sens_x, 0.2f);
    c.AddFloat("arena_camera_sens_y", &arena_camera_sens_y, 0.2f);
    c.AddFloat("arena_camera_wheel_sens", &arena_camera_wheel_sens, 1.0f);
    c.AddBoolean("highlight_arena", &highlight_arena, true);
    c.AddBoolean("SlowSave", &SlowSave, false);
    c.AddBoolean("r_shadow_mesh", &r_shadow_mesh, true);
    c.AddBoolean("EnableWSAD", &EnableWSAD, false);
    c.AddBoolean("RotateRadar", &RotateRadar, false);
    c.AddBoolean("DisableCaptains", &DisableCaptains, false);
    c.AddBoolean("EnableAutosave", &EnableAutosave, true);
    c.AddBoolean("EnableStereoMode", &EnableStereoMode, false);
    c.AddInteger("StereoCamProjType", &StereoCamProjType, 0);
    c.AddFloat("StereoEyesDist", &StereoEyesDist, 0.1f);
    c.AddFloat("stereo_offtime", &stereo_offtime, 10.0f);
    c.AddInteger("ShowFlyingDead", &ShowFlyingDead, 2);
    c.AddBoolean("save_combat_replay_log", &save_combat_replay_log, false);
    c.AddInteger("apprehensive_must_die", &apprehensive_must_die, 0);
    c.AddBoolean("disable_3d_mainpanel", &disable_3d_mainpanel, false);
    c.AddInteger("HeroSkin", &HeroSkin, -1);
    c.AddBoolean("fight_info", &fight_info, false);
    // This key, the next one and the four r_skipmip_ keys further down are bound straight to
    // engine variables instead of members, so loading the file changes the engine's values without
    // a setter call.
    c.AddBoolean("r_shadowmap_4sample", &g_r_shadowmap_4sample, false);
    c.AddBoolean("r_blur_shadowmap", &g_r_blur_shadowmap, false);
    // Bound to the member, unlike the two keys above; the engine's own g_r_vsync gets its value in
    // set_vsync.
    c.AddBoolean("r_vsync", &r_vsync, false);
    c.AddBoolean("r_fsaa", &r_fsaa, false);
    c.AddBoolean("DisableFightLog", &DisableFightLog, false);
    c.AddInteger("r_filter", &r_filter, 2);
    c.AddFloat("cl_master_vol", &cl_master_vol, 1.0f);
    c.AddFloat("cl_sounds_vol", &cl_sounds_vol, 0.9f);
    c.AddFloat("cl_music_vol", &cl_music_vol, 0.9f);
    c.AddFloat("r_gamma", &r_gamma, 1.0f);
    c.AddInteger("r_anim_speed", &r_anim_speed, 0);
    c.AddInteger("r_clip_distance", &r_clip_distance, 0);
    c.AddInteger("r_refresh_rate", &r_refresh_rate, 0);
    c.AddInteger("r_water_quality", &r_water_quality, 0);
    c.AddInteger("AutoCamera", &AutoCamera, 2);
    c.AddBoolean("clip_cursor", &clip_cursor, true);
    c.AddInteger("splitnumchar", &splitnumchar, 39);
    c.AddInteger("r_skipmip_landscape", &g_r_skipmip_landscape, 0);
    c.AddInteger("r_skipmip_particles", &g_r_skipmip_particles, 0);
    c.AddInteger("r_skipmip_units", &g_r_skipmip_units, 0);
    c.AddInteger("r_skipmip_other", &g_r_skipmip_other, 0);
    c.AddBoolean("cl_sounds", &cl_sounds, true);
    c.AddBoolean("cl_music", &cl_music, true);
    c.AddBoolean("cl_movies", &cl_movies, true);
    c.AddBoolean("cl_menu3d", &cl_menu3d, true);
    c.AddBoolean("cl_uncam", &cl_uncam, false);
    c.AddInteger("in_mem_maps", &in_mem_maps, 2);
    c.AddInteger("in_mem_arenas", &in_mem_arenas, 2);
    c.AddInteger("r_use_adapter", &r_use_adapter, 0);
}

void game_config_c::load_tables() {
    // References handed out by config_table still name the same object after a reload, but
    // pointers to entries inside the tables should not be kept across this call.
    config.clear();
    multi_hint.clear();
    animations.clear();
    army_info.clear();
    resolutions.clear();
    presets.reset();
    if (session_folders_mounted()) {
        read_table(config, "config.txt");
        // Cleared inside the branch, not with the others above, so that a reload without the
        // session folders keeps the handlers read earlier.
        handlers.clear();
        read_table(handlers, "handlers.txt");
    }
    read_table(multi_hint, "multi_hint.txt");
    read_table(animations, "animations.txt");
    read_table(army_info, "army_info.txt");
    read_table(resolutions, "resolutions.txt");
    // Must follow the reading of config.txt, because the block comes from that table. Without a
    // builder or a "parpresets" block, presets stays null after the reset above.
    if (g_presets_builder != nullptr)
        if (const servlib::block_par_c* block = config.get_block(u"parpresets")) presets = g_presets_builder(*block);
}

servlib::block_par_c& game_config_c::config_table() {
    // An empty table is the sign that nothing has been loaded yet. A call made before the session
    // folders are mounted therefore leaves it empty, and a later call tries again. The attempt
    // rereads the other tables too, not just config.
    if (config.entry_count() == 0) load_tables();
    return config;
}

void game_config_c::set_camera_sensitivity(float value) {
    // The sign of a stored sensitivity is kept apart from its size, so a reversed axis stays
    // reversed. With map y at -0.2, a value of 0.5 gives x 0.5 and y -0.5; passing -0.5 gives the
    // same. Even a value of 0 keeps the direction, as copysign then stores -0.0.
    const float magnitude = std::fabs(value);
    map_camera_sens_x = std::copysign(magnitude, map_camera_sens_x);
    map_camera_sens_y = std::copysign(magnitude, map_camera_sens_y);
    // The arena axes take over the map's values with their signs; whatever direction they had
    // before is replaced.
    arena_camera_sens_x = map_camera_sens_x;
    arena_camera_sens_y = map_camera_sens_y;
}

void game_config_c::set_shadow_resolution(std::int32_t n) {
    // The render device rebuilds its shadow-map targets from this value.
    shadowresolution = n;
}

// Here and in set_clip_distance the field is all that changes, so the new value takes effect where
// the field is read.
void game_config_c::set_anim_speed(std::int32_t n) { r_anim_speed = n; }
void game_config_c::set_clip_distance(std::int32_t n) { r_clip_distance = n; }

void game_config_c::set_fsaa(bool on) {
    r_fsaa = on;
    // The ini file keeps a plain on/off option, while the engine variable takes a number: 2 for
    // on, 0 for off.
    g_r_fsaa = on ? 2 : 0;
}

void game_config_c::set_vsync(bool on) {
    // Two copies are kept in step: the member is what the ini file stores, the g_r_ variable is
    // the engine's. Gamma, refresh rate and filter follow the same pattern.
    r_vsync = on;
    g_r_vsync = on;
}

void game_config_c::set_gamma(float g) {
    r_gamma = g;
    g_r_gamma = g;
}

void game_config_c::set_master_volume(float v) { cl_master_vol = v; }

// The volume is stored even when the music is switched off, so the level can be kept for the next
// time it is switched on. set_sounds works the same way.
void game_config_c::set_music(float volume, bool on) {
    cl_music = on;
    cl_music_vol = volume;
}

void game_config_c::set_refresh_rate(std::int32_t n) {
    r_refresh_rate = n;
    g_r_refreshrate = n;
}

void game_config_c::set_shadow_mesh(bool on) { g_r_shadow_mesh = on; }
// There is no member behind this option: declare binds the key to this same engine variable, so
// one write serves both the engine and the saved file.
void game_config_c::set_shadowmap_4sample(bool on) { g_r_shadowmap_4sample = on; }
bool game_config_c::shadowmap_4sample() const { return g_r_shadowmap_4sample; }

void game_config_c::set_sounds(float volume, bool on) {
    cl_sounds = on;
    cl_sounds_vol = volume;
}

void game_config_c::set_filter(std::int32_t n) {
    r_filter = n;
    g_r_filter = n;
}

namespace {
void (*g_water_quality_hook)(std::int32_t) = nullptr;
}

// Installing a hook does not call it, so a level stored earlier reaches the hook at the next
// set_water_quality.
void game_config_set_water_quality_hook(void (*hook)(std::int32_t level)) { g_water_quality_hook = hook; }

void game_config_c::set_water_quality(std::int32_t n) {
    // Stored before the hook runs, so a hook that looks at the option already sees the new level.
    r_water_quality = n;
    if (g_water_quality_hook != nullptr) g_water_quality_hook(n);
}

// ---- the settings-file table ---------------------------------------------------------

app_config_c* g_app_config() { return g_app; }

std::string app_campaign_text() {
    // The separator is present in every case: session "base" without an add-on gives "base/", and
    // no configuration at all gives "/".
    if (g_app == nullptr) return "/";
    return std::string(g_app->session) + "/" + g_app->sessionadd;
}
game_config_c* g_game_config() { return g_game; }

namespace {

// Loads one settings file; the defaults stay when it cannot be loaded.
void load_one(cfg_base_c& file) {
    if (!file.container().Load(file.path().c_str())) Warning("Unable to load ini file: %s", file.path().c_str());
}

// A player's copy of game.ini in the personal folder takes the place of the
// registered one.
void prefer_personal_game_ini(const game_config_c& game) {
    if (!ends_with(game.path(), "game.ini")) return;
    const std::string own =
        servlib::normalize_path(servlib::str_c((std::string(personal_folder()) + "game.ini").c_str()), false).c_str();
    // This check must come before the removal below; otherwise a player without a personal copy
    // would lose the registered game.ini and get nothing in its place.
    if (!path_exists(own.c_str())) return;
    remove_registered_file("game.ini", false);
    FileAddOneFile(own.c_str());
}

}  // namespace

void load_settings_files() {
    cfg_base_c* files[2] = {g_app, g_game};
    for (cfg_base_c* file : files) {
        // Either configuration may be absent, and the other is still loaded.
        if (file == nullptr) continue;
        file->declare();
        // Has to happen before load_one, so that the player's copy is already registered when the
        // file is read.
        if (file == g_game) prefer_personal_game_ini(*g_game);
        load_one(*file);
    }
    if (g_app != nullptr) {
        g_app->settle_session();
        // Later sources override earlier ones: "eng", then the Steam language, then the command
        // line. Steam's "polish" gives "pol", a Steam language not listed here leaves "eng", and a
        // command-line value beats both. The result replaces whatever the language field held
        // after loading.
        const char* language = "eng";
        if (const char* steam = steam_game_language()) {
            if (std::strcmp(steam, "russian") == 0)
                language = "rus";
            else if (std::strcmp(steam, "polish") == 0)
                language = "pol";
            else if (std::strcmp(steam, "german") == 0)
                language = "ger";
        }
        if (const char* given = command_line_language()) language = given;
        copy_text(g_app->language, sizeof g_app->language, language);
        // Takes the field and not the local pointer, so the input layout is chosen from the same,
        // possibly shortened, text that other readers see.
        InputSetLanguageLayout(g_app->language);
    }
    // FirstRun defaults to 1, so the flag is also set when game.ini could not be loaded.
    if (g_game != nullptr) set_first_run(g_game->FirstRun != 0);
}

bool save_game_ini() {
    if (g_game == nullptr) return false;
    std::string path = personal_folder();
    // Decides the target folder. An empty folder gives "data\game.ini" and ".\" gives
    // ".\data\game.ini". A folder "P" gives "P\data\game.ini" if "P\data" exists, else
    // "P\game.ini".
    bool into_data = path.empty() || path == ".\\";
    if (!into_data) {
        std::string probe = path;
        if (probe.back() != '\\' && probe.back() != '/') probe += '\\';
        into_data = path_exists((probe + "data").c_str());
    }
    // The empty case is excluded because back() must not be called on an empty string, and because
    // a lone separator would turn the relative path into one from the drive's root.
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    if (into_data) path += "data\\";
    path += "game.ini";
    const bool written = g_game->container().Save(path.c_str());
    // At shutdown the file registry may already be emptied: a name added then
    // would outlive it, so the file is made known only while the registry runs.
    if (ModuleFile_c::Instance()->IsInitialized()) FileAddOneFile(path.c_str());
    return written;
}
