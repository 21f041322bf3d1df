// drawZTexture on the null device: the depth range reaches the pixel
// shader as (near, far − near, 1/(far − near), 0), PLATFORM tells a D16
// texture (0) from any other (1), and the quad goes out with A0 and D0.
#include "engine/hw3d/manager.h"
#include "engine/hw3d/material.h"
#include "tests/engine/hw3d/null_device_support.h"

#include "platform/d3d9/null_device.h"

#include <gtest/gtest.h>

namespace hw3d_z_texture {

using namespace hw3d;
using namespace platform;
namespace null = platform::d3d9null;

class ZTexture : public hw3d_test::StandaloneFrameTest {};

TEST_F(ZTexture, TheDepthRangeAndTheTexturesFormatReachThePixelShader) {
    struct Case {
        D3DFORMAT format;
        DWORD usage;
        float nearZ, farZ;
        std::uint32_t platform;
    } cases[] = {
        {D3DFMT_D16, D3DUSAGE_DEPTHSTENCIL, 1.0f, 5.0f, 0},
        {D3DFMT_A8R8G8B8, 0, 0.5f, 0.75f, 1},
        {D3DFMT_R32F, D3DUSAGE_RENDERTARGET, 2.0f, 2.0f, 1},  // an empty range: no infinity
    };
    for (const Case& c : cases) {
        IDirect3DTexture9* made = nullptr;
        ASSERT_EQ(m->device()->CreateTexture(8, 8, 1, c.usage, c.format, D3DPOOL_DEFAULT, &made, nullptr), D3D_OK);
        TextureDx texture;
        texture.attach(made);
        texture.width = texture.height = 8;
        null::call_log().clear();
        m->drawZTexture(4, 6, 16, 8, &texture, c.nearZ, c.farZ);
        EXPECT_EQ(m->alphaWord(), ManagerImpWinDx9::A0);
        EXPECT_EQ(m->depthWord(), ManagerImpWinDx9::D0);
        EXPECT_EQ(null::count_calls("DrawPrimitive("), 1);
        ShaderInstance* ps = m->showZTexture().pixelInstance();
        ASSERT_NE(ps, nullptr);
        EXPECT_EQ(ps->define(ps->findDefine(u"PLATFORM")), c.platform);
        const ShaderConstantHandle zrange = ps->findConstant(u"zrange");
        ASSERT_GT(zrange.count, 0);
        const float* constants = null::shader_constants(m->device(), true) + 4 * zrange.first;
        const float span = c.farZ - c.nearZ;
        EXPECT_EQ(constants[0], c.nearZ);
        EXPECT_EQ(constants[1], span);
        EXPECT_EQ(constants[2], span != 0 ? 1.0f / span : 0.0f);
        EXPECT_EQ(constants[3], 0.0f);
    }
}

}  // namespace hw3d_z_texture
