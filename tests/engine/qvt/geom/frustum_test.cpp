#include "engine/qvt/geom/frustum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace platform;

namespace {

D3DXMATRIX Perspective() {
    D3DXMATRIX m;
    D3DXMatrixPerspectiveFovLH(&m, 1.0471976f, 4.0f / 3.0f, 1.0f, 100.0f);
    return m;
}

float Value(const Plane_t& p, float x, float y, float z) { return p.a * x + p.b * y + p.c * z + p.d; }

// A point is in the volume when its clip coordinates lie in the clip cube.
bool InsideByMatrix(const D3DXMATRIX& m, float x, float y, float z) {
    const D3DXVECTOR3 p{x, y, z};
    D3DXVECTOR4 c;
    D3DXVec3Transform(&c, &p, &m);
    return c.w > 0 && std::fabs(c.x) <= c.w && std::fabs(c.y) <= c.w && c.z >= 0 && c.z <= c.w;
}

// Dense sample of the box: how many of its points lie in the volume.
int SampleInside(const D3DXMATRIX& m, const BoundingBox_t& b, int n = 12) {
    int inside = 0;
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j)
            for (int k = 0; k <= n; ++k) {
                const float x = b.min.x + (b.max.x - b.min.x) * i / n;
                const float y = b.min.y + (b.max.y - b.min.y) * j / n;
                const float z = b.min.z + (b.max.z - b.min.z) * k / n;
                inside += InsideByMatrix(m, x, y, z);
            }
    return inside;
}

bool AnyFaceRejects(const Frustum_t& f, const BoundingBox_t& b) {
    for (int i = 0; i < f.count; ++i) {
        int behind = 0;
        for (int k = 0; k < 8; ++k)
            behind += Value(f.planes[i], (k & 1) ? b.max.x : b.min.x, (k & 2) ? b.max.y : b.min.y,
                            (k & 4) ? b.max.z : b.min.z) < 0;
        if (behind == 8) return true;
    }
    return false;
}

}  // namespace

TEST(Frustum, FromPerspectiveMatrix) {
    const D3DXMATRIX m = Perspective();
    Frustum_t f;
    EXPECT_EQ(f.FromMatrix(&m), &f);
    EXPECT_EQ(f.count, 6);
    EXPECT_NEAR(f.planes[0].a, 0, 1e-5f);
    EXPECT_NEAR(f.planes[0].b, 0, 1e-5f);
    EXPECT_NEAR(f.planes[0].c, 1, 1e-5f);
    EXPECT_NEAR(f.planes[0].d, -1, 1e-4f);
    EXPECT_NEAR(f.planes[1].c, -1, 1e-5f);
    EXPECT_NEAR(f.planes[1].d, 100, 1e-3f);
    for (int i = 0; i < 6; ++i) EXPECT_GT(Value(f.planes[i], 0, 0, 50), 0.0f) << "plane " << i;
    // Side planes: left faces +x, right -x, top -y, bottom +y.
    EXPECT_GT(f.planes[2].a, 0.0f);
    EXPECT_LT(f.planes[3].a, 0.0f);
    EXPECT_LT(f.planes[4].b, 0.0f);
    EXPECT_GT(f.planes[5].b, 0.0f);

    // Corner 7 is the far (+x, +y) corner.
    const float far_y = 100.0f * std::tan(0.5235988f);
    EXPECT_NEAR(f.corners[7][0], far_y * 4.0f / 3.0f, 1e-2f);
    EXPECT_NEAR(f.corners[7][1], far_y, 1e-2f);
    EXPECT_NEAR(f.corners[7][2], 100.0f, 1e-2f);
    EXPECT_NEAR(f.corners[0][2], 1.0f, 1e-5f);
    EXPECT_NEAR(f.box.max.z, 100.0f, 1e-2f);
    EXPECT_NEAR(f.box.min.x, -far_y * 4.0f / 3.0f, 1e-2f);

    EXPECT_TRUE(f.sphereValid);
    EXPECT_NEAR(f.sphere.centre.x, 0.0f, 1e-4f);
    EXPECT_NEAR(f.sphere.centre.z, 1.0f / 0.505f, 1e-3f);  // about 1.98
    EXPECT_NEAR(f.sphere.radius, 137.4f, 0.05f);

    // A copy carries every field.
    const Frustum_t copy = f;
    EXPECT_EQ(copy.count, 6);
    EXPECT_EQ(copy.planes[3].a, f.planes[3].a);
    EXPECT_EQ(copy.inverse._43, f.inverse._43);
    EXPECT_TRUE(copy.sphereValid);
}

TEST(Frustum, FreshVolumeNeverCulls) {
    const Frustum_t f;
    EXPECT_EQ(f.count, 0);
    EXPECT_FALSE(f.sphereValid);
    const BoundSphere_t far_sphere{{0, 0, -1e6f, 1}, 1};
    const BoundingBox_t far_box{{1e6f, 1e6f, 1e6f, 1}, {2e6f, 2e6f, 2e6f, 1}};
    EXPECT_FALSE(Frustum_t::SphereOutside(&far_sphere, &f));
    EXPECT_EQ(Frustum_t::ClassifySphere(&far_sphere, &f), 1);
    EXPECT_EQ(Frustum_t::ClassifyBox(&far_box, &f), 1);
}

TEST(Frustum, ClassifySpheresAndBoxes) {
    const D3DXMATRIX m = Perspective();
    Frustum_t f;
    f.FromMatrix(&m);
    struct SphereCase {
        BoundSphere_t s;
        bool outside;
        int cls;
    };
    BoundSphere_t reset;
    BoundSphere_Reset(&reset);
    const SphereCase spheres[] = {
        {{{0, 0, -5, 1}, 1}, true, 0},     // behind the near plane
        {{{0, 0, 0.5f, 1}, 1}, false, 2},  // straddles the near plane
        {{{0, 0, 50, 1}, 1}, false, 1},
        {{{0, 0, 150, 1}, 10}, true, 0},  // beyond the far plane
        {reset, false, 2},  // never outside, and straddles every plane
    };
    for (const SphereCase& c : spheres) {
        EXPECT_EQ(Frustum_t::SphereOutside(&c.s, &f), c.outside) << c.s.centre.z;
        EXPECT_EQ(Frustum_t::ClassifySphere(&c.s, &f), c.cls) << c.s.centre.z;
    }
    struct BoxCase {
        BoundingBox_t b;
        int cls;
    };
    const BoxCase boxes[] = {
        {{{-1, -1, 49, 1}, {1, 1, 51, 1}}, 1},
        {{{-1, -1, 101, 1}, {1, 1, 120, 1}}, 0},
        {{{-1, -1, 90, 1}, {1, 1, 120, 1}}, 2},
        {{{-500, -500, -10, 1}, {500, 500, 500, 1}}, 2},  // contains the whole volume
    };
    for (const BoxCase& c : boxes) EXPECT_EQ(Frustum_t::ClassifyBox(&c.b, &f), c.cls) << c.b.min.z;
}

TEST(Frustum, FromMatrixDepthPullsTheFarFace) {
    const D3DXMATRIX m = Perspective();
    Frustum_t f;
    f.sphereValid = 0;
    EXPECT_EQ(f.FromMatrixDepth(&m, 10.0f), &f);
    for (int i = 0; i < 4; ++i) {
        const float dx = f.corners[i + 4][0] - f.corners[i][0];
        const float dy = f.corners[i + 4][1] - f.corners[i][1];
        const float dz = f.corners[i + 4][2] - f.corners[i][2];
        EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), 10.0f, 1e-4f);
    }
    EXPECT_NEAR(-f.planes[1].d / f.planes[1].c, 8.2f, 0.01f);  // far plane at z about 8.2
    EXPECT_NEAR(f.box.max.z, 100.0f, 1e-2f);
    EXPECT_EQ(f.sphere.radius, 3.4028235e38f);
    EXPECT_FALSE(f.sphereValid);
    const BoundSphere_t at_20{{0, 0, 20, 1}, 1};
    EXPECT_TRUE(Frustum_t::SphereOutside(&at_20, &f));
}

TEST(Frustum, ClassifyBoxAgreesWithADenseSampleAndSeparatesAtEdges) {
    // Boxes all around the volume. Whatever ClassifyBox calls outside must
    // hold no sampled point of the volume, and what it calls inside must hold
    // only such points; boxes that no face plane rejects but that lie outside
    // must be found by the separating planes.
    D3DXMATRIX view, proj, m;
    const D3DXVECTOR3 eye{10, 20, -30}, at{0, 0, 40}, up{0, 1, 0};
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&proj, 0.9f, 1.5f, 1.0f, 60.0f);
    D3DXMatrixMultiply(&m, &view, &proj);
    Frustum_t f;
    f.FromMatrix(&m);

    std::mt19937 rng(5);
    std::uniform_real_distribution<float> where(0.0f, 1.0f), size(0.5f, 6.0f);
    int separated_at_edge = 0, outside = 0, inside = 0, crossing = 0;
    for (int i = 0; i < 3000; ++i) {
        // Centres near the far corners and side edges, where face planes alone
        // fail to reject.
        const int k = 4 + static_cast<int>(where(rng) * 4) % 4;
        const float t = where(rng);
        const float cx = f.corners[k][0] * t + f.corners[k - 4][0] * (1 - t);
        const float cy = f.corners[k][1] * t + f.corners[k - 4][1] * (1 - t);
        const float cz = f.corners[k][2] * t + f.corners[k - 4][2] * (1 - t);
        const float s = size(rng) * (0.2f + t);
        const float ox = (where(rng) - 0.5f) * 4 * s, oy = (where(rng) - 0.5f) * 4 * s, oz = (where(rng) - 0.5f) * 4 * s;
        const BoundingBox_t b{{cx + ox - s, cy + oy - s, cz + oz - s, 1}, {cx + ox + s, cy + oy + s, cz + oz + s, 1}};
        const int cls = Frustum_t::ClassifyBox(&b, &f);
        const int sampled = SampleInside(m, b);
        if (cls == 0) {
            ++outside;
            ASSERT_EQ(sampled, 0) << "box " << i << " called outside";
            if (!AnyFaceRejects(f, b)) ++separated_at_edge;
        } else if (cls == 1) {
            ++inside;
            ASSERT_EQ(sampled, 13 * 13 * 13) << "box " << i << " called inside";
        } else {
            ++crossing;
        }
    }
    EXPECT_GT(separated_at_edge, 0);
    EXPECT_GT(outside, separated_at_edge);
    EXPECT_GT(crossing, 0);
}

TEST(Frustum, IntersectsBoundsContactsAndFaceOrder) {
    const BoundingBox_t box{{0, 0, 0, 1}, {1, 1, 1, 1}};
    struct Case {
        BoundSphere_t s;
        bool hit;
        Vec4_t point, normal;
    };
    const float h = std::sqrt(0.5f);
    const Case cases[] = {
        {{{2, 0.5f, 0.5f, 1}, 1.5f}, true, {1, 0.5f, 0.5f, 1}, {1, 0, 0, 0}},
        // max y is visited before max x.
        {{{2, 2, 0.5f, 1}, 1.5f}, true, {1, 1, 0.5f, 1}, {h, h, 0, 0}},
        // Centre inside: the nearest face.
        {{{0.5f, 0.5f, 0.9f, 1}, 0.1f}, true, {0.5f, 0.5f, 1, 1}, {0, 0, 1, 0}},
        {{{0.9f, 0.5f, 0.5f, 1}, 0.1f}, true, {1, 0.5f, 0.5f, 1}, {1, 0, 0, 0}},
        // Exact centre: six equal distances, min x wins.
        {{{0.5f, 0.5f, 0.5f, 1}, 0.1f}, true, {0, 0.5f, 0.5f, 1}, {-1, 0, 0, 0}},
        {{{-0.5f, -0.5f, 0.5f, 1}, 0.75f}, true, {0, 0, 0.5f, 1}, {-h, -h, 0, 0}},
        // Past the corner's reach, though within reach of both face planes.
        {{{-0.5f, -0.5f, 0.5f, 1}, 0.7f}, false, {}, {}},
        {{{3, 0.5f, 0.5f, 1}, 1.5f}, false, {}, {}},
    };
    for (const Case& c : cases) {
        Contact_t out{};
        ASSERT_EQ(Frustum_t::IntersectsBounds(&out, &c.s, &box), c.hit) << c.s.centre.x << " " << c.s.radius;
        if (!c.hit) continue;
        EXPECT_NEAR(out.point.x, c.point.x, 1e-6f);
        EXPECT_NEAR(out.point.y, c.point.y, 1e-6f);
        EXPECT_NEAR(out.point.z, c.point.z, 1e-6f);
        EXPECT_NEAR(out.normal.x, c.normal.x, 1e-6f);
        EXPECT_NEAR(out.normal.y, c.normal.y, 1e-6f);
        EXPECT_NEAR(out.normal.z, c.normal.z, 1e-6f);
    }
}
