/*
 * Keeps the Direct3D 9 device usable from frame to frame: it tests for a lost device, resets it
 * through the video mode code, presents the picture and holds the CPU back by a ring of event
 * queries. Acquiring leads to a reset when the device is missing or lost, and presenting does the
 * same when Present reports a loss. A window size change is only noted when a mode is set; the
 * pending flag makes the next resize-and-acquire call apply it. A frame-wide scene flag turns the
 * inner begin and end calls into no-ops.
 */
#include "engine/qvt/render/render_acquire.h"

#include "engine/hw3d/buffers.h"
#include "engine/hw3d/focus.h"
#include "engine/hw3d/render_object.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_shaders.h"
#include "engine/qvt/render/screen.h"
#include "engine/qvt/render/texture_quality.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/servlib/servlib.h"

#include "platform/win/clock.h"
#include "platform/window/input_view.h"

#include <algorithm>

using namespace platform;

namespace {

// Slots at or past the current "r_query" stay null or keep an old query until
// RenderReleaseQueries.
IDirect3DQuery9* g_pQuery[kRenderQuerySlots];
std::int32_t g_iQuery = 0;
bool g_frameScene = false;
bool g_resizePending = false;

// "r_query" within the ring.
std::int32_t querySlots() { return std::clamp(g_r_query, 0, kRenderQuerySlots); }

}  // namespace

bool RenderAcquireDevice() {
    if (!g_pD3DDevice) {
        RenderResetDevice();
        return true;
    }
    const HRESULT hr = g_pD3DDevice->TestCooperativeLevel();
    if (hr == D3D_OK) return true;
    if (hr == D3DERR_DEVICELOST) {
        // The pause keeps a caller that retries each frame from spinning while the device stays
        // lost.
        Sleep(200);
        return RenderResetDevice();
    }
    if (hr == D3DERR_DEVICENOTRESET) return RenderResetDevice();
    // No return follows, so this relies on FatalError not coming back.
    FatalError("INTERNAL ERROR: RenderAcquireDevice(): unexpected status code 0x%08x", static_cast<unsigned>(hr));
}

bool RenderApplyResizeAndAcquire() {
    // The flag is not cleared here; that is left to RenderClearResizePending.
    if (g_resizePending) {
        const RenderMode_t mode = *RenderGetVideoMode();
        RenderApplyVideoMode(&mode);
    }
    return RenderAcquireDevice();
}

bool RenderResetDevice() {
    // Focus can only arrive through window messages, so they are pumped while waiting. After 102
    // fruitless rounds the window is minimised and the reset given up.
    for (int drains = 0; GetFocus() == nullptr;) {
        servlib::pump_messages();
        if (++drains >= 102 && GetFocus() == nullptr) {
            ShowWindow(Render_GetMainWindow(), SW_MINIMIZE);
            return false;
        }
    }
    const RenderMode_t mode = RenderGetVideoMode()->windowed ? *GetWindowedModeInfo() : *RenderGetVideoMode();
    const bool ok = RenderApplyVideoMode(&mode);
    RenderUseDefaultTargets();
    return ok;
}

bool RenderRestoreDeviceState() {
    hw3d::resetBindings();
    hw3d::broadcastDeviceReset();
    RenderApplyGamma(true, g_r_gamma, g_r_gammar, g_r_gammag, g_r_gammab);
    hw3d::RenderObject::deviceResetAll();
    RenderClearBindingCaches();
    RenderResetShaderState();
    return true;
}

// Starts the ring again at slot 0; calling it with empty slots is harmless.
void RenderReleaseQueries() {
    // Every slot of the ring, so that a lowered "r_query" leaves none behind.
    for (IDirect3DQuery9*& q : g_pQuery) {
        if (q) q->Release();
        q = nullptr;
    }
    g_iQuery = 0;
}

void RenderPresent(HWND destinationOverride) {
    if (g_pD3DDevice) {
        const HRESULT hr = g_pD3DDevice->Present(nullptr, nullptr, destinationOverride, nullptr);
        if (hr == D3DERR_DEVICELOST || hr == D3DERR_DEVICENOTRESET) RenderResetDevice();
        else if (hr != D3D_OK) RenderDXAssert("g_pD3DDevice->Present", __FILE__, __LINE__, hr, -1, -1);
    }
    const std::int32_t slots = querySlots();
    if (slots > 0 && g_pD3DDevice) {
        // The setting may have been lowered since the last frame: at index 2 with one slot left,
        // the ring restarts at 0.
        if (g_iQuery >= slots) g_iQuery = 0;
        if (IDirect3DQuery9* q = g_pQuery[g_iQuery]) {
            // Waits for the GPU to reach the event issued a full ring ago. With two slots, frame 3
            // waits for frame 1, so the CPU runs at most two frames ahead.
            for (;;) {
                const HRESULT hr = q->GetData(nullptr, 0, D3DGETDATA_FLUSH);
                if (hr == D3D_OK) break;
                if (hr == D3DERR_DEVICELOST) {
                    RenderReleaseQueries();
                    break;
                }
                if (FAILED(hr)) {
                    // A query that can never answer would hold the frame for ever.
                    RenderDXAssert("g_pQuery[g_iQuery]->GetData", __FILE__, __LINE__, hr, -1, -1);
                    break;
                }
            }
        }
        // Read again because a device loss above empties the ring and moves the index to 0.
        if (IDirect3DQuery9* q = g_pQuery[g_iQuery]) {
            const ULONG left = q->Release();
            g_pQuery[g_iQuery] = nullptr;
            if (left != 0)
                RenderDXAssert("g_pQuery[g_iQuery]->Release ()", __FILE__, __LINE__, static_cast<HRESULT>(left), -1,
                               -1);
        }
        if (SUCCEEDED(RENDER_DX(g_pD3DDevice->CreateQuery(D3DQUERYTYPE_EVENT, &g_pQuery[g_iQuery]))) &&
            g_pQuery[g_iQuery])
            RENDER_DX(g_pQuery[g_iQuery]->Issue(D3DISSUE_END));
        else
            g_pQuery[g_iQuery] = nullptr;
        g_iQuery = (g_iQuery + 1) % slots;
    }
    ScreenClearFrontCopyMade();
}

void RenderBeginScene() {
    if (!g_frameScene && g_pD3DDevice) RENDER_DX(g_pD3DDevice->BeginScene());
}

void RenderEndScene() {
    if (!g_frameScene && g_pD3DDevice) RENDER_DX(g_pD3DDevice->EndScene());
}

void RenderBeginFrameScene() {
    if (!g_frameScene && g_pD3DDevice) RENDER_DX(g_pD3DDevice->BeginScene());
    g_frameScene = true;
}

// Ends the scene directly, since RenderEndScene does nothing while the flag is set.
void RenderEndFrameScene() {
    g_frameScene = false;
    if (g_pD3DDevice) RENDER_DX(g_pD3DDevice->EndScene());
}

void RenderOnModeSet() {
    RenderMode_t* mode = RenderGetVideoMode();
    if (!mode->windowed) return;
    RECT client{0, 0, 0, 0};
    GetClientRect(Render_GetMainWindow(), &client);
    const std::int32_t w = client.right - client.left, h = client.bottom - client.top;
    // An empty client area, as when minimised, must not become a back buffer size.
    if (w <= 0 || h <= 0 || (w == mode->width && h == mode->height)) return;
    mode->width = mode->viewWidth = w;
    mode->height = mode->viewHeight = h;
    Render_AdjustDisplaySize(&mode->viewWidth, &mode->viewHeight);
    g_resizePending = true;
}

bool RenderIsResizePending() { return g_resizePending; }
void RenderClearResizePending() { g_resizePending = false; }
