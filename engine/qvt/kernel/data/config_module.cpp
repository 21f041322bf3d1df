/*
 * Gives the settings globals their starting values and, in Initialize(), hands the name, address
 * and default of most of them to the Config_c side of the module before default.ini is loaded. The
 * defaults passed there repeat the initialisers, except that r_aspect takes the ratio left by
 * SetScreenPhysicalAspect(). That call therefore has to come before Initialize() to have an
 * effect. A default changed in one place must be changed in the other, or the value before
 * start-up and the registered default will differ.
 */
#include "engine/qvt/kernel/data/config_module.h"

#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/files/file_system.h"

bool g_cl_swsound = true;
float g_cl_volume_master = 0.9f;
float g_cl_volume_music = 0.9f;
float g_cl_volume_voice = 0.9f;
float g_cl_volume_effects = 0.9f;
float g_cl_volume_ui = 0.9f;
float g_cl_mouse_sens = 1.0f;
float g_cl_wheel_sens = 1.0f;
std::int32_t g_cl_sleep = -1;
float g_r_aspect = 4.0f / 3.0f;
std::int32_t g_r_screen_resolution = -1;
std::int32_t g_r_shadowmap_size = 1;
bool g_r_shadowmap = true;
bool g_r_shadow_mesh = true;
bool g_r_shadowmap_4sample = true;
bool g_r_shadowmap_landscape = false;
float g_r_gamma = 1.0f;
float g_r_gammar = 0.0f;
float g_r_gammag = 0.0f;
float g_r_gammab = 0.0f;
bool g_r_vsync = false;
std::int32_t g_r_picmip = 0;
char g_r_path[256] = "auto";
std::int32_t g_r_fsaa = 0;
float g_r_fsaa_h_sample = 2.0f;
float g_r_fsaa_v_sample = 2.0f;
std::int32_t g_r_water = 1;
std::int32_t g_r_query = 0;
std::int32_t g_r_filter = 1;
float g_r_fog = 1.0f;
float g_r_fovamp = 0.0f;
std::int32_t g_r_refreshrate = 0;
std::int32_t g_r_volumefog = 0;
bool g_r_particle_usebilinear = true;
std::int32_t g_r_useadapter = 0;
// This switch and the four skipmip values below are not registered in Initialize(), so loading
// default.ini binds nothing to them here.
bool g_r_blur_shadowmap = false;
std::int32_t g_r_skipmip_landscape = 0;
std::int32_t g_r_skipmip_particles = 0;
std::int32_t g_r_skipmip_units = 0;
std::int32_t g_r_skipmip_other = 0;

namespace {
// Kept apart from g_r_aspect because it is only the default: Initialize() reads it once, when
// registering r_aspect.
float g_screen_aspect = 4.0f / 3.0f;
}

void SetScreenPhysicalAspect(float aspect) {
    // Zero, negative and NaN ratios fail this test and leave the earlier value in place. A 1920 by
    // 1080 ratio of about 1.78 replaces the initial 1.33.
    if (aspect > 0.0f) g_screen_aspect = aspect;
}

ModuleQvtConfig_c* ModuleQvtConfig_c::Instance() {
    static ModuleQvtConfig_c instance;
    return &instance;
}

bool ModuleQvtConfig_c::Initialize() {
    AddBoolean("cl_swsound", &g_cl_swsound, true);
    AddFloat("cl_volume_master", &g_cl_volume_master, 0.9f);
    AddFloat("cl_volume_music", &g_cl_volume_music, 0.9f);
    AddFloat("cl_volume_voice", &g_cl_volume_voice, 0.9f);
    AddFloat("cl_volume_effects", &g_cl_volume_effects, 0.9f);
    AddFloat("cl_volume_ui", &g_cl_volume_ui, 0.9f);
    AddFloat("cl_mouse_sens", &g_cl_mouse_sens, 1.0f);
    AddFloat("cl_wheel_sens", &g_cl_wheel_sens, 1.0f);
    AddInteger("cl_sleep", &g_cl_sleep, -1);
    AddFloat("r_aspect", &g_r_aspect, g_screen_aspect);
    AddInteger("r_screen_resolution", &g_r_screen_resolution, -1);
    AddInteger("r_shadowmap_size", &g_r_shadowmap_size, 1);
    AddBoolean("r_shadowmap", &g_r_shadowmap, true);
    AddBoolean("r_shadow_mesh", &g_r_shadow_mesh, true);
    AddBoolean("r_shadowmap_4sample", &g_r_shadowmap_4sample, true);
    AddBoolean("r_shadowmap_landscape", &g_r_shadowmap_landscape, false);
    AddFloat("r_gamma", &g_r_gamma, 1.0f);
    AddFloat("r_gammar", &g_r_gammar, 0.0f);
    AddFloat("r_gammag", &g_r_gammag, 0.0f);
    AddFloat("r_gammab", &g_r_gammab, 0.0f);
    AddBoolean("r_vsync", &g_r_vsync, false);
    AddInteger("r_picmip", &g_r_picmip, 0);
    // The size travels with the address because a char pointer alone carries no bound; sizeof
    // gives 256 here since g_r_path is an array.
    AddString("r_path", g_r_path, sizeof g_r_path, "auto");
    AddInteger("r_fsaa", &g_r_fsaa, 0);
    AddFloat("r_fsaa_h_sample", &g_r_fsaa_h_sample, 2.0f);
    AddFloat("r_fsaa_v_sample", &g_r_fsaa_v_sample, 2.0f);
    AddInteger("r_water", &g_r_water, 1);
    AddInteger("r_query", &g_r_query, 0);
    AddInteger("r_filter", &g_r_filter, 1);
    AddFloat("r_fog", &g_r_fog, 1.0f);
    AddFloat("r_fovamp", &g_r_fovamp, 0.0f);
    AddInteger("r_refreshrate", &g_r_refreshrate, 0);
    AddInteger("r_volumefog", &g_r_volumefog, 0);
    AddBoolean("r_particle_usebilinear", &g_r_particle_usebilinear, true);
    AddInteger("r_useadapter", &g_r_useadapter, 0);
    // Must follow the registrations, which give the names in the file something to bind to. The
    // result is not checked, so a failed load does not stop the module from starting.
    Load("default.ini");  // a missing file keeps the defaults
    return Module_c::Initialize();
}

void ModuleQvtConfig_c::Shutdown() {
    Clear();
    Module_c::Shutdown();
}

Module_c* const* ModuleQvtConfig_c::Dependencies() {
    // The list ends with a null entry in place of a count, and is static so that the returned
    // pointer stays valid after the call.
    static Module_c* const list[] = {ModuleFile_c::Instance(), ModuleConsole_c::Instance(), nullptr};
    return list;
}
