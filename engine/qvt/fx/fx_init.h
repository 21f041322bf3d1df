// The shader materials' start-up and shutdown, which the render device runs
// (through its port, FXInstallRenderPort), and the device detection that
// fixes the shader profile.
//
// Other names: FXDetectDevice is the port's fxSetDeviceCaps, and the profile
// it keeps answers the port's fxGetCurrentPass.
#pragma once

#include "platform/d3d9_base/d3d9_types.h"

#include <cstdint>

class RenderTextureObject_c;

// Profile 0 when the pixel- and the vertex-shader versions of the
// capabilities (low 16 bits, major << 8 | minor) are both 0x200 or more,
// else -1.
void FXDetectDevice(const platform::D3DADAPTER_IDENTIFIER9* identifier, const platform::D3DCAPS9* caps);
// The profile FXDetectDevice fixed (what the port answers).
std::int32_t FXDetectedProfile();
void FXSetDetectedProfile(std::int32_t profile);

// Start-up, in order: the name registry emptied; the default texture (4 x 4
// A8R8G8B8, every texel alpha 255, red 128, green 128, blue 255); the
// normalisation cube map ("normalization-map.dds" from the cache or the
// files, else one generated at edge 64 and entered under that name); view,
// projection and view-projection identity; the shader tables (built anew:
// tables of an earlier start-up are released first); the animated list
// emptied.
void FXInit();
// The animated list emptied, the normalisation map and the default texture
// released (both globals null), the registry emptied, and the shader tables
// released (the render shutdown frees every render object after this).
void FXShutdown();
// The normalisation cube map of the last FXInit, or null.
RenderTextureObject_c* FXGetNormalizationMap();
