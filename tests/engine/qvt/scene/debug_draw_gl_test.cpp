// Debug drawings through the OpenGL renderer (Mesa's llvmpipe without a
// window system): a wire box, a sphere, a cylinder and a collision mesh's
// part-coloured triangles seen by a fixed camera that maps world units to
// pixels, compared with the picture kept beside this test (made again only
// with ULM_UPDATE_GOLDEN=1) and checked for its invariants.
#include "engine/qvt/scene/debug_draw.h"

#include "engine/qvt/geom/colmesh.h"
#include "engine/qvt/geom/colmesh_builder.h"
#include "engine/qvt/kernel/sine_table.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_ops.h"
#include "platform/image/png_reader.h"
#include "tests/support/golden_picture.h"
#include "platform/d3d9_gl/gl_device.h"
#include "tests/engine/qvt/render/draw_gl_fixture.h"
#include "tests/engine/qvt/render/render_test_support.h"
#include "tests/platform/d3d9_gl/gl_required.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kDebugPictureSize = 128;

class DebugDrawGlTest : public draw_gl_fixture::DrawGlFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(ModuleSinCos_c::Instance()->Initialize());
        DrawGlFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_GE(width_, kDebugPictureSize);
        ASSERT_GE(height_, kDebugPictureSize);
    }
    void TearDown() override {
        DrawGlFixture::TearDown();
        ModuleSinCos_c::Instance()->Shutdown();
    }
    // The top-left 128 x 128 pixels as 0x00RRGGBB.
    std::vector<std::uint32_t> Picture() {
        const auto bytes = platform::d3d9null::read_back(back_);
        std::vector<std::uint32_t> out;
        for (std::uint32_t y = 0; y < kDebugPictureSize; ++y)
            for (std::uint32_t x = 0; x < kDebugPictureSize; ++x) out.push_back(pixelOf(bytes, x, y));
        return out;
    }
};

bool DebugPixelNear(std::uint32_t a, std::uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255);
        if (d > 1 || d < -1) return false;
    }
    return true;
}

TEST_F(DebugDrawGlTest, APictureOfBoxSphereCylinderAndCollisionMesh) {
    ColMesh_t* mesh = ColMeshLoad(nullptr);
    ASSERT_NE(mesh, nullptr);
    ColMeshGenerator_c generator;
    generator.AddTriangle({72, 72, 0.5f, 1}, {120, 72, 0.5f, 1}, {96, 120, 0.5f, 1});
    generator.AddTriangle({72, 124, 0.5f, 1}, {88, 124, 0.5f, 1}, {72, 108, 0.5f, 1});
    ASSERT_TRUE(ColMeshAdoptPart(mesh, 2, generator.Build()));

    RenderClear(platform::D3DCLEAR_TARGET | platform::D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    DrawBeginScene();
    DrawResetStates();
    DrawSetTransform(platform::D3DTS_PROJECTION, &pixels_);
    const BoundingBox_t box{Vec4_t{8.5f, 8.5f, 0.3f, 1}, Vec4_t{56.5f, 40.5f, 0.7f, 1}};
    DebugDrawBox(&box, 0xFFFF0000u);
    const BoundSphere_t sphere{Vec4_t{96, 28, 0.5f, 1}, 18};
    DebugDrawSphere(&sphere, 0xFF00FF00u);
    const Cylinder_t cylinder{Vec4_t{28, 112, 0.5f, 1}, Vec4_t{0, -44, 0, 0}, 12};
    DebugDrawCylinder(&cylinder, 0xFF0000FFu, 12);
    DebugDrawColMesh(mesh, false, true, false, 1u << 2);
    DrawEndScene();
    const std::vector<std::uint32_t> seen = Picture();
    mesh->ReleaseRef();

    // Invariants: the corner keeps the clear colour; a pixel on the box's
    // left edge has the box's colour.
    EXPECT_EQ(seen[0], 0u);
    EXPECT_TRUE(DebugPixelNear(seen[24 * kDebugPictureSize + 8], 0xFF0000u)) << std::hex << seen[24 * 128 + 8];
    EXPECT_EQ(seen[24 * kDebugPictureSize + 30], 0u) << "a wire box: its inside stays clear";

    golden_picture::expect_like(golden_picture::source_path("tests/engine/qvt/scene/golden/debug_draw_128.png"), seen,
                                kDebugPictureSize, kDebugPictureSize);
}

}  // namespace
