// Immediate drawing on the OpenGL renderer (Mesa's llvmpipe without a window
// system): the device started windowed on its back buffer, the draw buffers
// made, and a projection that takes vertices in pixels (x right, y down, z
// as given). Skips, or fails where OpenGL is required, without OpenGL.
#pragma once

#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_resources.h"
#include "tests/engine/qvt/render/render_test_support.h"

#include "platform/d3d9_base/d3dx_math.h"
#include "platform/d3d9_gl/gl_device.h"
#include "tests/platform/d3d9_gl/gl_required.h"

#include <cstring>

namespace draw_gl_fixture {

class DrawGlFixture : public render_test::RenderTest {
protected:
    void SetUp() override {
        namespace d3d9gl = platform::d3d9gl;
        ULM_INSTALL_GL_OR_SKIP();
        RenderTest::SetUp();
        before_device_start();
        ASSERT_TRUE(start(request_width_, request_height_, true));
        ASSERT_EQ(g_pD3DDevice->GetRenderTarget(0, &back_), platform::D3D_OK);
        platform::D3DSURFACE_DESC desc{};
        back_->GetDesc(&desc);
        width_ = desc.Width;
        height_ = desc.Height;
        DrawCreateBuffers();
        platform::D3DXMatrixIdentity(&pixels_);
        pixels_._11 = 2.0f / static_cast<float>(desc.Width);
        pixels_._22 = -2.0f / static_cast<float>(desc.Height);
        pixels_._41 = -1.0f;
        pixels_._42 = 1.0f;
    }
    void TearDown() override {
        if (back_) {
            back_->Release();
            DrawReleaseBuffers();
        }
        if (!platform::d3d9gl::Installed()) return;
        RenderTest::TearDown();
        platform::d3d9gl::Uninstall();
    }
    // The back buffer's pixel as 0x00RRGGBB, from one read-back.
    std::uint32_t pixelOf(const std::vector<std::uint8_t>& bytes, platform::UINT x, platform::UINT y) const {
        std::uint32_t t;
        std::memcpy(&t, &bytes[(static_cast<std::size_t>(y) * width_ + x) * 4], 4);
        return t & 0x00FFFFFFu;
    }

    // Runs after the device stand-in's reset and before the device starts:
    // where a test scripts the adapter's display modes or capabilities.
    virtual void before_device_start() {}

    // The device's requested size (0 x 0: the mode table's); a test sets it
    // before SetUp.
    std::int32_t request_width_ = 0;
    std::int32_t request_height_ = 0;
    platform::IDirect3DSurface9* back_ = nullptr;
    platform::UINT width_ = 0;
    platform::UINT height_ = 0;
    platform::D3DXMATRIX pixels_;
};

}  // namespace draw_gl_fixture
