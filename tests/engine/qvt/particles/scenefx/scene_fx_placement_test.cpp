// Placement arithmetic of scene effects: the damped follow, the lean of a
// lagging mesh, billboard matrices and the box of an effect's frame.
#include "engine/qvt/particles/scenefx/scene_fx_placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

void ExpectRows(const D3DXMATRIX& m, const float (&rows)[4][4], const char* what) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(m.m[r][c], rows[r][c], 1e-6f) << what << " row " << r << " col " << c;
}

TEST(SceneFxPlacement, SmoothDampStepsTowardTheTarget) {
    D3DXVECTOR4 velocity{0.0f, 0.0f, 0.0f, 0.0f};
    const D3DXVECTOR4 r = SmoothDamp({0.0f, 5.0f, -1.0f, 1.0f}, {10.0f, 5.0f, -1.0f, 1.0f}, velocity, 1.0, 0.1);
    EXPECT_NEAR(r.x, 0.1726f, 1e-4f);
    EXPECT_NEAR(velocity.x, 3.2758f, 1e-4f);
    // Components already at their target stay there with no velocity.
    EXPECT_EQ(r.y, 5.0f);
    EXPECT_EQ(r.z, -1.0f);
    EXPECT_EQ(r.w, 1.0f);
    EXPECT_EQ(velocity.y, 0.0f);
    EXPECT_EQ(velocity.z, 0.0f);
    // Repeated steps converge without overshooting.
    D3DXVECTOR4 p = r;
    for (int i = 0; i < 200; ++i) {
        p = SmoothDamp(p, {10.0f, 5.0f, -1.0f, 1.0f}, velocity, 1.0, 0.1);
        EXPECT_LE(p.x, 10.0f + 1e-4f);
    }
    EXPECT_NEAR(p.x, 10.0f, 1e-3f);
}

TEST(SceneFxPlacement, TiltLeansByTheHorizontalLagWithinAQuarterTurn) {
    struct Case {
        const char* what;
        D3DXVECTOR4 target;
        D3DXVECTOR4 velocity;
        float angle;  // expected lean; 0 = identity
    };
    const float quarter = std::numbers::pi_v<float> / 2.0f;
    const Case cases[] = {
        {"lag 3 clamps", {3.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f, 0.0f}, quarter},
        {"lag 0.3", {0.3f, 0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f, 0.0f}, 0.3f},
        {"height only", {0.0f, 3.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f, 0.0f}, 0.0f},
        {"no horizontal velocity", {3.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 2.0f, 0.0f, 0.0f}, 0.0f},
    };
    for (const Case& c : cases) {
        // A very long smoothing time: the lagging point hardly moves this step.
        D3DXVECTOR4 position{0.0f, 0.0f, 0.0f, 1.0f};
        D3DXVECTOR4 velocity = c.velocity;
        D3DXMATRIX x;
        SceneFxTilt(&x, position, velocity, c.target, 1e7, 1e-4);
        // The lean turns the vertical axis by the angle.
        const float cosine = x._22;
        EXPECT_NEAR(std::acos(std::fmin(1.0f, cosine)), c.angle, 1e-3f) << c.what;
        if (c.angle > 0.0f) {
            // Velocity along +x: the axis is (0, 0, 1), so the lean stays in the x-y plane.
            EXPECT_NEAR(x._23, 0.0f, 1e-6f) << c.what;
            EXPECT_NEAR(std::fabs(x._21), std::sin(c.angle), 1e-3f) << c.what;
        }
    }
}

TEST(SceneFxPlacement, BillboardFacesTheCameraAxis) {
    D3DXMATRIX m;
    SceneFxBillboardMatrix(&m, {0.0f, 0.0f, 1.0f, 1.0f}, 2.0f, 5.0f, 0.0f, 0.0f);
    ExpectRows(m, {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {5, 0, 0, 1}}, "forward z");
    SceneFxBillboardOrientation(&m, {1.0f, 0.0f, 0.0f, 1.0f});
    ExpectRows(m, {{0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}}, "forward x");
    // Looking straight down: right falls back to x, up stays perpendicular.
    SceneFxBillboardOrientation(&m, {0.0f, -1.0f, 0.0f, 1.0f});
    ExpectRows(m, {{1, 0, 0, 0}, {0, 0, 1, 0}, {0, -1, 0, 0}, {0, 0, 0, 1}}, "forward down");
}

TEST(SceneFxPlacement, FrameBoundsSpanTheUnitCubeImage) {
    D3DXMATRIX placement;
    platform::D3DXMatrixIdentity(&placement);
    placement._41 = 2.0f;
    D3DXVECTOR4 lo{}, hi{};
    SceneFxFrameBounds(placement, &lo, &hi);
    EXPECT_EQ(lo.x, 1.0f);
    EXPECT_EQ(lo.y, -1.0f);
    EXPECT_EQ(lo.z, -1.0f);
    EXPECT_EQ(hi.x, 3.0f);
    EXPECT_EQ(hi.y, 1.0f);
    EXPECT_EQ(hi.z, 1.0f);
    // A mirrored, scaled frame still gives an ordered box.
    placement._11 = -3.0f;
    SceneFxFrameBounds(placement, &lo, &hi);
    EXPECT_EQ(lo.x, -1.0f);
    EXPECT_EQ(hi.x, 5.0f);
}

}  // namespace
