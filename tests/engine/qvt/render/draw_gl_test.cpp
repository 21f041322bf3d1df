// Immediate drawing through the OpenGL renderer (Mesa's llvmpipe without a
// window system): the combiners' colours and batches of the three triangle
// forms reach the back buffer as the device's states say.
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_acquire.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "tests/engine/qvt/render/draw_gl_fixture.h"

#include "platform/d3d9_base/d3dx_math.h"
#include "platform/d3d9_gl/gl_device.h"
#include "tests/platform/d3d9_gl/gl_required.h"

#include <cstring>
#include <string>
#include <vector>

using namespace platform;
namespace null = platform::d3d9null;

namespace draw_gl_test {

// Draws small shapes in pixel coordinates and reads them back. A case calls begin(), sets its
// colour and other states, draws, ends the scene and only then samples pixels.
class DrawGlTest : public draw_gl_fixture::DrawGlFixture {
protected:
    // Gives each case a black target and a depth of 1, so nothing from the case before shows and
    // vertices at 0.5 lie in front. The projection comes after the state reset, so that it is the
    // one in force for the draws.
    void begin() {
        RenderClear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        DrawBeginScene();
        DrawResetStates();
        DrawSetTransform(D3DTS_PROJECTION, &pixels_);
    }
    // Reads back the whole back buffer on each call; alpha is masked off, so the cleared black
    // compares as 0.
    std::uint32_t pixel(UINT x, UINT y) { return pixelOf(null::read_back(back_), x, y); }
    // Allows a difference of 1 in each colour channel for rounding in the blend arithmetic; the
    // top byte is not compared.
    static bool near(std::uint32_t a, std::uint32_t b) {
        for (int shift = 0; shift < 24; shift += 8) {
            const int d = static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255);
            if (d > 1 || d < -1) return false;
        }
        return true;
    }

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
    // Combiner 0 gives the vertex colour and 1 the texel. Combiner 2 gives their product: 192 x
    // 128 / 255 = 96, or 0x60, for red. Combiner 3 gives twice that: 192.75, rounded to 0xC1.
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
        // (4, 4) lies inside the first triangle of the 16 x 16 square, and (20, 4) to the right of
        // it, where the clear colour must remain.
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
        // (40, 40) lies on the diagonal the two triangles share in both forms, so a gap between
        // them would show here.
        EXPECT_EQ(pixel(40, 40), 0x00FF00u);
        EXPECT_EQ(pixel(33, 47), 0x00FF00u);
        EXPECT_EQ(pixel(31, 40), 0u);
        // Direct3D 9 puts pixel centres on whole coordinates, so x = 48 falls exactly on the right
        // edge, which the top-left fill rule leaves out.
        EXPECT_EQ(pixel(48, 40), 0u);
    }
}

}  // namespace draw_gl_test
