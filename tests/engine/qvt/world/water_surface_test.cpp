// The projected-grid water surface: the projector for views of the sky,
// from below the water, straight up and down at the water; the grid
// indices; the device objects on the null device.
#include "engine/hw3d/index_buffer.h"
#include "engine/qvt/world/water_surface.h"
#include "tests/engine/qvt/render/render_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace platform;
namespace null = platform::d3d9null;

namespace water_surface_test {

// Goes into every surface built in this file, beside a 32 x 64 cell grid. The buffer sizes and the
// count of eight octaves checked below belong to this pair.
const WaterQualityParams_t kLevel1{5, 4, 256, 512, 512};

// A camera at eye looking at `at` (up y, or z when looking along y), 60°
// vertical field, 4:3, near 1, far 1000.
void PointCamera(grid_surface_c& surface, D3DXVECTOR3 eye, D3DXVECTOR3 at) {
    // Look-at takes the cross product of up and the view direction, which is zero when the two are
    // parallel. Looking straight up or down therefore needs an up vector other than y.
    const bool vertical = std::fabs(at.x - eye.x) < 1e-6f && std::fabs(at.z - eye.z) < 1e-6f;
    const D3DXVECTOR3 up = vertical ? D3DXVECTOR3{0.0f, 0.0f, 1.0f} : D3DXVECTOR3{0.0f, 1.0f, 0.0f};
    D3DXMATRIX view, projection, viewProjection;
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, 1.0471976f, 4.0f / 3.0f, 1.0f, 1000.0f);
    // View comes first and projection second, the order for row vectors. The surface is handed
    // both matrices and their product, so the three have to belong together.
    D3DXMatrixMultiply(&viewProjection, &view, &projection);
    const float position[4] = {eye.x, eye.y, eye.z, 1.0f};
    surface.SetCamera(position, view, projection, viewProjection);
}

TEST(GridSurface, ASkyOnlyViewComputesNothing) {
    grid_surface_c surface(32, 64, kLevel1);
    // The eye is 10 over a plane at height 0 and looks straight up. With 30° to each side of the
    // axis at most in height, no ray of the view comes down to the water.
    PointCamera(surface, {0.0f, 10.0f, 0.0f}, {0.0f, 20.0f, 0.0f});
    surface.Prepare();
    EXPECT_FALSE(surface.Visible());
    EXPECT_EQ(surface.Noise().ActiveOctaves(), 0);
    // A w of 0 marks a corner that was never computed. That is why the corner test further down
    // checks w before it divides by it.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(surface.Noise().Corners()[c].w, 0.0f);
}

TEST(GridSurface, AProjectorUnderTheWaterMovesAboveIt) {
    grid_surface_c surface(32, 64, kLevel1);
    // Strength 0.9 (the default), camera 3 under the water: up by 10.9.
    PointCamera(surface, {5.0f, -3.0f, 0.0f}, {5.0f, -3.0f, 10.0f});
    // Called without Prepare, so the projector is checked whether or not any water is in view.
    // Only the height is corrected: -3 + 10.9 = 7.9, while x stays 5.
    surface.ComputeProjector();
    EXPECT_NEAR(surface.ProjectorPosition().y, 7.9f, 1e-5f);
    EXPECT_FLOAT_EQ(surface.ProjectorPosition().x, 5.0f);
    // 2 over the water: to 4.9, the elevation above the layer.
    PointCamera(surface, {0.0f, 2.0f, 0.0f}, {0.0f, 2.0f, 10.0f});
    surface.ComputeProjector();
    EXPECT_NEAR(surface.ProjectorPosition().y, 4.9f, 1e-5f);
    // High enough: stays.
    PointCamera(surface, {0.0f, 30.0f, 0.0f}, {0.0f, 0.0f, 30.0f});
    surface.ComputeProjector();
    EXPECT_NEAR(surface.ProjectorPosition().y, 30.0f, 1e-5f);
}

TEST(GridSurface, ACameraLookingStraightUpStillAims) {
    grid_surface_c surface(32, 64, kLevel1);
    // A ray going up never meets the plane at height 0, so there is no hit point to aim at. The
    // aim expected is the point of the plane straight below the eye: (3, 0, -2).
    PointCamera(surface, {3.0f, 5.0f, -2.0f}, {3.0f, 50.0f, -2.0f});
    surface.ComputeProjector();
    const D3DXVECTOR3& aim = surface.ProjectorAim();
    EXPECT_NEAR(aim.x, 3.0f, 1e-4f);
    EXPECT_NEAR(aim.y, 0.0f, 1e-4f);
    EXPECT_NEAR(aim.z, -2.0f, 1e-4f);
}

TEST(GridSurface, TheWaterLevelIsTakenFromTheEye) {
    grid_surface_c surface(32, 64, kLevel1);
    surface.Noise().planeHeight = 100.0f;
    // The stored eye height is relative to the water: 110 - 100 = 10. The direction is not touched
    // by the level: (0, -10, 17.3) has a length of about 19.98, which gives z = 0.866, the cosine
    // of 30°.
    PointCamera(surface, {0.0f, 110.0f, 0.0f}, {0.0f, 100.0f, 17.3f});
    EXPECT_FLOAT_EQ(surface.CameraPosition().y, 10.0f);
    EXPECT_NEAR(surface.CameraForward().z, 0.866f, 1e-3f);
}

TEST(GridSurface, TheGridCornersLieOnTheWaterInFrontOfTheCamera) {
    grid_surface_c surface(32, 64, kLevel1);
    // 30° down from 10 over the water.
    PointCamera(surface, {0.0f, 10.0f, 0.0f}, {0.0f, 10.0f - 0.57735f, 1.0f});
    // The axis points 30° down and half the field is 30°, so the view reaches from the horizontal
    // down to 60°. The nearest water seen is at z = 10 / tan 60°, about 5.8.
    surface.Prepare();
    ASSERT_TRUE(surface.Visible());
    EXPECT_EQ(surface.Noise().ActiveOctaves(), 8);
    for (int c = 0; c < 4; ++c) {
        // Corners are homogeneous: the point on the water is xyz / w. Comparing y without the
        // division would say nothing about the plane.
        const D3DXVECTOR4& p = surface.Noise().Corners()[c];
        ASSERT_NE(p.w, 0.0f) << c;
        EXPECT_NEAR(p.y / p.w, 0.0f, 1e-3f) << c;
        EXPECT_GT(p.z / p.w, 0.0f) << c;
    }
    // The far row reaches further than the near one.
    const D3DXVECTOR4* k = surface.Noise().Corners();
    // Corners 0 and 1 form the near row, 2 and 3 the far one, with 3 to the right of 2.
    EXPECT_GT(k[2].z / k[2].w, k[0].z / k[0].w);
    EXPECT_GT(k[3].x / k[3].w, k[2].x / k[2].w);
}

TEST(GridSurface, GridIndicesRunCellByCell) {
    // The arguments count vertices, not cells: 33 x 65 vertices enclose 32 x 64 cells, and two
    // triangles each make 32 * 64 * 6 = 12288 indices.
    const std::vector<std::uint32_t> indices = grid_surface_c::GridIndices(33, 65);
    ASSERT_EQ(indices.size(), 12288u);
    const std::vector<std::uint32_t> first(indices.begin(), indices.begin() + 6);
    EXPECT_EQ(first, (std::vector<std::uint32_t>{0, 1, 33, 33, 1, 34}));
    const std::vector<std::uint32_t> last(indices.end() - 6, indices.end());
    // The last cell starts at vertex 63 * 33 + 31 = 2110 and ends at 2144, the last of the 2145
    // vertices, so no index runs past the vertex buffer.
    EXPECT_EQ(last, (std::vector<std::uint32_t>{63 * 33 + 31, 63 * 33 + 32, 64 * 33 + 31, 64 * 33 + 31, 63 * 33 + 32,
                                                64 * 33 + 32}));
    // A single column of vertices encloses no cell.
    EXPECT_TRUE(grid_surface_c::GridIndices(1, 5).empty());
}

class GridSurfaceDeviceTest : public render_test::RenderTest {};

TEST_F(GridSurfaceDeviceTest, DeviceObjectsAreMadeOnceAndReleased) {
    ASSERT_TRUE(start(0, 0, true));
    // Counted after the device has started and before the surface exists, so the last check
    // compares only what the surface made.
    const int defaults = null::live_resources(D3DPOOL_DEFAULT);
    {
        grid_surface_c surface(32, 64, kLevel1);
        testing::internal::CaptureStdout();
        surface.InitDevice();
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(surface.DeviceReady());
        ASSERT_NE(surface.GridVertexBuffer(), nullptr);
        const std::vector<std::uint8_t> vertices = null::read_back(surface.GridVertexBuffer());
        ASSERT_EQ(vertices.size(), 33u * 65u * 32u);
        WaterGridVertex_t v{};
        // The last vertex starts at byte 2144 * 32 = 68608. Its coordinates of exactly 1 show that
        // the grid covers the whole 0 to 1 range.
        std::memcpy(&v, vertices.data() + (33 * 65 - 1) * 32, 32);
        EXPECT_EQ(v.u, 1.0f);
        EXPECT_EQ(v.v, 1.0f);
        auto* indices = dynamic_cast<hw3d::IndexBufferD3D9*>(surface.GridIndexBuffer());
        ASSERT_NE(indices, nullptr);
        EXPECT_TRUE(indices->index32());
        const std::vector<std::uint8_t> words = null::read_back(indices->d3d());
        ASSERT_EQ(words.size(), 12288u * 4u);
        std::uint32_t sixth = 0;
        // Byte 20 is index 5, the last of the first cell: 34, as in the index test above.
        std::memcpy(&sixth, words.data() + 20, 4);
        EXPECT_EQ(sixth, 34u);
        const int made = null::count_calls("CreateVertexBuffer");
        surface.InitDevice();
        EXPECT_EQ(null::count_calls("CreateVertexBuffer"), made);

        // With false the vertex buffer and the noise textures go but the index buffer stays. Only
        // the call with true, further down, lets go of the index buffer too.
        surface.ReleaseDevice(false);
        EXPECT_FALSE(surface.DeviceReady());
        EXPECT_EQ(surface.GridVertexBuffer(), nullptr);
        EXPECT_NE(surface.GridIndexBuffer(), nullptr);
        EXPECT_FALSE(surface.Noise().TexturesReady());
        testing::internal::CaptureStdout();
        surface.InitDevice();
        testing::internal::GetCapturedStdout();
        surface.ReleaseDevice(true);
        EXPECT_EQ(surface.GridIndexBuffer(), nullptr);
    }
    EXPECT_EQ(null::live_resources(D3DPOOL_DEFAULT), defaults);
}

}  // namespace water_surface_test
