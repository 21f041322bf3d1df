// What the render device calls above its own layer: the game (whether it runs
// while its window is inactive), the shader materials and the meshes. Those
// layers install their functions at start-up; until then the defaults are
// headless: not in the background, the material and mesh calls do nothing,
// and the material layer's shader profile follows the last capabilities it
// was given (0 with vertex and pixel shaders of version 2.0 or above, else
// -1).
//
// The view-size hook, the other call up of the device, is
// Render_SetViewSizeHook (engine/hw3d/render_mode.h).
//
// Other names: FXGetCurrentPass is the material layer's FXGetShaderProfile,
// FXSetDeviceCaps its FXDetectDevice.
#pragma once

#include "platform/d3d9_base/d3d9_types.h"

#include <cstdint>

namespace hw3d {
class RenderObject;
}  // namespace hw3d

struct RenderPort {
    // The game: non-zero while the application keeps running with its window
    // inactive (qx::isRunInBackground).
    bool (*isRunInBackground)();
    // The shader materials.
    void (*fxInit)();
    void (*fxShutdown)();
    void (*fxSetDeviceCaps)(const platform::D3DADAPTER_IDENTIFIER9* identifier, const platform::D3DCAPS9* caps);
    std::int32_t (*fxGetCurrentPass)();
    void (*fxMaterialsUpdate)(double seconds);
    // The meshes: the shared vertex buffers' references dropped at render
    // shutdown; the mesh system's shutdown (meshFreeInstanceBuffers) and the
    // instance pools freed at module shutdown.
    void (*meshReleaseSharedBuffers)();
    void (*meshFreeInstanceBuffers)();
    void (*meshInstanceFreePools)();
    // A shader material by its code (27 the HDR pass, 28 the HDR blend), with
    // one reference for the caller; null while there are no materials.
    hw3d::RenderObject* (*fxMaterialCreate)(std::int32_t code);
    // The application's frame callbacks, run once (a screenshot asks for a
    // fresh picture); headless: none.
    void (*mainLoopFrameCallbacks)();
    // The mesh system's start-up, run when the render module starts (after
    // the device and its buffers exist, before the first mesh is locked).
    void (*meshStartup)();
    // The mesh queue around the glow pass: MeshDrawBegin, the glow objects
    // drawn again (black with silhouette) and MeshDrawEnd; headless: nothing.
    void (*meshDrawBegin)();
    void (*meshDrawGlowObjects)(bool silhouette);
    void (*meshDrawEnd)();
};

// The headless port.
RenderPort RenderDefaultPort();
// Installs a port; slots left null take the headless default.
void RenderSetPort(const RenderPort& port);
const RenderPort& RenderGetPort();

// The material layer's shadow setting, set from "r_shadowmap_4sample" when
// the render module starts.
extern bool FXShadowFourSample;
