// D3DX maths against GLM's left-handed, zero-to-one forms. GLM's matrices are
// column-major for column vectors; their memory is therefore exactly the
// row-major, row-vector layout of D3DXMATRIX, and A x B here is B * A there.
#include "platform/d3d9_base/d3dx_math.h"

#include <gtest/gtest.h>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cmath>
#include <cstring>
#include <random>

using namespace platform;

namespace {

// Copies the 16 floats in memory order without transposing; that alone turns GLM's column-vector
// matrix into the equivalent row-vector one.
D3DXMATRIX FromGlm(const glm::mat4& g) {
    D3DXMATRIX m;
    std::memcpy(m.f, glm::value_ptr(g), sizeof m.f);
    return m;
}

glm::mat4 ToGlm(const D3DXMATRIX& m) {
    glm::mat4 g;
    std::memcpy(glm::value_ptr(g), m.f, sizeof m.f);
    return g;
}

// The tolerance is absolute for each element, so callers choose it to suit the size of the values
// they compare.
void ExpectNear(const D3DXMATRIX& a, const D3DXMATRIX& b, float tolerance) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.f[i], b.f[i], tolerance) << "element " << i;
}

// All 16 elements are random, so the fourth column is not the 0, 0, 0, 1 of an affine matrix and
// the w terms get tested too.
D3DXMATRIX RandomMatrix(std::mt19937& rng) {
    std::uniform_real_distribution<float> d(-3.0f, 3.0f);
    D3DXMATRIX m;
    for (float& v : m.f) v = d(rng);
    return m;
}

}  // namespace

TEST(D3DXMath, ProjectionsAndViewsMatchLeftHandedForms) {
    struct Case {
        float fovy, aspect, zn, zf;
    };
    for (const Case& c : {Case{1.0471976f, 4.0f / 3.0f, 1.0f, 100.0f}, Case{0.5f, 1.0f, 0.1f, 5000.0f},
                          Case{1.5f, 16.0f / 9.0f, 2.0f, 3.0f}}) {
        D3DXMATRIX m;
        D3DXMatrixPerspectiveFovLH(&m, c.fovy, c.aspect, c.zn, c.zf);
        ExpectNear(m, FromGlm(glm::perspectiveLH_ZO(c.fovy, c.aspect, c.zn, c.zf)), 1e-5f);
        // Depth maps near to 0 and far to 1.
        D3DXVECTOR3 near_point{0.0f, 0.0f, c.zn}, far_point{0.0f, 0.0f, c.zf}, out;
        // TransformCoord divides by w, which the projection sets to the view depth. With zn = 1
        // and zf = 100, z becomes (z - 1) * 100 / 99: depth 1 gives 0, and depth 100 gives 100,
        // which divided by w = 100 is 1.
        EXPECT_NEAR(D3DXVec3TransformCoord(&out, &near_point, &m)->z, 0.0f, 1e-6f);
        EXPECT_NEAR(D3DXVec3TransformCoord(&out, &far_point, &m)->z, 1.0f, 1e-6f);

        D3DXMatrixOrthoLH(&m, c.aspect * 10.0f, 10.0f, c.zn, c.zf);
        // D3DXMatrixOrthoLH takes the full width and height while GLM takes the edges, so the
        // width of aspect * 10 becomes -hw to hw.
        const float hw = c.aspect * 5.0f;
        ExpectNear(m, FromGlm(glm::orthoLH_ZO(-hw, hw, -5.0f, 5.0f, c.zn, c.zf)), 1e-6f);
        // Off centre, also with y growing downwards (bottom below top).
        D3DXMatrixOrthoOffCenterLH(&m, -hw, 2.0f * hw, 7.0f, -3.0f, c.zn, c.zf);
        ExpectNear(m, FromGlm(glm::orthoLH_ZO(-hw, 2.0f * hw, 7.0f, -3.0f, c.zn, c.zf)), 1e-6f);
    }
    const D3DXVECTOR3 eye{3.0f, 4.0f, -5.0f}, at{0.5f, 1.0f, 2.0f}, up{0.0f, 1.0f, 0.0f};
    D3DXMATRIX view;
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    ExpectNear(view, FromGlm(glm::lookAtLH(glm::vec3(3, 4, -5), glm::vec3(0.5f, 1, 2), glm::vec3(0, 1, 0))), 1e-5f);
    D3DXVECTOR3 eye_in_view;
    D3DXVec3TransformCoord(&eye_in_view, &eye, &view);
    // The view matrix moves the eye to the origin, so its transformed position must have length
    // zero.
    EXPECT_NEAR(D3DXVec3Length(&eye_in_view), 0.0f, 1e-5f);
}

TEST(D3DXMath, RotationsMatchGlmAndCompose) {
    // The fixed seed repeats the same sequence on each run, so a failing iteration can be
    // reproduced.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> angle(-3.0f, 3.0f);
    for (int i = 0; i < 200; ++i) {
        const float a = angle(rng), yaw = angle(rng), pitch = angle(rng), roll = angle(rng);
        D3DXMATRIX rx, ry, rz;
        D3DXMatrixRotationX(&rx, a);
        D3DXMatrixRotationY(&ry, a);
        D3DXMatrixRotationZ(&rz, a);
        ExpectNear(rx, FromGlm(glm::rotate(glm::mat4(1.0f), a, glm::vec3(1, 0, 0))), 1e-6f);
        ExpectNear(ry, FromGlm(glm::rotate(glm::mat4(1.0f), a, glm::vec3(0, 1, 0))), 1e-6f);
        ExpectNear(rz, FromGlm(glm::rotate(glm::mat4(1.0f), a, glm::vec3(0, 0, 1))), 1e-6f);

        // Yaw-pitch-roll applies roll, then pitch, then yaw.
        D3DXMATRIX ypr, composed;
        D3DXMatrixRotationYawPitchRoll(&ypr, yaw, pitch, roll);
        D3DXMatrixRotationZ(&rz, roll);
        D3DXMatrixRotationX(&rx, pitch);
        D3DXMatrixRotationY(&ry, yaw);
        // With row vectors the left factor applies first, hence roll * pitch * yaw. The second
        // multiply also uses composed as both input and output.
        D3DXMatrixMultiply(&composed, &rz, &rx);
        D3DXMatrixMultiply(&composed, &composed, &ry);
        ExpectNear(ypr, composed, 1e-5f);

        // Axis-angle through a quaternion, and back from the matrix.
        const D3DXVECTOR3 axis{angle(rng), angle(rng), angle(rng)};
        D3DXQUATERNION q;
        D3DXQuaternionRotationAxis(&q, &axis, a);
        D3DXMATRIX from_q;
        D3DXMatrixRotationQuaternion(&from_q, &q);
        // The axis is random and not of unit length. GLM needs it normalised by hand, while the
        // D3DX calls get it raw and so must normalise it themselves.
        const glm::mat4 g = glm::mat4_cast(glm::angleAxis(a, glm::normalize(glm::vec3(axis.x, axis.y, axis.z))));
        ExpectNear(from_q, FromGlm(g), 1e-5f);
        D3DXMATRIX from_axis;
        D3DXMatrixRotationAxis(&from_axis, &axis, a);
        ExpectNear(from_axis, from_q, 1e-6f);
        D3DXQUATERNION back;
        D3DXQuaternionRotationMatrix(&back, &from_q);
        // q and -q describe the same rotation, and the conversion from a matrix may return either.
        // A negative dot product reveals the opposite one, and the sign turns it back before the
        // components are compared.
        const float sign = D3DXQuaternionDot(&back, &q) < 0.0f ? -1.0f : 1.0f;
        EXPECT_NEAR(back.x * sign, q.x, 1e-4f);
        EXPECT_NEAR(back.y * sign, q.y, 1e-4f);
        EXPECT_NEAR(back.z * sign, q.z, 1e-4f);
        EXPECT_NEAR(back.w * sign, q.w, 1e-4f);

        // The product of quaternions is the product of their matrices.
        D3DXQUATERNION q2, q12;
        const D3DXVECTOR3 other{1.0f, -2.0f, 0.5f};
        D3DXQuaternionRotationAxis(&q2, &other, roll);
        D3DXQuaternionMultiply(&q12, &q, &q2);
        D3DXMATRIX m2, m12, expected;
        D3DXMatrixRotationQuaternion(&m2, &q2);
        D3DXMatrixRotationQuaternion(&m12, &q12);
        // Fixes the order of D3DXQuaternionMultiply: the product of q and q2 rotates by q first
        // and then by q2, just as from_q * m2 does for row vectors.
        D3DXMatrixMultiply(&expected, &from_q, &m2);
        ExpectNear(m12, expected, 1e-5f);

        // Slerp against GLM, which also takes the shorter arc.
        const float t = (angle(rng) + 3.0f) / 6.0f;
        D3DXQUATERNION s;
        D3DXQuaternionSlerp(&s, &q, &q2, t);
        // The glm::quat constructor takes w first, unlike the x, y, z, w order of D3DXQUATERNION.
        const glm::quat gs = glm::slerp(glm::quat(q.w, q.x, q.y, q.z), glm::quat(q2.w, q2.x, q2.y, q2.z), t);
        EXPECT_NEAR(s.x, gs.x, 1e-4f);
        EXPECT_NEAR(s.y, gs.y, 1e-4f);
        EXPECT_NEAR(s.z, gs.z, 1e-4f);
        EXPECT_NEAR(s.w, gs.w, 1e-4f);
    }
    // A zero axis gives no rotation part.
    const D3DXVECTOR3 zero{0.0f, 0.0f, 0.0f};
    D3DXQUATERNION q;
    D3DXQuaternionRotationAxis(&q, &zero, 1.0f);
    EXPECT_EQ(q.x, 0.0f);
    EXPECT_EQ(q.y, 0.0f);
    EXPECT_EQ(q.z, 0.0f);
    // The quaternion holds the half angle, so an angle of 1 leaves w = cos(0.5) even though the
    // axis part is zero.
    EXPECT_FLOAT_EQ(q.w, std::cos(0.5f));
}

TEST(D3DXMath, MultiplyInverseAndTransformsMatchGlm) {
    std::mt19937 rng(11);
    for (int i = 0; i < 500; ++i) {
        const D3DXMATRIX a = RandomMatrix(rng), b = RandomMatrix(rng);
        D3DXMATRIX ab;
        D3DXMatrixMultiply(&ab, &a, &b);
        ExpectNear(ab, FromGlm(ToGlm(b) * ToGlm(a)), 1e-4f);
        D3DXMATRIX in_place = a;
        D3DXMatrixMultiply(&in_place, &in_place, &b);
        // The output may be the same object as an input. The comparison is bitwise, so the
        // in-place result must equal the separate one exactly.
        EXPECT_EQ(std::memcmp(in_place.f, ab.f, sizeof ab.f), 0);

        D3DXMATRIX inv;
        float det = 0.0f;
        ASSERT_NE(D3DXMatrixInverse(&inv, &det, &a), nullptr);
        // The tolerance grows with the value but never drops below 1e-3: a determinant of 50 may
        // differ by 0.05, one of 0.2 by 0.001.
        EXPECT_NEAR(det, glm::determinant(ToGlm(a)), 1e-3f * std::max(1.0f, std::fabs(det)));
        const glm::mat4 g = glm::inverse(ToGlm(a));
        for (int k = 0; k < 16; ++k)
            EXPECT_NEAR(inv.f[k], glm::value_ptr(g)[k], 1e-3f * std::max(1.0f, std::fabs(inv.f[k])));

        const D3DXVECTOR3 p{0.5f, -1.0f, 2.0f};
        D3DXVECTOR4 v4;
        D3DXVec3Transform(&v4, &p, &a);
        const glm::vec4 gv = ToGlm(a) * glm::vec4(0.5f, -1.0f, 2.0f, 1.0f);
        EXPECT_NEAR(v4.x, gv.x, 1e-5f);
        EXPECT_NEAR(v4.w, gv.w, 1e-5f);
        D3DXVECTOR3 n;
        D3DXVec3TransformNormal(&n, &p, &a);
        // A normal goes in with w = 0, so the translation row adds nothing; the point above uses w
        // = 1 and picks it up.
        const glm::vec4 gn = ToGlm(a) * glm::vec4(0.5f, -1.0f, 2.0f, 0.0f);
        EXPECT_NEAR(n.y, gn.y, 1e-5f);
    }
    D3DXMATRIX singular;
    std::memset(singular.f, 0, sizeof singular.f);
    // A single non-zero element leaves the determinant at zero. The inverse must then return null
    // and leave its output as it was, here the identity; the determinant pointer may be null.
    singular._11 = 1.0f;
    D3DXMATRIX untouched;
    D3DXMatrixIdentity(&untouched);
    EXPECT_EQ(D3DXMatrixInverse(&untouched, nullptr, &singular), nullptr);
    EXPECT_TRUE(D3DXMatrixIsIdentity(&untouched));
}

TEST(D3DXMath, TransformationComposesScaleRotationAndTranslation) {
    const D3DXVECTOR3 scale{2.0f, 3.0f, 4.0f}, translation{10.0f, 20.0f, 30.0f}, rc{1.0f, 0.0f, 0.0f};
    const D3DXVECTOR3 axis{0.0f, 1.0f, 0.0f};
    D3DXQUATERNION rot;
    D3DXQuaternionRotationAxis(&rot, &axis, 1.5707964f);
    D3DXMATRIX m;
    D3DXMatrixTransformation(&m, nullptr, nullptr, &scale, &rc, &rot, &translation);
    // (1, 1, 1) scales to (2, 3, 4), turns a quarter about y around (1, 0, 0)
    // to (1 + 4, 3, -(2 - 1)), then moves.
    const D3DXVECTOR3 p{1.0f, 1.0f, 1.0f};
    D3DXVECTOR3 out;
    D3DXVec3TransformCoord(&out, &p, &m);
    // Relative to the rotation centre the scaled point is (1, 3, 4), which turns to (4, 3, -1).
    // Adding the centre back gives (5, 3, -1), and the translation gives (15, 23, 29).
    EXPECT_NEAR(out.x, 15.0f, 1e-5f);
    EXPECT_NEAR(out.y, 23.0f, 1e-5f);
    EXPECT_NEAR(out.z, 29.0f, 1e-5f);
    // All null: identity.
    D3DXMatrixTransformation(&m, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(D3DXMatrixIsIdentity(&m));
    // A scaling rotation scales along the rotated axes: a quarter turn about
    // y swaps the x and z scale factors.
    const D3DXVECTOR3 xz{2.0f, 1.0f, 1.0f};
    D3DXMatrixTransformation(&m, nullptr, &rot, &xz, nullptr, nullptr, nullptr);
    const D3DXVECTOR3 unit_z{0.0f, 0.0f, 1.0f};
    D3DXVec3TransformCoord(&out, &unit_z, &m);
    // The z factor is 1 and the x factor 2, so a result of 2 shows that the scaling rotation was
    // applied.
    EXPECT_NEAR(out.z, 2.0f, 1e-5f);
}

TEST(D3DXMath, PlanesAndBoundingSphere) {
    struct Case {
        D3DXVECTOR3 p1, p2, p3;
        D3DXPLANE expected;
    };
    // The order of the points decides which way the normal faces. In the second case the edges (0,
    // 1, 0) and (1, 0, 0) have the cross product (0, 0, -1), and d = 5 puts z = 5 on the plane.
    const Case cases[] = {
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1, 0}},
        {{0, 0, 5}, {0, 1, 5}, {1, 0, 5}, {0, 0, -1, 5}},
        {{2, 0, 0}, {2, 0, 1}, {2, 1, 0}, {-1, 0, 0, 2}},
    };
    for (const Case& c : cases) {
        D3DXPLANE p;
        D3DXPlaneFromPoints(&p, &c.p1, &c.p2, &c.p3);
        EXPECT_NEAR(p.a, c.expected.a, 1e-6f);
        EXPECT_NEAR(p.b, c.expected.b, 1e-6f);
        EXPECT_NEAR(p.c, c.expected.c, 1e-6f);
        EXPECT_NEAR(p.d, c.expected.d, 1e-6f);
        EXPECT_NEAR(D3DXPlaneDotCoord(&p, &c.p3), 0.0f, 1e-6f);
    }
    // Moving a plane by a translation: pass the inverse transpose.
    D3DXPLANE floor{0, 1, 0, 0}, moved;
    D3DXMATRIX t, inv, inv_t;
    D3DXMatrixTranslation(&t, 0, 3, 0);
    D3DXMatrixInverse(&inv, nullptr, &t);
    D3DXMatrixTranspose(&inv_t, &inv);
    // The inverse transpose carries -3 in the fourth column of its second row, so the floor (0, 1,
    // 0, 0) becomes (0, 1, 0, -3), which is zero at y = 3.
    D3DXPlaneTransform(&moved, &floor, &inv_t);
    const D3DXVECTOR3 at3{7, 3, -2};
    EXPECT_NEAR(D3DXPlaneDotCoord(&moved, &at3), 0.0f, 1e-6f);

    // The padding makes the stride 16 bytes instead of 12. A function that ignored the stride
    // would read the 9s as coordinates and miss the expected sphere.
    struct Padded {
        D3DXVECTOR3 p;
        float pad;
    };
    const Padded points[] = {{{-1, 0, 0}, 9}, {{1, 0, 0}, 9}, {{0, 2, 0}, 9}, {{0, -2, 0}, 9}};
    D3DXVECTOR3 centre;
    float radius = 0;
    ASSERT_EQ(D3DXComputeBoundingSphere(&points[0].p, 4, sizeof(Padded), &centre, &radius), S_OK);
    EXPECT_FLOAT_EQ(centre.x, 0.0f);
    EXPECT_FLOAT_EQ(centre.y, 0.0f);
    // The points at y = 2 and y = -2 lie farthest from the centre and set the radius; those at x =
    // 1 and x = -1 fall inside.
    EXPECT_FLOAT_EQ(radius, 2.0f);
    EXPECT_EQ(D3DXComputeBoundingSphere(nullptr, 4, 12, &centre, &radius), D3DERR_INVALIDCALL);
}
