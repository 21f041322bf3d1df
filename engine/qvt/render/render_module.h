// ModuleRender_c: the 3D layer's render module. Starting it starts the
// render device (with the requested mode), the screen and immediate-drawing
// buffers and the screen settings; every frame it advances the
// time-animated shader materials and its render time; shutting it down
// releases the buffers before the device goes.
#pragma once

#include "engine/qvt/kernel/module.h"

class ModuleRender_c : public Module_c {
public:
    ModuleRender_c() : Module_c("ModuleRender_c") {}
    static ModuleRender_c* Instance();

    bool Initialize() override;
    void Shutdown() override;
    void Update(double frameSeconds) override;
    // The file, serializer, profiler, console, sine-table and configuration
    // modules.
    Module_c* const* Dependencies() override;

    double renderTime = 0.0;
};

// The render time the video textures play by: the sum of the frame times.
double RenderGetModuleTime();
// Gamma, the shadow setting of the materials and the screen buffer groups
// from the configuration.
void RenderApplyScreenSettings();
