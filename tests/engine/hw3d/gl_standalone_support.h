// The hw3d picture tests' start: the OpenGL device (Mesa's llvmpipe) and a
// stand-alone manager of a square size, windowed with 32-bit colour; torn
// down with the device after each test.
#pragma once

#include "engine/hw3d/manager.h"
#include "platform/d3d9_gl/gl_device.h"
#include "tests/platform/d3d9_gl/gl_required.h"

#include <gtest/gtest.h>

namespace hw3d_test {

class GlStandaloneTest : public ::testing::Test {
protected:
    // Installs the GL device (or skips) and starts the manager (rendering
    // off screen into its HDR scene target when asked; with a depth buffer of
    // the layer's depth code when given); callers return when the test was
    // skipped or failed.
    void startGl(std::uint16_t size, bool offscreen = false, std::uint32_t depthFormat = 0) {
        namespace d3d9gl = platform::d3d9gl;
        ULM_INSTALL_GL_OR_SKIP();
        zv::setLogLevel(zv::LOG_WARNING, nullptr);
        ASSERT_TRUE(hw3d::Manager::init(size, size));
        m = hw3d::ManagerImpWinDx9::instance();
        hw3d::initHw3dParam param;
        param.width = param.height = size;
        param.colorFormat = 1;
        param.offscreen = offscreen ? 1 : 0;
        param.depthFormat = depthFormat;
        ASSERT_TRUE(m->init());
        ASSERT_TRUE(m->initRender(param));
    }
    bool started() const { return !IsSkipped() && !HasFatalFailure(); }
    // The test's own objects, released before the manager goes.
    virtual void releaseObjects() {}
    void TearDown() override {
        if (!platform::d3d9gl::Installed()) return;
        if (m && m->inFrame) m->endRender();
        releaseObjects();
        hw3d::Manager::term();
        platform::d3d9gl::Uninstall();
    }

    hw3d::ManagerImpWinDx9* m = nullptr;
};

}  // namespace hw3d_test
