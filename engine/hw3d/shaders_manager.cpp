#include "engine/hw3d/shaders_manager.h"

namespace hw3d2 {

ShadersManagerD3D9::~ShadersManagerD3D9() { releaseDevice(); }

void ShadersManagerD3D9::setDevice(platform::IDirect3DDevice9* device) {
    if (device == device_) return;
    if (device) device->AddRef();
    releaseDevice();
    device_ = device;
}

void ShadersManagerD3D9::releaseDevice() {
    if (device_) device_->Release();
    device_ = nullptr;
}

}  // namespace hw3d2
