// The programs of the projected-grid water: the stencil quad of the masks,
// the surface itself, and the wave generator's five passes (height map,
// normal map, tile height, tile normal, octave packing). Each is a pair of
// our own GLSL bodies named by program ids 300 ... 313, reached through
// token arrays like every other shader of the render layer, and created as
// render-layer shader objects (made on the device at their first bind).
#pragma once

#include "platform/d3d9_base/d3d9_types.h"

#include <cstdint>

class RenderVertexShader_c;
class RenderPixelShader_c;

enum class WaterProgram_e : std::int32_t {
    MaskQuad = 0,
    Surface,
    HeightMap,
    NormalMap,
    TileHeight,
    TileNormal,
    Packing,
    Count
};

// The program id of a pair's vertex (even) or pixel (odd) body.
platform::DWORD WaterProgramId(WaterProgram_e program, bool pixel);
// Gives the device the GLSL bodies (done by the first pair made; again does
// no harm).
void WaterProgramsRegisterSources();

// A vertex and pixel shader made together and released together.
struct WaterShaderPair_t {
    RenderVertexShader_c* vs = nullptr;
    RenderPixelShader_c* ps = nullptr;

    // Makes both shaders when missing.
    void Create(WaterProgram_e program);
    // Drops both (nothing when missing).
    void Release();
    // Binds both through the render layer's cache.
    void Bind() const;
    bool Ready() const { return vs != nullptr && ps != nullptr; }
};
