// Hooks through which libraries above the core join its life cycle. Each is
// null until the library that owns the work installs it at start-up; a null
// hook skips its step.
#pragma once

#include "game/core/anim_description.h"
#include "game/core/core_owned.h"

#include <cstdint>

class ModuleCore_c;
class Module_c;
class game_ui_port_c;
namespace servlib {
class storage_folder_c;
}

struct core_hooks_s {
    // ---- GetDependencies ------------------------------------------------------------
    // The modules above the core that it waits for, each answered by the
    // library that owns it; a null hook leaves its module out of the list.
    Module_c* (*render_module)() = nullptr;
    Module_c* (*world_module)() = nullptr;
    Module_c* (*frames_module)() = nullptr;
    Module_c* (*font_module)() = nullptr;
    Module_c* (*logic_server_module)() = nullptr;
    // The gui module, whose description commands build the game UI's screens.
    Module_c* (*gui_module)() = nullptr;

    // ---- load_game_data, in its order -------------------------------------------
    // Once: Lua's allocations through the engine's memory manager.
    void (*install_lua_allocators)() = nullptr;
    // Once: the shared Lua globals table.
    core_owned_c* (*create_lua_globals)() = nullptr;
    // Every time, once the lists (and so the race list) are known: the
    // battle's morale rules and levels from "morale.txt".
    void (*load_morale)() = nullptr;
    // Every time: a new skills table, loaded.
    core_owned_c* (*load_skills)() = nullptr;
    // Once: the embryo library; then every time: its load.
    embryo_library_c* (*create_embryos)() = nullptr;
    void (*load_embryos)(embryo_library_c& library) = nullptr;
    // Once: the logic-unit library; then its logic units from the tree of
    // "lulib.strg" whenever that file reads.
    core_owned_c* (*create_lu_library)() = nullptr;
    void (*load_lu_library)(core_owned_c& library, const servlib::storage_folder_c& tree) = nullptr;

    // ---- Initialize ---------------------------------------------------------------
    // After the file cache and the music's playlists, before the game UI:
    // the camera code reads "cam_tracks.txt" into core.camera_tracks.
    void (*load_camera_tracks)(ModuleCore_c& core) = nullptr;
    // Once the game UI is made, before its init: the session's save loaders
    // go into its table (the session installs at start-up, before the core
    // has made a UI to register them in).
    void (*register_ui_loaders)(game_ui_port_c& ui) = nullptr;
    // Between the hit matrix and the level codes: the landscape code reads
    // "ramp_correction.txt" into core.ramp_corrections.
    void (*load_ramp_corrections)(ModuleCore_c& core) = nullptr;

    // ---- Shutdown -------------------------------------------------------------------
    // After the core data and the cursors are gone: no engine world stays the
    // current one (the world library drops its reference).
    void (*release_current_world)() = nullptr;

    // ---- atoms ----------------------------------------------------------------------
    // Builds an atom's battle parameters from its "arena_params" folder.
    core_owned_c* (*load_arena_params)(const char* atom, const servlib::storage_folder_c& params) = nullptr;
    // Builds an animation description from an atom's "animations" folder and
    // the named item's value.
    anim_description_s* (*create_anim_description)(const char* atom, const servlib::storage_folder_c& animations,
                                                   const char* animation, const char* value) = nullptr;
    // Registers the scene classes and fills the core's scene masks.
    void (*register_scene_classes)(ModuleCore_c& core) = nullptr;

    // ---- saves ------------------------------------------------------------------------
    // The last step of load_core: the scenario brains that wait for nothing
    // end.
    void (*after_load_core)() = nullptr;
};

core_hooks_s& CoreHooks();
