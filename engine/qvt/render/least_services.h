// Services of the render units that the device, the module and the
// resources call, at their least: the texture-quality tables, which the
// texture work fills in behind the same name. (Immediate drawing, the
// screen buffers and the shaders have their own units, included here for
// the callers.)
#pragma once

#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_shaders.h"
#include "engine/qvt/render/screen.h"

#include <cstdint>

// Texture-quality tables ("texquality.sub", "textures.sub").
void TextureQualityLoadTables();
