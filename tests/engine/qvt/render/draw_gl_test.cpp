// Immediate drawing through the OpenGL renderer (Mesa's llvmpipe without a
// window system): the combiners' colours and batches of the three triangle
// forms reach the back buffer as the device's states say.
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_acquire.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "tests/engine/qvt/render/render_test_support.h"

#include "platform/d3d9/d3dx_math.h"
#include "platform/d3d9_gl/gl_device.h"
#include "tests/platform/d3d9_gl/gl_required.h"

#include <cstring>
#include <string>
#include <vector>

using namespace platform;
namespace null = platform::d3d9null;

namespace draw_gl_test {

class DrawGlTest : public render_test::RenderTest {
protected:
    void SetUp() override {
        ULM_INSTALL_GL_OR_SKIP();
        RenderTest::SetUp();
        ASSERT_TRUE(start(0, 0, true));
        ASSERT_EQ(g_pD3DDevice->GetRenderTarget(0, &back_), D3D_OK);
        D3DSURFACE_DESC desc{};
        back_->GetDesc(&desc);
        width_ = desc.Width;
        DrawCreateBuffers();
        // Vertices in pixels: x right, y down, z as given.
        D3DXMatrixIdentity(&pixels_);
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
        if (!d3d9gl::Installed()) return;
        RenderTest::TearDown();
        d3d9gl::Uninstall();
    }
    void begin() {
        RenderClear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        DrawBeginScene();
        DrawResetStates();
        DrawSetTransform(D3DTS_PROJECTION, &pixels_);
    }
    std::uint32_t pixel(UINT x, UINT y) {
        const auto bytes = null::read_back(back_);
        std::uint32_t t;
        std::memcpy(&t, &bytes[(static_cast<std::size_t>(y) * width_ + x) * 4], 4);
        return t & 0x00FFFFFFu;
    }
    static bool near(std::uint32_t a, std::uint32_t b) {
        for (int shift = 0; shift < 24; shift += 8) {
            const int d = static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255);
            if (d > 1 || d < -1) return false;
        }
        return true;
    }

    IDirect3DSurface9* back_ = nullptr;
    UINT width_ = 0;
    D3DXMATRIX pixels_;
};

TEST_F(DrawGlTest, CombinersMixTextureAndVertexColour) {
    const std::uint32_t texel = 0xFFC06020u;
    RenderTexture_c* texture = RenderCreateTexture(1, 1, D3DFMT_A8R8G8B8, reinterpret_cast<const std::uint8_t*>(&texel),
                                                   D3DPOOL_MANAGED, 1, 1);
    ASSERT_NE(texture, nullptr);
    struct Case {
        std::int32_t combiner;
        std::uint32_t want;  // red, green, blue of vertex colour 808080 with texel C06020
    };
    const Case cases[] = {{0, 0x808080u}, {1, 0xC06020u}, {2, 0x603010u}, {3, 0xC16020u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.combiner);
        begin();
        DrawSetTexture(texture);
        DrawSetCombiner(c.combiner);
        DrawSetColor(0xFF808080u);
        DrawBegin(D3DPT_TRIANGLELIST);
        // Counter-clockwise on screen: kept by the clockwise culling.
        DrawVertex3f(0, 0, 0.5f);
        DrawVertex3f(0, 16, 0.5f);
        DrawVertex3f(16, 0, 0.5f);
        DrawVertex3f(16, 0, 0.5f);
        DrawVertex3f(0, 16, 0.5f);
        DrawVertex3f(16, 16, 0.5f);
        DrawEnd();
        DrawEndScene();
        EXPECT_TRUE(near(pixel(4, 4), c.want)) << std::hex << pixel(4, 4);
        EXPECT_EQ(pixel(20, 4), 0u);
    }
    RenderReleaseObject(texture);
}

TEST_F(DrawGlTest, StripsAndFansLandWhereTheirVerticesSay) {
    struct Case {
        const char* what;
        D3DPRIMITIVETYPE type;
        std::vector<std::pair<float, float>> vertices;
    };
    // Each covers (32, 32) - (48, 48), counter-clockwise on screen.
    const Case cases[] = {
        {"strip", D3DPT_TRIANGLESTRIP, {{32, 32}, {32, 48}, {48, 32}, {48, 48}}},
        {"fan", D3DPT_TRIANGLEFAN, {{32, 32}, {32, 48}, {48, 48}, {48, 32}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        begin();
        DrawSetColor(0xFF00FF00u);
        DrawBegin(c.type);
        for (const auto& [x, y] : c.vertices) DrawVertex3f(x, y, 0.5f);
        DrawEnd();
        DrawEndScene();
        EXPECT_EQ(pixel(40, 40), 0x00FF00u);
        EXPECT_EQ(pixel(33, 47), 0x00FF00u);
        EXPECT_EQ(pixel(31, 40), 0u);
        EXPECT_EQ(pixel(48, 40), 0u);
    }
}

}  // namespace draw_gl_test
