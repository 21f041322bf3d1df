// Small device operations of the 3D layer: texture filters by quality,
// sampler and stage states through the state cache, transforms, viewport,
// scissor, clears, the colour and depth targets, front-buffer capture into
// 24-bit bitmap files, and the mesh instances' two allocation functions.
// Failed device calls are reported (RenderDXAssert) and drawing goes on.
//
// RenderSetRenderState (with the blend remap) is the device's
// (render_device.h), RenderSetTexture the resources' (render_resources.h).
//
// Other names: RenderSaveScreenshot(path, renderFirst) is also called
// RenderSaveScreenshotBMP(path, 0); MeshAllocBoundSpheres and
// MeshAllocIndexArray MeshInstanceAllocSpheres and
// MeshInstanceAllocPartEntries.
#pragma once

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9_base/d3dx_math.h"
#include "platform/font/gdi_memory.h"

#include <cstdint>

class RenderTarget_c;
class SizedPool_c;
struct BoundSphere_t;

// Quality 0 linear without mips, 1 trilinear, 2 … 5 anisotropic 2, 4, 8,
// 16; any other point filtering without mips.
void RenderSetTextureFilter(std::int32_t sampler, std::int32_t quality);
void RenderSetPointFilter(std::int32_t sampler);
bool RenderSetSamplerState(std::uint32_t sampler, std::uint32_t type, std::uint32_t value);
bool RenderSetTextureStageState(std::uint32_t stage, std::uint32_t type, std::uint32_t value);
// The matrix a transform call hands the device: a copy, or the identity
// for a null matrix.
platform::D3DMATRIX RenderTransformMatrix(const platform::D3DXMATRIX* matrix);
// A null matrix sets the identity.
void RenderSetTransform(platform::D3DTRANSFORMSTATETYPE type, const platform::D3DXMATRIX* matrix);
// A null viewport covers the whole current render target.
void RenderSetViewport(const platform::D3DVIEWPORT9* viewport);
// A rectangle turns the scissor test on, null turns it off.
void RenderSetScissor(const platform::RECT* rect);
void RenderClear(std::uint32_t flags, platform::D3DCOLOR colour, float z, std::uint32_t stencil);
// Makes the targets current (texture targets fetch their level-0 surface,
// the previous one gives its surface back) and sets both on the device. A
// null argument goes to the device as null but leaves the remembered target.
void RenderSetTargets(RenderTarget_c* colour, RenderTarget_c* depth);

// The part of the display a capture takes: the main window's visible client
// area in a windowed mode (screen pixels, cut to the display), else the
// whole display; with the display mode. False when the device cannot tell or
// nothing is visible.
bool RenderGetCaptureRect(platform::RECT* rect, platform::D3DDISPLAYMODE* display);
// Copies rect of a locked 32-bit BGRA surface into a bottom-up 24-bit DIB
// whose rows are padded to four bytes.
void RenderCopyToBottomUpDib(const platform::D3DLOCKED_RECT& locked, const platform::RECT& rect, std::uint8_t* out);
// Copies the main window's visible client area (the whole display in full
// screen) from the front buffer into a bottom-up 24-bit bitmap: the header
// filled, rows padded to four bytes, pixels allocated with new[] for the
// caller to delete[]. False (nothing allocated) when nothing is visible or
// the device fails.
bool RenderGrabFrontBuffer(platform::BITMAPINFOHEADER* header, std::uint8_t** pixels);
// Writes the front buffer as a BMP file; with renderFirst the application's
// frame callbacks run once before. During a capture a second request
// answers true and writes nothing.
bool RenderSaveScreenshot(const char* path, bool renderFirst);

// Records for mesh instances, from the pool when given, else 16-byte
// aligned (zv::allocAligned); null for a count of 0. Spheres are reset,
// index entries are 255.
BoundSphere_t* MeshAllocBoundSpheres(SizedPool_c* pool, std::int32_t count);
std::uint16_t* MeshAllocIndexArray(SizedPool_c* pool, std::int32_t count);
