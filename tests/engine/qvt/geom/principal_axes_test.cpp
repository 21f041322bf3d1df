/*
 * Checks the fitting of oriented boxes and cylinders to point sets, along with the covariance,
 * eigenvector, sorting and frame-building steps used for such fits. Small hand-computed sets pin
 * exact values and the degenerate spectra, where eigenvectors are not unique. A random test then
 * fits turned clouds and compares the axes with Eigen's solver. Eigenvectors have no fixed sign,
 * so most axis comparisons go through absolute values, and handedness is checked separately.
 */
#include "engine/qvt/geom/principal_axes.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <random>
#include <vector>

namespace {

float Dot3(const float* a, const Vec4_t& b) { return a[0] * b.x + a[1] * b.y + a[2] * b.z; }

// For unit axes the triple product (x cross y) . z reaches 1 only when they are mutually
// perpendicular and right-handed. A mirrored frame gives -1, so one number covers both properties.
void ExpectRightHandedUnitFrame(const OrientedBox_t& box) {
    for (int k = 0; k < 3; ++k) {
        const float* a = box.axis[k];
        EXPECT_NEAR(a[0] * a[0] + a[1] * a[1] + a[2] * a[2], 1.0f, 1e-4f);
    }
    const float* x = box.axis[0];
    const float* y = box.axis[1];
    const float* z = box.axis[2];
    const float cx = x[1] * y[2] - x[2] * y[1], cy = x[2] * y[0] - x[0] * y[2], cz = x[0] * y[1] - x[1] * y[0];
    EXPECT_NEAR(cx * z[0] + cy * z[1] + cz * z[2], 1.0f, 1e-3f);
}

// Projects the offset from the centre onto each axis and compares it with that half extent. The
// tolerance is an absolute distance, so callers with large clouds must scale it.
bool Contains(const OrientedBox_t& box, const Vec4_t& p, float tolerance) {
    const Vec4_t d{p.x - box.centre[0], p.y - box.centre[1], p.z - box.centre[2], 0};
    for (int k = 0; k < 3; ++k)
        if (std::fabs(Dot3(box.axis[k], d)) > box.half[k] + tolerance) return false;
    return true;
}

}  // namespace

TEST(PrincipalAxes, MeanCovarianceAndTheDoubleRoot) {
    const Vec4_t two[2] = {{-1, 0, 0, 1}, {1, 0, 0, 1}};
    Vec4_t mean;
    Symmetric3_t cov;
    Points_MeanCovariance(two, 2, &mean, &cov);
    EXPECT_EQ(mean.x, 0.0f);
    EXPECT_EQ(mean.w, 1.0f);
    // The entries are sums of squared deviations, not averages: (-1)^2 + 1^2 = 2, where dividing
    // by the count would give 1.
    EXPECT_EQ(cov.a00, 2.0f);
    EXPECT_EQ(cov.a01 + cov.a02 + cov.a11 + cov.a12 + cov.a22, 0.0f);
    Vec4_t e0, e1, e2;
    Symmetric3_Eigenvectors(&cov, &e0, &e1, &e2);  // a double root at 0
    // Any perpendicular pair in the yz plane would be valid for the double root; the test pins
    // world y and z, with positive signs.
    EXPECT_NEAR(e0.x, 1, 1e-6f);
    EXPECT_NEAR(e1.y, 1, 1e-6f);
    EXPECT_NEAR(e2.z, 1, 1e-6f);

    // A triple root (cube corners, one point): the world axes, boxes still hold.
    std::vector<Vec4_t> cube;
    for (int k = 0; k < 8; ++k) cube.push_back(Vec4_t{(k & 1) ? 3.f : 1.f, (k & 2) ? 3.f : 1.f, (k & 4) ? 3.f : 1.f, 1});
    OrientedBox_t box;
    OrientedBox_FitPoints(cube.data(), 8, &box);
    ExpectRightHandedUnitFrame(box);
    for (const Vec4_t& p : cube) EXPECT_TRUE(Contains(box, p, 1e-5f));
    // The count of 1 takes only the first point, so the covariance is zero and the box collapses
    // onto that point.
    OrientedBox_FitPoints(two, 1, &box);
    ExpectRightHandedUnitFrame(box);
    EXPECT_EQ(box.half[0], 0.0f);
}

TEST(PrincipalAxes, BoxAndCylinderFits) {
    std::vector<Vec4_t> corners;
    // The half extents 2, 1 and 0.5 give sums of squares 32, 8 and 2, so x, y, z is the only order
    // by decreasing spread.
    for (int k = 0; k < 8; ++k)
        corners.push_back(Vec4_t{1 + ((k & 1) ? 2.f : -2.f), 1 + ((k & 2) ? 1.f : -1.f), 1 + ((k & 4) ? 0.5f : -0.5f), 1});
    OrientedBox_t box;
    OrientedBox_FitPoints(corners.data(), 8, &box);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(box.centre[i], 1.0f, 1e-6f);
    EXPECT_NEAR(std::fabs(box.axis[0][0]), 1, 1e-5f);
    EXPECT_NEAR(std::fabs(box.axis[1][1]), 1, 1e-5f);
    EXPECT_NEAR(std::fabs(box.axis[2][2]), 1, 1e-5f);
    EXPECT_NEAR(box.half[0], 2, 1e-5f);
    EXPECT_NEAR(box.half[1], 1, 1e-5f);
    EXPECT_NEAR(box.half[2], 0.5f, 1e-5f);
    ExpectRightHandedUnitFrame(box);

    // The sums of squares are 4 in x, 16 in y and 200 in z, so the axis must be z. The radius is
    // 2, set by the points farthest from that axis, not the 1 of the x pairs.
    const Vec4_t pts[8] = {{1, 0, 5, 1}, {-1, 0, 5, 1}, {1, 0, -5, 1}, {-1, 0, -5, 1},
                           {0, 2, 5, 1}, {0, -2, 5, 1}, {0, 2, -5, 1}, {0, -2, -5, 1}};
    Vec4_t centre, axis;
    float tmin, tmax, radius;
    EXPECT_EQ(Cylinder_FitPoints(pts, 8, &centre, &axis, &tmin, &tmax, &radius), &radius);
    EXPECT_NEAR(centre.x, 0, 1e-6f);
    EXPECT_NEAR(centre.z, 0, 1e-6f);
    EXPECT_NEAR(std::fabs(axis.z), 1, 1e-6f);
    // The ends lie symmetrically about the centre, so these values hold whichever way the axis
    // points.
    EXPECT_NEAR(tmin, -5, 1e-5f);
    EXPECT_NEAR(tmax, 5, 1e-5f);
    EXPECT_NEAR(radius, 2, 1e-5f);
}

TEST(PrincipalAxes, EigenvectorsAgreeWithEigenAndFitsHoldTheirPoints) {
    std::mt19937 rng(33);
    std::uniform_real_distribution<float> d(-10.0f, 10.0f), stretch(0.1f, 5.0f);
    int compared = 0;
    for (int set = 0; set < 1000; ++set) {
        // A stretched and turned cloud, so that the spreads differ.
        const int n = 4 + set % 40;
        platform::D3DXMATRIX turn;
        platform::D3DXMatrixRotationYawPitchRoll(&turn, d(rng), d(rng), d(rng));
        const float sx = stretch(rng), sy = stretch(rng), sz = stretch(rng);
        std::vector<Vec4_t> pts;
        for (int i = 0; i < n; ++i) {
            const Vec4_t local{d(rng) * sx, d(rng) * sy, d(rng) * sz, 1};
            pts.push_back(Vec4_TransformPoint(local, &turn));
        }
        OrientedBox_t box;
        OrientedBox_FitPoints(pts.data(), n, &box);
        // The slack grows with the box's first half extent, because rounding in the projections
        // grows with the cloud.
        for (const Vec4_t& p : pts) ASSERT_TRUE(Contains(box, p, 1e-4f * (1 + box.half[0]))) << "set " << set;
        ExpectRightHandedUnitFrame(box);

        Vec4_t mean;
        Symmetric3_t c;
        Points_MeanCovariance(pts.data(), n, &mean, &c);
        Eigen::Matrix3d m;
        // Expands the six stored entries to nine, mirroring those off the diagonal.
        m << c.a00, c.a01, c.a02, c.a01, c.a11, c.a12, c.a02, c.a12, c.a22;
        Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(m);
        const Eigen::Vector3d values = solver.eigenvalues();  // increasing
        const double scale = std::max(1.0, values(2));
        // Only well-separated spectra have unique axes to compare.
        if (values(2) - values(1) < 1e-2 * scale || values(1) - values(0) < 1e-2 * scale) continue;
        ++compared;
        for (int k = 0; k < 3; ++k) {
            // Eigen sorts eigenvalues upwards and the box axes go by decreasing spread, so column
            // 2 - k pairs with axis k.
            const Eigen::Vector3d v = solver.eigenvectors().col(2 - k);
            const double dot = v(0) * box.axis[k][0] + v(1) * box.axis[k][1] + v(2) * box.axis[k][2];
            EXPECT_NEAR(std::fabs(dot), 1.0, 2e-3) << "set " << set << " axis " << k;
        }
    }
    // Keeps the filter above from quietly emptying the test: more than 800 of the 1000 clouds must
    // be compared.
    EXPECT_GT(compared, 800);
}

TEST(PrincipalAxes, SortsAndFrames) {
    KeyedEntry_t e[3] = {{10, 1}, {11, 3}, {12, 2}};
    KeyedTriple_SortDescending(e);
    EXPECT_EQ(e[0].tag, 11u);
    EXPECT_EQ(e[1].tag, 12u);
    EXPECT_EQ(e[2].tag, 10u);
    // Equal keys must keep their input order, so tag 1 stays ahead of tag 2.
    KeyedEntry_t ties[3] = {{1, 2}, {2, 2}, {3, 1}};
    KeyedTriple_SortDescending(ties);
    EXPECT_EQ(ties[0].tag, 1u);
    EXPECT_EQ(ties[1].tag, 2u);

    platform::D3DXMATRIX m;
    EXPECT_EQ(Matrix_RotationBetween(&m, Vec4_t{0, 1, 0, 0}, Vec4_t{1, 0, 0, 0}), &m);
    const Vec4_t up = Vec4_TransformPoint(Vec4_t{0, 1, 0, 1}, &m);
    EXPECT_NEAR(up.x, 1, 1e-6f);
    EXPECT_NEAR(up.y, 0, 1e-6f);
    EXPECT_NEAR(up.z, 0, 1e-6f);
    const Vec4_t a{3, -1, 2, 0}, b{-1, 4, 0.5f, 0};
    Matrix_RotationBetween(&m, a, b);
    const Vec4_t turned = Vec4_TransformPoint(Vec4_t{a.x, a.y, a.z, 1}, &m);
    // A rotation keeps a's length, sqrt(9 + 1 + 4), while b's is sqrt(1 + 16 + 0.25). Dividing
    // each by its own length leaves only the directions to compare.
    const float la = std::sqrt(14.0f), lb = std::sqrt(17.25f);
    EXPECT_NEAR(turned.x / la, b.x / lb, 1e-5f);
    EXPECT_NEAR(turned.y / la, b.y / lb, 1e-5f);
    EXPECT_NEAR(turned.z / la, b.z / lb, 1e-5f);

    // The w values of 9 must not reach the matrix, and the position's w of 0 must become 1;
    // otherwise the comparison with a plain translation fails.
    const Vec4_t axes[3] = {{1, 0, 0, 9}, {0, 1, 0, 9}, {0, 0, 1, 9}};
    EXPECT_EQ(Matrix_FromAxes(&m, axes, Vec4_t{5, 6, 7, 0}), &m);
    platform::D3DXMATRIX t;
    platform::D3DXMatrixTranslation(&t, 5, 6, 7);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m.f[i], t.f[i]) << i;
}
