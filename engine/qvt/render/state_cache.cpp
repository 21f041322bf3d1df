#include "engine/qvt/render/state_cache.h"

#include "engine/zv/log.h"

#include <algorithm>

using namespace platform;

namespace {

IDirect3D9* g_d3d = nullptr;
IDirect3DDevice9* g_device = nullptr;
std::uint32_t g_renderStates[D3D_RENDER_STATE_COUNT];

}  // namespace

bool GfxDeviceSetDevice(IDirect3D9* d3d, IDirect3DDevice9* device) {
    g_d3d = d3d;
    g_device = device;
    return true;
}

void GfxDeviceResetCache() { std::fill(std::begin(g_renderStates), std::end(g_renderStates), 0xFFFFFFFFu); }

bool GfxDevice_SetRenderState(D3DRENDERSTATETYPE state, std::uint32_t value) {
    if (!g_device || state >= D3D_RENDER_STATE_COUNT) return false;
    if (g_renderStates[state] == value) return true;
    if (FAILED(g_device->SetRenderState(state, value))) return false;
    g_renderStates[state] = value;
    return true;
}

HRESULT _renderCreateTexture(std::uint32_t width, std::uint32_t height, std::uint32_t levels, std::uint32_t usage,
                             D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** out, const char*, const char*,
                             std::int32_t) {
    if (!g_device || !out) return E_INVALIDARG;
    const HRESULT hr = g_device->CreateTexture(width, height, levels, usage, format, pool, out, nullptr);
    if (FAILED(hr))
        ZV_LOG(zv::LOG_ERROR, u"QXE", u"_renderCreateTexture",
               u"create texture error " << zv::Hex{static_cast<std::uint32_t>(hr)});
    return hr;
}

HRESULT RenderReleaseTexture(RenderTextureHandle_t* handle) {
    if (!g_device || !handle) return E_INVALIDARG;
    if (handle->pHandle) {
        handle->pHandle->Release();
        handle->pHandle = nullptr;
    }
    return S_OK;
}
