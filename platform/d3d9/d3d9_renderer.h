// The picture side of the device core: a renderer installed at start-up
// draws what the device is asked to draw. The device core keeps every
// resource in memory (the authoritative copies); at each draw it hands the
// renderer views of those copies and the state in force, and the renderer
// writes the resulting texels (and depth) back into the target's copy, so
// locks, read-backs, copies and presents see the picture. Without a
// renderer (the null device) draws only change nothing.
#pragma once

#include "platform/d3d9/d3d9_types.h"

#include <cstdint>

namespace platform {

// A view of one image held by the device core (a surface, or one level of
// one face of a texture). `uid` names the image for caches; `generation`
// grows whenever its bytes change on the CPU side.
struct RendererImage {
    std::uint64_t uid = 0;
    std::uint64_t* generation = nullptr;
    UINT width = 0, height = 0;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    UINT pitch = 0;  // bytes per row (per row of blocks for DXT formats)
    std::uint8_t* bytes = nullptr;
};

constexpr int kRendererStages = 8;
constexpr int kRendererLevels = 15;

struct RendererTexture {
    UINT levels = 0;  // 0: no texture on the stage
    RendererImage level[kRendererLevels];
};

// One draw: vertices as the stream holds them (FVF layout), optional
// indices, and the device state.
struct RendererDraw {
    D3DPRIMITIVETYPE type = D3DPT_TRIANGLELIST;
    UINT primitiveCount = 0;
    const std::uint8_t* vertices = nullptr;  // the first vertex the draw may address
    UINT vertexCount = 0;                    // vertices available from there
    UINT stride = 0;
    DWORD fvf = 0;
    const std::uint8_t* indices = nullptr;   // null for a plain draw; else the first index used
    bool indices32 = false;
    INT baseVertex = 0;                      // added to every index
    const DWORD* renderStates = nullptr;     // D3D_RENDER_STATE_COUNT values
    const DWORD (*stageStates)[33] = nullptr;    // 8 stages
    const DWORD (*samplerStates)[14] = nullptr;  // 16 samplers
    D3DMATRIX world{}, view{}, projection{}, texture0{};
    RendererTexture textures[kRendererStages];
    RendererImage target;
    RendererImage depth;  // uid 0: none
    D3DVIEWPORT9 viewport{};
    RECT scissor{};
};

class D3D9Renderer {
public:
    virtual ~D3D9Renderer() = default;
    // Draws; writes the target's (and depth's) texels back and raises their
    // generations. False when the draw cannot be made (a format the renderer
    // does not take); the device then answers D3DERR_INVALIDCALL.
    virtual bool draw(const RendererDraw& draw) = 0;
};

// The renderer every device core draws through (null: none). The caller
// keeps it alive while installed.
void SetD3D9Renderer(D3D9Renderer* renderer);
D3D9Renderer* GetD3D9Renderer();

}  // namespace platform
