// The hw3d tests' device: a windowed 64 x 64 null Direct3D device.
#pragma once

#include "engine/hw3d/manager.h"
#include "engine/zv/log.h"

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

// A manager bound to a fresh null device, as the 3D layer binds it; torn
// down with its device after each test.
class BoundManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        zv::setLogLevel(zv::LOG_DEBUG, nullptr);
        createNullDevice(d3d, device);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(hw3d::Manager::init_d3d9(d3d, device));
    }
    void TearDown() override {
        hw3d::Manager::term();
        if (device) device->Release();
        if (d3d) d3d->Release();
    }
    platform::IDirect3D9* d3d = nullptr;
    platform::IDirect3DDevice9* device = nullptr;
};

// The stand-alone path on the null device: init, then initRender of a
// windowed width x height with 32-bit colour (and the given depth format,
// off-screen rendering and multisampling, which the device then offers).
inline hw3d::ManagerImpWinDx9* startStandalone(std::uint16_t width, std::uint16_t height,
                                               std::uint32_t depthFormat = 0, std::uint8_t offscreen = 0,
                                               std::uint16_t multiSample = 0) {
    zv::setLogLevel(zv::LOG_DEBUG, nullptr);
    platform::d3d9null::reset();
    if (multiSample) platform::d3d9null::set_multisample4(true);
    if (!hw3d::Manager::init(width, height)) return nullptr;
    hw3d::ManagerImpWinDx9* m = hw3d::ManagerImpWinDx9::instance();
    hw3d::initHw3dParam param;
    param.width = param.width2 = width;
    param.height = param.height2 = height;
    param.colorFormat = 1;
    param.depthFormat = depthFormat;
    param.offscreen = offscreen;
    param.multiSampleType = multiSample;
    return m->init() && m->initRender(param) ? m : nullptr;
}

// A stand-alone 64 x 64 manager on the null device inside a frame.
class StandaloneFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        m = startStandalone(64, 64);
        ASSERT_NE(m, nullptr);
        m->beginRender();
    }
    void TearDown() override {
        if (m && m->inFrame) m->endRender();
        hw3d::Manager::term();
    }
    hw3d::ManagerImpWinDx9* m = nullptr;
};

}  // namespace hw3d_test
