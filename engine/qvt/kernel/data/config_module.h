// ModuleQvtConfig_c: the 3D layer's settings. Starting it declares the
// variables below with their defaults and loads "default.ini" when the file
// registry holds it (a missing file keeps the defaults). It never saves.
//
// Each setting is an engine-wide global; the subsystems that use one read it
// directly (the render device, the cameras, the particles, the game's frame).
#pragma once

#include "engine/qvt/kernel/data/config.h"
#include "engine/qvt/kernel/module.h"

#include <cstdint>

extern bool g_cl_swsound;
extern float g_cl_volume_master;
extern float g_cl_volume_music;
extern float g_cl_volume_voice;
extern float g_cl_volume_effects;
extern float g_cl_volume_ui;
extern float g_cl_mouse_sens;
extern float g_cl_wheel_sens;
extern std::int32_t g_cl_sleep;  // ms slept once per frame; negative: none
extern float g_r_aspect;
extern std::int32_t g_r_screen_resolution;
extern std::int32_t g_r_shadowmap_size;
extern bool g_r_shadowmap;
extern bool g_r_shadow_mesh;
extern bool g_r_shadowmap_4sample;
extern bool g_r_shadowmap_landscape;
extern float g_r_gamma;
extern float g_r_gammar;
extern float g_r_gammag;
extern float g_r_gammab;
extern bool g_r_vsync;
extern std::int32_t g_r_picmip;
extern char g_r_path[256];
extern std::int32_t g_r_fsaa;
extern float g_r_fsaa_h_sample;
extern float g_r_fsaa_v_sample;
extern std::int32_t g_r_water;
extern std::int32_t g_r_query;
extern std::int32_t g_r_filter;
extern float g_r_fog;
extern float g_r_fovamp;
extern std::int32_t g_r_refreshrate;
extern std::int32_t g_r_volumefog;
extern bool g_r_particle_usebilinear;
extern std::int32_t g_r_useadapter;
// Bound by the game's options file only: the shadow-map blur switch and the
// mip levels skipped when loading landscape, particle, unit and other
// textures.
extern bool g_r_blur_shadowmap;
extern std::int32_t g_r_skipmip_landscape;
extern std::int32_t g_r_skipmip_particles;
extern std::int32_t g_r_skipmip_units;
extern std::int32_t g_r_skipmip_other;

// The default of r_aspect: the display's physical width over its height.
// Set by the platform layer before the module starts when it knows the
// display; 4:3 otherwise.
void SetScreenPhysicalAspect(float aspect);

class ModuleQvtConfig_c : public Module_c, public Config_c {
public:
    ModuleQvtConfig_c() : Module_c("ModuleQvtConfig_c") {}
    static ModuleQvtConfig_c* Instance();

    bool Initialize() override;
    void Shutdown() override;
    Module_c* const* Dependencies() override;
};
