// The shared shader-constant cache of both render layers, on the device the
// manager is bound to. The cache holds one reference to that device, taken
// when the device is handed to it and given back when another device comes
// or the manager releases its render objects.
//
// So far the cache is its device binding only; the float4 constant blocks
// with their dirty ranges come with the draw-call work.
#pragma once

#include "platform/d3d9/d3d9.h"

namespace hw3d2 {

class ShadersManagerD3D9 {
public:
    ShadersManagerD3D9() = default;
    ~ShadersManagerD3D9();
    ShadersManagerD3D9(const ShadersManagerD3D9&) = delete;
    ShadersManagerD3D9& operator=(const ShadersManagerD3D9&) = delete;

    // Takes a reference to the new device (none for null) and gives back the
    // one of the device held before.
    void setDevice(platform::IDirect3DDevice9* device);
    // Gives back the device reference.
    void releaseDevice();
    platform::IDirect3DDevice9* device() const { return device_; }

private:
    platform::IDirect3DDevice9* device_ = nullptr;
};

}  // namespace hw3d2
