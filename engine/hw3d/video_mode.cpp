/*
 * Fills the list of display modes by asking Direct3D 9 what each adapter can do. init takes the
 * adapters in turn, reads their X8R8G8B8 modes, drops repeats and hands each mode to addMode once
 * per candidate depth format, so one mode gives from zero to four entries in modes_. After the
 * full-screen entries it adds one windowed entry for the adapter, whose depth format is picked
 * against the desktop's colour format. Both paths rely on the same depthUsable test.
 */
#include "engine/hw3d/video_mode.h"

#include "engine/zv/log.h"

#include <cstring>

namespace hw3d {

using namespace platform;

namespace {

// Two questions are needed: whether the format can be a depth surface on this adapter at all, and
// whether it works together with a render target of the display's format.
bool depthUsable(IDirect3D9* d3d, std::uint32_t adapter, D3DFORMAT display, D3DFORMAT depth) {
    return d3d->CheckDeviceFormat(adapter, D3DDEVTYPE_HAL, display, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, depth) ==
               D3D_OK &&
           d3d->CheckDepthStencilMatch(adapter, D3DDEVTYPE_HAL, display, display, depth) == D3D_OK;
}

bool sameDisplayMode(const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b) {
    return a.Width == b.Width && a.Height == b.Height && a.RefreshRate == b.RefreshRate && a.Format == b.Format;
}

}  // namespace

std::uint32_t depthFormatCode(D3DFORMAT format) {
    switch (format) {
        case D3DFMT_D32: return 5;
        case D3DFMT_D24S8: return 4;
        case D3DFMT_D24X8: return 2;
        default: return 1;
    }
}

void VideoModeEnumD3D9::addMode(IDirect3D9* d3d, std::uint32_t adapter, const D3DDISPLAYMODE& mode,
                                D3DFORMAT depth) {
    if (!depthUsable(d3d, adapter, mode.Format, depth)) return;
    VideoMode m;
    m.width = m.width2 = static_cast<std::uint16_t>(mode.Width);
    m.height = m.height2 = static_cast<std::uint16_t>(mode.Height);
    m.colorFormat = 1;
    m.depthFormat = depthFormatCode(depth);
    m.refreshRate = static_cast<std::uint16_t>(mode.RefreshRate);
    m.adapter = static_cast<std::uint16_t>(adapter);
    m.fullscreen = 1;
    // Growing the vector can move its entries, so a pointer got from getMode holds only until the
    // next addition.
    modes_.push_back(m);
}

bool VideoModeEnumD3D9::init(IDirect3D9* d3d) {
    if (!d3d) return false;
    const UINT adapters = d3d->GetAdapterCount();
    for (UINT a = 0; a < adapters; ++a) {
        const UINT n = d3d->GetAdapterModeCount(a, D3DFMT_X8R8G8B8);
        std::vector<D3DDISPLAYMODE> met;
        met.reserve(n);
        for (UINT i = 0; i < n; ++i) {
            D3DDISPLAYMODE mode{};
            if (d3d->EnumAdapterModes(a, D3DFMT_X8R8G8B8, i, &mode) != D3D_OK) {
                ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::VideoModeEnumD3D9::init",
                       u"can't acquire info about mode " << zv::Dec{i} << u" on adapter " << zv::Dec{a});
                continue;
            }
            bool seen = false;
            for (const D3DDISPLAYMODE& m : met) seen = seen || sameDisplayMode(m, mode);
            if (seen) continue;
            for (D3DFORMAT depth : {D3DFMT_D24S8, D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D16}) addMode(d3d, a, mode, depth);
            met.push_back(mode);
        }

        D3DDISPLAYMODE desktop{};
        D3DFORMAT windowDepth = D3DFMT_UNKNOWN;
        if (d3d->GetAdapterDisplayMode(a, &desktop) == D3D_OK) {
            // The first match wins, and D24X8 comes before D32 here, unlike in the full-screen
            // list: an adapter with both but no D24S8 gets code 2, not 5.
            for (D3DFORMAT depth : {D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D32, D3DFMT_D16})
                if (depthUsable(d3d, a, desktop.Format, depth)) {
                    windowDepth = depth;
                    break;
                }
        }
        // Also reached when the desktop mode can't be read; the adapters after this one are then
        // not examined.
        if (windowDepth == D3DFMT_UNKNOWN) {
            ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::VideoModeEnumD3D9::init", u"no valid depth/stencil for window mode");
            return false;
        }
        VideoMode w;
        w.width = w.width2 = 1024;
        w.height = w.height2 = 768;
        w.colorFormat = 1;
        w.depthFormat = depthFormatCode(windowDepth);
        w.refreshRate = static_cast<std::uint16_t>(desktop.RefreshRate);
        w.adapter = static_cast<std::uint16_t>(a);
        modes_.push_back(w);
    }
    return true;
}

}  // namespace hw3d
