/*
 * Brings the 3D layer up and down in a fixed order and feeds it the frame time. Initialize gets
 * the device first, because the buffers after it are made on that device, and Shutdown releases
 * those buffers while the device still exists. Update adds up the clock that RenderGetModuleTime
 * reads from the single static instance.
 */
#include "engine/qvt/render/render_module.h"

#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/sine_table.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_shaders.h"
#include "engine/qvt/render/screen.h"
#include "engine/qvt/render/texture_quality.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_port.h"

ModuleRender_c* ModuleRender_c::Instance() {
    static ModuleRender_c instance;
    return &instance;
}

Module_c* const* ModuleRender_c::Dependencies() {
    static Module_c* const dependencies[] = {ModuleFile_c::Instance(),    ModuleSerialize_c::Instance(),
                                             ModuleProfiler_c::Instance(), ModuleConsole_c::Instance(),
                                             ModuleSinCos_c::Instance(),  ModuleQvtConfig_c::Instance(),
                                             nullptr};
    return dependencies;
}

void RenderApplyScreenSettings() {
    RenderApplyGamma(false, g_r_gamma, g_r_gammar, g_r_gammag, g_r_gammab);
    FXShadowFourSample = g_r_shadowmap_4sample;
    // Bit 2 follows g_r_shadowmap, bit 16 is set either way and the other groups stay as they
    // were: groups 3 with shadow maps off give 17.
    ScreenCreateBuffers((ScreenGetBufferGroups() & ~2u) | (g_r_shadowmap ? 2u : 0u) | 16u);
}

bool ModuleRender_c::Initialize() {
    // Without a device no buffer is created and Module_c::Initialize is not reached.
    if (!RenderInit()) return false;
    ScreenInit();
    DrawCreateBuffers();
    RenderApplyScreenSettings();
    RenderGetPort().meshStartup();
    return Module_c::Initialize();
}

void ModuleRender_c::Update(double frameSeconds) {
    RenderGetPort().fxMaterialsUpdate(frameSeconds);
    Module_c::Update(frameSeconds);
    renderTime += frameSeconds;
}

void ModuleRender_c::Shutdown() {
    Module_c::Shutdown();
    RenderGetPort().meshFreeInstanceBuffers();
    DrawReleaseBuffers();
    ScreenReleaseBuffers();
    RenderShutdown();
    RenderGetPort().meshInstanceFreePools();
}

double RenderGetModuleTime() { return ModuleRender_c::Instance()->renderTime; }
