/*
 * Fits oriented boxes and cylinders to point sets and builds rotation matrices from axes. Both
 * fits take the same path: Points_MeanCovariance sums the points' spread about their mean,
 * Symmetric3_Eigenvectors turns it into axes ordered by decreasing spread, and a second pass over
 * the points measures extents along or around them. The eigenvalues come from the closed solution
 * of the cubic, and the sign of its discriminant decides which eigenvector routine is used. Where
 * no usable axes result, the coordinate axes stand in.
 */
#include "engine/qvt/geom/principal_axes.h"

#include "engine/qvt/geom/vec.h"

#include <cfloat>
#include <cmath>

using namespace geom;

namespace {

// The exponent 1/3 as the f32 nearest it, used in double precision.
float CubeRoot(float v) { return static_cast<float>(std::pow(double(v), double(0.333333343f))); }

// The length must not be zero; the eigenvector code relies on the resulting NaN to detect that no
// axis was found.
Vec4_t NormaliseAllLanes(const Vec4_t& v) {
    const float len = Length(v);
    return Vec4_t{v.x / len, v.y / len, v.z / len, v.w / len};
}

bool Finite(const Vec4_t& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

// The products are summed but not divided by n. This scales the eigenvalues and leaves the
// eigenvectors as they are.
void Points_MeanCovariance(const Vec4_t* points, std::int32_t n, Vec4_t* mean, Symmetric3_t* cov) {
    *cov = Symmetric3_t{0, 0, 0, 0, 0, 0};
    if (n < 1) {
        *mean = Vec4_t{0, 0, 0, 0};
        return;
    }
    Vec4_t sum = points[0];
    for (std::int32_t i = 1; i < n; ++i) sum = Add(sum, points[i]);
    const float inv = static_cast<float>(1.0 / n);
    *mean = Scale(sum, inv);
    for (std::int32_t i = 0; i < n; ++i) {
        const float dx = points[i].x - mean->x, dy = points[i].y - mean->y, dz = points[i].z - mean->z;
        cov->a00 += dx * dx;
        cov->a01 += dx * dy;
        cov->a02 += dx * dz;
        cov->a11 += dy * dy;
        cov->a12 += dy * dz;
        cov->a22 += dz * dz;
    }
}

void Symmetric3_SimpleEigenvector(const Symmetric3_t* a, float l, Vec4_t* out) {
    const float m00 = a->a00 - l, m11 = a->a11 - l, m22 = a->a22 - l;
    const float c[6] = {
        m11 * m22 - a->a12 * a->a12, a->a02 * a->a12 - a->a01 * m22, a->a01 * a->a12 - a->a02 * m11,
        m00 * m22 - a->a02 * a->a02, a->a01 * a->a02 - m00 * a->a12, m00 * m11 - a->a01 * a->a01,
    };
    int best = 0;
    for (int i = 1; i < 6; ++i)
        if (std::fabs(c[i]) > std::fabs(c[best])) best = i;
    // c00 | c01, c11 | c02, c12, c22 pick the adjugate's columns.
    if (best == 0)
        *out = Vec4_t{c[0], c[1], c[2], 1};
    else if (best == 1 || best == 3)
        *out = Vec4_t{c[1], c[3], c[4], 1};
    else
        *out = Vec4_t{c[2], c[4], c[5], 1};
}

void Symmetric3_DoubleEigenvectors(const Symmetric3_t* a, float l, Vec4_t* u, Vec4_t* v) {
    const float m00 = a->a00 - l, m11 = a->a11 - l, m22 = a->a22 - l;
    const float e[6] = {m00, a->a01, a->a02, m11, a->a12, m22};
    int best = 0;
    for (int i = 1; i < 6; ++i)
        if (std::fabs(e[i]) > std::fabs(e[best])) best = i;
    Vec4_t r;
    if (best <= 2)
        r = Vec4_t{m00, a->a01, a->a02, 0};
    else if (best <= 4)
        r = Vec4_t{a->a01, m11, a->a12, 0};
    else
        r = Vec4_t{a->a02, a->a12, m22, 0};
    if (best <= 1)
        *u = Vec4_t{-a->a01, m00, 0, 1};
    else if (best == 2)
        *u = Vec4_t{a->a02, 0, -m00, 1};
    else if (best <= 4)
        *u = Vec4_t{0, -a->a12, m11, 1};
    else
        *u = Vec4_t{0, -m22, a->a12, 1};
    *v = Cross(r, *u);
    v->w = 1;
}

void Symmetric3_Eigenvectors(const Symmetric3_t* a, Vec4_t* e0, Vec4_t* e1, Vec4_t* e2) {
    const float a00 = a->a00, a01 = a->a01, a02 = a->a02, a11 = a->a11, a12 = a->a12, a22 = a->a22;
    // T, S and D are the trace, the sum of the principal 2 x 2 minors and the determinant.
    // Substituting l = x + T/3 in the characteristic polynomial leaves x^3 + p*x + q = 0, and
    // delta is the discriminant that tells its cases apart.
    const float T = a00 + a11 + a22;
    const float S = a00 * a11 - a01 * a01 + a22 * a00 - a02 * a02 + a22 * a11 - a12 * a12;
    const float D = 2 * a01 * a02 * a12 + a22 * a00 * a11 - a00 * a12 * a12 - a11 * a02 * a02 - a22 * a01 * a01;
    const float p = (3 * S - T * T) / 3;
    const float q = (9 * S * T - 2 * T * T * T - 27 * D) / 27;
    const float h = q * 0.5f;
    const float delta = h * h + p * p * p / 27;
    const float third = T / 3;
    // A symmetric matrix has three real eigenvalues, so delta is positive only through rounding;
    // the coordinate axes are returned.
    if (delta > 1e-6f) {
        *e0 = Vec4_t{1, 0, 0, 1};
        *e1 = Vec4_t{0, 1, 0, 1};
        *e2 = Vec4_t{0, 0, 1, 1};
        return;
    }
    if (delta >= -1e-6f) {
        float rho = CubeRoot(std::fabs(h));
        if (h < 0) rho = -rho;
        // For diag(3, 1, 1), h = -8/27 and delta = 0, so rho = -2/3, the double root is 5/3 - 2/3
        // = 1 and the simple one 5/3 + 4/3 = 3.
        const float ld = third + rho, ls = third - 2 * rho;
        Symmetric3_DoubleEigenvectors(a, ld, e0, e1);
        // The simple root is the larger, so the pair moves down to keep the axes in decreasing
        // order. e1 must be copied to e2 before e0 overwrites it.
        if (ls > ld) {
            *e2 = *e1;
            *e1 = *e0;
            Symmetric3_SimpleEigenvector(a, ls, e0);
        } else {
            Symmetric3_SimpleEigenvector(a, ls, e2);
        }
    } else {
        const float s = std::sqrt(-delta);
        // Three distinct roots: the trigonometric solution takes the cube root of the complex
        // number -h + i*s, with r as its modulus and theta as a third of its angle.
        const float theta = std::atan2(s, -h) / 3;
        const float r = std::sqrt(h * h - delta);
        float rho = CubeRoot(std::fabs(r));
        if (r < 0) rho = -rho;
        const float c = std::cos(theta), sn = std::sin(theta), k = std::sqrt(3.0f);
        const float l[3] = {third + 2 * rho * c, third - rho * (c + k * sn), third - rho * (c - k * sn)};
        // Insertion by decreasing eigenvalue; a later root must be strictly
        // greater to move ahead.
        int order[3] = {0, 0, 0};
        int count = 1;
        for (int i = 1; i < 3; ++i) {
            int at = count;
            for (int j = 0; j < count; ++j)
                if (l[i] > l[order[j]]) {
                    at = j;
                    break;
                }
            // Entries from the insertion place on move back by one. Roots 5, 1, 3 give the order
            // 0, 2, 1.
            for (int j = count; j > at; --j) order[j] = order[j - 1];
            order[at] = i;
            ++count;
        }
        Vec4_t* out[3] = {e0, e1, e2};
        for (int i = 0; i < 3; ++i) Symmetric3_SimpleEigenvector(a, l[order[i]], out[i]);
    }
    *e0 = NormaliseAllLanes(*e0);
    *e1 = NormaliseAllLanes(*e1);
    *e2 = NormaliseAllLanes(*e2);
    if (!Finite(*e0) || !Finite(*e1) || !Finite(*e2)) {
        // No unique axes (a triple eigenvalue: every direction is one); any
        // right-handed orthonormal frame serves, and fitted boxes must still
        // hold their points.
        *e0 = Vec4_t{1, 0, 0, 1};
        *e1 = Vec4_t{0, 1, 0, 1};
        *e2 = Vec4_t{0, 0, 1, 1};
        return;
    }
    // Reversing one axis makes the frame right-handed, and the reversed vector is still an
    // eigenvector.
    if (Dot(Cross(*e0, *e1), *e2) < 0) *e2 = Scale(*e2, -1.0f);
}

// The box is centred on the mean, not halfway between the extremes, so one side may have slack:
// points at -1, -1 and 2 along an axis have mean 0 and a half size of 2. With no points, the
// centre and half sizes are zero and the axes are the coordinate axes.
void OrientedBox_FitPoints(const Vec4_t* points, std::int32_t n, OrientedBox_t* box) {
    Vec4_t mean;
    Symmetric3_t cov;
    Points_MeanCovariance(points, n, &mean, &cov);
    Vec4_t e[3];
    Symmetric3_Eigenvectors(&cov, &e[0], &e[1], &e[2]);
    for (int k = 0; k < 3; ++k) {
        float extent = 0;
        for (std::int32_t i = 0; i < n; ++i) {
            const float t = std::fabs(Dot(e[k], Sub(points[i], mean)));
            if (t > extent) extent = t;
        }
        box->axis[k][0] = e[k].x;
        box->axis[k][1] = e[k].y;
        box->axis[k][2] = e[k].z;
        box->half[k] = extent;
    }
    box->centre[0] = mean.x;
    box->centre[1] = mean.y;
    box->centre[2] = mean.z;
}

float* Cylinder_FitPoints(const Vec4_t* points, std::int32_t n, Vec4_t* centre, Vec4_t* axis, float* tmin,
                          float* tmax, float* radius) {
    Symmetric3_t cov;
    Points_MeanCovariance(points, n, centre, &cov);
    Vec4_t e1, e2;
    // The first axis, that of greatest spread, becomes the cylinder's; the other two are not used.
    Symmetric3_Eigenvectors(&cov, axis, &e1, &e2);
    *tmin = FLT_MAX;
    *tmax = FLT_MIN;
    float best = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        const Vec4_t d = Sub(points[i], *centre);
        const float t = Dot(*axis, d);
        if (t > *tmax)
            *tmax = t;
        else if (t < *tmin)
            *tmin = t;
        // Removing the part along the unit axis leaves the offset from it. The largest square is
        // kept so that one root at the end is enough.
        const float r2 = LengthSq(Sub(d, Scale(*axis, t)));
        if (r2 > best) best = r2;
    }
    *radius = std::sqrt(best);
    return radius;
}

void KeyedTriple_SortDescending(KeyedEntry_t e[3]) {
    auto order = [&](int i, int j) {
        if (e[j].key > e[i].key) {
            const KeyedEntry_t t = e[i];
            e[i] = e[j];
            e[j] = t;
        }
    };
    // Three exchanges sort three entries: keys 1, 3, 2 become 3, 1, 2 and then 3, 2, 1. Entries
    // with equal keys may change places.
    order(0, 1);
    order(0, 2);
    order(1, 2);
}

D3DXMATRIX* Matrix_RotationBetween(D3DXMATRIX* out, Vec4_t a, Vec4_t b) {
    // Neither vector may be zero, as both lengths divide. They need not be unit vectors.
    const float c = Dot(a, b) / Length(a) / Length(b);
    const Vec4_t axis = Cross(a, b);
    const platform::D3DXVECTOR3 axis3{axis.x, axis.y, axis.z};
    platform::D3DXQUATERNION q;
    platform::D3DXQuaternionRotationAxis(&q, &axis3, std::acos(c));
    return platform::D3DXMatrixRotationQuaternion(out, &q);
}

void Matrix_FromAxes(D3DXMATRIX* out, Vec4_t x, Vec4_t y, Vec4_t z, const Vec4_t& position) {
    // The axes become rows, as row vectors require, and the position the last row. The last column
    // is set to 0, 0, 0, 1 whatever the w of the inputs.
    const Vec4_t rows[4] = {x, y, z, position};
    for (int r = 0; r < 4; ++r) {
        out->m[r][0] = rows[r].x;
        out->m[r][1] = rows[r].y;
        out->m[r][2] = rows[r].z;
        out->m[r][3] = r == 3 ? 1.0f : 0.0f;
    }
}

D3DXMATRIX* Matrix_FromAxes(D3DXMATRIX* out, const Vec4_t axes[3], Vec4_t position) {
    Matrix_FromAxes(out, axes[0], axes[1], axes[2], position);
    return out;
}
