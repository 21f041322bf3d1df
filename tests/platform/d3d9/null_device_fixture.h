// A null Direct3D device with an 8 x 8 windowed back buffer for the D3DX
// tests, and system-memory surfaces made on it; everything is released (the
// device to 0 references) when it goes.
#pragma once

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/null_device.h"

#include <gtest/gtest.h>

namespace d3d9_test {

struct Device {
    platform::IDirect3D9* d3d = nullptr;
    platform::IDirect3DDevice9* device = nullptr;
    Device() {
        using namespace platform;
        d3d9null::reset();
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = pp.BackBufferHeight = 8;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.Windowed = TRUE;
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0, &pp, &device);
    }
    ~Device() {
        EXPECT_EQ(device->Release(), 0u);
        d3d->Release();
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    platform::IDirect3DSurface9* surface(platform::UINT w, platform::UINT h, platform::D3DFORMAT f) {
        platform::IDirect3DSurface9* s = nullptr;
        EXPECT_EQ(device->CreateOffscreenPlainSurface(w, h, f, platform::D3DPOOL_SYSTEMMEM, &s, nullptr),
                  platform::D3D_OK);
        return s;
    }
};

}  // namespace d3d9_test
