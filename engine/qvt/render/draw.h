// Immediate drawing of the 3D layer: points, lines and triangles appended
// vertex by vertex with the current colour and texture coordinates, sent to
// the device in batches through two dynamic vertex buffers (filled front to
// back without overwriting, switched with a discard when full); the few
// states such drawing needs, reset to known defaults by DrawResetStates;
// point sprites streamed through a ring of sixteen buffers.
//
// Combiners: 0 diffuse only, 1 texture only, 2 texture × diffuse, 3 colour
// texture × diffuse × 2 with alpha texture × diffuse, 4 the stages as they
// are. Without a current texture 0 … 3 (and any other value) act as 0.
//
// Other names: DrawVertex4v is also DrawVertex2f (a four-float point, w
// ignored), DrawTexCoordv DrawTexCoord2fv, DrawPointSpriteLock
// DrawLockPointSprites, DrawPointSpriteSubmit DrawFlushPointSprites.
#pragma once

#include "platform/d3d9_base/d3d9_types.h"
#include "platform/d3d9_base/d3dx_math.h"

#include <cstdint>

class RenderTextureObject_c;

constexpr std::int32_t kDrawBatchVertices = 8192;
constexpr std::int32_t kDrawPointSpriteVertices = 4096;
constexpr std::int32_t kDrawPointSpriteBuffers = 16;

// A batch vertex: D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1.
struct DrawVertex_t {
    float x, y, z;
    std::uint32_t colour;
    float u, v;
};
static_assert(sizeof(DrawVertex_t) == 24);

// A point-sprite vertex: D3DFVF_XYZ | D3DFVF_PSIZE | D3DFVF_DIFFUSE.
struct DrawPointSpriteVertex_t {
    float x, y, z;
    float size;
    std::uint32_t colour;
};
static_assert(sizeof(DrawPointSpriteVertex_t) == 20);

// The primitive slot outside a primitive (-1) and outside a scene (-2).
constexpr std::int32_t kDrawNoPrimitive = -1;
constexpr std::int32_t kDrawNoScene = -2;

void DrawBeginScene();
// Ends the scene once; the batch is not flushed.
void DrawEndScene();
// Opens a primitive; vertices not yet drawn are dropped.
void DrawBegin(platform::D3DPRIMITIVETYPE type);
void DrawEnd();
bool DrawHasRoom(std::int32_t n);
// Draws the batch when n more vertices would not fit; the primitive stays open.
void DrawEnsureRoom(std::int32_t n);
// Draws `count` vertices (at most 8192); an unknown primitive type or
// combiner is fatal.
void DrawBuffer(platform::D3DPRIMITIVETYPE type, const DrawVertex_t* vertices, std::int32_t count);

void DrawVertex3f(float x, float y, float z);
void DrawVertex3v(const float* p);
void DrawVertex4v(platform::D3DXVECTOR4 p);
void DrawVertex2v(const float* p);

void DrawSetColor(const std::uint32_t& argb);
void DrawSetColorAlpha(std::uint32_t alpha, std::uint32_t rgb);
void DrawTexCoord(float u, float v);
void DrawTexCoordv(const float* uv);
void DrawSetTexture(RenderTextureObject_c* texture);
void DrawSetCombiner(std::int32_t type);
void DrawSetTextureFilter(bool filtered);
void DrawSetPointSpriteMode(bool keepVertexProcessing);
void DrawSetTextureAddress(std::int32_t u, std::int32_t v, std::int32_t w);
void DrawSetAlphaFunc(platform::D3DCMPFUNC func);
// ref in 0 … 1: D3DRS_ALPHAREF = ref × 255 truncated.
void DrawSetAlphaRef(float ref);
void DrawSetBlend(platform::D3DBLEND src, platform::D3DBLEND dst);
void DrawSetBlendOp(platform::D3DBLENDOP op);
void DrawSetCullMode(platform::D3DCULL cull);
void DrawSetZFunc(platform::D3DCMPFUNC func);
void DrawSetZWrite(bool on);
// A null matrix sets the identity.
void DrawSetTransform(platform::D3DTRANSFORMSTATETYPE type, const platform::D3DXMATRIX* matrix);
void DrawResetStates();

// Stage 0 and the vertex layout for point sprites.
void DrawPointSprite();
// Room for n (≤ 4096) vertices in the ring buffer in use, locked.
DrawPointSpriteVertex_t* DrawPointSpriteLock(std::int32_t n);
// Draws the n vertices just written.
void DrawPointSpriteSubmit(std::int32_t n);

void DrawCreateBuffers();
void DrawReleaseBuffers();
bool DrawBuffersCreated();

// What tests and tools read of the drawing state.
std::int32_t DrawGetPrimitive();
std::int32_t DrawGetCount();
// The open batch's vertices (DrawGetCount of them).
const DrawVertex_t* DrawGetBatch();
std::uint32_t DrawGetColor();
std::int32_t DrawGetBufferIndex();
std::int32_t DrawGetWritePosition();
std::int32_t DrawGetPointSpriteRing();
// The batch vertex buffer of that index (0 or 1), or null.
class RenderVertexBuffer_c;
RenderVertexBuffer_c* DrawGetBatchBuffer(std::int32_t index);
// The point-sprite ring's buffer of that index (0..15), or null.
RenderVertexBuffer_c* DrawGetPointSpriteBuffer(std::int32_t index);
