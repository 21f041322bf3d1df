// Services of the render units that the device, the module and the
// resources call, at their least: the immediate-drawing buffers and the
// texture-quality tables. Each keeps the state its callers can observe and
// creates no GPU objects yet; the drawing and texture work fills them in
// behind the same names. (The screen buffers and the shaders have their own
// units, included here for the callers.)
#pragma once

#include "engine/qvt/render/render_shaders.h"
#include "engine/qvt/render/screen.h"

#include <cstdint>

// Immediate drawing.
void DrawCreateBuffers();
void DrawReleaseBuffers();
bool DrawBuffersCreated();

// Texture-quality tables ("texquality.sub", "textures.sub").
void TextureQualityLoadTables();
