// The manager's frame and device state: the render-state words with their
// redundant-state filtering, the sampler and stream caches, the default
// state of every frame start, the frame protocol, fog, view and projection,
// and the statistics.
#include "engine/display/render_mode.h"
#include "engine/hw3d/buffers.h"
#include "engine/hw3d/manager.h"
#include "engine/hw3d/post_effect.h"
#include "engine/hw3d/material.h"
#include "engine/hw3d/matrix.h"
#include "engine/hw3d/vertex_declaration.h"
#include "engine/hw3d/zvi_structure.h"
#include "engine/zv/log.h"

#include "platform/win/clock.h"
#include "platform/window/input_view.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace hw3d {

using namespace platform;

namespace {

DWORD floatBits(float f) {
    DWORD d = 0;
    std::memcpy(&d, &f, 4);
    return d;
}

std::uint32_t field(std::uint32_t word, int shift, std::uint32_t mask) { return (word >> shift) & mask; }

// Only logs: the callers carry on with the frame after an out-of-order call.
void badSequence(const char16_t* function) {
    ZV_LOG(zv::LOG_ERROR, u"HW3D", function, u"Bad call onRender sequence");
}

}  // namespace

// ---------------------------------------------------------------------------
// Render-state words

void ManagerImpWinDx9::setAlphaWord(std::uint32_t w) {
    // The whole word first: an unchanged one sends nothing.
    if (w == alphaWord_ || !device_) return;
    // alphaWord_ mirrors what the device holds, field by field, so a field is copied only once it
    // was sent. Storing the whole word would claim values for a disabled test or blend that never
    // reached the device, and a later enable would then skip them.
    std::uint32_t& c = alphaWord_;
    auto update = [&c](int shift, std::uint32_t mask, std::uint32_t w) {
        c = (c & ~(mask << shift)) | (w & (mask << shift));
    };
    if ((w ^ c) & (1u << 24)) {
        device_->SetRenderState(D3DRS_ALPHATESTENABLE, field(w, 24, 1));
        update(24, 1, w);
    }
    // Reference and function count only while the test is on: 0x01000580 means test on, function
    // 5, reference 0x80. With the test off they stay unsent and the cache keeps the old values, so
    // a later word that turns it on still sees the difference.
    if (w & (1u << 24)) {
        if (field(w, 0, 0xFF) != field(c, 0, 0xFF)) {
            device_->SetRenderState(D3DRS_ALPHAREF, field(w, 0, 0xFF));
            update(0, 0xFF, w);
        }
        if (field(w, 8, 0xF) != field(c, 8, 0xF)) {
            device_->SetRenderState(D3DRS_ALPHAFUNC, field(w, 8, 0xF));
            update(8, 0xF, w);
        }
    }
    if ((w ^ c) & (1u << 25)) {
        device_->SetRenderState(D3DRS_ALPHABLENDENABLE, field(w, 25, 1));
        update(25, 1, w);
    }
    // The same rule for blending: source in bits 12 to 15, destination in 16 to 19, operation in
    // 20 to 23.
    if (w & (1u << 25)) {
        const struct {
            int shift;
            D3DRENDERSTATETYPE state;
        } blend[] = {{12, D3DRS_SRCBLEND}, {16, D3DRS_DESTBLEND}, {20, D3DRS_BLENDOP}};
        for (const auto& b : blend)
            if (field(w, b.shift, 0xF) != field(c, b.shift, 0xF)) {
                device_->SetRenderState(b.state, field(w, b.shift, 0xF));
                update(b.shift, 0xF, w);
            }
    }
}

// Bit 0 is depth writing and bits 1 to 4 the comparison function: word 9 means writes on and
// function 4. No field depends on another being enabled, so the whole word can be stored at the
// end.
void ManagerImpWinDx9::setDepthWord(std::uint32_t w) {
    if (w == depthWord_ || !device_) return;
    if ((w ^ depthWord_) & 1u) device_->SetRenderState(D3DRS_ZWRITEENABLE, w & 1u);
    if (field(w, 1, 0xF) != field(depthWord_, 1, 0xF)) device_->SetRenderState(D3DRS_ZFUNC, field(w, 1, 0xF));
    depthWord_ = w;
}

// Sends each field without comparing. resetDeviceState uses it to bring the device and the cached
// word into agreement, which the filtering in setAlphaWord depends on.
void ManagerImpWinDx9::applyAlphaWord(std::uint32_t w) {
    alphaWord_ = w;
    if (!device_) return;
    device_->SetRenderState(D3DRS_ALPHAREF, field(w, 0, 0xFF));
    device_->SetRenderState(D3DRS_ALPHAFUNC, field(w, 8, 0xF));
    device_->SetRenderState(D3DRS_SRCBLEND, field(w, 12, 0xF));
    device_->SetRenderState(D3DRS_DESTBLEND, field(w, 16, 0xF));
    device_->SetRenderState(D3DRS_BLENDOP, field(w, 20, 0xF));
    device_->SetRenderState(D3DRS_ALPHATESTENABLE, field(w, 24, 1));
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, field(w, 25, 1));
}

void ManagerImpWinDx9::applyDepthWord(std::uint32_t w) {
    depthWord_ = w;
    if (!device_) return;
    // setDepthWord leaves the depth test's own switch alone, so it is turned on here.
    device_->SetRenderState(D3DRS_ZENABLE, TRUE);
    device_->SetRenderState(D3DRS_ZWRITEENABLE, w & 1u);
    device_->SetRenderState(D3DRS_ZFUNC, field(w, 1, 0xF));
}

// The first word holds reference, read mask and write mask in its low three bytes, then function
// and fail operation in 4 bits each. The second holds the depth-fail and pass operations and, in
// bit 8, the enable. Nothing is compared, so each call sends all eight states.
void ManagerImpWinDx9::applyStencilWords(std::uint32_t first, std::uint32_t second) {
    stencilWords_[0] = first;
    stencilWords_[1] = second;
    if (!device_) return;
    device_->SetRenderState(D3DRS_STENCILREF, field(first, 0, 0xFF));
    device_->SetRenderState(D3DRS_STENCILMASK, field(first, 8, 0xFF));
    device_->SetRenderState(D3DRS_STENCILWRITEMASK, field(first, 16, 0xFF));
    device_->SetRenderState(D3DRS_STENCILFUNC, field(first, 24, 0xF));
    device_->SetRenderState(D3DRS_STENCILFAIL, field(first, 28, 0xF));
    device_->SetRenderState(D3DRS_STENCILZFAIL, field(second, 0, 0xF));
    device_->SetRenderState(D3DRS_STENCILPASS, field(second, 4, 0xF));
    device_->SetRenderState(D3DRS_STENCILENABLE, field(second, 8, 1));
}

// ---------------------------------------------------------------------------
// Bindings

void ManagerImpWinDx9::setTexture(std::uint32_t stage, Texture* texture) {
    // Stages from 8 up are ignored; resetDeviceState prepares the same eight.
    if (!device_ || stage >= 8) return;
    Sampler& s = samplers_[stage];
    auto* dx = dynamic_cast<TextureDx*>(texture);
    IDirect3DBaseTexture9* d3d = dx ? dx->d3dTexture() : nullptr;
    if (d3d != s.texture) {
        device_->SetTexture(stage, d3d);
        s.texture = d3d;
    }
    // Unbinding leaves the cached sampler settings alone, since the device keeps them too.
    if (!texture) return;
    // getStatistics counts a texture as bound when this equals the current frame number.
    texture->lastBoundFrame = frameNumber;
    auto send = [&](std::uint32_t& cached, D3DSAMPLERSTATETYPE type, std::uint32_t value) {
        if (cached == value) return;
        device_->SetSamplerState(stage, type, value);
        cached = value;
    };
    send(s.addressU, D3DSAMP_ADDRESSU, texture->addressU);
    send(s.addressV, D3DSAMP_ADDRESSV, texture->addressV);
    send(s.addressW, D3DSAMP_ADDRESSW, texture->addressW);
    send(s.magFilter, D3DSAMP_MAGFILTER, texture->magFilter);
    send(s.minFilter, D3DSAMP_MINFILTER, texture->minFilter);
    // A single level leaves nothing to filter between, so mipmapping is off whatever the texture
    // asks for.
    send(s.mipFilter, D3DSAMP_MIPFILTER, texture->levels >= 2 ? texture->mipFilter : D3DTEXF_NONE);
}

void ManagerImpWinDx9::setStreamSource(std::uint32_t n, VertexBufferDx* buffer, std::uint32_t offset,
                                       std::uint32_t stride) {
    if (!device_ || n >= 16) return;
    Stream& s = streams_[n];
    if (buffer == nullptr) {
        device_->SetStreamSource(n, nullptr, 0, stride);
        s = Stream{};
        return;
    }
    if (s.buffer == buffer->buffer() && s.offset == offset) return;
    device_->SetStreamSource(n, buffer->buffer(), offset, stride);
    s.buffer = buffer->buffer();
    s.offset = offset;
}

bool ManagerImpWinDx9::bindVertexStream(VertexBufferDx* buffer, std::uint32_t offset,
                                        VertexDeclaration* declaration) {
    // The stride comes from the declaration. A null one gives 0 here, and setVertexDeclaration
    // then logs it and selects nothing.
    setStreamSource(0, buffer, offset, declaration ? declaration->stride() : 0);
    setVertexDeclaration(declaration);
    return true;
}

void ManagerImpWinDx9::setVertexDeclaration(VertexDeclaration* declaration) {
    if (declaration == nullptr) {
        ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::ManagerImpWinDx9::setVertexDeclaration",
               u"passing null vertex declaration to implementation");
        return;
    }
    if (auto* d3d9 = dynamic_cast<VertexDeclarationD3D9*>(declaration)) d3d9->select();
}

void ManagerImpWinDx9::setCullMode(D3DCULL mode) {
    if (mode == cullMode_) return;
    // Stored even without a device, so that resetDeviceState can send it once there is one.
    cullMode_ = mode;
    if (device_) device_->SetRenderState(D3DRS_CULLMODE, mode);
}

// Puts the device and the caches into one known state. The setters drop calls that match their
// cache, so a state changed here needs its cached value changed with it; otherwise a later call
// that is needed would be filtered out.
void ManagerImpWinDx9::resetDeviceState() {
    if (!device_) return;
    for (DWORD stage = 0; stage < 8; ++stage) {
        device_->SetTexture(stage, nullptr);
        device_->SetSamplerState(stage, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
        device_->SetSamplerState(stage, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
        device_->SetSamplerState(stage, D3DSAMP_ADDRESSW, D3DTADDRESS_WRAP);
        device_->SetSamplerState(stage, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        device_->SetSamplerState(stage, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        device_->SetSamplerState(stage, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
        samplers_[stage] = Sampler{nullptr,         D3DTADDRESS_WRAP, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP,
                                   D3DTEXF_LINEAR, D3DTEXF_LINEAR,   D3DTEXF_LINEAR};
    }
    // No ordinary bind has the offset 0xFFFFFFFF, so the first buffer bound to each stream after
    // this reaches the device.
    for (Stream& s : streams_) s = Stream{nullptr, 0xFFFFFFFFu};
    device_->SetRenderState(D3DRS_MULTISAMPLEANTIALIAS, present_.MultiSampleType != D3DMULTISAMPLE_NONE);
    applyAlphaWord(A0);
    applyDepthWord(D1);
    applyStencilWords(S0, S0b);
    device_->SetVertexShader(nullptr);
    device_->SetPixelShader(nullptr);
    currentVertexShader = nullptr;
    currentPixelShader = nullptr;
    // The cull mode is carried over, not defaulted. It is sent directly because setCullMode would
    // see no change and do nothing.
    device_->SetRenderState(D3DRS_CULLMODE, cullMode_);
    applyFog();
}

// ---------------------------------------------------------------------------
// The frame

void ManagerImpWinDx9::beginRender() {
    Material::restoreAll();
    if (inFrame) badSequence(u"hw3d::ManagerImpWinDx9::beginRender");
    // The last frame's numbers survive in previousCounters, where endRender copied them.
    for (std::uint32_t& c : counters) c = 0;
    ++frameNumber;
    drawCounter = &counters[0];
    frameMeter_.update(timeGetTime());
    resetDeviceState();
    // endRender logs an error unless the target has been marked cleared after this point.
    mainTarget_.resetCleared();
    if (device_) {
        const D3DVIEWPORT9 v{0, 0, mainTarget_.getWidth(), mainTarget_.getHeight(), 0.0f, 1.0f};
        device_->SetViewport(&v);
        device_->BeginScene();
    }
    offscreenFrame_ = param_.offscreen != 0;
    // The scene of this frame waits for the bloom's tone mapping.
    hdrPending = offscreenFrame_ && bloom_ != nullptr;
    MaterialLight3D::shadowOffsetSuppression = shadowOffsetSuppression_ != 0;
    MaterialLight3D::shadowStrength = shadowStrength_;
    inFrame = true;
    // Anisotropy is not in the sampler cache and setTexture does not send it, so it is set at each
    // frame start.
    if (device_)
        for (DWORD stage = 0; stage < 6; ++stage)
            device_->SetSamplerState(stage, D3DSAMP_MAXANISOTROPY, static_cast<DWORD>(anisotropy_));
}

void ManagerImpWinDx9::endRender() {
    // The bloom has to run before EndScene closes the scene. It is skipped when hdrPending was
    // dropped during the frame.
    if (offscreenFrame_ && hdrPending && bloom_) {
        static const float kBrightMin[4] = {0.9f, 0.9f, 0.9f, 1.0f}, kBrightMax[4] = {1, 1, 1, 1};
        static const float kToneMin[4] = {0, 0, 0, 1}, kToneMax[4] = {1, 1, 1, 1};
        bloom_->setBrightRange(kBrightMin, kBrightMax);
        bloom_->setToneRange(kToneMin, kToneMax);
        bloom_->render();
    }
    if (!inFrame) badSequence(u"hw3d::ManagerImpWinDx9::endRender");
    inFrame = false;
    if (!mainTarget_.isCleared())
        ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::ManagerImpWinDx9::endRender", u"Screen not cleared!");
    if (device_) device_->EndScene();
    // Kept for getStatistics, because beginRender zeroes the live counters.
    std::memcpy(previousCounters, counters, sizeof counters);
}

void ManagerImpWinDx9::present() {
    if (inFrame) badSequence(u"hw3d::ManagerImpWinDx9::present");
    // Once after initRender: the window's client area must match the back
    // buffer, or every frame is stretched.
    if (checkWindowSize_) {
        RECT client{0, 0, 0, 0};
        GetClientRect(Render_GetMainWindow(), &client);
        const std::uint32_t width = mainTarget_.getWidth(), height = mainTarget_.getHeight();
        // GetClientRect puts left and top at 0, so right and bottom are the width and height.
        if (client.right != static_cast<LONG>(width) || client.bottom != static_cast<LONG>(height))
            ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::ManagerImpWinDx9::present",
                   u"Bad main window size" << u"renderX=" << zv::Dec{width} << u"  hwndX="
                                           << zv::Dec{static_cast<std::uint64_t>(std::max<LONG>(client.right - client.left, 0))}
                                           << u" renderY=" << zv::Dec{height} << u"  hwndY="
                                           << zv::Dec{static_cast<std::uint64_t>(std::max<LONG>(client.bottom - client.top, 0))});
    }
    checkWindowSize_ = false;
    // Direct3D 9 fails a Present between BeginScene and EndScene, so endRender must come first.
    if (device_) device_->Present(nullptr, nullptr, present_.hDeviceWindow, nullptr);
}

void ManagerImpWinDx9::applyFog() {
    if (!device_) return;
    // Without table fog both fog modes are set to 0, while the enable flag and colour are still
    // sent.
    if (caps_.RasterCaps & D3DPRASTERCAPS_FOGTABLE) {
        // SetRenderState takes a DWORD, so the distances go in as raw float bits: 1.0f as
        // 0x3F800000.
        device_->SetRenderState(D3DRS_FOGSTART, floatBits(fogStart));
        device_->SetRenderState(D3DRS_FOGEND, floatBits(fogEnd));
        device_->SetRenderState(D3DRS_FOGTABLEMODE, 3);
    } else {
        device_->SetRenderState(D3DRS_FOGTABLEMODE, 0);
        device_->SetRenderState(D3DRS_FOGVERTEXMODE, 0);
    }
    device_->SetRenderState(D3DRS_FOGENABLE, fogEnable ? TRUE : FALSE);
    // Rounds, then clamps to a byte: 0.5 gives 127.5 and so 128, 1.2 gives 306 and so 255.
    auto channel = [](float v) {
        const float c = std::nearbyint(v * 255.0f);
        return static_cast<DWORD>(c <= 0.0f ? 0.0f : (c >= 255.0f ? 255.0f : c));
    };
    device_->SetRenderState(D3DRS_FOGCOLOR, (channel(fogColour[3]) << 24) | (channel(fogColour[0]) << 16) |
                                                (channel(fogColour[1]) << 8) | channel(fogColour[2]));
}

void ManagerImpWinDx9::setViewProjection(const float* view, const float* projection) {
    // The matrices are column-major and the product lands in the middle argument. The new z is 0.5
    // z + 0.5 w, which turns a depth range of -1..1 into the 0..1 that Direct3D expects: -1
    // becomes 0 and 1 stays 1.
    static const float kRemap[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f, 1};
    multiplyMatrix4x4(kRemap, projection_, projection);
    copyMatrix4x4(view_, view);
    float rigid[16];
    copyMatrix4x4(rigid, view);
    // Forces the last row to 0, 0, 0, 1, so that the inverse is taken of a plain affine transform;
    // view_ keeps the matrix as it was passed.
    rigid[3] = rigid[7] = rigid[11] = 0.0f;
    rigid[15] = 1.0f;
    // When the inversion fails, this view itself is stored, so no inverse of an earlier view
    // lingers.
    if (!invertMatrix4x4(rigid, viewInverse_)) copyMatrix4x4(viewInverse_, rigid);
    // Needs both members stored above; the projection already carries the depth remap.
    multiplyMatrix4x4(projection_, viewProjection_, view_);
    applyFog();
}

void ManagerImpWinDx9::setShadowMap(Texture* shadowMap, const float* matrix) {
    // The same depth remap as in setViewProjection; x and y stay as the caller gave them.
    static const float kRemap[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f, 1};
    shadowsOn_ = true;
    shadowMap_ = shadowMap;
    multiplyMatrix4x4(kRemap, shadowMatrix_, matrix);
}

void ManagerImpWinDx9::clearShadowMap() {
    shadowsOn_ = false;
    shadowMap_ = nullptr;
    // Indices 0, 5, 10 and 15 are the diagonal, so this writes the identity.
    for (int i = 0; i < 16; ++i) shadowMatrix_[i] = i % 5 == 0 ? 1.0f : 0.0f;
}

// Primitive counts come from the last frame that ended, bound-texture figures from the frame begun
// last. Between endRender and the next beginRender both describe the same frame; during a frame
// the primitive counts are one frame behind.
ManagerImpWinDx9::Statistics ManagerImpWinDx9::getStatistics() const {
    Statistics s;
    s.averageFrameMs = frameMeter_.average();
    s.longestFrameMs = static_cast<float>(frameMeter_.longest());
    s.meshPrimitives = previousCounters[1];
    s.standard3DPrimitives = previousCounters[2];
    s.primitives = previousCounters[0] + previousCounters[1] + previousCounters[2];
    Texture::forEach([&](Texture* t) {
        const auto* dx = dynamic_cast<TextureDx*>(t);
        const std::uint32_t bytes = dx ? image::textureMemorySize(dx->d3dTexture()) : 0;
        ++s.textures;
        s.textureBytes += bytes;
        if (t->lastBoundFrame == frameNumber) {
            ++s.boundTextures;
            s.boundTextureBytes += bytes;
        }
    });
    return s;
}

}  // namespace hw3d
