// The device wrapper every render, sampler and texture-stage state of the 3D
// layer goes through, the draw calls, and texture creation and release
// through texture handles.
//
// The state cache remembers the last value sent for each of 256 render
// states, 16 × 33 texture-stage states and 16 × 32 sampler states, and skips
// a set that would change nothing. Before the first GfxDeviceResetCache no
// entry is valid (setters refuse); after it every entry holds the unknown
// marker (0xFFFFFFFF, 0x00FFFFFF for samplers), so the first set of each
// state reaches the device unless it equals the marker. Bad indices and
// failed device calls are printed on standard output (no line end) and
// answered false; a failed call leaves the cached value, so the same set is
// tried again.
//
// Other names: GfxDeviceSetDevice / GfxDeviceResetCache are also known as
// GfxDevice_SetDevice / GfxDevice_ResetCache. Handing over no device makes
// every entry invalid again.
#pragma once

#include "platform/d3d9/d3d9.h"

#include <cstdint>

// A texture handle: the texture and the bytes it counts.
struct RenderTextureHandle_t {
    platform::IDirect3DTexture9* pHandle = nullptr;
    std::uint32_t size = 0;
};

// Stores the pair the state setters and draws call through; true.
bool GfxDeviceSetDevice(platform::IDirect3D9* d3d, platform::IDirect3DDevice9* device);
// Every entry becomes valid and unknown.
void GfxDeviceResetCache();
// Each answers true when the value is in force afterwards.
bool GfxDevice_SetRenderState(std::uint32_t state, std::uint32_t value);
bool GfxDevice_SetTextureStageState(std::uint32_t stage, std::uint32_t type, std::uint32_t value);
bool GfxDevice_SetSamplerState(std::uint32_t sampler, std::uint32_t type, std::uint32_t value);

// Draws after the hw3d layer's pending index buffer is bound and the shared
// shader constants are uploaded; a failed draw is reported (RenderDXAssert).
void RenderDrawPrimitive(platform::D3DPRIMITIVETYPE type, std::uint32_t startVertex, std::uint32_t primitiveCount);
void RenderDrawIndexedPrimitive(platform::D3DPRIMITIVETYPE type, std::int32_t baseVertexIndex,
                                std::uint32_t minVertexIndex, std::uint32_t numVertices, std::uint32_t startIndex,
                                std::uint32_t primCount);

// CreateTexture on the render device; E_INVALIDARG without a device or out
// pointer; a failure is logged ("create texture error 0x…") and returned.
// The caller's source position is carried but not used.
platform::HRESULT _renderCreateTexture(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                                       std::uint32_t usage, platform::D3DFORMAT format, platform::D3DPOOL pool,
                                       platform::IDirect3DTexture9** out, const char* file, const char* function,
                                       std::int32_t line);
// D3DXCreateTextureFromFileInMemoryEx on the render device (the device
// argument is the caller's: the render device); its result.
platform::HRESULT _renderCreateTextureFromMemory(platform::IDirect3DDevice9* device, const void* data,
                                                 std::uint32_t size, std::uint32_t width, std::uint32_t height,
                                                 std::uint32_t mipLevels, std::uint32_t usage,
                                                 platform::D3DFORMAT format, platform::D3DPOOL pool,
                                                 std::uint32_t filter, std::uint32_t mipFilter,
                                                 std::uint32_t colorKey, void* info, void* palette,
                                                 platform::IDirect3DTexture9** out);
// Releases the handle's texture and empties it; E_INVALIDARG without a
// device or handle; S_OK for an empty handle.
platform::HRESULT RenderReleaseTexture(RenderTextureHandle_t* handle);
// The bytes counted by the texture handles made so far, back to 0.
void RenderResetTextureMemoryCounter();
// Adds (or with a negative count takes) bytes of a texture handle.
void RenderCountTextureMemory(std::int64_t bytes);
std::int64_t RenderTextureMemoryCounter();
