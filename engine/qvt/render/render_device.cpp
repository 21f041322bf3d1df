/*
 * Creates, resets and destroys the one Direct3D 9 device and keeps the current display mode.
 * RenderInit lists the adapter's modes, picks one from the request or the resolution setting, and
 * tries smaller ones until RenderApplyVideoMode succeeds. RenderApplyVideoMode is the common path
 * of first creation, reset and mode change: it places the window, announces the loss, gets a
 * usable device, and then restores state and tells the listeners. The functions share g_request,
 * g_mode and g_currentAdapter. RenderShutdown undoes all this in a fixed order, so that RenderInit
 * can run again.
 */
#include "engine/qvt/render/render_device.h"

#include "platform/avi/avi.h"

#include "engine/hw3d/buffers.h"
#include "engine/hw3d/focus.h"
#include "engine/hw3d/manager.h"
#include "engine/hw3d/render_object.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_shaders.h"
#include "engine/qvt/render/screen.h"
#include "engine/qvt/render/texture_quality.h"
#include "engine/qvt/render/render_acquire.h"
#include "engine/qvt/render/render_port.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/state_cache.h"
#include "engine/zv/log.h"
#include "engine/zv/memory.h"

#include "platform/d3d9/video_memory.h"
#include "platform/font/display_gamma.h"
#include "platform/win/clock.h"
#include "platform/window/placement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace platform;

IDirect3D9* g_pD3D = nullptr;
// Null before the first creation, after a failed one and after RenderShutdown, so users test it
// before drawing.
IDirect3DDevice9* g_pD3DDevice = nullptr;

// The adapter setting is read when the request is constructed. g_request is built at program
// start, so a later change of the setting reaches it through RenderSetModeRequest.
RenderModeRequest_t::RenderModeRequest_t() : adapter(g_r_useadapter) {}

namespace {

RenderModeRequest_t g_request;
// -1 until a mode has been applied; adapterNow then stops following the request and uses the
// adapter of the device.
std::int32_t g_currentAdapter = -1;
RenderMode_t g_mode{};
// The windowed state last announced by RenderApplyVideoMode after a device was ready. It starts at
// 1, so a full-screen first mode counts as a change.
std::uint8_t g_lastWindowed = 1;
D3DPRESENT_PARAMETERS g_pp{};
D3DMULTISAMPLE_TYPE g_multisample = D3DMULTISAMPLE_NONE;
// Indexed by D3DBLEND value and filled by buildBlendRemap each time a mode is applied.
D3DBLEND g_srcRemap[16];
D3DBLEND g_dstRemap[16];
// The values last applied, in the order gamma, red, green, blue; RenderApplyGamma compares against
// them to skip needless work.
float g_gamma[4] = {1.0f, 0.0f, 0.0f, 0.0f};
bool g_placementLock = false;
bool g_initDone = false;
RenderModeNode_t* g_modes = nullptr;
// The largest client area for a return to a window, measured anew when RenderChangeVideoMode
// leaves for full screen with a size of 0 x 0.
std::int32_t g_maxClientWidth = 1024;
std::int32_t g_maxClientHeight = 786;

std::uint32_t adapterNow() {
    return static_cast<std::uint32_t>(g_currentAdapter >= 0 ? g_currentAdapter : g_request.adapter);
}

// Starts the view at the full size and lets the hook change it through the pointers, so width and
// height must be set before this is called.
void viewThroughHook(RenderMode_t& m) {
    m.viewWidth = m.width;
    m.viewHeight = m.height;
    Render_AdjustDisplaySize(&m.viewWidth, &m.viewHeight);
}

bool checkDepthFormat(D3DFORMAT depth, D3DFORMAT adapterFormat, D3DFORMAT targetFormat) {
    // A format passes if either device type accepts it. Two questions are asked: whether it works
    // as a depth surface under the adapter format, and whether it can be paired with the render
    // target format.
    for (D3DDEVTYPE type : {D3DDEVTYPE_HAL, D3DDEVTYPE_REF})
        if (SUCCEEDED(g_pD3D->CheckDeviceFormat(adapterNow(), type, adapterFormat, D3DUSAGE_DEPTHSTENCIL,
                                                D3DRTYPE_SURFACE, depth)) &&
            SUCCEEDED(g_pD3D->CheckDepthStencilMatch(adapterNow(), type, adapterFormat, targetFormat, depth)))
            return true;
    return false;
}

// The first usable depth format for the desktop format, or UNKNOWN.
D3DFORMAT chooseDepthFormat(D3DFORMAT desktop) {
    // The order is the preference: 24 bits with stencil first, 16 bits last. The desktop format
    // stands for both the display and the target.
    for (D3DFORMAT d : {D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D32, D3DFMT_D16})
        if (checkDepthFormat(d, desktop, desktop)) return d;
    return D3DFMT_UNKNOWN;
}

void addDisplayMode(const D3DDISPLAYMODE& mode, D3DFORMAT depth) {
    if (!checkDepthFormat(depth, mode.Format, mode.Format)) return;
    // The memory comes raw, with no constructor run, so the mode and both links are all assigned
    // by hand. If the allocation fails, the mode is just left out of the list.
    auto* node = static_cast<RenderModeNode_t*>(zv::allocAligned(16, sizeof(RenderModeNode_t)));
    if (!node) return;
    node->mode = RenderMode_t{0, 0, static_cast<std::int32_t>(mode.Width), static_cast<std::int32_t>(mode.Height),
                              mode.Format, depth, static_cast<std::int32_t>(mode.RefreshRate), 0};
    viewThroughHook(node->mode);
    node->prev = nullptr;
    // New nodes go to the front, so the list runs opposite to the order of enumeration, and
    // searches from the head meet the modes listed last first.
    node->next = g_modes;
    if (g_modes) g_modes->prev = node;
    g_modes = node;
}

void freeDisplayModes() {
    while (g_modes) {
        // The link is read before the node that holds it is freed.
        RenderModeNode_t* next = g_modes->next;
        zv::freeAligned(g_modes);
        g_modes = next;
    }
}

// Builds the table that g_r_screen_resolution indexes: 32-bit modes of at least 640 x 480, one
// entry per size. Modes that differ in depth format or refresh rate collapse into the first one
// met in the list.
std::vector<RenderMode_t> buildModeTable() {
    std::vector<RenderMode_t> table;
    for (RenderModeNode_t* n = g_modes; n; n = n->next) {
        const RenderMode_t& m = n->mode;
        if (m.windowed || (m.format != D3DFMT_A8R8G8B8 && m.format != D3DFMT_X8R8G8B8) || m.width < 640 ||
            m.height < 480)
            continue;
        if (std::any_of(table.begin(), table.end(),
                        [&](const RenderMode_t& t) { return t.width == m.width && t.height == m.height; }))
            continue;
        if (table.empty()) table.reserve(32);
        table.push_back(m);
    }
    // Sorting by width and then height makes a lower index a smaller mode, which RenderInit relies
    // on when it steps down after a failure.
    std::stable_sort(table.begin(), table.end(), [](const RenderMode_t& a, const RenderMode_t& b) {
        return a.width != b.width ? a.width < b.width : a.height < b.height;
    });
    // A negative setting means no choice yet. The distance is squared: 1280 x 720 gives 256² + 48²
    // = 67840 and 800 x 600 gives 224² + 168² = 78400, so the first is nearer. On a tie the lower
    // index stays.
    if (g_r_screen_resolution < 0 && !table.empty()) {
        // 1024 x 768 when there is one, otherwise the entry nearest to it.
        std::int64_t best = -1;
        for (std::size_t i = 0; i < table.size(); ++i) {
            const std::int64_t dw = table[i].width - 1024, dh = table[i].height - 768;
            const std::int64_t d = dw * dw + dh * dh;
            if (best < 0 || d < best) {
                best = d;
                g_r_screen_resolution = static_cast<std::int32_t>(i);
            }
        }
    }
    return table;
}

const char* blendName(D3DBLEND b) {
    switch (b) {
        case D3DBLEND_ZERO: return "D3DBLEND_ZERO";
        case D3DBLEND_ONE: return "D3DBLEND_ONE";
        case D3DBLEND_SRCCOLOR: return "D3DBLEND_SRCCOLOR";
        case D3DBLEND_INVSRCCOLOR: return "D3DBLEND_INVSRCCOLOR";
        case D3DBLEND_SRCALPHA: return "D3DBLEND_SRCALPHA";
        case D3DBLEND_INVSRCALPHA: return "D3DBLEND_INVSRCALPHA";
        case D3DBLEND_DESTALPHA: return "D3DBLEND_DESTALPHA";
        case D3DBLEND_INVDESTALPHA: return "D3DBLEND_INVDESTALPHA";
        case D3DBLEND_DESTCOLOR: return "D3DBLEND_DESTCOLOR";
        case D3DBLEND_INVDESTCOLOR: return "D3DBLEND_INVDESTCOLOR";
        case D3DBLEND_SRCALPHASAT: return "D3DBLEND_SRCALPHASAT";
        case D3DBLEND_BOTHSRCALPHA: return "D3DBLEND_BOTHSRCALPHA";
        case D3DBLEND_BOTHINVSRCALPHA: return "D3DBLEND_BOTHINVSRCALPHA";
        case D3DBLEND_BLENDFACTOR: return "D3DBLEND_BLENDFACTOR";
        // The factors that buildBlendRemap checks have their own cases, so this is reached for
        // other values.
        default: return "D3DBLEND_INVBLENDFACTOR";
    }
}

void buildBlendRemap(const D3DCAPS9& caps) {
    // The tables start as the identity again, so that a replacement made for an earlier adapter
    // does not linger.
    for (DWORD i = 0; i < 16; ++i) g_srcRemap[i] = g_dstRemap[i] = static_cast<D3DBLEND>(i);
    struct Factor {
        D3DBLEND blend;
        DWORD cap;
    };
    static const Factor factors[] = {
        {D3DBLEND_BLENDFACTOR, D3DPBLENDCAPS_BLENDFACTOR},   {D3DBLEND_BOTHINVSRCALPHA, D3DPBLENDCAPS_BOTHINVSRCALPHA},
        {D3DBLEND_BOTHSRCALPHA, D3DPBLENDCAPS_BOTHSRCALPHA}, {D3DBLEND_DESTALPHA, D3DPBLENDCAPS_DESTALPHA},
        {D3DBLEND_DESTCOLOR, D3DPBLENDCAPS_DESTCOLOR},       {D3DBLEND_INVDESTALPHA, D3DPBLENDCAPS_INVDESTALPHA},
        {D3DBLEND_INVDESTCOLOR, D3DPBLENDCAPS_INVDESTCOLOR}, {D3DBLEND_INVSRCALPHA, D3DPBLENDCAPS_INVSRCALPHA},
        {D3DBLEND_INVSRCCOLOR, D3DPBLENDCAPS_INVSRCCOLOR},   {D3DBLEND_ONE, D3DPBLENDCAPS_ONE},
        {D3DBLEND_SRCALPHA, D3DPBLENDCAPS_SRCALPHA},         {D3DBLEND_SRCALPHASAT, D3DPBLENDCAPS_SRCALPHASAT},
        {D3DBLEND_SRCCOLOR, D3DPBLENDCAPS_SRCCOLOR},         {D3DBLEND_ZERO, D3DPBLENDCAPS_ZERO},
    };
    for (const Factor& f : factors) {
        // Source and destination are checked separately, since a card may support a factor on one
        // side only. An unsupported factor becomes D3DBLEND_ONE on that side.
        if (!(caps.SrcBlendCaps & f.cap)) {
            std::printf("qx:render - unsupported src blend mode: %s\n", blendName(f.blend));
            g_srcRemap[f.blend] = D3DBLEND_ONE;
        }
        if (!(caps.DestBlendCaps & f.cap)) {
            std::printf("qx:render - unsupported dst blend mode: %s\n", blendName(f.blend));
            g_dstRemap[f.blend] = D3DBLEND_ONE;
        }
    }
    std::fflush(stdout);
}

// Releases the device after the loss walks; the next step creates a new one.
void dropDevice() {
    if (g_pD3DDevice) g_pD3DDevice->Release();
    g_pD3DDevice = nullptr;
}

// Must run before Reset or the release of the device: Direct3D 9 refuses a Reset while
// default-pool resources or queries are still held. The flag is true when the device itself is
// going away and false when it will only be reset.
void announceLoss(bool all) {
    hw3d::resetBindings();
    hw3d::broadcastDeviceLost(all);
    hw3d::RenderObject::deviceLostAll(all);
    RenderReleaseQueries();
}

// A size of 0 x 0 lets RenderChangeVideoMode derive the new size from the current mode.
void onWindowModeToggle(bool windowed) { RenderChangeVideoMode(0, 0, windowed); }

}  // namespace

// ---------------------------------------------------------------------------

void RenderSetModeRequest(const RenderModeRequest_t* request) {
    // The request is only stored; RenderInit reads its size and options later, and
    // RenderApplyVideoMode its adapter. A null pointer leaves the stored one alone.
    if (request) g_request = *request;
}

const RenderModeRequest_t& RenderGetModeRequest() { return g_request; }

Callbacker_T<bool>& RenderWindowModeToggleEvent() {
    static Callbacker_T<bool> event(true);
    return event;
}

// While this is set, RenderApplyVideoMode does not move, resize or restyle the window.
void RenderSetWindowPlacementLock(bool locked) { g_placementLock = locked; }
bool RenderGetWindowPlacementLock() { return g_placementLock; }

// The caller gets a reference and may change the value. It survives a Reset but returns to 1 with
// each newly created device.
std::int32_t& RenderDepthScale() {
    static std::int32_t scale = 1;
    return scale;
}
// This points at the live mode, not a copy; a change made through it affects the next switch that
// starts from the current size.
RenderMode_t* RenderGetVideoMode() { return &g_mode; }
// The nodes belong to this code and are freed in RenderShutdown, so the pointers must not be kept
// beyond it.
RenderModeNode_t* RenderGetDisplayModes() { return g_modes; }
D3DMULTISAMPLE_TYPE RenderGetMultisampleType() { return g_multisample; }
std::int32_t RenderGetCurrentAdapter() { return g_currentAdapter; }

// Values of 16 and above lie outside the table and pass through unchanged.
D3DBLEND RenderRemapSrcBlend(D3DBLEND blend) { return blend < 16 ? g_srcRemap[blend] : blend; }
D3DBLEND RenderRemapDestBlend(D3DBLEND blend) { return blend < 16 ? g_dstRemap[blend] : blend; }

// Blend factors are translated before they reach the state cache, so a caller that goes straight
// to GfxDevice_SetRenderState would miss the replacements.
bool RenderSetRenderState(D3DRENDERSTATETYPE state, std::uint32_t value) {
    if (state == D3DRS_SRCBLEND) value = RenderRemapSrcBlend(static_cast<D3DBLEND>(value));
    else if (state == D3DRS_DESTBLEND) value = RenderRemapDestBlend(static_cast<D3DBLEND>(value));
    return GfxDevice_SetRenderState(state, value);
}

// Brings up the Direct3D object, the mode list, the device, and then the shaders and listeners
// that need it. It returns false when there is no Direct3D object, no usable table entry, or no
// mode that can be applied.
bool RenderInit() {
    // An existing object is kept, so AVIFileInit runs once per object and matches the AVIFileExit
    // in RenderShutdown.
    if (!g_pD3D) {
        g_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
        if (!g_pD3D) return false;
        AVIFileInit();  // the video textures and the recorder read and write AVI files
    }
    if (!g_modes) {
        const UINT count = g_pD3D->GetAdapterModeCount(adapterNow(), D3DFMT_X8R8G8B8);
        for (UINT i = 0; i < count; ++i) {
            D3DDISPLAYMODE m{};
            if (FAILED(RENDER_DX(g_pD3D->EnumAdapterModes(adapterNow(), D3DFMT_X8R8G8B8, i, &m)))) continue;
            // Drivers may list a mode more than once; size, format and refresh rate together
            // identify it.
            bool known = false;
            for (RenderModeNode_t* n = g_modes; n && !known; n = n->next)
                known = n->mode.width == static_cast<std::int32_t>(m.Width) &&
                        n->mode.height == static_cast<std::int32_t>(m.Height) && n->mode.format == m.Format &&
                        n->mode.refreshRate == static_cast<std::int32_t>(m.RefreshRate);
            if (known) continue;
            // Each mode gets one node per supported depth format, because RenderChangeVideoMode
            // looks for nodes with D3DFMT_D24S8 in particular.
            for (D3DFORMAT d : {D3DFMT_D24S8, D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D16}) addDisplayMode(m, d);
        }
    }
    D3DDISPLAYMODE desktop{};
    RENDER_DX(g_pD3D->GetAdapterDisplayMode(adapterNow(), &desktop));
    const D3DFORMAT depth = chooseDepthFormat(desktop.Format);
    if (depth == D3DFMT_UNKNOWN) FatalError("No valid depth/stencil format found in RenderInit().");

    std::vector<RenderMode_t> table = buildModeTable();
    // Each round tries one mode. A failed request clears its size, so the next rounds use the
    // table, where the index drops by one after each failure. With no request and index 2, the
    // entries 2, 1 and 0 are tried before giving up.
    for (;;) {
        RenderMode_t m{};
        const bool sized = g_request.width != 0 && g_request.height != 0;
        if (sized) {
            m.width = g_request.width;
            m.height = g_request.height;
            m.format = desktop.Format;
            m.depthFormat = depth;
            m.windowed = g_request.windowed;
            // These three go into the global settings because RenderApplyVideoMode reads them from
            // there, not from the mode. An FSAA value of 2 asks for device multisampling, while 1
            // stands for the separate FSAA depth buffer.
            g_r_refreshrate = g_request.refreshRate;
            g_r_vsync = g_request.vsync != 0;
            g_r_fsaa = g_request.multisample ? 2 : 0;
        } else {
            if (table.empty()) {
                ZV_LOG(zv::LOG_ERROR, u"QXE", u"RenderInit", u"no full-screen display mode of 640 x 480 or more");
                return false;
            }
            // The stored index may come from a display with more modes, so it is brought back into
            // the table.
            if (g_r_screen_resolution >= static_cast<std::int32_t>(table.size()))
                g_r_screen_resolution = static_cast<std::int32_t>(table.size()) - 1;
            if (g_r_screen_resolution < 0) g_r_screen_resolution = 0;
            const RenderMode_t& e = table[static_cast<std::size_t>(g_r_screen_resolution)];
            m.width = e.width;
            m.height = e.height;
            m.format = e.format;
            m.depthFormat = depth;
            m.windowed = 0;
        }
        viewThroughHook(m);
        if (RenderApplyVideoMode(&m)) break;
        if (sized) g_r_screen_resolution = static_cast<std::int32_t>(table.size()) - 1;
        if (g_r_screen_resolution <= 0) return false;
        g_request.width = g_request.height = 0;
        --g_r_screen_resolution;
    }

    // The window is left hidden; nothing later in this function shows it.
    ShowWindow(Render_GetMainWindow(), SW_HIDE);
    // Removing before adding keeps a single registration when RenderInit runs twice without a
    // shutdown.
    RenderModeSetEvent().Remove(RenderOnModeSet);
    RenderModeSetEvent().Add(RenderOnModeSet);
    RenderCreateDefaultBuffers();
    std::printf("[Info] %s FSAA mode from qvt.ini, hsample %.1f, vsample %.1f\n", g_r_fsaa != 0 ? "Enable" : "Disable",
                static_cast<double>(g_r_fsaa_h_sample), static_cast<double>(g_r_fsaa_v_sample));
    if (g_r_fsaa == 1) {
        // RenderApplyVideoMode has already asked for this buffer, so it is made here only if it is
        // absent.
        if (!RenderFSAADepthBuffer()) RenderReplaceFSAADepthBuffer(true);
    } else if (RenderZBufferFSAA_c* fsaa = RenderFSAADepthBuffer()) {
        fsaa->deviceLost(false);
    }
    if (g_r_fsaa != 0 && RenderFSAADepthBuffer()) std::printf("[Warning] using software AA\n");
    std::fflush(stdout);

    RenderCreateBuiltinShaders();
    // From now on RenderApplyVideoMode recreates the SM2 pixel shaders itself. Before this point
    // it must not, as the built-in shaders are first made just above.
    g_initDone = true;
    RenderGetPort().fxInit();
    RenderWindowModeToggleEvent().Remove(onWindowModeToggle);
    // Connected near the end, when the device and shaders that a mode switch works on exist.
    RenderWindowModeToggleEvent().Add(onWindowModeToggle);
    TextureQualityLoadTables();
    return true;
}

// Works on its own copy of the mode, which is cut to the screen and may be changed by the windowed
// event. A false result can also mean that the previous device is gone, so callers must not assume
// the old mode still runs.
bool RenderApplyVideoMode(const RenderMode_t* requested) {
    if (!requested || !g_pD3D) return false;
    RenderMode_t m = *requested;
    RenderInvalidateShaderConstants();

    const std::int32_t screenW = GetSystemMetrics(SM_CXSCREEN), screenH = GetSystemMetrics(SM_CYSCREEN);
    m.viewWidth = std::min(m.viewWidth, screenW);
    m.width = std::min(m.width, screenW);
    m.viewHeight = std::min(m.viewHeight, screenH);
    m.height = std::min(m.height, screenH);

    const bool background = RenderGetPort().isRunInBackground();
    HWND window = Render_GetMainWindow();
    // A game running in the background leaves its window alone, so neither the event nor the
    // placement happens then.
    if (!background && m.windowed) {
        RenderWindowedEvent().Call(&m);
        if (!g_placementLock && window) {
            // The client area's corner stays where it is on the screen, and AdjustWindowRectEx
            // grows the rectangle by the borders, title and menu around it.
            POINT origin{0, 0};
            ClientToScreen(window, &origin);
            RECT r{origin.x, origin.y, origin.x + m.width, origin.y + m.height};
            AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)), GetMenu(window) != nullptr,
                               static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)));
            // The whole rectangle is shifted, not cut, so the client size survives. With a client
            // at x = 0, a width of 1024 and borders of 8, the edges -8 and 1032 become 0 and 1040.
            if (r.left < 0) {
                r.right -= r.left;
                r.left = 0;
            }
            if (r.top < 0) {
                r.bottom -= r.top;
                r.top = 0;
            }
            SetWindowLongW(window, GWL_EXSTYLE, static_cast<LONG>(WS_EX_WINDOWEDGE));
            // Only the stacking order changes here, taking the window out of the topmost group;
            // MoveWindow sets place and size.
            SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOREDRAW | SWP_DEFERERASE);
            MoveWindow(window, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
        }
    }

    D3DADAPTER_IDENTIFIER9 identifier{};
    RENDER_DX(g_pD3D->GetAdapterIdentifier(adapterNow(), 0, &identifier));
    // An index that is out of range falls back to adapter 0. A negative one becomes a huge
    // unsigned number and ends there too.
    UINT adapter = g_request.adapter != 0 && static_cast<UINT>(g_request.adapter) < g_pD3D->GetAdapterCount()
                       ? static_cast<UINT>(g_request.adapter)
                       : 0;
    D3DDEVTYPE type = D3DDEVTYPE_HAL;

    // Four samples are used if the setting is 2 and the device supports them for this format;
    // otherwise the mode goes on without multisampling.
    g_multisample = g_r_fsaa == 2 && SUCCEEDED(g_pD3D->CheckDeviceMultiSampleType(
                                         adapter, D3DDEVTYPE_HAL, static_cast<D3DFORMAT>(m.format), m.windowed,
                                         D3DMULTISAMPLE_4_SAMPLES, nullptr))
                        ? D3DMULTISAMPLE_4_SAMPLES
                        : D3DMULTISAMPLE_NONE;

    g_pp = D3DPRESENT_PARAMETERS{};
    g_pp.BackBufferWidth = static_cast<UINT>(m.width);
    g_pp.BackBufferHeight = static_cast<UINT>(m.height);
    g_pp.BackBufferFormat = static_cast<D3DFORMAT>(m.format);
    g_pp.BackBufferCount = 2;
    g_pp.MultiSampleType = g_multisample;
    g_pp.MultiSampleQuality = 0;
    // Direct3D 9 allows multisampling only with this swap effect.
    g_pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    g_pp.hDeviceWindow = window;
    g_pp.Windowed = m.windowed ? TRUE : FALSE;
    g_pp.EnableAutoDepthStencil = TRUE;
    g_pp.AutoDepthStencilFormat = static_cast<D3DFORMAT>(m.depthFormat);
    g_pp.Flags = 0;
    // Direct3D 9 requires a rate of 0 in windowed mode.
    g_pp.FullScreen_RefreshRateInHz = m.windowed ? 0 : static_cast<UINT>(g_r_refreshrate);
    g_pp.PresentationInterval = g_r_vsync ? D3DPRESENT_INTERVAL_DEFAULT : D3DPRESENT_INTERVAL_IMMEDIATE;

    D3DCAPS9 caps{};
    bool create = g_pD3DDevice == nullptr;
    if (g_pD3DDevice) {
        // A Reset cannot move a device to another adapter, so a change of adapter means releasing
        // it and creating a new one.
        const bool adapterChanged = g_currentAdapter != static_cast<std::int32_t>(adapter);
        announceLoss(adapterChanged);
        if (adapterChanged) {
            dropDevice();
            create = true;
        } else {
            HRESULT hr = g_pD3DDevice->Reset(&g_pp);
            // Up to 25 tries are made in all, with 24 pauses of 200 ms, or 4.8 seconds at most
            // spent waiting. Any result other than a lost device ends the loop at once.
            for (int attempts = 1; hr == D3DERR_DEVICELOST && attempts < 25; ++attempts) {
                Sleep(200);
                hr = g_pD3DDevice->Reset(&g_pp);
            }
            if (hr == D3DERR_DEVICELOST) {
                // The first announcement prepared for a Reset. Now the device itself goes, so the
                // objects are told again with the flag set.
                announceLoss(true);
                dropDevice();
                create = true;
            } else {
                if (hr != D3D_OK) RenderDXAssert("hr", __FILE__, __LINE__, hr, -1, -1);
                RENDER_DX(g_pD3D->GetDeviceCaps(adapter, type, &caps));
            }
        }
    }
    if (create) {
        RENDER_DX(g_pD3D->GetDeviceCaps(adapter, D3DDEVTYPE_HAL, &caps));
        // An adapter whose description holds this text is taken in place of the chosen one, with
        // the reference device type that it expects.
        for (UINT a = 0; a < g_pD3D->GetAdapterCount(); ++a) {
            D3DADAPTER_IDENTIFIER9 id{};
            if (SUCCEEDED(g_pD3D->GetAdapterIdentifier(a, 0, &id)) && std::strstr(id.Description, "PerfHUD")) {
                adapter = a;
                type = D3DDEVTYPE_REF;
                break;
            }
        }
        HRESULT hr = E_FAIL;
        // The low 16 bits hold the vertex shader version; 0 means no hardware vertex shaders. The
        // hardware attempt is then skipped, and the initial E_FAIL leads to software vertex
        // processing. Both attempts preserve the FPU state, as Direct3D 9 would otherwise switch
        // the thread to single precision.
        if (caps.VertexShaderVersion & 0xFFFF)
            hr = RENDER_DX(g_pD3D->CreateDevice(
                adapter, type, window,
                D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE | D3DCREATE_FPU_PRESERVE, &g_pp,
                &g_pD3DDevice));
        if (FAILED(hr))
            hr = RENDER_DX(g_pD3D->CreateDevice(adapter, type, window,
                                                D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE, &g_pp,
                                                &g_pD3DDevice));
        if (FAILED(hr)) g_pD3DDevice = nullptr;
        if (g_pD3DDevice != nullptr) RenderDepthScale() = 1;
    }

    // The manager and the state cache learn of the device before anything below uses it. The cache
    // is emptied because a new or reset device starts with default states, and remembered values
    // would suppress calls that are needed.
    hw3d::Manager::init_d3d9(g_pD3D, g_pD3DDevice);
    GfxDeviceSetDevice(g_pD3D, g_pD3DDevice);
    GfxDeviceResetCache();

    // A card limited to power-of-two textures, without even the conditional exception, does not
    // qualify.
    if (g_pD3DDevice && (caps.TextureCaps & D3DPTEXTURECAPS_POW2) &&
        !(caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL)) {
        dropDevice();
        return false;
    }

    RenderGetPort().fxSetDeviceCaps(&identifier, &caps);
    if (g_initDone && g_pD3DDevice) RenderCreateSM2PixelShaders();

    buildBlendRemap(caps);
    RenderReplaceFSAADepthBuffer(g_r_fsaa == 1 && g_pD3DDevice);

    if (g_pD3DDevice) {
        // Stored before the state work and the events, so that the code they call sees the new
        // mode through RenderGetVideoMode.
        g_mode = m;
        if (!RenderRestoreDeviceState()) return false;
        // The mode just applied takes the place of any resize that was waiting.
        RenderClearResizePending();
        if (m.windowed != g_lastWindowed) {
            RenderWindowedEvent().Call(&g_mode);
            g_lastWindowed = m.windowed;
        }
        if (!background || !m.windowed) RenderModeSetEvent().Call();
        // These go through RenderSetRenderState so that the blend tables just built for this
        // device take effect.
        RenderSetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        RenderSetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        RenderSetRenderState(D3DRS_LIGHTING, FALSE);
        RenderSetRenderState(D3DRS_AMBIENT, 0x00FFFFFF);
        g_currentAdapter = static_cast<std::int32_t>(adapter);
    }
    return g_pD3DDevice != nullptr;
}

// Switches mode in one of three ways. A size of 0 x 0 toggles between window and full screen from
// the current size, a windowed size is applied as given, and a full-screen size must be found in
// the mode list.
bool RenderChangeVideoMode(std::int32_t width, std::int32_t height, bool windowed) {
    if (width == 0 && height == 0) {
        if (windowed) {
            g_mode.windowed = 1;
            g_mode.width = std::clamp(g_mode.width, 0, g_maxClientWidth);
            g_mode.height = std::clamp(g_mode.height, 0, g_maxClientHeight);
            viewThroughHook(g_mode);
            const RenderMode_t m = g_mode;
            return RenderApplyVideoMode(&m);
        }
        // Leaving for full screen records how large a client area the desktop can hold, for the
        // way back. On a 1920 x 1080 screen with frames of 8, a caption of 23 and a menu of 20,
        // that is 1904 x 1021.
        g_maxClientWidth = GetSystemMetrics(SM_CXSCREEN) - 2 * GetSystemMetrics(SM_CXFRAME);
        g_maxClientHeight = GetSystemMetrics(SM_CYSCREEN) - 2 * GetSystemMetrics(SM_CYFRAME) -
                            GetSystemMetrics(SM_CYCAPTION) - GetSystemMetrics(SM_CYMENU);
        RenderModeNode_t* best = nullptr;
        std::int64_t bestDistance = -1;
        for (RenderModeNode_t* n = g_modes; n; n = n->next) {
            const RenderMode_t& e = n->mode;
            // Full-screen candidates need 32-bit colour and a depth buffer with stencil. The
            // nearest size by squared distance wins, and an exact match ends the search.
            if (e.depthFormat != D3DFMT_D24S8 || (e.format != D3DFMT_X8R8G8B8 && e.format != D3DFMT_A8R8G8B8))
                continue;
            const std::int64_t dw = e.width - g_mode.width, dh = e.height - g_mode.height;
            const std::int64_t d = dw * dw + dh * dh;
            if (bestDistance < 0 || d < bestDistance) {
                best = n;
                bestDistance = d;
                if (d == 0) break;
            }
        }
        // Without a candidate the current mode is applied again.
        if (!best) {
            const RenderMode_t m = g_mode;
            return RenderApplyVideoMode(&m);
        }
        best->mode.windowed = 0;
        const RenderMode_t m = best->mode;
        return RenderApplyVideoMode(&m);
    }
    // The minimum is applied when both sides are too small: 320 x 240 becomes 640 x 480, while 500
    // x 700 stays as it is.
    if (width < 640 && height < 480) {
        width = 640;
        height = 480;
    }
    if (windowed) {
        RenderMode_t m{0, 0, width, height, D3DFMT_A8R8G8B8, D3DFMT_D24S8, 0, 1};
        viewThroughHook(m);
        return RenderApplyVideoMode(&m);
    }
    for (RenderModeNode_t* n = g_modes; n; n = n->next) {
        RenderMode_t& e = n->mode;
        if (e.width == width && e.height == height && (e.format == D3DFMT_X8R8G8B8 || e.format == D3DFMT_A8R8G8B8) &&
            e.depthFormat == D3DFMT_D24S8) {
            e.windowed = 0;
            viewThroughHook(e);
            const RenderMode_t m = e;
            return RenderApplyVideoMode(&m);
        }
    }
    // No listed mode has this exact size, so the current mode has not been touched.
    return false;
}

// Describes the window as it is now as a mode ready to apply. The result lives in a static
// variable that the next call overwrites, so a caller who needs it longer must copy it. The
// Direct3D object must exist, as its absence leaves no depth format and ends in FatalError.
const RenderMode_t* GetWindowedModeInfo() {
    static RenderMode_t mode{};
    D3DDISPLAYMODE desktop{};
    if (g_pD3D) RENDER_DX(g_pD3D->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &desktop));
    const D3DFORMAT depth = g_pD3D ? chooseDepthFormat(desktop.Format) : D3DFMT_UNKNOWN;
    if (depth == D3DFMT_UNKNOWN) FatalError("No valid depth/stencil format found in GetWindowedModeInfo().");
    RECT client{0, 0, 0, 0};
    GetClientRect(Render_GetMainWindow(), &client);
    mode.format = desktop.Format;
    mode.depthFormat = depth;
    mode.width = client.right - client.left;
    mode.height = client.bottom - client.top;
    viewThroughHook(mode);
    mode.windowed = 1;
    mode.refreshRate = 0;
    return &mode;
}

// Builds a ramp per channel and sends it to the display. Unless forced, it does nothing when all
// four values are within 0.01 of those last applied.
void RenderApplyGamma(bool force, float gamma, float red, float green, float blue) {
    const float values[4] = {gamma, red, green, blue};
    if (!force) {
        bool same = true;
        for (int i = 0; i < 4; ++i) same = same && std::fabs(values[i] - g_gamma[i]) <= 0.01f;
        if (same) return;
    }
    std::copy(values, values + 4, g_gamma);
    D3DGAMMARAMP ramp{};
    WORD* channels[3] = {ramp.red, ramp.green, ramp.blue};
    for (int c = 0; c < 3; ++c) {
        // The channel values are offsets added to gamma. The floor of 0.5 limits the exponent to 2
        // and rules out a division by zero. A sum of 1 gives a straight line, with entry 128 at
        // 128 / 255 × 65535 = 32896; a sum of 2 lifts entry 64 from 16448 to about 32831.
        const double exponent = 1.0 / std::max(static_cast<double>(gamma) + values[c + 1], 0.5);
        for (int i = 0; i < 256; ++i) {
            const double v = std::pow(i / 255.0, exponent) * 65535.0;
            channels[c][i] = static_cast<WORD>(std::clamp(v, 0.0, 65535.0));
        }
    }
    // A Direct3D ramp takes effect in full screen only, so a window uses the GDI call. That one
    // changes the whole display, which is why RenderShutdown puts the neutral ramp back.
    if (g_mode.windowed) {
        HWND window = Render_GetMainWindow();
        HDC dc = GetDC(window);
        SetDeviceGammaRamp(dc, &ramp);
        ReleaseDC(window, dc);
    } else if (g_pD3DDevice) {
        RENDER_DX(g_pD3DDevice->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp));
    }
}

// Reports the versions of the adapter named by the setting, and 0 for both when there is no
// Direct3D object or the query fails. No device is needed.
void RenderGetShaderVersions(std::uint16_t& pixel, std::uint16_t& vertex) {
    pixel = vertex = 0;
    if (g_pD3D == nullptr) return;
    const UINT count = g_pD3D->GetAdapterCount();
    const UINT iAdapterToUse =
        g_r_useadapter >= 0 && static_cast<UINT>(g_r_useadapter) < count ? static_cast<UINT>(g_r_useadapter) : 0;
    D3DCAPS9 tCaps{};
    const HRESULT hr = g_pD3D->GetDeviceCaps(iAdapterToUse, D3DDEVTYPE_HAL, &tCaps);
    if (FAILED(hr)) {
        RenderDXAssert("g_pD3D->GetDeviceCaps(iAdapterToUse, D3DDEVTYPE_HAL, &tCaps)", __FILE__, __LINE__, hr, -1, -1);
        return;
    }
    // The upper half of the word only marks the shader type: 0xFFFF0300 becomes 0x0300, version
    // 3.0.
    pixel = static_cast<std::uint16_t>(tCaps.PixelShaderVersion & 0xFFFFu);
    vertex = static_cast<std::uint16_t>(tCaps.VertexShaderVersion & 0xFFFFu);
}

// Takes the last controller in the list and shifts its bytes to megabytes: 536870912 >> 20 is 512.
// A failed query yields 128 as a working guess, and an empty list 0.
std::int32_t RenderVideoMemoryMB() {
    std::vector<std::uint64_t> ram;
    const HRESULT hr = QueryVideoControllerMemory(&ram);
    if (FAILED(hr)) {
        ZV_LOG(zv::LOG_ERROR, u"QXE", u"RenderVideoMemoryMB",
               u"unable to obtain enumerator : " << zv::Hex{static_cast<std::uint32_t>(hr)});
        return 128;
    }
    if (ram.empty()) return 0;
    return static_cast<std::int32_t>(ram.back() >> 20);
}

// Known codes return a constant string and leave the buffer untouched. Others are formatted into
// the caller's buffer, so the result lives no longer than that buffer: 0x80070005 gives
// "code=0x80070005 (-2147024891)".
const char* RenderErrorText(HRESULT hr, char (&buffer)[64]) {
    struct Text {
        HRESULT hr;
        const char* text;
    };
    static const Text texts[] = {
        {D3D_OK, "D3D_OK (No error occurred)"},
        {D3DOK_NOAUTOGEN,
         "D3DOK_NOAUTOGEN (This is a success code. However, the autogeneration of mipmaps is not supported for this "
         "format. This means that resource creation will succeed but the mipmap levels will not be automatically "
         "generated)"},
        {D3DERR_CONFLICTINGRENDERSTATE,
         "D3DERR_CONFLICTINGRENDERSTATE (The currently set render states cannot be used together)"},
        {D3DERR_CONFLICTINGTEXTUREFILTER,
         "D3DERR_CONFLICTINGTEXTUREFILTER (The current texture filters cannot be used together)"},
        {D3DERR_CONFLICTINGTEXTUREPALETTE,
         "D3DERR_CONFLICTINGTEXTUREPALETTE (The current textures cannot be used simultaneously)"},
        {D3DERR_DEVICELOST,
         "D3DERR_DEVICELOST (The device has been lost but cannot be reset at this time. Therefore, rendering is not "
         "possible)"},
        {D3DERR_DEVICENOTRESET, "D3DERR_DEVICENOTRESET (The device has been lost but can be reset at this time)"},
        {D3DERR_DRIVERINTERNALERROR,
         "D3DERR_DRIVERINTERNALERROR (Internal driver error. Applications should generally shut down when receiving "
         "this error. For more information, see Driver Internal Errors)"},
        {D3DERR_INVALIDCALL,
         "D3DERR_INVALIDCALL (The method call is invalid. For example, a method's parameter may not be a valid "
         "pointer)"},
        {D3DERR_INVALIDDEVICE, "D3DERR_INVALIDDEVICE (The requested device type is not valid)"},
        {D3DERR_MOREDATA, "D3DERR_MOREDATA (There is more data available than the specified buffer size can hold)"},
        {D3DERR_NOTAVAILABLE, "D3DERR_NOTAVAILABLE (This device does not support the queried technique)"},
        {D3DERR_NOTFOUND, "D3DERR_NOTFOUND (The requested item was not found)"},
        {D3DERR_OUTOFVIDEOMEMORY, "D3DERR_OUTOFVIDEOMEMORY (Out of video memory)"},
        {D3DERR_TOOMANYOPERATIONS,
         "D3DERR_TOOMANYOPERATIONS (The application is requesting more texture-filtering operations than the device "
         "supports)"},
        {D3DERR_UNSUPPORTEDALPHAARG,
         "D3DERR_UNSUPPORTEDALPHAARG (The device does not support a specified texture-blending argument for the "
         "alpha channel)"},
        {D3DERR_UNSUPPORTEDALPHAOPERATION,
         "D3DERR_UNSUPPORTEDALPHAOPERATION (The device does not support a specified texture-blending operation for "
         "the alpha channel)"},
        {D3DERR_UNSUPPORTEDCOLORARG,
         "D3DERR_UNSUPPORTEDCOLORARG (The device does not support a specified texture-blending argument for color "
         "values)"},
        {D3DERR_UNSUPPORTEDCOLOROPERATION,
         "D3DERR_UNSUPPORTEDCOLOROPERATION (The device does not support a specified texture-blending operation for "
         "color values)"},
        {D3DERR_UNSUPPORTEDFACTORVALUE,
         "D3DERR_UNSUPPORTEDFACTORVALUE (The device does not support the specified texture factor value)"},
        {D3DERR_UNSUPPORTEDTEXTUREFILTER,
         "D3DERR_UNSUPPORTEDTEXTUREFILTER (The device does not support the specified texture filter)"},
        {D3DERR_WRONGTEXTUREFORMAT, "D3DERR_WRONGTEXTUREFORMAT (The pixel format of the texture surface is not valid)"},
        {E_FAIL, "E_FAIL (An undetermined error occurred inside the Direct3D subsystem)"},
        {E_INVALIDARG, "E_INVALIDARG (An invalid parameter was passed to the returning function)"},
        {E_OUTOFMEMORY, "E_OUTOFMEMORY (Direct3D could not allocate sufficient memory to complete the call)"},
    };
    for (const Text& t : texts)
        if (t.hr == hr) return t.text;
    std::snprintf(buffer, sizeof buffer, "code=0x%08x (%d)", static_cast<unsigned>(hr), static_cast<int>(hr));
    return buffer;
}

// Despite its name this logs and returns, so the caller still has to deal with the failure.
void RenderDXAssert(const char*, const char* file, std::int32_t line, HRESULT hr, std::int32_t, std::int32_t) {
    char code[64];
    char text[1024];
    std::snprintf(text, sizeof text, "%s(%i) : DXAssert() failed, %s", file ? file : "", static_cast<int>(line),
                  RenderErrorText(hr, code));
    ZV_LOG(zv::LOG_ERROR, u"QXE", u"RenderDXAssert", zv::Ansi{text});
}

void RenderShutdown() {
    // The screen's buffers and quads are this device's objects: given back
    // here, before every render object goes, so that the screen keeps no
    // pointer to a freed one into the next device.
    ScreenReleaseBuffers();
    RenderReleaseQueries();
    // Must come before g_mode is cleared below, since the mode decides which way the ramp is sent.
    // Without force, a ramp that is already neutral is left alone.
    if (g_mode.windowed) RenderApplyGamma(false, 1.0f, 0.0f, 0.0f, 0.0f);
    RenderDropDefaultBuffers();
    // The targets are taken off the device before releaseAll frees the objects behind them.
    RenderSetColorTarget(nullptr);
    RenderSetDepthTarget(nullptr);
    RenderReplaceFSAADepthBuffer(false);
    RenderGetPort().fxShutdown();
    RenderReleaseBuiltinShaders();
    RenderGetPort().meshReleaseSharedBuffers();
    hw3d::RenderObject::releaseAll();
    if (g_pD3DDevice) {
        // The device holds its own references to bound buffers; unbinding lets them go before the
        // device is released.
        RENDER_DX(g_pD3DDevice->SetIndices(nullptr));
        for (UINT i = 0; i < 4; ++i) RENDER_DX(g_pD3DDevice->SetStreamSource(i, nullptr, 0, 0));
        hw3d::Manager::term_d3d9();
        g_pD3DDevice->Release();
        g_pD3DDevice = nullptr;
        GfxDeviceSetDevice(nullptr, nullptr);
    }
    if (g_pD3D) {
        g_pD3D->Release();
        AVIFileExit();
    }
    g_pD3D = nullptr;
    // The next RenderInit lists the modes afresh, which is needed if another adapter has been
    // requested by then.
    freeDisplayModes();
    // A later RenderInit starts over.
    RenderModeSetEvent().Remove(RenderOnModeSet);
    RenderWindowModeToggleEvent().Remove(onWindowModeToggle);
    // Cleared so that the next RenderInit again creates its built-in shaders before
    // RenderApplyVideoMode starts to recreate the SM2 ones.
    g_initDone = false;
    // With no adapter in use, adapterNow follows the request again.
    g_currentAdapter = -1;
    g_mode = RenderMode_t{};
    g_lastWindowed = 1;
}
