/*
 * Keeps a copy of the device's render, stage and sampler states, so that setting a value already
 * in force costs no device call. GfxDeviceSetDevice supplies the device and GfxDeviceResetCache
 * then makes the entries usable; until both have run the setters refuse. The draw calls use the
 * same device and first bring bindings and shader constants up to date. Texture creation, release
 * and a byte counter complete the wrapper.
 */
#include "engine/qvt/render/state_cache.h"

#include "platform/d3d9/d3dx_image.h"

#include "engine/hw3d/buffers.h"
#include "engine/hw3d/shaders_manager.h"
#include "engine/qvt/render/render_device.h"
#include "engine/zv/log.h"

#include <cstdio>

using namespace platform;

namespace {

constexpr std::uint32_t kStages = 16;
constexpr std::uint32_t kStageTypes = 33;
constexpr std::uint32_t kSamplerTypes = 32;
constexpr std::uint32_t kUnknownState = 0xFFFFFFFFu;
constexpr std::uint32_t kUnknownSampler = 0x00FFFFFFu;

// While valid is 0 the setters refuse the state. With valid at 1, value is either the last one the
// device accepted or the marker written by a reset.
struct CachedState {
    std::uint32_t value = 0;
    std::uint8_t valid = 0;
};

struct StateCache {
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    CachedState render[D3D_RENDER_STATE_COUNT];
    CachedState stage[kStages * kStageTypes];
    CachedState sampler[kStages * kSamplerTypes];
    std::int64_t textureBytes = 0;
};

StateCache g_cache;

void resetEntries(CachedState* entries, std::size_t count, std::uint32_t marker) {
    for (std::size_t i = 0; i < count; ++i) entries[i] = CachedState{marker, 1};
}

// The shared steps of the two indexed setters.
template <class Call>
bool setIndexedState(CachedState* table, std::uint32_t types, std::uint32_t stage, std::uint32_t type,
                     std::uint32_t value, const char* name, Call call) {
    if (stage >= kStages || type >= types) {
        std::printf("%s : invalid stage or type index (%d)", name, static_cast<int>(stage));
        std::fflush(stdout);
        return false;
    }
    // The table is flat, one row of types per stage: type 1 of stage 2 is entry 2 * 33 + 1 = 67
    // for stage states and 2 * 32 + 1 = 65 for samplers. The range check above keeps a large type
    // from landing in the next stage's row.
    CachedState& e = table[stage * types + type];
    if (!e.valid || !g_cache.device) {
        std::printf("%s : state is not valid (%d:%d)", name, static_cast<int>(stage), static_cast<int>(type));
        std::fflush(stdout);
        return false;
    }
    if (e.value == value) return true;
    const HRESULT hr = call();
    if (FAILED(hr)) {
        std::printf("%s failed with code %08Xh", name, static_cast<unsigned>(hr));
        std::fflush(stdout);
        return false;
    }
    // Stored only after the device accepted it; after a failure the old value stays, so the same
    // request reaches the device again.
    e.value = value;
    return true;
}

}  // namespace

// Takes no reference to either pointer, so the owner should pass null here before the device goes
// away. A new device does not make the entries valid or forget old values; GfxDeviceResetCache
// must follow.
bool GfxDeviceSetDevice(IDirect3D9* d3d, IDirect3DDevice9* device) {
    g_cache.d3d = d3d;
    g_cache.device = device;
    // Without a device nothing is in force: the cache waits for the next
    // device and its reset.
    if (!device) {
        for (auto& e : g_cache.render) e.valid = 0;
        for (auto& e : g_cache.stage) e.valid = 0;
        for (auto& e : g_cache.sampler) e.valid = 0;
    }
    return true;
}

// Touches only the cache, not the device. After it, the first request for a value other than the
// marker goes through to the device, and a repeat of that request is answered from the cache.
void GfxDeviceResetCache() {
    resetEntries(g_cache.render, D3D_RENDER_STATE_COUNT, kUnknownState);
    resetEntries(g_cache.stage, kStages * kStageTypes, kUnknownState);
    resetEntries(g_cache.sampler, kStages * kSamplerTypes, kUnknownSampler);
}

bool GfxDevice_SetRenderState(std::uint32_t state, std::uint32_t value) {
    if (state >= D3D_RENDER_STATE_COUNT) {
        std::printf("GfxDevice_SetRenderState : invalid state index");
        std::fflush(stdout);
        return false;
    }
    CachedState& e = g_cache.render[state];
    // Refuses without a message, unlike the stage and sampler setters, which print one.
    if (!e.valid || !g_cache.device) return false;
    if (e.value == value) return true;
    const HRESULT hr = g_cache.device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(state), value);
    if (FAILED(hr)) {
        std::printf("GfxDevice_SetRenderState failed with code %08Xh", static_cast<unsigned>(hr));
        std::fflush(stdout);
        return false;
    }
    e.value = value;
    return true;
}

bool GfxDevice_SetTextureStageState(std::uint32_t stage, std::uint32_t type, std::uint32_t value) {
    return setIndexedState(g_cache.stage, kStageTypes, stage, type, value, "GfxDevice_SetTextureStageState",
                           [&] { return g_cache.device->SetTextureStageState(stage, type, value); });
}

bool GfxDevice_SetSamplerState(std::uint32_t sampler, std::uint32_t type, std::uint32_t value) {
    return setIndexedState(g_cache.sampler, kSamplerTypes, sampler, type, value, "GfxDevice_SetSamplerState",
                           [&] { return g_cache.device->SetSamplerState(sampler, type, value); });
}

namespace {

// Both draw functions call this just before the device draws, so a draw made directly on the
// device would miss these steps. Without a ShadersManager the constants step is skipped.
void prepareDraw() {
    hw3d::flushBindings();
    if (hw3d2::ShadersManager* constants = hw3d2::ShadersManager::instance()) constants->commit();
}

}  // namespace

void RenderDrawPrimitive(D3DPRIMITIVETYPE primitiveType, std::uint32_t startVertex, std::uint32_t primitivesCount) {
    if (!g_cache.device) return;
    prepareDraw();
    const HRESULT hr = g_cache.device->DrawPrimitive(primitiveType, startVertex, primitivesCount);
    if (FAILED(hr))
        RenderDXAssert("g_pD3DDevice->DrawPrimitive((D3DPRIMITIVETYPE)primitiveType, startVertex, primitivesCount)",
                       "r_wrapper", 288, hr, -1, -1);
}

void RenderDrawIndexedPrimitive(D3DPRIMITIVETYPE primitiveType, std::int32_t baseVertexIndex,
                                std::uint32_t minVertexIndex, std::uint32_t numVertices, std::uint32_t startIndex,
                                std::uint32_t primCount) {
    if (!g_cache.device) return;
    prepareDraw();
    const HRESULT hr = g_cache.device->DrawIndexedPrimitive(primitiveType, baseVertexIndex, minVertexIndex,
                                                            numVertices, startIndex, primCount);
    if (FAILED(hr))
        RenderDXAssert("g_pD3DDevice->DrawIndexedPrimitive((D3DPRIMITIVETYPE)primitiveType,baseVertexIndex, "
                       "minVertexIndex, numVertices, startIndex, primCount)",
                       "r_wrapper", 297, hr, -1, -1);
}

// On success the caller owns the texture's reference. A missing device or out pointer gives
// E_INVALIDARG without a log entry; a device failure is logged and its code returned.
HRESULT _renderCreateTexture(std::uint32_t width, std::uint32_t height, std::uint32_t levels, std::uint32_t usage,
                             D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** out, const char*, const char*,
                             std::int32_t) {
    if (!g_cache.device || !out) return E_INVALIDARG;
    const HRESULT hr = g_cache.device->CreateTexture(width, height, levels, usage, format, pool, out, nullptr);
    if (FAILED(hr))
        ZV_LOG(zv::LOG_ERROR, u"QXE", u"_renderCreateTexture",
               u"create texture error " << zv::Hex{static_cast<std::uint32_t>(hr)});
    return hr;
}

HRESULT _renderCreateTextureFromMemory(IDirect3DDevice9* device, const void* data, std::uint32_t size,
                                       std::uint32_t width, std::uint32_t height, std::uint32_t mipLevels,
                                       std::uint32_t usage, D3DFORMAT format, D3DPOOL pool, std::uint32_t filter,
                                       std::uint32_t mipFilter, std::uint32_t colorKey, void* info, void* palette,
                                       IDirect3DTexture9** out) {
    // Uses the device passed in, not the cached one, and leaves reporting a failure to the caller.
    return D3DXCreateTextureFromFileInMemoryEx(device, data, size, width, height, mipLevels, usage, format, pool,
                                               filter, mipFilter, colorKey, static_cast<D3DXIMAGE_INFO*>(info),
                                               palette, out);
}

HRESULT RenderReleaseTexture(RenderTextureHandle_t* handle) {
    // Without a device the texture is not released and the handle keeps it, so textures must be
    // released before GfxDeviceSetDevice is given null.
    if (!g_cache.device || !handle) return E_INVALIDARG;
    if (handle->pHandle) {
        handle->pHandle->Release();
        // Cleared so that a second call on the same handle returns S_OK without releasing twice.
        handle->pHandle = nullptr;
    }
    return S_OK;
}

void RenderResetTextureMemoryCounter() { g_cache.textureBytes = 0; }
// The count is signed, so a caller can take bytes off again: 4096 and then -4096 brings it back to
// where it was. The create and release functions above do not change it.
void RenderCountTextureMemory(std::int64_t bytes) { g_cache.textureBytes += bytes; }
std::int64_t RenderTextureMemoryCounter() { return g_cache.textureBytes; }
