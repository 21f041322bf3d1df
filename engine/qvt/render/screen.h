// The screen buffers one frame of the world is drawn through, by id: the
// texture buffer the scene renders into, the distortion buffer, the glow
// buffer with its chain of small targets, a half-size front copy, the shadow
// map with its depth buffer, the depth group and the two HDR buffers. They
// are created and released by groups, the screen-sized ones made again when
// the antialiasing key changes; ScreenSetTarget selects a buffer with the
// fitting depth buffer; ScreenBeginFrame rebuilds the full-screen quads the
// passes draw with whenever the view size or the key changes.
//
// Other names: ScreenEnableDepthBuffers(on) is also ScreenReleaseExtraBuffers
// (keep), ScreenGetHDRBuffer ScreenGetHDRSourceTexture; the front-copy-made
// flag is also called the targets-bound flag; the shadow group of
// ScreenCreateBuffers (12 without, 14 with shadows) "shadow_render_targets".
#pragma once

#include <cstdint>

class RenderTarget_c;
class RenderVertexBuffer_c;

enum ScreenBuffer_e : std::uint32_t {
    SCREEN_TEXTURE = 1,
    SCREEN_DISTORTION = 2,
    SCREEN_BACK = 4,
    SCREEN_SHADOW = 8,
    SCREEN_SHADOW2 = 16,
    SCREEN_GLOW = 32,
    SCREEN_FRONT_COPY = 64,
    SCREEN_SHADOW_DEPTH = 128,
    SCREEN_TEXTURE_BUFFER = 256,
    SCREEN_DEPTH_A = 512,
    SCREEN_DEPTH_B = 1024,
    SCREEN_DEPTH_COLOR = 2048,
    SCREEN_HDR_A = 0x1000000,
    SCREEN_HDR_B = 0x2000000,
};

// Group bits of ScreenCreateBuffers.
enum : std::uint32_t {
    SCREEN_GROUP_DISTORTION = 1,
    SCREEN_GROUP_SHADOW = 2,
    SCREEN_GROUP_GLOW = 4,
    SCREEN_GROUP_FRONT_COPY = 8,
    SCREEN_GROUP_HDR = 16,
};

// A full-screen quad vertex: pre-transformed position and four texture
// coordinate sets (D3DFVF_XYZRHW | D3DFVF_TEX4).
struct ScreenQuadVertex_t {
    float x, y, z, rhw;
    float uv[4][2];
};
static_assert(sizeof(ScreenQuadVertex_t) == 48);

// Empties the glow and sample quad slots.
void ScreenInit();
// Releases the groups no longer asked for, stores the word (HDR always on)
// and creates what is missing.
void ScreenCreateBuffers(std::uint32_t groups);
std::uint32_t ScreenGetBufferGroups();
void ScreenSetShadowMapSize(std::int32_t size);
std::int32_t ScreenGetShadowMapSize();
void ScreenEnableDepthBuffers(bool on);
// The buffer of an id (no new reference); an unknown id is fatal.
RenderTarget_c* ScreenGetSurface(std::uint32_t id);
void ScreenSetTarget(std::uint32_t id);
RenderTarget_c* ScreenGetHDRBuffer();
RenderTarget_c* ScreenGetHDRBloomTexture();
void ScreenBeginFrame();
void ScreenEndFrame();
void ScreenReleaseBuffers();
// Builds a six-vertex quad over the view (centred in the back buffer unless
// uncentred) with four texture-coordinate sets; true when it is offset.
bool ScreenBuildQuad(RenderVertexBuffer_c** slot, std::int32_t w0, std::int32_t h0, std::int32_t w1,
                     std::int32_t h1, std::int32_t w2, std::int32_t h2, std::int32_t w3, std::int32_t h3,
                     float offset, bool uncentred);
void ScreenBuildSampleQuad(RenderVertexBuffer_c** slot, std::int32_t width, std::int32_t height,
                           const float offsets[8]);

// The antialiasing scale of the screen-sized buffers and the key that
// marks a change.
void ScreenGetScale(float* x, float* y);
std::int32_t ScreenGetAntialiasingKey();

// The quads (null until built).
RenderVertexBuffer_c* ScreenGetQuad();
RenderVertexBuffer_c* ScreenGetGlowQuad(bool uncentred);
RenderVertexBuffer_c* ScreenGetSampleQuad(std::int32_t index);
// The glow chain's targets 0 … 3 (256, 256, 128, 128 pixels).
RenderTarget_c* ScreenGetGlowChain(std::int32_t index);

// The front-copy-made flag; the present clears it, the front copy sets it.
void ScreenClearFrontCopyMade();
void ScreenMarkFrontCopyMade();
bool ScreenFrontCopyMade();
