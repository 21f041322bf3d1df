// The shared float4 shader-constant cache of both render layers.
//
// Five blocks of 256 registers, each with the range of registers written
// since the last commit: block 0 holds vertex-shader constants, block 4
// pixel-shader constants; blocks 1 to 3 are cached but never sent. A commit
// uploads each dirty range in one call, so constants set piecemeal between
// two draws cost one device call per shader kind. Writing a value equal to
// the cached one still marks the register dirty (the cache is never
// invalidated, not even by a device reset, so this is what brings values
// back to a reset device).
//
// The Direct3D cache holds one reference to its device, taken when the
// device is handed to it and given back when another device comes or the
// manager releases its render objects. The one cache alive is published
// through ShadersManager::instance().
#pragma once

#include "platform/d3d9/d3d9.h"

#include <cstdint>

namespace hw3d2 {

struct float4 {
    float x, y, z, w;
};

class ShadersManager {
public:
    static constexpr std::uint32_t kBlocks = 5;
    static constexpr std::uint32_t kRegisters = 256;
    static constexpr std::uint32_t kVertexBlock = 0;
    static constexpr std::uint32_t kPixelBlock = 4;

    virtual ~ShadersManager() = default;
    // Caches `count` registers of a block from `first` on and widens its
    // dirty range; a block past 4 or a range reaching register 255 is logged
    // ("invalid parameter") and changes nothing.
    virtual void setRegisters(std::uint32_t block, std::uint32_t first, const float4* values, std::int32_t count) = 0;
    // Sends the dirty ranges of blocks 0 and 4 and empties them.
    virtual void commit() = 0;

    // The cache alive, or null.
    static ShadersManager* instance();
};

class ShadersManagerD3D9 : public ShadersManager {
public:
    ShadersManagerD3D9();
    ~ShadersManagerD3D9() override;
    ShadersManagerD3D9(const ShadersManagerD3D9&) = delete;
    ShadersManagerD3D9& operator=(const ShadersManagerD3D9&) = delete;

    void setRegisters(std::uint32_t block, std::uint32_t first, const float4* values, std::int32_t count) override;
    void commit() override;

    // Takes a reference to the new device (none for null) and gives back the
    // one of the device held before.
    void setDevice(platform::IDirect3DDevice9* device);
    // Gives back the device reference.
    void releaseDevice();
    platform::IDirect3DDevice9* device() const { return device_; }

    // A block's cached register and dirty range (lowest > highest: empty).
    const float4& cached(std::uint32_t block, std::uint32_t reg) const { return blocks_[block].values[reg]; }
    std::uint32_t dirtyLow(std::uint32_t block) const { return blocks_[block].low; }
    std::uint32_t dirtyHigh(std::uint32_t block) const { return blocks_[block].high; }

private:
    struct Block {
        std::uint32_t low = 255;
        std::uint32_t high = 0;
        float4 values[kRegisters] = {};
    };
    Block blocks_[kBlocks];
    platform::IDirect3DDevice9* device_ = nullptr;
};

}  // namespace hw3d2
