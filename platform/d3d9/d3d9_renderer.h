// The picture side of the device core: a renderer installed at start-up
// draws what the device is asked to draw. The device core keeps every
// resource in memory; at each draw it hands the renderer views of those
// copies and the state in force. The renderer may keep what it drew on its
// side: it marks the target (and depth) as held, and the device core asks
// for the texels (`readBack`) before it reads or partly overwrites a held
// image's bytes, so locks, read-backs, copies and presents see the picture
// while a run of draws into one target reads nothing back. Whole clears of
// a target or depth go to the renderer the same way (`clear`). Without a
// renderer (the null device) draws only change nothing.
#pragma once

#include "platform/d3d9_base/d3d9_types.h"
#include "platform/d3d9/shader_tokens.h"

#include <cstdint>

namespace platform {

// A view of one image held by the device core (a surface, or one level of
// one face of a texture, or one level of a volume with its slices). `uid`
// names the image for caches; `generation` grows whenever its contents
// change (on the CPU side, by a draw or by a clear the renderer makes).
// `held` is the generation whose texels a renderer keeps but the bytes do
// not have yet (0: the bytes are current); a CPU change raises the
// generation past it.
struct RendererImage {
    std::uint64_t uid = 0;
    std::uint64_t* generation = nullptr;
    std::uint64_t* held = nullptr;  // null: the renderer writes the bytes at once
    UINT width = 0, height = 0, depth = 1;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    UINT pitch = 0;       // bytes per row (per row of blocks for DXT formats)
    UINT slicePitch = 0;  // bytes per slice of a volume
    std::uint8_t* bytes = nullptr;
};

constexpr int kRendererStages = 8;
constexpr int kRendererLevels = 15;
constexpr int kRendererStreams = 16;
constexpr int kRendererClipPlanes = 6;

// A texture bound to a stage: a plain texture (one face), a cube map (six
// faces, +X -X +Y -Y +Z -Z) or a volume; images face by face, each face's
// levels in order.
struct RendererTexture {
    D3DRESOURCETYPE type = D3DRTYPE_TEXTURE;
    UINT levels = 0;  // 0: no texture on the stage
    UINT faces = 1;
    RendererImage level[6 * kRendererLevels];
    const RendererImage& image(UINT face, UINT lvl) const { return level[face * levels + lvl]; }
};

// One vertex stream as the draw reads it: the first vertex the draw may
// address and how many follow.
struct RendererStream {
    const std::uint8_t* vertices = nullptr;
    UINT vertexCount = 0;
    UINT stride = 0;
};

// A shader bound to the device: the program behind its token array and the
// constant registers in force.
struct RendererShader {
    ShaderProgramRef program;
    const float (*constants)[4] = nullptr;  // 256 registers
};

// One draw: vertices as the streams hold them (described by the FVF, or by
// a vertex declaration when one is set), optional indices, the shaders and
// the device state.
struct RendererDraw {
    D3DPRIMITIVETYPE type = D3DPT_TRIANGLELIST;
    UINT primitiveCount = 0;
    RendererStream streams[kRendererStreams];
    DWORD fvf = 0;                                // 0 when a declaration describes the vertices
    const D3DVERTEXELEMENT9* elements = nullptr;  // the declaration, end marker excluded
    UINT elementCount = 0;
    const std::uint8_t* indices = nullptr;   // null for a plain draw; else the first index used
    bool indices32 = false;
    INT baseVertex = 0;                      // added to every index
    const RendererShader* vertexShader = nullptr;  // null: fixed-function vertex processing
    const RendererShader* pixelShader = nullptr;   // null: the texture stages
    const DWORD* renderStates = nullptr;     // D3D_RENDER_STATE_COUNT values
    const DWORD (*stageStates)[33] = nullptr;    // 8 stages
    const DWORD (*samplerStates)[14] = nullptr;  // 16 samplers
    D3DMATRIX world{}, view{}, projection{};
    D3DMATRIX textureTransform[kRendererStages]{};
    // User clip planes; those enabled by D3DRS_CLIPPLANEENABLE apply (in
    // world space for fixed-function vertices, in clip space for shaders).
    float clipPlanes[kRendererClipPlanes][4]{};
    RendererTexture textures[kRendererStages];
    RendererImage target;
    RendererImage depth;  // uid 0: none
    D3DVIEWPORT9 viewport{};
    RECT scissor{};
};

// A present: the back buffer, the window it goes to and the gamma ramp in
// force (applied on the way to the screen; the back buffer keeps its texels).
struct RendererPresent {
    HWND window = nullptr;
    RendererImage back;
    const D3DGAMMARAMP* ramp = nullptr;
};

class D3D9Renderer {
public:
    virtual ~D3D9Renderer() = default;
    // Draws; raises the target's (and depth's) generations and either writes
    // their texels back or marks them held. False when the draw cannot be made (a format the renderer
    // does not take, a program it has no source for); the device then
    // answers D3DERR_INVALIDCALL.
    virtual bool draw(const RendererDraw& draw) = 0;
    // Writes the texels of a held image (its generation equal to `held`)
    // into its bytes and clears the mark; nothing for any other image.
    virtual void readBack(const RendererImage& image) { (void)image; }
    // Clears a whole target or depth image on the renderer's side: the
    // colour for a colour format, the depth and stencil for a depth format,
    // each texel as the device core would write it into its bytes. Raises
    // the generation and marks the image held (or writes the texels when it
    // has no held mark). False when the renderer cannot give exactly those
    // texels; the device core then fills its bytes itself.
    virtual bool clear(const RendererImage& image, D3DCOLOR colour, float z, DWORD stencil) {
        (void)image;
        (void)colour;
        (void)z;
        (void)stencil;
        return false;
    }
    // Shows a presented back buffer; a renderer without a screen shows
    // nothing.
    virtual void present(const RendererPresent&) {}
    // Event queries: a fence after the work handed over so far (0 when the
    // renderer keeps none: the work is then done); whether the work before
    // it is finished (flush: push the pending work out first); forgetting
    // it.
    virtual std::uint64_t insertFence() { return 0; }
    virtual bool fencePassed(std::uint64_t fence, bool flush) {
        (void)fence;
        (void)flush;
        return true;
    }
    virtual void releaseFence(std::uint64_t fence) { (void)fence; }
};

// The renderer every device core draws through (null: none). The caller
// keeps it alive while installed.
void SetD3D9Renderer(D3D9Renderer* renderer);
D3D9Renderer* GetD3D9Renderer();

}  // namespace platform
