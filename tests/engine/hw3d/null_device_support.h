// The hw3d tests' device: a windowed 64 x 64 null Direct3D device.
#pragma once

#include "platform/d3d9/null_device.h"

#include <gtest/gtest.h>

namespace hw3d_test {

// A fresh null Direct3D object and device (the configuration reset first).
inline void createNullDevice(platform::IDirect3D9*& d3d, platform::IDirect3DDevice9*& device) {
    using namespace platform;
    d3d9null::reset();
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 64;
    pp.BackBufferHeight = 64;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.Windowed = TRUE;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0, &pp, &device), D3D_OK);
}

}  // namespace hw3d_test
