// Services of the render units that the device, the module and the
// resources call, at their least: the screen buffers (ScreenInit,
// ScreenCreateBuffers and kin), the immediate-drawing buffers, the built-in
// shaders with their shader state, and the texture-quality tables. Each keeps
// the state its callers can observe (what was created, which buffer groups)
// and creates no GPU objects yet; the screen, drawing, shader and texture
// work fills them in behind the same names.
#pragma once

#include "engine/qvt/render/render_shaders.h"

#include <cstdint>

// Screen buffers.
void ScreenInit();
// The buffer groups created so far (bit 2 the shadow map, 16 the HDR group).
std::uint32_t ScreenGetBufferGroups();
void ScreenCreateBuffers(std::uint32_t groups);
void ScreenReleaseBuffers();
// The present clears the screen buffers' front-copy-made flag.
void ScreenClearFrontCopyMade();
bool ScreenFrontCopyMade();

// Immediate drawing.
void DrawCreateBuffers();
void DrawReleaseBuffers();
bool DrawBuffersCreated();

// The shader-constant caches of the 3D layer no longer match the device.
void RenderInvalidateShaderConstants();

// Texture-quality tables ("texquality.sub", "textures.sub").
void TextureQualityLoadTables();
