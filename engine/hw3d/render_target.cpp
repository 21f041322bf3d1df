/*
 * Creates, binds, clears, reads back and saves Direct3D 9 render targets. initSurface and
 * initTexture build the colour part and let initZBuffer add the depth part, while
 * initFromBackBuffer takes what the device has bound. select binds the surfaces and records the
 * target in the manager; clear and setViewport then act on whatever the device has bound, so
 * select comes first. Reading back leaves a locked copy in staging_ until unlockPixels. Device
 * loss drops the surfaces but keeps the parameters, from which onDeviceReset builds them again,
 * except for a back buffer target.
 */
#include "engine/hw3d/render_target.h"

#include "engine/hw3d/manager.h"
#include "engine/hw3d/screen_shot.h"
#include "engine/zv/log.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace hw3d {

using namespace platform;

namespace {

ManagerImpWinDx9* manager() { return ManagerImpWinDx9::instance(); }
IDirect3DDevice9* device() { return ManagerImpWinDx9::boundDevice(); }

void releaseSurface(IDirect3DSurface9*& s) {
    if (s) s->Release();
    s = nullptr;
}

// The Direct3D format of a target format code; UNKNOWN for rejected codes.
D3DFORMAT targetFormat(std::uint32_t code) {
    switch (code) {
        case FORMAT_RT_NONE: {
            ManagerImpWinDx9* m = manager();
            return m && m->supportsNullTargetD16() ? D3DFMT_NULL : D3DFMT_A8R8G8B8;
        }
        case FORMAT_RT_A8R8G8B8: return D3DFMT_A8R8G8B8;
        case FORMAT_RT_A16B16G16R16F: return D3DFMT_A16B16G16R16F;
        case FORMAT_RT_A32B32G32R32F: return D3DFMT_A32B32G32R32F;
        case FORMAT_RT_R32F: return D3DFMT_R32F;
        case FORMAT_RT_G16R16F: return D3DFMT_G16R16F;
        default: return D3DFMT_UNKNOWN;
    }
}

void badFormat(const char16_t* function, std::uint32_t code) {
    ZV_LOG(zv::LOG_FATAL, u"HW3D", function, u"Bad render terget format: " << zv::Dec{code});
}

}  // namespace

// select hands this pointer to the manager through setCurrentTarget, so the manager is told before
// the memory goes. The manager itself may already be gone, hence the null check.
RenderTargetDx::~RenderTargetDx() {
    unlockPixels();
    releaseSurfaces();
    if (ManagerImpWinDx9* m = manager()) m->forgetTarget(this);
}

// Leaves size, format and depth kind alone, because onDeviceReset reads them. Pointers earlier
// returned by getColorTexture and getDepthTexture are dead after this call. staging_ is not
// covered; unlockPixels frees it.
void RenderTargetDx::releaseSurfaces() {
    releaseSurface(colour_);
    releaseSurface(depth_);
    colourTexture_.reset();
    depthTexture_.reset();
}

void RenderTargetDx::reset(std::uint32_t width, std::uint32_t height) {
    releaseSurfaces();
    width_ = width;
    height_ = height;
    viewport_ = {0, 0, width, height};
}

bool RenderTargetDx::initSurface(std::uint32_t width, std::uint32_t height, std::uint32_t format,
                                 std::uint32_t depthKind, std::uint32_t multiSample) {
    reset(width, height);
    // targetFormat would give FORMAT_RT_NONE a usable format, so it is mapped to UNKNOWN here to
    // share the rejection below.
    const D3DFORMAT f = format == FORMAT_RT_NONE ? D3DFMT_UNKNOWN : targetFormat(format);
    if (f == D3DFMT_UNKNOWN) {
        badFormat(u"hw3d::RenderTargetDx::initSurface", format);
        return false;
    }
    format_ = format;
    depthKind_ = depthKind;
    surface_ = true;
    cube_ = false;
    IDirect3DDevice9* d = device();
    if (!d || d->CreateRenderTarget(width, height, f, static_cast<D3DMULTISAMPLE_TYPE>(multiSample), 0, FALSE,
                                    &colour_, nullptr) != D3D_OK) {
        colour_ = nullptr;
        ZV_LOG(zv::LOG_FATAL, u"HW3D", u"hw3d::RenderTargetDx::initSurface", u"Cannot create render target surface.\n");
        return false;
    }
    if (!initZBuffer(width, height, depthKind, multiSample)) {
        releaseSurface(colour_);
        return false;
    }
    return true;
}

bool RenderTargetDx::initTexture(std::uint32_t width, std::uint32_t height, std::uint32_t format,
                                 std::uint32_t depthKind, bool cube) {
    // A cube has square faces, so the height argument is ignored and height_ takes the width; the
    // depth buffer below is sized from height_ for that reason.
    reset(width, cube ? width : height);
    const D3DFORMAT f = targetFormat(format);
    if (f == D3DFMT_UNKNOWN) {
        badFormat(u"hw3d::RenderTargetDx::initTexture", format);
        return false;
    }
    format_ = format;
    depthKind_ = depthKind;
    cube_ = cube;
    surface_ = false;
    IDirect3DDevice9* d = device();
    IDirect3DBaseTexture9* texture = nullptr;
    HRESULT hr = D3DERR_INVALIDCALL;
    if (d && cube) {
        IDirect3DCubeTexture9* t = nullptr;
        hr = d->CreateCubeTexture(width, 1, D3DUSAGE_RENDERTARGET, f, D3DPOOL_DEFAULT, &t, nullptr);
        texture = t;
    } else if (d) {
        IDirect3DTexture9* t = nullptr;
        hr = d->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, f, D3DPOOL_DEFAULT, &t, nullptr);
        texture = t;
    }
    if (hr != D3D_OK || texture == nullptr) {
        ZV_LOG(zv::LOG_FATAL, u"HW3D", u"hw3d::RenderTargetDx::initTexture", u"Cannot create render target texture.\n");
        return false;
    }
    // No TextureDx holds the texture yet, so a failure here has to release it by hand. The
    // multisample type is 0 because Direct3D 9 textures cannot be multisampled.
    if (!initZBuffer(width, height_, depthKind, 0)) {
        texture->Release();
        return false;
    }
    colourTexture_ = std::make_unique<TextureDx>();
    colourTexture_->attach(texture);
    colourTexture_->width = width_;
    colourTexture_->height = height_;
    colourTexture_->depth = cube ? width_ : 0;
    takeColourSurface();
    return true;
}

// Fills depth_, and depthTexture_ too for DEPTH_TEXTURE, without releasing what they held, so
// callers run reset first. Kinds without a case, such as 1, fail.
bool RenderTargetDx::initZBuffer(std::uint32_t width, std::uint32_t height, std::uint32_t kind,
                                 std::uint32_t multiSample) {
    multiSample_ = multiSample;
    IDirect3DDevice9* d = device();
    switch (kind) {
        case DEPTH_NONE: return true;
        case DEPTH_D24X8:
        case DEPTH_D24S8:
            return d && d->CreateDepthStencilSurface(width, height, kind == DEPTH_D24X8 ? D3DFMT_D24X8 : D3DFMT_D24S8,
                                                     static_cast<D3DMULTISAMPLE_TYPE>(multiSample), 0, TRUE, &depth_,
                                                     nullptr) == D3D_OK;
        case DEPTH_TEXTURE: {
            ManagerImpWinDx9* m = manager();
            const D3DFORMAT f = m && m->supportsDF16() ? D3DFMT_DF16 : D3DFMT_D16;
            IDirect3DTexture9* t = nullptr;
            if (!d || d->CreateTexture(width, height, 1, D3DUSAGE_DEPTHSTENCIL, f, D3DPOOL_DEFAULT, &t, nullptr) != D3D_OK ||
                t == nullptr) {
                ZV_LOG(zv::LOG_FATAL, u"HW3D", u"hw3d::RenderTargetDx::_initZBuffer",
                       u"Cannot create render target z buffer.\n");
                return false;
            }
            depthTexture_ = std::make_unique<TextureDx>();
            depthTexture_->attach(t);
            depthTexture_->width = width;
            depthTexture_->height = height;
            if (t->GetSurfaceLevel(0, &depth_) != D3D_OK) depth_ = nullptr;
            return true;
        }
        default: return false;
    }
}

// Points colour_ at level 0 of the colour texture, for a cube that of face cubeFace_. The old
// surface is released first because the getter overwrites the pointer.
void RenderTargetDx::takeColourSurface() {
    releaseSurface(colour_);
    if (!colourTexture_ || !colourTexture_->d3dTexture()) return;
    IDirect3DBaseTexture9* t = colourTexture_->d3dTexture();
    HRESULT hr = D3DERR_INVALIDCALL;
    if (t->GetType() == D3DRTYPE_CUBETEXTURE)
        hr = static_cast<IDirect3DCubeTexture9*>(t)->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(cubeFace_), 0,
                                                                       &colour_);
    else
        hr = static_cast<IDirect3DTexture9*>(t)->GetSurfaceLevel(0, &colour_);
    if (hr != D3D_OK) colour_ = nullptr;
}

// The face is remembered, so a cube rebuilt after a device reset comes back on the same face. If
// this target is already current, select needs force to bind the new face, since it compares
// targets and not surfaces.
void RenderTargetDx::setCubeFace(std::uint32_t face) {
    cubeFace_ = face;
    takeColourSurface();
}

void RenderTargetDx::initFromBackBuffer() {
    releaseSurfaces();
    // These surfaces come from the device, so onDeviceReset must not create replacements; this
    // method has to be called again after a reset.
    recreate_ = false;
    IDirect3DDevice9* d = device();
    if (!d) return;
    if (d->GetRenderTarget(0, &colour_) != D3D_OK) colour_ = nullptr;
    if (d->GetDepthStencilSurface(&depth_) != D3D_OK) depth_ = nullptr;
    if (colour_) {
        D3DSURFACE_DESC desc{};
        colour_->GetDesc(&desc);
        width_ = desc.Width;
        height_ = desc.Height;
        viewport_ = {0, 0, width_, height_};
        if (desc.Format == D3DFMT_A8R8G8B8) format_ = FORMAT_RT_A8R8G8B8;
    }
}

void RenderTargetDx::select(int index, bool force) { select(Viewport{0, 0, getWidth(), getHeight()}, index, force); }

void RenderTargetDx::select(const Viewport& viewport, int index, bool force) {
    ManagerImpWinDx9* m = manager();
    IDirect3DDevice9* d = device();
    if (colour_ == nullptr || m == nullptr || d == nullptr) {
        ++selects_;
        return;
    }
    if (!m->inFrame) ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::RenderTargetDx::select", u"Bad call onRender sequence");
    if (index < 0 || index > 3) {
        ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::RenderTargetDx::select", u"Bad render target index");
        return;
    }
    if (m->currentTarget(index) != this || force) {
        // Direct3D 9 has one depth-stencil surface for all render targets, so the target at index
        // 0 decides it; without a depth buffer, depth testing is switched off.
        if (index == 0) {
            d->SetRenderState(D3DRS_ZENABLE, depth_ != nullptr ? TRUE : FALSE);
            d->SetDepthStencilSurface(depth_);
        }
        d->SetRenderTarget(static_cast<DWORD>(index), colour_);
    }
    // Must follow SetRenderTarget, which resets the device viewport to the full target. It also
    // runs when the target was already current, as the rectangle may differ.
    setViewport(viewport);
    m->setCurrentTarget(index, this);
}

// Keeps the rectangle in viewport_, where clear reads it. minZ_ and maxZ_ reach the device here,
// so a setDepthRange call takes effect with the next setViewport or select.
void RenderTargetDx::setViewport(const Viewport& viewport) {
    viewport_ = viewport;
    if (IDirect3DDevice9* d = device()) {
        const D3DVIEWPORT9 v{viewport.x, viewport.y, viewport.width, viewport.height, minZ_, maxZ_};
        d->SetViewport(&v);
    }
}

void RenderTargetDx::clear(std::uint32_t flags) {
    ManagerImpWinDx9* m = manager();
    IDirect3DDevice9* d = device();
    if ((colour_ == nullptr && depth_ == nullptr) || m == nullptr || d == nullptr) return;
    if (!m->inFrame) ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::RenderTargetDx::clear", u"Bad call onRender sequence");
    // Set before the flags are looked at, so clear(0) marks the target cleared without touching
    // the device.
    cleared_ = true;
    if (flags == 0) return;
    DWORD d3dFlags = 0;
    if (flags & CLEAR_COLOUR) d3dFlags |= D3DCLEAR_TARGET;
    // Direct3D fails the whole Clear call when depth or stencil is asked for with no depth surface
    // bound, so those flags are dropped and the colour is still cleared.
    if (depth_ != nullptr) {
        if (flags & CLEAR_DEPTH) d3dFlags |= D3DCLEAR_ZBUFFER;
        if (flags & CLEAR_STENCIL) d3dFlags |= D3DCLEAR_STENCIL;
    }
    if (d3dFlags == 0) return;
    const D3DRECT rect{static_cast<LONG>(viewport_.x), static_cast<LONG>(viewport_.y),
                       static_cast<LONG>(viewport_.x + viewport_.width),
                       static_cast<LONG>(viewport_.y + viewport_.height)};
    const std::uint32_t c = clearColour_;
    // Swaps red and blue, since clearColour_ has red in the low byte and D3DCOLOR has blue there:
    // opaque red 0xFF0000FF becomes 0xFFFF0000.
    const D3DCOLOR colour = (c & 0xFF000000u) | ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
    d->Clear(1, &rect, d3dFlags, colour, clearDepth_, clearStencil_);
}

// staging is overwritten without a release, so the caller must free an earlier one first. On
// success the caller unlocks and releases staging; on failure it is null and pitch is 0.
void* RenderTargetDx::lockTarget(IDirect3DSurface9* source, IDirect3DSurface9*& staging, std::uint32_t& pitch) {
    pitch = 0;
    staging = nullptr;
    IDirect3DDevice9* d = device();
    if (source == nullptr || d == nullptr) return nullptr;
    D3DSURFACE_DESC desc{};
    if (source->GetDesc(&desc) != D3D_OK) return nullptr;
    if (format_ == FORMAT_RT_NONE) {
        ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::RenderTargetDx::lockTarget", u"_initFormat == FORMAT_RT_NONE");
        return nullptr;
    }
    const std::uint32_t w = getWidth(), h = getHeight();
    IDirect3DTexture9* copy = nullptr;
    // GetRenderTargetData takes no multisampled source and needs equal size and format on both
    // sides. The StretchRect into this plain texture resolves the samples, and scales to w x h
    // where source differs in size.
    if (d->CreateTexture(w, h, 1, D3DUSAGE_RENDERTARGET, desc.Format, D3DPOOL_DEFAULT, &copy, nullptr) != D3D_OK)
        return nullptr;
    if (d->CreateOffscreenPlainSurface(w, h, desc.Format, D3DPOOL_SYSTEMMEM, &staging, nullptr) != D3D_OK) {
        staging = nullptr;
        copy->Release();
        return nullptr;
    }
    IDirect3DSurface9* level = nullptr;
    bool ok = copy->GetSurfaceLevel(0, &level) == D3D_OK;
    const RECT whole{0, 0, static_cast<LONG>(w), static_cast<LONG>(h)};
    ok = ok && d->StretchRect(source, nullptr, level, &whole, D3DTEXF_LINEAR) == D3D_OK;
    ok = ok && d->GetRenderTargetData(level, staging) == D3D_OK;
    if (level) level->Release();
    copy->Release();
    D3DLOCKED_RECT locked{};
    if (!ok || staging->LockRect(&locked, nullptr, D3DLOCK_READONLY) != D3D_OK) {
        releaseSurface(staging);
        return nullptr;
    }
    pitch = static_cast<std::uint32_t>(locked.Pitch);
    return locked.pBits;
}

void* RenderTargetDx::lockPixels(std::uint32_t& pitch) {
    // Frees an earlier lock, whose pointer dies here; otherwise lockTarget would overwrite
    // staging_ and leak it.
    unlockPixels();
    return lockTarget(colour_, staging_, pitch);
}

void RenderTargetDx::unlockPixels() {
    if (staging_ == nullptr) return;
    staging_->UnlockRect();
    releaseSurface(staging_);
}

bool RenderTargetDx::saveToFile(const char16_t* path) {
    std::uint32_t pitch = 0;
    const auto* pixels = static_cast<const std::uint8_t*>(lockPixels(pitch));
    if (pixels == nullptr) return false;  // nothing read back: no file
    const std::uint32_t w = getWidth(), h = getHeight();
    bool ok = false;
    if (format_ == FORMAT_RT_R32F) {
        // Depth as 16 bits over two bytes; values outside 0…1 are held to it.
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(w) * h * 4);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                float f = 0;
                std::memcpy(&f, pixels + static_cast<std::size_t>(y) * pitch + x * 4u, 4);
                const float scaled = std::nearbyint(f * 65535.0f);
                // Clamped before the cast, as converting an out-of-range float to an integer is
                // undefined; NaN fails the first comparison and gives 0.
                const auto v = static_cast<std::uint32_t>(scaled >= 0.0f ? (scaled <= 65535.0f ? scaled : 65535.0f) : 0.0f);
                std::uint8_t* px = &buffer[(static_cast<std::size_t>(y) * w + x) * 4];
                px[0] = 0;
                // High byte in green, low byte in red, as TGA stores blue first: 0.75 scales to
                // 49151.25, rounds to 49151 and is stored as 191 and 255.
                px[1] = static_cast<std::uint8_t>(v / 256);
                px[2] = static_cast<std::uint8_t>(v % 256);
                px[3] = 255;
            }
        ok = writeTga(buffer.data(), w, h, 4, nullptr, path, 4 * w);
    } else {
        ok = writeTga(pixels, w, h, 4, nullptr, path, pitch);
    }
    // Has to wait until the file is written, since pixels points into the locked staging_ surface.
    unlockPixels();
    return ok;
}

// Direct3D 9 refuses to reset a device while default-pool resources are alive, so they are
// released here.
void RenderTargetDx::onDeviceLost(bool) {
    unlockPixels();
    releaseSurfaces();
}

// A target with no size yet has nothing to rebuild. The viewport returns to the whole target,
// while clear values and depth range survive. The parameters go by value, so reset can overwrite
// the members they came from.
void RenderTargetDx::onDeviceReset() {
    if (!recreate_ || width_ == 0 || height_ == 0) return;
    if (surface_)
        initSurface(width_, height_, format_, depthKind_, multiSample_);
    else
        initTexture(width_, height_, format_, depthKind_, cube_);
}

}  // namespace hw3d
