/*
 * Checks matrix multiplication, inversion, yaw/pitch/roll extraction, four-way max/min and 2D line
 * helpers. Results are held either to exact bits, where rounding order is part of the contract, or
 * to a tolerance against GLM in double precision. The helpers build random inputs and a plain
 * scalar product, which the tests then compare with the functions under test. Random tests seed
 * their own generator with a fixed number, so a failing case index can be reproduced as long as
 * the number and order of draws stay the same.
 */
#include "engine/qvt/geom/matrix.h"

#include <gtest/gtest.h>

#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace platform;

namespace {

// Fills the sixteen floats in storage order with unrelated values, so no row or column is 0 or 1
// by construction and a product cannot pass by dropping terms.
D3DXMATRIX RandomMatrix(std::mt19937& rng) {
    std::uniform_real_distribution<float> d(-4.0f, 4.0f);
    D3DXMATRIX m;
    for (float& v : m.f) v = d(rng);
    return m;
}

// A typical placement: rotation, non-uniform scale and a translation, or a
// projection after a view.
D3DXMATRIX RandomTransform(std::mt19937& rng, bool projective) {
    std::uniform_real_distribution<float> angle(-3.0f, 3.0f), scale(0.5f, 2.0f), move(-100.0f, 100.0f);
    D3DXMATRIX r, s, t, m;
    D3DXMatrixRotationYawPitchRoll(&r, angle(rng), angle(rng), angle(rng));
    D3DXMatrixScaling(&s, scale(rng), scale(rng), scale(rng));
    D3DXMatrixTranslation(&t, move(rng), move(rng), move(rng));
    // With row vectors the left factor applies first: scale, then rotation, then translation.
    // Putting the translation earlier would scale and turn the offset as well.
    D3DXMatrixMultiply(&m, &s, &r);
    D3DXMatrixMultiply(&m, &m, &t);
    // The projection makes the last column differ from (0, 0, 0, 1), so an inverse that assumes an
    // affine matrix would fail on these inputs.
    if (projective) {
        D3DXMATRIX p;
        D3DXMatrixPerspectiveFovLH(&p, 1.0f, 1.3f, 1.0f, 500.0f);
        D3DXMatrixMultiply(&m, &m, &p);
    }
    return m;
}

// The documented order: four products, two pair sums, one final sum.
D3DXMATRIX ReferenceProduct(const D3DXMATRIX& a, const D3DXMATRIX& b) {
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            const float p0 = a.m[i][0] * b.m[0][j];
            const float p1 = a.m[i][1] * b.m[1][j];
            const float p2 = a.m[i][2] * b.m[2][j];
            const float p3 = a.m[i][3] * b.m[3][j];
            // The grouping matters because float addition is not associative. With products 1e8,
            // 1, -1e8, 1 the pair sums are 1e8 and -1e8 and the result is 0, while adding from
            // left to right gives 1.
            const float lo = p0 + p1;
            const float hi = p2 + p3;
            r.m[i][j] = lo + hi;
        }
    }
    return r;
}

// Stricter than comparing floats: +0 and -0 count as different, and NaNs match only with the same
// payload.
bool SameBits(const D3DXMATRIX& a, const D3DXMATRIX& b) { return std::memcmp(a.f, b.f, sizeof a.f) == 0; }

// Copying the bytes avoids the undefined behaviour of reading a float through an integer pointer.
std::uint32_t Bits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

}  // namespace

TEST(MatrixMultiply, AliasedOperandsAndReferenceOrderAreBitExact) {
    std::mt19937 rng(1);
    for (int i = 0; i < 1000; ++i) {
        const D3DXMATRIX a = RandomMatrix(rng), b = RandomMatrix(rng);
        D3DXMATRIX separate;
        EXPECT_EQ(MatrixMultiply(&separate, &a, &b), &separate);
        // Fatal on failure, because the aliasing checks below use this result as their reference.
        ASSERT_TRUE(SameBits(separate, ReferenceProduct(a, b))) << "case " << i;

        // When the output is also an operand, storing an element too early destroys input: a's
        // element [0][0] is still needed for [0][1], and b's [0][0] for the later rows. Both
        // aliasings are tried, since buffering one row would protect a but not b.
        D3DXMATRIX out_is_a = a;
        MatrixMultiply(&out_is_a, &out_is_a, &b);
        EXPECT_TRUE(SameBits(out_is_a, separate));
        D3DXMATRIX out_is_b = b;
        MatrixMultiply(&out_is_b, &a, &out_is_b);
        EXPECT_TRUE(SameBits(out_is_b, separate));

        D3DXMATRIX in_place = a;
        EXPECT_EQ(MatrixMultiplyInPlace(&in_place, &b), &in_place);
        EXPECT_TRUE(SameBits(in_place, separate));
    }
}

TEST(MatrixInverse, MatchesGlmOnPlacementsAndProjections) {
    std::mt19937 rng(2);
    double worst_glm = 0, worst_ours = 0;
    for (int i = 0; i < 2000; ++i) {
        const D3DXMATRIX m = RandomTransform(rng, i % 2 == 1);
        D3DXMATRIX inv;
        MatrixInverse(&inv, &m);
        // Single-precision rounding of a projection's inverse differs between
        // methods; the reference is GLM's inverse of the same matrix in double.
        glm::dmat4 g;
        // Copies by flat index although GLM stores columns and D3DX stores rows, so g is the
        // transpose of m. The inverse of a transpose is the transpose of the inverse, so equal
        // flat indices still match in the results.
        for (int k = 0; k < 16; ++k) glm::value_ptr(g)[k] = m.f[k];
        const glm::dmat4 gi = glm::inverse(g);
        const double* expected = glm::value_ptr(gi);
        // Starting at 1 keeps the tolerance from shrinking towards zero for small inverses. A
        // placement whose largest inverse element is 200 gets 200 * 1e-5 = 2e-3.
        double scale = 1.0;
        for (int k = 0; k < 16; ++k) scale = std::max(scale, std::fabs(expected[k]));
        // Placements keep 1e-5 of the largest element; a projection after a
        // far translation loses a little more in any single-precision inverse
        // (GLM's own float inverse included, checked below).
        const double tolerance = (i % 2 == 1 ? 3e-5 : 1e-5) * scale;
        for (int k = 0; k < 16; ++k) ASSERT_NEAR(inv.f[k], expected[k], tolerance) << "case " << i << " element " << k;
        glm::mat4 gf;
        std::memcpy(glm::value_ptr(gf), m.f, sizeof m.f);
        const glm::mat4 gfi = glm::inverse(gf);
        for (int k = 0; k < 16; ++k) worst_glm = std::max(worst_glm, std::fabs(glm::value_ptr(gfi)[k] - expected[k]) / scale);
        for (int k = 0; k < 16; ++k) worst_ours = std::max(worst_ours, std::fabs(inv.f[k] - expected[k]) / scale);

        D3DXMATRIX in_place = m;
        MatrixInverse(&in_place, &in_place);
        EXPECT_TRUE(SameBits(in_place, inv));
    }
    // Compares the worst relative errors over the whole run, not case by case, so a single matrix
    // may come out less accurate than GLM's float inverse.
    EXPECT_LE(worst_ours, worst_glm);
}

TEST(MatrixInverse, ExactAndSingularCases) {
    D3DXMATRIX identity, inv;
    D3DXMatrixIdentity(&identity);
    MatrixInverse(&inv, &identity);
    EXPECT_TRUE(D3DXMatrixIsIdentity(&inv));

    struct Move {
        float x, y, z;
    };
    for (const Move& t : {Move{3.5f, -7.25f, 1e4f}, Move{0.1f, 0.2f, 0.3f}, Move{-123.456f, 0.0f, 9e-3f}}) {
        D3DXMATRIX m;
        D3DXMatrixTranslation(&m, t.x, t.y, t.z);
        MatrixInverse(&inv, &m);
        D3DXMATRIX expected;
        D3DXMatrixTranslation(&expected, -t.x, -t.y, -t.z);
        // Exact equality on purpose: inverting a pure translation must only negate the offset,
        // without rounding. EXPECT_EQ treats -0 and +0 as equal, which the negated zero y in the
        // last row needs.
        for (int k = 0; k < 16; ++k) EXPECT_EQ(inv.f[k], expected.f[k]) << k;
    }

    D3DXMATRIX singular;
    D3DXMatrixIdentity(&singular);
    singular._22 = 0.0f;  // flattens y
    // A zero determinant must show up as infinity or NaN somewhere in the output; which elements
    // carry it is left open.
    MatrixInverse(&inv, &singular);
    bool any_non_finite = false;
    for (float v : inv.f) any_non_finite |= !std::isfinite(v);
    EXPECT_TRUE(any_non_finite);
}

TEST(MatrixToYawPitchRoll, IdentityPolesAndRoundTrip) {
    // The 9s are not valid answers, so an output that is never written fails the zero checks.
    float yaw = 9, pitch = 9, roll = 9;
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    MatrixToYawPitchRoll(&m, &yaw, &pitch, &roll);
    EXPECT_EQ(yaw, 0.0f);
    EXPECT_EQ(pitch, 0.0f);
    EXPECT_EQ(roll, 0.0f);

    // At the poles roll is folded into yaw, taken from m[4] and m[0].
    struct Pole {
        float pitch;
        std::uint32_t bits;
        float yaw_sign;
    };
    for (const Pole& p : {Pole{-1.5707964f, 0xBFC90FDBu, -1.0f}, Pole{1.5707964f, 0x3FC90FDBu, 1.0f}}) {
        D3DXMatrixRotationYawPitchRoll(&m, 0.3f, p.pitch, 0.2f);
        // The built matrix holds -sin(pitch) here, possibly rounded; setting it to exactly -1 or 1
        // forces the pole branch.
        m.f[9] = -p.yaw_sign;  // exactly at the pole
        MatrixToYawPitchRoll(&m, &yaw, &pitch, &roll);
        EXPECT_EQ(Bits(pitch), p.bits);
        EXPECT_EQ(roll, 0.0f);
        // Only one combined angle survives at a pole. Yaw 0.3 and roll 0.2 come back as about 0.1
        // (the difference) at positive pitch and 0.5 (the sum) at negative pitch.
        EXPECT_FLOAT_EQ(yaw, static_cast<float>(std::atan2(p.yaw_sign * double(m.f[4]), double(m.f[0]))));
    }

    std::mt19937 rng(3);
    // The ranges stop short of pi and pi/2: past them the same rotation has other angles, and the
    // round trip would not return its input.
    std::uniform_real_distribution<float> full(-3.1f, 3.1f), half(-1.55f, 1.55f);
    for (int i = 0; i < 2000; ++i) {
        const float y = full(rng), p = half(rng), r = full(rng);
        D3DXMatrixRotationYawPitchRoll(&m, y, p, r);
        MatrixToYawPitchRoll(&m, &yaw, &pitch, &roll);
        ASSERT_NEAR(yaw, y, 2e-3f) << i;
        ASSERT_NEAR(pitch, p, 2e-3f) << i;
        ASSERT_NEAR(roll, r, 2e-3f) << i;
    }
}

TEST(MaxMin4f, ComparisonsTakeTheSecondCandidateOnTiesAndNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float a, b, c, d, max, min;
    };
    const Case cases[] = {
        {1, 1, 0, 0, 1, 0},
        {2, 2, 2, 2, 2, 2},
        {-1, 5, 3, 4, 5, -1},
        {4, 3, 2, 1, 4, 1},
        // max: (1 > NaN) fails -> NaN; (NaN > 0) fails -> 0.
        // min: (NaN > 1) fails -> NaN; (0 > 0) fails -> 0; (0 > NaN) fails -> 0.
        {1, nan, 0, 0, 0, 0},
        // max: (NaN > 1) fails -> 1; 3; 3. min: (1 > NaN) fails -> 1; 2; (2 > 1) -> 1.
        {nan, 1, 2, 3, 3, 1},
    };
    for (const Case& c : cases) {
        // std::fmax would not do here: it skips NaN and would give 1 for the row {1, nan, 0, 0},
        // where the comparison chain gives 0.
        const float mx = max4f(c.a, c.b, c.c, c.d), mn = min4f(c.a, c.b, c.c, c.d);
        // NaN never equals itself, so a row that expects NaN needs this separate check.
        if (std::isnan(c.max))
            EXPECT_TRUE(std::isnan(mx));
        else
            EXPECT_EQ(mx, c.max) << c.a << " " << c.b << " " << c.c << " " << c.d;
        if (std::isnan(c.min))
            EXPECT_TRUE(std::isnan(mn));
        else
            EXPECT_EQ(mn, c.min) << c.a << " " << c.b << " " << c.c << " " << c.d;
    }
}

TEST(Line2D, FromPointsDistanceAndDegenerateNormalisation) {
    const Vec2_t p0{1, 1}, p1{4, 5};
    Line2D_t line;
    float out[3];
    Line2D_FromPoints(&line, out, &p0, &p1);
    // The direction is (3, 4), so the normal (a, b) is (4, -3) and c is -1. Both points satisfy
    // a*x + b*y + c = 0: 4 - 3 - 1 and 16 - 15 - 1.
    EXPECT_EQ(line.a, 4.0f);
    EXPECT_EQ(line.b, -3.0f);
    EXPECT_EQ(line.c, 4.0f * 1 - 1 * 5.0f);
    EXPECT_EQ(out[2], line.c);
    EXPECT_EQ(Line2D_PointDistance(&line, &p1), 0.0f);
    const Vec2_t off{1 + 4, 1 - 3};  // 5 units along the normal
    // At (5, -2) the line's expression is 20 + 6 - 1 = 25, and dividing by the normal's length 5
    // gives 5.
    EXPECT_FLOAT_EQ(Line2D_PointDistance(&line, &off), 5.0f);

    // Divides a and b by |a| + |b| = 7, giving 4/7 and -3/7, while c keeps its value of -1.
    Line2D_NormalizeL1(&line, out);
    EXPECT_FLOAT_EQ(std::fabs(line.a) + std::fabs(line.b), 1.0f);
    EXPECT_EQ(out[2], -1.0f);

    // A zero normal gives 0/0, so a and b become NaN while c is left as it was.
    Line2D_t flat{0, 0, 7};
    Line2D_NormalizeL1(&flat, out);
    EXPECT_TRUE(std::isnan(flat.a) && std::isnan(flat.b));
    EXPECT_EQ(flat.c, 7.0f);

    Vec2_t perp;
    const Vec2_t v{2, 3};
    Line2D_Perpendicular(&v, &perp);
    // (x, y) becomes (y, -x), a clockwise quarter turn; the dot product 2*3 + 3*(-2) is 0.
    EXPECT_EQ(perp.x, 3.0f);
    EXPECT_EQ(perp.y, -2.0f);
}
