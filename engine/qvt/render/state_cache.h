// The device wrapper every render state and texture creation of the 3D layer
// goes through: the device pair it calls, the cache of render-state values
// (a value equal to the cached one does not reach the device), and texture
// creation and release through texture handles.
//
// So far the cache holds the 256 render states; the sampler and
// texture-stage caches and the draw calls come with the draw-call work.
#pragma once

#include "platform/d3d9/d3d9.h"

#include <cstdint>

// A texture handle: the texture and the bytes it counts.
struct RenderTextureHandle_t {
    platform::IDirect3DTexture9* pHandle = nullptr;
    std::uint32_t size = 0;
};

// Stores the pair the state setters call through; true.
bool GfxDeviceSetDevice(platform::IDirect3D9* d3d, platform::IDirect3DDevice9* device);
// Every cached value becomes unknown (0xFFFFFFFF), so the next set of each
// state reaches the device.
void GfxDeviceResetCache();
// Sets a render state through the cache; false when the device refuses (or
// there is none).
bool GfxDevice_SetRenderState(platform::D3DRENDERSTATETYPE state, std::uint32_t value);

// CreateTexture on the render device; E_INVALIDARG without a device or out
// pointer; a failure is logged ("create texture error 0x…") and returned.
platform::HRESULT _renderCreateTexture(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                                       std::uint32_t usage, platform::D3DFORMAT format, platform::D3DPOOL pool,
                                       platform::IDirect3DTexture9** out, const char* file, const char* function,
                                       std::int32_t line);
// Releases the handle's texture and empties it; E_INVALIDARG without a
// device or handle.
platform::HRESULT RenderReleaseTexture(RenderTextureHandle_t* handle);
