/*
 * Collects shader constants in memory and hands them to Direct3D in ranges. setRegisters() copies
 * values into a block and stretches that block's dirty range; commit() uploads the ranges of the
 * vertex and pixel blocks and empties them. The constructor publishes the object through a global
 * pointer, and the destructor clears it only if it still points to this object.
 */
#include "engine/hw3d/shaders_manager.h"

#include "engine/zv/log.h"

#include <cstring>

namespace hw3d2 {

namespace {
ShadersManager* g_shadersManager = nullptr;
}  // namespace

ShadersManager* ShadersManager::instance() { return g_shadersManager; }

ShadersManagerD3D9::ShadersManagerD3D9() { g_shadersManager = this; }

ShadersManagerD3D9::~ShadersManagerD3D9() {
    releaseDevice();
    if (g_shadersManager == this) g_shadersManager = nullptr;
}

void ShadersManagerD3D9::setDevice(platform::IDirect3DDevice9* device) {
    if (device == device_) return;
    // The new device is referenced before releaseDevice() drops the old one.
    if (device) device->AddRef();
    releaseDevice();
    device_ = device;
}

void ShadersManagerD3D9::releaseDevice() {
    if (device_) device_->Release();
    device_ = nullptr;
}

void ShadersManagerD3D9::setRegisters(std::uint32_t block, std::uint32_t first, const float4* values,
                                      std::int32_t count) {
    // Register 255 can never be written: the range check keeps first + count
    // below the register count.
    if (block >= kBlocks || count < 0 || !values || std::uint64_t{first} + static_cast<std::uint32_t>(count) >= kRegisters) {
        ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d2::ShadersManagerD3D9::setRegisters", u"invalid parameter");
        return;
    }
    // Dirty registers form one span, not a set: writing 3 and then 10 gives low 3 and high 10, so
    // commit() sends eight registers, the untouched ones between them from the cache. A count of 0
    // leaves the span alone.
    Block& b = blocks_[block];
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint32_t r = first + static_cast<std::uint32_t>(i);
        float* cached = &b.values[r].x;
        const float* incoming = &values[i].x;
        for (int c = 0; c < 4; ++c)
            if (!(cached[c] == incoming[c])) cached[c] = incoming[c];  // a NaN always differs
        if (r < b.low) b.low = r;
        if (r > b.high) b.high = r;
    }
}

void ShadersManagerD3D9::commit() {
    Block& v = blocks_[kVertexBlock];
    if (v.low <= v.high) {
        if (device_) device_->SetVertexShaderConstantF(v.low, &v.values[v.low].x, v.high - v.low + 1);
        v.low = 255;
        v.high = 0;
    }
    Block& p = blocks_[kPixelBlock];
    if (p.low <= p.high) {
        if (device_) device_->SetPixelShaderConstantF(p.low, &p.values[p.low].x, p.high - p.low + 1);
        p.low = 255;
        p.high = 0;
    }
}

}  // namespace hw3d2
