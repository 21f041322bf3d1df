#include "engine/qvt/geom/records.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <tuple>

using namespace platform;

namespace {

BoundingBox_t Box(float x0, float y0, float z0, float x1, float y1, float z1) {
    return BoundingBox_t{{x0, y0, z0, 1}, {x1, y1, z1, 1}};
}

void ExpectVec(const Vec4_t& v, float x, float y, float z, float tolerance = 0.0f) {
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}

}  // namespace

TEST(BoundingBox, GrowthFromEmptyAndFromBoxes) {
    BoundingBox_t box;
    BoundingBox_SetEmpty(&box);
    EXPECT_TRUE(BoundingBox_IsEmpty(&box));
    BoundingBox_AddPoint(&box, 1, 2, 3);
    ExpectVec(box.min, 1, 2, 3);
    ExpectVec(box.max, 1, 2, 3);
    EXPECT_EQ(box.min.w, 1.0f);
    EXPECT_EQ(box.max.w, 1.0f);
    BoundingBox_AddPoint(&box, -1, 5, 0);
    ExpectVec(box.min, -1, 2, 0);
    ExpectVec(box.max, 1, 5, 3);

    // Null or empty other: unchanged.
    const BoundingBox_t before = box;
    BoundingBox_AddBox(&box, nullptr);
    BoundingBox_t bad_y = Box(0, 9, 0, 100, 8, 100);
    BoundingBox_AddBox(&box, &bad_y);
    EXPECT_EQ(std::memcmp(&box, &before, sizeof box), 0);

    // An empty box becomes an exact 32-byte copy, w lanes included.
    BoundingBox_t empty;
    BoundingBox_SetEmpty(&empty);
    BoundingBox_t other{{-2, -3, -4, 7.5f}, {2, 3, 4, -9.25f}};
    BoundingBox_AddBox(&empty, &other);
    EXPECT_EQ(std::memcmp(&empty, &other, sizeof other), 0);

    // A valid box grows by element-wise min and max.
    BoundingBox_AddBox(&box, &other);
    ExpectVec(box.min, -2, -3, -4);
    ExpectVec(box.max, 2, 5, 4);
}

TEST(BoundingBox, AddSphereReplacesAnEmptyBox) {
    const BoundSphere_t sphere{{10, 0, 0, 1}, 2};
    struct Case {
        BoundingBox_t box;
        Vec4_t min, max;
    };
    const Case cases[] = {
        // max.z < min.z: replaced, even though x and y are valid.
        {Box(0, 0, 5, 1, 1, 4), {8, -2, -2, -1}, {12, 2, 2, 3}},
        // valid: grown.
        {Box(0, 0, 0, 1, 1, 1), {0, -2, -2, -1}, {12, 2, 2, 3}},
    };
    for (Case c : cases) {
        BoundingBox_AddSphere(&c.box, &sphere);
        ExpectVec(c.box.min, c.min.x, c.min.y, c.min.z);
        ExpectVec(c.box.max, c.max.x, c.max.y, c.max.z);
    }
}

TEST(BoundingBox, ClipSelectedAxesOnly) {
    BoundingBox_t box{{0, 0, 0, 3}, {10, 10, 10, 4}};
    const BoundingBox_t by = Box(5, -5, 2, 20, 5, 8);
    BoundingBox_Clip(&box, &by, 1);
    ExpectVec(box.min, 5, 0, 0);
    ExpectVec(box.max, 10, 10, 10);
    EXPECT_EQ(box.min.w, 3.0f);
    EXPECT_EQ(box.max.w, 4.0f);
    BoundingBox_Clip(&box, &by, 6);
    ExpectVec(box.min, 5, 0, 2);
    ExpectVec(box.max, 10, 5, 8);
    // Disjoint: min > max on that axis, not normalised.
    const BoundingBox_t far_x = Box(50, 0, 0, 60, 1, 1);
    BoundingBox_Clip(&box, &far_x, 1);
    EXPECT_EQ(box.min.x, 50.0f);
    EXPECT_EQ(box.max.x, 10.0f);
    EXPECT_TRUE(BoundingBox_IsEmpty(&box));
}

TEST(BoundSphere, GrowthFromBoxAndTransforms) {
    BoundSphere_t s;
    BoundSphere_Reset(&s);
    BoundSphere_AddPoint(&s, 1000, -2000, 5);
    EXPECT_EQ(s.radius, FLT_MAX);
    BoundSphere_Zero(&s);
    BoundSphere_AddPoint(&s, 3, 4, 0);
    BoundSphere_AddPointV(&s, Vec4_t{1, 0, 0, 1});
    EXPECT_FLOAT_EQ(s.radius, 5.0f);

    const BoundingBox_t box{{-1, -2, -2, 1}, {1, 2, 2, 1}};
    BoundSphere_FromBox(&s, &box);
    ExpectVec(s.centre, 0, 0, 0);
    EXPECT_EQ(s.centre.w, 2.0f);  // the sum of the two w lanes
    EXPECT_FLOAT_EQ(s.radius, 3.0f);

    D3DXMATRIX m;
    D3DXMatrixScaling(&m, 2, 3, 1);
    m._41 = 10;
    const BoundSphere_t unit{{1, 1, 1, 1}, 1.5f};
    BoundSphere_t out;
    BoundSphere_TransformScaled(&out, &unit, &m);
    ExpectVec(out.centre, 12, 3, 1);
    EXPECT_FLOAT_EQ(out.radius, 3.0f);
    BoundSphere_Transform(&out, &unit, &m);
    ExpectVec(out.centre, 12, 3, 1);
    EXPECT_EQ(out.radius, 1.5f);
}

TEST(BoundingBox, TransformsRotateAndProjectInPlace) {
    const BoundingBox_t unit = Box(0, 0, 0, 1, 1, 1);
    D3DXMATRIX rot;
    D3DXMatrixRotationZ(&rot, 1.5707964f);
    BoundingBox_t out;
    BoundingBox_Transform(&out, &unit, &rot);
    ExpectVec(out.min, -1, 0, 0, 1e-6f);
    ExpectVec(out.max, 0, 1, 1, 1e-6f);

    D3DXMATRIX m;
    D3DXMatrixRotationYawPitchRoll(&m, 0.4f, -0.7f, 1.1f);
    m._41 = 5;
    m._43 = -2;
    BoundingBox_t two;
    const BoundingBox_t in = Box(-1, 2, 0.5f, 3, 4, 6);
    BoundingBox_Transform(&two, &in, &m);
    BoundingBox_t same = in;
    BoundingBox_Transform(&same, &same, &m);
    EXPECT_EQ(std::memcmp(&same, &two, sizeof two), 0);

    // Projective: a perspective divide brings far corners closer to the axis.
    D3DXMATRIX proj;
    D3DXMatrixPerspectiveFovLH(&proj, 1.5707964f, 1.0f, 1.0f, 100.0f);
    const BoundingBox_t slab = Box(-1, -1, 1, 1, 1, 100);
    BoundingBox_TransformProjective(&out, &slab, &proj);
    ExpectVec(out.min, -1, -1, 0, 1e-5f);
    ExpectVec(out.max, 1, 1, 1, 1e-5f);
    same = slab;
    BoundingBox_TransformProjective(&same, &same, &proj);
    EXPECT_EQ(std::memcmp(&same, &out, sizeof out), 0);
}

namespace {

// Each corner transformed on its own, (x * row0 + y * row1) + (z * row2 +
// row3), optionally divided by its w, folded in corner order with the SSE
// minimum and maximum's rule (the second operand unless the first compares
// below or above it).
BoundingBox_t CornerByCornerBox(const BoundingBox_t& in, const D3DXMATRIX& m, bool projective) {
    float lo[4], hi[4];
    for (int a = 0; a < 4; ++a) lo[a] = FLT_MAX, hi[a] = -FLT_MAX;
    for (int k = 0; k < 8; ++k) {
        const float x = (k & 1) ? in.max.x : in.min.x;
        const float y = (k & 2) ? in.max.y : in.min.y;
        const float z = (k & 4) ? in.max.z : in.min.z;
        float p[4];
        for (int a = 0; a < 4; ++a) p[a] = (x * m.f[a] + y * m.f[4 + a]) + (z * m.f[8 + a] + m.f[12 + a]);
        if (projective) {
            const float w = p[3];
            for (float& v : p) v = v / w;
        }
        for (int a = 0; a < 4; ++a) {
            lo[a] = lo[a] < p[a] ? lo[a] : p[a];
            hi[a] = hi[a] > p[a] ? hi[a] : p[a];
        }
    }
    return BoundingBox_t{{lo[0], lo[1], lo[2], lo[3]}, {hi[0], hi[1], hi[2], hi[3]}};
}

}  // namespace

TEST(BoundingBox, TransformsMatchCornerByCornerToTheBit) {
    // Values where a shortcut would show: signed zeros (0 * -1 is -0, and
    // +0 + -0 is +0), ties between corners, units, infinities, NaN, an empty
    // box's extremes, and plain random numbers. Every lane is the same to the
    // bit, but for a NaN, which only has to stay a NaN.
    const float inf = std::numeric_limits<float>::infinity();
    const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 2.0f, inf, -inf, std::nanf(""), FLT_MAX, -FLT_MAX};
    std::mt19937 random(7131);
    std::uniform_real_distribution<float> wide(-1000.0f, 1000.0f);
    const auto value = [&](int special_share) {
        if (static_cast<int>(random() % 100) < special_share) return specials[random() % std::size(specials)];
        return random() % 4 == 0 ? static_cast<float>(static_cast<int>(random() % 7) - 3) : wide(random);
    };
    for (int round = 0; round < 4000; ++round) {
        const int share = round < 2000 ? 5 : 40;
        BoundingBox_t in;
        if (round % 50 == 0) {
            BoundingBox_SetEmpty(&in);
        } else {
            float c[6];
            for (float& v : c) v = value(share);
            in = BoundingBox_t{{c[0], c[1], c[2], 1}, {c[3], c[4], c[5], 1}};
        }
        D3DXMATRIX m;
        for (float& v : m.f) v = value(share);
        if (round % 3 == 0) m._14 = 0, m._24 = 0, m._34 = 0, m._44 = 1;
        for (const bool projective : {false, true}) {
            const BoundingBox_t want = CornerByCornerBox(in, m, projective);
            BoundingBox_t got;
            if (projective)
                BoundingBox_TransformProjective(&got, &in, &m);
            else
                BoundingBox_Transform(&got, &in, &m);
            const float* g = &got.min.x;
            const float* w = &want.min.x;
            for (int k = 0; k < 8; ++k) {
                // Which NaN a sum of two NaNs gives depends on the order the
                // compiler puts them in; that it is a NaN does not.
                if (std::isnan(w[k])) {
                    ASSERT_TRUE(std::isnan(g[k])) << "round " << round << " lane " << k;
                    continue;
                }
                std::uint32_t gb, wb;
                std::memcpy(&gb, g + k, 4);
                std::memcpy(&wb, w + k, 4);
                ASSERT_EQ(gb, wb) << "round " << round << (projective ? " projective" : "") << " lane " << k << ": "
                                  << g[k] << " against " << w[k];
            }
        }
    }
}

TEST(CornerBox, UnitCubeBoundsAndTwelveFaceTriangles) {
    CornerBox_t cube;
    CornerBox_SetUnitCube(&cube);
    CornerBox_t copy;
    EXPECT_EQ(CornerBox_Copy(&copy, &cube), &copy);
    EXPECT_EQ(std::memcmp(&copy, &cube, sizeof cube), 0);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(cube.corner[k + 4].x, cube.corner[k].x);
        EXPECT_EQ(cube.corner[k + 4].y, cube.corner[k].y);
        EXPECT_EQ(cube.corner[k].z, -1.0f);
        EXPECT_EQ(cube.corner[k + 4].z, 1.0f);
    }
    BoundingBox_t bounds;
    CornerBox_GetBounds(&cube, &bounds);
    ExpectVec(bounds.min, -1, -1, -1);
    ExpectVec(bounds.max, 1, 1, 1);

    Triangle_t tris[12];
    CornerBox_GetTriangles(&cube, tris);
    // Every triangle lies in one face (one coordinate shared by its three
    // vertices at +-1), its vertices are cube corners, and each face holds two
    // triangles of area 2 that together cover it (area 4).
    std::set<std::tuple<int, int>> faces;
    double area[3][2] = {};
    for (const Triangle_t& t : tris) {
        int face_axis = -1, face_sign = 0;
        const Vec4_t* v[3] = {&t.v0, &t.v1, &t.v2};
        for (int a = 0; a < 3; ++a) {
            auto get = [a](const Vec4_t* p) { return a == 0 ? p->x : a == 1 ? p->y : p->z; };
            if (get(v[0]) == get(v[1]) && get(v[1]) == get(v[2])) {
                face_axis = a;
                face_sign = get(v[0]) > 0 ? 1 : 0;
            }
        }
        ASSERT_GE(face_axis, 0);
        for (const Vec4_t* p : v) {
            EXPECT_EQ(std::fabs(p->x), 1.0f);
            EXPECT_EQ(std::fabs(p->y), 1.0f);
            EXPECT_EQ(std::fabs(p->z), 1.0f);
        }
        const double ux = t.v1.x - t.v0.x, uy = t.v1.y - t.v0.y, uz = t.v1.z - t.v0.z;
        const double wx = t.v2.x - t.v0.x, wy = t.v2.y - t.v0.y, wz = t.v2.z - t.v0.z;
        const double cx = uy * wz - uz * wy, cy = uz * wx - ux * wz, cz = ux * wy - uy * wx;
        area[face_axis][face_sign] += 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
        faces.insert({face_axis, face_sign});
    }
    EXPECT_EQ(faces.size(), 6u);
    for (auto& axis : area)
        for (double a : axis) EXPECT_DOUBLE_EQ(a, 4.0);
}

TEST(VectorRotateAboutCross, TurnsTheFirstVectorAboutTheirCross) {
    // a = x, b = y: axis y x x = -z, angle 2 * (x . y) = 0: unchanged.
    Vec4_t r = Vector_RotateAboutCross(Vec4_t{2, 0, 0, 0}, Vec4_t{0, 5, 0, 0});
    ExpectVec(r, 1, 0, 0, 1e-6f);
    // a = x, b = (1, 1, 0) / sqrt 2: angle sqrt 2 about -z.
    r = Vector_RotateAboutCross(Vec4_t{1, 0, 0, 0}, Vec4_t{1, 1, 0, 0});
    const float angle = 2.0f * std::sqrt(0.5f);
    ExpectVec(r, std::cos(angle), -std::sin(angle), 0, 1e-5f);
}
