// The manager's stand-alone path: its own Direct3D object and device, the
// built-in objects made with the device, mode changes and the mending of a
// lost device. The game's 3D layer makes the device itself and binds the
// manager with init_d3d9, so none of this runs there.
#include "engine/display/render_mode.h"
#include "engine/hw3d/buffers.h"
#include "engine/hw3d/focus.h"
#include "engine/hw3d/vertex_buffers.h"
#include "engine/hw3d/vertex_declaration.h"
#include "engine/hw3d/index_buffer.h"
#include "engine/hw3d/manager.h"
#include "engine/hw3d/post_effect.h"
#include "engine/zv/log.h"

#include "platform/win/clock.h"

#include <cstring>

namespace hw3d {

using namespace platform;

namespace {

// Codes outside the four cases, 0 and 3 among them, give D3DFMT_UNKNOWN.
D3DFORMAT depthFormatOf(std::uint32_t code) {
    switch (code) {
        case 1: return D3DFMT_D16;
        case 2: return D3DFMT_D24X8;
        case 4: return D3DFMT_D24S8;
        case 5: return D3DFMT_D32;
        default: return D3DFMT_UNKNOWN;
    }
}

}  // namespace

// Works on a local Direct3D object and stores it only once the mode list and the capabilities have
// been read. A failure therefore releases the new object and leaves d3d_ and caps_ as they were.
bool ManagerImpWinDx9::init() {
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (d3d == nullptr) return false;
    if (!videoModes_.init(d3d)) {
        ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::ManagerImpWinDx9::init", u"can't enumerate video modes");
        d3d->Release();
        return false;
    }
    D3DCAPS9 caps{};
    const HRESULT hr = d3d->GetDeviceCaps(param_.adapter, D3DDEVTYPE_HAL, &caps);
    if (hr != D3D_OK) {
        ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::ManagerImpWinDx9::init",
               u"GetDeviceCaps failed (" << zv::Hex{static_cast<std::uint32_t>(hr)} << u")");
        d3d->Release();
        return false;
    }
    // A Direct3D object held from before is released only if the manager owns it; a borrowed one
    // is just replaced.
    if (ownsD3d_ && d3d_) d3d_->Release();
    d3d_ = d3d;
    ownsD3d_ = true;
    caps_ = caps;
    // Four floats per register: 256 vertex constants need 1024 floats.
    vsConstants_.assign(static_cast<std::size_t>(caps.MaxVertexShaderConst) * 4, 0.0f);
    registers96_.assign(96 * 4, 0.0f);
    return true;
}

// Needs init() or another source of d3d_ first. It creates the device, checks its shader versions
// and binds it, then builds the objects that depend on it: declarations before the streams that
// use them, the main target before the bloom that writes to it, and the font buffer last.
bool ManagerImpWinDx9::initRender(const initHw3dParam& param) {
    checkWindowSize_ = true;
    param_.offscreen = param.offscreen;
    if (param.colorFormat != 1) {
        ZV_LOG(zv::LOG_REPORT, u"HW3D", u"hw3d::ManagerImpWinDx9::initRender",
               u"Windows version support only bitsPerPixel==32.");
        return false;
    }
    if (d3d_ == nullptr) return false;
    const bool offscreen = param.offscreen != 0;
    present_ = D3DPRESENT_PARAMETERS{};
    present_.BackBufferWidth = param.width;
    present_.BackBufferHeight = param.height;
    present_.BackBufferFormat = D3DFMT_A8R8G8B8;
    present_.BackBufferCount = param.fullscreen ? 2 : 1;
    // When rendering offscreen the back buffer stays single-sampled, since the requested sample
    // count goes to the offscreen target created further down.
    present_.MultiSampleType = offscreen ? D3DMULTISAMPLE_NONE : static_cast<D3DMULTISAMPLE_TYPE>(param.multiSampleType);
    present_.SwapEffect = D3DSWAPEFFECT_DISCARD;
    present_.hDeviceWindow = Render_GetMainWindow();
    present_.Windowed = param.fullscreen ? FALSE : TRUE;
    // The offscreen target brings its own depth buffer, so the device makes an automatic one only
    // for direct rendering, and only if a depth format was asked for.
    present_.EnableAutoDepthStencil = param.depthFormat != 0 && !offscreen ? TRUE : FALSE;
    present_.AutoDepthStencilFormat = present_.EnableAutoDepthStencil ? depthFormatOf(param.depthFormat) : D3DFMT_UNKNOWN;
    present_.PresentationInterval = 0x80000000u;

    IDirect3DDevice9* device = nullptr;
    const DWORD behaviours[] = {D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, 0x84,
                                D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED};
    // Hardware vertex processing is tried first and software last; the first success ends the
    // loop. The pointer is nulled after a failed try so that the check below sees only a usable
    // device.
    for (DWORD behaviour : behaviours) {
        if (d3d_->CreateDevice(param.adapter, D3DDEVTYPE_HAL, present_.hDeviceWindow, behaviour, &present_,
                               &device) == D3D_OK && device != nullptr)
            break;
        device = nullptr;
    }
    if (device == nullptr) {
        ZV_LOG(zv::LOG_FATAL, u"HW3D", u"hw3d::ManagerImpWinDx9::initRender", u"Cannot create render device.");
        return false;
    }

    D3DCAPS9 caps{};
    // A failed read refuses the device too. The zeroed structure then gives ps20Slots_ the value
    // 0, and the version checks are skipped so that no misleading message is logged.
    const bool capsRead = device->GetDeviceCaps(&caps) == D3D_OK;
    bool ok = capsRead;
    if (capsRead && caps.VertexShaderVersion < D3DVS_VERSION(2, 0)) {
        ZV_LOG(zv::LOG_FATAL, u"HW3D", u"hw3d::ManagerImpWinDx9::initRender", u"Old vertex shader.");
        ok = false;
    }
    if (capsRead && caps.PixelShaderVersion < D3DPS_VERSION(2, 0)) {
        ZV_LOG(zv::LOG_FATAL, u"HW3D", u"hw3d::ManagerImpWinDx9::initRender", u"Old pixel shader.");
        ok = false;
    }
    ps20Slots_ = static_cast<std::uint32_t>(caps.PS20Caps.NumInstructionSlots);
    if (!ok) {
        ZV_LOG(zv::LOG_FATAL, u"HW3D", u"hw3d::ManagerImpWinDx9::initRender", u"checkDevice failed. Old videocard.");
        // The device is not bound yet, so dropping this creation reference is all the clean-up
        // required.
        device->Release();
        return false;
    }
    // The device's creation reference is the manager's; the constant cache
    // takes one of its own.
    bindDevice(d3d_, device);
    ownsDevice_ = true;
    depthTextureDF16_ = true;
    nullTargetD16_ = false;

    createStandardDeclarations();
    dynamicBuffer_.reset(createVertexBufferDx(kDynamicBufferSize, true));
    // The streams receive plain pointers to the declaration and the shared buffer, so both must
    // exist by now. All three draw from the same buffer but with different vertex layouts.
    dynamicStreams_[0].init(standard_[DeclPositionColourTexture], dynamicBuffer_.get());
    dynamicStreams_[1].init(standard_[DeclPositionColourTexture2], dynamicBuffer_.get());
    dynamicStreams_[2].init(standard_[DeclPositionColour], dynamicBuffer_.get());
    createRenderCommands();

    if (!library_.loadEmbedded()) return false;
    quadIndexBuffer();
    makeWhiteTexture();
    createDebugSphere();
    makeLightHwData();
    mainTarget_.initFromBackBuffer();
    if (offscreen) {
        // The HDR scene target (multisampled as a plain surface) and the
        // bloom that turns it into the main target's picture. A bloom whose
        // targets could not be made would draw from nothing: refused too.
        offscreen_ = std::make_unique<RenderTargetDx>();
        // A sample count of 0 gives a texture target, any other a multisampled surface. The final
        // false asks for a flat texture rather than a cube.
        const bool made = param.multiSampleType != 0
                              ? offscreen_->initSurface(param.width, param.height, FORMAT_RT_A16B16G16R16F,
                                                        DEPTH_D24S8, param.multiSampleType)
                              : offscreen_->initTexture(param.width, param.height, FORMAT_RT_A16B16G16R16F,
                                                        DEPTH_D24S8, false);
        if (!made) return false;
        bloom_ = std::make_unique<PosteffectBloomDx>();
        if (!bloom_->init(offscreen_.get(), &mainTarget_)) {
            ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::ManagerImpWinDx9::initRender",
                   u"the bloom post effect's targets could not be made");
            bloom_.reset();
            return false;
        }
    }

    if (device_->GetDeviceCaps(&caps_) != D3D_OK) return true;
    // At least 1, even if the device reports 0. The stored anisotropy is then set again now that
    // the device's limit is known.
    deviceMaxAnisotropy_ = std::max<std::int32_t>(static_cast<std::int32_t>(caps_.MaxAnisotropy), 1);
    setAnisotropy(anisotropy_);

    // The font vertex buffer: four vertices per character; a capacity whose
    // byte size does not fit in 32 bits fails like a refused buffer.
    param_.numFontChars = param.numFontChars;
    fontVertices_ = std::make_unique<StaticVertexBuffer>();
    fontVerticesUsed = 0;
    VertexDeclarationD3D9* glyphLayout = standard_[DeclPositionColourTexture];
    // Computed in 64 bits so that a huge character count cannot wrap round to a small size. With
    // the 24-byte vertex a character takes 96 bytes, so the largest count accepted is 22,369,621.
    const std::uint64_t fontBytes =
        static_cast<std::uint64_t>(param.numFontChars) * 4u * (glyphLayout ? glyphLayout->stride() : 0u);
    if (param.numFontChars == 0 || fontBytes > 0x7FFFFFFFu ||
        !fontVertices_->create(param.numFontChars * 4u, glyphLayout, true)) {
        ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::ManagerImpWinDx9::initRender",
               u"pfxCreateVertexBuffer(initHw3dParam.numFontChars*4) fail");
        releaseRender();
        return false;
    }
    return true;
}

// Blocks the calling thread: each failed try is followed by a one-second sleep, so a device that
// refuses all five costs about five seconds. Callers must first have released the back buffer
// surfaces and sent the device-lost broadcast, because Reset fails while such resources are still
// held.
bool ManagerImpWinDx9::resetLoop() {
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (device_->Reset(&present_) == D3D_OK) {
            // Drops the video-memory copies of managed resources; Direct3D uploads them again from
            // its system-memory copies when they are next used.
            device_->EvictManagedResources();
            // Reset replaces the back buffer, so the main target is fetched anew before the
            // subscribers hear of the reset and may want to use it.
            mainTarget_.initFromBackBuffer();
            broadcastDeviceReset();
            return true;
        }
        platform::Sleep(1000);
    }
    return false;
}

bool ManagerImpWinDx9::resetMode(const initHw3dParam& param) {
    if (!device_) return false;
    mainTarget_.releaseSurfaces();
    broadcastDeviceLost(false);
    // Only size, sample count and windowed state change; the remaining present parameters keep the
    // values initRender() gave them.
    present_.BackBufferWidth = param.width;
    present_.BackBufferHeight = param.height;
    present_.MultiSampleType = static_cast<D3DMULTISAMPLE_TYPE>(param.multiSampleType);
    present_.Windowed = param.fullscreen ? FALSE : TRUE;
    return resetLoop();
}

// Returns true when the device can be drawn with. While it is lost but cannot be reset yet, the
// result is false and nothing is released, so the caller can simply ask again later.
bool ManagerImpWinDx9::handleDeviceLoss() {
    if (!device_) return false;
    const HRESULT hr = device_->TestCooperativeLevel();
    if (hr == D3D_OK) return true;
    if (hr != D3DERR_DEVICENOTRESET) return false;
    mainTarget_.releaseSurfaces();
    broadcastDeviceLost(false);
    resetLoop();
    // The device is asked again instead of trusting the loop's result, as it can be lost once more
    // straight after a successful reset.
    return device_->TestCooperativeLevel() == D3D_OK;
}

std::unique_ptr<RenderTargetDx> ManagerImpWinDx9::createRenderTarget(std::uint32_t width, std::uint32_t height,
                                                                     std::uint32_t format, std::uint32_t depthKind) {
    auto target = std::make_unique<RenderTargetDx>();
    // On failure the half-made target is destroyed with its pointer and the caller gets null; on
    // success the caller owns it.
    if (!target->initTexture(width, height, format, depthKind, false)) return nullptr;
    return target;
}

std::unique_ptr<RenderTargetDx> ManagerImpWinDx9::createCubeRenderTarget(std::uint32_t size, std::uint32_t format,
                                                                         std::uint32_t depthKind) {
    auto target = std::make_unique<RenderTargetDx>();
    // The true selects a cube texture, whose faces are square, hence one size for both dimensions.
    if (!target->initTexture(size, size, format, depthKind, true)) return nullptr;
    return target;
}

}  // namespace hw3d
